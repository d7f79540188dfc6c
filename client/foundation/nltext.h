// The message layer's bridge to the text layer: the string-function vector,
// code-page flags and conversions, console-aware output, and the date and
// time of log lines. Each function here forwards to the text layer's
// modules (psstr, ntutil, vddate).
#pragma once

#include <cstddef>
#include <cstdio>

struct NlsGlobal;
struct NlsStrVector;

NlsStrVector *nlTextNewVector();
void nlTextFreeVector(NlsStrVector *vector);
// Sets the global's three code-page flags from the test flags.
void nlTextSetCodePageFlags(NlsGlobal *global);
// Repository defaults applied to the vector's formats (format codes as the
// options DATEFORMAT, TIMEFORMAT and NUMBERFORMAT take them).
void nlTextSetDateFormat(int code);
void nlTextSetTimeFormat(int code);
void nlTextSetNumberFormat(int code);
// Converts a repository text in place from the OEM to the ANSI page.
void nlTextConvertRepos(char *text);
// Converts a text to the OEM page into out (size bytes, terminated).
void nlTextToOem(const char *text, char *out, size_t size);
// Console-aware output of a text on a stream.
void nlPutText(const char *text, FILE *stream);

// Today's local date and time as log lines show them.
void nlTextNow(char *date, size_t dateSize, char *time, size_t timeSize);
// Parses a date in the current date format into a day number (days since
// 1970-01-01); false when the text is not such a date.
bool nlTextParseDate(const char *text, long *dayNumber);
// Today's day number in local time.
long nlTextToday();
