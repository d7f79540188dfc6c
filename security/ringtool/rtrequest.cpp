// Certificate requests of the key menu: a new key pair with a request, and
// a request for a key already in the key ring, each as an RFC 1424 MIC-ONLY
// message or a PKCS #10 request. A request is reported written only when
// every write and the close succeeded; otherwise the file is removed and a
// new key is not stored.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "certbuild.h"
#include "der.h"
#include "pem.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "ringtool.h"
#include "seccat.h"
#include "secrng.h"
#include "webdb.h"
#include "x509name.h"
#include "x509trust.h"

#include "drivetable.h"

namespace {

// Collects a subject name, composes and signs a certificate request with a private key, and writes
// it to a file the user names. Two paths lead there: one asks for the name fields and makes a new
// key, the other takes both from the selected entry. They share the request fields and the open
// stream in RingToolState, and the global rt_request_kind, which chooseKind must set before
// compose and writeRequest read it. Fields hold a placeholder while they are edited, but must be
// null or real text by the time a request is composed.
constexpr char kPkcs10Begin[] = "-----BEGIN NEW CERTIFICATE REQUEST-----\n";
constexpr char kPkcs10End[] = "-----END NEW CERTIFICATE REQUEST-----\n";
// An empty attribute set in DER: context tag 0, constructed, with length 0. PKCS #10 expects the
// element even when there are no attributes.
constexpr uint8_t kEmptyAttributes[] = {0xA0, 0x00};
constexpr int kRequestRefused = 9;
constexpr int kTitleRfc = 396;
constexpr int kTitlePkcs10 = 407;

// Length ranges and string-type allowance of the name attributes, in the
// order of the built Name (country, state, locality, organization, unit,
// common name, postal code).
struct AttrRule {
  uint32_t minLen, maxLen;
  int allowance;
};
// Row i belongs to field i of attrCell and of the given array in rt_compose_pkcs10, so the three
// orders must change together. The country takes exactly 2 characters and is the one row without
// the T61 allowance.
constexpr AttrRule kAttrRules[S_NAME_FIELDS] = {
    {2, 2, 0}, {3, 128, S_ALLOW_T61}, {1, 128, S_ALLOW_T61}, {1, 64, S_ALLOW_T61},
    {1, 64, S_ALLOW_T61}, {1, 64, S_ALLOW_T61}, {1, 64, S_ALLOW_T61}};

// The OID 2.5.4 with its last byte to come: the search mask of the name.
constexpr uint8_t kAttrOid[] = {0x55, 0x04, 0x00};

// Null and the placeholder both count as unset. This works only while the catalogue text for
// RT_MSG_NONE, which resetFields and askField store, compares equal to RT_NONE.
bool isNone(const char *text) { return text == nullptr || std::strcmp(text, RT_NONE) == 0; }

// The request fields in the order of the built Name.
char **attrCell(RingToolState *s, int i) {
  char **cells[S_NAME_FIELDS] = {&s->reqCountry, &s->reqState,  &s->reqLocality,  &s->reqOrganization,
                                 &s->reqUnit,    &s->reqCommonName, &s->reqPostalCode};
  return cells[i];
}

// Unset text fields hold a copy of the placeholder.
void resetFields(RingToolState *s) {
  set_text(&s->reqLabel, catalog_text(RT_MSG_NONE));
  for (int i = 0; i < S_NAME_FIELDS; ++i) set_text(attrCell(s, i), catalog_text(RT_MSG_NONE));
  s->reqKeySize = 0;
}

// Asks one text field: 0 keeps the placeholder for an empty reply.
void askField(char **cell, const int *prompts, int count) {
  for (int i = 0; i < count; ++i) rt_say("%s\n", prompts[i]);
  std::fflush(stdout);
  char *line = read_trimmed();
  set_text(cell, line != nullptr && line[0] != '\0' ? line : catalog_text(RT_MSG_NONE));
  clear_text(&line);
}

// An unset field is asked for straight away. One that has a value is shown first and changed only
// after a Y.
bool wantsChange(int currentMsg, const char *value) {
  if (isNone(value)) return true;
  msg_printf("%s %s\n", catalog_text(currentMsg), value);
  rt_say("%s\n", 367);
  return ask_yes_no() == 'Y';
}

// The label and key size have no empty choice: each loop repeats until it has a usable reply. A
// value set earlier can be kept by answering the question with anything but Y.
void editLabelAndSize(RingToolState *s, int kind) {
  bool ask = isNone(s->reqLabel);
  if (!ask) {
    msg_printf("%s %s\n", catalog_text(366), s->reqLabel);
    rt_say("%s\n", 367);
    if (kind == 0) std::fflush(stdout);
    ask = ask_yes_no() == 'Y';
  }
  if (ask) {
    for (;;) {
      rt_say("%s\n", 368);
      std::fflush(stdout);
      char *line = read_trimmed();
      // The test is made before clear_text, as line can no longer be read after it.
      bool got = line != nullptr && line[0] != '\0';
      if (got) set_text(&s->reqLabel, line);
      clear_text(&line);
      if (got) break;
      rt_say_pause(369);
    }
  }
  msg_printf("\n");
  ask = s->reqKeySize == 0;
  if (!ask) {
    msg_printf("%s %d\n", catalog_text(370), s->reqKeySize);
    msg_printf("%s \n", catalog_text(367));
    std::fflush(stdout);
    ask = ask_yes_no() == 'Y';
  }
  while (ask) {
    for (int i = 0; i < s->keySizeCount; ++i) msg_printf("%d:   %d\n", i + 1, s->keySizes[i]);
    msg_printf("%s ", catalog_text(371));
    std::fflush(stdout);
    char *line = read_trimmed();
    char *end = nullptr;
    long choice = std::strtol(line, &end, 10);
    // strtol leaves end at the start of line when it finds no number. The comparison has to come
    // before clear_text, while both pointers still refer to the same text.
    bool parsed = end != line;
    clear_text(&line);
    if (parsed && choice >= 1 && choice <= s->keySizeCount) {
      // The user counts from 1 and the array from 0. With the two sizes set by rt_new_state, a
      // reply of 2 picks keySizes[1], which is 512; 0 or 3 shows the list again.
      s->reqKeySize = s->keySizes[choice - 1];
      break;
    }
  }
  msg_printf("\n");
}

void KeyEditRequestFields(RingToolState *s, int kind) {
  msg_printf("\n\n");
  editLabelAndSize(s, kind);
  struct Text {
    char **cell;
    int current;
    int prompts[3];
    int count;
  };
  const Text texts[] = {
      {&s->reqCommonName, 372, {373, 374}, 2},  {&s->reqOrganization, 375, {376, 377}, 2},
      {&s->reqUnit, 378, {379, 377}, 2},        {&s->reqLocality, 380, {381, 377}, 2},
  };
  for (const Text &t : texts) {
    if (wantsChange(t.current, *t.cell)) askField(t.cell, t.prompts, t.count);
    msg_printf("\n");
  }
  if (wantsChange(382, s->reqState)) {
    static constexpr int kPrompts[] = {383, 377, 384};
    for (;;) {
      askField(&s->reqState, kPrompts, 3);
      size_t n = std::strlen(s->reqState);
      // An empty reply has become the placeholder and is accepted whatever its length. Otherwise
      // "NY" has length 2, below the minimum of 3, and is asked for again, while "New York"
      // passes.
      if (isNone(s->reqState) || n >= 3) break;
      rt_say_pause(385);
    }
  }
  msg_printf("\n");
  if (wantsChange(386, s->reqPostalCode)) {
    static constexpr int kPrompts[] = {387, 377};
    askField(&s->reqPostalCode, kPrompts, 2);
  }
  msg_printf("\n");
  if (wantsChange(388, s->reqCountry)) {
    static constexpr int kPrompts[] = {389, 377, 390};
    for (;;) {
      askField(&s->reqCountry, kPrompts, 3);
      msg_printf("\n");
      // The field may be left unset here, but KeyCheckRequestFields then refuses the request with
      // the same message, 391.
      if (isNone(s->reqCountry) || std::strlen(s->reqCountry) == 2) break;
      rt_say_pause(391);
    }
  } else {
    msg_printf("\n");
  }
}

// Returns 1 when the fields can make a request. The tests run in order and only the first failure
// is reported: a new label, then a common name or an organization, then a country of 2 characters,
// then a state that is unset or has at least 3.
int KeyCheckRequestFields(RingToolState *s) {
  int failure = 0;
  if (isNone(s->reqLabel)) {
    failure = 393;
  } else if (webdb_entry *e = webdb_getentrybylabel(s->reqLabel)) {
    webdb_freewebdb(e);
    msg_printf("%s %s\n", catalog_text(392), s->reqLabel);
    // A label already in the ring is put back to the placeholder, so the next edit asks for a new
    // one without offering the old.
    set_text(&s->reqLabel, catalog_text(RT_MSG_NONE));
    pause_prompt();
    return 0;
  } else if (isNone(s->reqCommonName) && isNone(s->reqOrganization)) {
    failure = 395;
  } else if (isNone(s->reqCountry) || std::strlen(s->reqCountry) != 2) {
    failure = 391;
  } else if (!isNone(s->reqState) && std::strlen(s->reqState) < 3) {
    failure = 385;
  }
  if (failure == 0) return 1;
  rt_say_pause(failure);
  return 0;
}

// Returns 1 with the fields ready to compose, or 0 when the user cancels. A refused check leads
// back to the menu with the entered values kept, apart from a label that is already taken.
int KeyRequestFields(RingToolState *s, int title) {
  resetFields(s);
  static constexpr int kShown[] = {RT_FIELDS_EDIT, RT_FIELDS_ACCEPT, RT_FIELDS_CANCEL};
  for (;;) {
    for (int id : kShown) enable_menuitem(s, id);
    int chosen = 0;
    while (chosen == 0) {
      msg_printf("\n%s\n\n", catalog_text(title));
      rt_say("%s\n", 397);
      msg_printf("%s %s\n", catalog_text(398), s->reqLabel);
      msg_printf("%s %d\n", catalog_text(399), s->reqKeySize);
      // The display order follows catalogue messages 400 to 406, from the common name at 400 + 0
      // to the country at 400 + 6. It differs from the order of attrCell, so the two cannot be
      // exchanged.
      const char *shown[] = {s->reqCommonName, s->reqOrganization, s->reqUnit, s->reqLocality,
                             s->reqState,      s->reqPostalCode,   s->reqCountry};
      for (int i = 0; i < 7; ++i) msg_printf("%s %s\n", catalog_text(400 + i), shown[i]);
      msg_printf("\n");
      chosen = rt_menu_choice(s, kShown, 3);
    }
    if (chosen == RT_FIELDS_CANCEL) return 0;
    if (chosen == RT_FIELDS_EDIT) {
      KeyEditRequestFields(s, title == kTitlePkcs10 ? 0 : 1);
      continue;
    }
    if (KeyCheckRequestFields(s)) {
      // The composing step takes null as absent but would put a placeholder into the name as real
      // text, so unset fields become null here. The label is not part of the name and is left as
      // it is.
      for (int i = 0; i < S_NAME_FIELDS; ++i)
        if (isNone(*attrCell(s, i))) clear_text(attrCell(s, i));
      return 1;
    }
  }
}

// The request-kind menu; fields: collect the request fields as well.
int chooseKind(RingToolState *s, bool fields) {
  static constexpr int kShown[] = {RT_KIND_RFC, RT_KIND_PKCS10, RT_KIND_CANCEL};
  for (;;) {
    // Kind 1 stands for the RFC form and is set again on each pass; only choosing PKCS #10 changes
    // it to 0.
    rt_request_kind = 1;
    for (int id : kShown) enable_menuitem(s, id);
    msg_printf("\n%s\n", catalog_text(365));
    int chosen = rt_menu_choice(s, kShown, 3);
    if (chosen == RT_KIND_CANCEL) return 0;
    if (chosen == RT_KIND_RFC) return fields ? KeyRequestFields(s, kTitleRfc) : 1;
    if (chosen == RT_KIND_PKCS10) {
      rt_request_kind = 0;
      return fields ? KeyRequestFields(s, kTitlePkcs10) : 1;
    }
  }
}

// A composed request with what it was made from.
struct Request {
  uint8_t *subject = nullptr;
  uint32_t subjectLen = 0;
  uint8_t *der = nullptr;
  uint32_t derLen = 0;
  char *comment = nullptr;
  uint32_t commentLen = 0;
  ~Request() {
    S_Zfree(subject, subjectLen);
    S_Zfree(der, derLen);
    S_Zfree(comment, commentLen);
  }
};

// Returns 0 on success. Only the RFC form fills in the comment; for PKCS #10 it stays null with
// length 0. The buffers belong to r, whose destructor frees them after success and failure alike.
int compose(RingToolState *s, PKCS1_KeyCell *key, Request *r) {
  if (rt_request_kind == 1)
    return Compose_RFC_Cert_Req(s->reqCountry, s->reqState, s->reqLocality, s->reqOrganization,
                                s->reqUnit, s->reqCommonName, s->reqPostalCode, &r->subject,
                                &r->subjectLen, key, &r->der, &r->derLen, &r->comment, &r->commentLen);
  return rt_compose_pkcs10(s->reqCountry, s->reqState, s->reqLocality, s->reqOrganization, s->reqUnit,
                           s->reqCommonName, s->reqPostalCode, key, &r->subject, &r->subjectLen,
                           &r->der, &r->derLen);
}

// Closes and removes the request file, when it is a plain file (a device
// or anything else the user named is left alone).
void removeRequestFile(RingToolState *s) {
  if (s->requestStream != nullptr) std::fclose(s->requestStream);
  s->requestStream = nullptr;
  auto host = platToHostPath(s->requestFileName);
  std::error_code ec;
  // symlink_status looks at the name itself and does not follow a link, so a symbolic link is left
  // in place too. A file that is already gone is not a regular file either, which makes a second
  // call harmless.
  if (host && std::filesystem::is_regular_file(std::filesystem::symlink_status(*host, ec)))
    std::filesystem::remove(*host, ec);
}

// Writes and closes the request file; false (and the file removed) when
// any write or the close failed.
bool writeRequest(RingToolState *s, PKCS1_KeyCell *key, const Request &r) {
  int rc = rt_request_kind == 1 ? WriteOutput(s->requestStream, r.der, r.derLen, r.comment, 0, key)
                                : rt_write_pkcs10(s->requestStream, r.der, r.derLen);
  bool ok = rc == 0 && std::fflush(s->requestStream) == 0 && !std::ferror(s->requestStream);
  // fclose stands first so that the stream is closed even after an earlier error. It may also
  // report a write error of its own, and then the file counts as failed.
  ok = std::fclose(s->requestStream) == 0 && ok;
  s->requestStream = nullptr;
  if (!ok) removeRequestFile(s);
  return ok;
}

bool openRequestFile(RingToolState *s, const char *name) {
  // The name is stored before the file is opened, because removeRequestFile finds the file through
  // it. An empty name opens nothing and gives false.
  set_text(&s->requestFileName, name);
  s->requestStream = name[0] != '\0' ? platFopen(name, "w") : nullptr;
  return s->requestStream != nullptr;
}

}  // namespace

void rt_clear_request_fields(RingToolState *s) {
  clear_text(&s->reqLabel);
  for (int i = 0; i < S_NAME_FIELDS; ++i) clear_text(attrCell(s, i));
  s->reqKeySize = 0;
}

// Returns 0 and hands subject and request to the caller, who must free both; on a refusal both
// stay null with length 0. Null or empty attributes are left out of the name.
int rt_compose_pkcs10(const char *country, const char *state, const char *locality,
                      const char *organization, const char *unit, const char *commonName,
                      const char *postalCode, PKCS1_KeyCell *key, uint8_t **subject,
                      uint32_t *subjectLen, uint8_t **request, uint32_t *requestLen) {
  *subject = *request = nullptr;
  *subjectLen = *requestLen = 0;
  const char *given[S_NAME_FIELDS] = {country, state, locality, organization, unit, commonName, postalCode};
  S_NameField fields[S_NAME_FIELDS] = {};
  for (int i = 0; i < S_NAME_FIELDS; ++i) {
    if (given[i] == nullptr || given[i][0] == '\0') continue;
    const AttrRule &r = kAttrRules[i];
    int tag = S_CheckDNString(given[i], S_NAME_LABEL[i], r.allowance, r.minLen, r.maxLen);
    // A tag of 0 means the text does not fit its rule; otherwise the tag is kept as the string
    // type for encoding the attribute.
    if (tag == 0) return kRequestRefused;
    fields[i] = {given[i], tag};
  }
  // A country is required, together with a common name or an organization, the same rule
  // KeyCheckRequestFields applies to typed fields.
  if (fields[S_NAME_COUNTRY].text == nullptr ||
      (fields[S_NAME_COMMON].text == nullptr && fields[S_NAME_ORGANIZATION].text == nullptr))
    return kRequestRefused;
  uint8_t *name = nullptr, *spki = nullptr, *version = nullptr, *info = nullptr;
  uint32_t nameLen = 0, spkiLen = 0, versionLen = 0, infoLen = 0;
  S_EncodeName(&name, &nameLen, fields);
  S_PublicKeyInfoFromPrivate(&spki, &spkiLen, key);
  DER_EncodeInteger(&version, &versionLen, DER_TAG_INTEGER, 0);
  // A failed step leaves its pointer null, so the later steps are skipped and *request stays null.
  // One test at the end then covers them all, and free accepts the null pointers.
  if (name != nullptr && spki != nullptr && version != nullptr)
    DER_EncodeConstructed(&info, &infoLen, 0,
                          {{version, versionLen}, {name, nameLen}, {spki, spkiLen},
                           {kEmptyAttributes, sizeof kEmptyAttributes}});
  if (info != nullptr) S_SignCertificate(request, requestLen, info, infoLen, key);
  std::free(spki);
  std::free(version);
  std::free(info);
  if (*request == nullptr) {
    std::free(name);
    *requestLen = 0;
    return kRequestRefused;
  }
  *subject = name;
  *subjectLen = nameLen;
  return 0;
}

int rt_write_pkcs10(FILE *out, const uint8_t *request, uint32_t len) {
  if (std::fputs(kPkcs10Begin, out) < 0) return -1;
  if (S_WriteBase64(out, request, len, 0) < 0) return -1;
  if (std::fputs(kPkcs10End, out) < 0) return -1;
  return 0;
}

// The file is opened before the key is made, so a name that cannot be opened costs no key
// generation. From then on each failure has to remove the file.
void KeyNewWithRequest(RingToolState *s) {
  if (require_password(s) != 1) {
    rt_say_pause(425);
    return;
  }
  if (!chooseKind(s, true)) {
    rt_say_pause(424);
    return;
  }
  char name[RT_LINE] = {};
  ask_text(catalog_text(412), name);
  if (!openRequestFile(s, name)) {
    rt_say_pause(423);
    return;
  }
  rt_say("%s\n", 413);
  std::fflush(stdout);
  RNG_Context *random = RNG_CreateContext();
  PKCS1_KeyCell *key = random != nullptr ? PKCS1_CreatePrivateKeyBySize(random, s->reqKeySize) : nullptr;
  if (random != nullptr) RNG_DestroyContext(random);
  if (key == nullptr) {
    removeRequestFile(s);
    rt_say_pause(422);
    return;
  }
  rt_say("%s\n", 414);
  rt_say("%s\n", 415);
  Request r;
  uint8_t *encrypted = nullptr;
  uint32_t encryptedLen = 0;
  int failure = 0;
  // The order matters: the key enters the database only after the request is completely written
  // and closed. A failure in an earlier step therefore leaves the ring unchanged.
  if (compose(s, key, &r) != 0) {
    failure = 421;
  } else if (PKCS8_EncodePrivateKey(&encrypted, &encryptedLen, s->ringPassword, key) != 0) {
    failure = 420;
  } else if (!writeRequest(s, key, r)) {
    failure = 423;
  } else if (webdb_addprivatekey(r.subject, r.subjectLen, encrypted, encryptedLen, s->ringPassword,
                                 s->reqLabel) != 0) {
    // A request whose key the ring does not hold is of no use.
    removeRequestFile(s);
    failure = 419;
  }
  // An open stream shows that composing or key encoding failed. After writeRequest has run the
  // stream is null, and the file has already been dealt with.
  if (failure != 0 && s->requestStream != nullptr) removeRequestFile(s);
  S_Zfree(encrypted, encryptedLen);
  PKCS1_DestroyKey(key);
  if (failure != 0) {
    rt_say_pause(failure);
    return;
  }
  rt_say("%s\n", 416);
  rt_say("%s\n", 417);
  rt_say("%s\n", 418);
  rebuild_labels(s, 0);
  set_text(&s->selectedLabel, s->reqLabel);
  s->modified = 1;
  pause_prompt();
}

// Makes a request for the selected entry from its stored subject and private key. The database is
// only read, so modified is not set.
void KeyRequestFromExisting(RingToolState *s) {
  if (!chooseKind(s, false)) return;
  char name[RT_LINE] = {};
  if (!ask_text(catalog_text(412), name)) return;
  if (!openRequestFile(s, name)) {
    rt_say_pause(449);
    return;
  }
  webdb_entry *e = webdb_getentrybylabel(s->selectedLabel);
  if (e == nullptr) {
    removeRequestFile(s);
    rt_say_pause(448);
    return;
  }
  // Fields left from an earlier request would otherwise enter this name wherever the subject lacks
  // that attribute.
  rt_clear_request_fields(s);
  X509_AttrRecord attrs[X509_MAX_NAME_ATTRS] = {};
  int failure = 0;
  PKCS1_KeyCell *key = nullptr;
  Request r;
  const webdb_field &subject = e->field[WEBDB_SUBJECT];
  if (FindAllAttrInName(attrs, X509_MAX_NAME_ATTRS, subject.data, subject.len, kAttrOid,
                        sizeof kAttrOid) != 0) {
    failure = 447;
  } else {
    for (const X509_AttrRecord &a : attrs) {
      char **cell = nullptr;
      // The numbers are the last part of the X.500 attribute identifiers under 2.5.4, such as 3
      // for the common name in 2.5.4.3. Attributes without a request field are passed over, and so
      // are unused records, whose value is null.
      switch (a.attr) {
        case 3: cell = &s->reqCommonName; break;
        case 6: cell = &s->reqCountry; break;
        case 7: cell = &s->reqLocality; break;
        case 8: cell = &s->reqState; break;
        case 10: cell = &s->reqOrganization; break;
        case 11: cell = &s->reqUnit; break;
        case 17: cell = &s->reqPostalCode; break;
        default: break;
      }
      if (cell != nullptr && a.value != nullptr) set_text(cell, a.value);
    }
    const webdb_field &pk = e->field[WEBDB_PRIVATE];
    key = PKCS8_DecodePrivateKey(pk.data, pk.len, s->ringPassword);
    if (key == nullptr)
      failure = 446;
    else if (compose(s, key, &r) != 0)
      failure = 445;
    else if (!writeRequest(s, key, r))
      failure = 449;
  }
  if (failure != 0) removeRequestFile(s);
  if (key != nullptr) PKCS1_DestroyKey(key);
  X509_FreeAttrRecords(attrs, X509_MAX_NAME_ATTRS);
  rt_clear_request_fields(s);
  // The entry is freed last because subject and pk refer to data inside it.
  webdb_freewebdb(e);
  rt_say_pause(failure != 0 ? failure : 444);
}
