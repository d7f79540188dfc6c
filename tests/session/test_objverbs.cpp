// Backup, archive and file-space verbs against the test server: the bytes
// each builder lays out (name shift, case, wildcards, code pages, zeroed
// fields), the file-space listing's ends, and the readers' refusal of
// responses whose descriptors do not fit the verb.

#include "session_support.h"

#include "cuarch.h"
#include "cubackup.h"
#include "cucommon.h"
#include "cufs.h"
#include "cuqrepos.h"
#include "cutxn.h"
#include "fmname.h"
#include "procopts.h"
#include "testserver.h"
#include "trace.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace sesstest;
using vldsrv::Bytes;

namespace {

// Value-initialised, so the message library gets no output function for any severity and the tests
// print no client messages.
const NlsOutputFn kQuiet[NL_SEV_COUNT] = {};

// Runs each test against a real server in the process. SetUp makes options and messages only; a
// test first adjusts cfg, then calls connect(), because the server is built from cfg at that
// moment. The test then calls the cu* builders on S(), and lastSent() fetches the bytes that
// reached the server for comparison with the layout constants.
class ObjVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetComm();
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    nlGlobalInit(kQuiet);
    NLInit(builtRepository().c_str(), 100, nullptr);
    startOptions(ctCLBackup);
  }
  void TearDown() override {
    trTestFlags[TSF_EBCDICOBJNAMES].on = 0;
    // The session is null when a test never connected or has closed it itself, as the looping
    // tests do. It is closed while the server still runs.
    if (s) {
      s->sessClose(s.get());
      s.reset();
    }
    if (server) server->stop();
    // The current pointer is cleared before the delete, so that nothing can look up options
    // through a freed object.
    optSetCurrentObj(nullptr);
    delete_optionObject(opts);
    NLTerm();
    nlGlobalTerm();
    resetComm();
  }
  // Replaces the options with defaults for one client type. On the call from SetUp there is no old
  // object to delete. Call it before connect(), which builds the session from opts->values.
  void startOptions(int clientType) {
    if (opts) {
      optSetCurrentObj(nullptr);
      delete_optionObject(opts);
    }
    opts = new_optionObject(clientType, nullptr);
    EXPECT_EQ(optSetDefaults(opts, 1), 0);
    optSetCurrentObj(opts);
  }
  void connect() {
    server = std::make_unique<vldsrv::TestServer>(cfg);
    ASSERT_TRUE(server->start()) << server->error();
    const OptionValues *v = opts->values;
    // The port is known only after start(), so the options are pointed at the server here, before
    // sessNew reads them.
    pointAtServer(*opts->values, "127.0.0.1", server->port());
    s.reset(sessNew(v));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(openAndSignOn(S(), *v, v->machineName, 0));
  }
  // The last verb of a code the client sent.
  Bytes lastSent(uint32_t code) {
    // A verb that was never sent gives empty Bytes, so a size check on the result fails cleanly
    // instead of reading back() of an empty vector.
    std::vector<Bytes> all = clientVerbs(S(), *server, code);
    return all.empty() ? Bytes{} : all.back();
  }
  // Sends one built verb inside a transaction the client then aborts, so
  // the server keeps nothing of it.
  void abortTxn() {
    // Both values are passed by address, and the vote can be checked again after the call, as the
    // archive test does.
    uint8_t vote = TXN_VOTE_ABORT, reason = 1;
    ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  }
  // Registers a file space and returns its id.
  int32_t addFs(const char *name) {
    uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(cuFSAdd(S(), name, "NTFS", attr, 8, '\\', 1252, 0, 1000, 0, 10), 0);
    // cuFSAdd returns only a status, so the id is learned by querying for the same name.
    EXPECT_EQ(cuFSQry(S(), nullptr, name), 0);
    int32_t id = 0;
    EXPECT_EQ(cuFSQryResp(S(), nullptr, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Reading on to RC_FINISHED takes the end of the listing off the session before the next verb,
    // and shows that the name matched a single file space.
    EXPECT_EQ(cuFSQryResp(S(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              RC_FINISHED);
    return id;
  }
  sessObj *S() { return s.get(); }

  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  SessPtr s;
  optionObject *opts = nullptr;
};

} // namespace

TEST_F(ObjVerbTest, BackInsShiftsTheNameBoundaryAndZeroesWhatItDoesNotSet) {
  connect();
  // Stale bytes in the buffer must not reach the server.
  std::memset(S()->sessGetVerbBuffer(S()), 0xEE, 256);
  // The names go in as "\dir" and "\a.txt" and must leave as "\dir\" and "a.txt": the delimiter
  // that starts ll moves to the end of hl.
  auto f = spec("\\dir", "\\a.txt");
  const uint8_t attr[3] = {9, 8, 7};
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackIns(S(), f.get(), CU_OBJ_FILE, 1, 11, "", attr, 3, 0, 42, 2), 0);
  abortTxn();
  const Bytes v = lastSent(VB_BackIns);
  // The shift keeps the sum of the names: 4 + 6 characters before, 5 + 5 after, so 10. The
  // attributes add 3 bytes and the empty owner none.
  ASSERT_EQ(v.size(), backins::kFixed + 10 + 3);
  // spec() was given no id here, so 7 is its default.
  EXPECT_EQ(word(v, objv::kFsId), 7u);
  EXPECT_EQ(v[objv::kType], CU_OBJ_FILE);
  EXPECT_EQ(text(v, backins::kFixed, objv::kHl), "\\dir\\");
  EXPECT_EQ(text(v, backins::kFixed, objv::kLl), "a.txt");
  EXPECT_EQ(v[objv::kHl + 1], 0);   // hl at offset 0
  EXPECT_EQ(v[objv::kLl + 1], 5);   // ll right after it
  EXPECT_EQ(text(v, backins::kFixed, backins::kOwner), "");
  EXPECT_EQ(text(v, backins::kFixed, backins::kAttr), std::string("\x09\x08\x07", 3));
  EXPECT_EQ(word(v, backins::kSizeLo), 42u);
  // This byte held 0xEE before the call, so a zero proves that the builder cleared it.
  EXPECT_EQ(v[backins::kReserved], 0);
  EXPECT_EQ(v[backins::kFlag], 2);
}

TEST_F(ObjVerbTest, DeleteAndQueryCaseFollowTheClientType) {
  struct Case {
    int clientType;
    // The names expected in the delete verb: upper case for the backup client, unchanged for the
    // API client, and shifted for both.
    const char *hl, *ll;
  } cases[] = {{ctCLBackup, "\\DIR\\", "A.TXT"}, {ctCLAPI, "\\dir\\", "a.txt"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clientType);
    // The client type belongs to the options, so each pass needs new options and then a new
    // session made from them.
    startOptions(c.clientType);
    connect();
    auto f = spec("\\dir", "\\a.txt");
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuBackDel(S(), f.get(), CU_OBJ_FILE, 11), 0);
    abortTxn();
    const Bytes del = lastSent(VB_BackDel);
    EXPECT_EQ(text(del, backdel::kFixed, objv::kHl), c.hl);
    EXPECT_EQ(text(del, backdel::kFixed, objv::kLl), c.ll);
    // BackIns keeps the case for every client type.
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuBackIns(S(), f.get(), CU_OBJ_FILE, 1, 11, nullptr, nullptr, 0, 0, 0, 1), 0);
    abortTxn();
    EXPECT_EQ(text(lastSent(VB_BackIns), backins::kFixed, objv::kLl), "a.txt");
    // connect() replaces the server before the session, so the old session has to be closed here,
    // while its server is still running.
    s->sessClose(s.get());
    s.reset();
    server->stop();
  }
}

TEST_F(ObjVerbTest, QueryPatternsAreMarkedAndTheDelimiterAppended) {
  connect();
  auto f = spec("\\dir", "*");
  ASSERT_EQ(cuBeginTxn(S()), 0);
  // The lower-case node arrives as "NODE1". The pattern "*" has no leading delimiter to shift, so
  // the builder appends one to hl instead, giving "\DIR\" from "\dir".
  ASSERT_EQ(cuBackQry(S(), "node1", f.get(), CU_OBJ_ANY, 0, 0, "", CU_SEL_BOTH, 1, nullptr), 0);
  char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE];
  SrvAttrib srv;
  QryRespInfo info;
  ASSERT_EQ(cuReadQryResp(S(), QR_BACKUP, nullptr, hl, ll, &srv, &info, nullptr), RC_FINISHED)
      << "no file space 7: an empty list";
  const Bytes v = lastSent(VB_BackQry);
  EXPECT_EQ(text(v, backqry::kFixed, backqry::kNode), "NODE1");
  EXPECT_EQ(text(v, backqry::kFixed, backqry::kHl), "\\DIR\\");
  // A lone "*" travels as the single marker byte 0x18, not as an asterisk. The empty owner below
  // becomes the same marker, so it matches any owner.
  EXPECT_EQ(text(v, backqry::kFixed, backqry::kLl), "\x18");
  EXPECT_EQ(text(v, backqry::kFixed, backqry::kOwner), "\x18");
  EXPECT_EQ(v[backqry::kSelect], CU_SEL_BOTH);
  EXPECT_EQ(v[backqry::kYesNo], 1);
  // The null date is sent as seven zero bytes, the size of a ServerDate: two for the year and five
  // single bytes.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(v[backqry::kPit + i], 0);
}

TEST_F(ObjVerbTest, ObjectTypeThreeIsSentWithoutTheShift) {
  connect();
  auto f = spec("\\dir", "\\a.txt");
  ASSERT_EQ(cuBeginTxn(S()), 0);
  // With type 3 the names must arrive exactly as given, each with its own leading delimiter;
  // compare CU_OBJ_FILE, where the same pair becomes "\dir\" and "a.txt".
  ASSERT_EQ(cuBackIns(S(), f.get(), 3, 1, 11, nullptr, nullptr, 0, 0, 0, 1), 0);
  abortTxn();
  const Bytes v = lastSent(VB_BackIns);
  EXPECT_EQ(text(v, backins::kFixed, objv::kHl), "\\dir");
  EXPECT_EQ(text(v, backins::kFixed, objv::kLl), "\\a.txt");
}

TEST_F(ObjVerbTest, EbcdicServerGetsTranslatedTextsButNeverTheDescriptionOrRebindNames) {
  // Set before connect(), since the server is constructed from cfg. The test flag set below is
  // global to the process, and TearDown clears it again.
  cfg.codePage = 22;
  connect();
  trTestFlags[TSF_EBCDICOBJNAMES].on = 1;
  auto f = spec("\\d", "\\a");
  ASSERT_EQ(cuBeginTxn(S()), 0);
  // The node "n" is put in upper case as well as translated: 0xD5 is EBCDIC N, while a small n
  // would be 0x95. In the same way "\d" becomes "\D\" and then E0 C4 E0.
  ASSERT_EQ(cuArchQry(S(), "n", f.get(), CU_OBJ_ANY, 0, 0, nullptr, 1, nullptr, nullptr, nullptr, nullptr, "*"), 0);
  int32_t fs = 0;
  char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE];
  SrvAttrib srv;
  QryRespInfo info;
  // Node N is not the signed-on node and opened nothing to it: the server
  // ends the empty listing as "nothing matched".
  EXPECT_EQ(cuReadQryResp(S(), QR_ARCHIVE, &fs, hl, ll, &srv, &info, nullptr), 2);
  const Bytes q = lastSent(VB_ArchQry);
  EXPECT_EQ(text(q, archqry::kFixed, archqry::kDescr), "\x18");
  EXPECT_EQ(text(q, archqry::kFixed, archqry::kNode), "\xD5");         // N in EBCDIC
  EXPECT_EQ(text(q, archqry::kFixed, archqry::kHl), "\xE0\xC4\xE0");   // \D\ in EBCDIC
  // A new transaction can begin without a cuEndTxn in between, because the query's transaction
  // ended with its listing.
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackRebind(S(), f.get(), CU_OBJ_FILE, 11, 4), 0);
  abortTxn();
  const Bytes r = lastSent(VB_BackRebind);
  // Shifted and in upper case, but still ASCII: the bytes are 5C 44 5C, not the E0 C4 E0 seen in
  // the archive query for the same name.
  EXPECT_EQ(text(r, backrebind::kFixed, objv::kHl), "\\D\\");
  EXPECT_EQ(word(r, backrebind::kNewClass), 4u);
}

TEST_F(ObjVerbTest, BackUpdSendsOnlyTheTextsGiven) {
  connect();
  std::memset(S()->sessGetVerbBuffer(S()), 0xEE, 256);
  auto f = spec("\\d", "\\a");
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackUpd(S(), f.get(), CU_OBJ_FILE, 11, nullptr, nullptr, 0, 2), 0);
  abortTxn();
  const Bytes v = lastSent(VB_BackUpd);
  // The sum is 4 with or without the shift: 2 + 2 characters, or 3 + 1. The null owner and
  // attributes add nothing.
  ASSERT_EQ(v.size(), backupd::kFixed + 4);  // "\\d" and "\\a"
  EXPECT_EQ(v[backupd::kKind + 1], 2);
  // The buffer was filled with 0xEE, so any field from the owner to the end of the fixed part that
  // the builder skipped would show here, with its index.
  for (size_t i = backupd::kOwner; i < backupd::kFixed; ++i) EXPECT_EQ(v[i], 0) << i;
}

TEST_F(ObjVerbTest, FileSpaceVerbsOnTheWire) {
  connect();
  ASSERT_EQ(cuFSQry(S(), nullptr, "*"), 0);
  // Nothing is registered yet, so the first read already ends the listing, and with another code
  // than the RC_FINISHED that follows at least one response. Code that loops over a listing meets
  // both endings.
  EXPECT_EQ(cuFSQryResp(S(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            RC_ABORT_NO_MATCH);
  const Bytes q = lastSent(VB_FSQry);
  EXPECT_EQ(text(q, fsqryv::kFixed, fsqryv::kPattern), "\x18");
  // The low byte of the pattern's offset is 0: the null node name put no text ahead of it.
  EXPECT_EQ(q[fsqryv::kPattern + 1], 0);
  const int32_t id = addFs("\\\\host\\c$");
  ASSERT_NE(id, 0);
  const Bytes add = lastSent(VB_FSAdd);
  EXPECT_EQ(text(add, fsaddv::kFixed, fsaddv::kType), "NTFS");
  EXPECT_EQ(word(add, fsaddv::kCapLo), 1000u);
  EXPECT_EQ(word(add, fsaddv::kOccLo), 10u);
  // Every optional value is null, so the verb is just its fixed part. The flag alone asks the
  // server to stamp the start of a backup, and the listing further down shows that date.
  ASSERT_EQ(cuFSUpd(S(), id, FSUPD_BACKUP_START, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
  const Bytes upd = lastSent(VB_FSUpd);
  EXPECT_EQ(upd.size(), fsupdv::kFixed);
  EXPECT_EQ(upd[fsupdv::kFlags + 1], FSUPD_BACKUP_START);
  // A duplicate name: the server's reason 19.
  uint8_t attr[8] = {};
  EXPECT_EQ(cuFSAdd(S(), "\\\\host\\c$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 19);
  // The listing after a response ends with 121; the start date is set.
  ASSERT_EQ(cuFSQry(S(), "node1", "*"), 0);
  char name[CU_FSNAME_SIZE], type[CU_FSTYPE_SIZE];
  ServerDate start{}, end{};
  ASSERT_EQ(cuFSQryResp(S(), name, nullptr, type, nullptr, nullptr, nullptr, nullptr, &start, &end), 0);
  EXPECT_STREQ(name, "\\\\host\\c$");
  EXPECT_STREQ(type, "NTFS");
  // The year is two bytes; OR-ing them gives zero only when both are zero. The start was stamped
  // by the update above, while the end stays unset because no verb asked for it.
  EXPECT_NE(start.year[0] | start.year[1], 0);
  EXPECT_EQ(end.year[0] | end.year[1], 0);
  // One entry and then the end: the refused duplicate left no second file space behind.
  EXPECT_EQ(cuFSQryResp(S(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            RC_FINISHED);
  EXPECT_EQ(cuFSDel(S(), id, FSDEL_ALL), 0);
  // The second delete of the same id must fail with the server's reason, which proves that the
  // first one really removed the file space.
  EXPECT_EQ(cuFSDel(S(), id, FSDEL_ALL), vldsrv::kReasonNoSuchFs);
}

TEST_F(ObjVerbTest, FsQryRespKeepsEightAttributeBytesAndReportsTheFullLength) {
  connect();
  // A hand-built response takes the place of the server's own answer, so that the type (40
  // characters) and the attributes (12 bytes) can be longer than usual.
  vldsrv::VerbBuilder b(VB_FSQryResp, fsrespv::kFixed);
  b.text(fsrespv::kName, "X:");
  b.u32At(fsrespv::kId, 5);
  b.text(fsrespv::kType, std::string(40, 'T'));
  b.text(fsrespv::kAttr, "ABCDEFGHIJKL");
  server->replyWith(VB_FSQry, b.finish());
  ASSERT_EQ(cuFSQry(S(), nullptr, "X:"), 0);
  // The array has one byte more than the reader may fill. The value 0x5A in that last place must
  // survive, or the reader wrote past FS_ATTR_SIZE.
  uint8_t attr[FS_ATTR_SIZE + 1] = {};
  attr[FS_ATTR_SIZE] = 0x5A;
  uint16_t attrLen = 0;
  char type[CU_FSTYPE_SIZE];
  int32_t id = 0;
  ASSERT_EQ(cuFSQryResp(S(), nullptr, &id, type, attr, &attrLen, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(id, 5);
  // The length is the one the server sent, 12, although only 8 bytes were copied. A caller must
  // not use it as the count of valid bytes in attr.
  EXPECT_EQ(attrLen, 12);
  EXPECT_EQ(std::memcmp(attr, "ABCDEFGH", 8), 0);
  EXPECT_EQ(attr[FS_ATTR_SIZE], 0x5A);
  // The type is limited by the caller's field, with one byte kept for the closing zero.
  EXPECT_EQ(std::strlen(type), CU_FSTYPE_SIZE - 1);
}

// Responses whose descriptors or fixed part do not fit the verb: each is
// refused with 136 before a byte of it is used.
TEST_F(ObjVerbTest, MalformedQueryResponsesAre136) {
  // Builds a fresh valid response for each case, so that one case's damage cannot carry over to
  // the next. Its text area holds 3 + 1 + 0 + 3 = 7 bytes.
  auto good = [] {
    vldsrv::VerbBuilder b(VB_BackQryResp, bqresp::kFixed);
    b.text(qresp::kHl, "\\D\\");
    b.text(qresp::kLl, "A");
    b.text(qresp::kText, "");
    b.text(bqresp::kAttr, "xyz");
    return b.finish();
  };
  // A descriptor is a two-byte offset and a two-byte length, high byte first: 0x7F in the first
  // byte means an offset of at least 32512, and 200 in the fourth asks for 200 bytes of a 7-byte
  // area. Undoing the shift gives hl's last byte back to ll, so an empty hl or an ll with nothing
  // ahead of it is refused too. The shortened verb has its length bytes set to 40, so its framing
  // still agrees and only the fixed part is too short.
  struct Case {
    const char *what;
    std::function<void(Bytes &)> spoil;
  } cases[] = {
      {"attribute data past the end", [](Bytes &v) { v[bqresp::kAttr + 3] = 200; }},
      {"hl offset past the end", [](Bytes &v) { v[qresp::kHl] = 0x7F; }},
      {"empty hl leaves no shift to undo", [](Bytes &v) { v[qresp::kHl + 3] = 0; }},
      {"ll at the start of the area", [](Bytes &v) { v[qresp::kLl + 1] = 0; }},
      {"fixed part cut short", [](Bytes &v) { v.resize(40); v[0] = 0; v[1] = 40; }},
      {"a verb of another family", [](Bytes &v) { v[2] = 0x0D; }},
  };
  connect();
  // Counts the queries on this connection, so each prepared reply answers its own query. After the
  // six spoiled cases it stands at 7 for the good one.
  int nth = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes v = good();
    c.spoil(v);
    server->replyWith(VB_BackQry, v, nth++);
    auto f = spec("\\d", "*");
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuBackQry(S(), nullptr, f.get(), CU_OBJ_ANY, 0, 0, nullptr, CU_SEL_BOTH, 1, nullptr), 0);
    char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE];
    SrvAttrib srv;
    QryRespInfo info;
    int32_t fs = -1;
    EXPECT_EQ(cuReadQryResp(S(), QR_BACKUP, &fs, hl, ll, &srv, &info, nullptr), RC_PROTOCOL_VIOLATION);
    // The fault stood in for the server's answer: the client closes the
    // transaction the server still has open.
    abortTxn();
  }
  // The good one passes, with the shift undone.
  server->replyWith(VB_BackQry, good(), nth);
  auto f = spec("\\d", "*");
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackQry(S(), nullptr, f.get(), CU_OBJ_ANY, 0, 0, nullptr, CU_SEL_BOTH, 1, nullptr), 0);
  char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE];
  SrvAttrib srv;
  QryRespInfo info;
  int32_t fs = -1;
  ASSERT_EQ(cuReadQryResp(S(), QR_BACKUP, &fs, hl, ll, &srv, &info, nullptr), 0);
  // The wire holds "\D\" and "A"; the reader moves the delimiter back to the front of ll.
  EXPECT_STREQ(hl, "\\D");
  EXPECT_STREQ(ll, "\\A");
  EXPECT_EQ(info.attrLen, 3u);
  EXPECT_EQ(std::memcmp(info.attr, "xyz", 3), 0);
}

TEST_F(ObjVerbTest, QueryAbortedByTheServerGivesItsReason) {
  cfg.inventory.queryAbortReason = 17;
  connect();
  auto f = spec("\\d", "*");
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuBackQry(S(), nullptr, f.get(), CU_OBJ_ANY, 0, 0, nullptr, CU_SEL_BOTH, 1, nullptr), 0);
  char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE];
  SrvAttrib srv;
  QryRespInfo info;
  // The reader returns the server's own reason, not a general failure code, so the caller can tell
  // why the query was refused.
  EXPECT_EQ(cuReadQryResp(S(), QR_BACKUP, nullptr, hl, ll, &srv, &info, nullptr), 17);
}

// The restore-order key: two words in the plain responses, five in the
// enhanced ones; the archive state is always active.
TEST_F(ObjVerbTest, ArchiveResponsesCarryTheirRestoreOrder) {
  for (bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced);
    // Must precede connect(). Each pass has its own server, which is why the file space is added
    // again and its id handed to both specs.
    cfg.inventory.enhancedResponses = enhanced;
    connect();
    const int32_t id = addFs("\\\\host\\d$");
    auto f = spec("\\dir", "\\a.txt", id);
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuArchIns(S(), f.get(), CU_OBJ_FILE, 1, 12, "", "tax 1998", nullptr, 0, 0, 0, 1), 0);
    // A vote of 1 commits, unlike in abortTxn(): the object has to stay on the server for the
    // query to find it. The vote is checked after the call because it is passed by address.
    uint8_t vote = 1, reason = 0;
    ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
    ASSERT_EQ(vote, 1);
    // All zeros and all 0xFF are the lowest and highest dates that fit, so neither date range
    // excludes the object and only the names and "tax*" select it.
    const ServerDate lo{}, hi{{0xFF, 0xFF}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto q = spec("\\dir", "*", id);
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuArchQry(S(), nullptr, q.get(), CU_OBJ_ANY, 0, 0, nullptr, 1, &lo, &hi, &lo, &hi, "tax*"), 0);
    char hl[QR_NAME_SIZE], ll[QR_NAME_SIZE], descr[QR_DESCR_SIZE];
    SrvAttrib srv;
    QryRespInfo info;
    int32_t fs = 0;
    ASSERT_EQ(cuReadQryResp(S(), QR_ARCHIVE, &fs, hl, ll, &srv, &info, descr), 0);
    EXPECT_EQ(info.code, enhanced ? VB_ArchQryRespEnhanced2 : VB_ArchQryResp);
    EXPECT_EQ(fs, id);
    EXPECT_STREQ(descr, "tax 1998");
    EXPECT_EQ(srv.state, SRV_STATE_ACTIVE);
    EXPECT_NE(srv.objId.lo, 0u);
    // The server puts the id's words last; the plain form leaves the first three zero.
    EXPECT_EQ(srv.restOrder.word[4], srv.objId.lo);
    // The OR is zero only if all three words are. The two words of a plain response therefore sit
    // in the last two places, 3 and 4, where the low half of the object id is also found in the
    // enhanced form.
    EXPECT_EQ(srv.restOrder.word[0] | srv.restOrder.word[1] | srv.restOrder.word[2], 0u);
    EXPECT_EQ(cuReadQryResp(S(), QR_ARCHIVE, &fs, hl, ll, &srv, &info, descr), RC_FINISHED);
    s->sessClose(s.get());
    s.reset();
    server->stop();
  }
}
