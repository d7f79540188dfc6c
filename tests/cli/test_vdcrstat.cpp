// The console's restore status callback, given the engine's messages
// directly: the per-object lines go out in groups, and a question, an
// error, the progress indicator and the end of the run show everything
// written before them, in the order it was written.

#include "cli_support.h"
#include "cmdstats.h"
#include "fileio.h"
#include "fmtutil.h"
#include "vdcrstat.h"
#include "vdcctx.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "vdtimer.h"
#include "testsupport.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int64_t g_nowMs = 0;
time_t g_wallSeconds = 0;

// Standard output (fully buffered, as when it goes to a file) and standard
// error both go to one file, so that the file holds what each wrote in the
// order the writes reached the system.
class RestoreStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.ok());
    std::memset(vdcStatistics(), 0, sizeof(CmdStatistics));
    core.ctx()->options->values->msgMode = 4;
    g_nowMs = 0;
    g_wallSeconds = 1000;
    vdcSetFlushClockForTest([] { return g_nowMs; });
    vdTimerSetClock([] { return g_wallSeconds; });
    std::fflush(stdout);
    std::fflush(stderr);
    lineBuffered = isatty(1);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ * 4);
    capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    savedOut = dup(1);
    savedErr = dup(2);
    dup2(fileno(capture), 1);
    dup2(fileno(capture), 2);
    cgInitRestoreStatus(&progress);
    progress.outputRedirected = false;  // the indicator is shown as on a console
    progress.inputRedirected = true;    // no look at the keyboard for Q
    attrib.size = Make64(0, 2500);
    status.fs = "\\\\pc\\e$";
    status.hl = "\\DIR";
    status.destHl = "\\DIR";
    core.ctx()->command = VDC_RESTORE;
    status.attrib = &attrib;
    status.hasDestination = 0;
    ASSERT_EQ(send(cgMsgRestStart), RC_CONTINUE);
  }
  void TearDown() override {
    cgFreeRestoreStatus(&progress);
    const std::string out = capture ? written() : std::string();
    restore();
    // The checks' own reports went to the file too: shown when one failed.
    if (HasFailure()) std::printf("--- what the test wrote ---\n%s\n---\n", out.c_str());
    vdcSetFlushClockForTest(nullptr);
    vdTimerSetClock(nullptr);
    if (capture) std::fclose(capture);
  }
  void restore() {
    if (savedOut < 0) return;
    std::fflush(stdout);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    savedOut = savedErr = -1;
    if (lineBuffered) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  int send(int type, int32_t rc = 0, uint64_t value = 0) {
    return vdcRestoreStatusCallback(type, &status, &progress, rc, Make64(0, static_cast<uint32_t>(value)), 0.0, 0);
  }
  // The object the next messages are about, under the same name at the
  // source and at the target.
  void about(const char *name) {
    status.ll = name;
    status.destLl = name;
  }
  // One object restored as the engine reports it.
  void object(const char *name) {
    about(name);
    send(cgMsgRestoring);
    send(cgMsgRestored);
  }
  // What reached the file so far.
  std::string written() {
    struct stat st {};
    fstat(fileno(capture), &st);
    std::string out(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = pread(fileno(capture), out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  static std::string message(int number) {
    char text[512] = "";
    nlGetMsg(number, text, sizeof text);
    std::string t = text;
    const size_t first = t.find_first_not_of("\n");
    const size_t last = t.find_last_not_of("\n ");
    return first == std::string::npos ? std::string() : t.substr(first, last + 1 - first);
  }

  clitest::CoreSetup core;
  RestoreProgress progress{};
  RestoreStatus status{};
  FioAttrib attrib{};
  FILE *capture = nullptr;
  int savedOut = -1, savedErr = -1;
  bool lineBuffered = false;
};

// Where text first appears in out; npos marks it missing.
size_t at(const std::string &out, const std::string &text) { return out.find(text); }

} // namespace

// A run of small objects costs a write per group, not one per object:
// nothing reaches the file until the flush interval has passed, and then
// every line held does.
TEST_F(RestoreStatusTest, ObjectLinesGoOutInGroups) {
  object("\\ONE.TXT");
  object("\\TWO.TXT");
  g_nowMs = kVdcFlushMs - 1;
  object("\\THREE.TXT");
  EXPECT_EQ(written(), "");
  g_nowMs = kVdcFlushMs;
  object("\\FOUR.TXT");
  const std::string due = written();
  for (const char *name : {"ONE.TXT", "TWO.TXT", "THREE.TXT", "FOUR.TXT"}) EXPECT_NE(at(due, name), std::string::npos) << name;
  object("\\FIVE.TXT");
  EXPECT_EQ(written(), due);
  EXPECT_EQ(vdcStatistics()->objectsRestored, 5u);
}

// An object that fails: its line and its [Failed] mark come before the
// error standard error carries, and the lines of the objects before it
// were shown first.
TEST_F(RestoreStatusTest, AFailedObjectsErrorFollowsEverythingWrittenBefore) {
  object("\\FIRST.TXT");
  about("\\DENIED.TXT");
  send(cgMsgRestoring);
  send(cgMsgRestFailed, RC_ACCESS_DENIED);
  const std::string out = written();
  const std::string failed = message(MSG_11122_FAILED);
  ASSERT_FALSE(failed.empty());
  const size_t first = at(out, "FIRST.TXT"), line = at(out, "DENIED.TXT"), mark = at(out, failed);
  const size_t error = out.find("DENIED.TXT", line + 1);
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(mark, std::string::npos) << out;
  ASSERT_NE(error, std::string::npos) << "the error names the object: " << out;
  EXPECT_LT(first, line);
  EXPECT_LT(line, mark);
  EXPECT_LT(mark, error) << out;
  EXPECT_EQ(vdcStatistics()->objectsFailed, 1u);
}

// A question about an existing file shows the objects' lines before it
// and is on the console when the reply is read; the reply is taken.
TEST_F(RestoreStatusTest, AQuestionShowsTheLinesBeforeIt) {
  object("\\BEFORE.TXT");
  clitest::feedStdin("3\n");
  about("\\EXISTS.TXT");
  status.replaceMode = RMODE_REPLACE;
  EXPECT_EQ(send(cgMsgFileExists), RST_SKIP);
  const std::string out = written();
  const std::string question = message(MSG_11400_USER_ACTION_IS_REQUIRED);
  ASSERT_FALSE(question.empty());
  ASSERT_NE(at(out, "BEFORE.TXT"), std::string::npos) << out;
  ASSERT_NE(at(out, question), std::string::npos) << out;
  EXPECT_LT(at(out, "BEFORE.TXT"), at(out, question));
  EXPECT_NE(out.find("EXISTS.TXT", at(out, question)), std::string::npos) << out;
}

// The indicator of a large object's progress is shown with the object's
// line before it; the end of the run shows every line and the closing one.
TEST_F(RestoreStatusTest, TheIndicatorAndTheEndShowEverythingBefore) {
  object("\\SMALL.TXT");
  about("\\LARGE.BIN");
  attrib.size = Make64(0, 1000000);
  send(cgMsgRestoring);
  send(cgMsgWakeup, 0, 500000);
  EXPECT_EQ(written(), "") << "no indicator before its period";
  g_wallSeconds += 10;
  send(cgMsgWakeup, 0, 100000);
  const std::string shown = written();
  ASSERT_NE(at(shown, "LARGE.BIN"), std::string::npos) << shown;
  EXPECT_LT(at(shown, "SMALL.TXT"), at(shown, "LARGE.BIN"));
  EXPECT_NE(shown.find("60%", at(shown, "LARGE.BIN")), std::string::npos) << shown;
  send(cgMsgRestored);
  object("\\LAST.TXT");
  send(cgMsgFinished, 0);
  const std::string end = written();
  const std::string finished = message(MSG_11160_PROCESSING_FINISHED);
  ASSERT_NE(at(end, "LAST.TXT"), std::string::npos) << end;
  const std::string closing = finished.substr(finished.find("%s") + 2);  // " processing finished."

  ASSERT_FALSE(closing.empty());
  EXPECT_LT(at(end, "LAST.TXT"), end.rfind(closing)) << end;
}

// Each object's line and its outcome are what the message calls give for
// its names, byte for byte and in order, whatever the names hold and the
// console's page: a double-byte page's letters (a backslash among them as
// a trail byte), UTF-8 under a double-byte page, bytes that are no page's
// text, a name longer than the line's buffer; with and without a target.
TEST_F(RestoreStatusTest, ObjectLinesAreTheMessagesWithTheirNames) {
  const std::string wide(5000, 'w');
  const char *const names[] = {"\\PLAIN.TXT",
                               "\\\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",  // UTF-8
                               "\\\x93\xfa\x96\x7b\x8c\xea\x95\x5c.txt",      // Shift-JIS, 0x5C as a trail byte
                               "\\\xff\xfe\xc3(\x80",                         // no page's text
                               wide.c_str()};
  char verb[64], size[40], done[64];
  nlGetMsg(MSG_11141_RESTORING, verb, sizeof verb);
  fmtU64Grouped(0, 2500, size, sizeof size);
  const char *sz = size + std::strspn(size, " ");
  nlGetMsg(MSG_11120_DONE, done, sizeof done);
  for (unsigned page : {932u, 65001u}) {
    vldtest::ScopedCodePage cp(page);
    ASSERT_EQ(send(cgMsgRestStart), RC_CONTINUE);
    for (int target : {0, 1}) {
      status.hasDestination = target;
      status.destHl = target ? "\\ELSEWHERE" : "\\DIR";
      std::string expected = written();
      for (const char *name : names) {
        about(name);
        static char line[4096];
        const char *fs = fsNameForDisplay(status.fs, status.hl);
        if (target)
          nlGetMsg(MSG_11172, line, sizeof line, verb, sz, fs, status.hl, name, fs, status.destHl, name);
        else
          nlGetMsg(MSG_11171, line, sizeof line, verb, sz, fs, status.hl, name);
        expected += std::string(line) + done;
        send(cgMsgRestoring);
        send(cgMsgRestored);
      }
      std::fflush(stdout);
      SCOPED_TRACE(testing::Message() << "page " << page << (target ? ", to a target" : ""));
      EXPECT_EQ(written(), expected);
    }
  }
}
