// The restore statistics over scripted status callbacks: each message type
// with its reply, the mask of its update and the counts behind it; the
// replace prompt's record built from the local file and the server's copy;
// the skip question; the statistics written at the end of a run.

#include "reststat.h"

#include "afxtest.h"
#include "corrtabs.h"
#include "files_support.h"
#include "fmname.h"
#include "guirc.h"
#include "inv_support.h"
#include "ntfileio.h"
#include "restore_support.h"
#include "session.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using restoretest::messageText;
using restoretest::RecordingDisplay;

// One callback of a script with its record.
struct Step {
  // The scripts below fill these fields by position, so their order is part of every row:
  // {cgMsgFileExists, 0, 0, 0, 0, 2} sets replaceMode to 2, and the ninth value of a
  // cgMsgRestoring row is size. A new field belongs at the end, or the existing rows shift
  // silently.
  int type;
  int32_t rc = 0;
  uint64_t value = 0;
  double seconds = 0;
  int32_t mode = 0;
  uint8_t replaceMode = 0;
  // Set together with replaceMode 1, this gives the reply 144 without a question; the row that
  // uses it scripts no prompt answers.
  int32_t skipAllDenied = 0;
  uint32_t reconnect = 0;
  uint64_t size = 0;
};

// Plays the restore engine's part: scripts of steps go through the real status callback, while the
// display records each update and supplies the window's reply. The derived fixtures add local
// files or a server session.
class RestoreStatsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(messages.rc(), 0); }
  // Calls the callback once per step and returns the replies in script order. The status record
  // and its attributes are rebuilt on the stack for every step, so whatever one message leaves for
  // the next is held in st and its display, not in the record.
  std::vector<int> run(DcgRestoreStats &st, const std::vector<Step> &script) {
    std::vector<int> replies;
    for (const Step &s : script) {
      FioAttrib attrib{};
      attrib.size = U64ToNum64(s.size);
      RestoreStatus r{};
      r.fsID = 1;
      // The source names are upper case and the destination names lower case, so a check can tell
      // which pair was used: the display and the failed list are expected to show the lower-case
      // ones.
      r.hl = "\\DOCS";
      r.ll = "\\A.TXT";
      r.fs = "\\\\pc\\c$";
      r.destHl = "\\docs";
      r.destLl = "\\a.txt";
      r.attrib = &attrib;
      r.replaceMode = s.replaceMode;
      r.skipAllDenied = s.skipAllDenied;
      r.reconnectValue = s.reconnect;
      r.volume = "VOL1";
      r.volumeLocation = "shelf";
      replies.push_back(cgRestoreStatusCallback(s.type, &r, &st, s.rc, U64ToNum64(s.value), s.seconds, s.mode));
    }
    return replies;
  }
  // Returns the masks of the updates from index from on. Callers pass the count taken after the
  // attach, which leaves the attach's own refresh out of the comparison.
  std::vector<uint32_t> masks(size_t from) {
    std::vector<uint32_t> m;
    for (size_t i = from; i < display.updates.size(); ++i) m.push_back(display.updates[i].mask);
    return m;
  }
  restoretest::MessageLayer messages;
  filestest::CurrentOptions options;
  RecordingDisplay display;
};

// One row of the table. replies has one entry per step, but masks has one per display update, so a
// step that updates nothing leaves no entry there: a wait message followed by an object gives two
// replies and one mask.
struct ScriptCase {
  const char *name;
  std::vector<Step> script;
  std::vector<int> replies;
  std::vector<uint32_t> masks;
  std::function<void(const DcgRestoreDisplay &, const DcgRestoreStats &)> check;
  // Answers for the replace prompt, in the order it asks. The test fails if one is left over, so a
  // row lists exactly as many as its script should use up.
  std::vector<int> promptAnswers = {};
  // What the display answers to an update: 140 goes on, 101 stops the run. With 101 a failure or a
  // restored object is answered 101 too, but data unavailable still returns 140.
  int displayReply = 140;
};

// Builds a progress message. Mode decides what the bytes count for, as the large-object row shows:
// modes 1 and 2 move the object's bar (25000 + 25000 of 100000 is 50 percent), while modes 1 and 3
// add to the transferred bytes (25000 + 7 = 25007).
Step wakeup(uint64_t bytes, int32_t mode, double seconds = 1000) {
  Step s{cgMsgWakeup};
  s.value = bytes;
  s.mode = mode;
  s.seconds = seconds;
  return s;
}

// Each script starts after the attach's full refresh.
TEST_F(RestoreStatsTest, EachTypeGivesItsReplyMaskAndCounts) {
  const std::string restoring = messageText(15180);
  const std::vector<ScriptCase> cases = {
      {"start shows the preparing text", {{cgMsgRestStart}}, {140}, {0x4000},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(std::string(d.statusText), messageText(15183)); }},
      {"the first object switches the phase text, the next only the names",
       {{cgMsgRestoring, 0, 0, 0, 0, 0, 0, 0, 100}, {cgMsgRestoring, 0, 0, 0, 0, 0, 0, 0, 200}},
       {140, 140},
       {0x53e0, 0x13e0},
       [&](const DcgRestoreDisplay &d, const DcgRestoreStats &) {
         // The status text changes with the first object only: its mask 0x53e0 differs from the
         // second's 0x13e0 by 0x4000, the bit that also stands alone in rows where just the status
         // text changes.
         EXPECT_EQ(std::string(d.statusText), restoring);
         EXPECT_EQ(Num64ToU64(d.objectSize), 200u);
         EXPECT_STREQ(d.highLevelName, "\\docs");
         EXPECT_STREQ(d.lowLevelName, "\\a.txt");
         EXPECT_STREQ(d.fsDisplayName, "\\\\pc\\c$");
       }},
      {"restored counts as inspected and restored", {{cgMsgRestored}}, {140}, {0x5},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) {
         EXPECT_EQ(d.inspectedCount, 1u);
         EXPECT_EQ(d.restoredCount, 1u);
       }},
      {"a failure is counted, listed and shown as the last error", {{cgMsgRestFailed, 111}}, {140}, {0xb},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &st) {
         EXPECT_EQ(d.failedCount, 1u);
         EXPECT_EQ(d.inspectedCount, 1u);
         ASSERT_NE(st.FailedList(), nullptr);
         ASSERT_EQ(st.FailedList()->size(), 1u);
         // The failed list names the object by file space plus destination path and name, joined
         // without added separators because the parts bring their own backslashes.
         EXPECT_EQ(st.FailedList()->at(0).name, "\\\\pc\\c$\\docs\\a.txt");
         EXPECT_EQ(std::string(d.lastErrorText), st.FailedList()->at(0).text);
       }},
      {"REPLACE all or force replaces without asking and counts nothing",
       {{cgMsgFileExists, 0, 0, 0, 0, 2}, {cgMsgFileExists, 0, 0, 0, 0, 4}}, {141, 141}, {},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.inspectedCount, 0u); }},
      {"REPLACE never skips and counts the object", {{cgMsgFileExists, 0, 0, 0, 0, 3}}, {142}, {0x1},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.inspectedCount, 1u); }},
      {"REPLACE ask passes the prompt's answers on",
       {{cgMsgFileExists, 0, 0, 0, 0, 1}, {cgMsgFileExists, 0, 0, 0, 0, 1}, {cgMsgFileExists, 0, 0, 0, 0, 1}},
       {904, 905, 101}, {0x1, 0x1},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &st) {
         // Three questions but two inspected objects: the answer 101 aborts the run before the
         // third is counted, which is also why the row expects only two masks.
         EXPECT_EQ(d.inspectedCount, 2u);
         EXPECT_EQ(st.Aborted(), 1);
       },
       {904, 905, 101}},
      {"a second full disk is neither shown nor counted", {{cgMsgDiskFull, 111}, {cgMsgDiskFull, 111}}, {111, 111},
       {0xb},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.failedCount, 1u); }},
      {"access denied: skip all was chosen before", {{cgMsgAccessDenied, 106, 0, 0, 0, 1, 1}}, {144}, {0xb},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.failedCount, 1u); }},
      {"access denied: the prompt's replace is a retry and not a failure",
       {{cgMsgAccessDenied, 106, 0, 0, 0, 1}, {cgMsgAccessDenied, 106, 0, 0, 0, 1}}, {143, 144}, {0xb, 0xb},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.failedCount, 1u); },
       {141, 142}},
      {"media wait asks the holder", {{cgMsgRestWait}}, {910}, {}, nullptr},
      {"finished changes nothing", {{cgMsgFinished}}, {140}, {}, nullptr},
      {"progress of a large object moves the bar and the rates",
       {{cgMsgRestoring, 0, 0, 0, 0, 0, 0, 0, 100000}, wakeup(25000, 1), wakeup(25000, 2), wakeup(7, 3)},
       {140, 140, 140, 140},
       {0x53e0, 0x2c20, 0x2020, 0xc20},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) {
         EXPECT_EQ(d.objectPercent, 50u);
         EXPECT_EQ(Num64ToU64(d.bytesTransferred), 25007u);
         // Two of the three wakeups, at 1000 each, add to the network time, although all three
         // carry a time.
         EXPECT_DOUBLE_EQ(d.networkTime, 2000.0);
       }},
      {"a small object shows no per-object progress",
       {{cgMsgRestoring, 0, 0, 0, 0, 0, 0, 0, 100}, wakeup(50, 1)}, {140, 140}, {0x53e0, 0xc20},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.objectPercent, 0u); }},
      {"data unavailable counts a failure but no inspection", {{cgMsgDataUnavailable, 14}}, {140}, {0xa},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) {
         // The mask 0xa is the usual failure mask 0xb without bit 0x1, the bit that goes with the
         // inspected count, so the count stays at 0.
         EXPECT_EQ(d.failedCount, 1u);
         EXPECT_EQ(d.inspectedCount, 0u);
       }},
      {"read-only file", {{cgMsgFileReadonly, 106}}, {142}, {0xb},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.failedCount, 1u); }},
      {"directory restored and types without handler change nothing",
       {{cgMsgDirRest}, {18}, {19}, {0}, {25}, {-3}}, {140, 140, 140, 140, 140, 140}, {}, nullptr},
      {"size exceeded", {{cgMsgSizeExceeded, 166}}, {140}, {0xb},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(d.failedCount, 1u); }},
      {"after a wait message the next object shows the after-wait text",
       {{cgMsgWaitMsg}, {cgMsgRestoring, 0, 0, 0, 0, 0, 0, 0, 10}}, {140, 140}, {0x53e0},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) {
         EXPECT_EQ(std::string(d.statusText), messageText(15181));
       }},
      {"after a wait message any other type first goes back to restoring",
       {{cgMsgWaitMsg}, {cgMsgRestored}}, {140, 140}, {0x4000, 0x5},
       [&](const DcgRestoreDisplay &d, const DcgRestoreStats &) { EXPECT_EQ(std::string(d.statusText), restoring); }},
      {"a stop answered to the phase change after a wait message ends the run",
       {{cgMsgWaitMsg}, {cgMsgRestored}}, {140, 101}, {0x4000, 0x5},
       [](const DcgRestoreDisplay &, const DcgRestoreStats &st) { EXPECT_EQ(st.Aborted(), 1); }, {}, 101},
      {"waiting for files", {{cgMsgWaitForFiles}}, {140}, {0x4000},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) {
         EXPECT_EQ(std::string(d.statusText), messageText(15184));
       }},
      {"reconnection phases", {{20}, {21, 0, 0, 0, 0, 0, 0, 3}, {22}, {23}, {24}}, {140, 140, 140, 140, 140},
       {0x4002, 0x4020, 0x4002, 0x4002, 0x4000},
       [](const DcgRestoreDisplay &d, const DcgRestoreStats &) {
         EXPECT_EQ(std::string(d.statusText), messageText(15190)) << "23 leaves the status text";
         EXPECT_STREQ(d.lastErrorText, " ");
       }},
      {"a stop from the window ends a failure with 101",
       {{cgMsgDiskFull, 111}, {cgMsgFileReadonly, 106}, {cgMsgSizeExceeded, 166}, {cgMsgDataUnavailable, 14},
        {cgMsgRestored}},
       {101, 101, 101, 140, 101}, {0xb, 0xb, 0xb, 0xa, 0x5},
       [](const DcgRestoreDisplay &, const DcgRestoreStats &st) { EXPECT_EQ(st.Aborted(), 1); }, {}, 101},
  };
  // Every row gets a fresh display, prompt and statistics object, so counts, phase and pending
  // answers cannot leak from one row into the next.
  for (const ScriptCase &c : cases) {
    SCOPED_TRACE(c.name);
    display = RecordingDisplay{};
    // Must be set before the attach and after the reset above, which puts the default reply back.
    display.reply = c.displayReply;
    display.mediaReply = 910;
    restoretest::ScriptedReplacePrompt prompt(c.promptAnswers);
    DcgRestoreStats st(nullptr, nullptr, GUI_RUN_RESTORE, nullptr);
    st.cgAttachDisplay(&display);
    ASSERT_EQ(display.updates.size(), 1u);
    EXPECT_EQ(display.updates[0].mask, rmask::kFull);
    EXPECT_EQ(display.runKind_, GUI_RUN_RESTORE);
    // Attaching has already produced one update, so the script's own updates start at index 1.
    const size_t from = display.updates.size();
    EXPECT_EQ(run(st, c.script), c.replies);
    EXPECT_EQ(masks(from), c.masks);
    EXPECT_TRUE(prompt.answers.empty()) << "every scripted answer was asked for";
    // Rows without a check hold an empty function, and calling that would throw.
    if (c.check) c.check(st.Display(), st);
  }
}

TEST_F(RestoreStatsTest, MediaWaitShowsTheObjectAndItsVolume) {
  // Differs from the 910 used in the table, which shows that the reply is the display's own answer
  // and not a constant.
  display.mediaReply = 909;
  DcgRestoreStats st(nullptr, nullptr, GUI_RUN_RESTORE, nullptr);
  st.cgAttachDisplay(&display);
  EXPECT_EQ(run(st, {{cgMsgRestWait}}), std::vector<int>{909});
  EXPECT_EQ(display.mediaAsked, std::vector<std::string>{"\\\\pc\\c$\\docs\\a.txt|VOL1|shelf|1|0"});
}

// No display is attached here: the question is a message box, and its answer alone decides the
// reply. Yes gives 143, the same retry reply as for access denied, and No gives 101, which stops
// the run.
TEST_F(RestoreStatsTest, RestartNotPossibleAsksWhetherToStartAgain) {
  CTestMessageBoxes boxes;
  boxes.Answer(IDYES);
  boxes.Answer(IDNO);
  DcgRestoreStats st(nullptr, nullptr, GUI_RUN_RESTORE, nullptr);
  EXPECT_EQ(run(st, {{cgMsgRestartNotPossible}, {cgMsgRestartNotPossible}}), (std::vector<int>{143, 101}));
  ASSERT_EQ(boxes.Records().size(), 2u);
  EXPECT_NE(boxes.Records()[0].text.find("from the start"), std::string::npos) << boxes.Records()[0].text;
}

// A skip agreed while an object's data arrives becomes the reply to the
// next progress message only; at any other time nothing is asked.
TEST_F(RestoreStatsTest, SkipAgreedAnswersTheNextProgressOnce) {
  CTestMessageBoxes boxes;
  boxes.Answer(IDYES);
  DcgRestoreStats st(nullptr, nullptr, GUI_RUN_RESTORE, nullptr);
  st.cgAttachDisplay(&display);
  // A restored object leaves no data in transit, so the skip request that follows returns 0
  // without opening a box.
  run(st, {{cgMsgRestored}});
  EXPECT_EQ(st.cgAskSkip("a.txt", 0), 0);
  EXPECT_TRUE(boxes.Records().empty());
  // A progress message marks data as arriving, and from here on a skip request does ask.
  run(st, {wakeup(10, 1)});
  EXPECT_EQ(st.cgAskSkip("a.txt", 0), 159);
  ASSERT_EQ(boxes.Records().size(), 1u);
  // Compares just the first ten characters of the message, since the finished text has the file
  // name inserted; position 0 means that the box begins with them.
  EXPECT_EQ(boxes.Records()[0].text.find(messageText(15198).substr(0, 10)), 0u) << boxes.Records()[0].text;
  EXPECT_NE(boxes.Records()[0].text.find("a.txt"), std::string::npos);
  EXPECT_EQ(run(st, {wakeup(10, 1), wakeup(10, 1)}), (std::vector<int>{159, 140}));

  // With replace prompting, the text tells whether a replace was asked.
  boxes.Answer(IDNO);
  restoretest::ScriptedReplacePrompt prompt({141});
  // The replace question comes first and is answered 141, then data arrives, so the skip request
  // meets an object whose replacement was already agreed.
  run(st, {{cgMsgFileExists, 0, 0, 0, 0, 1}, wakeup(10, 1)});
  EXPECT_EQ(st.cgAskSkip("b.txt", 1), 0);
  EXPECT_NE(boxes.Records().back().text.find("replaces a file"), std::string::npos) << boxes.Records().back().text;
  // A declined skip leaves nothing pending, and the next progress message gets the normal 140.
  EXPECT_EQ(run(st, {wakeup(10, 1)}), std::vector<int>{140});
}

// ------------------------------------------------- the replace prompt's record

corrEntry g_entry{};
// Knows file space 7 alone, the number that ask() puts in its record; any other number finds
// nothing.
corrEntry *findEntry(ctObject *, int32_t fsID, const char *) { return fsID == 7 ? &g_entry : nullptr; }
const char *entryName(ctObject *, corrEntry *e) { return e ? e->name : nullptr; }

class ReplaceRecordTest : public RestoreStatsTest {
 protected:
  void SetUp() override {
    RestoreStatsTest::SetUp();
    std::filesystem::create_directories(dir.file("c/docs"));
    vldtest::writeFile(dir.file("c/docs/a.txt"), "local copy!");
    vldtest::writeFile(dir.file("c/server.txt"), "1234567");
    using namespace std::chrono;
    const auto year = [](int y) {
      return std::filesystem::file_time_type::clock::now() - hours(24 * 365 * (2026 - y));
    };
    // The times are set after the files are written, because writing would change them again, and
    // before the attributes are read below.
    std::filesystem::last_write_time(dir.file("c/docs/a.txt"), year(2024));
    std::filesystem::last_write_time(dir.file("c/server.txt"), year(2019));
    // Drive C: has to be mapped to the temporary directory before the file spec below is looked up
    // through it.
    platform = std::make_unique<vldtest::ScopedPlatform>("C=" + dir.file("c") + ",type=NTFS", "NT");
    fioResetFsTypeCache();
    std::unique_ptr<FileSpec, void (*)(FileSpec *)> s(fmNewFileSpec("C:", "", "\\server.txt"),
                                                       [](FileSpec *f) { fmDeleteFileSpec(f); });
    // From here on serverCopy holds the size and dates of server.txt, and ask() hands it to the
    // callback as the object's attributes.
    ASSERT_EQ(fioGetAttrib(s.get(), &serverCopy), 0);
    // The global entry borrows the fixture's own buffer, so it is valid only while this fixture
    // lives and is set again for every test.
    g_entry.name = name;
    table.ctFind = findEntry;
    table.ctGetName = entryName;
  }
  void TearDown() override {
    platform.reset();
    fioResetFsTypeCache();
  }
  // Sends one message about \docs plus destLl and returns the reply. A new statistics object per
  // call keeps earlier answers out; t may be null, and then the server path is shown without a
  // file space name.
  int ask(const char *destLl, int type, ctObject *t) {
    DcgRestoreStats st(nullptr, nullptr, GUI_RUN_RESTORE, t);
    RestoreStatus r{};
    r.fsID = 7;
    r.hl = "\\DOCS";
    r.ll = "\\A.TXT";
    r.fs = "C:";
    r.destHl = "\\docs";
    r.destLl = destLl;
    r.attrib = &serverCopy;
    // Mode 1 is the one that asks; the other modes in the table above are answered without the
    // prompt.
    r.replaceMode = 1;
    return cgRestoreStatusCallback(type, &r, &st, 0, Num64{}, 0, 0);
  }
  vldtest::TempDir dir;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  filestest::SecurityPrivilege privilege;
  FioAttrib serverCopy{};
  // The text is seven characters and its terminator, which fills the array exactly; a longer name
  // needs a larger array.
  char name[8] = "\\\\pc\\c$";
  ctObject table{};
};

TEST_F(ReplaceRecordTest, PromptShowsTheLocalFileAndTheServersCopy) {
  restoretest::ScriptedReplacePrompt prompt({141, 141});
  EXPECT_EQ(ask("\\a.txt", cgMsgFileExists, &table), 141);
  ASSERT_EQ(prompt.asked.size(), 1u);
  const restoretest::ReplaceAsked &a = prompt.asked[0];
  EXPECT_EQ(a.name, "a.txt");
  EXPECT_EQ(a.localPath, "C:\\docs");
  EXPECT_EQ(a.serverPath, "\\\\pc\\c$\\DOCS") << "the file space named from the table";
  // Looks for the number inside the text, so the formatting around it may vary; "local copy!" is
  // 11 bytes long.
  EXPECT_NE(a.localSize.find("11"), std::string::npos) << a.localSize;
  EXPECT_NE(a.serverSize.find("7"), std::string::npos) << a.serverSize;
  EXPECT_NE(a.localDate.find("2024"), std::string::npos) << a.localDate;
  EXPECT_NE(a.serverDate.find("2019"), std::string::npos) << a.serverDate;
  EXPECT_EQ(a.variant, 0);

  // Access denied is the prompt's other variant; its replace is a retry.
  EXPECT_EQ(ask("\\a.txt", cgMsgAccessDenied, nullptr), 143);
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[1].variant, 1);
  EXPECT_EQ(prompt.asked[1].serverPath, "\\DOCS") << "without a table only the path";
}

TEST_F(ReplaceRecordTest, MissingLocalFileShowsTheUnknownText) {
  restoretest::ScriptedReplacePrompt prompt({142});
  // No such file exists below C:\docs, yet the question is still asked and its answer is passed on
  // unchanged.
  EXPECT_EQ(ask("\\gone.txt", cgMsgFileExists, &table), 142);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].localDate, messageText(15662));
  EXPECT_EQ(prompt.asked[0].localSize, messageText(15662));
}

// ---------------------------------------------------- against the server

void selectEvent(vldsrv::Bytes &vector, int msgNo) {
  // The vector has one bit per message number from 14000 on, highest bit first. For 14956 the bit
  // is 956, which is byte 119 and mask 0x80 >> 4 = 0x08. The vector must already reach that far:
  // 14968, the highest number selected here, needs 122 bytes.
  const int bit = msgNo - 14000;
  vector[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
}

// Adds a live session to the scripted callbacks, with the statistics messages selected in the
// server's configuration before the client connects.
class RestoreStatsServerTest : public RestoreStatsTest {
 protected:
  void SetUp() override {
    RestoreStatsTest::SetUp();
    for (int m = 14003; m <= 14036; ++m) selectEvent(ss.config().eventVector, m);
    for (int m = 14952; m <= 14968; ++m) selectEvent(ss.config().eventVector, m);
    ASSERT_TRUE(ss.connect());
  }
  // Keeps the order in which the server lists the events, because the tests compare the whole
  // sequence and its first entry.
  std::vector<int> eventNumbers() {
    std::vector<int> n;
    for (const auto &e : ss.server().events()) n.push_back(e.msgNumber);
    return n;
  }
  filestest::ServerSession ss;
};

TEST_F(RestoreStatsServerTest, EndOfRunWritesTheStatisticsOnlyWhenSomethingHappened) {
  DcgRestoreStats idle(nullptr, ss.session(), GUI_RUN_RESTORE, nullptr);
  idle.cgAttachDisplay(&display);
  // With no callback before it, the end of the run still updates the display with the final text,
  // although it writes no event.
  idle.cgEndRestoreStatus();
  ss.exchange();
  EXPECT_TRUE(eventNumbers().empty()) << "nothing restored or failed: no statistics";
  EXPECT_EQ(std::string(display.updates.back().record.statusText), messageText(15185));
  EXPECT_EQ(display.updates.back().mask, 0x41e1u);

  // Runs without a display, so the statistics do not depend on a window being attached.
  DcgRestoreStats st(nullptr, ss.session(), GUI_RUN_RETRIEVE, nullptr);
  run(st, {{cgMsgRestored}, {cgMsgRestored}, wakeup(4096, 1)});
  st.cgEndRestoreStatus();
  ss.exchange();
  // The sequence is compared exactly, including 14964 coming last, after the higher numbers. A
  // retrieve opens with 14956, whereas the stopped restore in the next test opens with 14955.
  EXPECT_EQ(eventNumbers(), (std::vector<int>{14956, 14959, 14961, 14963, 14966, 14967, 14964}));
  const auto events = ss.server().events();
  ASSERT_FALSE(events.empty());
  // Two restored callbacks were sent, so the first line has to end in the count 2.
  EXPECT_NE(events[0].text.find(" 2\n"), std::string::npos) << events[0].text;
}

TEST_F(RestoreStatsServerTest, StoppedRunEndsWithTheStoppedText) {
  // The display answers 101 to its updates, so the first restored object already stops the run.
  display.reply = 101;
  DcgRestoreStats st(nullptr, ss.session(), GUI_RUN_RESTORE, nullptr);
  st.cgAttachDisplay(&display);
  run(st, {{cgMsgRestored}});
  st.cgEndRestoreStatus();
  EXPECT_EQ(std::string(display.updates.back().record.statusText), messageText(15186));
  ss.exchange();
  // That one object was restored before the stop took effect, which is enough for the statistics
  // to be written.
  EXPECT_EQ(eventNumbers().front(), 14955);
}

// A session that is down at the end gets no statistics.
TEST_F(RestoreStatsServerTest, SessionDownAtTheEndWritesNothing) {
  DcgRestoreStats st(nullptr, ss.session(), GUI_RUN_RESTORE, nullptr);
  // One restored object would normally lead to statistics, so the empty event list below is due to
  // the lost connection and not to an idle run.
  run(st, {{cgMsgRestored}});
  ss.server().dropConnection();
  st.cgEndRestoreStatus();
  EXPECT_TRUE(eventNumbers().empty());
}

}  // namespace
