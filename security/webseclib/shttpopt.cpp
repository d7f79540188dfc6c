// S-HTTP crypto options: keyword tables, the option-text parser and writer,
// and the library's two process-wide option blocks. Parsing works on views
// of the caller's text and never writes into it.
#include "shttpopt.h"

#include <array>
#include <cstring>

#include "seccallbk.h"
#include "secmsgs.h"
#include "shcodes.h"

namespace {

// Indexed by kind number. Kinds 8, 9 and 10 carry the same text, so a search by name stops at 8
// and the item, not the kind, tells the three privacy enhancements apart.
constexpr const char *kOptionNames[kOptKinds + 1] = {
    "CRYPTOPT-INVALID",
    "SHTTP-privacy-domains",
    "SHTTP-certificate-types",
    "SHTTP-key-exchange-algorithms",
    "SHTTP-signature-algorithms",
    "SHTTP-message-digest-algorithms",
    "SHTTP-symmetric-content-algorithms",
    "SHTTP-symmetric-header-algorithms",
    "SHTTP-privacy-enhancements",
    "SHTTP-privacy-enhancements",
    "SHTTP-privacy-enhancements",
};
// First item of each kind 1 to 10, and one past the last item of kind 10.
constexpr int kKindFirstItem[kOptKinds + 2] = {0, 1, 4, 6, 10, 12, 15, 23, 30, 31, 32, 33};

// The index in kItems is the item number used to address a defblock, so entries must stay in step
// with kKindFirstItem. "RSA" stands at 6 and at 10, which is why a name can only be resolved
// together with its kind.
struct ItemName {
  const char *name;
  const char *other;  // another spelling accepted when parsing
};
constexpr ItemName kItems[kOptLastItem + 1] = {
    {"ITEM-INVALID", nullptr}, {"PKCS7", "PKCS-7"}, {"PEM", nullptr}, {"PGP", nullptr},
    {"X509", "X.509"}, {"PKCS6", "PKCS-6"}, {"RSA", nullptr}, {"KRB", nullptr},
    {"INBAND", nullptr}, {"OUTBAND", nullptr}, {"RSA", nullptr}, {"NIST-DSS", nullptr},
    {"RSA-MD2", "MD2"}, {"RSA-MD5", "MD5"}, {"NIST-SHS", nullptr}, {"DES-CBC", nullptr},
    {"DES-EDE-CBC", nullptr}, {"DES-EDE3-CBC", nullptr}, {"DESX-CBC", nullptr},
    {"CDMF-CBC", nullptr}, {"IDEA-CFB", nullptr}, {"RC2-CBC", nullptr}, {"RC4", nullptr},
    {"DES-ECB", nullptr}, {"DES-EDE-ECB", nullptr},
    // The peers' spelling of this item is "EBC", in both directions.
    {"DES-EDE3-EBC", nullptr}, {"DESX-ECB", nullptr}, {"CDMF-ECB", nullptr},
    {"IDEA-ECB", nullptr}, {"RC2-ECB", nullptr}, {"SIGN", nullptr}, {"ENCRYPT", nullptr},
    {"AUTH", nullptr},
};

// Direction is the second index into a defblock's entries: 0 for the "orig" actions, 1 for the
// "recv" ones. The writer walks entries 1 to 6 in order, so this order also fixes the order of
// clauses in the header text.
struct ModeAction {
  const char *name;
  int direction;
  int32_t value;
};
constexpr ModeAction kModeActions[7] = {
    {"MODEACTION-INVALID", 0, 0},       {"recv-optional", 1, kOptOptional},
    {"recv-required", 1, kOptRequired}, {"recv-refused", 1, kOptRefused},
    {"orig-optional", 0, kOptOptional}, {"orig-required", 0, kOptRequired},
    {"orig-refused", 0, kOptRefused},
};

// Gives the 1-based position of the text, so 0 is free to mean null or unknown. Because the
// position is the number, reordering or inserting names in a table changes the codes: "base64" in
// kCte gives 3.
template <size_t N>
int lookup(const std::array<const char *, N> &names, const char *text) {
  if (text == nullptr) return 0;
  for (size_t i = 0; i < N; ++i)
    if (sec_host_casecmp(names[i], text) == 0) return int(i) + 1;
  return 0;
}

constexpr std::array<const char *, 3> kCpd = {"PEM", "PKCS-7", "PGP"};
constexpr std::array<const char *, 3> kCte = {"8bit", "7bit", "base64"};
constexpr std::array<const char *, 2> kKMethod = {"INBAND", "OUTBAND"};
constexpr std::array<const char *, 2> kKLifetime = {"THIS", "REPLY"};
constexpr std::array<const char *, 7> kSha = {"DES-ECB", "DES-EDE-ECB", "DES-EDE3-ECB", "DESX-ECB",
                                              "IDEA-ECB", "RC2-ECB", "CDMF-ECB"};
constexpr std::array<const char *, 4> kMda = {"MD2", "MD5", "RSA-MD2", "RSA-MD5"};
// Alternative spellings have their own numbers here, unlike in kItems: "pkcs-7" gives 4 and
// "pkcs7" gives 5. A caller that treats them alike has to test for both.
constexpr std::array<const char *, 38> kCipher = {
    "8bit",        "7bit",         "base64",    "pkcs-7",   "pkcs7",    "pem",
    "pgp",         "pkcs-6",       "pkcs6",     "x.509",    "x509",     "rsa",
    "outband",     "inband",       "krb-",      "nist-dss", "md2",      "md5",
    "rsa-md2",     "rsa-md5",      "des-cbc",   "des-ede-cbc", "des-ede3-cbc", "desx-cbc",
    "cdmf-cbc",    "idea-cfb",     "rc2-cbc",   "rc4",      "des-ecb",  "des-ede-ecb",
    "des-ede3-ebc", "desx-ecb",    "cdmf-ecb",  "idea-ecb", "rc2-ecb",  "sign",
    "encrypt",     "auth"};

bool isBlank(char c) { return opt_is_blank(c); }
std::string_view trim(std::string_view s) { return opt_trim(s); }

// One token: blanks and tabs skipped, up to the next ; , : = or / (its
// delimiter, 0 at the end of the text), trailing blanks and tabs cut.
struct Token {
  std::string_view text;
  char delimiter;
};

// Moves *pos past the delimiter, or to the end of the text when there is none, so repeated calls
// make progress and *pos never exceeds the size. In "orig-optional=DES-CBC,RC2-CBC[40]" the tokens
// end with '=', ',' and 0. Brackets and '-' are not delimiters, so a range stays attached to its
// item.
Token nextToken(std::string_view s, size_t *pos) {
  size_t start = *pos;
  while (start < s.size() && isBlank(s[start])) ++start;
  size_t end = s.find_first_of(";,:=/", start);
  Token t;
  if (end == std::string_view::npos) {
    t = {trim(s.substr(start)), '\0'};
    *pos = s.size();
  } else {
    t = {trim(s.substr(start, end - start)), s[end]};
    *pos = end + 1;
  }
  return t;
}

bool startsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A bound: "inf" (any case) or decimal digits that fit in 31 bits.
bool parseBound(std::string_view s, size_t *pos, int32_t *value, bool *infinite) {
  while (*pos < s.size() && isBlank(s[*pos])) ++*pos;
  // On "inf" *value is left alone; the caller must look at *infinite before using the number.
  if (startsNoCase(s.substr(*pos), "inf")) {
    *pos += 3;
    *infinite = true;
    return true;
  }
  *infinite = false;
  int64_t v = 0;
  size_t start = *pos;
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') {
    v = v * 10 + (s[*pos] - '0');
    // Tested after each digit, so v is at most kRangeHigh before the next multiplication and the
    // 64-bit sum cannot overflow however many digits follow.
    if (v > kRangeHigh) return false;  // a number beyond 31 bits is refused
    ++*pos;
  }
  if (*pos == start) return false;
  while (*pos < s.size() && isBlank(s[*pos])) ++*pos;
  *value = int32_t(v);
  return true;
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view, which
// parseValue accepts as nothing to do.
std::string_view keepView(const char *text) { return text ? std::string_view(text) : std::string_view(); }

// The parsers return this call's result, so what their callers see on failure is the value
// shttp_error gives back.
int reportSyntax(int code) { return shttp_error(code, nullptr); }

// One option's value for its kind: clauses "mode-action=item[range],…;…".
int parseValue(int kind, std::string_view value, defblock *block) {
  size_t pos = 0;
  if (trim(value).empty()) return 0;
  while (pos < value.size()) {
    Token action = nextToken(value, &pos);
    std::string actionName(action.text);
    // Number 0 covers both an unknown action and a missing '=', so a single test rejects either.
    int ma = action.delimiter == '=' ? emodeaction_enum(actionName.c_str()) : 0;
    if (ma == 0) return kShttpBadSyntax;
    const ModeAction &m = kModeActions[ma];
    // Items separated by commas share the clause's action. A comma with nothing after it yields
    // one more, empty item, which fails the lookup.
    for (;;) {
      Token item = nextToken(value, &pos);
      if (item.delimiter == ':' || item.delimiter == '=') return kShttpBadSyntax;
      // Reset for each item, so a range given for one item does not carry over to the next.
      int32_t min = kRangeLow, max = kRangeHigh;
      std::string_view name = item.text;
      size_t bracket = name.find('[');
      if (bracket != std::string_view::npos) {
        if (opt_parse_range(name.substr(bracket), &min, &max) != 0) return kShttpBadSyntax;
        name = trim(name.substr(0, bracket));
      }
      std::string itemName(name);
      int n = eitem_lookup(kind, itemName.c_str());
      if (n == 0) return kShttpUnknownItem;
      // A later mention of the same item and direction replaces the earlier one, range included.
      block->e[n][m.direction] = {m.value, min, max};
      // Matters for values that come through defblock_parse; cryptopt_parse_text has already cut
      // its options at '/'. Whatever follows the slash is left unread.
      if (item.delimiter == '/') return 0;  // the end of this option
      if (item.delimiter != ',') break;
    }
    // The token ended with ";" (next clause) or the end of the value.
  }
  return 0;
}

defblock makeLibraryDefaults() {
  // Zero-initialised, so items not set below keep value 0 with both bounds 0.
  defblock b{};
  auto set = [&b](int item, int32_t min = kRangeLow, int32_t max = kRangeHigh) {
    for (int d = 0; d < kOptDirections; ++d) b.e[item][d] = {kOptOptional, min, max};
  };
  for (int item : {kItemPkcs7, kItemPem, kItemX509, kItemSign, kItemDesEcb, kItemEncrypt}) set(item);
  set(kItemRsaKx, 504, 512);
  for (int item : {kItemRsaSig, kItemRsaMd2, kItemRsaMd5}) set(item, 504, 1024);
  set(kItemRc2Cbc, 2, 40);
  set(kItemRc2Ecb, 2, 40);
  return b;
}

defblock makeAssumedPeer() {
  defblock b{};
  auto set = [&b](int item, int32_t min = kRangeLow, int32_t max = kRangeHigh) {
    for (int d = 0; d < kOptDirections; ++d) b.e[item][d] = {kOptOptional, min, max};
  };
  // Unlike the library defaults, this set has in-band key exchange and AUTH but neither RSA-MD2
  // nor RC2-ECB, and its RSA items take the full range.
  for (int item : {kItemPkcs7, kItemPem, kItemX509, kItemSign, kItemRsaKx, kItemInband,
                   kItemRsaSig, kItemRsaMd5, kItemDesEcb, kItemEncrypt, kItemAuth})
    set(item);
  set(kItemRc2Cbc, 2, 40);
  // A peer that says nothing is taken to want what it receives encrypted.
  b.e[kItemEncrypt][1].value = kOptRequired;
  return b;
}

}  // namespace

// The result is a view into the same characters, so it is valid only as long as the caller's text.
std::string_view opt_trim_end(std::string_view s) {
  while (!s.empty() && opt_is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view opt_trim(std::string_view s) {
  while (!s.empty() && opt_is_blank(s.front())) s.remove_prefix(1);
  return opt_trim_end(s);
}

int opt_kind_first(int kind) { return kind >= 1 && kind <= kOptKinds ? kKindFirstItem[kind] : 0; }
// The table's extra entry 33 makes this work for kind 10: 33 - 1 = 32. An invalid kind gives -1
// against a first item of 0, so a loop from first to last runs zero times.
int opt_kind_last(int kind) { return kind >= 1 && kind <= kOptKinds ? kKindFirstItem[kind + 1] - 1 : -1; }

extern "C" int ecryptopt_enum(const char *name) {
  if (name == nullptr) return 0;
  for (int kind = 1; kind <= kOptKinds; ++kind)
    if (sec_host_casecmp(kOptionNames[kind], name) == 0) return kind;
  return 0;
}

extern "C" const char *ecryptopt_name(int kind) {
  return kind >= 1 && kind <= kOptKinds ? kOptionNames[kind] : kOptionNames[0];
}

extern "C" int emodeaction_enum(const char *text) {
  if (text == nullptr) return 0;
  for (int m = 1; m <= 6; ++m)
    if (sec_host_casecmp(kModeActions[m].name, text) == 0) return m;
  return 0;
}

extern "C" const char *emodeaction_name(int number) {
  return number >= 1 && number <= 6 ? kModeActions[number].name : kModeActions[0].name;
}

extern "C" const char *eitem_name(int number) {
  return number >= 1 && number <= kOptLastItem ? kItems[number].name : kItems[0].name;
}

// The kind settles ambiguous names: "RSA" is item 6 under kind 3 and item 10 under kind 4. Returns
// 0 for a null text, a kind out of range or no match.
extern "C" int eitem_lookup(int kind, const char *text) {
  if (text == nullptr || kind < 1 || kind > kOptKinds) return 0;
  // The three privacy enhancements share one option name; any of them is
  // accepted under it.
  int first = opt_kind_first(kind);
  int last = kind == kKindSign ? kItemAuth : opt_kind_last(kind);
  for (int item = first; item <= last; ++item) {
    // Kerberos is matched by prefix, so "KRB-5" gives this item too; whatever follows the prefix
    // is not kept.
    if (item == kItemKrb) {
      if (startsNoCase(text, "KRB")) return item;
      continue;
    }
    if (sec_host_casecmp(kItems[item].name, text) == 0) return item;
    if (kItems[item].other && sec_host_casecmp(kItems[item].other, text) == 0) return item;
  }
  return 0;
}

int eCPD_enum(const char *text) { return lookup(kCpd, text); }
int eCTE_enum(const char *text) { return lookup(kCte, text); }
int ekmethod_enum(const char *text) { return lookup(kKMethod, text); }
int eklifetime_enum(const char *text) { return lookup(kKLifetime, text); }
int esha_enum(const char *text) { return lookup(kSha, text); }
int emda_enum(const char *text) { return lookup(kMda, text); }
int ecipher_enum(const char *text) { return lookup(kCipher, text); }

// Bounds may come in either order: "[512-504]" gives 504 to 512. "[40]" gives 40 to 40, and
// "[inf-40]" gives 40 to kRangeHigh just as "[40-inf]" does. On failure *min and *max are
// unchanged.
int opt_parse_range(std::string_view text, int32_t *min, int32_t *max) {
  if (text.empty() || text.front() != '[') return kShttpBadSyntax;
  size_t close = text.find(']');
  if (close == std::string_view::npos) return kShttpBadSyntax;
  std::string_view inner = text.substr(1, close - 1);
  size_t pos = 0;
  int32_t a = 0, b = 0;
  bool aInf = false, bInf = false;
  if (!parseBound(inner, &pos, &a, &aInf)) return kShttpBadSyntax;
  // A lone bound stands for both ends, except a lone "inf", which means the full range.
  if (pos == inner.size()) {
    *min = aInf ? kRangeLow : a;
    *max = aInf ? kRangeHigh : a;
    return 0;
  }
  if (inner[pos++] != '-') return kShttpBadSyntax;
  if (!parseBound(inner, &pos, &b, &bInf) || pos != inner.size()) return kShttpBadSyntax;
  if (aInf && bInf) {
    *min = kRangeLow;
    *max = kRangeHigh;
  } else if (aInf || bInf) {
    *min = aInf ? b : a;
    *max = kRangeHigh;
  } else {
    *min = std::min(a, b);
    *max = std::max(a, b);
  }
  return 0;
}

// The larger bound is written first, so 504 to 1024 becomes "[1024-504]"; opt_parse_range puts it
// back in order. The full range gives no text, matching the parser's default for an item without
// brackets.
std::string opt_range_text(int32_t min, int32_t max) {
  if (min == kRangeLow && max == kRangeHigh) return "";
  if (min == max) return "[" + std::to_string(min) + "]";
  if (max == kRangeHigh) return "[" + std::to_string(min) + "-inf]";
  // Handles a pair stored in reverse, with the open end in min.
  if (min == kRangeHigh) return "[" + std::to_string(max) + "-inf]";
  return "[" + std::to_string(std::max(min, max)) + "-" + std::to_string(std::min(min, max)) + "]";
}

// Turns header lines into the '/'-separated form that cryptopt_parse_text splits. A CR LF pair
// becomes " /", and the blank left before the slash is trimmed with the token.
void cryptopt_normalise(std::string *text) {
  for (char &c : *text) {
    if (c == '\r') c = ' ';
    else if (c == '\n') c = '/';
  }
  size_t first = text->find_first_not_of(" \t/");
  if (first == std::string::npos) {
    text->clear();
    return;
  }
  size_t last = text->find_last_not_of(" \t/");
  *text = text->substr(first, last - first + 1);
}

// Stops at the first bad option, and options already read stay in the block. A caller that needs
// all or nothing has to parse into a copy.
int cryptopt_parse_text(std::string_view text, defblock *block) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view option = text.substr(pos, end - pos);
    // May land one past the end after the last option, which ends the loop.
    pos = end + 1;
    size_t namePos = 0;
    Token name = nextToken(option, &namePos);
    // Empty pieces, as from a doubled slash or a blank line, are skipped before the name check
    // would reject them.
    if (trim(option).empty()) continue;
    std::string nameText(name.text);
    int kind = ecryptopt_enum(nameText.c_str());
    if (kind == 0) return reportSyntax(kShttpUnknownOption);
    if (name.delimiter != ':') return reportSyntax(kShttpBadSyntax);
    // namePos is now just past the ':', so the rest of the option is its value.
    int rc = parseValue(kind, option.substr(namePos), block);
    if (rc != 0) return reportSyntax(rc);
  }
  return 0;
}

// Takes name and value already separated and does no line-break conversion. A null or blank value
// succeeds and leaves the block as it was.
extern "C" int defblock_parse(defblock *block, const char *name, const char *value) {
  int kind = ecryptopt_enum(name);
  if (kind == 0) return reportSyntax(kShttpUnknownOption);
  int rc = parseValue(kind, keepView(value), block);
  return rc == 0 ? 0 : reportSyntax(rc);
}

// Works on a copy, since normalising rewrites characters. The cursor is moved to the terminating
// null before parsing, so it counts as consumed even when an error is returned.
extern "C" int cryptopt_parse_all(char **cursor, defblock *block) {
  if (cursor == nullptr || *cursor == nullptr) return 0;
  std::string text(*cursor);
  cryptopt_normalise(&text);
  *cursor += std::strlen(*cursor);
  return cryptopt_parse_text(text, block);
}

// Writes one line per option name, grouping items by action. The starting library defaults give
// "SHTTP-certificate-types:recv-optional=X509;orig-optional=X509" and a line break for kind 2.
std::string cryptopt_header_string(const defblock *block) {
  std::string out;
  // Kinds 1 to 7 each, then the privacy enhancements (items 30 to 32) as one.
  for (int kind = 1; kind <= kKindSign; ++kind) {
    int first = opt_kind_first(kind);
    int last = kind == kKindSign ? kItemAuth : opt_kind_last(kind);
    // Records whether the line has a clause yet. It decides on the ';' before the next clause, and
    // a kind without clauses gets no line at all.
    bool any = false;
    std::string header = std::string(kOptionNames[kind]) + ":";
    for (int ma = 1; ma <= 6; ++ma) {
      const ModeAction &m = kModeActions[ma];
      bool first_item = true;
      for (int item = first; item <= last; ++item) {
        const DefEntry &e = block->e[item][m.direction];
        if (e.value != m.value) continue;
        header += first_item ? std::string(any ? ";" : "") + m.name + "=" : std::string(",");
        header += kItems[item].name;
        // A refused item is written without bounds even if the entry holds some.
        if (m.value != kOptRefused) header += opt_range_text(e.min, e.max);
        first_item = false;
        any = true;
      }
    }
    if (any) out += header + "\r\n";
  }
  return out;
}

// Returns 0 with a duplicated string in *cell, or 1 when there is nothing to write. Null arguments
// leave *cell untouched, while an empty result sets it to null.
extern "C" int cryptopt_header_text(const defblock *block, char **cell) {
  if (block == nullptr || cell == nullptr) return 1;  // nothing written
  std::string text = cryptopt_header_string(block);
  *cell = nullptr;
  if (text.empty()) return 1;
  *cell = sec_host_strdup(text.c_str());
  return 0;
}

// Built on the first call and handed out by mutable reference, so a change made through it affects
// later users in the whole process. Copy the block to make adjustments for one request.
defblock &shttp_library_defaults() {
  static defblock defaults = makeLibraryDefaults();
  return defaults;
}

const defblock &shttp_assumed_peer() {
  static const defblock assumed = makeAssumedPeer();
  return assumed;
}

// Reads the live defaults at direction 0, the "orig" side, so the answer follows later changes to
// them.
int shttp_sign_allowed() {
  int32_t v = shttp_library_defaults().e[kItemSign][0].value;
  return v == kOptOptional || v == kOptRequired ? 1 : 0;
}

// Swaps reversed bounds so that code comparing ranges can rely on min <= max; the values
// themselves are not changed.
void defblock_order_ranges(defblock *block) {
  for (auto &item : block->e)
    for (DefEntry &e : item)
      if (e.min > e.max) std::swap(e.min, e.max);
}
