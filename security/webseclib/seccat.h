// The security message catalogue "secnls.cat" and the print routines that
// work with its texts. One catalogue format and one reader serve both roads
// that read it: the X/Open-style open and fetch (msgcat_open, msgcat_get)
// and the library's own reader (sec_catopen, sec_catgets, sec_msg_text).
// Formats are applied by our own small formatter, which knows only %s, %d,
// %c, %x (with a zero-padded width such as %04x) and %%; it never hands a
// catalogue text to the C library's printf family.
//
// Catalogue file format (text, one message a line):
//   # comment                   (also blank lines)
//   <number> <text>             number 1 to 65535, each at most once;
//                               \n, \t and \\ in the text are escapes
// A file with any other line is refused as a whole.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using SecCatHandle = intptr_t;
constexpr SecCatHandle kSecCatFailed = -1;
constexpr size_t kSecCatTextMax = 254;   // characters a fetch keeps
constexpr size_t kSecCatPathMax = 255;   // an expanded search entry
constexpr const char *kSecCatName = "secnls.cat";
constexpr const char *kSecCatOpenError = "Error opening message catalog.";

// The files a catalogue name is looked for in, in order, from NLSPATH,
// DCEDIR and LANG (an empty list: the name alone, on the library search).
std::vector<std::string> sec_cat_search_list(const char *name);

// X/Open road: a handle, or -1. The flag (the locale flag) is not used.
SecCatHandle msgcat_open(const char *name, int flag);
// The text of the message, or the default when the handle is -1 or the
// message is missing. The text stays valid until the catalogue is closed.
const char *msgcat_get(SecCatHandle handle, int set, int number, const char *deflt);

// The library's own road: the same catalogues; a fetch is copied into one
// 256-byte buffer per thread (at most 254 characters).
SecCatHandle sec_catopen(const char *name, int flag);
const char *sec_catgets(SecCatHandle handle, int set, int number, const char *deflt);
int sec_catclose(SecCatHandle handle);
// Message `number` of "secnls.cat" (opened on the first call; a failed open
// is not tried again and every call then gives "Error opening message
// catalog."); an empty text when the message is missing.
const char *sec_msg_text(int number);
// Forgets the catalogue sec_msg_text opened, so that it opens again.
void sec_msg_text_reset();

// The print routines. msg_sprintf takes the size of the caller's buffer and
// never writes beyond it.
std::string msg_vformat(const char *format, va_list args);
void msg_printf(const char *format, ...);
int msg_fprintf(FILE *stream, const char *format, ...);
void msg_sprintf(char *buffer, size_t size, const char *format, ...);
// The conversions of a format in order ('s', 'd', 'c', 'x'); false when it
// holds one the formatter does not know.
bool msg_format_conversions(const char *format, std::string *kinds);
