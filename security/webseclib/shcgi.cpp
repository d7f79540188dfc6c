// CGI accessors and the distinguished-name include.
#include "shcgi.h"

#include <cstdlib>
#include <cstring>

#include "seccallbk.h"
#include "secmsgs.h"
#include "shcodes.h"
#include "webdb.h"
#include "x509trust.h"

namespace {
constexpr const char *kOutbandPrefix = "outband:";
constexpr size_t kOutbandPrefixLength = 8;
constexpr const char *kNotFound = "\"O = Not Found\"";

// Protection description pieces: (first, after another piece).
constexpr int kMsgSigned[2] = {198, 199};
constexpr int kMsgEncrypted[2] = {200, 201};
constexpr int kMsgAuthenticated[2] = {202, 203};
constexpr int kMsgUnprotected = 204;

template <typename Cell>
int noRecord(Cell **cell) {
  *cell = nullptr;
  return -1;
}
}  // namespace

extern "C" int cgi_getHTTPS(HTShttpInfo *record, const char **cell) {
  if (record == nullptr) return noRecord(cell);
  *cell = record->msgKeyBits != 0 ? "ON" : "OFF";
  return 0;
}

extern "C" int cgi_getHTTPSKeySize(HTShttpInfo *record, const char **cell) {
  if (record == nullptr) return noRecord(cell);
  *cell = nullptr;
  if (record->msgKeyBits == 0) return -1;
  switch (record->msgKeyBits & 0xFF) {
    case 1: case 3: case 5: *cell = "[128]"; break;
    case 2: case 4: *cell = "Export [40]"; break;
    case 6: *cell = "[56]"; break;
    case 7: *cell = "[192]"; break;
    default: break;
  }
  return 0;
}

extern "C" int cgi_getAuthUser(HTShttpInfo *record, char **cell) {
  if (record == nullptr) return noRecord(cell);
  *cell = nullptr;
  if (record->hostSetUp == 0 || record->outbandUser == nullptr ||
      std::strncmp(record->outbandUser, kOutbandPrefix, kOutbandPrefixLength) != 0)
    return -1;
  *cell = sec_host_strdup(record->outbandUser + kOutbandPrefixLength);
  return 0;
}

extern "C" int cgi_getHeaderData(HTShttpInfo *record, char **cell) {
  if (record == nullptr) return noRecord(cell);
  *cell = nullptr;
  if (record->hostSetUp == 0) return -1;
  return cryptopt_header_text(&record->peerAnnounced, cell);
}

extern "C" int cgi_getNonceEcho(HTShttpInfo *record, char **cell) {
  if (record == nullptr) return noRecord(cell);
  *cell = nullptr;
  if (record->hostSetUp == 0) return -1;
  if (record->nonceEchoes == nullptr) return 1;
  std::string text;
  for (HostListNode *n = static_cast<HostListNode *>(record->nonceEchoes)->next; n; n = n->next) {
    if (!text.empty()) text += ",";
    text += static_cast<const char *>(n->object);
  }
  if (text.empty()) return 1;
  text += "\r\n";
  *cell = sec_host_strdup(text.c_str());
  return 0;
}

extern "C" int cgi_getVersion(HTShttpInfo *record, char **cell) {
  if (record == nullptr) return noRecord(cell);
  *cell = sec_host_strdup(record->version ? record->version : "");
  return *cell == nullptr ? 1 : 0;
}

extern "C" int cgi_getProcess(HTShttpInfo *record, char **cell) {
  if (record == nullptr) return noRecord(cell);
  *cell = nullptr;
  if (record->hostSetUp == 0) return -1;
  ShttpMessageCodes m = shttp_message_codes(record);
  bool any = false;
  auto piece = [&](const int (&numbers)[2]) {
    sec_host_append(cell, sec_host_message(numbers[any ? 1 : 0]));
    any = true;
  };
  if (m.signature != 100) piece(kMsgSigned);
  if (m.encryption != 120) piece(kMsgEncrypted);
  if (m.authentication != 190) piece(kMsgAuthenticated);
  if (!any) sec_host_append(cell, sec_host_message(kMsgUnprotected));
  return 0;
}

std::string include_dn_quote(const char *name) {
  std::string out = "\"";
  for (const char *p = name; *p; ++p) {
    switch (*p) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p; break;
    }
  }
  return out + "\"";
}

int include_dn_with(const char *label, char **cell, IncludeDnLookup lookup) {
  if (cell == nullptr) return shttp_error(kShttpNoDnForLabel, label ? label : "");
  *cell = nullptr;
  if (!shttp_sign_allowed()) {
    *cell = sec_host_strdup(kNotFound);
    shttp_error(kShttpDnSignNotAllowed, nullptr);
    return 0;
  }
  char *name = nullptr;
  if (label == nullptr || *label == '\0' || lookup(label, &name) != 0 || name == nullptr) {
    std::free(name);
    *cell = sec_host_strdup(kNotFound);
    shttp_warn(kShttpNoDnForLabel, label ? label : "");
    return 0;
  }
  *cell = sec_host_strdup(include_dn_quote(name).c_str());
  std::free(name);
  return 0;
}

extern "C" int include_dn(const char *label, char **cell) {
  return include_dn_with(label, cell, &X509_LabelTo1485);
}

extern "C" int include_cert(const char *label, char **cell) {
  if (cell == nullptr) return shttp_error(kShttpNoCertForLabel, label ? label : "");
  *cell = nullptr;
  if (!shttp_sign_allowed()) return shttp_error(kShttpSignNotAllowed, nullptr);
  webdb_entry *e = label != nullptr && *label != '\0' ? webdb_getentrybylabel(label) : nullptr;
  if (e == nullptr) {
    shttp_warn(kShttpNoCertForLabel, label ? label : "");
    return int(WEBDB_NOT_FOUND);
  }
  const webdb_field &chain = e->field[WEBDB_CHAIN];
  char *armored = chain.len > 0 ? Armored_PKCS7_Certs(chain.data, chain.len) : nullptr;
  webdb_freewebdb(e);
  if (armored == nullptr) {
    shttp_warn(kShttpNoCertForLabel, label);
    return int(WEBDB_BAD_FORMAT);
  }
  sec_host_append(cell, kIncludeCertsOpen);
  sec_host_append(cell, armored);
  sec_host_append(cell, kIncludeCertsClose);
  std::free(armored);
  return 0;
}
