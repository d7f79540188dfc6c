// S-HTTP header parsers and the registry of key assignments. The registry is
// a host list made on first use; its records are never freed, since the
// requests' lists point to them. The host serialises calls that may add to
// it; the library takes no lock for it.
#include "shparse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "seccallbk.h"
#include "seccat.h"
#include "secmsgs.h"
#include "shcodes.h"

namespace {

constexpr const char *kModule = "SHPARSE";

void *registry = nullptr;
int registryCount = 0;

bool isBlank(char c) { return opt_is_blank(c); }

struct Field {
  std::string_view text;
  char delimiter;  // ';', ',' or 0 at the end of the text
  bool present;    // false when the text was used up
};

// Field splitting: blanks skipped, up to ";" or "," or the end.
Field nextField(std::string_view s, size_t *pos) {
  size_t start = *pos;
  while (start < s.size() && isBlank(s[start])) ++start;
  if (start >= s.size()) {
    *pos = s.size();
    return {{}, '\0', false};
  }
  size_t end = s.find_first_of(";,", start);
  Field f{};
  f.present = true;
  if (end == std::string_view::npos) {
    f.text = s.substr(start);
    f.delimiter = '\0';
    *pos = s.size();
  } else {
    f.text = s.substr(start, end - start);
    f.delimiter = s[end];
    *pos = end + 1;
  }
  f.text = opt_trim_end(f.text);
  return f;
}

bool moreText(std::string_view s, size_t pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return pos < s.size();
}

// Word splitting: blanks skipped, up to the next blank or tab.
std::string_view nextWord(std::string_view s, size_t *pos) {
  while (*pos < s.size() && isBlank(s[*pos])) ++*pos;
  size_t start = *pos;
  while (*pos < s.size() && !isBlank(s[*pos])) ++*pos;
  std::string_view word = s.substr(start, *pos - start);
  while (*pos < s.size() && isBlank(s[*pos])) ++*pos;
  return word;
}

std::string_view restOf(std::string_view s, size_t pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return s.substr(pos);
}

void releaseText(char **cell) {
  if (*cell != nullptr) {
    if (auto release = sec_cb<SecCbFreeTextFn>(kCbFreeText)) release(*cell);
    *cell = nullptr;
  }
}

void replaceText(char **cell, std::string_view text) {
  releaseText(cell);
  *cell = sec_host_strdup(std::string(text).c_str());
}

template <typename F>
int lookupIn(std::string_view text, F lookup) {
  return lookup(std::string(text).c_str());
}

int appendCopy(void **list, const char *value) {
  if (*list == nullptr) *list = sec_host_list_new();
  if (*list == nullptr || value == nullptr) return value == nullptr ? kShttpBadSyntax : kSecMsgNoMemory;
  char *copy = sec_host_strdup(value);
  if (copy == nullptr) return kSecMsgNoMemory;
  sec_host_list_add(*list, copy);
  return 0;
}

void freeCipherList(KeyAssign *ka) {
  if (ka->ciphers == nullptr) return;
  for (HostListNode *n = static_cast<HostListNode *>(ka->ciphers)->next; n; n = n->next)
    std::free(n->object);
  if (auto del = sec_cb<SecCbListDeleteFn>(kCbListDelete)) del(ka->ciphers, sec_host_context());
  ka->ciphers = nullptr;
}

int parseCiphers(void **list, std::string_view s, size_t *pos, char *delimiter) {
  if (*list == nullptr) *list = sec_host_list_new();
  if (*list == nullptr) return kSecMsgNoMemory;
  for (;;) {
    Field f = nextField(s, pos);
    if (!f.present) return kShttpBadSyntax;
    *delimiter = f.delimiter;
    int32_t min = kRangeLow, max = kRangeHigh;
    std::string_view name = f.text;
    size_t bracket = name.find('[');
    if (bracket != std::string_view::npos) {
      if (int rc = opt_parse_range(name.substr(bracket), &min, &max); rc != 0) return rc;
      name = opt_trim_end(name.substr(0, bracket));
    }
    int cipher = lookupIn(name, ecipher_enum);
    if (cipher == 0) return kShttpUnknownItem;
    auto *entry = static_cast<CipherEntry *>(std::malloc(sizeof(CipherEntry)));
    if (entry == nullptr) {
      shttp_note_out_of_memory("parseCipherList", kModule, __LINE__);
      return kSecMsgNoMemory;
    }
    *entry = {cipher, min, max};
    sec_host_list_add(*list, entry);
    if (f.delimiter != ',') return 0;
  }
}

KeyAssign *newKeyAssign(std::string_view name) {
  if (registryCount >= kKeyAssignLimit) return nullptr;
  if (registry == nullptr) registry = sec_host_list_new();
  auto *ka = static_cast<KeyAssign *>(std::calloc(1, sizeof(KeyAssign)));
  if (registry == nullptr || ka == nullptr) {
    shttp_note_out_of_memory("KeyAssign_new", kModule, __LINE__);
    std::free(ka);
    return nullptr;
  }
  ka->name = sec_host_strdup(std::string(name).c_str());
  if (ka->name == nullptr) {
    std::free(ka);
    return nullptr;
  }
  sec_host_list_add(registry, ka);
  ++registryCount;
  return ka;
}

}  // namespace

KeyAssign *shparse_find_key_assign(const char *name) {
  if (registry == nullptr || name == nullptr) return nullptr;
  for (HostListNode *n = static_cast<HostListNode *>(registry)->next; n; n = n->next) {
    auto *ka = static_cast<KeyAssign *>(n->object);
    if (ka && ka->name && std::strcmp(ka->name, name) == 0) return ka;
  }
  return nullptr;
}

int shparse_key_assign_count() { return registryCount; }

extern "C" int parseNonce(HTShttpInfo *record, const char *value) {
  if (record == nullptr) return kShttpBadSyntax;
  return appendCopy(&record->nonces, value);
}

extern "C" int parseNonceEcho(HTShttpInfo *record, const char *value) {
  if (record == nullptr) return kShttpBadSyntax;
  return appendCopy(&record->nonceEchoes, value);
}

int shparse_certificate_info(const char *value, ShttpCertAdder addPem, ShttpCertAdder addPkcs7) {
  if (value == nullptr) return kShttpBadCertInfo;
  std::string_view s(value);
  size_t pos = 0;
  Field format = nextField(s, &pos);
  if (!format.present || format.delimiter != ',' || !moreText(s, pos)) return kShttpBadCertInfo;
  std::string fmt(format.text);
  if (sec_host_casecmp(fmt.c_str(), "PEM") == 0) {
    for (Field f = nextField(s, &pos); f.present; f = nextField(s, &pos)) {
      if (f.delimiter == ';') return kShttpBadCertInfo;
      std::string cert(f.text);
      addPem(cert.c_str(), int(cert.size()));
    }
    return 0;
  }
  if (sec_host_casecmp(fmt.c_str(), "pkcs7") == 0 || sec_host_casecmp(fmt.c_str(), "pkcs-7") == 0) {
    Field f = nextField(s, &pos);
    if (!f.present || f.delimiter != '\0') return kShttpBadCertInfo;
    std::string data(f.text);
    addPkcs7(data.c_str(), int(data.size()));
    return 0;
  }
  return kShttpBadCertInfo;
}

extern "C" int parseCipherList(void **list, const char **cursor, char *delimiter) {
  if (list == nullptr || cursor == nullptr || *cursor == nullptr) return kShttpBadSyntax;
  std::string_view s(*cursor);
  size_t pos = 0;
  char delim = '\0';
  int rc = parseCiphers(list, s, &pos, &delim);
  *cursor += pos;
  if (delimiter) *delimiter = delim;
  return rc;
}

extern "C" int parseKeyAssign(HTShttpInfo *record, const char *value) {
  if (record == nullptr || value == nullptr) return kShttpBadSyntax;
  if (record->keyAssigns == nullptr) record->keyAssigns = sec_host_list_new();
  if (record->keyAssigns == nullptr) return kSecMsgNoMemory;
  std::string_view s(value);
  size_t pos = 0;
  Field fields[3];
  for (Field &f : fields) {
    f = nextField(s, &pos);
    if (!f.present || f.delimiter != ',' || !moreText(s, pos)) return kShttpBadSyntax;
  }
  int method = lookupIn(fields[0].text, ekmethod_enum);
  int lifetime = lookupIn(fields[2].text, eklifetime_enum);
  if (method == 0 || lifetime == 0) return kShttpBadSyntax;

  std::string name(fields[1].text);
  KeyAssign *ka = shparse_find_key_assign(name.c_str());
  if (ka != nullptr) {
    msg_fprintf(stderr, "Encountered existing Key-Assign Header name : %s\n", name.c_str());
    freeCipherList(ka);
  } else {
    ka = newKeyAssign(name);
    if (ka == nullptr) return kSecMsgNoMemory;
  }
  ka->method = method;
  ka->lifetime = lifetime;
  sec_host_list_add(record->keyAssigns, ka);
  ka->assigned = HWord(std::time(nullptr));

  std::string_view rest = restOf(s, pos);
  if (rest.size() >= 4 && sec_host_ncasecmp(std::string(rest.substr(0, 4)).c_str(), "null", 4) == 0) {
    ka->kind = kKeyAssignNull;
    size_t p = 0;
    nextField(rest, &p);
    replaceText(&ka->keyText, restOf(rest, p));
    return 0;
  }
  ka->kind = kKeyAssignCiphers;
  size_t p = 0;
  char delim = '\0';
  if (int rc = parseCiphers(&ka->ciphers, rest, &p, &delim); rc != 0) return rc;
  if (moreText(rest, p)) replaceText(&ka->keyText, restOf(rest, p));
  return 0;
}

extern "C" int parseMACInfo(HTShttpInfo *record, const char *value) {
  if (record == nullptr || value == nullptr) return kShttpBadSyntax;
  std::string_view s(value);
  std::string_view words[4];
  size_t pos = 0, count = 0;
  for (; count < 4; ++count) {
    words[count] = nextWord(s, &pos);
    if (words[count].empty()) break;
  }
  if (count < 3) return kShttpBadSyntax;
  size_t first = 0;
  if (count == 4) {
    replaceText(&record->macTime, words[0]);
    first = 1;
  }
  record->macDigest = lookupIn(words[first], emda_enum);
  replaceText(&record->macValue, words[first + 1]);
  // The key specification (the last word) is not used.
  return 0;
}

extern "C" int parsePreKeyInfo(HTShttpInfo *record, const char *value) {
  if (record == nullptr || value == nullptr) return 1;
  std::string_view s(value);
  size_t pos = 0;
  std::string_view algorithm = nextWord(s, &pos);
  size_t bracket = algorithm.find('[');
  if (bracket != std::string_view::npos) {
    int32_t min = 0, max = 0;
    if (opt_parse_range(algorithm.substr(bracket), &min, &max) != 0) return 1;
    record->preKeyMin = min;
    record->preKeyMax = max;
    algorithm = algorithm.substr(0, bracket);
  }
  record->preKeyAlgorithm = lookupIn(algorithm, esha_enum);
  replaceText(&record->preKeyText, nextWord(s, &pos));
  std::string_view rest = s.substr(pos);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return 1;
  std::string_view method = opt_trim(rest.substr(0, colon));
  record->preKeyMethod = lookupIn(method, ekmethod_enum);
  replaceText(&record->preKeyName, rest.substr(colon + 1));
  return 0;
}
