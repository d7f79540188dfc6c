// Code-to-message mapping, error composition and reports to the host.
#include "secmsgs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "seccallbk.h"
#include "seccat.h"
#include "shcodes.h"

namespace {
constexpr size_t kErrorLineMax = 251;
constexpr size_t kReportBuffer = 256;
constexpr int kShttpGeneralMessage = 271;
constexpr int kShttpMessageOffset = 10206;  // -9994 .. -9936 give 212 .. 270

// Secure-message codes with a message of their own beyond the linear part.
struct CodeMessage {
  int code;
  int message;
};
// Code 267 would fall on message 132, which the key ring tool prints when a
// save is declined; its text lives in the otherwise unused message 189, so
// that both readers of the one catalogue keep their own texts.
constexpr CodeMessage kSecLibSpecial[] = {{267, 189}, {321, 187}, {322, 188}, {323, 186}, {324, 190}};
}  // namespace

int sec_lib_error_message(int code) {
  for (const CodeMessage &m : kSecLibSpecial)
    if (m.code == code) return m.message;
  if (code >= kSecMsgFirstCode && code <= 320) return code - 135;
  return 0;
}

int shttp_error_message(int code) {
  if (code > 0) return sec_lib_error_message(code);
  switch (code) {
    case -10000: return 207;
    case -9999: return 206;
    case -9998: return 208;
    case -9997:
    case -9996: return 209;
    case -9995: return 211;
    default: break;
  }
  if (code >= -9994 && code <= kShttpLastCode) return code + kShttpMessageOffset;
  return kShttpGeneralMessage;
}

const char *sec_lib_error_string(int code) {
  int message = sec_lib_error_message(code);
  return message ? sec_host_message(message) : "";
}

const char *shttp_error_string(int code) {
  int message = shttp_error_message(code);
  return message ? sec_host_message(message) : "";
}

int shttp_format_error(char *buffer, size_t size, int code, const char *argument) {
  if (buffer == nullptr || size == 0) return code;
  const char *text = shttp_error_string(code);
  std::string kinds;
  // Only a text that takes exactly one text insert is used as a format.
  if ((code == kShttpNoCertForLabel || code == kShttpNoDnForLabel) &&
      msg_format_conversions(text, &kinds) && kinds == "s") {
    msg_sprintf(buffer, size, text, argument ? argument : "");
  } else {
    std::snprintf(buffer, size, "%s", text);
  }
  return code;
}

int shttp_report_error(int level, int code, const char *argument) {
  char text[kReportBuffer];
  shttp_format_error(text, sizeof text, code, argument);
  sec_host_report(text, level == kSecReportInfo ? kSecReportInfo : kSecReportError);
  return code;
}

int shttp_warn(int code, const char *argument) {
  return shttp_report_error(kSecReportInfo, code, argument);
}

int shttp_error(int code, const char *argument) {
  return shttp_report_error(kSecReportError, code, argument);
}

void sec_error_handler_init(SecErrorHandlerRecord *record) {
  record->handler = &sec_error_handler;
  record->reserved[0] = nullptr;
  record->reserved[1] = nullptr;
}

void sec_error_line(char *line, size_t size, const char *action, int code) {
  std::string text = sec_lib_error_string(code);
  if (text.empty()) {
    char hex[32];
    msg_sprintf(hex, sizeof hex, "Code 0x%04x", unsigned(code));
    text = hex;
  }
  msg_sprintf(line, std::min(size, kErrorLineMax + 1), "%s while %s", text.c_str(),
              action ? action : "");
}

extern "C" void sec_error_handler(const char *action, int quiet, int code) {
  char line[kErrorLineMax + 1];
  sec_error_line(line, sizeof line, action, code);
  if (quiet == 0) sec_host_report(line, kSecReportError);
}

void shttp_note_out_of_memory(const char *routine, const char *module, int line) {
  msg_fprintf(stderr, "Out of memory in %s (file %s, line %d).\n", routine, module, line);
}
