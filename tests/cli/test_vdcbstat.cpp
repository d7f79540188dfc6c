// The console's backup status callback, given the engine's messages
// directly: what it counts, what it prints in verbose and quiet mode, and
// the progress indicator.

#include "cli_support.h"
#include "cmdstats.h"
#include "fmname.h"
#include "procopts.h"
#include "txnlist.h"
#include "vdcbstat.h"
#include "vdcctx.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

class BackupStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.ok());
    std::memset(vdcStatistics(), 0, sizeof(CmdStatistics));
    spec = fmNewFileSpec("\\\\pc\\d$", "\\DIR", "\\FILE.TXT");
    ASSERT_NE(spec, nullptr);
  }
  void TearDown() override {
    cgFreeBackupStatus(&record);
    if (spec) fmDeleteFileSpec(spec);
  }
  void init(int msgMode) {
    core.ctx()->options->values->msgMode = msgMode;
    ASSERT_TRUE(cgInitBackupStatus(&record, nullptr, &allSucceeded, &flag));
  }
  TxnEntry entry(uint32_t kind, int rc = 0, uint64_t size = 1234) {
    TxnEntry e{};
    e.kind = kind;
    e.spec = spec;
    e.rc = rc;
    e.attrib.size = U64ToNum64(size);
    e.bytesBefore = U64ToNum64(size);
    e.bytesSent = U64ToNum64(size / 2);
    return e;
  }
  // One object's messages as the engine sends them; what was printed.
  std::string object(uint32_t kind, int sendRc = 0) {
    return clitest::captureFd(1, [&] {
      TxnEntry e = entry(kind, sendRc);
      EXPECT_EQ(VdcBackupCallback(cgMsgProcessed, &e, &record), RC_CONTINUE);
      EXPECT_EQ(VdcBackupCallback(cgMsgStart, &e, &record), RC_CONTINUE);
      ProgressRecord p{PROG_VERB_SENT, 0, U64ToNum64(617), 250.0, PHASE_PLAIN};
      EXPECT_EQ(VdcBackupCallback(cgMsgTimer, &p, &record), RC_CONTINUE);
      EXPECT_EQ(VdcBackupCallback(cgMsgSent, &e, &record), RC_CONTINUE);
      EXPECT_EQ(VdcBackupCallback(cgMsgCommitted, &e, &record), RC_CONTINUE);
    });
  }

  clitest::CoreSetup core;
  FileSpec *spec = nullptr;
  BackupStatsRecord record{};
  int32_t allSucceeded = 1, flag = 0;
};

TEST_F(BackupStatusTest, VerbosePrintsALinePerObjectAndCounts) {
  init(4);
  const std::string file = object(TXK_BACKUP_FILE);
  EXPECT_NE(file.find("Normal File-->"), std::string::npos) << file;
  EXPECT_NE(file.find("1,234 \\\\pc\\d$\\DIR\\FILE.TXT [Sent]"), std::string::npos) << file;
  const std::string dir = object(TXK_BACKUP_DIR, RC_OBJ_CHANGED);
  EXPECT_NE(dir.find("Directory---->"), std::string::npos) << dir;
  EXPECT_EQ(dir.find("[Sent]"), std::string::npos) << dir;
  // An object that changed while it was sent says so on its line; nothing
  // more about it goes to the error log, so the line sends no one there.
  EXPECT_NE(dir.find("changed while it was being sent"), std::string::npos) << dir;
  EXPECT_EQ(dir.find("error log"), std::string::npos) << dir;
  const CmdStatistics *st = vdcStatistics();
  EXPECT_EQ(st->objectsInspected, 2u);
  EXPECT_EQ(st->objectsBackedUp, 2u);
  EXPECT_EQ(Num64ToU64(st->bytesTransferred), 2u * 617);
  EXPECT_EQ(Num64ToU64(st->bytesBeforeCompression), 2u * 1234);
  EXPECT_EQ(Num64ToU64(st->bytesAfterCompression), 2u * 617);
  EXPECT_DOUBLE_EQ(st->transferMicros, 500.0);
}

TEST_F(BackupStatusTest, QuietPrintsNothingButCountsAndReportsFailures) {
  init(0);
  EXPECT_EQ(object(TXK_BACKUP_FILE), "");
  TxnEntry expired = entry(TXK_EXPIRE);
  TxnEntry rebound = entry(TXK_REBIND);
  TxnEntry updated = entry(TXK_UPDATE);
  EXPECT_EQ(clitest::captureFd(1, [&] {
              VdcBackupCallback(cgMsgCommitted, &expired, &record);
              VdcBackupCallback(cgMsgCommitted, &rebound, &record);
              VdcBackupCallback(cgMsgCommitted, &updated, &record);
            }),
            "");
  TxnEntry excluded = entry(TXK_BACKUP_FILE, RC_EXCLUDED);
  EXPECT_EQ(clitest::captureFd(1, [&] { VdcBackupCallback(cgMsgFailed, &excluded, &record); }), "");
  EXPECT_EQ(allSucceeded, 1);
  TxnEntry failed = entry(TXK_BACKUP_FILE, RC_OBJ_VANISHED);
  const std::string out = clitest::captureFd(1, [&] { VdcBackupCallback(cgMsgFailed, &failed, &record); });
  EXPECT_NE(out.find("\\\\pc\\d$\\DIR\\FILE.TXT was not backed up"), std::string::npos) << out;
  EXPECT_EQ(allSucceeded, 0);
  EXPECT_EQ(record.operandFailures, 1u);
  const CmdStatistics *st = vdcStatistics();
  EXPECT_EQ(st->objectsBackedUp, 1u);
  EXPECT_EQ(st->objectsDeleted, 1u);
  EXPECT_EQ(st->objectsRebound, 1u);
  EXPECT_EQ(st->objectsUpdated, 1u);
  EXPECT_EQ(st->objectsFailed, 1u);
}

// An outcome or a failure shown with its prefix while an object's line is
// open starts on a line of its own, the line ended first; a plain outcome
// still ends the line it belongs to.
TEST_F(BackupStatusTest, AMessageDuringAnObjectLineStartsOnALineOfItsOwn) {
  init(4);
  nlSetPrefixedHook(vdcEndOpenLine);  // as the program does at start-up
  for (int rc : {RC_OBJ_CHANGED, RC_OBJ_VANISHED, RC_COMPRESS_GREW}) {
    const std::string out = object(TXK_BACKUP_FILE, rc);
    EXPECT_NE(out.find("DIR\\FILE.TXT\nVEQ"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
  }
  const std::string sent = object(TXK_BACKUP_FILE);
  EXPECT_NE(sent.find("FILE.TXT [Sent]\n"), std::string::npos) << sent;
  // A message from below the front end (the file layer, the session) in the
  // middle of the line.
  TxnEntry e = entry(TXK_BACKUP_FILE);
  const std::string mid = clitest::captureFd(1, [&] {
    VdcBackupCallback(cgMsgStart, &e, &record);
    nlPrintf(MSG_1228_OBJECT_WAS_NOT_BACKED, "OTHER.TXT");
    VdcBackupCallback(cgMsgSent, &e, &record);
  });
  EXPECT_NE(mid.find("FILE.TXT\nVEQ1228"), std::string::npos) << mid;
  // A text the message layer sends as it stands: the error log that could
  // not be written where it was asked for, moved to the current folder.
  const std::string moved = clitest::captureFd(1, [&] {
    VdcBackupCallback(cgMsgStart, &e, &record);
    nlSendToOutput(NL_SEV_WARNING, "VEQ0116W The log file 'x' cannot be written there.\n");
    VdcBackupCallback(cgMsgSent, &e, &record);
  });
  EXPECT_NE(moved.find("FILE.TXT\nVEQ0116W"), std::string::npos) << moved;
  nlSetPrefixedHook(nullptr);
}

// The object being sent when the user stopped the command (Q, Q) is shown
// as failed, and counted so, quiet or verbose.
TEST_F(BackupStatusTest, TheObjectCutByTheUserCountsAsFailed) {
  for (const int mode : {4, 0}) {
    SCOPED_TRACE(mode);
    std::memset(vdcStatistics(), 0, sizeof(CmdStatistics));
    cgFreeBackupStatus(&record);
    init(mode);
    TxnEntry e = entry(TXK_BACKUP_FILE, RC_ABORT_BY_USER);
    const std::string out = clitest::captureFd(1, [&] {
      VdcBackupCallback(cgMsgStart, &e, &record);
      VdcBackupCallback(cgMsgSent, &e, &record);
    });
    EXPECT_EQ(out.find("[Failed]") != std::string::npos, mode == 4) << out;
    EXPECT_EQ(vdcStatistics()->objectsFailed, 1u);
    EXPECT_EQ(vdcStatistics()->objectsBackedUp, 0u);
  }
}

// A run of small objects writes its lines in groups: nothing reaches
// standard output until the flush interval has passed on the clock or the
// transaction ends, and then all of it does.
int64_t g_testMs = 0;

TEST_F(BackupStatusTest, ObjectLinesGoOutInGroupsAndAtTheTransactionsEnd) {
  init(4);
  g_testMs = 0;
  vdcSetFlushClockForTest([] { return g_testMs; });
  std::fflush(stdout);
  const bool lineBuffered = isatty(1);
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ * 4);
  FILE *capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  const int saved = dup(1);
  dup2(fileno(capture), 1);
  auto written = [&] {
    struct stat st {};
    fstat(fileno(capture), &st);
    return static_cast<long>(st.st_size);
  };
  auto send = [&](int objects) {
    for (int i = 0; i < objects; ++i) {
      TxnEntry e = entry(TXK_BACKUP_FILE);
      VdcBackupCallback(cgMsgProcessed, &e, &record);
      VdcBackupCallback(cgMsgStart, &e, &record);
      VdcBackupCallback(cgMsgSent, &e, &record);
    }
  };
  send(3);
  const long beforeDue = written();
  g_testMs = kVdcFlushMs - 1;
  send(1);
  const long justBeforeDue = written();
  g_testMs = kVdcFlushMs;
  send(1);
  const long due = written();
  send(2);
  const long afterDue = written();
  ProgressRecord end{PROG_TXN_END, 0, U64ToNum64(0), 0.0, 0};
  VdcBackupCallback(cgMsgTimer, &end, &record);
  const long atEnd = written();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (lineBuffered) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  vdcSetFlushClockForTest(nullptr);
  std::rewind(capture);
  std::string out(static_cast<size_t>(atEnd), '\0');
  out.resize(std::fread(out.data(), 1, out.size(), capture));
  std::fclose(capture);

  EXPECT_EQ(beforeDue, 0);
  EXPECT_EQ(justBeforeDue, 0);
  EXPECT_GT(due, 0);
  EXPECT_EQ(afterDue, due);
  EXPECT_GT(atEnd, due);
  size_t lines = 0;
  for (size_t at = out.find("[Sent]"); at != std::string::npos; at = out.find("[Sent]", at + 1)) ++lines;
  EXPECT_EQ(lines, 7u) << out;
}

// Standard error is unbuffered while the object lines wait in standard
// output's buffer: a message to standard error sends what is waiting first,
// so that both, on one console or in one file, read in the order they
// happened.
TEST_F(BackupStatusTest, AnErrorMessageComesAfterTheLinesBeforeIt) {
  init(4);
  g_testMs = 0;
  vdcSetFlushClockForTest([] { return g_testMs; });
  std::fflush(stdout);
  std::fflush(stderr);
  const bool lineBuffered = isatty(1);
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ * 4);
  FILE *capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  const int savedOut = dup(1), savedErr = dup(2);
  dup2(fileno(capture), 1);
  dup2(fileno(capture), 2);
  for (int i = 0; i < 2; ++i) {
    TxnEntry e = entry(TXK_BACKUP_FILE);
    VdcBackupCallback(cgMsgProcessed, &e, &record);
    VdcBackupCallback(cgMsgStart, &e, &record);
    VdcBackupCallback(cgMsgSent, &e, &record);
  }
  TxnEntry changed = entry(TXK_BACKUP_FILE, RC_OBJ_CHANGED);
  VdcBackupCallback(cgMsgFailed, &changed, &record);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  if (lineBuffered) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  vdcSetFlushClockForTest(nullptr);
  std::rewind(capture);
  std::string out;
  char block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, capture)) > 0;) out.append(block, n);
  std::fclose(capture);

  const size_t lastSent = out.rfind("[Sent]");
  const size_t notBackedUp = out.find("VEQ1228");
  const size_t changedWhile = out.find("VEQ4037");
  ASSERT_NE(lastSent, std::string::npos) << out;
  ASSERT_NE(notBackedUp, std::string::npos) << out;
  ASSERT_NE(changedWhile, std::string::npos) << out;
  EXPECT_LT(lastSent, notBackedUp) << out;
  EXPECT_LT(notBackedUp, changedWhile) << out;
}

TEST_F(BackupStatusTest, UnknownMessageTypeGetsItsOwnReply) {
  init(4);
  TxnEntry e = entry(TXK_BACKUP_FILE);
  EXPECT_EQ(VdcBackupCallback(99, &e, &record), 131);
  EXPECT_EQ(VdcBackupCallback(cgMsgTxnFailed, &e, &record), RC_CONTINUE);
}

TEST(BackupProgress, IndicatorStopsAt99AndTurns) {
  struct Case {
    uint32_t percent;
    int position;
    const char *text;
  } cases[] = {{0, 0, "<00%> [-  ]"}, {5, 1, "<05%> [ - ]"}, {42, 2, "<42%> [  -]"},
               {99, 3, "<99%> [ - ]"}, {100, 4, "<99%> [-  ]"}, {250, 5, "<99%> [ - ]"}};
  for (const Case &c : cases) {
    char text[32];
    cgProgressText(c.percent, c.position, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.percent << " " << c.position;
  }
}

} // namespace
