// Option parsing: turns an option name and its value text into a stored value
// through the option's handler, after checking that the option applies to the
// environment, the kind of file being read and the client type, and records
// the value's source. Handlers check a value completely before storing it and
// never print, except ERRORLOGNAME's two messages.
#pragma once

#include "procopts.h"
#include "vdrc.h"

// Return codes of option parsing, files and lists: OPT_RC_* in vdrc.h.
constexpr int OPT_RC_INVALID = RC_OPT_INVALID;  // invalid value or not allowed in this file kind
constexpr int OPT_RC_LINE_TOO_LONG = RC_OPT_INVALID;  // a line longer than the reader takes
constexpr size_t OPT_VALUE_MAX = 1023;      // longest value text an option takes

// Value types of the definition rows.
enum OptValueType : uint32_t {
  VT_REST = 0, VT_YESNO = 1, VT_KEYWORD = 2, VT_NAME = 3, VT_NUMBER = 4, VT_RANGE = 6,
  VT_RANGE_OR_ZERO = 7, VT_PATH = 8, VT_PROGRAM = 10, VT_OWN = 11, VT_DIALMODE = 12,
  VT_COMMMETHOD = 13, VT_FORMAT = 14, VT_IPXADDRESS = 15, VT_IPXSOCKET = 16,
  VT_TCPBUFFSIZE = 18, VT_PASSWORDACCESS = 19, VT_INCLEXCL = 20, VT_OPTIONFORMAT = 21,
  VT_GUIFILESYSINFO = 23, VT_ERRORLOGNAME = 24, VT_OPTFILE = 25, VT_LAST = 26,
};

// The communication method table.
struct CommMethodEntry {
  uint32_t index;        // 9 ends the table
  uint32_t envMask;
  const char *keyword;
  uint32_t minAbbrev;
  int32_t code;
  const char *displayName;
};
extern const CommMethodEntry optCommMethodTable[];

// One option: the line's first word names it (abbreviations allowed), the
// rest is its value; with store 1 the value is stored and its source noted,
// else only checked. 0; 0 also for an option of another environment or
// client type (ignored); OPT_RC_OPTFILE for OPTFILE (the caller reads the
// file); RC_INVALID for a bad or too long value or an option this file
// kind may not hold; RC_INVALID_PARM for an unknown name or an unusable
// object; or the handler's code. The caller's texts are not changed.
[[nodiscard]] int optParseOptionLine(optionObject *obj, const char *line, int store, uint8_t source);
// optParseOptionLine as for any client type and file kind; the object's
// own are put back afterwards.
[[nodiscard]] int optParseLineAnyClient(optionObject *obj, const char *line, int store, uint8_t source);
// The same for a name already split off (RC_INVALID for an empty one), and
// for an option id already found.
[[nodiscard]] int optParseOption(optionObject *obj, char *rest, char *name, int lineNumber, int store,
                   uint8_t source);
[[nodiscard]] int optSetOption(optionObject *obj, char *rest, char *name, int lineNumber, int store,
                 uint8_t source, int id);
// 1 when text holds "*", "#" or a character that is no letter, digit,
// punctuation or blank; 0 (also for null).
[[nodiscard]] int optHasInvalidChars(optionObject *obj, const char *text);
// Replaces a pending ALL-LOCAL domain by the local file systems once: 0,
// 1 when one could not be added, RC_INVALID_PARM for an unusable object.
[[nodiscard]] int optExpandAllLocal(optionObject *obj);
// Appends a copy of name to the list unless it is there: 1 when it is in
// the list, 0 when memory ran out (traced).
[[nodiscard]] int optDomainAdd(optionObject *obj, const char *name, DomainEntry **head);

// Seam: the local file-space table. The file-system layer installs a function
// that calls add(obj, name) for every local file system (its name on NT);
// it returns 0, or 1 when an entry could not be added. Until it is installed
// ALL-LOCAL expands to nothing.
typedef int (*OptLocalFsAdd)(optionObject *obj, const char *name);
typedef int (*OptLocalFsWalker)(optionObject *obj, OptLocalFsAdd add);
void optSetLocalFsWalker(OptLocalFsWalker walker);

// Handlers: parse the value at *cursor (word is their scratch buffer) and,
// with store 1, store it: 0, RC_INVALID for a bad value, or the option's
// own code.
int optStdHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
int optDomainHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
int optLanguageHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
int optNodeNameHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
int optRetentionHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
int optSchedRunsHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
int optTraceOptHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
int optRevokeAccessHandler(optionObject *, char **, char *, int, const OptDefEntry *, int,
                           uint8_t);
int optIgnoreHandler(optionObject *, char **, char *, int, const OptDefEntry *, int, uint8_t);
