// The tests' stand-in for the message layer: message texts by number from a
// small table, error-log lines and user messages recorded in memory.

#include "trace_capture.h"

#include "testsupport.h"
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace vldtest {
namespace {

// The capture that hookShow and hookLog write into, or null when none is installed, in which case
// they drop the text. There is one pointer for the whole program, so a second installHooks call
// redirects later messages to its own target.
TraceCapture *g_target = nullptr;

// The conversions in a format must match, in type and order, the arguments passed with that
// message number, because formatMessage applies them to the caller's va_list unchecked.
const std::map<int, std::string> &formats() {
  static const std::map<int, std::string> table = {
      {1823, "ANS1823 Invalid trace flag '%s'\n"},
      {1824, "ANS1824 Trace file name too long: %s\n"},
      {1825, "ANS1825 Cannot close trace file %s\n"},
      {1826, "ANS1826 Cannot open trace file %s\n"},
      {1830, "ANS1830 Cannot write trace file %s\n"},
      {11230, "Enabled trace flags:\n"},
      {11231, "Disabled trace flags:\n"},
      {11232, "All trace flags:\n"},
      {11233, "%s on"},
      {11234, "%s off"},
      {11284, "Trace settings:\n"},
      {11285, "No trace flags are set.\n"},
      {11286, "Trace output is standard error.\n"},
      {11287, "Trace output is standard output.\n"},
      {11288, "Trace output is file %s.\n"},
      {11289, "Trace started %s %s.\n"},
      {11339, "Trace wraps at %d KB.\n"},
      {20279, "Time: %9.3lf sec  Diff: %9.1lf msec (message)\n"},
      {21150, "Pool table: no memory\n"},
      {21151, "Pool %d created, increment %d\n"},
      {21152, "Pool table full\n"},
      {21153, "Bad pool handle %d\n"},
      {21154, "Destroying pool %d (%d)\n"},
      {21155, "Bad allocation size for pool %d\n"},
      {21157, "Pool %d: allocation of %d bytes failed\n"},
      {21158, "Allocated %d bytes from pool %d\n"},
      {21159, "Pool strdup of %d bytes failed in pool %d\n"},
      {21161, "Pool statistics: incSize %d (%d)\n"},
      {21162, "  chunk %d: size %d free %d\n"},
      {21163, "  total %d data %d free %d used %d\n"},
      {21335, "Client version %d.%d.%d.%d%s\n"},
  };
  return table;
}

std::string formatMessage(int msgNum, va_list ap) {
  std::string fmt = testMessageFormat(msgNum);
  char buf[2048];
  // Text beyond 2047 characters is cut off here, before a hook sees it.
  std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
  return buf;
}

// Returns the length actually stored, not the length wanted. With cap 8, a 10-character text is
// cut to 7 characters plus the terminator and 7 is returned; a 5-character text returns 5.
int hookFormat(char *buf, size_t cap, int msgNum, va_list ap) {
  std::string text = formatMessage(msgNum, ap);
  std::snprintf(buf, cap, "%s", text.c_str());
  return static_cast<int>(text.size() < cap ? text.size() : cap - 1);
}

void hookShow(int msgNum, va_list ap) {
  std::string text = formatMessage(msgNum, ap);
  if (g_target) g_target->userMessages.push_back(text);
}

int hookLog(const char *text) {
  if (g_target) g_target->errorLog.push_back(text);
  return 0;
}

}  // namespace

std::string testMessageFormat(int msgNum) {
  auto it = formats().find(msgNum);
  if (it != formats().end()) return it->second;
  // An unlisted number such as 42 gives "MSG 42" and a newline. It has no conversions, so the
  // message's arguments are ignored.
  return "MSG " + std::to_string(msgNum) + "\n";
}

void TraceCapture::installHooks(TraceCapture *target) {
  g_target = target;
  // Static, so that the address passed on stays valid after this function returns.
  static const TrMessageHooks hooks = {hookFormat, hookShow, hookLog};
  trSetMessageHooks(target ? &hooks : nullptr);
}

TraceCapture::TraceCapture() {
  // The hooks come first, so that messages raised during the start of the trace are recorded as
  // well.
  installHooks(this);
  // The flags are global and may still be set from an earlier test.
  for (uint8_t &f : trFlags) f = 0;
  trInit();
  FILE *f = std::tmpfile();
  file_ = f;
  trSetFile(f);
  trEnable();
}

TraceCapture::~TraceCapture() {
  // Must come before the hooks are removed: a message raised while the trace ends still lands in
  // this object's vectors, which live until the destructor body is done.
  trTerm();  // closes the temporary file
  installHooks(nullptr);
}

std::string TraceCapture::traceText() const {
  FILE *f = static_cast<FILE *>(file_);
  // Once the trace writes elsewhere, the temporary file may already be closed, so the pointer is
  // only compared, not read, and the result is empty.
  if (trGetFile() != f) return std::string();
  return vldtest::readStream(f);
}

bool TraceCapture::logged(const std::string &text) const {
  for (const std::string &line : errorLog)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace vldtest
