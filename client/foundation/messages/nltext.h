// The message layer's bridge to the text layer: the string-function vector,
// code-page flags and conversions, console-aware output, and the date and
// time of log lines, in one place so that the message modules name each
// service they take from the text layer once.
#pragma once

#include <string>

#include <cstddef>
#include <cstdio>

struct NlsGlobal;
struct NlsStrVector;

// The process's string vector, emptied and filled again (not the caller's:
// the free does nothing).
NlsStrVector *nlTextNewVector();
void nlTextFreeVector(NlsStrVector *vector);
// Sets the global's three code-page flags from the test flags.
void nlTextSetCodePageFlags(NlsGlobal *global);
// Repository defaults applied to the vector's formats (format codes as the
// options DATEFORMAT, TIMEFORMAT and NUMBERFORMAT take them).
void nlTextSetDateFormat(int code);
void nlTextSetTimeFormat(int code);
void nlTextSetNumberFormat(int code);
// A repository text converted from the OEM to the ANSI page, at the length
// the ANSI page needs.
std::string nlTextConvertedRepos(const char *text);
// Converts a text to the OEM page into out (size bytes, terminated).
void nlTextToOem(const char *text, char *out, size_t size);
// Console-aware output of a text on a stream (OEM page where the code-page
// flags ask for it).
void nlPutText(const char *text, FILE *stream);

// Today's local date and time as log lines show them.
void nlTextNow(char *date, size_t dateSize, char *time, size_t timeSize);
// Message 11174 with today's local date and time (locale formats) into
// buffer (size bytes); returns buffer. It formats a message, so it lives
// with the message layer's date bridge rather than beside the number
// routines below it.
char *fmtDateStamp(char *buffer, size_t size);
// Whole days from a date written in the current date format to today;
// false when the text is not such a date.
[[nodiscard]] bool nlTextDaysSince(const char *text, long *days);
