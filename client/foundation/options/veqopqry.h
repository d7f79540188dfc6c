// The server's option set as the options object takes it: each item of a
// response applied with the server's precedence (forced items override
// every source, supplied ones only defaults and earlier server values), and
// the one-line trace of an option with its source. Fetching it is the
// session layer's; nothing here talks to the server.
#pragma once

#include "procopts.h"
#include "vdrc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Converts a text copied out of a server response from the server's code
// page, in place. The session layer passes its own; NULL leaves the bytes
// as received.
using SrvTextFn = void (*)(uint8_t codePage, char *buf, size_t len);

// Option errors of the server's option set: RC_OPT_* in vdrc.h.

// An option-set item inside an OptQryResp.
namespace optitem {
constexpr size_t kLength = 0, kLengthSize = 2, kId = 2, kForce = 4, kHead = 5;
constexpr size_t kTextMax = 1023;   // value texts longer than this are skipped
constexpr size_t kLineMax = 511;    // "NAME value" longer than this is skipped
} // namespace optitem

// Applies the items of one response (data, len) whose texts are in the code
// page codePage. Refused items, items whose length is below the head and
// texts too long for the buffer are skipped. 136 when the rest of the data
// cannot be split (a length of 0, one past the data, or a length field cut
// off); the items before stay applied.
[[nodiscard]] int optApplyServerItems(optionObject *obj, const uint8_t *data, size_t len, uint8_t codePage,
                        SrvTextFn fromServer);
// An INCLEXCL item ("INCL ..." or "EXCL ...") becomes an INCLUDE or
// EXCLUDE id with its first word cut off text in place; 0 for any other
// form; any other id comes back unchanged.
[[nodiscard]] int ConvertInclExcl(int id, char *text);
// Applies one server value as SRC_SERVER (force: SRC_SRVFORCE): 0 or the
// parser's code; RC_OPT_INVALID for an unknown id; RC_OPT_SERVER_NOT_ALLOWED
// for an option the server may not set; RC_OPT_USER_SET, nothing changed,
// when the user set it and it is not forced; RC_STRING_TOO_LONG;
// RC_INVALID_PARM for an incomplete object.
[[nodiscard]] int optApplyServerOption(optionObject *obj, int id, const char *value, int force);
// *out (may be null) 1 when the server forced the option: 0, or
// RC_INVALID_PARM / RC_OPT_INVALID with *out 0.
[[nodiscard]] int optIsServerForced(optionObject *obj, int id, int *out);
// One trace line of the option and its value (with its source and whether
// the server may override it).
void optTraceOption(optionObject *obj, int id, const char *value, int withSource);
// The full options trace, section by section; with the sources when trace
// output was on before the call.
void optTraceAll(optionObject *obj);
// The private data and the value record to a stream (the password field is
// never written). Nothing for a NULL object or stream.
void optDumpPrivate(optionObject *obj, FILE *stream);
void optDumpValues(optionObject *obj, FILE *stream);
// The label of a source byte as the options trace shows it ("Default",
// "File   ", "Server ", "SrvFrce", ...).
const char *optSourceLabel(uint8_t source);
