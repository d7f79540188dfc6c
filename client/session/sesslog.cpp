// Session-layer trace and error-log lines: to the trace facility and to the
// test sink. Owns only the sink pointer and its mask; formats into a bounded
// buffer.

#include "sesslog.h"

#include <cstdarg>
#include <cstdio>

// Sorts trace and error-log lines by flag and passes each to the trace facility or the error log
// first, then to the sink. The printf-style writers format in emitv and the message writers in
// msgLine; both paths end in emit. Sink and mask are set separately, and without a sink the mask
// has no effect.
static SessLogSink gSink = nullptr;
static uint64_t gMask = 0;

void sessSetLogSink(SessLogSink sink) { gSink = sink; }
void sessSetTraceFlags(uint64_t mask) { gMask = mask; }

static bool sinkOn(int flag) { return gSink && flag >= 0 && flag < 64 && (gMask & (uint64_t{1} << flag)); }

bool sessTraceOn(int flag) {
  return (flag >= 0 && flag < TR_FLAG_COUNT && TR_FLAG(flag)) || sinkOn(flag);
}

static void emit(const char *file, int line, bool toErrorLog, int flag, const char *text) {
  // The finished text goes through "%s", so a percent sign in it is not taken for a conversion.
  if (toErrorLog) trLogPrintf(file, static_cast<unsigned>(line), flag, "%s", text);
  else if (flag >= 0 && flag < TR_FLAG_COUNT && TR_FLAG(flag)) trPrintf(file, static_cast<unsigned>(line), "%s", text);
  // A trace line may have come this far for the trace facility alone, so the sink's own bit is
  // asked again.
  if (gSink && (toErrorLog || sinkOn(flag))) gSink(toErrorLog, flag, text);
}

static void emitv(const char *file, int line, bool toErrorLog, int flag, const char *fmt, va_list ap) {
  if (!toErrorLog && !sessTraceOn(flag)) return;
  char buf[1024];
  // Longer text is cut to 1023 characters plus the terminator.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  emit(file, line, toErrorLog, flag, buf);
}

void sessTracefAt(const char *file, int line, int flag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emitv(file, line, false, flag, fmt, ap);
  va_end(ap);
}

void sessLogfAt(const char *file, int line, int flag, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  emitv(file, line, true, flag, fmt, ap);
  va_end(ap);
}

static std::string msgLine(int msgNo, const std::string &inserts) {
  return "ANS" + std::to_string(msgNo) + (inserts.empty() ? "" : " " + inserts) + "\n";
}

void sessTraceMsgAt(const char *file, int line, int flag, int msgNo, const std::string &inserts) {
  if (sessTraceOn(flag)) emit(file, line, false, flag, msgLine(msgNo, inserts).c_str());
}

void sessLogMsgAt(const char *file, int line, int flag, int msgNo, const std::string &inserts) {
  emit(file, line, true, flag, msgLine(msgNo, inserts).c_str());
}
