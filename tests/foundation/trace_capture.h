// Test helper for the foundation tests: starts the trace with its output in
// a temporary file, installs a message layer of the tests' own (a table of
// formats by number) and records what reaches the error log and the user.
#pragma once

#include <string>
#include <vector>

namespace vldtest {

class TraceCapture {
 public:
  // Starts the trace (trInit) with output to a temporary file, enabled.
  TraceCapture();
  // Ends the trace (trTerm) and removes the message hooks.
  ~TraceCapture();
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  // Everything written to the trace output so far.
  std::string traceText() const;
  // Lines handed to the error log, and messages shown to the user.
  std::vector<std::string> errorLog;
  std::vector<std::string> userMessages;

  // True when some error-log line contains text.
  bool logged(const std::string &text) const;

  // Installs only the message hooks (no trace output), for tests that open
  // their own trace file.
  static void installHooks(TraceCapture *target);

 private:
  void *file_ = nullptr;
};

// The format the test message layer uses for a message number ("MSG n" when
// the number has none).
std::string testMessageFormat(int msgNum);

}  // namespace vldtest
