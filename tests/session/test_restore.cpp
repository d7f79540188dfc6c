// Restore, retrieve and authorisation verbs against the test server: the
// object streams of ObjRtrv (in the order asked, re-chunked down to a byte
// per verb, ExtendedData with large buffers), the no-query restore stream
// and the drains' replies to it, restartable restores listed, cancelled and
// resumed, access rules defined, listed and honoured for another node, and
// the readers' refusal of replies that do not fit their verb.

#include "session_support.h"

#include "cuauth.h"
#include "cubackup.h"
#include "cucommon.h"
#include "cufs.h"
#include "cumisc.h"
#include "curestor.h"
#include "cutxn.h"
#include "fmname.h"
#include "procopts.h"
#include "sesswire.h"
#include "testserver.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace sesstest;
using vldsrv::Bytes;

namespace {

const NlsOutputFn kQuiet[NL_SEV_COUNT] = {};

// One verb of the stream as the client received it.
struct Got {
  uint32_t code;
  Bytes bytes;
};

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetComm();
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
    cfg.nodes.push_back({"NODE2", "SECRET", false, "", ""});
    nlGlobalInit(kQuiet);
    NLInit(builtRepository().c_str(), 100, nullptr);
    opts = new_optionObject(ctCLBackup, nullptr);
    EXPECT_EQ(optSetDefaults(opts, 1), 0);
    optSetCurrentObj(opts);
  }
  void TearDown() override {
    disconnect();
    if (server) server->stop();
    optSetCurrentObj(nullptr);
    delete_optionObject(opts);
    NLTerm();
    nlGlobalTerm();
    resetComm();
  }
  void startServer() {
    server = std::make_unique<vldsrv::TestServer>(cfg);
    ASSERT_TRUE(server->start()) << server->error();
  }
  void connect(const char *node = "node1", uint32_t large = 0) {
    if (!server) startServer();
    disconnect();
    opts->values->useExtendedDataVerb = large;
    const OptionValues *v = opts->values;
    pointAtServer(*opts->values, "127.0.0.1", server->port());
    s.reset(sessNew(v));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(openAndSignOn(S(), *v, node, large));
  }
  void disconnect() {
    if (!s) return;
    s->sessClose(s.get());
    s.reset();
  }
  sessObj *S() { return s.get(); }

  // Every verb of a code the client sent, once the server has read them.
  std::vector<Bytes> sent(uint32_t code) { return clientVerbs(S(), *server, code); }

  int32_t addFs(const char *name) {
    uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(cuFSAdd(S(), name, "NTFS", attr, 8, '\\', 1252, 0, 1000, 0, 10), 0);
    EXPECT_EQ(cuFSQry(S(), nullptr, name), 0);
    int32_t id = 0;
    EXPECT_EQ(cuFSQryResp(S(), nullptr, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cuFSQryResp(S(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              RC_FINISHED);
    return id;
  }
  // Backs up one file with its data and returns the server's id of it.
  Num64 store(int32_t fs, const char *hl, const char *ll, const std::string &data) {
    auto f = spec(hl, ll, fs);
    EXPECT_EQ(cuBeginTxn(S()), 0);
    EXPECT_EQ(cuBackIns(S(), f.get(), CU_OBJ_FILE, 1, 11, "", reinterpret_cast<const uint8_t *>("at"), 2, 0,
                        static_cast<uint32_t>(data.size()), 1),
              0);
    for (size_t at = 0; at < data.size(); at += 30000) {
      const size_t n = std::min<size_t>(30000, data.size() - at);
      std::vector<uint8_t> v(4 + n);
      std::memcpy(v.data() + 4, data.data() + at, n);
      sessSetVerbHeader(v.data(), v.size(), 0x07);
      EXPECT_EQ(S()->sessSendVerb(S(), v.data()), 0);
    }
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    EXPECT_EQ(cuEndTxn(S(), &vote, &reason), 0);
    EXPECT_EQ(vote, TXN_VOTE_COMMIT);
    std::string want = ll + 1;  // the server keeps names upper-cased
    for (char &ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Num64 id{0, 0};
    for (const auto &o : server->inventory().objects(static_cast<uint32_t>(fs)))
      if (o.ll == want && o.state == 1) id = {static_cast<uint32_t>(o.id >> 32), static_cast<uint32_t>(o.id)};
    return id;
  }
  // Reads verbs until one of `last` arrives (or a failure).
  // A no-query restore's Confirm is answered as the engine answers it:
  // yes, with the objects ended since the last answer.
  int readUntil(uint32_t last, std::vector<Got> &out) {
    uint16_t ended = 0;
    for (;;) {
      uint8_t *vb = S()->sessGetVerbBuffer(S());
      const int rc = S()->sessRecvVerb(S(), vb);
      if (rc != 0) return rc;
      const uint32_t code = sessVerbCode(vb);
      out.push_back({code, Bytes(vb, vb + sessVerbLength(vb))});
      if (code == last) return 0;
      if (last == VB_EndNoQueryRestore && code == VB_EndObjData) ++ended;
      if (last == VB_EndNoQueryRestore && code == VB_Confirm) {
        if (const int sent = cuConfirmRespNum(S(), TXN_VOTE_COMMIT, ended); sent != 0) return sent;
        ended = 0;
      }
    }
  }
  // The objects of a stream: ids with their data put together again.
  struct Restored {
    Num64 id;
    std::string data;
    uint8_t status;
    size_t verbs = 0;
  };
  static std::vector<Restored> objectsOf(const std::vector<Got> &stream, uint32_t header) {
    std::vector<Restored> out;
    for (const Got &g : stream) {
      if (g.code == header) {
        out.push_back({});
        if (header == VB_BeginObjData) {
          EXPECT_EQ(cuParseBeginObjData(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()), &out.back().id), 0);
        }
      } else if (g.code == 0x07 || g.code == VB_ExtendedData) {
        const size_t head = g.code == 0x07 ? kVerbHeaderSize : kVerbHeaderExtSize;
        EXPECT_FALSE(out.empty());
        out.back().data.append(g.bytes.begin() + head, g.bytes.end());
        ++out.back().verbs;
      } else if (g.code == VB_EndObjData) {
        Num64 id{};
        EXPECT_EQ(cuParseEndObjData(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()), &id, &out.back().status),
                  0);
        if (header == VB_BeginObjData) {
          EXPECT_EQ(id.lo, out.back().id.lo);
        }
        out.back().id = id;
      }
    }
    return out;
  }

  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  SessPtr s;
  optionObject *opts = nullptr;
};

} // namespace

// Two stored objects asked for in reverse order come back in that order,
// each framed by BeginObjData and EndObjData, then EndTxn; whatever the
// chunk size, the data put together is what was stored.
TEST_F(RestoreTest, ObjRtrvStreamsEachObjectInTheOrderAskedThenEndTxn) {
  const std::string first = "hello, world", second(5000, 'x');
  struct Case {
    size_t chunk;
    uint32_t large;
    uint32_t dataCode;
  } cases[] = {{0, 0, 0x07}, {1, 0, 0x07}, {333, 0, 0x07}, {0, 1, VB_ExtendedData}, {1, 1, VB_ExtendedData}};
  for (const Case &c : cases) {
    SCOPED_TRACE("chunk " + std::to_string(c.chunk) + " large " + std::to_string(c.large));
    disconnect();
    server.reset();
    cfg.restore.chunk = c.chunk;
    connect("node1", c.large);
    const int32_t fs = addFs("\\\\host\\c$");
    const Num64 a = store(fs, "\\dir", "\\a.txt", first), b = store(fs, "\\dir", "\\b.txt", second);
    ASSERT_NE(a.lo, 0u);
    const Num64 ids[3] = {b, a, b};
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuObjRtrv(S(), ids, 3, RTRV_BACKUP, 2), 0);
    std::vector<Got> stream;
    ASSERT_EQ(readUntil(VB_EndTxn, stream), 0);
    EXPECT_EQ(stream.front().code, VB_BeginObjData);
    EXPECT_EQ(stream.back().bytes[4], TXN_VOTE_COMMIT);
    for (const Got &g : stream)
      if (g.code == 0x07 || g.code == VB_ExtendedData) {
        EXPECT_EQ(g.code, c.dataCode);
      }
    const auto got = objectsOf(stream, VB_BeginObjData);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id.lo, b.lo);
    EXPECT_EQ(got[1].id.lo, a.lo);
    EXPECT_EQ(got[0].data, second);
    EXPECT_EQ(got[1].data, first);
    EXPECT_EQ(got[2].data, second);
    EXPECT_EQ(got[1].status, 0);
    if (c.chunk == 1) {
      EXPECT_EQ(got[1].verbs, first.size());
    }
    const auto rq = sent(VB_ObjRtrv);
    ASSERT_EQ(rq.size(), 1u);
    ASSERT_EQ(rq[0].size(), 34u);  // 10 fixed bytes and three ids
    EXPECT_EQ(rq[0][objrtrv::kRepo], RTRV_BACKUP);
    EXPECT_EQ(rq[0][objrtrv::kFlag], 2);
    EXPECT_EQ(word(rq[0], objrtrv::kListLength) >> 16, 24u);
    EXPECT_EQ(word(rq[0], 14), b.lo);
    EXPECT_EQ(word(rq[0], 22), a.lo);
  }
}

// Many objects in one stream, asked for in the order they were stored, in
// reverse and scattered, with an empty one and one larger than the
// server's read-ahead among them: each comes back with exactly its own
// data, and the server still records the stream verb by verb, in the order
// the client received it, though it writes many verbs at a time.
TEST_F(RestoreTest, ObjRtrvOfManyObjectsGivesEachItsOwnData) {
  connect();
  const int32_t fs = addFs("\\\\host\\c$");
  std::vector<std::string> data;
  std::vector<Num64> stored;
  for (int i = 0; i < 40; ++i) {
    size_t size = 1000 + static_cast<size_t>(i) * 397;
    if (i == 7) size = 0;
    if (i == 23) size = 300000;
    std::string d(size, '\0');
    for (size_t k = 0; k < size; ++k) d[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(i)) % 26);
    const std::string ll = "\\f" + std::to_string(i) + ".txt";
    stored.push_back(store(fs, "\\dir", ll.c_str(), d));
    ASSERT_NE(stored.back().lo, 0u);
    data.push_back(d);
  }
  std::vector<size_t> orders[3];
  for (size_t i = 0; i < data.size(); ++i) {
    orders[0].push_back(i);
    orders[1].push_back(data.size() - 1 - i);
    orders[2].push_back((i * 17) % data.size());
  }
  for (const auto &order : orders) {
    std::vector<Num64> ids;
    for (size_t i : order) ids.push_back(stored[i]);
    server->clearRecord();
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuObjRtrv(S(), ids.data(), static_cast<uint16_t>(ids.size()), RTRV_BACKUP, 1), 0);
    std::vector<Got> stream;
    ASSERT_EQ(readUntil(VB_EndTxn, stream), 0);
    const auto got = objectsOf(stream, VB_BeginObjData);
    ASSERT_EQ(got.size(), order.size());
    for (size_t k = 0; k < order.size(); ++k) {
      EXPECT_EQ(got[k].id.lo, stored[order[k]].lo) << k;
      EXPECT_EQ(got[k].data, data[order[k]]) << "object " << order[k];
    }
    std::vector<uint32_t> recorded, received;
    for (const auto &v : server->record())
      if (!v.fromClient) recorded.push_back(v.code);
    for (const Got &g : stream) received.push_back(g.code);
    EXPECT_EQ(recorded, received);
  }
}

// A request for an id that does not exist ends the stream with the
// server's refusal after the objects before it.
TEST_F(RestoreTest, ObjRtrvOfAnUnknownIdEndsWithTheServersReason) {
  connect();
  const int32_t fs = addFs("\\\\host\\c$");
  const Num64 a = store(fs, "\\d", "\\a", "");
  const Num64 ids[2] = {a, {0, 999999}};
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuObjRtrv(S(), ids, 2, RTRV_ALL, 1), 0);
  std::vector<Got> stream;
  ASSERT_EQ(readUntil(VB_EndTxn, stream), 0);
  const auto got = objectsOf(stream, VB_BeginObjData);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, vldsrv::kStatusNoData);  // stored without data
  EXPECT_EQ(stream.back().bytes[4], TXN_VOTE_ABORT);
  EXPECT_EQ(stream.back().bytes[5], vldsrv::kReasonNoSuchObject);
}

// The ids of one ObjRtrv are capped at what the server takes, the verb
// buffer holds and the verb's 16-bit length counts; one more is refused
// before anything is sent.
TEST_F(RestoreTest, ObjRtrvNeverExceedsItsBuffer) {
  struct Case {
    uint16_t serverLimit;
    uint32_t large;
    uint16_t most;
  } cases[] = {{256, 0, 256}, {0, 0, 4095}, {60000, 0, 4095}, {0, 1, 8190}, {100, 1, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.most);
    disconnect();
    server.reset();
    cfg.objectsPerTxn = c.serverLimit;
    connect("node1", c.large);
    ASSERT_EQ(cuObjRtrvMaxIds(S()), c.most);
    std::vector<Num64> ids(c.most + 1, Num64{0, 1});
    EXPECT_EQ(cuObjRtrv(S(), ids.data(), static_cast<uint16_t>(c.most + 1), RTRV_BACKUP, 1), RC_INVALID_PARM);
    EXPECT_EQ(cuObjRtrv(S(), ids.data(), 0, RTRV_BACKUP, 1), RC_INVALID_PARM);
    EXPECT_TRUE(sent(VB_ObjRtrv).empty());
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuObjRtrv(S(), ids.data(), c.most, RTRV_BACKUP, 1), 0);
    ASSERT_EQ(cuWaitEndTxn(S()), 0);
    const auto rq = sent(VB_ObjRtrv);
    ASSERT_EQ(rq.size(), 1u);
    EXPECT_EQ(rq[0].size(), objrtrv::kFixed + 8u * c.most);
  }
}

// The drain of a given-up transaction says no to every Confirm and stops
// at EndTxn, which stays in the verb buffer.
TEST_F(RestoreTest, WaitEndTxnDeclinesConfirmsUntilEndTxn) {
  cfg.restore.confirmEvery = 1;
  connect();
  const int32_t fs = addFs("\\\\host\\c$");
  const Num64 ids[2] = {store(fs, "\\d", "\\a", "one"), store(fs, "\\d", "\\b", "two")};
  ASSERT_EQ(cuBeginTxn(S()), 0);
  ASSERT_EQ(cuObjRtrv(S(), ids, 2, RTRV_BACKUP, 1), 0);
  ASSERT_EQ(cuWaitEndTxn(S()), 0);
  const uint8_t *vb = S()->sessGetVerbBuffer(S());
  EXPECT_EQ(sessVerbCode(vb), VB_EndTxn);
  EXPECT_EQ(vb[endtxn::kVote], TXN_VOTE_ABORT);
  EXPECT_EQ(vb[endtxn::kReason], vldsrv::kReasonConfirmDeclined);
  const auto replies = sent(VB_ConfirmResp);
  ASSERT_EQ(replies.size(), 1u);  // the server stops at the first no
  EXPECT_EQ(replies[0][txnv::kVote], TXN_VOTE_ABORT);
}

// NoQueryRestore's name pair: the delimiter appended to hl unless it ends
// with '*', an empty hl sent as the delimiter alone, ll without its leading
// delimiter; upper-cased and marked, never translated.
TEST_F(RestoreTest, NoQueryRestoreLaysOutItsNamePair) {
  struct Case {
    const char *hl, *ll, *wantHl, *wantLl;
  } cases[] = {{"\\a\\*", "\\*", "\\A\\\x18", "\x18"},
               {"\\a", "\\f.txt", "\\A\\", "F.TXT"},
               {"", "\\f", "\\", "F"},
               {"\\a", "f?", "\\A\\", "F\x19"}};
  connect();
  const uint8_t restartData[5] = {1, 2, 3, 4, 5};
  RestoreSpec rs{};
  rs.opt1 = 5;
  rs.opt2 = 2;
  rs.opt3 = 2;
  rs.word1 = 0x01020304;
  rs.word2 = 77;
  const ServerDate date{{0x07, 0xCF}, 12, 31, 23, 59, 58};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hl);
    server->clearRecord();
    std::memset(S()->sessGetVerbBuffer(S()), 0xEE, 128);
    auto f = spec(c.hl, c.ll, 3);
    ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, "", &rs, 0, restartData, 5, &date), 0);
    ASSERT_EQ(cuWaitEndNoQueryRestore(S()), 0);
    uint8_t status = 0xFF;
    const uint8_t *vb = S()->sessGetVerbBuffer(S());
    ASSERT_EQ(cuParseEndNoQueryRestore(vb, sessVerbLength(vb), &status), 0);
    EXPECT_EQ(status, vldsrv::kReasonNoMatch);  // no file space 3
    const auto rq = sent(VB_NoQueryRestore);
    ASSERT_EQ(rq.size(), 1u);
    const Bytes &v = rq[0];
    EXPECT_EQ(text(v, nqr::kFixed, nqr::kNode), "NODE1");
    EXPECT_EQ(text(v, nqr::kFixed, nqr::kOwner), "\x18");
    EXPECT_EQ(word(v, nqr::kFsId), 3u);
    EXPECT_EQ(v[nqr::kOpt1], 5);
    EXPECT_EQ(v[nqr::kOpt2], 2);
    EXPECT_EQ(v[nqr::kRestart], 0);
    EXPECT_EQ(word(v, nqr::kWord1), 0x01020304u);
    EXPECT_EQ(std::memcmp(&v[nqr::kDate], &date, 7), 0);
    EXPECT_EQ(word(v, nqr::kPairs) >> 16, 1u);
    size_t at = nqr::kFixed + (word(v, nqr::kPairs) & 0xFFFF);
    EXPECT_EQ(at, nqr::kFixed + 5 + 1);  // after "NODE1" and the owner mark
    const size_t hlLen = (v[at] << 8) | v[at + 1];
    EXPECT_EQ(std::string(v.begin() + at + 2, v.begin() + at + 2 + hlLen), c.wantHl);
    at += 2 + hlLen;
    const size_t llLen = (v[at] << 8) | v[at + 1];
    EXPECT_EQ(std::string(v.begin() + at + 2, v.begin() + at + 2 + llLen), c.wantLl);
    EXPECT_EQ(text(v, nqr::kFixed, nqr::kRestartData), std::string("\1\2\3\4\5", 5));
    EXPECT_EQ(v.size(), at + 2 + llLen + 5);  // the restart data closes the verb
    for (size_t i = nqr::kZero; i < nqr::kFixed; ++i) EXPECT_EQ(v[i], 0) << i;
  }
}

// The no-query restore stream with Confirm, EndTxn and MediaMount between
// the objects: the drain answers each Confirm with ConfirmRespNum (no, 0),
// each EndTxn with EndTxnResp (no, 0), each MediaMount with MediaMountResp
// (no) only while mount prompting is on, and stops at EndNoQueryRestore.
// Having answered for nothing, it leaves the restore restartable.
TEST_F(RestoreTest, NoQueryRestoreStreamIsDrainedWithExactlyTheRepliesDue) {
  cfg.restore.confirmEvery = 2;
  cfg.restore.endTxnEvery = 3;
  cfg.restore.mountEvery = 2;
  for (uint32_t prompting : {1u, 0u}) {
    SCOPED_TRACE(prompting);
    disconnect();
    server.reset();
    connect();
    const int32_t fs = addFs("\\\\host\\c$");
    for (const char *ll : {"\\a", "\\b", "\\c", "\\d"}) store(fs, "\\dir", ll, std::string("data of ") + ll);
    S()->sessSetULong(S(), sessRestoreMount, prompting);
    server->clearRecord();
    auto f = spec("\\dir", "\\*", fs);
    RestoreSpec rs{};
    ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, nullptr, &rs, 0, nullptr, 0, nullptr), 0);
    ASSERT_EQ(cuWaitEndNoQueryRestore(S()), 0);
    uint8_t status = 0xFF;
    const uint8_t *vb = S()->sessGetVerbBuffer(S());
    ASSERT_EQ(cuParseEndNoQueryRestore(vb, sessVerbLength(vb), &status), 0);
    EXPECT_EQ(status, 0);
    const auto confirms = sent(VB_ConfirmRespNum), ends = sent(VB_EndTxnResp), mounts = sent(VB_MediaMountResp);
    ASSERT_EQ(confirms.size(), 2u);
    for (const Bytes &c : confirms) EXPECT_EQ(c, (Bytes{0, 7, 0x56, 0xA5, 2, 0, 0}));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], (Bytes{0, 6, 0x54, 0xA5, 2, 0}));
    ASSERT_EQ(mounts.size(), prompting ? 2u : 0u);
    for (const Bytes &m : mounts) EXPECT_EQ(m, (Bytes{0, 5, 0x58, 0xA5, 2}));
    EXPECT_EQ(countVerb(*server, "S:BackInsNorm"), 4);
    EXPECT_EQ(countVerb(*server, "S:EndObjData"), 4);
    EXPECT_EQ(countVerb(*server, "S:MediaMount"), 2);
    // The drain said no to every Confirm and EndTxn: the client took
    // nothing, so the server keeps the restore to be restarted.
    EXPECT_EQ(server->restorer().restarts("NODE1").size(), 1u) << "a drained restore stays restartable";
  }
}

// The no-query restore stream does not stop at a Confirm: the server reads
// the answer to one Confirm when it sends the next, so a client still busy
// with the objects before a Confirm finds the following ones waiting. An
// answer that comes late moves the restart point to the object before its
// own Confirm, never past it, whether it counts the objects ended
// (ConfirmRespNum) or says yes to everything before it (ConfirmResp).
TEST_F(RestoreTest, NoQueryRestoreGoesOnPastAConfirmAndTakesItsAnswerLate) {
  cfg.restore.confirmEvery = 2;
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "ConfirmRespNum" : "ConfirmResp");
    disconnect();
    server.reset();
    connect();
    const int32_t fs = addFs("\\\\host\\c$");
    for (const char *ll : {"\\a", "\\b", "\\c", "\\d", "\\e"}) store(fs, "\\dir", ll, std::string("data of ") + ll);
    server->clearRecord();
    auto f = spec("\\dir", "\\*", fs);
    RestoreSpec rs{};
    ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, "", &rs, 0, nullptr, 0, nullptr), 0);
    std::vector<Got> stream;
    ASSERT_EQ(readUntil(VB_Confirm, stream), 0);
    EXPECT_EQ(objectsOf(stream, 0x8F).size(), 2u);
    // Unanswered, the first Confirm holds nothing back: the next two
    // objects and the second Confirm follow it.
    auto waitFor = [&](const char *verb, int count) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (countVerb(*server, verb) < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return countVerb(*server, verb);
    };
    EXPECT_EQ(waitFor("S:BackInsNorm", 4), 4) << "the server waited for the answer to the first Confirm";
    EXPECT_EQ(waitFor("S:Confirm", 2), 2);
    ASSERT_EQ(counted ? cuConfirmRespNum(S(), TXN_VOTE_COMMIT, 2) : cuConfirmResp(S(), TXN_VOTE_COMMIT), 0);
    ASSERT_EQ(S()->sessFlushVerb(S()), 0);  // sent now, not with the client's next read
    // The answer taken, the last object and the closing Confirm go out; the
    // connection is then cut with the second and third unanswered.
    EXPECT_EQ(waitFor("S:Confirm", 3), 3);
    EXPECT_EQ(countVerb(*server, "S:BackInsNorm"), 5);
    disconnect();
    const auto left = server->restorer().restarts("NODE1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].lastName, std::string("\\DIR\\\0B", 7)) << "the point is the last object before the answered Confirm";
  }
  // Answered as the engine answers, in order and late or not, the stream
  // ends with every object and no restore left to restart.
  disconnect();
  server.reset();
  connect();
  const int32_t fs = addFs("\\\\host\\c$");
  for (const char *ll : {"\\a", "\\b", "\\c", "\\d", "\\e"}) store(fs, "\\dir", ll, std::string("data of ") + ll);
  auto f = spec("\\dir", "\\*", fs);
  RestoreSpec rs{};
  ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, "", &rs, 0, nullptr, 0, nullptr), 0);
  std::vector<Got> stream;
  ASSERT_EQ(readUntil(VB_EndNoQueryRestore, stream), 0);
  const auto all = objectsOf(stream, 0x8F);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4].data, "data of \\e");
  EXPECT_TRUE(server->restorer().restarts("NODE1").empty()) << "every object was answered for";
}

// A no-query restore cut off in the middle stays on the server: the
// listing shows it, CancelRestore removes exactly the one named, and a
// restart resumes after the last object the first run ended.
TEST_F(RestoreTest, RestartableRestoresAreListedCancelledAndResumed) {
  vldtest::ScopedPlatformSetting wait("VLDPLAT_ZEROREADWAIT", "200");  // the cut is noticed at once
  cfg.restore.dropAfter = 1;
  connect();
  const int32_t fs = addFs("\\\\host\\c$");
  for (const char *ll : {"\\a", "\\b", "\\c"}) store(fs, "\\dir", ll, std::string("data of ") + ll);
  auto f = spec("\\dir", "\\*", fs);
  RestoreSpec rs{};
  rs.opt1 = 5;
  rs.opt4 = 4;
  rs.word2 = 4096;
  const std::string specs[2] = {"spec block one", "spec block two"};
  for (const std::string &blk : specs) {
    ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, "", &rs, 0, reinterpret_cast<const uint8_t *>(blk.data()),
                               static_cast<uint16_t>(blk.size()), nullptr),
              0);
    std::vector<Got> stream;
    EXPECT_NE(readUntil(VB_EndNoQueryRestore, stream), 0) << "the server cuts the stream";
    EXPECT_EQ(objectsOf(stream, 0x8F).size(), 1u);
    connect();
  }
  ASSERT_EQ(server->restorer().restarts("NODE1").size(), 2u);

  auto list = [&](std::vector<RestartEntry> &entries, std::vector<std::string> &blobs) {
    entries.clear();
    blobs.clear();
    EXPECT_EQ(cuBeginTxn(S()), 0);
    EXPECT_EQ(cuVBRestoreQry(S(), nullptr, ""), 0);
    for (;;) {
      char first[CU_RESTORE_TEXT_SIZE], second[CU_RESTORE_TEXT_SIZE];
      RestoreSpec got{};
      const uint8_t *blob = nullptr;
      uint16_t blobLen = 0;
      const int rc = cuGetVBRestoreQryResp(S(), first, second, &got, &blob, &blobLen);
      if (rc != 0) return rc;
      EXPECT_STREQ(first, "NODE1");
      EXPECT_STREQ(second, "*");
      EXPECT_EQ(got.opt1, 5);
      EXPECT_EQ(got.opt4, 4);
      EXPECT_EQ(got.word2, 4096u);
      EXPECT_NE(got.firstDate.year[0] | got.firstDate.year[1], 0);
      entries.push_back({got.value, got.firstDate});
      blobs.emplace_back(reinterpret_cast<const char *>(blob), blobLen);
    }
  };
  std::vector<RestartEntry> entries;
  std::vector<std::string> blobs;
  ASSERT_EQ(list(entries, blobs), RC_FINISHED);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(blobs[0], specs[0]);
  EXPECT_EQ(blobs[1], specs[1]);
  const Bytes before = sent(VB_RestoreQry).back();
  EXPECT_EQ(before.size(), rqry::kFixed + 5 + 1);
  for (size_t i = 12; i < rqry::kFixed; ++i) EXPECT_EQ(before[i], 0) << i;

  // The wrong date names no restore; the right pair removes exactly that one.
  RestartEntry wrong = entries[0];
  wrong.start.second ^= 1;
  EXPECT_EQ(cuCancelRestore(S(), &wrong), vldsrv::kReasonNoSuchRestore);
  ASSERT_EQ(cuCancelRestore(S(), &entries[0]), 0);
  const Bytes cancel = sent(VB_CancelRestore).back();
  ASSERT_EQ(cancel.size(), cancelrest::kLen);
  EXPECT_EQ(word(cancel, cancelrest::kId), entries[0].id);
  EXPECT_EQ(std::memcmp(&cancel[cancelrest::kDate], &entries[0].start, 7), 0);
  std::vector<RestartEntry> left;
  ASSERT_EQ(list(left, blobs), RC_FINISHED);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, entries[1].id);
  EXPECT_EQ(blobs[0], specs[1]);

  // The restart resumes with "\DIR\A", the last object the cut run began;
  // the engine skips what it already holds.
  ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, "", &rs, 1, reinterpret_cast<const uint8_t *>(specs[1].data()),
                             static_cast<uint16_t>(specs[1].size()), nullptr),
            0);
  std::vector<Got> stream;
  ASSERT_EQ(readUntil(VB_EndNoQueryRestore, stream), 0);
  const auto resumed = objectsOf(stream, 0x8F);
  ASSERT_EQ(resumed.size(), 3u);
  EXPECT_EQ(resumed[0].data, "data of \\a");
  EXPECT_EQ(resumed[1].data, "data of \\b");
  EXPECT_EQ(resumed[2].data, "data of \\c");
  EXPECT_EQ(sent(VB_NoQueryRestore).back()[nqr::kRestart], 1);
  ASSERT_EQ(list(left, blobs), RC_ABORT_NO_MATCH) << "an empty listing";

  // A restart of a restore the server does not have.
  ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, "", &rs, 1, reinterpret_cast<const uint8_t *>("x"), 1, nullptr),
            0);
  stream.clear();
  ASSERT_EQ(readUntil(VB_EndNoQueryRestore, stream), 0);
  uint8_t status = 0;
  ASSERT_EQ(cuParseEndNoQueryRestore(stream.back().bytes.data(), static_cast<uint32_t>(stream.back().bytes.size()),
                                     &status),
            0);
  EXPECT_EQ(status, vldsrv::kStatusRestartImpossible);
}

// With the detailed instrumentation on (the PERFORM trace group), the sends
// of ObjRtrv and NoQueryRestore are timed: each counts once in the summary
// table's section of the verbs that open a transaction, the first after the
// client's set-up and the next after transaction work. With the flag off a
// send counts nowhere.
TEST_F(RestoreTest, RestoreRequestsAreTimedInTheDetailedSummary) {
  connect();
  const int32_t fs = addFs("\\\\host\\c$");
  const Num64 id = store(fs, "\\d", "\\a", "one");
  vldtest::TempDir dir;
  const std::string tracePath = dir.file("instr.trc");
  trInit();
  ASSERT_EQ(trSetTraceFlags("PERFORM -TIMESTAMP -PREFIX"), 0);
  ASSERT_EQ(trOpenTraceFile(tracePath.c_str()), 0);
  trEnable();
  trInstrClientDetail(0);
  std::vector<Got> stream;
  auto retrieve = [&] {
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuObjRtrv(S(), &id, 1, RTRV_BACKUP, 1), 0);
    ASSERT_EQ(readUntil(VB_EndTxn, stream), 0);
  };
  retrieve();
  auto f = spec("\\d", "\\*", fs);
  RestoreSpec rs{};
  ASSERT_EQ(cuNoQueryRestore(S(), f.get(), nullptr, "", &rs, 0, nullptr, 0, nullptr), 0);
  ASSERT_EQ(readUntil(VB_EndNoQueryRestore, stream), 0);
  trFlags[TF_INSTR_CLIENT_DETAIL] = 0;
  retrieve();
  trInstrClientDetail(19);
  trTerm();
  trInit();
  const std::string text = vldtest::readFile(tracePath);
  EXPECT_NE(text.find("Final Detailed Instrumentation statistics"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(BeginTxn Verb +\d+\.\d{3} +\d+\.\d +2\n)"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Client Setup +\d+\.\d{3} +\d+\.\d +1\n)"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Transaction +\d+\.\d{3} +\d+\.\d +1\n)"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Data Verb +0\.000 +0\.0 +0\n)"))) << text;
}

// AuthDef then AuthQry gives the rule back with its wildcard; AuthDel
// removes it; the server's refusals come back as its reasons.
TEST_F(RestoreTest, AccessRulesAreDefinedListedAndDeleted) {
  connect();
  const int32_t fs = addFs("\\\\host\\c$");
  auto f = spec("\\data", "\\*", fs);
  ASSERT_EQ(cuAuthDef(S(), AUTH_BACKUP, "node2", "", f.get()), 0);
  const Bytes def = sent(VB_AuthDef).back();
  EXPECT_EQ(def[authdef::kKind], AUTH_BACKUP);
  EXPECT_EQ(text(def, authdef::kFixed, authdef::kNode), "NODE2");
  EXPECT_EQ(text(def, authdef::kFixed, authdef::kHl), "\\data\\");
  EXPECT_EQ(text(def, authdef::kFixed, authdef::kLl), "\x18");
  EXPECT_EQ(word(def, authdef::kFsId), static_cast<uint32_t>(fs));

  ASSERT_EQ(cuAuthQry(S()), 0);
  uint32_t id = 0;
  uint8_t kind = 0;
  char node[CU_AUTH_NAME_SIZE], owner[CU_AUTH_NAME_SIZE];
  auto out = spec("", "", 0);
  ASSERT_EQ(cuGetAuthQryResp(S(), &id, &kind, node, owner, out.get()), 0);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(kind, AUTH_BACKUP);
  EXPECT_STREQ(node, "NODE2");
  EXPECT_STREQ(owner, "*");
  EXPECT_EQ(out->fsID, fs);
  EXPECT_STREQ(out->hl, "\\data");
  EXPECT_STREQ(out->ll, "\\*");
  EXPECT_EQ(cuGetAuthQryResp(S(), &id, &kind, node, owner, out.get()), RC_FINISHED);
  EXPECT_EQ(sent(VB_AuthQry).back().size(), 4u);

  struct Refusal {
    const char *what;
    std::function<int()> call;
    int reason;
  } refusals[] = {
      {"unknown node", [&] { return cuAuthDef(S(), AUTH_ARCHIVE, "nosuch", "", f.get()); }, vldsrv::kReasonUnknownNode},
      {"another node's file space", [&] { auto g = spec("\\d", "\\*", 999); return cuAuthDef(S(), AUTH_BACKUP, "node2", "", g.get()); },
       vldsrv::kReasonNoSuchFs},
      {"unknown rule", [&] { return cuAuthDel(S(), id + 100); }, vldsrv::kReasonNoSuchRule},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.reason);
  }
  ASSERT_EQ(cuAuthDel(S(), id), 0);
  EXPECT_EQ(word(sent(VB_AuthDel).back(), authdel::kId), id);
  EXPECT_EQ(cuAuthDel(S(), id), vldsrv::kReasonNoSuchRule);
  ASSERT_EQ(cuAuthQry(S()), 0);
  EXPECT_EQ(cuGetAuthQryResp(S(), &id, &kind, node, owner, out.get()), RC_ABORT_NO_MATCH);
}

// Another node reads this node's objects only through a rule: before it
// the request is refused, after it the object streams, for ObjRtrv and for
// a no-query restore naming this node.
TEST_F(RestoreTest, AccessRulesAreHonouredForAnotherNode) {
  connect("node1");
  const int32_t fs = addFs("\\\\host\\c$");
  const Num64 open = store(fs, "\\data", "\\open.txt", "shared"), closed = store(fs, "\\private", "\\x", "mine");
  auto retrieve = [&](Num64 id, std::vector<Got> &stream) {
    stream.clear();
    EXPECT_EQ(cuBeginTxn(S()), 0);
    EXPECT_EQ(cuObjRtrv(S(), &id, 1, RTRV_BACKUP, 1), 0);
    EXPECT_EQ(readUntil(VB_EndTxn, stream), 0);
    return stream.back().bytes[endtxn::kVote];
  };
  connect("node2");
  std::vector<Got> stream;
  EXPECT_EQ(retrieve(open, stream), TXN_VOTE_ABORT);
  EXPECT_TRUE(objectsOf(stream, VB_BeginObjData).empty());

  connect("node1");
  auto rule = spec("\\data", "\\*", fs);
  ASSERT_EQ(cuAuthDef(S(), AUTH_BACKUP, "node2", "", rule.get()), 0);
  connect("node2");
  EXPECT_EQ(retrieve(open, stream), TXN_VOTE_COMMIT);
  const auto got = objectsOf(stream, VB_BeginObjData);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "shared");
  EXPECT_EQ(retrieve(closed, stream), TXN_VOTE_ABORT) << "outside the rule's names";

  auto all = spec("\\*", "\\*", fs);
  RestoreSpec rs{};
  ASSERT_EQ(cuNoQueryRestore(S(), all.get(), "node1", "", &rs, 0, nullptr, 0, nullptr), 0);
  stream.clear();
  ASSERT_EQ(readUntil(VB_EndNoQueryRestore, stream), 0);
  const auto restored = objectsOf(stream, 0x8F);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].data, "shared");
}

// Replies whose fixed part or descriptors do not fit the verb are refused
// with 136 before a byte of them is used; the marks of a reply come back
// as '*' and '?', and a second text that begins with the mark is "*".
TEST_F(RestoreTest, ListingRepliesAreCheckedAndTheirMarksTurnedBack) {
  auto authResp = [] {
    vldsrv::VerbBuilder b(VB_AuthQryResp, authqresp::kFixed);
    b.u32At(authqresp::kId, 9);
    b.byteAt(authqresp::kKind, AUTH_ARCHIVE);
    b.text(authqresp::kNode, "\x18");
    b.text(authqresp::kOwner, "J\x19");
    b.text(authqresp::kHl, "\\");
    b.text(authqresp::kLl, "A\x18");
    return b.finish();
  };
  auto restResp = [] {
    vldsrv::VerbBuilder b(VB_RestoreQryResp, rqresp::kFixed);
    b.text(rqresp::kFirst, "NODE1");
    b.text(rqresp::kSecond, "\x18OWNER");
    b.text(rqresp::kBlobOffset, "blob");
    b.u32At(rqresp::kValue, 42);
    return b.finish();
  };
  struct Case {
    const char *what;
    bool auth;
    std::function<void(Bytes &)> spoil;
  } cases[] = {
      {"auth: node text past the end", true, [](Bytes &v) { v[authqresp::kNode + 3] = 200; }},
      {"auth: ll at the start of the area", true, [](Bytes &v) { v[authqresp::kLl + 1] = 0; }},
      {"auth: empty hl", true, [](Bytes &v) { v[authqresp::kHl + 3] = 0; }},
      {"auth: fixed part cut short", true, [](Bytes &v) { v.resize(20); v[1] = 20; }},
      {"auth: another verb", true, [](Bytes &v) { v[2] = 0x0E; }},
      {"restore: blob past the end", false, [](Bytes &v) { v[rqresp::kBlobLength + 1] = 250; }},
      {"restore: first text offset past the end", false, [](Bytes &v) { v[rqresp::kFirst] = 0x40; }},
      {"restore: fixed part cut short", false, [](Bytes &v) { v.resize(60); v[1] = 60; }},
      {"restore: another verb", false, [](Bytes &v) { v[2] = 0xC2; }},
  };
  connect();
  int nthAuth = 1, nthRest = 1;
  auto ask = [&](bool auth, const Bytes &reply) {
    if (auth) {
      server->replyWith(VB_AuthQry, reply, nthAuth++);
      EXPECT_EQ(cuAuthQry(S()), 0);
    } else {
      server->replyWith(VB_RestoreQry, reply, nthRest++);
      EXPECT_EQ(cuBeginTxn(S()), 0);
      EXPECT_EQ(cuVBRestoreQry(S(), nullptr, nullptr), 0);
    }
  };
  char a[CU_RESTORE_TEXT_SIZE], b[CU_RESTORE_TEXT_SIZE];
  auto f = spec("", "", 0);
  uint32_t id = 0;
  uint8_t kind = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes v = c.auth ? authResp() : restResp();
    c.spoil(v);
    ask(c.auth, v);
    EXPECT_EQ(c.auth ? cuGetAuthQryResp(S(), &id, &kind, a, b, f.get())
                     : cuGetVBRestoreQryResp(S(), a, b, nullptr, nullptr, nullptr),
              RC_PROTOCOL_VIOLATION);
    uint8_t vote = TXN_VOTE_ABORT, reason = 1;  // close what the server still has open
    ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  }
  ask(true, authResp());
  ASSERT_EQ(cuGetAuthQryResp(S(), &id, &kind, a, b, f.get()), 0);
  EXPECT_EQ(id, 9u);
  EXPECT_STREQ(cuAuthKindName(kind), "Archive");
  EXPECT_STREQ(cuAuthKindName(AUTH_BACKUP), "Backup");
  EXPECT_STREQ(a, "*");
  EXPECT_STREQ(b, "J?");
  EXPECT_STREQ(f->hl, "");
  EXPECT_STREQ(f->ll, "\\A*");
  uint8_t vote = TXN_VOTE_ABORT, reason = 1;
  ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  ask(false, restResp());
  RestoreSpec rs{};
  const uint8_t *blob = nullptr;
  uint16_t blobLen = 0;
  ASSERT_EQ(cuGetVBRestoreQryResp(S(), a, b, &rs, &blob, &blobLen), 0);
  EXPECT_STREQ(a, "NODE1");
  EXPECT_STREQ(b, "*");
  EXPECT_EQ(rs.value, 42u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(blob), blobLen), "blob");
}

// The framing readers take only verbs long enough for their fields.
TEST_F(RestoreTest, ObjectFramingReadersRefuseShortVerbs) {
  uint8_t v[16] = {0, 13, 0x51, 0xA5, 0, 0, 0, 1, 0, 0, 0, 2, 5};
  Num64 id{};
  uint8_t status = 0;
  EXPECT_EQ(cuParseEndObjData(v, 13, &id, &status), 0);
  EXPECT_EQ(id.hi, 1u);
  EXPECT_EQ(id.lo, 2u);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(cuParseEndObjData(v, 12, &id, &status), RC_PROTOCOL_VIOLATION);
  EXPECT_EQ(cuParseBeginObjData(v, 13, &id), RC_PROTOCOL_VIOLATION) << "not a BeginObjData";
  v[2] = 0x50;
  EXPECT_EQ(cuParseBeginObjData(v, 12, &id), 0);
  EXPECT_EQ(cuParseBeginObjData(v, 11, &id), RC_PROTOCOL_VIOLATION);
  v[2] = 0x55;
  EXPECT_EQ(cuParseEndNoQueryRestore(v, 4, &status), RC_PROTOCOL_VIOLATION);
  EXPECT_EQ(cuParseEndNoQueryRestore(v, 5, &status), 0);
}
