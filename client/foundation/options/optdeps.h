// What the option modules need from the services beside them: token
// scanning and case mapping, the trace facility, message output, the error
// log and the front end's yield hook. Each call forwards to the service;
// the option code names no other module's internals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Token scanning. Tokens are bounded by size (terminator included); a longer
// word is cut, and the cursor still moves past all of it.
void optTok(char **cursor, char *token, size_t size);
// 0, or non-zero for an unclosed quote.
[[nodiscard]] int optQuotedTok(char **cursor, char *token, size_t size);
[[nodiscard]] int optAbbrev(const char *input, const char *keyword, unsigned minLength);
constexpr int OPT_NOT_YES_NO = -9999;
[[nodiscard]] int optYesNo(char *word, int yesValue, int noValue);  // upper-cases word in place

// Case mapping and character classes of the client's code page.
void optUpperInPlace(char *text);
void optLowerInPlace(char *text);
std::string optUpper(const std::string &text);
std::string optLower(const std::string &text);
bool optIsAlnum(unsigned char c);
bool optIsPunct(unsigned char c);

// Trace facility.
bool optTraceConfigOn();
void optTraceConfigMsg(int msgNumber, const char *insert);
void optTracePrintf(const char *fmt, ...);
void optLogPrintf(const char *fmt, ...);   // error log, and trace under CONFIG
void optTraceSetMaxSize(uint32_t bytes);
[[nodiscard]] int optTraceSetTestFlags(const char *flags);
[[nodiscard]] int optTraceSetFlags(const char *flags);
[[nodiscard]] int optTraceOpenFile(const char *name, char *nameOut, size_t nameSize);
bool optTraceIsEnabled();
void optTraceEnable(bool on);

// Messages and logs.
void optFormatChanged(int subtype, int value);
void optReportBadErrorLogName(const char *value, const char *current);
void optErrorLogNameChanged(const char *name);

// The front end's yield hook.
void optYield();
