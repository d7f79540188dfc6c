// Texts of the library's result codes and the reporting of errors to the
// host: S-HTTP codes and secure-message codes map to catalogue message
// numbers; texts come through the host's text-by-number function (word 55),
// reports go to the host's report function (word 58).
#pragma once

#include <cstddef>

// Message number of a code, 0 when the code has none.
int shttp_error_message(int code);
int sec_lib_error_message(int code);

// The texts (never null; an empty text for a code without one).
const char *shttp_error_string(int code);
const char *sec_lib_error_string(int code);

// The text of a code into buffer; the texts of -9992 and -9990 are formats
// taking `argument` (used only when the text holds exactly one %s).
// Returns the code.
int shttp_format_error(char *buffer, size_t size, int code, const char *argument);
// Reports the text of a code to the host (level 1 when level is 1, else 2)
// and returns the code.
int shttp_report_error(int level, int code, const char *argument);
int shttp_warn(int code, const char *argument);
int shttp_error(int code, const char *argument);

// The error handler of the secure-message context.
extern "C" {
using SecErrorHandlerFn = void (*)(const char *action, int quiet, int code);
}
struct SecErrorHandlerRecord {
  SecErrorHandlerFn handler;
  void *reserved[2];
};
void sec_error_handler_init(SecErrorHandlerRecord *record);
// Composes "<text of code> while <action>" (at most 251 characters) into
// line; reports it at level 2 unless quiet.
void sec_error_line(char *line, size_t size, const char *action, int code);
extern "C" void sec_error_handler(const char *action, int quiet, int code);

// "Out of memory in %s (file %s, line %d)." noted on standard error. The
// library never ends its host: the caller goes on with a failure code.
void shttp_note_out_of_memory(const char *routine, const char *module, int line);
