// A display of the test run's pool, or an Xvfb server of the program's own.
//
// The pool is a folder (VLD_TEST_DISPLAY_POOL, made by the run's set-up)
// with one file per slot, "slot-N", holding "DISPLAY PID START" of the
// slot's server (START: when the process started, so that a process that
// later got the same number is never taken for it). A program holds its slot by an exclusive lock on that file for as
// long as it runs (the lock goes with the process however it ends), takes
// the first slot nobody holds, and starts the slot's server when the one on
// record no longer answers. The servers are started in a session of their
// own so that they outlive the program that started them; the run's
// clean-up stops them. Xvfb resets itself when its last client leaves, so
// each program finds the display as a fresh server would be.
#include "testdisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// How long a starting server may take to name its display on a loaded
// machine.
constexpr int kStartTimeoutMs = 60000;
// Slots looked at before a program gives up on the pool and starts a
// server of its own (more than any -j a run would use).
constexpr int kPoolSlots = 64;

// Reads one line from fd, waiting at most until the deadline.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    char c;
    if (ready <= 0 || read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

// In a child before exec: stdin, stdout and stderr on /dev/null (the
// server must not hold the test's output open: CTest waits for it to
// close), every other descriptor but keep closed.
void detachDescriptors(int keep) {
  const int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  const long max = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd)
    if (fd != keep) close(fd);
}

[[noreturn]] void execXvfb(int displayFd) {
  const std::string fd = std::to_string(displayFd);
  // -noreset: a server of the pool outlives its programs, and an X server
  // resets itself each time its last client leaves; a program that connects
  // during the reset finds no display. Screen 0 is 1024x768; screen 1
  // (DISPLAY ":N.1") is 1920x1080, for the tests that look at both sizes.
  execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-screen", "1", "1920x1080x24",
         "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
  _exit(127);
}

// Starts Xvfb. Detached, it runs in a session of its own and outlives this
// process (its parent exits at once, so nobody here waits for it);
// otherwise it is this process's child and goes when this process goes.
// Sets display (the number) and pid; "" or what failed.
std::string startXvfb(bool detached, std::string *display, pid_t *pid) {
  int numbers[2], pids[2];
  if (pipe(numbers) != 0) return std::string("pipe: ") + std::strerror(errno);
  if (pipe(pids) != 0) {
    close(numbers[0]);
    close(numbers[1]);
    return std::string("pipe: ") + std::strerror(errno);
  }
  const pid_t child = fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    close(numbers[0]);
    close(pids[0]);
    if (!detached) {
      close(pids[1]);
      detachDescriptors(numbers[1]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execXvfb(numbers[1]);
    }
    setsid();
    const pid_t server = fork();
    if (server == 0) {
      detachDescriptors(numbers[1]);
      execXvfb(numbers[1]);
    }
    const std::string line = std::to_string(server) + "\n";
    (void)!write(pids[1], line.data(), line.size());
    _exit(server > 0 ? 0 : 1);
  }
  close(numbers[1]);
  close(pids[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  *pid = child;
  if (detached) {
    *pid = static_cast<pid_t>(std::atol(readLine(pids[0], deadline).c_str()));
    waitpid(child, nullptr, 0);
  }
  close(pids[0]);
  *display = readLine(numbers[0], deadline);
  close(numbers[0]);
  if (display->empty() || *pid <= 0) {
    if (*pid > 0) kill(*pid, SIGTERM);
    if (!detached) waitpid(child, nullptr, 0);
    return "Xvfb did not start (is it installed?)";
  }
  return "";
}

// When process pid started (in clock ticks since boot), or "".
std::string processStart(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(") ");
  if (close == std::string::npos) return "";
  // The fields after the command's name, from the third (the state) on;
  // the start time is the twenty-second.
  size_t at = close + 2;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  return line.substr(at, line.find(' ', at) - at);
}

// Whether the server on record still runs and takes connections.
bool serverAnswers(const std::string &display, pid_t pid, const std::string &start) {
  if (display.empty() || pid <= 0 || kill(pid, 0) != 0) return false;
  if (start.empty() || processStart(pid) != start) return false;
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%s", display.c_str());
  const bool answers = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  close(s);
  return answers;
}

// The pool's folder, or "" when this run keeps no pool.
std::string poolFolder() {
#ifdef VLD_TEST_DISPLAY_POOL
  // Only under CTest (which names the build folder), and only while the
  // run's set-up has made the folder.
  struct stat st{};
  if (std::getenv("VLD_TEST_BINARY_DIR") && stat(VLD_TEST_DISPLAY_POOL, &st) == 0 && S_ISDIR(st.st_mode))
    return VLD_TEST_DISPLAY_POOL;
#endif
  return "";
}

void pointToolkitAt(const std::string &name) {
  setenv("DISPLAY", name.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // No accessibility bus or settings daemon on the test display.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // Nothing here draws with OpenGL; without this GTK loads the software GL
  // driver to look at the display's visuals, a second and more per start.
  setenv("GDK_GL", "disable", 1);
}

}  // namespace

namespace vldtest {

std::string TestDisplay::acquire() {
  if (!name_.empty()) return "";
  const std::string pool = poolFolder();
  for (int slot = 0; !pool.empty() && slot < kPoolSlots; ++slot) {
    const std::string path = pool + "/slot-" + std::to_string(slot);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) break;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    std::string display, start;
    long pid = 0;
    {
      std::ifstream record(path);
      record >> display >> pid >> start;
    }
    if (!serverAnswers(display, static_cast<pid_t>(pid), start)) {
      pid_t started = -1;
      const std::string error = startXvfb(true, &display, &started);
      if (!error.empty()) {
        close(fd);
        return error;
      }
      const std::string line = display + " " + std::to_string(started) + " " + processStart(started) + "\n";
      if (ftruncate(fd, 0) != 0 || pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
        kill(started, SIGTERM);
        close(fd);
        return "cannot record the display in " + path;
      }
    }
    slotLock_ = fd;
    name_ = ":" + display;
    pointToolkitAt(name_);
    return "";
  }
  std::string display;
  const std::string error = startXvfb(false, &display, &ownServer_);
  if (!error.empty()) {
    ownServer_ = -1;
    return error;
  }
  name_ = ":" + display;
  pointToolkitAt(name_);
  return "";
}

void TestDisplay::release() {
  if (ownServer_ > 0) {
    kill(ownServer_, SIGTERM);
    waitpid(ownServer_, nullptr, 0);
    ownServer_ = -1;
  }
  if (slotLock_ >= 0) {
    close(slotLock_);
    slotLock_ = -1;
  }
  name_.clear();
}

}  // namespace vldtest
