// The scheduler as the program runs it: `vldc schedule` in prompted mode
// listens for the server's call, and Ctrl-C ends that wait through the
// break path with status 4.

#include "ptyrun.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string binaryDir() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return dir ? dir : ".";
}

// TCPPORT and TCPCLIENTPORT take 1000 to 32767: the server gets a free
// port in that range.
std::unique_ptr<vldsrv::TestServer> startServer() {
  vldsrv::ServerConfig cfg;
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  for (uint16_t port = static_cast<uint16_t>(21000 + getpid() % 9000); port < 32000; ++port) {
    cfg.port = port;
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
}

// The child's side: vldc with these arguments, in the test's folder.
[[noreturn]] void execVldc(const vldtest::TempDir &dir, const std::vector<std::string> &arguments) {
  if (chdir(dir.path().c_str()) != 0) _exit(120);
  setenv("VLD_DIR", binaryDir().c_str(), 1);
  setenv("VLDPLAT_STATE", dir.file("state").c_str(), 1);
  unsetenv("VLD_CONFIG");
  std::string program = binaryDir() + "/client/cli/vldc";
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(121);
}

// Whether SIGHUP waits for delivery to the process (its shared pending set).
bool hangupPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGHUP - 1))) != 0;
  return false;
}

TEST(SchedProgram, CtrlCEndsThePromptedWaitWithStatus4) {
  vldtest::TempDir dir;
  auto server = startServer();
  ASSERT_TRUE(server);
  server->scheduler().settings().mode = 2;
  const std::string port = std::to_string(server->port());
  const std::string clientPort = std::to_string(server->port() + 1);
  const std::string log = dir.file("sched.log");
  bool sent = false;
  auto run = vldtest::runInPty(
      [&]() -> int {
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        setenv("VLD_DIR", binaryDir().c_str(), 1);
        setenv("VLDPLAT_STATE", dir.file("state").c_str(), 1);
        unsetenv("VLD_CONFIG");
        std::string program = binaryDir() + "/client/cli/vldc";
        std::vector<std::string> args = {program, "schedule", "-schedmode=prompted", "-nodename=node1",
                                         "-tcpserveraddress=127.0.0.1", "-tcpport=" + port,
                                         "-tcpclientport=" + clientPort, "-tcpclientaddress=127.0.0.1",
                                         "-schedlogname=" + log, "-errorlogname=" + dir.file("error.log")};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
      },
      [&](int master, const std::string &out) {
        if (!sent && out.find("Waiting for the server to prompt this client.") != std::string::npos &&
            server->scheduler().promptedClient("NODE1")) {
          vldtest::ptyType(master, "\x03");
          sent = true;
        }
      },
      80, 24, 20000);
  EXPECT_TRUE(sent) << run.output;
  EXPECT_EQ(run.exitCode, 4) << run.output;
  // Noticed inside the core's wait, the break ends the process at once,
  // with its message.
  EXPECT_EQ(run.output.find("The scheduler has stopped."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The process was interrupted."), std::string::npos) << run.output;
  // The core only waited for the server's call: the break is in the
  // schedule log as in the polling wait.
  ASSERT_TRUE(std::filesystem::exists(log)) << run.output;
  EXPECT_NE(vldtest::readFile(log).find("The process was interrupted."), std::string::npos) << vldtest::readFile(log);
  EXPECT_EQ(server->scheduler().pendingQueries(), 1);
}

// Ctrl-C in the polling wait: noticed within the wait's tick, long before
// the forced exit (which shows nothing); the break message is shown and
// written to the schedule log, and the status is 4.
TEST(SchedProgram, CtrlCEndsThePollingWaitWithTheBreakMessage) {
  vldtest::TempDir dir;
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port());
  const std::string log = dir.file("sched.log");
  bool sent = false;
  auto run = vldtest::runInPty(
      [&]() -> int {
        execVldc(dir, {"schedule", "-nodename=node1", "-password=SECRET", "-tcpserveraddress=127.0.0.1",
                       "-tcpport=" + port, "-schedlogname=" + log, "-errorlogname=" + dir.file("error.log")});
      },
      [&](int master, const std::string &out) {
        if (!sent && out.find("Time remaining") != std::string::npos) {
          vldtest::ptyType(master, "\x03");
          sent = true;
        }
      },
      80, 24, 20000);
  EXPECT_TRUE(sent) << run.output;
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_NE(run.output.find("The process was interrupted."), std::string::npos) << run.output;
  // Shown once, though the clean-up's own calls notice the break again.
  EXPECT_EQ(run.output.find("The process was interrupted."), run.output.rfind("The process was interrupted."))
      << run.output;
  EXPECT_NE(vldtest::readFile(log).find("The process was interrupted."), std::string::npos) << vldtest::readFile(log);
}

// Closing the terminal of a polling wait: the shell's SIGHUP and the
// kernel's, as the terminal goes, come together and count as one break. It
// is noticed in the wait and written to the schedule log (the terminal that
// would show it is gone), and the status is 4.
TEST(SchedProgram, AClosedTerminalEndsThePollingWaitAndSaysSoInTheLog) {
  vldtest::TempDir dir;
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port());
  const std::string log = dir.file("sched.log");
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 24;
  int master = -1;
  std::fflush(stdout);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0)
    execVldc(dir, {"schedule", "-nodename=node1", "-password=SECRET", "-tcpserveraddress=127.0.0.1",
                   "-tcpport=" + port, "-schedlogname=" + log, "-errorlogname=" + dir.file("error.log")});
  std::string out;
  while (out.find("Time remaining") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[512];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  const bool waiting = out.find("Time remaining") != std::string::npos;
  const pid_t group = tcgetpgrp(master);
  // The shell's SIGHUP, delivered before the kernel's as the terminal goes
  // (two pending ones would be one).
  if (group > 0) kill(-group, SIGHUP);
  while (hangupPending(pid)) std::this_thread::yield();
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(waiting) << out;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 4);
  const std::string text = vldtest::readFile(log);
  EXPECT_NE(text.find("The process was interrupted."), std::string::npos) << text;
  EXPECT_EQ(text.find("The process was interrupted."), text.rfind("The process was interrupted.")) << text;
}

// Whether a process is gone (or only a zombie that nobody reaped).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

pid_t pidIn(const std::string &file) {
  const std::string text = vldtest::readFile(file);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

struct StopCase {
  const char *label;
  bool byQ;  // else SIGTERM
};

class SchedCommandStop : public ::testing::TestWithParam<StopCase> {};

// A pre-schedule command that never ends (a shell waiting for a child of
// its own), and the scheduler stopped while it runs, by Q or by SIGTERM:
// the command's shell and its child are ended, the scheduler says so, and
// a SIGTERM still ends vldc through the break path.
TEST_P(SchedCommandStop, StoppingTheSchedulerEndsTheCommandItStarted) {
  const StopCase &c = GetParam();
  vldtest::TempDir dir;
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string script = dir.file("hang.sh");
  vldtest::writeFile(script, "#!/bin/sh\nsleep 100000 &\necho $! > " + dir.file("child.pid") + "\necho $$ > " +
                                 dir.file("shell.pid.tmp") + "\nmv " + dir.file("shell.pid.tmp") + " " +
                                 dir.file("shell.pid") + "\nwait\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  vldsrv::ScheduleDef d;
  d.name = "HANGING";
  d.action = 6;  // Command
  d.options = "-preschedulecmd=" + script;
  d.objects = "true";
  d.start = static_cast<int64_t>(std::time(nullptr));
  d.period = 86400;
  d.duration = 3600;
  ASSERT_TRUE(server->scheduler().addSchedule(d));
  ASSERT_TRUE(server->scheduler().associate("NODE1", "HANGING"));
  const std::string port = std::to_string(server->port());
  const std::string log = dir.file("sched.log");
  bool sent = false;
  pid_t shell = 0, child = 0;
  auto run = vldtest::runInPty(
      [&]() -> int {
        execVldc(dir, {"schedule", "-nodename=node1", "-password=SECRET", "-tcpserveraddress=127.0.0.1",
                       "-tcpport=" + port, "-schedlogname=" + log, "-errorlogname=" + dir.file("error.log")});
      },
      [&](int master, const std::string &) {
        if (sent || !std::filesystem::exists(dir.file("shell.pid"))) return;
        shell = pidIn(dir.file("shell.pid"));
        child = pidIn(dir.file("child.pid"));
        if (c.byQ) {
          vldtest::ptyType(master, "q");
        } else {
          const pid_t group = tcgetpgrp(master);
          if (group > 0) kill(-group, SIGTERM);
        }
        sent = true;
      },
      80, 24, 20000);
  const bool shellGone = shell > 0 && gone(shell), childGone = child > 0 && gone(child);
  for (const pid_t p : {shell, child})
    if (p > 0 && !gone(p)) kill(p, SIGKILL);
  ASSERT_TRUE(sent) << run.output;
  EXPECT_TRUE(shellGone) << "the command's shell was left running\n" << run.output;
  EXPECT_TRUE(childGone) << "the command's child was left running\n" << run.output;
  EXPECT_NE(run.output.find("The scheduler was stopped; the command it started was ended: " + script),
            std::string::npos)
      << run.output;
  EXPECT_EQ(server->scheduler().results().size(), 0u);
  if (c.byQ) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("The scheduler has stopped."), std::string::npos) << run.output;
  } else {
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find("The process was interrupted."), std::string::npos) << run.output;
  }
  EXPECT_NE(vldtest::readFile(log).find("the command it started was ended"), std::string::npos)
      << vldtest::readFile(log);
}

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(By, SchedCommandStop, ::testing::Values(StopCase{"Q", true}, StopCase{"Term", false}),
                         [](const ::testing::TestParamInfo<StopCase> &p) { return std::string(p.param.label); });

} // namespace
