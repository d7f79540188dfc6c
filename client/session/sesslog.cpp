// Session-layer trace and error-log lines, handed to the installed sink.
// Owns only the sink pointer; formats into a bounded buffer.

#include "sesslog.h"

#include <cstdio>

static SessLogSink gSink = nullptr;
static unsigned gMask = 0;

void sessSetLogSink(SessLogSink sink) { gSink = sink; }
void sessSetTraceFlags(unsigned mask) { gMask = mask; }
bool sessTraceOn(int flag) { return gSink && (gMask & (1u << flag)); }

static void emit(bool toErrorLog, int flag, const char *fmt, va_list ap) {
  if (!gSink || (!toErrorLog && !sessTraceOn(flag))) return;
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  gSink(toErrorLog, flag, buf);
}

void sessTracef(int flag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(false, flag, fmt, ap);
  va_end(ap);
}

void sessLogf(int flag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emit(true, flag, fmt, ap);
  va_end(ap);
}

void sessTraceMsg(int flag, int msgNo, const std::string &inserts) {
  if (sessTraceOn(flag)) gSink(false, flag, "ANS" + std::to_string(msgNo) + (inserts.empty() ? "" : " " + inserts) + "\n");
}

void sessLogMsg(int flag, int msgNo, const std::string &inserts) {
  if (gSink) gSink(true, flag, "ANS" + std::to_string(msgNo) + (inserts.empty() ? "" : " " + inserts) + "\n");
}
