// The transaction list's finer rules against the test server: confirm
// timing, a refused confirm, the space-shortage rule, transactions split by
// storage destination, the test flags of the send path, the error-log
// messages of fatal server aborts, and inventory replies whose lengths do
// not fit.

#include "engine_support.h"

#include "srvinv.h"
#include "veqnls.h"
#include "veqpsqry.h"
#include "trace.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using enginetest::EngineFixture;
using enginetest::Event;

namespace {

// Test flags set for one test, cleared after it.
struct ScopedTestFlags {
  explicit ScopedTestFlags(const char *list) { EXPECT_EQ(0, trSetTestFlags(list)); }
  ~ScopedTestFlags() {
    for (auto &f : trTestFlags) f = TestFlag{0, 0};
  }
};

// The timers' clock, driven by the test: milliseconds that only move when a
// test moves them, read in whole seconds as the timers do.
std::atomic<int64_t> g_clockMs{1'000'000'000};
time_t drivenNow() { return static_cast<time_t>(g_clockMs.load() / 1000); }
void advanceMs(int64_t ms) { g_clockMs += ms; }
struct DrivenClock {
  vldtest::ScopedHook<void, VdClockFn> hook{vdTimerSetClock, drivenNow};
};

// The message layer with the build's repository (opened before the drive
// table maps the test's tree), the error log in a file on drive D:.
class ErrorLogFile {
 public:
  ErrorLogFile() {
    nlGlobalInit(nullptr);
    const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
    rc_ = NLInit((std::string(dir ? dir : ".") + "/vdcameng.txt").c_str(), 100, nullptr);
    ok_ = rc_ == RC_OK;
    nlSetLogSettings(&settings_);
  }
  // After the fixture's start: the log goes to D:\errlog.txt.
  void open(const EngineFixture &f) {
    nlSetErrorLogPath("D:\\errlog.txt");
    path_ = f.path("errlog.txt");
  }
  ~ErrorLogFile() {
    NLTerm();
    nlSetLogSettings(nullptr);
    nlGlobalTerm();
  }
  bool ok() const { return ok_; }
  std::string text() const {
    return !path_.empty() && std::filesystem::exists(path_) ? vldtest::readFile(path_) : std::string();
  }

 private:
  std::string path_;
  NlsLogSettings settings_;
  bool ok_ = false;
  int rc_ = 0;

 public:
  int rc() const { return rc_; }
};

size_t countVerbs(const std::vector<std::string> &exchange, const std::string &name) {
  return static_cast<size_t>(std::count(exchange.begin(), exchange.end(), name));
}

const vldsrv::ObjectRow *activeRow(const std::vector<vldsrv::ObjectRow> &rows, const std::string &ll) {
  for (const auto &r : rows)
    if (r.ll == ll && r.state == 1) return &r;
  return nullptr;
}

int selectiveOf(EngineFixture &f, const char *ll) {
  return f.run(INCR_KIND_SELECTIVE, "", ll, [](IncrRequest &) {});
}

} // namespace

TEST(ConfirmTiming, PeriodsFromDefaultsServerTimeoutAndTestFlags) {
  struct Case {
    const char *flags;
    uint32_t serverTimeout;
    uint32_t initial, period;
  } cases[] = {
      {"", 0, 10, 45},
      {"", 30, 10, 20},                      // a short server time-out: 10 s before it
      {"", 54, 10, 44},
      {"", 55, 10, 45},                      // long enough for the default
      {"CONFIRMINIT:3", 0, 3, 45},
      {"CONFIRMTXNTIME:7", 30, 10, 7},       // the flag wins over the server's time-out
      {"CONFIRMTXNTIME", 0, 10, 45},         // without a value: the default
      {"CONFIRMINIT:0 CONFIRMTXNTIME:2", 0, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " / " + std::to_string(c.serverTimeout));
    ScopedTestFlags flags(c.flags);
    ConfirmSettings *cs = vdNewConfirmSettings(0, c.serverTimeout, 0);
    ASSERT_NE(cs, nullptr);
    vdSetupConfirmThesholds(cs);
    EXPECT_EQ(cs->initial, c.initial);
    EXPECT_EQ(cs->period, c.period);
    vdDestroyConfirmSettings(cs);
  }
}

TEST(ConfirmTiming, FirstConfirmAfterTheInitialPeriodThenEveryPeriod) {
  DrivenClock clock;
  ScopedTestFlags flags("CONFIRMINIT:1 CONFIRMTXNTIME:3");
  ConfirmSettings *cs = vdNewConfirmSettings(0, 0, 0);
  ASSERT_NE(cs, nullptr);
  vdSetupConfirmThesholds(cs);
  vdConfirmStartTimer(cs);
  EXPECT_FALSE(vdConfirmDue(cs));
  advanceMs(1000);
  EXPECT_TRUE(vdConfirmDue(cs)) << "the initial period is over";
  vdConfirmCount(cs);
  vdConfirmStartTimer(cs);
  advanceMs(2000);
  EXPECT_FALSE(vdConfirmDue(cs)) << "later confirms wait for the longer period";
  advanceMs(1000);
  EXPECT_TRUE(vdConfirmDue(cs)) << "the longer period is over";
  EXPECT_EQ(vdConfirmsInTxn(cs), 1u);
  vdConfirmClearTxn(cs);
  EXPECT_EQ(vdConfirmsInTxn(cs), 0u);
  vdDestroyConfirmSettings(cs);
}

// CONFIRMINIT:0 asks for no wait before the first confirm; a 0-second timer
// never runs out, so without care no confirm would ever be sent.
TEST(ConfirmTiming, ZeroInitialPeriodMakesTheFirstConfirmDueAtOnce) {
  DrivenClock clock;
  ScopedTestFlags flags("CONFIRMINIT:0 CONFIRMTXNTIME:3");
  ConfirmSettings *cs = vdNewConfirmSettings(0, 0, 0);
  ASSERT_NE(cs, nullptr);
  vdSetupConfirmThesholds(cs);
  vdConfirmStartTimer(cs);
  EXPECT_TRUE(vdConfirmDue(cs)) << "no initial wait";
  vdConfirmCount(cs);
  vdConfirmStartTimer(cs);
  EXPECT_FALSE(vdConfirmDue(cs)) << "then the confirm period";
  advanceMs(2000);
  EXPECT_FALSE(vdConfirmDue(cs));
  advanceMs(1000);
  EXPECT_TRUE(vdConfirmDue(cs));
  vdDestroyConfirmSettings(cs);

  // End to end: a send of one object carries a confirm verb.
  EngineFixture f;
  f.write("z.bin", std::string(70000, 'z'));
  ASSERT_TRUE(f.start());
  f.ss.exchange();
  ASSERT_EQ(selectiveOf(f, "\\z.bin"), 0);
  EXPECT_EQ(countVerbs(f.ss.exchange(), "C:Confirm"), 1u);
}

TEST(ConfirmTiming, ConfirmVerbsTravelBetweenDataVerbsOfALongSend) {
  DrivenClock clock;
  ScopedTestFlags flags("CONFIRMINIT:1 CONFIRMTXNTIME:1");
  EngineFixture f;
  f.write("long.bin", std::string(400000, 'q'));
  ASSERT_TRUE(f.start());
  f.ss.exchange();
  // A send that lasts more than a second: each data verb takes a quarter
  // second of the driven clock.
  f.rec.reply = [](const Event &e) {
    if (e.type == cgMsgTimer && e.kind == PROG_VERB_SENT) advanceMs(250);
    return RC_CONTINUE;
  };
  ASSERT_EQ(selectiveOf(f, "\\long.bin"), 0);
  const auto ex = f.ss.exchange();
  const size_t confirms = countVerbs(ex, "C:Confirm");
  EXPECT_GE(confirms, 2u) << "after the first second, then about one a second";
  EXPECT_LE(confirms, 5u);
  EXPECT_EQ(countVerbs(ex, "S:ConfirmResp"), confirms);
  // Every confirm comes after the object's insert and before the end.
  const auto ins = std::find(ex.begin(), ex.end(), "C:BackIns");
  const auto conf = std::find(ex.begin(), ex.end(), "C:Confirm");
  const auto end = std::find(conf, ex.end(), "C:EndTxn");
  EXPECT_TRUE(ins < conf && conf < end);
  ASSERT_NE(activeRow(f.rows(), "LONG.BIN"), nullptr);
}

TEST(ConfirmTiming, RefusedConfirmIsReportedAndTheServerDecides) {
  DrivenClock clock;
  ScopedTestFlags flags("CONFIRMINIT:1");
  vldsrv::ServerConfig cfg;
  cfg.confirmVote = 2;
  EngineFixture f(cfg);
  f.write("c.bin", std::string(70000, 'c'));
  ASSERT_TRUE(f.start());
  f.rec.reply = [](const Event &e) {
    if (e.type == cgMsgTimer && e.kind == PROG_VERB_SENT) advanceMs(700);
    return RC_CONTINUE;
  };
  ASSERT_EQ(selectiveOf(f, "\\c.bin"), 0);
  // Message 69 carries 157; the client left the vote to the server, which
  // committed.
  bool saw157 = false;
  for (const auto &e : f.rec.events) saw157 |= e.type == cgMsgSent && e.rc == RC_CONFIRM_REFUSED;
  EXPECT_TRUE(saw157);
  EXPECT_EQ(f.rec.count(cgMsgFailed), 0u);
  EXPECT_EQ(f.rec.named(cgMsgCommitted), std::vector<std::string>{"\\c.bin"});
  EXPECT_NE(activeRow(f.rows(), "C.BIN"), nullptr);
}

TEST(TxnList, SpaceShortageRule) {
  struct Case {
    const char *what;
    uint8_t msgMode;
    uint8_t reason;
    size_t size;
    int runRc;     // fatal: the reason
    int failRc;    // else the object fails with it
  } cases[] = {
      {"quiet: the object fails", 0, 11, 100, 0, 11},
      {"reason 12 fails the object", 1, 12, 100, 0, 12},
      {"small object, few committed: fatal", 1, 11, 100, 11, 0},
      {"object above 300 KB: fails", 1, 11, 400000, 0, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture f;
    f.write("s.bin", std::string(c.size, 's'));
    ASSERT_TRUE(f.start());
    f.options.values()->msgMode = c.msgMode;
    f.ss.server().txnFaults().abortAt(1, c.reason);
    EXPECT_EQ(selectiveOf(f, "\\s.bin"), c.runRc);
    EXPECT_TRUE(f.active().empty());
    if (c.runRc == 0) {
      ASSERT_EQ(f.rec.count(cgMsgFailed), 1u);
      for (const auto &e : f.rec.events) {
        if (e.type == cgMsgFailed) {
          EXPECT_EQ(e.rc, c.failRc);
        }
      }
    } else {
      EXPECT_EQ(f.rec.count(cgMsgTxnFailed), 1u);
    }
  }
}

TEST(TxnList, SpaceShortageEndsTheRunAfterThreeRetries) {
  EngineFixture f;
  for (const char *n : {"a.txt", "b.txt", "c.txt", "d.txt"}) f.write(n, n);
  ASSERT_TRUE(f.start());
  f.options.values()->msgMode = 1;
  f.ss.server().txnFaults().abortAll(12);
  // The first abort held four objects: each is retried alone; three fail
  // with 12, the fourth shortage in a row ends the run, and that object,
  // not stored either, is reported failed as well.
  EXPECT_EQ(f.run(INCR_KIND_SELECTIVE, "", "\\*.txt", [](IncrRequest &r) { r.wildcard = 1; r.filesOnly = 1; }), 12);
  EXPECT_EQ(f.rec.count(cgMsgFailed), 4u);
  EXPECT_EQ(f.rec.count(cgMsgTxnFailed), 1u);
}

TEST(TxnList, ObjectsForDifferentDestinationsNeverShareATransaction) {
  EngineFixture f;
  for (const char *n : {"a1.txt", "a2.txt", "b1.txt", "a3.txt", "b2.txt"}) f.write(n, std::string(3000, n[0]));
  f.write("dir/keep", "x");
  ASSERT_TRUE(f.start());
  char poolA[] = "POOLA", poolB[] = "POOLB", name[] = "CG";
  CopyGroup cgA{name, 1, 0, 0, 0, 0, 0, 0, 4, 1, poolA, nullptr};
  CopyGroup cgB = cgA;
  cgB.destination = poolB;
  MgmtClass mcA{&cgA, nullptr, 1, name, name, 0, 0, 0, nullptr, nullptr};
  MgmtClass mcB = mcA;
  mcB.backupCG = &cgB;
  TxnList *l = tlCreate(f.session(), enginetest::Recorder::callback, 0, &f.rec);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(tlSetLimits(l, 10000000, 100, 1), 0);
  ASSERT_EQ(tlReset(l), 0);
  tlSetMode(l, TL_MODE_BACKUP);
  auto add = [&](const char *ll, MgmtClass *mc) {
    FileSpec *spec = fmNewFileSpec("D:", "", ll);
    fmSetFsID(spec, f.fsID);
    FioAttrib a{};
    ASSERT_EQ(fioGetAttrib(spec, &a), 0) << ll;
    a.mgmtClass = mc;
    a.mcId = mc->id;
    a.srvFlags |= 1;
    EXPECT_EQ(tlAddBackup(l, TXK_BACKUP_FILE, spec, &a), 0) << ll;
    fmDeleteFileSpec(spec);
  };
  add("\\a1.txt", &mcA);
  add("\\a2.txt", &mcA);
  add("\\b1.txt", &mcB);  // another destination: what is queued goes first
  add("\\a3.txt", &mcA);
  // A directory has no data and travels with any destination.
  FileSpec *dir = fmNewFileSpec("D:", "", "\\dir");
  fmSetFsID(dir, f.fsID);
  FioAttrib da{};
  ASSERT_EQ(fioGetAttrib(dir, &da), 0);
  da.mgmtClass = &mcB;
  da.mcId = mcB.id;
  EXPECT_EQ(tlAddBackup(l, TXK_BACKUP_DIR, dir, &da), 0);
  fmDeleteFileSpec(dir);
  add("\\b2.txt", &mcB);
  EXPECT_EQ(tlCommitFinal(l), 0);
  tlDestroy(l);
  // Transactions in order, each with the objects committed after its end.
  std::vector<std::vector<std::string>> txns;
  for (const auto &e : f.rec.events) {
    if (e.type == cgMsgTimer && e.kind == PROG_TXN_END) txns.emplace_back();
    if (e.type == cgMsgCommitted && !txns.empty()) txns.back().push_back(e.name);
  }
  ASSERT_EQ(txns.size(), 4u);
  EXPECT_EQ(txns[0], (std::vector<std::string>{"\\a1.txt", "\\a2.txt"}));
  EXPECT_EQ(txns[1], (std::vector<std::string>{"\\b1.txt"}));
  EXPECT_EQ(txns[2], (std::vector<std::string>{"\\a3.txt", "\\dir"}));
  EXPECT_EQ(txns[3], (std::vector<std::string>{"\\b2.txt"}));
}

TEST(TestFlags, NoDataInsertsObjectsWithoutDataVerbs) {
  ScopedTestFlags flags("NODATA");
  EngineFixture f;
  f.write("n.bin", std::string(50000, 'n'));
  ASSERT_TRUE(f.start());
  f.ss.exchange();
  ASSERT_EQ(selectiveOf(f, "\\n.bin"), 0);
  const auto ex = f.ss.exchange();
  EXPECT_EQ(countVerbs(ex, "C:BackIns"), 1u);
  EXPECT_EQ(countVerbs(ex, "C:Data"), 0u);
  const auto rows = f.rows();
  const auto *r = activeRow(rows, "N.BIN");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, 0u) << "estimate 0";
  EXPECT_TRUE(r->data.empty());
}

TEST(TestFlags, EndTxnTurnsTheServersCommitIntoAnAbort) {
  // With a value: every transaction ends as if the server aborted with it.
  {
    ScopedTestFlags flags("ENDTXN:4");
    EngineFixture f;
    f.write("e.txt", "e");
    ASSERT_TRUE(f.start());
    EXPECT_EQ(selectiveOf(f, "\\e.txt"), 0);
    EXPECT_EQ(f.rec.named(cgMsgFailed), std::vector<std::string>{"\\e.txt"});
    for (const auto &e : f.rec.events) {
      if (e.type == cgMsgFailed) {
        EXPECT_EQ(e.rc, 4);
      }
    }
  }
  // Without a value the user is asked, and the reason typed is taken.
  {
    ScopedTestFlags flags("ENDTXN");
    EngineFixture f;
    f.write("e.txt", "e");
    ASSERT_TRUE(f.start());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string answers = "y\n25\n";
    ASSERT_EQ(write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    close(fds[1]);
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);
    testing::internal::CaptureStdout();
    const int rc = selectiveOf(f, "\\e.txt");
    const std::string out = testing::internal::GetCapturedStdout();
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    EXPECT_EQ(rc, 25);
    EXPECT_NE(out.find("Abort txn? (y/n):"), std::string::npos);
    EXPECT_NE(out.find("abortReasonCode:"), std::string::npos);
  }
}

TEST(TxnList, FatalServerReasonsGoToTheErrorLog) {
  struct Case {
    uint8_t reason;
    std::vector<std::string> texts;
  } cases[] = {
      {25, {"reason 25", "could not store"}},
      {24, {"reason 24"}},
      {31, {"reason 31; the backup stops"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    ErrorLogFile log;
    ASSERT_TRUE(log.ok()) << log.rc();
    EngineFixture f;
    f.write("x.txt", "x");
    ASSERT_TRUE(f.start());
    log.open(f);
    f.ss.server().txnFaults().abortAt(1, c.reason);
    EXPECT_EQ(selectiveOf(f, "\\x.txt"), c.reason);
    for (const auto &t : c.texts) EXPECT_NE(log.text().find(t), std::string::npos) << log.text();
  }
  // Fatal without a message.
  ErrorLogFile log;
  ASSERT_TRUE(log.ok()) << log.rc();
  EngineFixture f;
  f.write("x.txt", "x");
  ASSERT_TRUE(f.start());
  log.open(f);
  f.ss.server().txnFaults().abortAt(1, 7);
  EXPECT_EQ(selectiveOf(f, "\\x.txt"), 7);
  EXPECT_EQ(log.text().find("reason 7"), std::string::npos);
}

TEST(InventoryBounds, RepliesWhoseLengthsDoNotFitAreRefused) {
  using namespace vldsrv;
  // BackActiveQryResp: hl and ll descriptors at 4 and 8, the attribute data's at 32.
  constexpr size_t kFixed = 36, kHl = 4, kLl = 8, kAttr = 32;
  auto reply = [&](const std::string &hl, const std::string &ll) {
    VerbBuilder vb(vBackActiveQryResp, kFixed);
    vb.text(kHl, hl);
    vb.text(kLl, ll);
    vb.text(kAttr, std::string(20, '\0'));
    return vb.finish();
  };
  struct Case {
    const char *what;
    Bytes head;
  } cases[] = {
      {"a name longer than any the client keeps", reply(std::string(3000, 'H'), "\\X")},
      {"a descriptor past the verb's end", [&] {
         Bytes b = reply("\\DIR", "\\X");
         put16(b, kLl + 2, 0x7000);  // the low-level name's length
         return b;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EngineFixture f;
    f.write("docs/a.txt", "a");
    ASSERT_TRUE(f.start());
    f.ss.server().inventory().settings().queryStreamHead = c.head;
    EXPECT_EQ(f.incremental(), RC_PROTOCOL_VIOLATION);
    EXPECT_EQ(f.rec.count(cgMsgStart), 0u);
    EXPECT_TRUE(f.active().empty());
  }
}
