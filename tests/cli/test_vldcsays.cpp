// vldc as a user types it and as an administrator reads its logs: an
// option written with an empty value has an empty value (never the next
// argument's text), no password reaches the error log or the trace, the
// error log is made readable by its owner only, and an option set on the
// command line counts as much as the same line of the options file.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using clitest::clientPath;
using clitest::startServer;

class VldcSaysTest : public clitest::VldcProcessTest {
 protected:
  std::vector<std::string> at(const vldsrv::TestServer &server) {
    return {"-tcpserveraddress=127.0.0.1", "-tcpport=" + std::to_string(server.port())};
  }
  std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string logs() {
    std::filesystem::create_directories(dir.file("logs"));
    return dir.file("logs");
  }
  std::string read(const std::string &path) {
    return std::filesystem::exists(path) ? vldtest::readFile(path) : std::string();
  }
  // vldc started in the background with its output to a file, without a
  // terminal; the caller ends it.
  pid_t spawn(const std::vector<std::string> &args, const std::string &out) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0) ::_exit(122);
    ::dup2(in, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (chdir(dir.path().c_str()) != 0) ::_exit(120);
    setenv("VLD_DIR", clitest::binaryDir().c_str(), 1);
    setenv("VLDPLAT_STATE", dir.file("state").c_str(), 1);
    unsetenv("VLD_CONFIG");
    const std::string program = clitest::binaryDir() + "/client/cli/vldc";
    std::vector<std::string> all = args;
    all.insert(all.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(121);
  }
  // Waits (at most `seconds`) for the process to end by itself: true when it
  // did. One still running then is ended with `signal`; either way it is
  // reaped into *status.
  bool endsBy(pid_t pid, int seconds, int signal, int *status) {
    bool ended = false;
    for (int i = 0; i < seconds * 100 && !ended; ++i) {
      ended = ::waitpid(pid, status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid, signal);
      ::waitpid(pid, status, 0);
    }
    return ended;
  }
  // Waits (at most 30 s) until the file holds the text.
  bool waitFor(const std::string &file, const std::string &text) {
    for (int i = 0; i < 3000; ++i) {
      if (read(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

std::string dateDaysAgo(int days) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
  return buf;
}

// "-NAME=" followed by a blank is an empty value. An option that needs a
// value refuses it, naming the option, before anything is sent; one that
// takes an empty value goes on with it, and the next argument is read as
// the argument it is.
TEST_F(VldcSaysTest, AnEmptyOptionValueNeverTakesTheNextArgument) {
  auto server = startServer();
  ASSERT_TRUE(server);
  {
    SCOPED_TRACE("NODENAME needs a value");
    auto run = redirected(with({"query", "session", "-nodename="}, at(*server)), "secret\n");
    EXPECT_EQ(run.exitCode, 254) << run.output;
    EXPECT_NE(run.output.find("VEQ1107E"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("-nodename="), std::string::npos) << run.output;
    EXPECT_EQ(server->connectionsServed(), 0) << run.output;
  }
  struct Case {
    std::vector<std::string> args;
  };
  // Each signs on as NODE1 with the password from standard input.
  const Case kCases[] = {
      {{"query", "archive", "d:\\*", "-description=", "-nodename=node1"}},
      {{"query", "session", "-password=", "-nodename=node1"}},
      {{"query", "session", "-optfile=", "-nodename=node1"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    std::filesystem::create_directories(dir.file("d"));
    auto run = redirected(with(c.args, at(*server)), "secret\n",
                          {"VLDPLAT_DRIVES=C=" + dir.file("d") + ";D=" + dir.file("d")});
    EXPECT_EQ(run.output.find("not registered"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("VEQ1838E"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("VEQ1045E"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("NODE1"), std::string::npos) << run.output;
  }
  EXPECT_EQ(server->authFailures(), 0);
}

// With the GENERAL trace on, the password given on the command line is
// neither in the error log nor in the trace: "****" stands for it. The
// error log is made readable by its owner only.
TEST_F(VldcSaysTest, ThePasswordReachesNoLogAndNoTrace) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string log = logs(), trace = dir.file("trace.txt");
  auto run = redirected(with({"query", "session", "-traceflags=general", "-tracefile=" + trace,
                              "-password=secret", "-nodename=node1"},
                             at(*server)),
                        "", {"VLD_LOG=" + log});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string errors = read(log + "/vlderror.log"), traced = read(trace);
  EXPECT_EQ(errors.find("secret"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Argument is"), std::string::npos) << errors;
  EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
  EXPECT_NE(traced.find("Argument is: 'password', value: '****'"), std::string::npos) << traced;

  // A password refused for its length is named without it.
  auto refused = redirected({"query", "session", "-password=" + std::string(70, 'x')}, "", {"VLD_LOG=" + log});
  EXPECT_NE(refused.output.find("VEQ1107E"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("xxxx"), std::string::npos) << refused.output;
  EXPECT_EQ(read(log + "/vlderror.log").find("xxxx"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((log + "/vlderror.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// SET PASSWORD typed in the loop, refused by the server (a wrong old
// password), then typed again: neither the old nor the new passwords reach
// the error log or the trace.
TEST_F(VldcSaysTest, PasswordsTypedInTheLoopReachNoLog) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string log = logs(), trace = dir.file("trace.txt");
  auto run = redirected(with({"loop", "-traceflags=general", "-tracefile=" + trace, "-nodename=node1"}, at(*server)),
                        "set password wrongold newpass1\nsecret\nset password secret newpass2\nquit\n",
                        {"VLD_LOG=" + log});
  const std::string errors = read(log + "/vlderror.log"), traced = read(trace);
  for (const char *secret : {"wrongold", "newpass1", "newpass2", "WRONGOLD", "NEWPASS1", "NEWPASS2"}) {
    EXPECT_EQ(errors.find(secret), std::string::npos) << secret << "\n" << errors;
    EXPECT_EQ(traced.find(secret), std::string::npos) << secret << "\n" << traced;
  }
  EXPECT_NE(traced.find("operand[1] is '****'"), std::string::npos) << traced;
}

// ERRORLOGRETENTION given on the command line prunes the error log as the
// same line of the options file does, and the pruner says in the trace
// which files it works on.
TEST_F(VldcSaysTest, ErrorLogRetentionOnTheCommandLinePrunes) {
  const std::string log = logs(), trace = dir.file("trace.txt");
  vldtest::writeFile(log + "/vlderror.log", dateDaysAgo(40) + " 10:00:00 an old line\n" + dateDaysAgo(0) +
                                                " 10:00:00 a line of today\n");
  // Nothing listens at the port: the failure is written to the error log,
  // which is pruned first.
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  auto run = redirected({"query", "session", "-errorlogretention=30,S", "-traceflags=general",
                         "-tracefile=" + trace, "-nodename=node1", "-tcpserveraddress=127.0.0.1",
                         "-tcpport=" + std::to_string(closed.port())},
                        "secret\n", {"VLD_LOG=" + log});
  const std::string errors = read(log + "/vlderror.log");
  EXPECT_EQ(errors.find("an old line"), std::string::npos) << errors;
  EXPECT_NE(errors.find("a line of today"), std::string::npos) << errors;
  EXPECT_NE(read(log + "/vlderlog.pru").find("an old line"), std::string::npos);
  const std::string traced = read(trace);
  EXPECT_NE(traced.find("Error Log Retention Days = 30."), std::string::npos) << traced;
  EXPECT_NE(traced.find("Error log file <"), std::string::npos) << traced;
  EXPECT_NE(traced.find("vlderror.log> opened for pruning."), std::string::npos) << traced;
  EXPECT_NE(traced.find("vldprune.log> opened for pruning."), std::string::npos) << traced;
  EXPECT_NE(traced.find("Error Log Pruner: 2 lines processed. 1 lines pruned."), std::string::npos) << traced;
}

// Mistakes in the options file are named as they are: an empty value as
// empty, a NUL byte refused (never cutting the value short), control bytes
// shown escaped (never sent to the terminal raw), a missing include/exclude
// file by its kind with its path as written.
TEST_F(VldcSaysTest, OptionsFileMistakesAreNamedAsTheyAre) {
  struct Case {
    const char *label;
    std::string lines;
    std::vector<std::string> shown, notShown;
  };
  const std::string incl = dir.file("Rules/Incl.Excl");
  const Case kCases[] = {
      {"empty value", "TCPPORT\n", {"The value '' is not valid."}, {"The value 'TCPPORT'"}},
      {"NUL byte", std::string("NODENAME ab\0cd\n", 15), {"line 1", "NODENAME ab\\x00cd"}, {}},
      {"control bytes", "NODENAME a\x1b[31mred\n", {"NODENAME a\\x1B[31mred"}, {"\x1b"}},
      {"include/exclude file", "INCLEXCL " + incl + "\n",
       {"VEQ1908E The include/exclude file " + incl + " was not found"}, {"options file"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    vldtest::writeFile(dir.file("my.opt"), c.lines);
    auto run = redirected({"query", "options", "-optfile=" + dir.file("my.opt")}, "");
    EXPECT_EQ(run.exitCode, 4) << run.output;
    for (const std::string &text : c.shown) EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
    for (const std::string &text : c.notShown) EXPECT_EQ(run.output.find(text), std::string::npos) << run.output;
  }
}

// The whole object line of a scheduled backup reaches the schedule log:
// the object's kind, size and name, then its outcome.
TEST_F(VldcSaysTest, TheScheduleLogHoldsTheWholeObjectLine) {
  auto server = startServer();
  ASSERT_TRUE(server);
  std::filesystem::create_directories(dir.file("c"));
  std::filesystem::create_directories(dir.file("data/sub"));
  vldtest::writeFile(dir.file("data/report.txt"), std::string(1234, 'r'));
  vldtest::writeFile(dir.file("data/sub/notes.txt"), "notes\n");
  vldsrv::ScheduleDef d;
  d.name = "NIGHTLY";
  d.action = 0;  // Incremental
  d.options = "-subdir=yes";
  d.objects = "d:";
  d.start = static_cast<int64_t>(std::time(nullptr)) - 5;
  d.duration = 3600;
  ASSERT_TRUE(server->scheduler().addSchedule(d));
  ASSERT_TRUE(server->scheduler().associate("NODE1", "NIGHTLY"));
  const std::string log = dir.file("sched.log");
  auto run = redirected(with({"schedule", "-nodename=node1", "-password=secret", "-schedcompleteaction=quit",
                              "-schedlogname=" + log},
                             at(*server)),
                        "", {"VLDPLAT_DRIVES=C=" + dir.file("c") + ";D=" + dir.file("data")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(server->scheduler().results().size(), 1u) << run.output;
  const std::string text = read(log);
  for (const char *name : {"report.txt", "notes.txt"}) {
    const size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos) << name << "\n" << text;
    const size_t lineStart = text.rfind('\n', at) + 1, lineEnd = text.find('\n', at);
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    EXPECT_NE(line.find("Normal File-->"), std::string::npos) << line;
    EXPECT_NE(line.find("[Sent]"), std::string::npos) << line;
  }
  EXPECT_NE(text.find("1,234"), std::string::npos) << text;
}

// A second scheduler of the node on this machine refuses to start and
// names the process of the first, which goes on.
TEST_F(VldcSaysTest, ASecondSchedulerOfTheNodeIsRefused) {
  auto server = startServer();
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->waitIdle());
  const std::vector<std::string> args =
      with({"schedule", "-nodename=node1", "-password=secret", "-schedlogname=" + dir.file("sched.log")},
           at(*server));
  const pid_t first = spawn(args, dir.file("first.out"));
  ASSERT_GT(first, 0);
  // The first one has asked the server once: it holds the lock.
  for (int i = 0; i < 3000 && server->scheduler().pendingQueries() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int queried = server->scheduler().pendingQueries();
  const pid_t second = spawn(args, dir.file("second.out"));
  ASSERT_GT(second, 0);
  // The second one ends by itself at once; one that runs on is a fault.
  int secondStatus = 0;
  const bool ended = endsBy(second, 30, SIGKILL, &secondStatus);
  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
  ASSERT_EQ(queried, 1) << read(dir.file("first.out"));
  const std::string out = read(dir.file("second.out"));
  EXPECT_TRUE(ended) << "the second scheduler ran on\n" << out;
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 252) << secondStatus << "\n" << out;
  EXPECT_NE(out.find("VEQ1907E Another scheduler of node NODE1 runs on this machine (process " +
                     std::to_string(first) + ")"),
            std::string::npos)
      << out;
  EXPECT_EQ(server->scheduler().pendingQueries(), 1) << out;
}

// The scheduler that finds no server names the address, the port and the
// cause as a one-shot command with the same options does.
TEST_F(VldcSaysTest, TheSchedulersQueryNamesTheServerItCannotReach) {
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const std::string port = std::to_string(closed.port());
  const std::vector<std::string> where = {"-nodename=node1", "-password=secret", "-tcpserveraddress=127.0.0.1",
                                          "-tcpport=" + port};
  const std::string named =
      "VEQ1044E Could not connect to the server at 127.0.0.1 port " + port + ": connection refused";
  auto once = redirected(with({"query", "session"}, where), "");
  EXPECT_NE(once.output.find(named), std::string::npos) << once.output;
  const pid_t scheduler = spawn(with({"schedule", "-schedlogname=" + dir.file("sched.log")}, where),
                                dir.file("sched.out"));
  ASSERT_GT(scheduler, 0);
  // The schedule log gets every line the scheduler shows, as it shows it.
  const bool waited = waitFor(dir.file("sched.log"), "Waiting before asking the server again");
  ::kill(scheduler, SIGTERM);
  int status = 0;
  ::waitpid(scheduler, &status, 0);
  EXPECT_TRUE(waited) << read(dir.file("sched.out")) << read(dir.file("sched.log"));
  EXPECT_NE(read(dir.file("sched.log")).find(named), std::string::npos) << read(dir.file("sched.log"));
}

// The scheduler that finds no server waits RETRYPERIOD (here 30 minutes)
// before it asks again, but ends that wait once the server answers: a
// window open by then runs at once.
TEST_F(VldcSaysTest, AWindowOpenWhenTheServerIsBackRunsWithinALongRetryPeriod) {
  vldsrv::ServerConfig cfg;
  cfg.database = dir.file("server.db");
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  const std::string marker = dir.file("ran");
  vldsrv::ScheduleDef d;
  d.name = "BACK";
  d.action = 6;  // Command
  d.objects = "echo ran > " + marker;
  d.start = static_cast<int64_t>(std::time(nullptr)) - 5;
  d.duration = 3600;
  ASSERT_TRUE(server->scheduler().addSchedule(d));
  ASSERT_TRUE(server->scheduler().associate("NODE1", "BACK"));
  const std::vector<std::string> where = at(*server);
  ASSERT_TRUE(server->waitIdle());
  server->stop();
  const std::string log = dir.file("sched.log");
  const pid_t scheduler = spawn(with({"schedule", "-nodename=node1", "-password=secret", "-retryperiod=30",
                                      "-schedcompleteaction=quit", "-schedlogname=" + log},
                                     where),
                                dir.file("sched.out"));
  ASSERT_GT(scheduler, 0);
  const bool waiting = waitFor(log, "Waiting before asking the server again");
  vldsrv::ServerConfig again = cfg;
  again.authentication = 1;
  again.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  again.port = static_cast<uint16_t>(std::stoi(where[1].substr(where[1].find('=') + 1)));
  server = std::make_unique<vldsrv::TestServer>(again);
  const bool restarted = server->start();
  // The event runs and the scheduler quits after it; one still waiting
  // after two minutes waits out the retry period.
  int status = 0;
  const bool ended = endsBy(scheduler, 120, SIGTERM, &status);
  ASSERT_TRUE(waiting) << read(dir.file("sched.out"));
  ASSERT_TRUE(restarted) << server->error();
  EXPECT_TRUE(ended) << "the scheduler waited on with the server back\n" << read(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read(log);
  EXPECT_EQ(read(marker), "ran\n") << read(log);
  EXPECT_EQ(server->scheduler().results().size(), 1u) << read(log);
  EXPECT_NE(read(log).find("VEQ1044E Could not connect to the server"), std::string::npos) << read(log);
}

} // namespace
