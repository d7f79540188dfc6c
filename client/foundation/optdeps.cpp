// Bridges from the option modules to the text, trace, message and front-end
// services. Every function here forwards; it holds no state of its own.

#include "optdeps.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void putChar(char *token, size_t size, size_t *n, char c) {
  // One byte stays reserved for the terminator: with size 4, three characters are stored and later
  // ones dropped. A size of 0 stores nothing.
  if (*n + 1 < size) token[(*n)++] = c;
}

} // namespace

// The cursor moves past the whole word even when the token is cut to fit, so the next call starts
// at the next word. At the end of the text the token comes back empty.
void optTok(char **cursor, char *token, size_t size) {
  char *p = *cursor;
  while (isBlank(*p)) ++p;
  size_t n = 0;
  while (*p && !isBlank(*p)) putChar(token, size, &n, *p++);
  if (size) token[n] = 0;
  *cursor = p;
}

// Returns 177 when a quote is left unclosed or stands inside an unquoted word, else 0. Blanks and
// the other kind of quote are ordinary characters between quotes.
int optQuotedTok(char **cursor, char *token, size_t size) {
  char *p = *cursor;
  while (isBlank(*p)) ++p;
  char quote = 0;
  if (*p == '"' || *p == '\'') quote = *p++;
  size_t n = 0;
  bool open = quote != 0;
  while (*p) {
    if (quote) {
      if (*p == quote) {
        ++p;
        open = false;
        break;
      }
    } else {
      if (isBlank(*p)) break;
      if (*p == '"' || *p == '\'') {
        ++p;
        // A quote inside a bare word ends it as an error: ab"cd" gives the token ab, leaves the
        // cursor on c and returns 177.
        open = true;
        break;
      }
    }
    putChar(token, size, &n, *p++);
  }
  if (size) token[n] = 0;
  *cursor = p;
  return open ? 177 : 0;
}

// The comparison is case-sensitive. With keyword "FORMAT" and minLength 4, "FORM" is accepted and
// "FOR" is not; the full keyword passes even if shorter than minLength.
int optAbbrev(const char *input, const char *keyword, unsigned minLength) {
  size_t n = std::strlen(input), len = std::strlen(keyword);
  if (n == 0 || n > len || std::strncmp(input, keyword, n) != 0) return 0;
  return (n >= minLength || n == len) ? 1 : 0;
}

int optYesNo(char *word, int yesValue, int noValue) {
  static const char *const yes[] = {"YES", "YE", "Y", "YUP", "TRUE", "T", "ON", "YOUBETCHA",
                                    "OUI", "SI", "JA", "1", "COOL", "AFFIRMATIVE", "10-4",
                                    "WAY", "EXCELLENT", "BODACIOUS", "SURE"};
  static const char *const no[] = {"NO", "N", "NOPE", "FALSE", "F", "OFF", "OF", "NOWAYMAN",
                                   "NON", "NEIN", "0", "UNCOOL", "NEGATIVE", "BOGUS"};
  // Upper-cases the caller's own buffer, since the tables hold capitals only; the word stays
  // changed even when no entry matches.
  optUpperInPlace(word);
  for (const char *w : yes)
    if (std::strcmp(word, w) == 0) return yesValue;
  for (const char *w : no)
    if (std::strcmp(word, w) == 0) return noValue;
  return OPT_NOT_YES_NO;
}

void optUpperInPlace(char *text) {
  // The cast matters: toupper is undefined for negative char values, which bytes from 0x80 can be.
  for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void optLowerInPlace(char *text) {
  for (; *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

std::string optUpper(const std::string &text) {
  std::string s = text;
  optUpperInPlace(s.data());
  return s;
}

std::string optLower(const std::string &text) {
  std::string s = text;
  optLowerInPlace(s.data());
  return s;
}

bool optIsAlnum(unsigned char c) { return std::isalnum(c) != 0; }
bool optIsPunct(unsigned char c) { return std::ispunct(c) != 0; }

bool optTraceConfigOn() { return false; }
void optTraceConfigMsg(int, const char *) {}
void optTracePrintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
}
// Writes to stderr, apart from the stdout text of optTracePrintf; neither adds a newline.
void optLogPrintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}
void optTraceSetMaxSize(uint32_t) {}
int optTraceSetTestFlags(const char *) { return 0; }
int optTraceSetFlags(const char *) { return 0; }
int optTraceOpenFile(const char *name, char *nameOut, size_t nameSize) {
  std::snprintf(nameOut, nameSize, "%s", name);
  return 0;
}
bool optTraceIsEnabled() { return false; }
void optTraceEnable(bool) {}
void optFormatChanged(int, int) {}
void optReportBadErrorLogName(const char *, const char *) {}
void optErrorLogNameChanged(const char *) {}
void optYield() {}
