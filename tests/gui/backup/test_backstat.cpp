// The backup statistics over scripted status-callback sequences: the reply
// to the engine, the mask each update carries and the counters behind it;
// failures listed and logged; the statistics written as client events at
// the end of a request; the archive-and-delete of the local file.

#include "backstat.h"

#include "afxtest.h"
#include "backup_support.h"
#include "estimat.h"
#include "files_support.h"
#include "fmname.h"
#include "guiprof.h"
#include "guirc.h"
#include "incr.h"
#include "inv_support.h"
#include "ntfileio.h"
#include "session.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using backuptest::messageText;
using backuptest::RecordingDisplay;
using backuptest::RecordingFailedList;

using SpecPtr = std::unique_ptr<FileSpec, void (*)(FileSpec *)>;
// The deleter travels with the pointer, so a spec is released through fmDeleteFileSpec whichever
// scope it ends in. The scripts only borrow the raw pointer from get(), so the SpecPtr must
// outlive the run that uses it.
SpecPtr spec(const char *fs, const char *hl, const char *ll) {
  return SpecPtr(fmNewFileSpec(fs, hl, ll), [](FileSpec *p) { fmDeleteFileSpec(p); });
}

// One message of a script.
struct Step {
  int type;
  TxnEntry entry{};
  ProgressRecord progress{};
  ReconnectRecord reconnect{};
  SystemDriveStatus status{};
  // The callback takes an untyped record, so the type decides which member it points to. Types not
  // listed, including made-up numbers such as 75 and 90, get the transaction entry. The pointer
  // leads into this Step, which must stay alive during the call.
  void *record() {
    switch (type) {
    case cgMsgTimer: return &progress;
    case cgMsgReopen: case cgMsgReopenTick: case cgMsgReopenSignOn: case cgMsgReopenDone: case cgMsgReopenFailed:
      return &reconnect;
    case cgMsgStatus: return &status;
    default: return &entry;
    }
  }
};

// The size goes only into the attributes; the byte counts of the entry stay zero unless
// committed() fills them. A script that needs a directory overwrites objType afterwards.
Step object(int type, FileSpec *s, uint64_t size, uint32_t kind = TXK_BACKUP_FILE, int rc = 0) {
  Step st{type};
  st.entry.spec = s;
  st.entry.kind = kind;
  st.entry.rc = rc;
  st.entry.attrib.size = U64ToNum64(size);
  st.entry.attrib.objType = FIO_OBJTYPE_FILE;
  return st;
}
// Note the argument order: bytes after compression come first, then bytes before. The size before
// compression also becomes the object's size in the attributes.
Step committed(FileSpec *s, uint32_t kind, uint64_t after, uint64_t before) {
  Step st = object(cgMsgCommitted, s, before, kind);
  st.entry.bytesSent = U64ToNum64(after);
  st.entry.bytesBefore = U64ToNum64(before);
  return st;
}
Step tick(uint32_t subKind, uint64_t bytes, double micros, uint8_t phase = PHASE_PLAIN) {
  Step st{cgMsgTimer};
  st.progress.subKind = subKind;
  st.progress.bytes = U64ToNum64(bytes);
  st.progress.micros = micros;
  st.progress.phase = phase;
  return st;
}
// The code is stored in both the status and the reconnect record, because record() hands over just
// one of them, by type. A reopen tick thus reads it as its attempt number, a status message as its
// status code.
Step other(int type, uint32_t code = 0) {
  Step st{type};
  st.status.status = code;
  st.reconnect.attempt = static_cast<uint32_t>(code);
  return st;
}

// The statistics object is a local of each test while the display is a member here, so the display
// outlives the statistics that point to it.
class BackupStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts come from messageText(), so a message layer that did not start ends the
    // test here instead of failing later comparisons.
    ASSERT_EQ(messages.rc(), 0);
    file = spec("\\\\pc\\c$", "\\docs", "\\a.txt");
  }
  // Runs the script; the replies in order.
  std::vector<int> run(DcgBackupStats &st, std::vector<Step> script) {
    std::vector<int> replies;
    // One callback call gives exactly one reply, while an update of the display is optional. That
    // is why some cases expect more replies than masks.
    for (Step &s : script) replies.push_back(cgBackupStatusCallback(s.type, s.record(), &st));
    return replies;
  }
  // Index 0 is the full refresh sent by the attach; tests pass 1 to see only what their script
  // caused.
  std::vector<uint32_t> masks(size_t from = 0) {
    std::vector<uint32_t> m;
    for (size_t i = from; i < display.updates.size(); ++i) m.push_back(display.updates[i].mask);
    return m;
  }
  backuptest::MessageLayer messages;
  filestest::CurrentOptions options;
  RecordingDisplay display;
  // A unique_ptr with a function pointer as deleter needs one even while empty. The assignment in
  // SetUp replaces this do-nothing deleter together with the pointer.
  SpecPtr file{nullptr, [](FileSpec *) {}};
};

struct ScriptCase {
  const char *name;
  // The script is built by a function because its steps need the fixture's FileSpec, which exists
  // only once SetUp has run.
  std::function<std::vector<Step>(FileSpec *)> script;
  std::vector<int> replies;
  std::vector<uint32_t> masks;
  std::function<void(const DcgBackupDisplay &)> check;
};

// Each script starts after the attach's full refresh.
TEST_F(BackupStatsTest, ScriptedSequencesGiveTheirRepliesMasksAndCounts) {
  // The masks are written as numbers so that single bits can be compared between steps. A first
  // start gives 0x113e0 and a second 0x13e0: the difference, 0x10000, is the bit that goes with a
  // new status line.
  const std::vector<ScriptCase> cases = {
      {"a first start switches to sending, a second only updates the names",
       [](FileSpec *f) { return std::vector<Step>{object(cgMsgStart, f, 100), object(cgMsgStart, f, 200)}; },
       {140, 140},
       {0x113e0, 0x13e0},
       [](const DcgBackupDisplay &d) {
         EXPECT_EQ(std::string(d.statusText), messageText(15180));
         EXPECT_EQ(Num64ToU64(d.objectSize), 200u);
         EXPECT_STREQ(d.highLevelName, "\\docs");
         EXPECT_STREQ(d.lowLevelName, "\\a.txt");
       }},
      {"a committed file counts as sent with its compression",
       [](FileSpec *f) { return std::vector<Step>{committed(f, TXK_BACKUP_FILE, 300, 1000)}; },
       {140},
       {0x4005},
       [](const DcgBackupDisplay &d) {
         EXPECT_EQ(d.sentCount, 1u);
         // 300 of 1000 bytes were left after compression, so (1000 - 300) / 1000 gives 70.
         EXPECT_EQ(d.compressionPercent, 70);
         EXPECT_EQ(Num64ToU64(d.preCompressBytes), 1000u);
       }},
      {"each committed kind has its counter and bit",
       [](FileSpec *f) {
         // Bit 0x1 comes with each of these commits, and the other bit names the counter that
         // moved. TXK_UPDATE and kind 27 share a counter, hence the 2 below, and
         // TXK_ARCHIVE_PARENT sets no bit beyond 0x1.
         return std::vector<Step>{committed(f, TXK_EXPIRE, 0, 0), committed(f, TXK_ARCH_DELETE, 0, 0),
                                  committed(f, TXK_REBIND, 0, 0), committed(f, TXK_UPDATE, 0, 0),
                                  committed(f, 27, 0, 0), committed(f, TXK_ARCHIVE_PARENT, 0, 0)};
       },
       {140, 140, 140, 140, 140, 140},
       {0x3, 0x80001, 0x40001, 0x20001, 0x20001, 0x1},
       [](const DcgBackupDisplay &d) {
         EXPECT_EQ(d.kind5Count, 1u);
         EXPECT_EQ(d.kind7Count, 1u);
         EXPECT_EQ(d.kind8Count, 1u);
         EXPECT_EQ(d.kind9Count, 2u);
         EXPECT_EQ(d.sentCount, 0u);
         EXPECT_EQ(d.compressionPercent, 0) << "nothing sent: no compression figure";
       }},
      {"ticks of a big object move its percentage; sent bytes add to the totals",
       [](FileSpec *f) {
         // The first tick's 0x2c20 joins 0x2000 for the percentage with 0xc00 for the totals.
         // PROG_TICK drops the 0xc00 because it adds nothing to the totals, and the last tick
         // drops the 0x2000.
         return std::vector<Step>{object(cgMsgStart, f, 65536), tick(PROG_VERB_SENT, 16384, 2000),
                                  tick(PROG_TICK, 16384, 0), tick(PROG_VERB_SENT, 100, 10, PHASE_COMP_SEND)};
       },
       {140, 140, 140, 140},
       {0x113e0, 0x2c20, 0x2020, 0xc20},
       [](const DcgBackupDisplay &d) {
         // Both kinds of tick advance the object: 16384 + 16384 of 65536 bytes is 50%. The total
         // takes only the PROG_VERB_SENT bytes, 16384 + 100 = 16484, and the network time is 2000
         // + 10.
         EXPECT_EQ(d.objectPercent, 50);
         EXPECT_EQ(Num64ToU64(d.bytesTransferred), 16484u);
         EXPECT_DOUBLE_EQ(d.networkTime, 2010.0);
       }},
      {"a small object or a directory leaves the percentage alone",
       [](FileSpec *f) {
         // At 1 MB the directory is larger than the 65536-byte file whose percentage does move, so
         // its type alone must hold the figure back. For the 32766-byte file, 1000 bytes would
         // have shown as 3%.
         Step dir = object(cgMsgStart, f, 1 << 20);
         dir.entry.attrib.objType = FIO_OBJTYPE_DIR;
         return std::vector<Step>{object(cgMsgStart, f, 32766), tick(PROG_VERB_SENT, 1000, 5), dir,
                                  tick(PROG_TICK, 1000, 0)};
       },
       {140, 140, 140, 140},
       {0x113e0, 0xc20, 0x13e0, 0x20},
       [](const DcgBackupDisplay &d) { EXPECT_EQ(d.objectPercent, 0); }},
      {"other types: 71 continues, unknown ones are answered with their number, 69 is not shown",
       [](FileSpec *f) {
         // The empty mask list is part of the check: none of these four messages may reach the
         // display, although each one still needs its reply.
         return std::vector<Step>{other(cgMsgTxnFailed), other(75), other(90), object(cgMsgSent, f, 1)};
       },
       {140, 75, 90, 140},
       {},
       nullptr},
      {"reconnection messages set the status and error lines",
       [](FileSpec *) {
         return std::vector<Step>{other(cgMsgReopen), other(cgMsgReopenSignOn), other(cgMsgReopenDone),
                                  other(cgMsgReopenFailed), other(cgMsgReopenTick, 3)};
       },
       {140, 140, 140, 140, 140},
       {0x18000, 0x18000, 0x18000, 0x10000, 0x10020},
       [](const DcgBackupDisplay &d) {
         // The line holds one blank and is not empty. That matters to guiStoreBackupRates, which
         // learns nothing from a record with a blank here but does learn from one with an empty
         // text.
         EXPECT_STREQ(d.lastErrorText, " ");
         EXPECT_NE(std::string(d.statusText).find("attempt 3"), std::string::npos) << d.statusText;
       }},
      {"the system-drive step shows codes 4 and 5 only",
       [](FileSpec *) { return std::vector<Step>{other(cgMsgStatus, 4), other(cgMsgStatus, 7), other(cgMsgStatus, 5)}; },
       {140, 140, 140},
       {0x10000, 0x10000},
       [](const DcgBackupDisplay &d) { EXPECT_EQ(std::string(d.statusText), messageText(5168)); }},
      {"an informational wait shows the next start as waiting for media",
       [](FileSpec *f) {
         // The last argument is the entry's rc: 1 makes the wait informational, while 0 brings up
         // the media prompt in a later test. The wait itself updates nothing; the start after it
         // carries the status bit 0x10000, and the start after the tick no longer does.
         return std::vector<Step>{object(cgMsgWait, f, 0, 0, 1), object(cgMsgStart, f, 10),
                                  tick(PROG_VERB_SENT, 10, 1), object(cgMsgStart, f, 10)};
       },
       {140, 140, 140, 140},
       {0x113e0, 0xc20, 0x13e0},
       [](const DcgBackupDisplay &d) { EXPECT_EQ(Num64ToU64(d.bytesTransferred), 10u); }},
      {"an excluded object is shown but neither counted nor listed",
       [](FileSpec *f) { return std::vector<Step>{object(cgMsgFailed, f, 0, TXK_BACKUP_FILE, 185)}; },
       {140},
       {0x1},
       [](const DcgBackupDisplay &d) {
         EXPECT_EQ(d.failedCount, 0u);
         // The list is created by the first failure that is listed, so after an excluded object
         // alone it is still null.
         EXPECT_EQ(d.failedList, nullptr);
         EXPECT_EQ(std::string(d.lastErrorText), messageText(DcgRCMap::cgMap(185)));
       }},
      {"a failure is counted, listed and shown",
       [](FileSpec *f) {
         return std::vector<Step>{object(cgMsgFailed, f, 0, TXK_BACKUP_FILE, 601),
                                  object(cgMsgFailed, f, 0, TXK_BACKUP_FILE, 152)};
       },
       {140, 140},
       {0x8009, 0x8009},
       [](const DcgBackupDisplay &d) {
         EXPECT_EQ(d.failedCount, 2u);
         // Inside a lambda an ASSERT leaves only the lambda, which is enough to protect the
         // dereferences below it.
         ASSERT_NE(d.failedList, nullptr);
         ASSERT_EQ(d.failedList->size(), 2u);
         EXPECT_EQ((*d.failedList)[0].message, DcgRCMap::cgMap(601));
         EXPECT_NE((*d.failedList)[0].name.find("\\docs\\a.txt"), std::string::npos) << (*d.failedList)[0].name;
         // The list keeps both failures in order of arrival, while the error line shows only the
         // latest, here 152.
         EXPECT_EQ(std::string(d.lastErrorText), messageText(DcgRCMap::cgMap(152)));
       }},
  };
  for (const ScriptCase &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplay fresh;
    // The display is shared by all cases, so updates of the previous one must go before the
    // attach. The statistics object is new for each case and starts its counters from zero.
    display.updates.clear();
    DcgBackupStats st(nullptr, nullptr, GUI_RUN_BACKUP);
    st.cgInitBackupStatus();
    st.cgAttachDisplay(&display);
    // masks(1) below relies on the attach having produced exactly one update, so anything else
    // ends the test.
    ASSERT_EQ(masks(), std::vector<uint32_t>{bmask::kFull});
    EXPECT_EQ(run(st, c.script(file.get())), c.replies);
    EXPECT_EQ(masks(1), c.masks);
    if (c.check) c.check(st.Display());
  }
}

// The names of the inspected objects are refreshed for the first 50 and
// then once every 50; the first one also switches to inspecting.
TEST_F(BackupStatsTest, ProcessedObjectsRefreshTheNamesEvery50) {
  DcgBackupStats st(nullptr, nullptr, GUI_RUN_BACKUP);
  st.cgInitBackupStatus();
  st.cgAttachDisplay(&display);
  std::vector<Step> script;
  for (int i = 0; i < 101; ++i) script.push_back(object(cgMsgProcessed, file.get(), 1));
  run(st, script);
  const auto m = masks(1);
  // There is one update per object even when no name is refreshed; those calls simply carry the
  // mask 0.
  ASSERT_EQ(m.size(), 101u);
  // This is 0x1e1, the refresh of the names, plus the status bit 0x10000 for the switch to
  // inspecting.
  EXPECT_EQ(m[0], 0x101e1u);
  for (size_t i = 1; i < 50; ++i) EXPECT_EQ(m[i], 0x1e1u) << i;
  for (size_t i = 50; i < 99; ++i) EXPECT_EQ(m[i], 0u) << i;
  EXPECT_EQ(m[99], 0x1e1u) << "the 100th is 50 after the last refresh";
  EXPECT_EQ(m[100], 0u);
  EXPECT_EQ(st.Display().inspectedCount, 101u);
  EXPECT_EQ(std::string(st.Display().statusText), messageText(15182));
}

// A skip is offered only while an object is being sent; after a Yes exactly
// one later tick replies 159. A stop from the window sets the final line.
TEST_F(BackupStatsTest, SkipAnsweredOnceAndStopShowsStopped) {
  CTestMessageBoxes boxes;
  DcgBackupStats st(nullptr, nullptr, GUI_RUN_BACKUP);
  st.cgInitBackupStatus();
  st.cgAttachDisplay(&display);
  run(st, {object(cgMsgStart, file.get(), 100000)});
  // A started object is not enough: the question is only asked once a tick has shown bytes moving.
  // Until then the call returns 0 without opening a box.
  EXPECT_EQ(st.cgAskSkip("C:\\docs\\a.txt"), 0) << "no tick yet: nothing to skip";
  EXPECT_TRUE(boxes.Records().empty());
  run(st, {tick(PROG_VERB_SENT, 10, 1)});
  boxes.Answer(IDNO);
  EXPECT_EQ(st.cgAskSkip("C:\\docs\\a.txt"), 0);
  boxes.Answer(IDYES);
  EXPECT_EQ(st.cgAskSkip("C:\\docs\\a.txt"), 159);
  ASSERT_EQ(boxes.Records().size(), 2u);
  EXPECT_NE(boxes.Records()[1].text.find("C:\\docs\\a.txt"), std::string::npos);
  EXPECT_EQ(boxes.Records()[1].caption, messageText(15153));
  // The Yes is remembered by the statistics and used up by the next tick, so the second tick gets
  // the normal 140 again.
  EXPECT_EQ(run(st, {tick(PROG_VERB_SENT, 10, 1), tick(PROG_VERB_SENT, 10, 1)}), (std::vector<int>{159, 140}));

  // The window stops a run through the reply to its update: the callback passes 101 on to the
  // engine. The stop is also remembered, because cgEndBackupStatus then shows the stopped text.
  display.reply = 101;
  EXPECT_EQ(run(st, {tick(PROG_TICK, 10, 0)}), std::vector<int>{101});
  st.cgEndBackupStatus();
  EXPECT_EQ(display.updates.back().mask, 0x109e1u);
  EXPECT_EQ(std::string(display.updates.back().record.statusText), messageText(15186));
}

// A wait that needs an answer asks the prompt with the object's name and
// both skip choices disabled, and hands its reply to the engine.
TEST_F(BackupStatsTest, MediaWaitAsksThePromptWithSkipsDisabled) {
  DcgBackupStats st(nullptr, nullptr, GUI_RUN_BACKUP);
  st.cgInitBackupStatus();
  st.cgAttachDisplay(&display);
  // An arbitrary number shows that the prompt's answer goes to the engine unchanged.
  display.mediaReply = 909;
  EXPECT_EQ(run(st, {object(cgMsgWait, file.get(), 0, 0, 0)}), std::vector<int>{909});
  ASSERT_EQ(display.mediaAsked.size(), 1u);
  // The recording display writes the name and then the two skip choices; 0|0 means that both are
  // disabled.
  EXPECT_NE(display.mediaAsked[0].find("\\docs\\a.txt|0|0"), std::string::npos) << display.mediaAsked[0];
}

// Stands in for the function that creates the failed list and behaves as if the allocation had
// failed.
std::vector<DcgFailedObject> *noMemory() { return nullptr; }

// When the failed list cannot be made the engine gets 102, and the error
// log writes again afterwards (the switch comes back on that path too).
TEST_F(BackupStatsTest, NoMemoryForTheFailedListEndsTheRunAndRestoresTheErrorLog) {
  // The settings are compared by address, so after the failure the very same settings object must
  // be active again, not an equal copy.
  const NlsLogSettings *before = nlGetLogSettings();
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(nlGetLogging(), 1);
  vldtest::ScopedHook maker(guiSetFailedListMaker, noMemory);
  DcgBackupStats st(nullptr, nullptr, GUI_RUN_BACKUP);
  st.cgInitBackupStatus();
  st.cgAttachDisplay(&display);
  EXPECT_EQ(run(st, {object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 601)}), std::vector<int>{102});
  EXPECT_EQ(nlGetLogSettings(), before);
  EXPECT_EQ(nlGetLogging(), 1);
  EXPECT_EQ(st.FailedList(), nullptr);
  // The excluded path and a listed failure restore it as well.
  guiSetFailedListMaker(nullptr);
  // The hook has just been set back to the default maker, so the same statistics object can now
  // list failures. Both ways of leaving the failure handling are exercised in one run.
  run(st, {object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 185),
           object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 601)});
  EXPECT_EQ(nlGetLogSettings(), before);
  EXPECT_EQ(nlGetLogging(), 1);
}

// A failed-objects window attached gets every listed failure.
TEST_F(BackupStatsTest, AttachedFailedWindowReceivesEachFailure) {
  // Declared before the statistics so that it is destroyed after them.
  RecordingFailedList window;
  DcgBackupStats st(nullptr, nullptr, GUI_RUN_BACKUP);
  st.cgInitBackupStatus();
  st.cgAttachDisplay(&display);
  run(st, {object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 152)});
  st.cgSetFailedList(&window);
  run(st, {object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 185),
           object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 601)});
  ASSERT_EQ(window.names.size(), 1u) << "only failures after the attach, excluded ones never";
  st.cgSetFailedList(nullptr);
  run(st, {object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 601)});
  EXPECT_EQ(window.names.size(), 1u);
  // The list keeps every listed failure whether or not a window is attached: 152, 601 and 601. The
  // excluded 185 is missing here too.
  EXPECT_EQ(st.FailedList()->size(), 3u);
  st.cgDetachDisplay();
  EXPECT_EQ(display.closed, 1);
}

// ---------------------------------------------------- against the server

void selectEvent(vldsrv::Bytes &vector, int msgNo) {
  // The vector has one bit per message from 14000 on, highest bit of each byte first. 14003 is bit
  // 3, so byte 0 gets 0x10; 14952 is bit 952, so byte 119 gets 0x80. Numbers below 14000 or beyond
  // the vector's end are not checked for.
  const int bit = msgNo - 14000;
  vector[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
}

class BackupStatsServerTest : public BackupStatsTest {
 protected:
  void SetUp() override {
    BackupStatsTest::SetUp();
    // The events are selected before the connection is made, so the session starts with them
    // enabled: the failure messages here and the statistics in the next loop.
    for (int m = 14003; m <= 14036; ++m) selectEvent(ss.config().eventVector, m);
    for (int m = 14952; m <= 14968; ++m) selectEvent(ss.config().eventVector, m);
    ASSERT_TRUE(ss.connect());
  }
  std::vector<int> eventNumbers() {
    // The server's list is never cleared between requests, so a second request's events follow
    // those of the first.
    std::vector<int> n;
    for (const auto &e : ss.server().events()) n.push_back(e.msgNumber);
    return n;
  }
  filestest::ServerSession ss;
};

// The end of each request writes the running totals as client events, in
// their order, and a run with nothing inspected writes none.
TEST_F(BackupStatsServerTest, EndOfRequestWritesTheStatisticsEvents) {
  DcgBackupStats st(nullptr, ss.session(), GUI_RUN_BACKUP);
  st.cgInitBackupStatus();
  st.cgAttachDisplay(&display);
  st.cgEndBackupStatus();
  // Events are looked at only after an exchange with the server; without it, an empty list would
  // prove nothing.
  ss.exchange();
  EXPECT_TRUE(eventNumbers().empty()) << "nothing inspected: no statistics";

  run(st, {object(cgMsgProcessed, file.get(), 1), object(cgMsgStart, file.get(), 5000),
           tick(PROG_VERB_SENT, 5000, 100000), committed(file.get(), TXK_BACKUP_FILE, 2500, 5000)});
  st.cgEndBackupStatus();
  ss.exchange();
  // The numbers do not ascend, so the sequence itself is compared. Index 10 is 14968, the
  // compression event, which shows 50% for 2500 of 5000 bytes.
  const std::vector<int> order = {14952, 14954, 14958, 14960, 14957, 14959,
                                  14961, 14963, 14966, 14967, 14968, 14964};
  EXPECT_EQ(eventNumbers(), order);
  const auto events = ss.server().events();
  EXPECT_NE(events[0].text.find(" 1\n"), std::string::npos) << events[0].text;
  EXPECT_NE(events[1].text.find("backed up"), std::string::npos) << events[1].text;
  EXPECT_NE(events[10].text.find("50%"), std::string::npos) << events[10].text;

  // An archive counts its sent objects as archived; totals keep running.
  DcgBackupStats arch(nullptr, ss.session(), GUI_RUN_ARCHIVE);
  arch.cgInitBackupStatus();
  // No display is attached here, and nothing is sent: two inspected objects are enough to have the
  // statistics written.
  run(arch, {object(cgMsgProcessed, file.get(), 1), object(cgMsgProcessed, file.get(), 1)});
  arch.cgEndBackupStatus();
  ss.exchange();
  const auto all = ss.server().events();
  // Twelve events per request make 24. The archive's begin at index 12, and the one at 13 is 14953
  // where the backup had 14954.
  ASSERT_EQ(all.size(), 2 * order.size());
  EXPECT_EQ(all[order.size() + 1].msgNumber, 14953);
  EXPECT_NE(all[order.size()].text.find(" 2\n"), std::string::npos) << all[order.size()].text;
}

// A failure whose message the server's event log takes goes there.
TEST_F(BackupStatsServerTest, FailureIsLoggedToTheServer) {
  DcgBackupStats st(nullptr, ss.session(), GUI_RUN_BACKUP);
  st.cgInitBackupStatus();
  run(st, {object(cgMsgFailed, file.get(), 0, TXK_BACKUP_FILE, 601)});
  // The request is not ended in this test, so the event is flushed by hand before the exchange.
  ss.session()->sessFlushEvent(ss.session());
  ss.exchange();
  EXPECT_EQ(eventNumbers(), std::vector<int>{14003});
}

// ------------------------------------------ archive and delete, locally

class ArchiveDeleteTest : public BackupStatsTest {
 protected:
  // The drives must be mapped first: the file system types cached for the previous platform are
  // then dropped, and the error log can be opened on D:, which is the folder "d" of the tree.
  void SetUp() override {
    BackupStatsTest::SetUp();
    std::filesystem::create_directories(tree.file("c/docs"));
    std::filesystem::create_directories(tree.file("d"));
    platform = std::make_unique<vldtest::ScopedPlatform>(
        "C=" + tree.file("c") + ",type=NTFS;D=" + tree.file("d") + ",type=NTFS", "NT");
    fioResetFsTypeCache();
    messages.setErrorLog("D:\\errlog.txt");
  }
  void TearDown() override {
    // The log leaves D: before the platform that maps the drive goes away. The cache is reset
    // last, so the next test does not see these drives.
    messages.setErrorLog("");
    platform.reset();
    fioResetFsTypeCache();
  }
  std::string errorLog() {
    const std::string p = tree.file("d/errlog.txt");
    // A log that was never written reads as empty, so a failed search reports a plain mismatch
    // instead of a read error.
    return std::filesystem::exists(p) ? vldtest::readFile(p) : "";
  }
  vldtest::TempDir tree;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  filestest::SecurityPrivilege privilege;
};

// The archived file is deleted; one that changed while it was read stays,
// and that is a failure the user sees: counted, listed and logged.
TEST_F(ArchiveDeleteTest, FailedLocalDeleteIsCountedListedAndLogged) {
  vldtest::writeFile(tree.file("c/docs/gone.txt"), "archived");
  vldtest::writeFile(tree.file("c/docs/kept.txt"), "archived");
  auto gone = spec("C:", "\\docs", "\\gone.txt");
  auto kept = spec("C:", "\\docs", "\\kept.txt");
  Step a = committed(gone.get(), TXK_ARCHIVE_DELFILE, 8, 8);
  Step b = committed(kept.get(), TXK_ARCHIVE_DELFILE, 8, 8);
  // The real attributes replace the ones committed() made up, so the entry describes the file as
  // it is on disk.
  ASSERT_EQ(fioGetAttrib(gone.get(), &a.entry.attrib), 0);
  ASSERT_EQ(fioGetAttrib(kept.get(), &b.entry.attrib), 0);
  // This one field separates the two files: it marks the second as sent again because it changed
  // during reading, and that keeps it from being deleted.
  b.entry.changeResends = 1;

  RecordingFailedList window;
  DcgBackupStats st(nullptr, nullptr, GUI_RUN_ARCHIVE);
  st.cgInitBackupStatus();
  st.cgAttachDisplay(&display);
  st.cgSetFailedList(&window);
  // A failed local delete does not disturb the engine, which gets 140 for both files.
  EXPECT_EQ(run(st, {a, b}), (std::vector<int>{140, 140}));
  EXPECT_FALSE(std::filesystem::exists(tree.file("c/docs/gone.txt")));
  EXPECT_TRUE(std::filesystem::exists(tree.file("c/docs/kept.txt")));
  // The second mask is the first plus 0x8008, the error line and failure bits also seen in 0x8009.
  // Commit and failure are reported in a single update.
  EXPECT_EQ(masks(1), (std::vector<uint32_t>{0x84005, 0x8c00d}));
  const DcgBackupDisplay &d = st.Display();
  EXPECT_EQ(d.sentCount, 2u) << "both are archived on the server";
  EXPECT_EQ(d.kind7Count, 2u);
  EXPECT_EQ(d.failedCount, 1u);
  ASSERT_EQ(window.names.size(), 1u);
  EXPECT_NE(window.names[0].find("kept.txt"), std::string::npos) << window.names[0];
  const std::string text = messageText(DcgRCMap::cgMap(153));
  EXPECT_EQ(std::string(d.lastErrorText), text);
  // Only the first 20 characters are searched for, so the check does not depend on how the log
  // lays out the rest of a long message.
  EXPECT_NE(errorLog().find(text.substr(0, 20)), std::string::npos) << errorLog();

  // The estimate learns nothing from a request that ended with a failure.
  BaseDataClass profile(tree.file("vld.ini").c_str());
  profile.SetInt("probe", 1);
  DcgEstimate est(&profile, "SRV");
  // The estimate is attached just before the end of the request, since that is when the rates
  // would be handed to it. GetInt returning 0 means the key was never stored.
  st.cgSetEstimate(&est);
  st.cgEndBackupStatus();
  int v = 0;
  EXPECT_EQ(profile.GetInt("SRV.transferRate", &v), 0);
}

}  // namespace
