// vldc as a user types it and as an administrator reads its logs: an
// option written with an empty value has an empty value (never the next
// argument's text), no password reaches the error log or the trace, the
// error log is made readable by its owner only, and an option set on the
// command line counts as much as the same line of the options file.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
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
  auto run = redirected({"query", "session", "-errorlogretention=30,S", "-traceflags=general",
                         "-tracefile=" + trace, "-nodename=node1", "-tcpserveraddress=127.0.0.1", "-tcpport=1"},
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

} // namespace
