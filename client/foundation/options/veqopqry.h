// The server's option set: fetched after sign-on, each item applied to the
// options object with the server's precedence (forced items override every
// source, supplied ones only defaults and earlier server values), and the
// one-line trace of an option with its source.
#pragma once

#include "procopts.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct sessObj;

// Option errors of the server's option set.
constexpr int RC_OPT_SERVER_NOT_ALLOWED = 417;  // the server may not set this option
constexpr int RC_OPT_USER_SET = 418;            // the user set it; a supplied value does not replace it

// An option-set item inside an OptQryResp.
namespace optitem {
constexpr size_t kLength = 0, kId = 2, kForce = 4, kHead = 5;
constexpr size_t kTextMax = 1023;   // value texts longer than this are skipped
constexpr size_t kLineMax = 511;    // "NAME value" longer than this is skipped
} // namespace optitem

int optSendQuery(sessObj *session);
// Applies the items of one response; items with a length below the head or
// past the data end the walk (136), refused items are skipped.
int optApplyServerItems(optionObject *obj, const uint8_t *data, size_t len, uint8_t codePage);
int ConvertInclExcl(int id, char *text);
int optApplyServerOption(optionObject *obj, int id, const char *value, int force);
int optIsServerForced(optionObject *obj, int id, int *out);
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

// The session services the fetches of the server's option set and policy
// set use. The session layer installs them; the foundation never links it.
struct CoreSessionHooks {
  int (*optQry)(sessObj *s);
  int (*getOptQryResp)(sessObj *s, uint8_t **data, uint16_t *len);
  int (*psQry)(sessObj *s, const char *node);
  int (*getPSQryResp)(sessObj *s, uint8_t **data, uint16_t *len);
  uint8_t (*serverCodePage)(sessObj *s);
  void (*textFromServer)(uint8_t codePage, char *buf, size_t len);
};
void coreSetSessionHooks(const CoreSessionHooks *hooks);
const CoreSessionHooks *coreGetSessionHooks();
