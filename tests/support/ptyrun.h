// Runs a piece of code in a child process whose standard input, output and
// error are a pseudo-terminal, while the test plays the terminal: it sees
// everything written and can type keys or answer the terminal's reports.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace vldtest {

struct PtyRun {
  std::string output;  // everything the child wrote, as the terminal got it
  int exitCode = -1;
};

// The terminal side, called after every chunk of output and every 20 ms of
// silence, with the master descriptor and the output so far.
using PtyDriver = std::function<void(int master, const std::string &output)>;

// True when the child has the terminal in non-canonical, no-echo mode.
inline bool ptyIsRaw(int master) {
  struct termios t {};
  if (tcgetattr(master, &t) != 0) return false;
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

inline void ptyType(int master, const std::string &keys) {
  ssize_t n = write(master, keys.data(), keys.size());
  (void)n;
}

// Answers each cursor-position request ("ESC [ 6 n") seen in the output with
// the row and column (1-based) given, once per request.
class PtyCursorAnswer {
 public:
  PtyCursorAnswer(int row, int col, std::string before = "")
      : row_(row), col_(col), before_(std::move(before)) {}
  void operator()(int master, const std::string &output) {
    size_t count = 0;
    for (size_t p = output.find("\x1b[6n"); p != std::string::npos;
         p = output.find("\x1b[6n", p + 1))
      ++count;
    while (answered_ < count) {
      ptyType(master, before_ + "\x1b[" + std::to_string(row_) + ";" + std::to_string(col_) + "R");
      before_.clear();
      ++answered_;
    }
  }

 private:
  int row_, col_;
  std::string before_;
  size_t answered_ = 0;
};

inline PtyRun runInPty(const std::function<int()> &child, const PtyDriver &driver,
                       unsigned short cols = 80, unsigned short rows = 24, int timeoutMs = 10000) {
  PtyRun run;
  std::fflush(stdout);
  std::fflush(stderr);
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return run;
  if (pid == 0) {
    int rc = child();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(rc);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd p = {master, POLLIN, 0};
    int r = poll(&p, 1, 20);
    if (r > 0) {
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the child closed the terminal
      run.output.append(buf, static_cast<size_t>(n));
    }
    if (driver) driver(master, run.output);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs a piece of code in a child process whose standard output goes to a
// pipe and whose standard input reads from one: no terminal at all. Returns
// what the child wrote and its exit code (-1 when it did not exit).
inline PtyRun runRedirected(const std::function<int()> &child) {
  PtyRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[0], 0);
    int rc = child();
    std::fflush(stdout);
    _exit(rc);
  }
  close(fds[1]);
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

} // namespace vldtest
