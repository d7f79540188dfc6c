// Trace and error-log output of the session layer. Plain lines go to the
// core's trace facility under its flags (error-log lines through
// trLogPrintf); lines by message number carry their number and inserts as
// text until the session's messages are in the catalogue. A test can also
// tap every line through a sink. Never receives a password or a session key.
#pragma once

#include "trace.h"

#include <string>

// toErrorLog is true for lines that also reach the error log.
typedef void (*SessLogSink)(bool toErrorLog, int flag, const std::string &line);
void sessSetLogSink(SessLogSink sink);
// Trace lines reach the sink only under the flags switched on here (one
// bit per trace flag index below 64); error-log lines always do.
void sessSetTraceFlags(uint64_t mask);
// True when a trace line under this flag goes anywhere.
bool sessTraceOn(int flag);

// Each writer tags its line with the caller's source file and line.
void sessTracefAt(const char *file, int line, int flag, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void sessLogfAt(const char *file, int line, int flag, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// A repository message by number with its inserts already formatted.
void sessTraceMsgAt(const char *file, int line, int flag, int msgNo, const std::string &inserts = "");
void sessLogMsgAt(const char *file, int line, int flag, int msgNo, const std::string &inserts = "");

#define sessTracef(...) sessTracefAt(__FILE__, __LINE__, __VA_ARGS__)
#define sessLogf(...) sessLogfAt(__FILE__, __LINE__, __VA_ARGS__)
#define sessTraceMsg(...) sessTraceMsgAt(__FILE__, __LINE__, __VA_ARGS__)
#define sessLogMsg(...) sessLogMsgAt(__FILE__, __LINE__, __VA_ARGS__)
