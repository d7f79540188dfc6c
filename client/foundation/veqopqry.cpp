// Fetching and applying the server's option set. Items are split with
// their lengths checked against the response; a value is applied through
// the ordinary option parser with the source SRC_SERVER or SRC_SRVFORCE, so
// the server can set nothing the options files could not. Never stops the
// walk for a refused item, never reads past an item.

#include "veqopqry.h"

#include "optparse.h"
#include "optshtab.h"
#include "pktsd.h"
#include "trace.h"
#include "vdrc.h"
#include "veqpsqry.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// These five ids skip two checks in optApplyServerOption: the row's srvCanOverride flag and the
// test for a value the user has set. An unforced OPT_QUIET from the server therefore reaches the
// parser even when the options file names it too.
bool serverAlwaysApplies(int id) {
  return id == OPT_DOMAIN || id == OPT_EXCLUDE || id == OPT_INCLUDE || id == OPT_QUIET || id == OPT_VERBOSE;
}

// Callers use obj->lookup right after this test, so it has to come before optLookupRow.
bool hasParts(optionObject *obj) { return obj && obj->values && obj->lookup && obj->priv; }

} // namespace

// The labels are padded to seven characters so that trace columns line up. The source is tested
// elsewhere as a set of bits; a byte that equals none of the listed values, such as a mix of two
// sources, shows as "Multi".
const char *optSourceLabel(uint8_t source) {
  switch (source) {
    case SRC_DEFAULT: return "Default";
    case SRC_FILE: return "File   ";
    case SRC_SERVER: return "Server ";
    case SRC_SRVFORCE: return "SrvFrce";
    case SRC_APPL: return "Appl   ";
    case SRC_EDITOR: return "Editor ";
    case SRC_UPDUSR: return "Upd Usr";
    case SRC_UPDSYS: return "Upd Sys";
    case 255: return "Any    ";
    default: return "Multi  ";
  }
}

// Splits the combined include/exclude item into one of the two real options, editing text in
// place. "Include *.obj" returns OPT_INCLUDE and leaves " *.obj". Another id comes back unchanged
// with its text untouched; 0 means the syntax was refused and the caller must drop the item.
int ConvertInclExcl(int id, char *text) {
  if (id != OPT_INCLEXCL) return id;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "enter ConvertInclExcl: '%s'\n", text);
  char head[5] = {};
  // Just the first four letters count, in either case. A shorter text stops the loop at its
  // terminator, and the zero-filled head then matches neither word.
  for (int i = 0; i < 4 && text[i]; ++i) head[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  const char *blank = std::strchr(text, ' ');
  int newId = 0;
  if (std::strcmp(head, "INCL") == 0) newId = OPT_INCLUDE;
  else if (std::strcmp(head, "EXCL") == 0) newId = OPT_EXCLUDE;
  if (newId == 0 || !blank) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Illegal syntax found in INCLEXCL option: %s\n", text);
    return 0;
  }
  // The ranges overlap, hence memmove; the extra byte carries the terminator along.
  std::memmove(text, blank, std::strlen(blank) + 1);
  return newId;
}

// The value passes three gates before it is parsed: the id must have a row, the row must let the
// server override it, and an unforced value must not replace one from the options file, the
// application or the editor. Each gate has its own return code, which optApplyServerItems traces
// before going on.
int optApplyServerOption(optionObject *obj, int id, const char *value, int force) {
  if (!hasParts(obj)) return RC_INVALID_PARM;
  const OptNameEntry *row = id >= 0 && id < OPT_ID_LAST ? optLookupRow(obj->lookup, id) : nullptr;
  if (!row) return RC_OPT_INVALID;
  const bool always = serverAlwaysApplies(id);
  if (row->srvCanOverride == 0 && !always) return RC_OPT_SERVER_NOT_ALLOWED;
  if (force == 0 && !always) {
    uint8_t src = 0;
    optGetSource(obj, id, &src);
    if (src & (SRC_FILE | SRC_APPL | SRC_EDITOR)) return RC_OPT_USER_SET;
  }
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "validating server option(%s) value(%s)\n", row->name, value ? value : "");
  // The item is rebuilt as an options-file line, name, blank, value. snprintf returns the length
  // the full line would have, so a line past kLineMax is refused instead of being parsed cut
  // short.
  char line[optitem::kLineMax + 1];
  const int n = std::snprintf(line, sizeof line, "%s %s", row->name, value ? value : "");
  if (n < 0 || static_cast<size_t>(n) > optitem::kLineMax) return RC_STRING_TOO_LONG;
  return optParseLineAnyClient(obj, line, 1, force ? SRC_SRVFORCE : SRC_SERVER);
}

int optIsServerForced(optionObject *obj, int id, int *out) {
  // Cleared before the checks, so a caller that ignores the return code reads "not forced".
  if (out) *out = 0;
  if (!hasParts(obj)) return RC_INVALID_PARM;
  if (id < 0 || id >= OPT_ID_LAST) return RC_OPT_INVALID;
  uint8_t src = 0;
  optGetSource(obj, id, &src);
  if (out) *out = (src & SRC_SRVFORCE) ? 1 : 0;
  return 0;
}

void optTraceOption(optionObject *obj, int id, const char *value, int withSource) {
  if (!hasParts(obj)) return;
  const OptNameEntry *row = id >= 0 && id < OPT_ID_LAST ? optLookupRow(obj->lookup, id) : nullptr;
  std::string name = row ? row->name : "BOGUS";
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!value) value = "";
  if (withSource) {
    uint8_t src = 0;
    optGetSource(obj, id, &src);
    char source[24];
    std::snprintf(source, sizeof source, "0x%.2x=%s", src, optSourceLabel(src));
    trPrintf(__FILE__, __LINE__, "SrvCanOvrRde(%s) Src(%s) %20s %s\n", row && row->srvCanOverride == 1 ? "Y" : "N",
             source, name.c_str(), value);
  } else {
    trPrintf(__FILE__, __LINE__, "%20s %s\n", name.c_str(), value);
  }
}

// Walks items laid end to end: a two-byte length that counts the head itself, then the id, the
// force flag and the text. Returns 0 at the end of the data, or RC_PROTOCOL_VIOLATION at the first
// item whose length cannot be right; items applied before it stay applied.
int optApplyServerItems(optionObject *obj, const uint8_t *data, size_t len, uint8_t codePage) {
  const CoreSessionHooks *hooks = coreGetSessionHooks();
  size_t pos = 0;
  while (pos < len) {
    if (len - pos < optitem::kHead) return RC_PROTOCOL_VIOLATION;
    const uint8_t *item = data + pos;
    // High byte first: 0x01 0x02 gives 258.
    const size_t itemLen = (static_cast<size_t>(item[0]) << 8) | item[1];
    // The lower bound keeps the text length below from wrapping and makes the walk advance, since
    // a length of 0 would repeat the same item for ever. The upper bound keeps pos at or below
    // len, which the subtraction at the loop's top relies on.
    if (itemLen < optitem::kHead || itemLen > len - pos) {
      if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "server option item with length %u refused\n", static_cast<unsigned>(itemLen));
      return RC_PROTOCOL_VIOLATION;
    }
    pos += itemLen;
    int id = (item[optitem::kId] << 8) | item[optitem::kId + 1];
    const int force = item[optitem::kForce] != 0 ? 1 : 0;
    const size_t textLen = itemLen - optitem::kHead;
    // pos already stands on the next item, so an overlong text is skipped without losing the
    // place.
    if (textLen > optitem::kTextMax) continue;
    char text[optitem::kTextMax + 1];
    std::memcpy(text, item + optitem::kHead, textLen);
    text[textLen] = '\0';
    // Runs before ConvertInclExcl, which compares letters and so needs the text as the hook leaves
    // it.
    if (hooks && hooks->textFromServer) hooks->textFromServer(codePage, text, textLen);
    id = ConvertInclExcl(id, text);
    if (id == 0) continue;
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__, "calling optApplyServerOption(): item(%d) string(%s) force(%d)\n", id, text, force);
    const int rc = optApplyServerOption(obj, id, text, force);
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__, "apply server option: rc(%d) item(%d) string(%s) force(%d)\n", rc, id, text, force);
  }
  return 0;
}

// Sends one query, then takes responses for as long as the session answers RC_CONTINUE. Another
// code ends the loop and is returned as it is, so the caller sees both the normal end and a
// failure of the exchange this way.
int optSendQuery(sessObj *session) {
  optionObject *obj = optGetCurrentObj();
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter function: optSenQuery\n");
  const CoreSessionHooks *hooks = coreGetSessionHooks();
  if (!obj || !hooks || !hooks->optQry || !hooks->getOptQryResp) return RC_INVALID_PARM;
  int rc = hooks->optQry(session);
  if (rc != 0) return rc;
  const uint8_t codePage = hooks->serverCodePage ? hooks->serverCodePage(session) : 0;
  for (;;) {
    uint8_t *data = nullptr;
    uint16_t len = 0;
    rc = hooks->getOptQryResp(session, &data, &len);
    if (rc != RC_CONTINUE) return rc;
    const int walk = optApplyServerItems(obj, data, len, codePage);
    // A malformed item is a protocol violation; the rest of the exchange
    // cannot be trusted either.
    if (walk != 0) return walk;
  }
}
