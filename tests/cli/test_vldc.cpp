// The vldc program as a user runs it: its exit statuses at start-up, QUERY
// SESSION against the test server with the password typed at a terminal,
// the interactive loop with and without the line editor, nested macro
// files, help, and Ctrl-C.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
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

TEST_F(VldcTest, RestoreWithoutAServerReportsTheSignOnFailureNeverDone) {
  auto run = redirected({"restore", "c:\\x"}, "");
  EXPECT_EQ(run.exitCode, 1) << run.output;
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
  EXPECT_EQ(run.exitCode, 1) << run.output;  // the last command could not sign on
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

} // namespace
