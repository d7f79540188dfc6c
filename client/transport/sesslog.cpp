// Session-layer trace and error-log lines: to the trace facility and to the
// test sink. Owns only the sink pointer and its mask; formats into bounded
// buffers. Lines by message number take their text from the repository, with
// the inserts checked against it there.

#include "sesslog.h"

#include <cstdarg>
#include <cstdio>

static SessLogSink gSink = nullptr;
static uint64_t gMask = 0;

void sessSetLogSink(SessLogSink sink) { gSink = sink; }
void sessSetTraceFlags(uint64_t mask) { gMask = mask; }

static bool sinkOn(int flag) { return gSink && flag >= 0 && flag < 64 && (gMask & (uint64_t{1} << flag)); }

bool sessTraceOn(int flag) {
  return (flag >= 0 && flag < TR_FLAG_COUNT && TR_FLAG(flag)) || sinkOn(flag);
}

static void emit(const char *file, int line, bool toErrorLog, int flag, const char *text) {
  if (toErrorLog) trLogPrintf(file, static_cast<unsigned>(line), flag, "%s", text);
  else if (flag >= 0 && flag < TR_FLAG_COUNT && TR_FLAG(flag)) trPrintf(file, static_cast<unsigned>(line), "%s", text);
  if (gSink && (toErrorLog || sinkOn(flag))) gSink(toErrorLog, flag, text);
}

static void emitv(const char *file, int line, bool toErrorLog, int flag, const char *fmt, va_list ap) {
  if (!toErrorLog && !sessTraceOn(flag)) return;
  char buf[1024];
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

// The inserts of a message that could not be formatted, as plain text.
static std::string insertText(const NlArg &a) {
  switch (a.kind) {
  case NL_ARG_INT:
  case NL_ARG_LONG:
  case NL_ARG_LLONG:
    return std::to_string(a.i);
  case NL_ARG_UINT:
  case NL_ARG_ULONG:
  case NL_ARG_ULLONG:
    return std::to_string(a.u);
  case NL_ARG_DOUBLE:
    return std::to_string(a.d);
  case NL_ARG_STRING:
    return a.s ? a.s : "(null)";
  case NL_ARG_POINTER: {
    char b[32];
    std::snprintf(b, sizeof b, "%p", a.p);
    return b;
  }
  case NL_ARG_NONE:
    break;
  }
  return "?";
}

static std::string unformattedLine(int msgNo, const NlArg *args, size_t count) {
  std::string line = SESS_MSG_UNFORMATTED + std::to_string(msgNo) + " has no usable text";
  for (size_t i = 0; i < count; ++i) line += (i == 0 ? ": " : ", ") + insertText(args[i]);
  return line + "\n";
}

void sessMsgArgsAt(const char *file, int line, bool toErrorLog, int flag, int msgNo, const NlArg *args,
                   size_t count) {
  if (!toErrorLog && !sessTraceOn(flag)) return;
  char text[NL_WORK_SIZE];
  if (nlFormatMsgNumber(msgNo, text, sizeof text, args, count) < 0) {
    emit(file, line, toErrorLog, flag, unformattedLine(msgNo, args, count).c_str());
    return;
  }
  emit(file, line, toErrorLog, flag, text);
}
