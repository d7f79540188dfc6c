// The vldc program as a user runs it: its exit statuses at start-up, QUERY
// SESSION against the test server with the password typed at a terminal,
// the interactive loop with and without the line editor, nested macro
// files, help, and Ctrl-C.

#include "ptyrun.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string binaryDir() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return dir ? dir : ".";
}

// The client's name of a file of the test: drive C: is the host's root.
std::string clientPath(const std::string &host) {
  std::string p = "C:" + host;
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Runs vldc with args in the test's folder: the message repository and the
// help file come from the build folder, the platform's state stays in the
// folder. extraEnv holds "NAME=value" entries.
class VldcTest : public ::testing::Test {
 protected:
  [[noreturn]] void execVldc(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv) {
    if (chdir(dir.path().c_str()) != 0) _exit(120);
    setenv("VLD_DIR", binaryDir().c_str(), 1);
    setenv("VLDPLAT_STATE", dir.file("state").c_str(), 1);
    unsetenv("VLD_CONFIG");
    for (const std::string &e : extraEnv) putenv(const_cast<char *>(e.c_str()));
    std::string program = binaryDir() + "/client/cli/vldc";
    std::vector<char *> argv{program.data()};
    std::vector<std::string> copies = args;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }

  vldtest::PtyRun inPty(const std::vector<std::string> &args, const vldtest::PtyDriver &driver,
                        const std::vector<std::string> &env = {}, unsigned short rows = 24) {
    return vldtest::runInPty([&]() -> int { execVldc(args, env); }, driver, 80, rows, 20000);
  }

  // Without a terminal: standard input from the text, standard output and
  // error together into the result.
  vldtest::PtyRun redirected(const std::vector<std::string> &args, const std::string &input,
                             const std::vector<std::string> &env = {}) {
    vldtest::PtyRun run;
    vldtest::writeFile(dir.file("stdin.txt"), input);
    int out[2];
    if (pipe(out) != 0) return run;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(dir.file("stdin.txt").c_str(), O_RDONLY);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execVldc(args, env);
    }
    close(out[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  vldtest::TempDir dir;
};

TEST_F(VldcTest, UnknownOptionEndsWithMessage1107AndItsStatus) {
  auto run = redirected({"query", "session", "-nosuchoption=1"}, "");
  EXPECT_EQ(run.exitCode, 254) << run.output;  // result 400 through the exit-status table
  EXPECT_NE(run.output.find("VEQ1107E"), std::string::npos) << run.output;
}

TEST_F(VldcTest, MissingOptfileFallsBackToTheDefaultFile) {
  // The loop reads a redirected standard input; its end ends the program
  // with 0 and without the console's end-of-input message.
  auto run = redirected({"loop", "-optfile=" + dir.file("missing.opt")}, "");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const size_t missing = run.output.find("VEQ1838E");
  ASSERT_NE(missing, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("missing.opt"), std::string::npos) << run.output;
  EXPECT_GT(run.output.find("default options file is read"), missing) << run.output;
  EXPECT_EQ(run.output.find("VEQ1116E"), std::string::npos) << run.output;
}

// The default options file (VLD_CONFIG names it) cannot be read: the
// report of the failing line and status 4.
TEST_F(VldcTest, BrokenOptionsFileEndsWithStatus4) {
  vldtest::writeFile(dir.file("bad.opt"), "NOSUCHOPTION yes\n");
  const std::string config = "VLD_CONFIG=" + clientPath(dir.file("bad.opt"));
  auto run = redirected({"query", "session"}, "", {config});
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_NE(run.output.find("VEQ1036E"), std::string::npos) << run.output;
}

TEST_F(VldcTest, CommandWithoutItsEngineIsRefusedNeverReportedDone) {
  auto run = redirected({"incremental", "c:\\"}, "");
  EXPECT_EQ(run.exitCode, 249) << run.output;
  EXPECT_NE(run.output.find("The command INCREMENTAL is not available"), std::string::npos) << run.output;
}

// The test server with the DES challenge and one node; TCPPORT takes 1000
// to 32767, so the server gets a free port in that range.
std::unique_ptr<vldsrv::TestServer> startServer() {
  vldsrv::ServerConfig cfg;
  cfg.authentication = 1;
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  for (uint16_t port = static_cast<uint16_t>(20000 + getpid() % 10000); port < 32767; ++port) {
    cfg.port = port;
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
}

std::vector<std::string> querySession(const vldsrv::TestServer &server) {
  return {"q", "ses", "-nodename=node1", "-tcpserveraddress=127.0.0.1", "-tcpport=" + std::to_string(server.port())};
}

TEST_F(VldcTest, QuerySessionSignsOnWithThePasswordTypedAtTheTerminal) {
  auto server = startServer();
  ASSERT_TRUE(server);
  bool typed = false;
  auto run = inPty(querySession(*server), [&](int master, const std::string &out) {
    if (!typed && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
      vldtest::ptyType(master, "secret\r");
      typed = true;
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(typed) << run.output;
  EXPECT_NE(run.output.find("Session Information"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("VLDTEST"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("NODE1"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
  EXPECT_EQ(server->authFailures(), 0);
}

// Ctrl-C at the password prompt cancels the sign-on; the break path then
// ends the program with 4.
TEST_F(VldcTest, CtrlCAtThePasswordPromptEndsWithStatus4) {
  auto server = startServer();
  ASSERT_TRUE(server);
  bool sent = false;
  auto run = inPty(querySession(*server), [&](int master, const std::string &out) {
    if (!sent && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
      vldtest::ptyType(master, "se\x03");
      sent = true;
    }
  });
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_NE(run.output.find("The process was interrupted"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Session Information"), std::string::npos) << run.output;
}

TEST_F(VldcTest, InteractiveLoopRunsCommandsUntilQuit) {
  int prompts = 0;
  const char *lines[] = {"incremental c:\\\r", "sched\r", "bogus\r", "quit\r"};
  auto run = inPty({}, [&](int master, const std::string &out) {
    const int seen = static_cast<int>(count(out, "vldc> "));
    if (seen > prompts && prompts < 4) {
      vldtest::ptyType(master, lines[prompts]);
      prompts = seen;
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("The command INCREMENTAL is not available"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("VEQ1818E"), std::string::npos) << run.output;  // SCHEDULE in the loop
  EXPECT_NE(run.output.find("VEQ1141E 'bogus'"), std::string::npos) << run.output;
  EXPECT_EQ(count(run.output, "vldc> "), 4u) << run.output;
}

// A line that starts with Escape asks whether to leave the loop: yes ends
// it (the line after it never runs), no keeps it.
TEST_F(VldcTest, EscapeLineAsksWhetherToLeaveTheLoop) {
  auto leave = redirected({"loop"}, "\x1b\ny\nincremental c:\\\n");
  EXPECT_EQ(leave.exitCode, 0) << leave.output;
  EXPECT_NE(leave.output.find("leave the interactive loop"), std::string::npos) << leave.output;
  EXPECT_EQ(leave.output.find("INCREMENTAL"), std::string::npos) << leave.output;
  auto stay = redirected({"loop"}, "\x1b\nn\nincremental c:\\\n");
  EXPECT_NE(stay.output.find("The command INCREMENTAL is not available"), std::string::npos) << stay.output;
}

TEST_F(VldcTest, NestedMacroFilesRunInOrderAndHideSetPassword) {
  vldtest::writeFile(dir.file("b.mac"), "set password old1 new1");  // no line end after the last line
  vldtest::writeFile(dir.file("a.mac"),
                     "selective c:\\one\nmacro " + clientPath(dir.file("b.mac")) + "\n\nincremental c:\\three\n");
  auto run = redirected({"macro", clientPath(dir.file("a.mac"))}, "");
  EXPECT_EQ(run.exitCode, 249) << run.output;
  const size_t one = run.output.find("selective c:\\one");
  const size_t sel = run.output.find("The command SELECTIVE");
  const size_t set = run.output.find("The command SET PASSWORD");
  const size_t three = run.output.find("incremental c:\\three");
  const size_t incr = run.output.find("The command INCREMENTAL");
  ASSERT_NE(one, std::string::npos) << run.output;
  ASSERT_NE(incr, std::string::npos) << run.output;
  EXPECT_LT(one, sel);
  EXPECT_LT(sel, set);
  EXPECT_LT(set, three);
  EXPECT_LT(three, incr);
  EXPECT_NE(run.output.find("SET PASSWORD\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("old1"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("new1"), std::string::npos) << run.output;
}

TEST_F(VldcTest, MissingMacroFileIsRefused) {
  auto run = redirected({"macro", clientPath(dir.file("none.mac"))}, "");
  EXPECT_EQ(run.exitCode, 255) << run.output;  // result -1
  EXPECT_NE(run.output.find("VEQ1146E"), std::string::npos) << run.output;
}

// The line editor of the Windows 95/98 console (EDITOR on): the bell for a
// history that is still empty, a recalled line, editing keys, and Ctrl-C
// leaving the loop through QUIT.
TEST_F(VldcTest, LineEditorRecallsHistoryAndEndsOnCtrlC) {
  vldtest::PtyCursorAnswer cursor(5, 7);
  int step = 0;
  auto run = inPty(
      {"loop", "-editor=yes"},
      [&](int master, const std::string &out) {
        cursor(master, out);
        const size_t prompts = count(out, "vldc> ");
        if (step == 0 && prompts == 1 && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "\x1b[A");  // Up with no history yet
          ++step;
        } else if (step == 1 && out.find('\a') != std::string::npos) {
          // "incremental c:\x" typed with a detour: "x" then Home, the rest
          // inserted in front of it, End.
          vldtest::ptyType(master, "x\x1b[H\x1b[2~incremental c:\\\x1b[F\r");
          ++step;
        } else if (step == 2 && prompts == 2) {
          vldtest::ptyType(master, "\x1b[A\r");  // the same line again
          ++step;
        } else if (step == 3 && prompts == 3) {
          vldtest::ptyType(master, "abc\x7f\x7f\x7f\x03");  // typed, erased, then Ctrl-C
          ++step;
        }
      },
      {"VLDPLAT_OS=95"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(step, 4) << run.output;
  EXPECT_EQ(count(run.output, "The command INCREMENTAL is not available"), 2u) << run.output;
  EXPECT_NE(run.output.find("incremental c:\\x"), std::string::npos) << run.output;
}

TEST_F(VldcTest, LineEditorKeepsSetPasswordOutOfItsHistory) {
  vldtest::PtyCursorAnswer cursor(5, 7);
  int step = 0;
  size_t secondPrompt = 0;
  auto run = inPty(
      {"loop", "-editor=yes"},
      [&](int master, const std::string &out) {
        cursor(master, out);
        const size_t prompts = count(out, "vldc> ");
        if (step == 0 && prompts == 1 && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "set password aa bb\r");
          ++step;
        } else if (step == 1 && prompts == 2 && vldtest::ptyIsRaw(master)) {
          secondPrompt = out.rfind("vldc> ");
          vldtest::ptyType(master, "\x1b[A");
          ++step;
        } else if (step == 2 && out.find('\a', secondPrompt) != std::string::npos) {
          vldtest::ptyType(master, "quit\r");
          ++step;
        }
      },
      {"VLDPLAT_OS=95"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(step, 3) << run.output;
  // Up at the second prompt only rang the bell: nothing of the line came back.
  const std::string after = run.output.substr(secondPrompt);
  EXPECT_EQ(after.find_first_of("ab"), std::string::npos) << run.output;
}

TEST_F(VldcTest, CtrlCAtThePlainPromptEndsWithStatus4) {
  bool sent = false;
  auto run = inPty({"loop"}, [&](int master, const std::string &out) {
    if (!sent && out.find("vldc> ") != std::string::npos) {
      vldtest::ptyType(master, "\x03");
      sent = true;
    }
  });
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_NE(run.output.find("The process was interrupted"), std::string::npos) << run.output;
}

TEST_F(VldcTest, HelpShowsTheMenuAndATopic) {
  vldtest::PtyCursorAnswer cursor(1, 1);
  int step = 0;
  auto run = inPty({"help"}, [&](int master, const std::string &out) {
    cursor(master, out);
    if (step == 0 && out.find("Exit statuses") != std::string::npos) {
      vldtest::ptyType(master, "6\r");
      ++step;
    } else if (step == 1 && out.find("End of the topic") != std::string::npos) {
      vldtest::ptyType(master, "c\r");
      ++step;
    } else if (step == 2 && count(out, "Exit statuses") >= 2) {
      vldtest::ptyType(master, "q\r");
      ++step;
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(step, 3) << run.output;
  EXPECT_NE(run.output.find("400 to 254"), std::string::npos) << run.output;
}

} // namespace
