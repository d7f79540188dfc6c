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
// 1 when input is a usable abbreviation of keyword (pkAbbrevMatch), else 0.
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
// The trace controls (trace.h): flags 0 or -1. OpenFile trims the name and
// copies it to nameOut: 0, or -1 for a name over the limit; a file that
// cannot be opened gives 0 too, its name kept, the trace on standard error.
void optTraceSetMaxSize(uint32_t bytes);
[[nodiscard]] int optTraceSetTestFlags(const char *flags);
[[nodiscard]] int optTraceSetFlags(const char *flags);
[[nodiscard]] int optTraceOpenFile(const char *name, char *nameOut, size_t nameSize);
bool optTraceIsEnabled();
void optTraceEnable(bool on);

// Messages and logs: a DATEFORMAT, TIMEFORMAT or NUMBERFORMAT value (by
// its subtype) reaches the text layer; the bad ERRORLOGNAME value and the
// log still in use are shown; a new error log path is kept.
void optFormatChanged(int subtype, int value);
void optReportBadErrorLogName(const char *value, const char *current);
void optErrorLogNameChanged(const char *name);

// The front end's yield hook.
void optYield();
