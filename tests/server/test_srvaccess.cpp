// Queries that name another node: the file spaces and objects the owning
// node's access rules open to the asking node and owner are listed, and
// nothing else; a listing that shows nothing of another node ends as a
// refusal (vote 2, reason 2) whether no rule opens it or nothing under a
// rule matched. The verbs are built here from the verb tables, and the
// inventory and the rules are driven in-process as a connection drives them.

#include "srvinv.h"
#include "srvpolicy.h"
#include "srvrestore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vldsrv;

namespace {

const std::string kStar(1, '\x18');
constexpr uint8_t kBackup = 11, kArchive = 10;

// What one query sent: the names it listed and how its EndTxn ended.
struct Listing {
  std::vector<std::string> names;
  int vote = -1, reason = -1;
};

class AccessQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::string err;
    ASSERT_TRUE(inv.open(db, err)) << err;
    ASSERT_TRUE(rest.open(db, err)) << err;
    // NODEB: c$ with folders docs (and docs\sub) and private, an archive
    // copy beside docs' files; d$ with one more file.
    c = addFs("NODEB", "\\\\b\\c$");
    d = addFs("NODEB", "\\\\b\\d$");
    store("NODEB", c, "\\", "DOCS", 2);
    store("NODEB", c, "\\DOCS\\", "A.TXT", 1);
    store("NODEB", c, "\\DOCS\\", "SUB", 2);
    store("NODEB", c, "\\DOCS\\SUB\\", "DEEP.TXT", 1);
    store("NODEB", c, "\\PRIVATE\\", "X.TXT", 1);
    store("NODEB", c, "\\DOCS\\", "ARCH.TXT", 1, true);
    store("NODEB", d, "\\OTHER\\", "Y.TXT", 1);
    // The files directly in docs, backup copies, for NODEA signed on as ALICE.
    grant("NODEB", kBackup, "NODEA", "ALICE", c, "\\DOCS\\", kStar);
  }
  void TearDown() override { sqlite3_close(db); }

  Inventory::Request as(const std::string &node, const std::string &owner, std::vector<Verb> *out) {
    Inventory::Request r{node, kCodePageAscii, &policy, [out](const Bytes &b) {
                           if (out) out->push_back({b.size() > 2 ? b[2] : 0u, b});
                           return true;
                         }, owner, {}, {}, {}};
    r.mayRead = [this](const std::string &of, const std::string &n, const std::string &o, uint8_t repo,
                       uint32_t fsId, const std::string *hl, const std::string *ll) {
      return rest.grants(of, n, o, repo, fsId, hl, ll);
    };
    return r;
  }
  // One update verb in a transaction of its own, committed.
  void update(const std::string &node, const Bytes &verb) {
    Verb v{verb[2], verb};
    uint8_t reason = 0;
    bool over = false;
    std::string why;
    inv.beginTxn();
    rest.beginTxn();
    auto o = inv.handle(as(node, "", nullptr), v, reason, over, why);
    if (o == Inventory::Outcome::NotMine) {
      Restorer::Request rr{node, "", kCodePageAscii, false, &policy, [](const Bytes &) { return true; },
                           [](Verb &) { return false; }, nullptr, {}, {}, {}};
      o = rest.handle(rr, v, true, reason, over, why);
    }
    ASSERT_EQ(o, Inventory::Outcome::Done) << "reason " << int(reason) << " " << why;
    inv.endTxn(true);
    rest.endTxn(true);
  }
  uint32_t addFs(const std::string &node, const std::string &name) {
    VerbBuilder b(0xB0, 35);
    b.text(4, name);
    b.text(8, "NTFS");
    b.text(12, std::string(8, '\0'));
    b.byteAt(16, '\\');
    update(node, b.finish());
    const auto spaces = inv.fileSpaces(node);
    return spaces.empty() ? 0 : spaces.back().id;
  }
  // BackIns (ArchIns) of one object: file-space id, type, names by
  // descriptor, owner, attribute data and description.
  void store(const std::string &node, uint32_t fs, const std::string &hl, const std::string &ll, uint8_t type,
             bool archive = false) {
    VerbBuilder b(archive ? 0x89 : 0x8D, archive ? 47 : 43);
    b.u32At(4, fs);
    b.byteAt(8, type);
    b.text(9, hl);
    b.text(13, ll);
    b.text(25, "");
    if (archive) {
      b.text(29, "saved");
      b.text(33, "at");
    } else {
      b.text(29, "at");
    }
    update(node, b.finish());
  }
  // AuthDef of a rule of `node`.
  void grant(const std::string &node, uint8_t kind, const std::string &to, const std::string &toOwner, uint32_t fs,
             const std::string &hl, const std::string &ll) {
    VerbBuilder b(0xC1, 25);
    b.byteAt(4, kind);
    b.text(5, to);
    b.text(9, toOwner);
    b.u32At(13, fs);
    b.text(17, hl);
    b.text(21, ll);
    update(node, b.finish());
  }

  Listing run(const std::string &node, const std::string &owner, const Bytes &query) {
    std::vector<Verb> sent;
    Verb v{query[2], query};
    uint8_t reason = 0;
    bool over = false;
    std::string why;
    inv.beginTxn();
    EXPECT_EQ(inv.handle(as(node, owner, &sent), v, reason, over, why), Inventory::Outcome::Done) << why;
    EXPECT_TRUE(over);
    inv.endTxn(true);
    Listing l;
    for (const Verb &s : sent) {
      switch (s.code) {
      case 0xB4: l.names.push_back(readText(s, 53, 4).value_or("?")); break;                // FSQryResp
      case 0x0E: l.names.push_back(readText(s, 66, 9).value_or("?") + readText(s, 66, 13).value_or("?")); break;
      case 0x0D: l.names.push_back(readText(s, 69, 9).value_or("?") + readText(s, 69, 13).value_or("?")); break;
      case 0x13:
        l.vote = s.bytes.at(4);
        l.reason = s.bytes.at(5);
        break;
      default: l.names.push_back("unexpected verb " + std::to_string(s.code));
      }
    }
    return l;
  }
  static Bytes fsQry(const std::string &node) {
    VerbBuilder b(0xB3, 12);
    b.text(4, node);
    b.text(8, kStar);
    return b.finish();
  }
  static Bytes backQry(const std::string &node, uint32_t fs, const std::string &hl, const std::string &ll) {
    VerbBuilder b(0x47, 43);
    b.text(4, node);
    b.u32At(8, fs);
    b.byteAt(12, 255);
    b.text(13, hl);
    b.text(17, ll);
    b.text(29, kStar);
    b.byteAt(33, 255);
    return b.finish();
  }
  static Bytes archQry(const std::string &node, uint32_t fs) {
    VerbBuilder b(0x46, 67);
    b.text(4, node);
    b.u32At(8, fs);
    b.byteAt(12, 255);
    b.text(13, kStar);
    b.text(17, kStar);
    b.text(29, kStar);
    const uint8_t high[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    b.bytesAt(41, high, 7);
    b.bytesAt(55, high, 7);
    b.text(62, kStar);
    return b.finish();
  }

  sqlite3 *db = nullptr;
  PolicyDef policy = standardPolicy();
  Inventory inv;
  Restorer rest;
  uint32_t c = 0, d = 0;
};

using Names = std::vector<std::string>;

TEST_F(AccessQueryTest, AnotherNodeSeesWhatARuleGrantsAndNothingElse) {
  struct Case {
    const char *what;
    std::string node, owner;
    Bytes query;
    Names names;
    int vote, reason;
  };
  const Case cases[] = {
      {"grant: the file space the rule names", "NODEA", "ALICE", fsQry("NODEB"), {"\\\\b\\c$"}, 1, 0},
      {"grant: owner compared without case", "nodea", "alice", fsQry("nodeb"), {"\\\\b\\c$"}, 1, 0},
      {"grant: the files of the folder", "NODEA", "ALICE", backQry("NODEB", 0, "\\DOCS\\", kStar),
       {"\\DOCS\\A.TXT", "\\DOCS\\SUB"}, 1, 0},
      {"grant: a query over everything lists the granted part", "NODEA", "ALICE",
       backQry("NODEB", 0, kStar, kStar), {"\\DOCS\\A.TXT", "\\DOCS\\SUB"}, 1, 0},
      {"path outside the grant", "NODEA", "ALICE", backQry("NODEB", 0, "\\PRIVATE\\", kStar), {}, 2, 2},
      {"below the granted folder", "NODEA", "ALICE", backQry("NODEB", 0, "\\DOCS\\SUB\\", kStar), {}, 2, 2},
      {"file space the rule does not name", "NODEA", "ALICE", fsQry("NODEB"), {"\\\\b\\c$"}, 1, 0},
      {"file space the rule does not name, its objects", "NODEA", "ALICE", backQry("NODEB", 1, kStar, kStar), {},
       2, 2},
      {"a backup rule opens no archive copy", "NODEA", "ALICE", archQry("NODEB", 0), {}, 2, 2},
      {"wrong owner: no file space", "NODEA", "BOB", fsQry("NODEB"), {}, 2, 2},
      {"wrong owner: no object", "NODEA", "BOB", backQry("NODEB", 0, "\\DOCS\\", kStar), {}, 2, 2},
      {"no grant: no file space", "NODEC", "ALICE", fsQry("NODEB"), {}, 2, 2},
      {"no grant: no object", "NODEC", "ALICE", backQry("NODEB", 0, kStar, kStar), {}, 2, 2},
      {"a node the server does not know", "NODEA", "ALICE", fsQry("NOBODY"), {}, 2, 2},
      {"the owner itself: everything", "NODEB", "", backQry("NODEB", 0, kStar, kStar),
       {"\\DOCS\\A.TXT", "\\DOCS\\SUB", "\\DOCS\\SUB\\DEEP.TXT", "\\DOCS", "\\PRIVATE\\X.TXT"}, 1, 0},
      {"its own empty listing still commits", "NODEA", "ALICE", fsQry(""), {}, 1, 0},
  };
  for (const Case &k : cases) {
    Bytes q = k.query;
    // The file space ids are known only now: 0 stands for c$, 1 for d$.
    if (q[2] == 0x47 || q[2] == 0x46) put32(q, 8, get32(&q[8]) == 0 ? c : d);
    const Listing l = run(k.node, k.owner, q);
    Names got = l.names, want = k.names;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << k.what;
    EXPECT_EQ(l.vote, k.vote) << k.what;
    EXPECT_EQ(l.reason, k.reason) << k.what;
  }
}

// An archive rule opens the archive copies of its names, and the backup
// copies stay closed; a rule for every owner of a node opens to each.
TEST_F(AccessQueryTest, ArchiveRulesAndOwnerPatterns) {
  grant("NODEB", kArchive, "NODEC", kStar, c, "\\DOCS\\", kStar);
  EXPECT_EQ(run("NODEC", "ANYONE", archQry("NODEB", c)).names, Names{"\\DOCS\\ARCH.TXT"});
  EXPECT_EQ(run("NODEC", "", fsQry("NODEB")).names, Names{"\\\\b\\c$"});
  const Listing backup = run("NODEC", "ANYONE", backQry("NODEB", c, kStar, kStar));
  EXPECT_TRUE(backup.names.empty());
  EXPECT_EQ(backup.vote, 2);
  // Rules of another node do not open this one's objects.
  grant("NODEA", kBackup, "NODEC", kStar, addFs("NODEA", "\\\\a\\c$"), kStar, kStar);
  EXPECT_EQ(run("NODEC", "", fsQry("NODEB")).names, Names{"\\\\b\\c$"});
  EXPECT_EQ(run("NODEC", "", fsQry("NODEA")).names, Names{"\\\\a\\c$"});
  EXPECT_TRUE(run("NODEC", "", backQry("NODEB", d, kStar, kStar)).names.empty());
}

}  // namespace
