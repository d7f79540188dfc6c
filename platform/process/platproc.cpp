// Command execution: the shell run-and-wait (plain, or watched in a process
// group of its own) and the detached start. The detached start forks twice
// so the program is adopted by init, and learns of an exec failure through
// a close-on-exec pipe.

#include "platproc.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<pid_t> g_watchedGroup{0};

constexpr int kWatchTickMs = 100;
constexpr int kTermGraceTicks = 20;  // two seconds

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

int platRunAndWait(const std::string &command) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int platRunAndWaitWatched(const std::string &command, const std::function<bool()> &stop) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);  // as the child does: whichever runs first
  g_watchedGroup.store(pid);
  int status = 0;
  int result = -1;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result = exitStatus(status);
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && stop && stop()) {
      kill(-pid, SIGTERM);
      for (int tick = 0; waitpid(pid, &status, WNOHANG) == 0; ++tick) {
        if (tick == kTermGraceTicks) kill(-pid, SIGKILL);
        poll(nullptr, 0, kWatchTickMs);
      }
      // What the shell started and left in the group goes too.
      kill(-pid, SIGKILL);
      result = PLAT_RUN_STOPPED;
      break;
    }
    poll(nullptr, 0, kWatchTickMs);
  }
  g_watchedGroup.store(0);
  return result;
}

void platEndWatchedCommand() {
  const pid_t group = g_watchedGroup.load();
  if (group > 0) kill(-group, SIGTERM);
}

bool platStartDetached(const std::vector<std::string> &argv) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t mid = fork();
  if (mid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (mid == 0) {
    close(fds[0]);
    setsid();
    pid_t pid = fork();
    if (pid < 0) {
      int err = errno;
      (void)!write(fds[1], &err, sizeof err);
      _exit(1);
    }
    if (pid == 0) {
      execv(args[0], args.data());
      int err = errno;
      (void)!write(fds[1], &err, sizeof err);
      _exit(127);
    }
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  return n == 0;
}
