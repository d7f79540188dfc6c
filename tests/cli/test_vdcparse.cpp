// The console client's command parser, in process: one table of command
// lines with the command, sub-command, operands, result and message each
// must give; the joining of the program's arguments with the wiping of a
// password; the exit-status table; and the return-code table's messages.

#include "cli_support.h"
#include "optshtab.h"
#include "procopts.h"
#include "testsupport.h"
#include "vdcctx.h"
#include "vdcmain.h"
#include "vdcparse.h"
#include "vdcutil.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The core as the start-up leaves it for the parser.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(core.ok()); }

  // Parses one line; what the parser wrote to standard error in *err. In
  // the loop the parser reads its line itself: it comes through standard
  // input then.
  int parse(const std::string &line, std::string *err) {
    if (ctx->loopMode) {
      clitest::feedStdin(line + "\n");
      ctx->line[0] = '\0';
    } else {
      std::snprintf(ctx->line, sizeof ctx->line, "%s", line.c_str());
    }
    int rc = 0;
    *err = clitest::captureFd(2, [&] { rc = vdcParse(0, nullptr, nullptr); });
    return rc;
  }

  std::string operands() const {
    std::string out;
    for (int i = 0; i < ctx->operandCount; ++i) out += (i ? "|" : "") + std::string(ctx->operands[i]);
    return out;
  }

  clitest::CoreSetup core;
  CmdContext *ctx = core.ctx();
};

struct ParseCase {
  const char *line;
  int loopMode;
  int rc;
  int command;
  int subcommand;
  const char *operands;  // joined with "|"; null: not checked
  const char *message;   // expected on standard error; "" none
};

TEST_F(ParserTest, TableOfCommandLines) {
  const ParseCase cases[] = {
      // Abbreviations: the first row that accepts the word wins.
      {"Q SCH", 0, 0, VDC_QUERY, VDC_SUB_SCHEDULE, "SCH", ""},
      {"Q S", 0, -1, VDC_QUERY, 0, nullptr, "VEQ1139E 'S' is no sub-command of the command QUERY"},
      {"q ses", 0, 0, VDC_QUERY, VDC_SUB_SESSION, "ses", ""},
      {"RES c:\\a d:\\b", 0, 0, VDC_RESTORE, 0, "c:\\a|d:\\b", ""},
      {"RESTA RESTORE", 0, 0, VDC_RESTART, VDC_SUB_RESTORE, "RESTORE", ""},
      {"S c:\\x", 0, 0, VDC_SELECTIVE, 0, "c:\\x", ""},
      {"SE c:\\x", 0, 0, VDC_SELECTIVE, 0, "c:\\x", ""},
      {"SET PASSWORD a b", 0, 0, VDC_SET, VDC_SUB_PASSWORD, "PASSWORD|a|b", ""},
      {"Q", 0, -1, VDC_QUERY, 0, nullptr, "VEQ1142E The command QUERY needs a sub-command. HELP QUERY lists them"},
      {"?", 0, 0, VDC_HELP, 0, "", ""},
      {"qui", 1, 0, VDC_QUIT, 0, "", ""},
      {"L", 1, -1, 0, 0, nullptr, "VEQ1141E 'L' is no command"},
      {"M x", 1, -1, 0, 0, nullptr, "VEQ1141E 'M' is no command"},
      {"\x1b", 1, 0, VDC_ESCAPE, 0, "", ""},
      // A first word that is no command is named as such, never taken as
      // an operand of the default command; --help asks for HELP.
      {"c:\\dir", 0, -1, 0, 0, nullptr, "VEQ1141E 'c:\\dir' is no command. HELP lists the commands"},
      {"qury session", 0, -1, 0, 0, nullptr, "VEQ1141E 'qury' is no command"},
      {"--help", 0, 0, VDC_HELP, 0, "", ""},
      {"-nodename=x", 0, 0, VDC_LOOP, 0, "", ""},
      // Operands: quotes kept out, blanks kept in.
      {"sel \"c:\\my dir\\*\" 'd:\\x'", 0, 0, VDC_SELECTIVE, 0, "c:\\my dir\\*|d:\\x", ""},
      {"sel \"c:\\open", 0, RC_UNTERMINATED_QUOTE, VDC_SELECTIVE, 0, nullptr, "VEQ1125E"},
      {"help query backup", 0, 0, VDC_HELP, 0, "query|backup", ""},
      {"help a b c", 0, -1, VDC_HELP, 0, nullptr, "VEQ1102E"},
      {"q options x", 0, -1, VDC_QUERY, VDC_SUB_OPTIONS, nullptr, "VEQ1820E"},
      {"q backup a b", 0, -1, VDC_QUERY, VDC_SUB_BACKUP, nullptr, "VEQ1102E"},
      {"macro a b", 0, -1, VDC_MACRO, 0, nullptr, "VEQ1102E"},
      {"q -subdir=yes", 0, -1, VDC_QUERY, 0, nullptr, "VEQ1138E"},
      // Options: allowed lists, values, quoting.
      {"i c:\\ -subdir=yes", 0, 0, VDC_INCREMENTAL, 0, "c:\\", ""},
      {"q options -subdir=yes", 0, RC_OPT_INVALID, VDC_QUERY, VDC_SUB_OPTIONS, nullptr,
       "VEQ1108E The option -subdir=yes cannot be used with the command QUERY"},
      {"q schedule -subdir=yes", 0, RC_OPT_INVALID, VDC_QUERY, VDC_SUB_SCHEDULE, nullptr, "VEQ1108E"},
      {"resta restore -subdir=yes", 0, RC_OPT_INVALID, VDC_RESTART, VDC_SUB_RESTORE, nullptr, "VEQ1108E"},
      {"sel c:\\ -pick", 0, -1, VDC_SELECTIVE, 0, nullptr, "VEQ1108E"},
      {"restore c:\\ -latest -pick", 0, 1, VDC_RESTORE, 0, nullptr, "VEQ1117E"},
      {"i c:\\ -dirsonly -filesonly", 0, 1, VDC_INCREMENTAL, 0, nullptr, "VEQ1143E"},
      {"restore c:\\ -preservepath=NOB", 0, RC_OPT_INVALID, VDC_RESTORE, 0, nullptr, "VEQ1038E"},
      {"i c:\\ -nosuchoption", 0, RC_OPT_INVALID, VDC_INCREMENTAL, 0, nullptr, "VEQ1107E"},
      {"i c:\\ -language=ameng", 0, RC_OPT_INVALID, VDC_INCREMENTAL, 0, nullptr, "VEQ1107E"},
      {"i c:\\ -nodename=other", 1, RC_OPT_INVALID, VDC_INCREMENTAL, 0, nullptr, "VEQ1808E"},
      {"i c:\\ /nodename=other", 0, 0, VDC_INCREMENTAL, 0, "c:\\", ""},
      // A path in the host's form is an operand, never an option; "/NAME"
      // and "/NAME=value" stay options.
      {"macro /tmp/x.mac", 0, 0, VDC_MACRO, 0, "/tmp/x.mac", ""},
      {"sel /tmp/my.dir/* -subdir=yes", 0, 0, VDC_SELECTIVE, 0, "/tmp/my.dir/*", ""},
      {"restore /srv/a /tmp/b/ /subdir=yes", 0, 0, VDC_RESTORE, 0, "/srv/a|/tmp/b/", ""},
      {"i /x.txt", 0, 0, VDC_INCREMENTAL, 0, "/x.txt", ""},
      {"i c:\\ /nosuchoption", 0, RC_OPT_INVALID, VDC_INCREMENTAL, 0, nullptr, "VEQ1107E"},
      {"archive c:\\x -descr=\"two words\" -archmc=gold", 0, 0, VDC_ARCHIVE, 0, "c:\\x", ""},
      {"archive c:\\x -descr=\"open", 0, RC_UNTERMINATED_QUOTE, VDC_ARCHIVE, 0, nullptr, "VEQ1125E"},
      {"q backup c:\\* -fromnode=", 0, -1, VDC_QUERY, VDC_SUB_BACKUP, nullptr, "VEQ1107E"},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.line);
    ctx->loopMode = c.loopMode;
    std::string err;
    EXPECT_EQ(parse(c.line, &err), c.rc);
    EXPECT_EQ(ctx->command, c.command);
    EXPECT_EQ(ctx->subcommand, c.subcommand);
    if (c.operands) {
      EXPECT_EQ(operands(), c.operands);
    }
    if (c.message[0]) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(ParserTest, PerCommandOptionsLandInTheContext) {
  std::string err;
  ASSERT_EQ(parse("restore c:\\x -preservepath=n -fromnode=nodeb -inactive -todate=12/31/2025", &err), 0) << err;
  EXPECT_EQ(ctx->preservePath, 0);
  EXPECT_STREQ(ctx->fromNode, "nodeb");
  EXPECT_EQ(ctx->inactive, 1);
  EXPECT_EQ(ctx->toDateGiven, 1);
  EXPECT_EQ(ctx->toDate.hour, 23);
  ASSERT_EQ(parse("archive c:\\x -descr=\"two words\" -archmc=gold", &err), 0) << err;
  EXPECT_STREQ(ctx->description, "two words");
  ASSERT_NE(ctx->options->values->archMC.mcName, nullptr);
  EXPECT_STREQ(ctx->options->values->archMC.mcName, "GOLD");
  // The next parse starts from the initial values again.
  ASSERT_EQ(parse("restore c:\\x", &err), 0) << err;
  EXPECT_EQ(ctx->preservePath, 1);
  EXPECT_EQ(ctx->inactive, 0);
  EXPECT_STREQ(ctx->fromNode, "");
  EXPECT_EQ(ctx->options->values->archMC.mcName, nullptr);
  // Any other option goes to the options object.
  ASSERT_EQ(parse("i c:\\ -quiet", &err), 0) << err;
  EXPECT_EQ(ctx->verbose, 0);
  ASSERT_EQ(parse("q ses -verbose -tcpport=1700", &err), 0) << err;
  EXPECT_EQ(ctx->verbose, 1);
  EXPECT_EQ(ctx->options->values->tcpPortNum, 1700);
}

TEST_F(ParserTest, ScheduleIsNoCommandWhileOneRuns) {
  std::string err;
  ctx->loopMode = 1;
  ctx->commandRunning = 1;
  EXPECT_EQ(parse("sched", &err), -1);
  EXPECT_NE(err.find("VEQ1141E"), std::string::npos) << err;
  ctx->commandRunning = 0;
  EXPECT_EQ(parse("sched", &err), 0);
  EXPECT_EQ(ctx->command, VDC_SCHEDULE);
}

TEST(JoinArgs, QuotesBlanksAndWipesThePasswordFromTheArguments) {
  std::string a0 = "vldc", a1 = "sel", a2 = "c:\\my dir\\*", a3 = "-descr=two words", a4 = "-passw=Secret1",
              a5 = "-nodename=n1";
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  const size_t pwLength = a4.size();
  char line[VDC_LINE_SIZE];
  vdcJoinArgs(6, argv, line, sizeof line);
  EXPECT_STREQ(line, "sel \"c:\\my dir\\*\" -descr=\"two words\" -passw=Secret1 -nodename=n1 ");
  // The whole value is gone from the argument's storage, not just cut off.
  EXPECT_STREQ(argv[4], "-passw");
  EXPECT_EQ(std::string(argv[4], pwLength).find("Secret1"), std::string::npos);
  EXPECT_STREQ(argv[5], "-nodename=n1");
}

// An argument that opens a quote it never closes, with blanks in it (as a
// shell passes '"d:\My Docs\e f.txt'), is named whole as an open quote,
// never read as an empty operand.
TEST_F(ParserTest, AnArgumentThatOpensAQuoteIsNamedWhole) {
  std::string a0 = "vldc", a1 = "selective", a2 = "\"d:\\My Docs\\e f.txt";
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  char line[VDC_LINE_SIZE];
  vdcJoinArgs(3, argv, line, sizeof line);
  std::string err;
  EXPECT_NE(parse(line, &err), 0);
  EXPECT_NE(err.find("The argument \"d:\\My Docs\\e f.txt opens a quote that is never closed."), std::string::npos)
      << err;
  EXPECT_EQ(err.find("''"), std::string::npos) << err;
}

TEST(JoinArgs, SetPasswordOperandsAreWipedFromTheArguments) {
  std::string a0 = "vldc", a1 = "set", a2 = "passw", a3 = "OldPw1", a4 = "NewPw2", a5 = "-quiet";
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  char line[VDC_LINE_SIZE];
  vdcJoinArgs(6, argv, line, sizeof line);
  EXPECT_STREQ(line, "set passw OldPw1 NewPw2 -quiet ");
  EXPECT_EQ(std::string(a3.data(), a3.size()), std::string(a3.size(), '\0'));
  EXPECT_EQ(std::string(a4.data(), a4.size()), std::string(a4.size(), '\0'));
  EXPECT_STREQ(argv[2], "passw");
  EXPECT_STREQ(argv[5], "-quiet");
}

TEST(ExitStatus, ResultsOutsidePosixGoThroughOneTable) {
  const struct {
    int result, status;
  } cases[] = {{0, 0},     {4, 4},     {11, 11},   {249, 249}, {251, 251}, {-1, 255},  {400, 254},
               {500, 253}, {252, 252}, {255, 252}, {256, 252}, {601, 252}, {-50, 252}, {-32768, 252}};
  for (const auto &c : cases) EXPECT_EQ(vdcExitStatus(c.result), c.status) << c.result;
}

TEST(ProcessError, EveryCodeOfTheTableHasItsMessageInTheCatalogue) {
  clitest::CoreSetup core;
  ASSERT_TRUE(core.ok());
  for (int rc = -600; rc <= 1000; ++rc) {
    const int msg = vdcErrorMessage(rc);
    if (msg <= 0) continue;
    EXPECT_NE(nlFindMsg(msg), nullptr) << "rc " << rc << " message " << msg;
  }
  EXPECT_EQ(vdcErrorMessage(137), 1025);
  EXPECT_EQ(vdcErrorMessage(121), 0);
  EXPECT_EQ(vdcErrorMessage(0), 0);
  EXPECT_EQ(vdcErrorMessage(999), -1);
  EXPECT_NE(nlFindMsg(MSG_14014_UNEXPECTED_ERROR_OCCURRED_RETURN), nullptr);
}

} // namespace

// A schedule command option with an empty value on the command line blocks
// the server's commands as the options file's line does, in every form the
// shell leaves it; a command given there is not taken from the command line.
TEST_F(ParserTest, AnEmptyScheduleCommandOnTheCommandLineBlocksCommands) {
  const char *const lines[] = {"SCHEDULE -preschedulecmd=\"\"", "SCHEDULE -preschedulecmd=",
                               "SCHEDULE -postnschedulecmd=''", "SCHEDULE -PRENSCHEDULECMD=\"\""};
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    OptionValues *v = ctx->options->values;
    v->blockCmd = 0;
    std::string err;
    EXPECT_EQ(parse(line, &err), 0) << err;
    EXPECT_EQ(v->blockCmd, 1);
  }
  ctx->options->values->blockCmd = 0;
  std::string err;
  EXPECT_EQ(parse("SCHEDULE -preschedulecmd=\"touch x\"", &err), 0) << err;
  EXPECT_EQ(ctx->options->values->blockCmd, 0);
  EXPECT_STREQ(ctx->options->values->preScheduleCmd, "");
}

// An exception that escapes a command never ends the program through the
// runtime's abort: message 11998 names it and the status is 250.
TEST(InternalError, AnExceptionEndsTheProgramWithItsMessageAndStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  clitest::CoreSetup core;
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(vdcGuard([](CmdContext *) -> int { return 7; }, core.ctx()), 7);
  EXPECT_EXIT(vdcGuard([](CmdContext *) -> int { throw std::runtime_error("vector::at"); }, core.ctx()),
              ::testing::ExitedWithCode(VDC_RC_INTERNAL), "VEQ1998S An internal error ended the program \\(vector::at\\)");
  EXPECT_EXIT(vdcGuard([](CmdContext *) -> int { throw 3; }, core.ctx()), ::testing::ExitedWithCode(250),
              "unknown exception");
}

// The program's arguments become one line: an operand is never split again
// at its blanks, whether the shell left its quotes in or took them out, and
// an empty operand is refused instead of naming the current folder.
TEST_F(ParserTest, AnArgumentIsOneOperandAndAnEmptyOneIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char *operands;
    const char *message;
  };
  const Case cases[] = {
      {{"selective", "\"d:\\My Docs\\e f.txt\""}, 0, "d:\\My Docs\\e f.txt", ""},
      {{"selective", "d:\\My Docs\\e f.txt"}, 0, "d:\\My Docs\\e f.txt", ""},
      {{"selective", "'d:\\a b'", "c:\\x"}, 0, "d:\\a b|c:\\x", ""},
      {{"selective", ""}, -1, nullptr, "VEQ1081E '' is not a valid file specification."},
      {{"selective", "\"\""}, -1, nullptr, "VEQ1081E"},
      {{"restore", "c:\\x", ""}, -1, nullptr, "VEQ1081E"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"vldc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[1] + " " + args[2]);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    vdcResetCommand();
    ctx->line[0] = '\0';
    vdcJoinArgs(static_cast<int>(args.size()), argv.data(), ctx->line, sizeof ctx->line);
    std::string err;
    int rc = 0;
    err = clitest::captureFd(2, [&] { rc = vdcParse(0, nullptr, nullptr); });
    EXPECT_EQ(rc, c.rc) << err;
    if (c.operands) {
      EXPECT_EQ(operands(), c.operands);
    }
    if (*c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

// A description longer than the server keeps is refused with its length,
// never cut short without a word; one of the largest length is taken.
TEST_F(ParserTest, ADescriptionTooLongIsRefused) {
  std::string err;
  EXPECT_EQ(parse("archive c:\\x -description=" + std::string(255, 'd'), &err), -1);
  EXPECT_NE(err.find("The description is 255 characters long; at most 254 are allowed."), std::string::npos) << err;
  vdcResetCommand();
  EXPECT_EQ(parse("archive c:\\x -description=" + std::string(254, 'd'), &err), 0) << err;
  EXPECT_EQ(std::string(ctx->description), std::string(254, 'd'));
}
