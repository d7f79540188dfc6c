// Trace and error-log output of the session layer. Plain lines go to the
// core's trace facility under its flags (error-log lines through
// trLogPrintf); lines by message number are looked up in the message
// repository and formatted with typed inserts, refused when they do not
// match what the text declares. A test can also tap every line through a
// sink. Never receives a password or a session key.
#pragma once

#include "trace.h"
#include "veqnls.h"

#include <cstddef>
#include <string>

// toErrorLog is true for lines that also reach the error log.
typedef void (*SessLogSink)(bool toErrorLog, int flag, const std::string &line);
// One sink for the process (null: none); it replaces the one before.
void sessSetLogSink(SessLogSink sink);
// Trace lines reach the sink only under the flags switched on here (one
// bit per trace flag index below 64); error-log lines always do.
void sessSetTraceFlags(uint64_t mask);
// True when a trace line under this flag goes anywhere.
[[nodiscard]] bool sessTraceOn(int flag);

// Each writer tags its line with the caller's source file and line. A line
// is cut at 1023 characters. sessTracefAt writes to the trace (and the sink)
// only under the flag; sessLogfAt always to the error log and the sink.
void sessTracefAt(const char *file, int line, int flag, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void sessLogfAt(const char *file, int line, int flag, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

// The line written in place of a message whose text the repository cannot
// give (no repository, unknown number, inserts that do not match the text)
// starts with this, followed by the number and the inserts as plain text, so
// that the event is not lost.
constexpr const char SESS_MSG_UNFORMATTED[] = "Session message ";

// A repository message with its counted, typed inserts: the trace only
// (toErrorLog false) or the error log and the trace.
void sessMsgArgsAt(const char *file, int line, bool toErrorLog, int flag, int msgNo, const NlArg *args,
                   size_t count);

// One insert: a std::string travels as its text, everything else as the
// message calls take it (numbers, C texts, pointers).
[[nodiscard]] inline NlArg sessArg(const std::string &s) { return nlArg(s.c_str()); }
template <typename T>
[[nodiscard]] NlArg sessArg(const T &v) {
  return nlArg(v);
}

// The inserts live until the line is written: they are the caller's
// arguments, bound by reference for the whole call.
template <typename... A>
void sessTraceMsgAt(const char *file, int line, int flag, int msgNo, const A &...inserts) {
  if (!sessTraceOn(flag)) return;
  const NlArg v[] = {sessArg(inserts)..., NlArg{}};
  sessMsgArgsAt(file, line, false, flag, msgNo, v, sizeof...(A));
}
template <typename... A>
void sessLogMsgAt(const char *file, int line, int flag, int msgNo, const A &...inserts) {
  const NlArg v[] = {sessArg(inserts)..., NlArg{}};
  sessMsgArgsAt(file, line, true, flag, msgNo, v, sizeof...(A));
}

#define sessTracef(...) sessTracefAt(__FILE__, __LINE__, __VA_ARGS__)
#define sessLogf(...) sessLogfAt(__FILE__, __LINE__, __VA_ARGS__)
#define sessTraceMsg(...) sessTraceMsgAt(__FILE__, __LINE__, __VA_ARGS__)
#define sessLogMsg(...) sessLogMsgAt(__FILE__, __LINE__, __VA_ARGS__)
