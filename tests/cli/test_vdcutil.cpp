// Console services of the console client: the reply prompt, return codes
// to messages, the end-of-command statistics, and paged output on a
// terminal.

#include "cmdstats.h"
#include "cli_support.h"
#include "procopts.h"
#include "ptyrun.h"
#include "testsupport.h"
#include "trace.h"
#include "vdcctx.h"
#include "vdcdisp.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Runs the console client's output and prompt functions for real and checks their return values
// and the text they print. Most tests go through one helper, which loads standard input with
// replies, runs a lambda and hands back what reached descriptor 1; the lambda stores return values
// in captured locals. The statistics tests build their counters with a shared function and search
// the printed lines, or the trace file, for fragments. Paging needs a real terminal, so that test
// runs its body in a pseudo-terminal and reports through an exit code.
class ConsoleTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a core that
  // did not start.
  void SetUp() override { ASSERT_TRUE(core.ok()); }

  // Standard input holds replies; what standard output got is returned.
  static std::string withInput(const std::string &replies, const std::function<void()> &body) {
    // The replies must be in place before the body runs, since a prompt reads them at once; an
    // empty string makes it meet the end of input.
    clitest::feedStdin(replies);
    return clitest::captureFd(1, body);
  }

  // Must stay declared before ctx: members are initialised in declaration order, and ctx is taken
  // from core.
  clitest::CoreSetup core;
  CmdContext *ctx = core.ctx();
};

TEST_F(ConsoleTest, PromptTakesTheMessagesReplyLetters) {
  int reply = 0;
  std::string out = withInput("y\n", [&] { reply = vdcPrompt(MSG_11166_DO_YOU_WANT_TO); });
  // A letter's reply is its position in the message's reply list, counted from 1 and regardless of
  // case: y gives 1, n gives 2.
  EXPECT_EQ(reply, 1);
  // One call reads both lines: x is refused with the list of valid letters, then n is taken.
  out = withInput("x\nn\n", [&] { reply = vdcPrompt(MSG_11166_DO_YOU_WANT_TO); });
  EXPECT_EQ(reply, 2);
  EXPECT_NE(out.find("Please answer with one of: Y, N"), std::string::npos) << out;
  // A number where the replies hold '#': 12a and -3 are refused.
  out = withInput("12a\n-3\n12\n", [&] { reply = vdcPrompt(MSG_11162_HELP_TOPICS); });
  // A typed number comes back negated, which keeps it apart from the positive letter positions: 12
  // gives -12.
  EXPECT_EQ(reply, -12);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  out = withInput("0\n", [&] { reply = vdcPrompt(MSG_11162_HELP_TOPICS); });
  EXPECT_EQ(reply, 0);
  // Input that ends gives its own reply instead of asking for ever.
  out = withInput("", [&] { reply = vdcPrompt(MSG_11166_DO_YOU_WANT_TO); });
  EXPECT_EQ(reply, VDC_REPLY_EOF);
  int yes = 0;
  withInput("Y\n", [&] { yes = vdcConfirm(); });
  EXPECT_EQ(yes, 1);
}

TEST_F(ConsoleTest, ProcessErrorShowsTheCodesMessage) {
  const struct {
    int rc;
    const char *shown;  // "" for nothing
  } cases[] = {{137, "The server refused the authentication"},
               {RC_FINISHED, ""},
               {0, ""},
               {VDC_RC_NOT_AVAILABLE, "is not available in this client yet"},
               {104, "obj.txt: the object was not found"},
               {777, "return code 777"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rc);
    const std::string out =
        withInput("", [&] { ProcessError(c.rc, nullptr, "obj.txt", "", "", nullptr, __FILE__, __LINE__); });
    // An empty fragment would be found in any output, so the silent codes need a comparison with
    // the whole output.
    if (c.shown[0]) {
      EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// Builds counters for one finished command. The bytes transferred equal the bytes after
// compression, the transfer took 2.5 seconds, and the start stamp is the moment of the call, so
// elapsed time is close to zero. Counters not set here stay zero.
CmdStatistics statsOf(uint32_t inspected, uint32_t backedUp, uint64_t before, uint64_t after) {
  CmdStatistics st{};
  st.objectsInspected = inspected;
  st.objectsBackedUp = backedUp;
  st.bytesTransferred = U64ToNum64(after);
  st.bytesBeforeCompression = U64ToNum64(before);
  st.bytesAfterCompression = U64ToNum64(after);
  st.transferMicros = 2500000.0;
  vdTimerStamp(&st.startStamp);
  return st;
}

TEST_F(ConsoleTest, BackupStatistics) {
  std::string out = withInput("", [] { vdcShowBackupStats(statsOf(0, 0, 0, 0), nullptr, VDC_INCREMENTAL); });
  EXPECT_EQ(out, "");  // nothing inspected, nothing shown
  out = withInput("", [] { vdcShowBackupStats(statsOf(12, 7, 0, 4096), nullptr, VDC_INCREMENTAL); });
  EXPECT_NE(out.find("objects inspected:"), std::string::npos) << out;
  EXPECT_NE(out.find("backed up:"), std::string::npos) << out;
  EXPECT_EQ(out.find("archived:"), std::string::npos) << out;
  // No bytes before compression: compressed by 0.
  EXPECT_NE(out.find(" 0%"), std::string::npos) << out;
  EXPECT_NE(out.find("Elapsed processing time:"), std::string::npos) << out;
  // 1000 bytes shrunk to 250 save 750 of 1000, hence 75%.
  out = withInput("", [] { vdcShowBackupStats(statsOf(3, 3, 1000, 250), nullptr, VDC_ARCHIVE); });
  EXPECT_NE(out.find("archived:"), std::string::npos) << out;
  EXPECT_NE(out.find("75%"), std::string::npos) << out;
}

TEST_F(ConsoleTest, ElapsedTimeInHoursMinutesAndSeconds) {
  char text[48];
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
  vdcFormatElapsed(3725.0 * 1000000, text, sizeof text);
  EXPECT_STREQ(text, "01:02:05");
  // Fractions of a second are cut off, not rounded: 59.9 must not become a full minute.
  vdcFormatElapsed(59.9 * 1000000, text, sizeof text);
  EXPECT_STREQ(text, "00:00:59");
  // Hours are not folded into days and may take more than two digits.
  vdcFormatElapsed(100.0 * 3600 * 1000000, text, sizeof text);
  EXPECT_STREQ(text, "100:00:00");
}

TEST_F(ConsoleTest, RestoreStatisticsShowWhenOnlyFailuresCounted) {
  CmdStatistics st = statsOf(0, 0, 0, 0);
  std::string out = withInput("", [&] { vdcShowRestoreStats(st, nullptr, VDC_RESTORE); });
  EXPECT_EQ(out, "");
  st.objectsFailed = 2;
  out = withInput("", [&] { vdcShowRestoreStats(st, nullptr, VDC_RETRIEVE); });
  EXPECT_NE(out.find("retrieved:"), std::string::npos) << out;
  EXPECT_NE(out.find("failed:"), std::string::npos) << out;
}

// With the STATS trace flag each statistics line is repeated into the
// trace; a backup adds the bytes before and after compression and, when
// anything was sent, the average file size.
TEST_F(ConsoleTest, StatisticsRepeatIntoTheStatsTrace) {
  vldtest::TempDir dir;
  const std::string tracePath = dir.file("stats.trc");
  trInit();
  ASSERT_EQ(trSetTraceFlags("STATS"), 0);
  ASSERT_EQ(trOpenTraceFile(tracePath.c_str()), 0);
  trEnable();
  CmdStatistics restored = statsOf(0, 0, 0, 0);
  restored.objectsRestored = 5;
  withInput("", [] { vdcShowBackupStats(statsOf(3, 2, 1000, 250), nullptr, VDC_INCREMENTAL); });
  withInput("", [&] { vdcShowRestoreStats(restored, nullptr, VDC_RESTORE); });
  // Tracing is ended before the file is read back, so that the read finds the lines of both calls.
  trTerm();
  trInit();
  const std::string trace = vldtest::readFile(tracePath);
  // The fragments include their padding, so a changed column width fails too. The two byte lines
  // carry the 1000 and 250 given to the backup call.
  const char *lines[] = {
      "Total number of objects inspected: ",
      "Total number of objects backed up: ",
      "Total number of objects updated:   ",
      "Total number of objects rebound:   ",
      "Total number of objects deleted:   ",
      "Total number of objects failed:    ",
      "Total number of bytes transferred: ",
      "Data transfer time:                ",
      "Network data transfer rate:        ",
      "Aggregate data transfer rate:      ",
      "Objects compressed by:             ",
      "Elapsed processing time:           ",
      "Total number of bytes pre-compress:      1000\n",
      "Total number of bytes post-compress:      250\n",
      "Average file size:                 ",
      "Total number of objects restored:  ",
  };
  for (const char *line : lines) EXPECT_NE(trace.find(line), std::string::npos) << line << "\nin:\n" << trace;
  EXPECT_EQ(trace.find("Total number of objects retrieved:"), std::string::npos);
}

// On a terminal of 80 columns (79 as the console reports it) a text of
// twice the width prints as two pieces; with SCROLLPROMPT and SCROLLLINES 3
// the listing pauses after three lines, and the second reply lists the
// rest without pausing again.
TEST_F(ConsoleTest, PagedOutputOnATerminal) {
  ctx->options->values->PromptOnScroll = 1;
  ctx->options->values->ScrollLines = 3;
  vldtest::PtyCursorAnswer cursor(1, 1);
  bool replied = false;
  auto run = vldtest::runInPty(
      [&] {
        int lines = 0;
        // 158 characters are exactly two rows of 79. The count in lines carries over to the calls
        // below, and each return code from 10 to 12 names the step that failed.
        if (vdcPagedOutput(std::string(158, 'w').c_str(), 0, &lines) != 0 || lines != 2) return 10;
        for (int i = 0; i < 8; ++i) {
          const std::string text = "line " + std::to_string(i) + "\n";
          if (vdcPagedOutput(text.c_str(), 0, &lines) != 0) return 11;
        }
        return vdcPagedOutput("", 0, &lines) == 999 ? 0 : 12;
      },
      [&](int master, const std::string &out) {
        cursor(master, out);
        // The output seen so far still holds the prompt on later calls; the flag keeps the reply
        // from being typed twice.
        if (!replied && out.find("More follows") != std::string::npos) {
          vldtest::ptyType(master, "c\r");
          replied = true;
        }
      });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The terminal turns each line feed into carriage return and line feed.
  EXPECT_NE(run.output.find(std::string(79, 'w') + "\r\n" + std::string(79, 'w') + "\r\n"), std::string::npos)
      << run.output;
  const size_t pause = run.output.find("More follows");
  // Must stop the test here: the checks below compare positions with pause, and pause + 1 would
  // wrap to 0 if it were npos.
  ASSERT_NE(pause, std::string::npos) << run.output;
  EXPECT_LT(run.output.find("line 0"), pause);
  EXPECT_GT(run.output.find("line 1"), pause);
  EXPECT_EQ(run.output.find("More follows", pause + 1), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("line 7"), std::string::npos) << run.output;
}

} // namespace
