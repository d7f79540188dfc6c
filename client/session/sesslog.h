// Trace and error-log output of the session layer, by trace flag. This is
// the seam to the core's trace facility and message calls: until those are
// in the tree, lines go to a sink that a test or front end installs (none by
// default). It never receives a password or a session key.
#pragma once

#include <cstdarg>
#include <string>

// Trace flags the session layer writes under.
enum SessTraceFlag {
  TF_SESSION,
  TF_SESSVERB,
  TF_COMM,
  TF_COMMDETAIL,
  TF_COMMFULL,
  TF_VERBINFO,
  TF_ENTER,
  TF_CONFIG,
};

// toErrorLog is true for lines that also reach the error log (trLogPrintf,
// trLogMsg); false for trace-only lines.
typedef void (*SessLogSink)(bool toErrorLog, int flag, const std::string &line);
void sessSetLogSink(SessLogSink sink);
// Trace lines pass only under the flags switched on here (one bit per flag);
// error-log lines always pass. Default: none.
void sessSetTraceFlags(unsigned mask);
bool sessTraceOn(int flag);

void sessTracef(int flag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void sessLogf(int flag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A repository message by number with its inserts already formatted.
void sessTraceMsg(int flag, int msgNo, const std::string &inserts = "");
void sessLogMsg(int flag, int msgNo, const std::string &inserts = "");
