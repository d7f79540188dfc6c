// Bridges from the option modules to the text, trace, message and front-end
// services. Every function here forwards; it holds no state of its own.

#include "optdeps.h"

#include "nltext.h"
#include "pktsd.h"
#include "pshooks.h"
#include "psstr.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "veqnls.h"
#include "winapi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The service scans through a const pointer, so the position goes through a local copy. Casting it
// back is sound because it still points into the caller's own writable text.
void optTok(char **cursor, char *token, size_t size) {
  const char *c = *cursor;
  // An empty token (end of the text) is how the callers see the end.
  static_cast<void>(pkGetToken(&c, token, size));
  *cursor = const_cast<char *>(c);
}

// The cursor is written back before the status is returned, so it moves by whatever the scan
// consumed even when the quote is unclosed.
int optQuotedTok(char **cursor, char *token, size_t size) {
  const char *c = *cursor;
  int rc = pkGetQuotedToken(&c, token, size);
  *cursor = const_cast<char *>(c);
  return rc;
}

int optAbbrev(const char *input, const char *keyword, unsigned minLength) {
  return pkAbbrevMatch(input, keyword, static_cast<int>(minLength));
}

int optYesNo(char *word, int yesValue, int noValue) { return pkYesNoValue(word, yesValue, noValue); }

void optUpperInPlace(char *text) { pkStrUpper(text); }
void optLowerInPlace(char *text) { pkStrLower(text); }

std::string optUpper(const std::string &text) {
  // The mapper works in place and gets no length, so it runs on a copy. The argument stays as it
  // was and the result keeps its size.
  std::string s = text;
  pkStrUpper(s.data());
  return s;
}

std::string optLower(const std::string &text) {
  std::string s = text;
  pkStrLower(s.data());
  return s;
}

bool optIsAlnum(unsigned char c) { return IsCharAlphaNumericA(static_cast<CHAR>(c)) != 0; }

bool optIsPunct(unsigned char c) {
  // Punctuation of the code page: printable, neither letter, digit nor blank.
  if (c < 0x21 || c == 0x7F) return false;
  // strchr would also find the terminator for a zero byte; the range test above has already turned
  // that away.
  if (c < 0x80) return std::strchr("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", c) != nullptr;
  // From 0x80 up the code page decides what a letter is; 0xA0, the no-break space, counts as a
  // blank.
  return IsCharAlphaNumericA(static_cast<CHAR>(c)) == 0 && c != 0xA0;
}

bool optTraceConfigOn() { return TR_CONFIG; }

void optTraceConfigMsg(int msgNumber, const char *insert) {
  if (TR_CONFIG) trPrintMsg(__FILE__, __LINE__, msgNumber, insert ? insert : "");
}

void optTracePrintf(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 2047 characters is cut, and the buffer stays terminated.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign that came in with an argument is not
  // read as a format again.
  trPrintf(__FILE__, __LINE__, "%s", buf);
}

void optLogPrintf(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  trLogPrintf(__FILE__, __LINE__, TF_CONFIG, "%s", buf);
}

void optTraceSetMaxSize(uint32_t bytes) { trSetMaxSize(bytes); }
int optTraceSetTestFlags(const char *flags) { return trSetTestFlags(flags); }
int optTraceSetFlags(const char *flags) { return trSetTraceFlags(flags); }

// Blanks and tabs go from both ends but stay inside: "  a b.trc " becomes "a b.trc". nameOut is
// written only after the open succeeds, so a refused name leaves the caller's old one.
int optTraceOpenFile(const char *name, char *nameOut, size_t nameSize) {
  while (*name == ' ' || *name == '\t') ++name;
  std::string n = name;
  while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
  if (trOpenTraceFile(n.c_str()) != 0) return -1;
  std::snprintf(nameOut, nameSize, "%s", n.c_str());
  return 0;
}

bool optTraceIsEnabled() { return trIsEnabled() != 0; }

void optTraceEnable(bool on) {
  if (on) trEnable();
  else trDisable();
}

// The string vector and the global record may each be missing; the text layer gets the value
// regardless. Other subtypes change nothing.
void optFormatChanged(int subtype, int value) {
  NlsStrVector *vec = psStrVector();
  NlsGlobal *g = nlGetGlobal();
  switch (subtype) {
    case 12:
      if (vec && vec->setDateFormat) vec->setDateFormat(vec, value);
      nlTextSetDateFormat(value);
      if (g) g->dateFormatGiven = 1;
      break;
    case 14:
      if (vec && vec->setTimeFormat) vec->setTimeFormat(vec, value);
      nlTextSetTimeFormat(value);
      if (g) g->timeFormatGiven = 1;
      break;
    case 13:
      if (vec) {
        // A code outside 1-6 leaves the format as it was.
        static_cast<void>(psSetNumberFormat(vec, value));
        // Copied after the format call, so the second field follows the decimal point just set.
        vec->decimalPoint2 = vec->decimalPoint;
      }
      nlTextSetNumberFormat(value);
      if (g) g->numberFormatGiven = 1;
      break;
    default:
      break;
  }
}

void optReportBadErrorLogName(const char *value, const char *current) {
  nlPrintf(MSG_11340_ERROR_LOG_NAME_IS, value);
  nlPrintf(MSG_11341_ERRORS_ARE_STILL_LOGGED, current);
}

void optErrorLogNameChanged(const char *name) { nlSetErrorLogPath(name); }

// optErrReset puts this function in the record's yield slot, and optReadInclExclFile calls it
// after each line.
void optYield() { psYield(); }
