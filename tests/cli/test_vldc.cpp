// The vldc program as a user runs it: its exit statuses at start-up, QUERY
// SESSION against the test server with the password typed at a terminal,
// the interactive loop with and without the line editor, nested macro
// files, help, and Ctrl-C.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using clitest::clientPath;
using clitest::count;
using clitest::startServer;

class VldcTest : public clitest::VldcProcessTest {};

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

// A mistake in the options file the user named: the file, the line and
// the value are reported and the program ends with the options status,
// never going on with the default file's settings.
TEST_F(VldcTest, AMistakeInTheNamedOptionsFileIsReportedAndEndsTheProgram) {
  vldtest::writeFile(dir.file("named.opt"), "NODENAME node1\nTCPSERVERADDRESS 127.0.0.1\n* a comment\n"
                                            "PASSWORDACCESS prompt\nTCPPORT seventeen\n");
  auto run = redirected({"query", "options", "-optfile=" + dir.file("named.opt")}, "");
  EXPECT_EQ(run.exitCode, 4) << run.output;
  EXPECT_NE(run.output.find(dir.file("named.opt") + ", line 5"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("VEQ1038E The value 'seventeen' is not valid."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("default options file is read"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("VEQ1084I"), std::string::npos) << run.output;
}

// A run that ends normally writes nothing about a break into the error
// log: the break message is made ready at start-up without being logged.
TEST_F(VldcTest, ANormalRunLeavesNoBreakMessageInTheErrorLog) {
  const std::string logs = dir.file("logs");
  std::filesystem::create_directories(logs);
  auto run = redirected({"loop"}, "", {"VLD_LOG=" + logs});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string log = vldtest::readFile(logs + "/vlderror.log");
  EXPECT_EQ(log.find("VEQ1159E"), std::string::npos) << log;
}

// QUERY BACKUP and ARCHIVE without a file specification are refused
// before signing on: no sign-on failure, no password prompt.
TEST_F(VldcTest, QueryWithoutItsOperandIsRefusedBeforeSigningOn) {
  for (const char *sub : {"backup", "archive"}) {
    auto run = redirected({"query", sub, "-tcpserveraddress=127.0.0.1", "-tcpport=1999"}, "");
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_NE(run.output.find("VEQ1079E"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("VEQ1033E"), std::string::npos) << run.output;
  }
}

// What restore and retrieve can tell from their operands alone is refused
// before the sign-on: no connection is tried (the port is closed, so a
// sign-on would show its failure instead).
TEST_F(VldcTest, RestoreOperandsAreCheckedBeforeSigningOn) {
  std::filesystem::create_directories(dir.file("c"));
  std::filesystem::create_directories(dir.file("e"));
  vldtest::writeFile(dir.file("e/file.txt"), "f\n");
  const std::string drives = "VLDPLAT_DRIVES=C=" + dir.file("c") + ";E=" + dir.file("e");
  struct Case {
    std::vector<std::string> operands;
    const char *shown;
  } cases[] = {
      {{"restore", "d:\\a\\*", "x:\\out\\"}, "VEQ1071E"},
      {{"retrieve", "d:\\a\\*", "x:\\out\\"}, "VEQ1071E"},
      {{"restore", "d:\\a\\*", "e:\\file.txt"}, "VEQ1082E"},
      {{"restore", "d:\\a*\\b.txt", "e:\\"}, "VEQ1081E"},
      {{"retrieve", "d:\\a*\\b.txt"}, "VEQ1081E"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.operands;
    args.insert(args.end(), {"-tcpserveraddress=127.0.0.1", "-tcpport=1999"});
    auto run = redirected(args, "", {drives});
    SCOPED_TRACE(c.operands[0] + " " + c.operands[1]);
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Could not connect"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("VEQ1017E"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("function invoked"), std::string::npos) << run.output;
  }
}

// The backup, archive, delete and query commands refuse what their
// operands and this machine can tell before the sign-on: a server that
// would take the password is never reached, no password is asked for, and
// the message and status are those of the refusal.
TEST_F(VldcTest, BackupOperandsAreCheckedBeforeSigningOn) {
  vldsrv::ServerConfig cfg;
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  auto server = startServer(cfg);
  ASSERT_TRUE(server);
  std::filesystem::create_directories(dir.file("c"));
  std::filesystem::create_directories(dir.file("d/a"));
  vldtest::writeFile(dir.file("d/a/b.txt"), "b\n");
  const std::string drives = "VLDPLAT_DRIVES=C=" + dir.file("c") + ";D=" + dir.file("d");
  struct Case {
    std::vector<std::string> args;
    const char *shown;
    int status;
  } cases[] = {
      {{"incremental", "q:\\x"}, "VEQ1134E", 4},
      {{"selective", "q:\\x"}, "VEQ1134E", 4},
      {{"archive", "q:\\x"}, "VEQ1134E", 4},
      {{"incremental", "d:\\a*\\b.txt"}, "VEQ1071E 'd:\\a*\\b.txt'", 4},
      {{"selective", "d:\\a*\\b.txt"}, "VEQ1081E 'd:\\a*\\b.txt'", 4},
      {{"archive", "d:\\a*\\b.txt"}, "VEQ1081E 'd:\\a*\\b.txt'", 4},
      {{"selective", "q:\\x", "d:\\a?\\*"}, "VEQ1081E 'd:\\a?\\*'", 4},
      {{"selective", ""}, "VEQ1081E", 4},
      {{"archive", "d:\\a\\b.txt", "-description=" + std::string(300, 'x')}, "VEQ1150E", 4},
      {{"incremental", "d:\\a\\", "-subdir=maybe"}, "VEQ1107E", 254},
      {{"selective"}, "VEQ1079E", 255},
      {{"delete", "archive"}, "VEQ1079E", 255},
      {{"delete", "archive", "{abc"}, "VEQ1081E '{abc'", 255},
      {{"query", "backup", "{abc"}, "VEQ1081E '{abc'", 255},
      {{"query", "archive", "{\"abc}\\x"}, "VEQ1081E", 255},
  };
  const std::string port = "-tcpport=" + std::to_string(server->port());
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-nodename=node1", "-tcpserveraddress=127.0.0.1", port});
    auto run = redirected(args, "SECRET\n", {drives});
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    EXPECT_EQ(run.exitCode, c.status) << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("enter the password"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("function invoked"), std::string::npos) << run.output;
    EXPECT_EQ(server->connectionsServed(), 0) << run.output;
  }
}

TEST_F(VldcTest, RestoreWithoutAServerReportsTheSignOnFailureNeverDone) {
  auto run = redirected({"restore", "c:\\x"}, "");
  EXPECT_EQ(run.exitCode, 252) << run.output;  // the connection's failure, as for every command
  EXPECT_NE(run.output.find("VEQ1033E"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Restore processing finished"), std::string::npos) << run.output;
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
  // The terminal's title names the client once it runs a command.
  EXPECT_NE(run.output.find("\x1b]0;VELD Backup Client\x07"), std::string::npos) << run.output;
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

// A listener that never answers a connection: it never accepts, and its
// one queue place is taken, so a new connection's handshake is never
// completed, as with a server whose host drops every packet. Its port is
// one TCPPORT takes.
class SilentListener {
 public:
  SilentListener() {
    for (uint16_t port = 20000 + static_cast<uint16_t>(::getpid() % 5000); port < 32767 && !port_; port += 7) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 0) == 0) {
        listen_ = fd;
        port_ = port;
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) port_ = 0;
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentListener() {
    if (filler_ >= 0) ::close(filler_);
    if (listen_ >= 0) ::close(listen_);
  }
  uint16_t port() const { return port_; }

 private:
  int listen_ = -1, filler_ = -1;
  uint16_t port_ = 0;
};

// Ctrl-C while the client waits for a server that never answers its
// connection: the wait does not end by itself, so the process is ended at
// once after its grace period, and still says why, on the console and in
// the error log (and the scheduler in its schedule log).
TEST_F(VldcTest, ABreakWhileTheServerNeverAnswersIsShownAndLogged) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const std::string logs = dir.file("logs");
  std::filesystem::create_directories(logs);
  for (const char *command : {"query", "schedule"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command};
    if (std::string(command) == "query") args.push_back("session");
    for (const std::string &o : {std::string("-nodename=node1"), std::string("-tcpserveraddress=127.0.0.1"),
                                 "-tcpport=" + std::to_string(silent.port())})
      args.push_back(o);
    bool sent = false;
    auto run = inPty(args, [&](int master, const std::string &out) {
      if (!sent && out.find("Node Name") != std::string::npos) {
        vldtest::ptyType(master, "\x03");
        sent = true;
      }
    }, {"VLD_LOG=" + logs});
    EXPECT_TRUE(sent) << run.output;
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(count(run.output, "The process was interrupted"), 1u) << run.output;
    const std::string errorLog = vldtest::readFile(logs + "/vlderror.log");
    EXPECT_NE(errorLog.find("VEQ1159E"), std::string::npos) << errorLog;
    std::filesystem::remove(logs + "/vlderror.log");
  }
  EXPECT_NE(vldtest::readFile(logs + "/vldsched.log").find("The process was interrupted"), std::string::npos);
}

TEST_F(VldcTest, InteractiveLoopRunsCommandsUntilQuit) {
  int prompts = 0;
  const char *lines[] = {"retrieve c:\\x\r", "sched\r", "bogus\r", "quit\r"};
  auto run = inPty({}, [&](int master, const std::string &out) {
    const int seen = static_cast<int>(count(out, "vldc> "));
    if (seen > prompts && prompts < 4) {
      vldtest::ptyType(master, lines[prompts]);
      prompts = seen;
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("VEQ1033E"), std::string::npos) << run.output;  // RETRIEVE ran: no server
  EXPECT_NE(run.output.find("VEQ1818E"), std::string::npos) << run.output;  // SCHEDULE in the loop
  EXPECT_NE(run.output.find("VEQ1141E 'bogus'"), std::string::npos) << run.output;
  EXPECT_EQ(count(run.output, "vldc> "), 4u) << run.output;
}

// A line that starts with Escape asks whether to leave the loop: yes ends
// it (the line after it never runs), no keeps it.
TEST_F(VldcTest, EscapeLineAsksWhetherToLeaveTheLoop) {
  auto leave = redirected({"loop"}, "\x1b\ny\nretrieve c:\\x\n");
  EXPECT_EQ(leave.exitCode, 0) << leave.output;
  EXPECT_NE(leave.output.find("leave the interactive loop"), std::string::npos) << leave.output;
  EXPECT_EQ(leave.output.find("RETRIEVE"), std::string::npos) << leave.output;
  auto stay = redirected({"loop"}, "\x1b\nn\nretrieve c:\\x\n");
  EXPECT_NE(stay.output.find("VEQ1033E"), std::string::npos) << stay.output;  // RETRIEVE ran: no server
}

TEST_F(VldcTest, NestedMacroFilesRunInOrderAndHideSetPassword) {
  vldtest::writeFile(dir.file("b.mac"), "set password old1 new1");  // no line end after the last line
  vldtest::writeFile(dir.file("a.mac"),
                     "restore c:\\one\nmacro " + clientPath(dir.file("b.mac")) + "\n\nretrieve c:\\three\n");
  auto run = redirected({"macro", clientPath(dir.file("a.mac"))}, "");
  EXPECT_EQ(run.exitCode, 252) << run.output;  // the last command could not sign on
  const size_t one = run.output.find("restore c:\\one");
  const size_t sel = run.output.find("VEQ1033E");  // each restore and retrieve tries to sign on
  const size_t set = run.output.find("SET PASSWORD\n");
  const size_t three = run.output.find("retrieve c:\\three");
  const size_t incr = run.output.rfind("VEQ1033E");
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
  // The output has grown since the keys at mark were typed, and nothing has
  // come for two polls since.
  size_t mark = 0, lastSize = 0;
  int quiet = 0;
  auto settled = [&](const std::string &out) {
    quiet = out.size() == lastSize ? quiet + 1 : 0;
    return out.size() > mark && quiet >= 2;
  };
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
          vldtest::ptyType(master, "x\x1b[H\x1b[2~retrieve c:\\\x1b[F\r");
          ++step;
        } else if (step == 2 && prompts == 2 && vldtest::ptyIsRaw(master)) {
          // Keys typed before the editor has the terminal raw would be
          // echoed and held back by the terminal's own line editing.
          vldtest::ptyType(master, "\x1b[A\r");  // the same line again
          ++step;
        } else if (step == 3 && prompts == 3 && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "abc");
          mark = out.size();
          ++step;
        } else if (step == 4 && settled(out)) {
          vldtest::ptyType(master, "\x7f\x7f\x7f");  // erased again
          mark = out.size();
          ++step;
        } else if (step == 5 && settled(out)) {
          // Ctrl-C only once the editor has drawn the erasing and gone quiet:
          // the terminal turns it into a signal at once and throws away
          // whatever input the editor has not read yet.
          vldtest::ptyType(master, "\x03");
          ++step;
        }
        lastSize = out.size();
      },
      {"VLDPLAT_OS=95"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(step, 6) << run.output;
  EXPECT_EQ(count(run.output, "VEQ1033E"), 2u) << run.output;  // RETRIEVE ran twice, without a server
  EXPECT_NE(run.output.find("retrieve c:\\x"), std::string::npos) << run.output;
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

// The menu pages on with F; a topic's number shows it, and at its end any
// single key, without Enter, returns to the menu.
TEST_F(VldcTest, HelpShowsTheMenuAndATopic) {
  vldtest::PtyCursorAnswer cursor(1, 1);
  int step = 0;
  std::string number;
  auto run = inPty({"help"}, [&](int master, const std::string &out) {
    cursor(master, out);
    const size_t at = out.find(" - Exit statuses");
    if (step == 0 && at == std::string::npos && count(out, "Help topics.") == 1) {
      vldtest::ptyType(master, "f\r");
      ++step;
    } else if (step <= 1 && at != std::string::npos) {
      size_t b = at;
      while (b > 0 && std::isdigit(static_cast<unsigned char>(out[b - 1]))) --b;
      number = out.substr(b, at - b);
      vldtest::ptyType(master, number + "\r");
      step = 2;
    } else if (step == 2 && out.find("End of the topic") != std::string::npos) {
      vldtest::ptyType(master, "c");
      ++step;
    } else if (step == 3 && count(out, "Exit statuses") >= 2) {
      vldtest::ptyType(master, "q\r");
      ++step;
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(step, 4) << run.output;
  EXPECT_FALSE(number.empty());
  EXPECT_NE(run.output.find("400 to"), std::string::npos) << run.output;
}

// Every command has a topic with its usage and an example; HELP COMMAND
// and --help show help, and a word that is no command is named as one.
TEST_F(VldcTest, HelpForACommandAndWordsThatAreNoCommand) {
  const char *const commands[] = {"incremental", "selective", "archive",  "restore", "retrieve", "restart restore",
                                  "cancel restore", "query backup", "query archive", "query filespace",
                                  "query options", "query schedule", "query session", "delete archive",
                                  "set password", "schedule", "macro", "loop", "quit", "regback"};
  for (const char *command : commands) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {"help"};
    std::string words = command;
    for (size_t b; (b = words.find(' ')) != std::string::npos; words = words.substr(b + 1))
      args.push_back(words.substr(0, b));
    args.push_back(words);
    bool keyed = false;
    vldtest::PtyCursorAnswer cursor(1, 1);
    auto run = inPty(args, [&](int master, const std::string &out) {
      cursor(master, out);
      if (!keyed && out.find("End of the topic") != std::string::npos) {
        vldtest::ptyType(master, "x");
        keyed = true;
      }
    });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(keyed) << run.output;
    EXPECT_NE(run.output.find("Usage:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Example:"), std::string::npos) << run.output;
  }
  auto typo = redirected({"qury", "session"}, "");
  EXPECT_EQ(typo.exitCode, 4) << typo.output;
  EXPECT_NE(typo.output.find("'qury' is no command. HELP lists the commands."), std::string::npos) << typo.output;
  EXPECT_EQ(typo.output.find("takes no operands"), std::string::npos) << typo.output;
  auto bare = redirected({"q"}, "");
  EXPECT_NE(bare.output.find("The command QUERY needs a sub-command."), std::string::npos) << bare.output;
  auto unknown = redirected({"help", "frob"}, "");
  EXPECT_NE(unknown.output.find("'frob' is no command."), std::string::npos) << unknown.output;
  bool menu = false;
  vldtest::PtyCursorAnswer cursor(1, 1);
  auto dashed = inPty({"--help"}, [&](int master, const std::string &out) {
    cursor(master, out);
    if (!menu && out.find("Help topics.") != std::string::npos) {
      vldtest::ptyType(master, "q\r");
      menu = true;
    }
  });
  EXPECT_TRUE(menu) << dashed.output;
  EXPECT_EQ(dashed.exitCode, 0) << dashed.output;
  EXPECT_EQ(dashed.output.find("VEQ1107E"), std::string::npos) << dashed.output;
}


// Something that takes connections on a port but is no VELD server: it
// closes each connection at once, or answers it with an HTTP refusal.
class NotAServer {
 public:
  explicit NotAServer(bool answersHttp) : http_(answersHttp) {
    for (uint16_t p = static_cast<uint16_t>(21000 + getpid() % 9000); p < 32767 && fd_ < 0; ++p) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(p);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 8) == 0) {
        fd_ = fd;
        port_ = p;
      } else {
        close(fd);
      }
    }
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~NotAServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      if (http_) {
        char buf[512];
        pollfd in{c, POLLIN, 0};
        if (poll(&in, 1, 5000) > 0) (void)!read(c, buf, sizeof buf);
        const char reply[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!write(c, reply, sizeof reply - 1);
      }
      close(c);
    }
  }
  bool http_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A failed sign-on of every command that signs on: the status and what the
// console shows for one cause. The password read from a pipe ends the
// prompt's line.
struct SignOnCause {
  const char *what;
  unsigned short port;
  int status;
  std::string shown;
};

class SignOnFailureTest : public VldcTest {
 protected:
  void SetUp() override {
    server = startServer();
    ASSERT_TRUE(server);
    for (const char *d : {"c", "d", "e"}) std::filesystem::create_directories(dir.file(d));
    vldtest::writeFile(dir.file("d/a.txt"), "a\n");
  }
  void expectEvery(const SignOnCause &cause, const std::vector<std::vector<std::string>> &commands) {
    const std::string drives =
        "VLDPLAT_DRIVES=C=" + dir.file("c") + ";D=" + dir.file("d") + ";E=" + dir.file("e");
    for (const auto &command : commands) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-nodename=node1", "-tcpserveraddress=127.0.0.1",
                               "-tcpport=" + std::to_string(cause.port)});
      // A connection the other end closes is given up after 200 ms instead
      // of the 10 s the client waits for late data.
      auto run = redirected(args, "wrong\n", {drives, "VLDPLAT_ZEROREADWAIT=200"});
      SCOPED_TRACE(cause.what + std::string(": ") + command[0] + " " + command[1]);
      EXPECT_EQ(run.exitCode, cause.status) << run.output;
      EXPECT_NE(run.output.find(cause.shown), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("VEQ1051E"), std::string::npos) << run.output;
      if (cause.status == 137) {
        EXPECT_NE(run.output.find("Please enter the password for node NODE1: \n"), std::string::npos) << run.output;
      }
    }
  }
  std::string at(unsigned short port) const {
    return "Could not connect to the server at 127.0.0.1 port " + std::to_string(port) + ": ";
  }

  std::unique_ptr<vldsrv::TestServer> server;
  const std::vector<std::vector<std::string>> every = {
      {"incremental", "d:"},
      {"selective", "d:\\a.txt"},
      {"archive", "d:\\a.txt"},
      {"restore", "d:\\a.txt", "e:\\"},
      {"retrieve", "d:\\a.txt", "e:\\"},
      {"query", "session"},
      {"query", "backup", "d:\\*"},
      {"query", "archive", "d:\\*"},
      {"query", "filespace"},
      {"query", "mgmtclass"},
      {"query", "access"},
      {"query", "restore"},
      {"query", "schedule"},
      {"delete", "archive", "d:\\a.txt"},
      {"delete", "filespace"},
      {"delete", "access"},
      {"set", "access", "backup", "d:\\*", "node2"},
      {"cancel", "restore"},
      {"restart", "restore"},
  };
  // The front end words a connection's failure in one place for every
  // command: a few commands stand for all of them there.
  const std::vector<std::vector<std::string>> some = {
      {"incremental", "d:"}, {"restore", "d:\\a.txt", "e:\\"}, {"query", "session"}};
};

TEST_F(SignOnFailureTest, APasswordTheServerRefusesEndsEveryCommandWith137) {
  expectEvery({"wrong password", server->port(), 137,
               "VEQ1045E The server did not accept the password of node NODE1"},
              every);
}

TEST_F(SignOnFailureTest, APortWhereNothingListensEndsEveryCommandWith252) {
  vldtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  expectEvery({"nothing listens", closed.port(), 252, at(closed.port()) + "connection refused"}, every);
}

TEST_F(SignOnFailureTest, AProgramThatIsNoVeldServerIsNamedAsSuch) {
  NotAServer closing(false), http(true);
  ASSERT_NE(closing.port(), 0);
  ASSERT_NE(http.port(), 0);
  expectEvery({"closes at once", closing.port(), 252,
               at(closing.port()) + "the program there does not answer as a VELD server"},
              some);
  expectEvery({"answers HTTP", http.port(), 136,
               at(http.port()) + "the program there does not answer as a VELD server"},
              some);
}

// A name with letters outside ASCII reads the same in message lines as in
// progress lines: the console gets the name's own bytes.
TEST_F(VldcTest, MessageLinesShowNamesWithTheirOwnLetters) {
  auto server = startServer();
  ASSERT_TRUE(server);
  std::filesystem::create_directories(dir.file("c"));
  std::filesystem::create_directories(dir.file("d/caf\xc3\xa9"));
  vldtest::writeFile(dir.file("d/caf\xc3\xa9/\xc3\xb1.txt"), "n\n");
  const std::string drives = "VLDPLAT_DRIVES=C=" + dir.file("c") + ";D=" + dir.file("d");
  const std::vector<std::string> where = {"-nodename=node1", "-tcpserveraddress=127.0.0.1",
                                          "-tcpport=" + std::to_string(server->port())};
  std::vector<std::string> args = {"selective", "d:\\caf\xc3\xa9\\none.txt"};
  args.insert(args.end(), where.begin(), where.end());
  auto missing = redirected(args, "secret\n", {drives});
  EXPECT_NE(missing.output.find("VEQ1092I No objects match d:\\caf\xc3\xa9\\none.txt."), std::string::npos)
      << missing.output;
  EXPECT_NE(missing.output.find("'d:\\caf\xc3\xa9\\none.txt' did not back up every object"), std::string::npos)
      << missing.output;
  EXPECT_EQ(missing.output.find("caf?"), std::string::npos) << missing.output;
  args = {"selective", "d:\\caf\xc3\xa9\\*"};
  args.insert(args.end(), where.begin(), where.end());
  auto sent = redirected(args, "secret\n", {drives});
  EXPECT_EQ(sent.exitCode, 0) << sent.output;
  EXPECT_NE(sent.output.find("\\caf\xc3\xa9\\\xc3\xb1.txt [Sent]"), std::string::npos) << sent.output;
}


// The main job as the demo runs it (backup, change, incremental, query,
// restore, compare) on a tree with odd names leaves nothing in the error
// log: a line there is a fault of the program (an assertion, a table freed
// that was never made, a registry key the platform does not have), since
// the user did nothing wrong.
TEST_F(VldcTest, TheMainJobLeavesTheErrorLogEmpty) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string sample = dir.file("sample");
  std::filesystem::create_directories(sample + "/Reports/2026");
  std::filesystem::create_directories(sample + "/caf\xc3\xa9");
  std::filesystem::create_directories(sample + "/empty folder");
  std::filesystem::create_directories(dir.file("c"));
  std::filesystem::create_directories(dir.file("restored"));
  std::filesystem::create_directories(dir.file("logs"));
  vldtest::writeFile(sample + "/Reports/Q4.txt", "quarterly figures\n");
  vldtest::writeFile(sample + "/Reports/2026/plan.txt", "plans for next year\n");
  vldtest::writeFile(sample + "/ReadMe.txt", "VELD demo data disk\n");
  vldtest::writeFile(sample + "/draft.txt", "draft, to be thrown away\n");
  vldtest::writeFile(sample + "/caf\xc3\xa9/\xc3\xb1 and space.txt", std::string(70000, 'n'));
  const std::vector<std::string> env = {
      "VLDPLAT_DRIVES=C=" + dir.file("c") + ";D=" + sample + ",label=DATA;E=" + dir.file("restored"),
      "VLD_LOG=" + dir.file("logs")};
  const std::vector<std::string> where = {"-nodename=node1", "-tcpserveraddress=127.0.0.1",
                                          "-tcpport=" + std::to_string(server->port())};
  auto vldc = [&](std::vector<std::string> args) {
    args.insert(args.end(), where.begin(), where.end());
    return redirected(args, "secret\n", env);
  };
  auto first = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(first.exitCode, 0) << first.output;
  vldtest::writeFile(sample + "/Reports/Q4.txt", "quarterly figures, corrected\n");
  std::filesystem::remove(sample + "/draft.txt");
  vldtest::writeFile(sample + "/notes.txt", "new notes\n");
  auto second = vldc({"incremental", "d:", "-subdir=yes"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  auto query = vldc({"query", "backup", "d:\\*", "-subdir=yes", "-inactive"});
  EXPECT_EQ(query.exitCode, 0) << query.output;
  EXPECT_NE(query.output.find("draft.txt"), std::string::npos) << query.output;
  auto restore = vldc({"restore", "d:\\*", "e:\\", "-subdir=yes"});
  EXPECT_EQ(restore.exitCode, 0) << restore.output;
  EXPECT_EQ(vldtest::regularFilesBelow(dir.file("restored")), vldtest::regularFilesBelow(sample));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("restored/empty folder")));
  const std::string log = dir.file("logs/vlderror.log");
  const std::string lines = std::filesystem::exists(log) ? vldtest::readFile(log) : "";
  EXPECT_EQ(lines, "") << "the error log after the main job:\n" << lines;
}

// A server that signed the client on and then answers out of turn (here
// the file-space query of a backup) broke the protocol; it is not called a
// program that is no VELD server.
TEST_F(VldcTest, AnAnswerOutOfTurnAfterTheSignOnIsAProtocolFault) {
  auto server = startServer();
  ASSERT_TRUE(server);
  std::filesystem::create_directories(dir.file("c"));
  std::filesystem::create_directories(dir.file("d"));
  vldtest::writeFile(dir.file("d/a.txt"), "a\n");
  server->replyWith(vldsrv::vFSQry, vldsrv::encodeConfirmResp(1));
  auto run = redirected({"incremental", "d:", "-nodename=node1", "-tcpserveraddress=127.0.0.1",
                         "-tcpport=" + std::to_string(server->port())},
                        "secret\n", {"VLDPLAT_DRIVES=C=" + dir.file("c") + ";D=" + dir.file("d")});
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("does not answer as a VELD server"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("VEQ1026E The server sent data the client did not expect (protocol violation)."),
            std::string::npos)
      << run.output;
}

// Help asked for by name: a word that is no sub-command is named before
// the command's topic, and the topic's end says what its key does (it ends
// the help: there is no menu to return to).
TEST_F(VldcTest, HelpForAWordThatIsNoSubCommandNamesItAndEndsTheHelp) {
  bool keyed = false;
  vldtest::PtyCursorAnswer cursor(1, 1);
  auto run = inPty({"help", "query", "nosuch"}, [&](int master, const std::string &out) {
    cursor(master, out);
    if (!keyed && out.find("End of the topic") != std::string::npos) {
      vldtest::ptyType(master, "x");
      keyed = true;
    }
  });
  EXPECT_TRUE(keyed) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("'nosuch' is no sub-command of QUERY; the help of QUERY follows."), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("End of the topic: any key ends the help"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("returns to the menu"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Help topics."), std::string::npos) << run.output;
}

// No server address at all: the console says which option names it, and
// the error log says that none is set rather than naming an empty one.
TEST_F(VldcTest, NoServerAddressNamesTheOptionThatSetsIt) {
  std::filesystem::create_directories(dir.file("logs"));
  auto run = redirected({"query", "session", "-nodename=node1"}, "secret\n", {"VLD_LOG=" + dir.file("logs")});
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("VEQ1124E No server address is set: name the server with TCPSERVERADDRESS"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("VEQ1033E"), std::string::npos) << run.output;
  const std::string log = vldtest::readFile(dir.file("logs/vlderror.log"));
  EXPECT_EQ(log.find("address  could"), std::string::npos) << log;
  EXPECT_NE(log.find("No server address is set (TCPSERVERADDRESS is empty)."), std::string::npos) << log;
}

// VLD_LOG naming a folder that does not exist: the error log goes to the
// current folder, and the user is told where it went.
TEST_F(VldcTest, ALogFolderThatDoesNotExistIsSaidSo) {
  auto run = redirected({"query", "session", "-nodename=node1"}, "secret\n", {"VLD_LOG=" + dir.file("no/such")});
  EXPECT_NE(run.output.find("VEQ0116W The log file"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("it is written to 'vlderror.log' in the current folder."), std::string::npos)
      << run.output;
  EXPECT_EQ(clitest::count(run.output, "VEQ0116W"), 1u) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir.file("vlderror.log")));
}

} // namespace
