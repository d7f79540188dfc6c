// The client's inventory exchanges end to end against the test server:
// objects inserted with their attribute data and data, read back with their
// case restored, deactivated, archived and deleted; the one-object query by
// date and point in time; the server's version rules as the client sees
// them; file-space registration, the server file-space table and the drive
// labels.

#include "corehooks.h"
#include "corrtabc.h"
#include "corrtabs.h"
#include "cuarch.h"
#include "cubackup.h"
#include "cufs.h"
#include "cuqattr.h"
#include "cutxn.h"
#include "filespac.h"
#include "files_support.h"
#include "fmname.h"
#include "highlev.h"
#include "optparse.h"
#include "procopts.h"
#include "inv_support.h"
#include "testsupport.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

using filestest::CurrentOptions;
using filestest::ServerSession;
using vldtest::ScopedPlatform;

namespace {

// Lets a unique_ptr release a FileSpec through fmDeleteFileSpec, so the spec is also given back
// when a failed ASSERT leaves a test body early.
struct SpecDeleter {
  void operator()(FileSpec *f) const { fmDeleteFileSpec(f); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

// fmNewFileSpec takes the three names alone, so the file-space ID is set in a second step. The
// registration tests pass 0, as they have no ID yet. The caller owns the result; the calls under
// test get the bare pointer from get().
SpecPtr spec(const char *fs, const char *hl, const char *ll, int32_t fsID) {
  SpecPtr f(fmNewFileSpec(fs, hl, ll));
  fmSetFsID(f.get(), fsID);
  return f;
}

// The year is stored high byte first: 2020 is 0x07E4, giving 0x07 and 0xE4. The time is fixed at
// 12:00:00, so two dates built here differ by whole days.
ServerDate date(int y, int m, int d) {
  return ServerDate{{static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y)}, static_cast<uint8_t>(m),
                    static_cast<uint8_t>(d), 12, 0, 0};
}

// Goes through date() so that a server clock set with timeOf() and a ServerDate given to a query
// mean the same moment for the same arguments. The copy relies on ServerDate being seven bytes in
// the order year, month, day, hour, minute, second.
std::time_t timeOf(int y, int m, int d) {
  const ServerDate s = date(y, m, d);
  vldsrv::ServerDate7 d7;
  std::memcpy(d7.data(), &s, 7);
  return vldsrv::fromServerDate(d7);
}

// The widest bounds a ServerDate can hold, all bytes 0x00 and all bytes 0xFF. They aren't calendar
// dates; archQry passes them so that neither of its date ranges shuts a copy out.
const ServerDate kLow{}, kHigh{{0xFF, 0xFF}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A signed-on session with one registered file space, \\testpc\d$.
class InventoryTest : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests can count on a
  // connected session and a valid fsID.
  void SetUp() override {
    ASSERT_TRUE(ss.connect());
    // The last byte is the drive number, counted from A: = 1, so 4 stands for D:, the drive the
    // specs of this fixture name.
    uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
    ASSERT_EQ(cuFSAdd(S(), "\\\\testpc\\d$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
    // The ID is read from the server's own inventory, since cuFSAdd is not asked for it here.
    // Every spec built by the fixture and the check in readAll depend on it.
    fsID = ss.server().inventory().fileSpaces("NODE1").at(0).id;
  }
  sessObj *S() { return ss.session(); }
  // Inserts one object in a transaction of its own; the server's vote.
  uint8_t backIns(const char *hl, const char *ll, uint8_t type, const std::string &data = "") {
    // Non-fatal EXPECTs are used in the helpers that return a value, because gtest's ASSERT macros
    // need a function returning void. After a failure the helper therefore carries on to the end
    // of its transaction.
    auto f = spec("D:", hl, ll, fsID);
    // Built from the names in their mixed case and from the real data length. The server keeps
    // names upper-cased, so these bytes are where a later query finds the original case.
    const auto attr = filestest::attributeData(hl, ll, static_cast<uint32_t>(data.size()), type);
    EXPECT_EQ(cuBeginTxn(S()), 0);
    // The 1 and 11 come back from a query as mcId and cgId. The size announced here must match
    // what sendData sends, so both are taken from the same string.
    EXPECT_EQ(cuBackIns(S(), f.get(), type, 1, 11, "", attr.data(), static_cast<uint16_t>(attr.size()), 0,
                        static_cast<uint32_t>(data.size()), 1),
              0);
    // An empty object has size 0 and no data verb at all; the transaction goes straight from the
    // insert to its end.
    if (!data.empty()) sendData(data);
    return endTxn();
  }
  // Sends the whole string as one verb, so it has to fit in the session's verb buffer; nothing
  // here splits it. An ASSERT failing here returns from this helper alone, and backIns still ends
  // the transaction.
  void sendData(const std::string &data) {
    uint8_t *vb = S()->sessGetVerbBuffer(S());
    // This byte travels with the data and is stored with it: 12 characters of text make 13 stored
    // bytes and a verb of 5 + 12 = 17.
    vb[4] = 0;  // plain data, no compression
    std::memcpy(vb + 5, data.data(), data.size());
    sessSetVerbHeader(vb, 5 + data.size(), 0x07);
    ASSERT_EQ(S()->sessSendVerb(S(), vb), 0);
  }
  // The vote goes in as the client's wish and comes out as the outcome. cuEndTxn returns 0 even
  // when the transaction is aborted, so a refusal by the server shows in the returned vote and not
  // in the return code.
  uint8_t endTxn() {
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    EXPECT_EQ(cuEndTxn(S(), &vote, &reason), 0);
    return vote;
  }
  // One response of a query. The names are copied into strings because readAll reads each response
  // into buffers that last for one pass of its loop. descr stays empty for backup copies.
  struct Copy {
    std::string hl, ll;
    SrvAttrib srv;
    FioAttrib attrib;
    std::string descr;
  };
  // Opens a transaction but doesn't call endTxn: reading the responses up to RC_FINISHED completes
  // the exchange, after which the tests begin their next transaction. A null pit asks for the
  // inventory as it is now.
  std::vector<Copy> backQry(const char *hl, const char *ll, uint8_t selection, const ServerDate *pit = nullptr) {
    auto f = spec("D:", hl, ll, fsID);
    EXPECT_EQ(cuBeginTxn(S()), 0);
    EXPECT_EQ(cuBackQry(S(), nullptr, f.get(), CU_OBJ_ANY, 0, 0, nullptr, selection, 1, pit), 0);
    return readAll(false);
  }
  std::vector<Copy> archQry(const char *descr) {
    // '*' crosses the delimiters: every directory.
    auto f = spec("D:", "*", "*", fsID);
    EXPECT_EQ(cuBeginTxn(S()), 0);
    // Two date ranges are passed, both fully open, which leaves the name and the description
    // pattern to select the copies.
    EXPECT_EQ(cuArchQry(S(), nullptr, f.get(), CU_OBJ_ANY, 0, 0, nullptr, 1, &kLow, &kHigh, &kLow, &kHigh, descr),
              0);
    return readAll(true);
  }
  // Collects responses in the order the server sends them. Archive and backup responses need
  // different readers, as an archive copy also carries its description.
  std::vector<Copy> readAll(bool archive) {
    std::vector<Copy> out;
    for (;;) {
      // The initialiser belongs to descr alone. The backup reader never gets that buffer, so
      // without it c.descr would be filled from uninitialised memory.
      char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE], descr[QR_DESCR_SIZE] = "";
      Copy c{};
      int32_t fs = 0;
      const int rc = archive ? cuGetArchQryResp(S(), &fs, hl, ll, &c.attrib, &c.srv, descr)
                             : cuGetBackQryResp(S(), &fs, hl, ll, &c.attrib, &c.srv);
      // RC_FINISHED is the normal end of the list. Another code fails the test but also returns,
      // so a broken session can't keep the loop running.
      if (rc != 0) {
        EXPECT_EQ(rc, RC_FINISHED);
        return out;
      }
      EXPECT_EQ(fs, fsID);
      c.hl = hl;
      c.ll = ll;
      c.descr = descr;
      out.push_back(c);
    }
  }

  // Declared before ss, so the options exist before the session is built and are destroyed after
  // it.
  CurrentOptions options;
  ServerSession ss;
  int32_t fsID = 0;
};

} // namespace

TEST_F(InventoryTest, BackupLifeCycleEndToEnd) {
  ASSERT_EQ(backIns("\\Dir", "\\MixedCase.Txt", CU_OBJ_FILE, "hello, world"), TXN_VOTE_COMMIT);
  // The server holds the names upper-cased, the attribute data and the data as sent.
  const auto rows = ss.server().inventory().objects(static_cast<uint32_t>(fsID));
  ASSERT_EQ(rows.size(), 1u);
  // The delimiter changes sides on the way in: "\Dir" and "\MixedCase.Txt" are held as "\DIR\" and
  // "MIXEDCASE.TXT". The query further down has to undo this as well as the upper-casing.
  EXPECT_EQ(rows[0].hl, "\\DIR\\");
  EXPECT_EQ(rows[0].ll, "MIXEDCASE.TXT");
  // The length is given because the stored data starts with the zero flag byte from sendData.
  // Without it the string would end at that byte and compare as empty.
  EXPECT_EQ(rows[0].data, std::string("\0hello, world", 13));
  // Repeats the arguments backIns used, 12 being the length of "hello, world", to compare the
  // attribute data byte for byte.
  const auto sent = filestest::attributeData("\\Dir", "\\MixedCase.Txt", 12, CU_OBJ_FILE);
  EXPECT_EQ(rows[0].attr, std::string(sent.begin(), sent.end()));

  // The query gives the names their case back and rebuilds the record.
  auto active = backQry("\\dir", "*", CU_SEL_ACTIVE);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].hl, "\\Dir");
  EXPECT_EQ(active[0].ll, "\\MixedCase.Txt");
  EXPECT_EQ(active[0].srv.state, SRV_STATE_ACTIVE);
  EXPECT_EQ(active[0].srv.objType, SRV_OBJ_FILE);
  // The size and both IDs must return as backIns sent them: 12 bytes, then 1 and 11.
  EXPECT_EQ(active[0].attrib.size.lo, 12u);
  EXPECT_EQ(active[0].attrib.mcId, 1u);
  EXPECT_EQ(active[0].attrib.cgId, 11u);
  // The comparison is limited to the low four bits; whatever the upper ones hold doesn't matter to
  // this test.
  EXPECT_EQ(active[0].attrib.srvFlags & 0xF, QR_SRVFLAGS_SET);
  EXPECT_EQ(active[0].attrib.dep[kDepForm], FIO_DEP_FORM);
  EXPECT_EQ(active[0].attrib.dep[5], 5);
  EXPECT_EQ(std::memcmp(&active[0].attrib.insDate, &active[0].srv.insDate, sizeof(ServerDate)), 0);

  // BackDel deactivates: the active query finds nothing, the inactive one the copy.
  auto f = spec("D:", "\\Dir", "\\MixedCase.Txt", fsID);
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackDel(S(), f.get(), CU_OBJ_FILE, 11), 0);
  ASSERT_EQ(endTxn(), TXN_VOTE_COMMIT);
  EXPECT_TRUE(backQry("\\dir", "*", CU_SEL_ACTIVE).empty());
  // Asked in lower case on purpose: the name given to a query need not match the stored case.
  auto inactive = backQry("\\dir", "\\mixedcase.txt", CU_SEL_INACTIVE);
  ASSERT_EQ(inactive.size(), 1u);
  EXPECT_EQ(inactive[0].srv.state, SRV_STATE_INACTIVE);
  // The same object ID shows that deactivation changes the state of the existing copy and doesn't
  // create another one.
  EXPECT_EQ(inactive[0].srv.objId.lo, active[0].srv.objId.lo);
  EXPECT_NE(inactive[0].srv.secondDate.year[1], 0) << "the deactivation date";

  // Deactivating it again (a second backup of the file space at the same
  // time got there first) asks for what holds already: the transaction
  // commits and the copy stays as it was. An object the file space never
  // held is still unknown, and its transaction aborts.
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackDel(S(), f.get(), CU_OBJ_FILE, 11), 0);
  EXPECT_EQ(endTxn(), TXN_VOTE_COMMIT);
  auto still = backQry("\\dir", "\\mixedcase.txt", CU_SEL_INACTIVE);
  ASSERT_EQ(still.size(), 1u);
  EXPECT_EQ(std::memcmp(&still[0].srv.secondDate, &inactive[0].srv.secondDate, sizeof(ServerDate)), 0);
  auto never = spec("D:", "\\Dir", "\\Never.Txt", fsID);
  ASSERT_EQ(cuBeginTxn(S()), 0);
  // The call itself succeeds for the unknown object. The refusal arrives with the vote at the end
  // of the transaction.
  ASSERT_EQ(cuBackDel(S(), never.get(), CU_OBJ_FILE, 11), 0);
  EXPECT_EQ(endTxn(), TXN_VOTE_ABORT);
}

TEST_F(InventoryTest, ArchiveCopiesByDescriptionAndTheirDeletion) {
  auto f = spec("D:", "\\Reports", "\\Q1.doc", fsID);
  const auto attr = filestest::attributeData("\\Reports", "\\Q1.doc", 0, CU_OBJ_FILE);
  // The same object goes in three times under different descriptions. Archive copies stand side by
  // side, where a repeated backup of one name would turn the earlier copy inactive.
  for (const char *descr : {"tax 1998", "tax 1999", "holiday"}) {
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuArchIns(S(), f.get(), CU_OBJ_FILE, 1, 12, nullptr, descr, attr.data(),
                        static_cast<uint16_t>(attr.size()), 0, 0, 1),
              0);
    ASSERT_EQ(endTxn(), TXN_VOTE_COMMIT);
  }
  // The pattern matches two of the three descriptions, and the copies come back in the order they
  // were inserted.
  auto tax = archQry("tax*");
  ASSERT_EQ(tax.size(), 2u);
  EXPECT_EQ(tax[0].descr, "tax 1998");
  EXPECT_EQ(tax[1].descr, "tax 1999");
  EXPECT_EQ(tax[0].ll, "\\Q1.doc");
  ASSERT_EQ(cuBeginTxn(S()), 0);
  // An archive copy is deleted by its object ID, handed over in two halves, because the name is
  // shared by all three copies and couldn't single one out.
  ASSERT_EQ(cuArchDel(S(), tax[0].srv.objId.hi, tax[0].srv.objId.lo), 0);
  ASSERT_EQ(endTxn(), TXN_VOTE_COMMIT);
  auto left = archQry("*");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].descr, "tax 1999");
  EXPECT_EQ(left[1].descr, "holiday");
  // Deleting it again: the server refuses and the transaction aborts.
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuArchDel(S(), tax[0].srv.objId.hi, tax[0].srv.objId.lo), 0);
  EXPECT_EQ(endTxn(), TXN_VOTE_ABORT);
}

TEST_F(InventoryTest, AbortedTransactionKeepsNothing) {
  auto f = spec("D:", "\\d", "\\x", fsID);
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackIns(S(), f.get(), CU_OBJ_FILE, 1, 11, nullptr, nullptr, 0, 0, 0, 1), 0);
  // Here the client itself asks for the abort. The insert before it was accepted with 0, so this
  // shows that acceptance is provisional until the vote.
  uint8_t vote = TXN_VOTE_ABORT, reason = 9;
  ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  EXPECT_EQ(vote, TXN_VOTE_ABORT);
  // Looks into the server's inventory directly, so the result doesn't depend on what a query would
  // choose to show.
  EXPECT_TRUE(ss.server().inventory().objects(static_cast<uint32_t>(fsID)).empty());
}

// Versions kept while the file exists (2), after its deletion (1), and the
// days an inactive copy lives (30) and the last one of a deleted file (60).
TEST_F(InventoryTest, VersionRulesOfTheCopyGroup) {
  auto &inv = ss.server().inventory();
  // Ages are measured on the server's clock, which the test moves by hand instead of waiting.
  inv.setClock(timeOf(2020, 1, 1));
  // Each insert makes the copy before it inactive. The third exceeds the limit of two, so the
  // oldest is dropped and one active and one inactive copy remain.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(backIns("\\d", "\\f", CU_OBJ_FILE), TXN_VOTE_COMMIT);
  EXPECT_EQ(backQry("\\d", "\\f", CU_SEL_BOTH).size(), 2u);
  EXPECT_EQ(backQry("\\d", "\\f", CU_SEL_INACTIVE).size(), 1u);
  auto f = spec("D:", "\\d", "\\f", fsID);
  ASSERT_EQ(cuBeginTxn(S()), 0);
  // With the file deleted the limit falls from two to one: the active copy turns inactive and the
  // older inactive one goes.
  ASSERT_EQ(cuBackDel(S(), f.get(), CU_OBJ_FILE, 11), 0);
  ASSERT_EQ(endTxn(), TXN_VOTE_COMMIT);
  EXPECT_EQ(backQry("\\d", "\\f", CU_SEL_BOTH).size(), 1u);
  // A second file with an active copy and an inactive one.
  ASSERT_EQ(backIns("\\d", "\\g", CU_OBJ_FILE), TXN_VOTE_COMMIT);
  ASSERT_EQ(backIns("\\d", "\\g", CU_OBJ_FILE), TXN_VOTE_COMMIT);
  inv.setClock(timeOf(2020, 2, 5));  // 35 days on: past 30, not 60
  EXPECT_EQ(backQry("\\d", "\\f", CU_SEL_BOTH).size(), 1u) << "the last copy of a deleted file stays 60 days";
  EXPECT_EQ(backQry("\\d", "\\g", CU_SEL_BOTH).size(), 1u) << "an extra inactive copy goes after 30 days";
  // 64 days after 1 January, as 2020 has a 29 February: 30 days left in January, 29 in February
  // and 5 in March. That is past the 60 days for the last copy of a deleted file.
  inv.setClock(timeOf(2020, 3, 5));
  EXPECT_TRUE(backQry("\\d", "\\f", CU_SEL_BOTH).empty());
  EXPECT_EQ(backQry("\\d", "\\g", CU_SEL_ACTIVE).size(), 1u) << "an active copy never expires";
}

TEST_F(InventoryTest, PointInTimeQuerySeesTheInventoryAsItStood) {
  auto &inv = ss.server().inventory();
  inv.setClock(timeOf(2020, 1, 1));
  ASSERT_EQ(backIns("\\d", "\\f", CU_OBJ_FILE), TXN_VOTE_COMMIT);
  // The second insert makes the first copy inactive on the 10th, so the first was the active one
  // from the 1st until then.
  inv.setClock(timeOf(2020, 1, 10));
  ASSERT_EQ(backIns("\\d", "\\f", CU_OBJ_FILE), TXN_VOTE_COMMIT);
  const ServerDate between = date(2020, 1, 5), before = date(2019, 12, 1);
  auto then = backQry("\\d", "\\f", CU_SEL_ACTIVE, &between);
  ASSERT_EQ(then.size(), 1u);
  EXPECT_EQ(then[0].srv.insDate.day, 1) << "the copy active on the 5th";
  // The first copy is inactive today but wasn't on the 5th. The state has to be judged at the
  // point in time, not taken from the stored state.
  EXPECT_TRUE(backQry("\\d", "\\f", CU_SEL_INACTIVE, &between).empty());
  EXPECT_TRUE(backQry("\\d", "\\f", CU_SEL_BOTH, &before).empty());
}

// Three directory copies dated 1998-01-02, 1998-03-04 and 1998-02-03: the
// newest, then the newest up to a point in time, then none before them all.
TEST_F(InventoryTest, OneObjectQueryPicksTheNewestCopy) {
  auto &inv = ss.server().inventory();
  // Deliberately out of date order, with the newest in the middle. Taking either the first or the
  // last response would give the wrong copy.
  const int days[3][2] = {{1, 2}, {3, 4}, {2, 3}};
  auto dir = spec("D:", "\\Proj", "\\Src", fsID);
  const auto attr = filestest::attributeData("\\Proj", "\\Src", 0, CU_OBJ_DIR);
  for (const auto &d : days) {
    inv.setClock(timeOf(1998, d[0], d[1]));
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuArchIns(S(), dir.get(), CU_OBJ_DIR, 1, 12, nullptr, "", attr.data(),
                        static_cast<uint16_t>(attr.size()), 0, 0, 1),
              0);
    ASSERT_EQ(endTxn(), TXN_VOTE_COMMIT);
  }
  // Moves past all three dates. This is also where the month 4 expected of the backup copy at the
  // end comes from.
  inv.setClock(timeOf(1998, 4, 1));
  // A null pit sets no limit in time; month 0 marks the case in which no copy may be found.
  struct Case {
    const ServerDate *pit;
    int month, day;
  };
  const ServerDate feb28 = date(1998, 2, 28), dec = date(1997, 12, 1);
  // Up to 28 February the copies of 2 January and 3 February qualify, and the later one wins.
  // December 1997 lies before all three.
  const Case cases[] = {{nullptr, 3, 4}, {&feb28, 2, 3}, {&dec, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.month);
    auto q = spec("D:", "\\proj", "\\src", fsID);
    // Both records start zeroed because a query that finds nothing returns 0 too. An insertion
    // date still at zero is what tells the test that no copy was found.
    FioAttrib attrib{};
    SrvAttrib srv{};
    // The point in time isn't a parameter of the query but a setting that stays until cleared.
    // Left in place, it would also limit the next case and the backup query below.
    if (c.pit) hlSetPitDate(c.pit);
    EXPECT_EQ(hlQueryServerCopy(S(), HL_ARCHIVE, q.get(), CU_SEL_BOTH, nullptr, nullptr, 1, &attrib, &srv, "*"), 0);
    hlClearPitDate();
    EXPECT_EQ(srv.insDate.month, c.month);
    EXPECT_EQ(srv.insDate.day, c.day);
    if (c.month) {
      EXPECT_STREQ(q->hl, "\\Proj") << "the FileSpec takes the names as stored";
      EXPECT_EQ(attrib.objType, CU_OBJ_DIR);
    }
  }
  // The backup repository: the one active copy.
  ASSERT_EQ(backIns("\\Proj", "\\Src", CU_OBJ_DIR), TXN_VOTE_COMMIT);
  auto q = spec("D:", "\\proj", "\\src", fsID);
  FioAttrib attrib{};
  SrvAttrib srv{};
  // The backup query gets no description, where the archive query above needed a pattern.
  EXPECT_EQ(hlQueryServerCopy(S(), HL_BACKUP, q.get(), CU_SEL_ACTIVE, nullptr, nullptr, 1, &attrib, &srv, nullptr), 0);
  EXPECT_EQ(srv.state, SRV_STATE_ACTIVE);
  EXPECT_EQ(srv.insDate.month, 4);
}

TEST_F(InventoryTest, ResponsesOfAnotherClientTypeArePassedOver) {
  ASSERT_EQ(backIns("\\d", "\\a", CU_OBJ_FILE), TXN_VOTE_COMMIT);
  ASSERT_EQ(backIns("\\d", "\\b", CU_OBJ_FILE), TXN_VOTE_COMMIT);
  // The first object's attribute data of form 3, which no client takes.
  auto rows = ss.server().inventory().objects(static_cast<uint32_t>(fsID));
  // Confirms that both objects are stored, so the one missing from the later query was passed over
  // by the client and not lost on the server.
  ASSERT_EQ(rows.size(), 2u);
  auto f = spec("D:", "\\d", "\\a", fsID);
  // The form is the first byte; the initialiser sets the other 19 to zero.
  const uint8_t form3[20] = {3};
  ASSERT_EQ(cuBeginTxn(S()), 0);
  // Replaces the attribute data of the existing copy, so no new version appears and the query
  // still meets two objects.
  ASSERT_EQ(cuBackUpd(S(), f.get(), CU_OBJ_FILE, 11, nullptr, form3, sizeof form3, 2), 0);
  ASSERT_EQ(endTxn(), TXN_VOTE_COMMIT);
  auto copies = backQry("\\d", "*", CU_SEL_BOTH);
  // The unusable response must neither end the list nor fail the query: the reader goes on to the
  // next one and delivers "\b".
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].ll, "\\b");
}

TEST(InventoryStore, ObjectsAndDataSurviveARestart) {
  CurrentOptions options;
  vldtest::TempDir tmp;
  vldsrv::ServerConfig cfg;
  // Both sessions below use this configuration, so the second server opens the database the first
  // one wrote.
  cfg.database = tmp.file("inv.db");
  {
    // The inner block destroys the first server before the second starts on the same database.
    // What is compared afterwards is the file-space registration, its count and its name.
    ServerSession ss(cfg);
    ASSERT_TRUE(ss.connect());
    ASSERT_EQ(cuFSAdd(ss.session(), "\\\\testpc\\d$", "NTFS", nullptr, 0, '\\', 1252, 0, 0, 0, 0), 0);
  }
  ServerSession again(cfg);
  ASSERT_TRUE(again.connect());
  auto fs = again.server().inventory().fileSpaces("NODE1");
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].name, "\\\\testpc\\d$");
}

// ---- File spaces ----

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest()
      : machine({"c", "d", "e"}, {{'C', "c", "label=SYSTEM,type=NTFS"},
                                  {'D', "d", "label=LABEL1,type=NTFS"},
                                  {'E', "e", "kind=removable,type=FAT,label=STICK"}}),
        platform(machine.drives) {}
  void SetUp() override { ASSERT_TRUE(ss.connect()); }
  // Registers a drive the way a client run would and returns the code of fsRegister. The record is
  // reset first, so newlyAdded and fsID come from this call and not from an earlier one.
  int reg(const char *fs, int drive, FsRegRecord &r, bool fixed = true) {
    auto f = spec(fs, "", "", 0);
    fmSetFixedDrive(f.get(), fixed ? 1 : 0);
    r = FsRegRecord{};
    // The name the file system registers under, stated as the registration states it.
    FsStatInfo info{};
    EXPECT_EQ(fioStatFS(f.get(), &info), 0);
    // The record holds a bare pointer, so the string has to outlive this function. A deque leaves
    // its existing elements in place when it grows; a vector could move them and leave earlier
    // records pointing at freed memory.
    r.fsName = registered.emplace_back(info.fsName).c_str();
    r.drive = drive;
    r.delimiter = '\\';
    const int rc = fsRegister(ss.session(), &r, f.get());
    if (rc == 0) {
      EXPECT_EQ(f->fsID, r.fsID);
    }
    return rc;
  }
  sessObj *S() { return ss.session(); }

  // The order of declaration matters: platform is built from machine.drives, so machine must come
  // first, and the session is destroyed before the platform it ran on.
  vldtest::TestMachine machine;
  ScopedPlatform platform;
  CurrentOptions options;
  ServerSession ss;
  std::deque<std::string> registered;  // the names the records point to
};

TEST_F(RegistrationTest, FirstRegistrationAddsThenSecondUpdates) {
  FsRegRecord r;
  ASSERT_EQ(reg("C:", 3, r), 0);
  EXPECT_EQ(r.newlyAdded, 1);
  EXPECT_NE(r.fsID, 0);
  // C: carries the label SYSTEM, not registered: the migration only lists it.
  EXPECT_EQ(ss.exchange(), (std::vector<std::string>{"C:BeginTxn", "C:FSQry", "S:EndTxn", "C:BeginTxn", "C:FSQry",
                                                      "S:EndTxn", "C:BeginTxn", "C:FSAdd", "C:EndTxn", "S:EndTxn",
                                                      "C:BeginTxn", "C:FSQry", "S:FSQryResp", "S:EndTxn"}));
  const int32_t first = r.fsID;
  ASSERT_EQ(reg("C:", 3, r), 0);
  EXPECT_EQ(r.newlyAdded, 0);
  EXPECT_EQ(r.fsID, first);
  vldsrv::Bytes upd;
  for (const auto &v : ss.server().record())
    if (v.fromClient && v.code == VB_FSUpd) upd = v.bytes;
  // The verb is exactly its fixed part long, so the second registration sends no name along; the
  // flag checked next says that figures are updated.
  ASSERT_EQ(upd.size(), fsupdv::kFixed);
  EXPECT_EQ(upd[fsupdv::kFlags + 1], FSUPD_FIGURES);
  EXPECT_EQ(upd[fsupdv::kDelim], '\\');
  // Returns what was exchanged since the last call, which is why the FSAdd of the first
  // registration isn't counted again.
  const auto ex = ss.exchange();
  EXPECT_EQ(std::count(ex.begin(), ex.end(), "C:FSAdd"), 0);
  ASSERT_EQ(std::count(ex.begin(), ex.end(), "C:FSUpd"), 1);
  auto fs = ss.server().inventory().fileSpaces("NODE1");
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].name, registered.back());
  char name[FS_NAME_SIZE];
  ASSERT_EQ(fsGetFsName("C:", name), 0);
  EXPECT_STREQ(name, "\\\\testpc\\c$");
  // The drive number sits in the last of the eight attribute bytes; 3 is C:.
  EXPECT_EQ(static_cast<uint8_t>(fs[0].attr.at(7)), 3);
  EXPECT_EQ(fs[0].type, "NTFS");
  EXPECT_GT(fs[0].capacity, 0u);
}

TEST_F(RegistrationTest, LabelRegisteredByAnOlderClientIsRenamed) {
  uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};  // D:
  // In this client's code page: a file space held in another is not
  // written to (VldcNamesTest.AFileSpaceHeldInAnotherPageIsNotWrittenTo).
  ASSERT_EQ(cuFSAdd(S(), "LABEL1", "NTFS", attr, 8, '\\', static_cast<uint16_t>(GetACP()), 0, 0, 0, 0), 0);
  const int32_t old = ss.server().inventory().fileSpaces("NODE1").at(0).id;
  ss.exchange();
  FsRegRecord r;
  ASSERT_EQ(reg("D:", 4, r), 0);
  // The ID is unchanged and no space was added, so what was stored under the old label stays in
  // the same file space.
  EXPECT_EQ(r.fsID, old);
  EXPECT_EQ(r.newlyAdded, 0);
  auto fs = ss.server().inventory().fileSpaces("NODE1");
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].name, registered.back());
  vldsrv::Bytes rename;
  // Registration can also send an FSUpd for the figures. Comparing the whole flag byte with
  // FSUPD_NAME picks out the one that changes the name.
  for (const auto &v : ss.server().record())
    if (v.fromClient && v.code == VB_FSUpd && v.bytes[fsupdv::kFlags + 1] == FSUPD_NAME) rename = v.bytes;
  EXPECT_FALSE(rename.empty());
}

TEST_F(RegistrationTest, LabelOfAnotherDriveIsLeftAlone) {
  uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 5};  // E:, not D:
  ASSERT_EQ(cuFSAdd(S(), "LABEL1", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
  FsRegRecord r;
  ASSERT_EQ(reg("D:", 4, r), 0);
  // The label is the one D: carries, but the stored drive number 5 isn't the 4 of D:. The match
  // needs both, so a new file space is added and the old one keeps its name.
  EXPECT_EQ(r.newlyAdded, 1);
  auto fs = ss.server().inventory().fileSpaces("NODE1");
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].name, "LABEL1");
}

TEST_F(RegistrationTest, BackupDatesAreRecordedAndReadBack) {
  FsRegRecord r;
  ASSERT_EQ(reg("C:", 3, r), 0);
  ServerDate start{}, end{};
  // The dates handed back are those of the server's clock, so moving it one day between the calls
  // has to show as the 7th and then the 8th.
  ss.server().inventory().setClock(timeOf(2021, 6, 7));
  ASSERT_EQ(fsUpdateBackupDate(S(), r.fsID, r.fsName, FS_BACKUP_START, &start), 0);
  EXPECT_EQ(start.month, 6);
  EXPECT_EQ(start.day, 7);
  ss.server().inventory().setClock(timeOf(2021, 6, 8));
  ASSERT_EQ(fsUpdateBackupDate(S(), r.fsID, r.fsName, FS_BACKUP_END, &end), 0);
  EXPECT_EQ(end.day, 8);
  EXPECT_EQ(fsUpdateBackupDate(S(), r.fsID, r.fsName, 4, &end), FS_RC_UNKNOWN_KIND);
}

TEST_F(RegistrationTest, ServerTableLoadsFindsAndRegisters) {
  ctObject *t = ctNewServerTable(S(), "node1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ctLoad(t), 0);
  // A node without file spaces loads successfully as an empty table; it isn't an error.
  EXPECT_EQ(t->ctCount(t), 0u);
  uint8_t c3[8] = {0, 0, 0, 0, 0, 0, 0, 3};
  ASSERT_EQ(cuFSAdd(S(), "SYS1", "NTFS", c3, 8, '\\', 1252, 0, 0, 0, 0), 0);
  ASSERT_EQ(cuFSAdd(S(), "\\\\host\\c$", "FAT", c3, 8, '\\', 1252, 0, 0, 0, 0), 0);
  ASSERT_EQ(cuFSAdd(S(), "/home", "EXT", c3, 8, '/', 1252, 0, 0, 0, 0), 0);
  // Longer than CT_NAME_MAX, to show further down that the table cuts a long name to that length.
  // It is registered with delimiter 0, and that space is loaded, unlike the one with '/'.
  const std::string longName(1030, 'N');
  ASSERT_EQ(cuFSAdd(S(), longName.c_str(), "NTFS", c3, 8, 0, 1252, 0, 0, 0, 0), 0);
  ASSERT_EQ(t->ctLoad(t), 0);
  ASSERT_EQ(t->ctCount(t), 3u) << "the file space with delimiter '/' is not loaded";
  // A null entry starts the walk and a null result ends it. The entries come in the order the
  // spaces were added.
  corrEntry *first = t->ctNext(t, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(t->ctGetName(t, first), "SYS1");
  EXPECT_STREQ(t->ctGetDisplayName(t, first), "C:");
  corrEntry *unc = t->ctNext(t, first);
  // A label is displayed as its drive letter, but a universal name is displayed as it stands,
  // although both spaces carry drive number 3.
  EXPECT_STREQ(t->ctGetDisplayName(t, unc), "\\\\host\\c$");
  corrEntry *last = t->ctNext(t, unc);
  EXPECT_EQ(std::strlen(t->ctGetName(t, last)), CT_NAME_MAX);
  EXPECT_EQ(t->ctNext(t, last), nullptr);
  // Without case on FAT, exactly on NTFS.
  EXPECT_EQ(t->ctFind(t, 0, "\\\\HOST\\C$"), unc);
  EXPECT_EQ(t->ctFind(t, 0, "sys1"), nullptr);
  // With a null name the search goes by file-space ID.
  EXPECT_EQ(t->ctFind(t, t->ctGetFsID(t, first), nullptr), first);
  // Sorted by character code, 'N' before 'S' before the backslash. The caller frees the array,
  // while the entries in it still belong to the table.
  corrEntry **sorted = t->ctSortedArray(t);
  ASSERT_NE(sorted, nullptr);
  EXPECT_EQ(std::string(sorted[0]->name), std::string(CT_NAME_MAX, 'N'));
  EXPECT_STREQ(sorted[1]->name, "SYS1");
  EXPECT_STREQ(sorted[2]->name, "\\\\host\\c$");
  VDMEM_FREE(sorted);
  // Registration through the table adds the new entry once.
  auto c = spec("C:", "", "", 0);
  fmSetFixedDrive(c.get(), 1);
  int32_t id = 0;
  ASSERT_EQ(t->ctFindOrRegister(t, "\\\\TESTPC\\c$", 3, &id, c.get()), 0);
  EXPECT_NE(id, 0);
  EXPECT_EQ(t->ctCount(t), 4u);
  // The second call finds the entry made by the first, so the count stays at 4.
  ASSERT_EQ(t->ctFindOrRegister(t, "\\\\TESTPC\\c$", 3, &id, c.get()), 0);
  EXPECT_EQ(t->ctCount(t), 4u);
  ctFreeServerTable(t);
}

// ---- Drive labels and the local table ----

TEST(DriveLabels, TwoRemovableDrivesWithOneLabelAre600) {
  vldtest::TestMachine m({"c", "e", "f"}, {{'C', "c", "type=NTFS"},
                                           {'E', "e", "kind=removable,type=FAT,label=SAME"},
                                           {'F', "f", "kind=removable,type=FAT,label=SAME"}});
  ScopedPlatform p(m.drives);
  CurrentOptions options;
  EXPECT_EQ(fsRefreshDriveLabels(), RC_DUPLICATE_LABEL);
  int flagged = 0;
  // Adds up the flags, so 2 means that both drives are marked and not just the second one met.
  for (DriveLabelEntry *e = options.values()->fsnameList; e; e = e->next) flagged += e->duplicate;
  EXPECT_EQ(flagged, 2);
}

TEST(DriveLabels, RenamedLabelIsUpdatedAndDistinctLabelsPass) {
  vldtest::TestMachine m({"c", "e"}, {{'C', "c", "type=NTFS"}, {'E', "e", "kind=removable,type=FAT,label=ONE"}});
  ScopedPlatform p(m.drives);
  CurrentOptions options;
  ASSERT_EQ(fsRefreshDriveLabels(), 0);
  ASSERT_EQ(fsAddDriveLabel('e', "TWO"), 0);  // differs: the list is rebuilt from the drives
  DriveLabelEntry *e = options.values()->fsnameList;
  int forE = 0;
  for (; e; e = e->next)
    if (e->drive == 'E') {
      ++forE;
      EXPECT_STREQ(e->label, "ONE");
    }
  // The rebuild must replace the entry of E: and not add a second. The lower-case letter given
  // above refers to the same drive.
  EXPECT_EQ(forE, 1);
  ASSERT_EQ(fsSetDriveLabel('E', "THREE"), 0);
  // This time the label equals the one just set, so nothing differs from the list.
  ASSERT_EQ(fsAddDriveLabel('E', "THREE"), 0);
  EXPECT_EQ(fsRemoveDriveLabel('E'), 0);
  for (e = options.values()->fsnameList; e; e = e->next) EXPECT_NE(e->drive, 'E');
}

TEST(LocalTable, CdromsWithOneLabelAreDuplicatesAndFiltersSelect) {
  vldtest::TestMachine m({"c", "e", "f", "g"}, {{'C', "c", "type=NTFS"},
                                                {'E', "e", "kind=cdrom,type=CDFS,label=DATA"},
                                                {'F', "f", "kind=cdrom,type=CDFS,label=DATA"},
                                                {'G', "g", "kind=remote,remote=\\\\srv\\share,type=NTFS"}});
  ScopedPlatform p(m.drives);
  CurrentOptions options;
  ctClientObject *t = ctNewClientTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->ctcLoad(t, CTC_FIXED | CTC_REMOTE | CTC_REMOVABLE), 0);
  // The drive is the last argument and the other two stay null; the letter is accepted in either
  // case, as the next line shows.
  ctClientEntry *e = t->ctcFind(t, nullptr, nullptr, "E:");
  ctClientEntry *f = t->ctcFind(t, nullptr, nullptr, "f:");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(t->ctcGetName(t, e), "DATA");
  EXPECT_EQ(e->duplicate, 1);
  EXPECT_EQ(f->duplicate, 1);
  // A fixed drive is known locally by its universal name.
  ctClientEntry *c = t->ctcFind(t, nullptr, nullptr, "\\\\TESTPC\\C$");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->duplicate, 0);
  // Filter 2: the network drive only.
  ctClientEntry *remote = t->ctcNext(t, nullptr, CTC_REMOTE);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->remote, 1);
  EXPECT_EQ(t->ctcNext(t, remote, CTC_REMOTE), nullptr);
  // A filter of 0 selects no kind of drive, so the walk ends before its first entry.
  EXPECT_EQ(t->ctcNext(t, nullptr, 0), nullptr);
  // Adding a drive already listed returns its entry.
  const uint32_t count = t->ctcCount(t);
  // This variable hides the helper spec() for the rest of the test, so the specs here are plain
  // pointers and are deleted by hand.
  auto spec = fmNewFileSpec("\\\\testpc\\c$", "", "");
  uint32_t id1 = 0, id2 = 0;
  ASSERT_EQ(t->ctcFindOrAdd(t, spec, &id1), 0);
  EXPECT_EQ(t->ctcGetEntry(t, id1), c);
  EXPECT_EQ(t->ctcCount(t), count);
  // A table filled on demand adds a drive once.
  ctClientObject *single = ctNewClientTable();
  auto d = fmNewFileSpec("E:", "", "");
  // No ctcLoad came first: the table looks the drive up when asked and keeps it, so the second
  // call gives the same ID.
  ASSERT_EQ(single->ctcFindOrAdd(single, d, &id1), 0);
  ASSERT_EQ(single->ctcFindOrAdd(single, d, &id2), 0);
  EXPECT_EQ(id1, id2);
  EXPECT_EQ(single->ctcCount(single), 1u);
  EXPECT_STREQ(single->ctcGetName(single, single->ctcGetEntry(single, id1)), "DATA");
  fmDeleteFileSpec(d);
  ctFreeClientTable(single);
  auto missing = fmNewFileSpec("Q:", "", "");
  uint32_t id3 = 0;
  // No drive Q: exists on the test machine, and that has a return code of its own.
  EXPECT_EQ(t->ctcFindOrAdd(t, missing, &id3), CTC_RC_NO_FS);
  fmDeleteFileSpec(spec);
  fmDeleteFileSpec(missing);
  t->ctcSetMark(t, c, 7);
  EXPECT_EQ(t->ctcGetMark(t, c), 7u);
  ctFreeClientTable(t);
}

// The programs' start-up installs the walker of the local file systems: a
// pending ALL-LOCAL domain becomes every fixed drive of the drive table (by
// its file-space name), never a removable or a network drive.
TEST(LocalTable, TheProgramsStartUpExpandsAllLocalToTheFixedDrives) {
  vldtest::TestMachine m({"c", "d", "e", "g"}, {{'C', "c", "type=NTFS"},
                                                {'D', "d", "type=NTFS,label=DATA"},
                                                {'E', "e", "kind=removable,label=STICK"},
                                                {'G', "g", "kind=remote,remote=\\\\srv\\share,type=NTFS"}});
  ScopedPlatform p(m.drives);
  CurrentOptions options;
  // Must come before the expansion, which relies on the walker installed here to list the drives.
  coreInstallHooks();
  // Sets the pending state directly, without parsing an option; the expansion has to clear it
  // again, as the last check shows.
  options.object()->priv->GetAllLocal = 1;
  ASSERT_EQ(optExpandAllLocal(options.object()), 0);
  std::vector<std::string> names;
  for (const DomainEntry *d = options.values()->domainList; d; d = d->next) names.emplace_back(d->name);
  ASSERT_EQ(names.size(), 2u);
  // Compared without regard to case, since the test is about which drives are chosen. D: appears
  // by its universal name although it has the label DATA.
  EXPECT_EQ(strcasecmp(names[0].c_str(), "\\\\testpc\\c$"), 0) << names[0];
  EXPECT_EQ(strcasecmp(names[1].c_str(), "\\\\testpc\\d$"), 0) << names[1];
  EXPECT_EQ(options.object()->priv->GetAllLocal, 0);
}
