// The reply streams of the object queries over a file space of some hundreds
// of objects: every reply is decoded here, byte by byte, with this test's
// own reading of the response layouts, and compared with what the
// inventory's direct view holds. The listing must come in id order, carry
// exactly the copies that the names, owner, selection, point in time, type,
// description and date ranges choose, with their attribute data byte for
// byte, and end with one EndTxn.

#include "srvinv.h"
#include "srvpolicy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

using namespace vldsrv;

namespace {

const std::string kAny(1, '\x18'), kOne(1, '\x19');
constexpr std::time_t kDaySecs = 24 * 60 * 60;
constexpr std::time_t kStart = 1700000000;  // the clock of the first backups
constexpr uint8_t kEndTxn = 0x13;

uint32_t be32(const Bytes &b, size_t off) {
  return (uint32_t(b.at(off)) << 24) | (uint32_t(b.at(off + 1)) << 16) | (uint32_t(b.at(off + 2)) << 8) | b.at(off + 3);
}
uint16_t be16(const Bytes &b, size_t off) { return static_cast<uint16_t>((b.at(off) << 8) | b.at(off + 1)); }

// A text of a reply by its descriptor; "<bad>" when it points outside.
std::string textOf(const Bytes &b, size_t fixed, size_t desc) {
  const size_t off = be16(b, desc), len = be16(b, desc + 2);
  if (fixed + off + len > b.size()) return "<bad>";
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(fixed + off),
                     b.begin() + static_cast<std::ptrdiff_t>(fixed + off + len));
}
ServerDate7 dateOf(const Bytes &b, size_t off) {
  ServerDate7 d{};
  std::copy(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + 7), d.begin());
  return d;
}

std::string upperCase(std::string s) {
  for (char &ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

// Where the fields of an object reply lie: the backup and archive replies,
// plain and enhanced (whose restore-order key has five words, not two).
struct Layout {
  size_t fixed, media, state, ins, second, descr, flag, attr, orderLo;
};
Layout layoutOf(uint8_t code) {
  switch (code) {
  case 0x0E: return {66, 45, 46, 47, 54, 0, 61, 62, 41};   // BackQryResp
  case 0x59: return {94, 57, 58, 59, 66, 0, 73, 74, 53};   // BackQryRespEnhanced2
  case 0x0D: return {69, 45, 0, 46, 53, 60, 64, 65, 41};   // ArchQryResp
  default: return {97, 57, 0, 58, 65, 72, 76, 77, 53};     // ArchQryRespEnhanced2
  }
}

// A copy as the replies show it.
struct Shown {
  uint64_t id = 0;
  uint32_t fsId = 0, copyGroup = 0, mgmtClass = 0;
  uint8_t type = 0, state = 0;
  std::string hl, ll, attr, description;
  ServerDate7 inserted{}, second{};
  bool operator==(const Shown &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Shown &s) {
  return os << "id " << s.id << " " << s.hl << s.ll << " type " << int(s.type) << " state " << int(s.state);
}

class ObjectQueryStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::string err;
    ASSERT_TRUE(inv.open(db, err)) << err;
    inv.setClock(kStart);
    fs = addFs("\\\\a\\c$");
    ASSERT_EQ(fs, 1u);  // the queries below name file space 1
    // Folders and files of two owners; attribute data of varied length with
    // every byte value, zeros included.
    int n = 0;
    for (int d = 0; d < 12; ++d) {
      const std::string dir = dirName(d);
      store(fs, "\\", numbered("DIR", d, ""), 2, "alice", attrOf(n++));
      for (int f = 0; f < 30; ++f)
        store(fs, dir, numbered("f", f, ".txt"), 1, f % 3 ? "alice" : "Bob", attrOf(n++));
    }
    // A day later some files get new copies (the old ones turn inactive),
    // a few twice (the oldest inactive copy goes: two versions are kept);
    // two days later some are deleted.
    inv.setClock(kStart + kDaySecs);
    for (int d = 0; d < 12; d += 2)
      for (int f = 0; f < 30; f += 4) store(fs, dirName(d), numbered("f", f, ".txt"), 1, "alice", attrOf(n++));
    inv.setClock(kStart + kDaySecs + 3600);
    for (int f = 0; f < 30; f += 8) store(fs, "\\Dir0\\", numbered("f", f, ".txt"), 1, "alice", attrOf(n++));
    inv.setClock(kStart + 2 * kDaySecs);
    for (int d = 1; d < 12; d += 3)
      for (int f = 1; f < 30; f += 5) remove(fs, dirName(d), numbered("f", f, ".txt"), 1);
    // Archive copies with two descriptions, stored on two days.
    for (int a = 0; a < 40; ++a) {
      inv.setClock(kStart + (a < 20 ? 0 : 2) * kDaySecs + a);
      store(fs, dirName(a % 5), numbered("arch", a, ".doc"), 1, a % 2 ? "alice" : "Bob",
            attrOf(n++), a % 3 ? "monthly" : "yearly");
    }
    inv.setClock(kStart + 3 * kDaySecs);
    all = inv.objects(fs);
    ASSERT_GT(all.size(), 450u);
  }
  void TearDown() override { sqlite3_close(db); }

  static std::string numbered(const char *head, int n, const char *tail) {
    std::string s(head);
    s += std::to_string(n);
    s += tail;
    return s;
  }
  static std::string dirName(int n) { return numbered("\\Dir", n, "\\"); }
  static std::string attrOf(int n) {
    std::string a(static_cast<size_t>(5 + n % 97), '\0');
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>((n * 31 + static_cast<int>(i) * 7) & 0xFF);
    return a;
  }

  Inventory::Request request(std::vector<Bytes> *out) {
    Inventory::Request r;
    r.node = "NODEA";
    r.codePage = kCodePageAscii;
    r.policy = &policy;
    r.send = [out](const Bytes &b) {
      if (out) out->push_back(b);
      return true;
    };
    return r;
  }
  void update(const Bytes &verb) {
    Verb v{verb[2], verb};
    uint8_t reason = 0;
    bool over = false;
    std::string why;
    inv.beginTxn();
    ASSERT_EQ(inv.handle(request(nullptr), v, reason, over, why), Inventory::Outcome::Done)
        << "reason " << int(reason) << " " << why;
    inv.endTxn(true);
  }
  uint32_t addFs(const std::string &name) {
    VerbBuilder b(0xB0, 35);
    b.text(4, name);
    b.text(8, "NTFS");
    b.text(12, std::string(8, '\0'));
    b.byteAt(16, '\\');
    update(b.finish());
    const auto spaces = inv.fileSpaces("NODEA");
    return spaces.empty() ? 0 : spaces.back().id;
  }
  void store(uint32_t f, const std::string &hl, const std::string &ll, uint8_t type, const std::string &owner,
             const std::string &attr, const std::string *descr = nullptr) {
    VerbBuilder b(descr ? 0x89 : 0x8D, descr ? 47 : 43);
    b.u32At(4, f);
    b.byteAt(8, type);
    b.text(9, hl);
    b.text(13, ll);
    b.text(25, owner);
    if (descr) {
      b.text(29, *descr);
      b.text(33, attr);
    } else {
      b.text(29, attr);
    }
    update(b.finish());
  }
  void store(uint32_t f, const std::string &hl, const std::string &ll, uint8_t type, const std::string &owner,
             const std::string &attr, const std::string &descr) {
    store(f, hl, ll, type, owner, attr, &descr);
  }
  void remove(uint32_t f, const std::string &hl, const std::string &ll, uint8_t type) {
    VerbBuilder b(0x8C, 21);
    b.u32At(4, f);
    b.byteAt(8, type);
    b.text(9, hl);
    b.text(13, ll);
    update(b.finish());
  }

  // Runs one query; the replies decoded, and the EndTxn's vote and reason.
  struct Result {
    std::vector<Shown> shown;
    int vote = -1, reason = -1;
    int after = 0;  // verbs after the EndTxn (there must be none)
  };
  Result run(const Bytes &query, bool enhanced) {
    inv.settings().enhancedResponses = enhanced;
    std::vector<Bytes> sent;
    Verb v{query[2], query};
    uint8_t reason = 0;
    bool over = false;
    std::string why;
    inv.beginTxn();
    EXPECT_EQ(inv.handle(request(&sent), v, reason, over, why), Inventory::Outcome::Done) << why;
    EXPECT_TRUE(over);
    inv.endTxn(true);
    Result r;
    for (const Bytes &b : sent) {
      EXPECT_GE(b.size(), 4u);
      if (b.size() < 4) continue;
      EXPECT_EQ(be16(b, 0), b.size()) << "length field";
      EXPECT_EQ(b[3], 0xA5) << "check byte";
      if (r.vote >= 0) ++r.after;
      if (b[2] == kEndTxn) {
        r.vote = b.at(4);
        r.reason = b.at(5);
        continue;
      }
      const uint8_t want = query[2] == 0x47 ? (enhanced ? 0x59 : 0x0E) : (enhanced ? 0xC3 : 0x0D);
      EXPECT_EQ(b[2], want);
      const Layout l = layoutOf(b[2]);
      if (b.size() < l.fixed) {
        ADD_FAILURE() << "short reply";
        continue;
      }
      Shown s;
      s.fsId = be32(b, 4);
      s.type = b[8];
      s.hl = textOf(b, l.fixed, 9);
      s.ll = textOf(b, l.fixed, 13);
      s.copyGroup = be32(b, 17);
      s.mgmtClass = be32(b, 21);
      EXPECT_EQ(textOf(b, l.fixed, 25), "");
      s.id = (uint64_t(be32(b, 29)) << 32) | be32(b, 33);
      // The restore-order key ends with the id's two words.
      EXPECT_EQ((uint64_t(be32(b, l.orderLo - 4)) << 32) | be32(b, l.orderLo), s.id);
      EXPECT_EQ(b[l.media], 0x10);
      EXPECT_EQ(b[l.flag], 1);
      s.state = l.state ? b[l.state] : 1;
      s.inserted = dateOf(b, l.ins);
      s.second = dateOf(b, l.second);
      s.attr = textOf(b, l.fixed, l.attr);
      if (l.descr) s.description = textOf(b, l.fixed, l.descr);
      // Nothing lies past the texts.
      size_t end = l.fixed;
      for (size_t desc : {size_t{9}, size_t{13}, size_t{25}, l.descr, l.attr})
        if (desc) end = std::max(end, l.fixed + be16(b, desc) + be16(b, desc + 2));
      EXPECT_EQ(end, b.size());
      r.shown.push_back(s);
    }
    return r;
  }

  static Bytes backQry(const std::string &hl, const std::string &ll, const std::string &owner, uint8_t type,
                       uint8_t selection, const ServerDate7 &pit = {}) {
    VerbBuilder b(0x47, 43);
    b.text(4, "");
    b.u32At(8, 1);
    b.byteAt(12, type);
    b.text(13, hl);
    b.text(17, ll);
    b.text(29, owner);
    b.byteAt(33, selection);
    b.bytesAt(36, pit.data(), 7);
    return b.finish();
  }
  static Bytes archQry(const std::string &hl, const std::string &ll, const std::string &owner,
                       const std::string &descr, const ServerDate7 &insLo, const ServerDate7 &insHi,
                       const ServerDate7 &expLo, const ServerDate7 &expHi) {
    VerbBuilder b(0x46, 67);
    b.text(4, "");
    b.u32At(8, 1);
    b.byteAt(12, 255);
    b.text(13, hl);
    b.text(17, ll);
    b.text(29, owner);
    b.bytesAt(34, insLo.data(), 7);
    b.bytesAt(41, insHi.data(), 7);
    b.bytesAt(48, expLo.data(), 7);
    b.bytesAt(55, expHi.data(), 7);
    b.text(62, descr);
    return b.finish();
  }

  // What a backup listing must show, from the direct view (in id order).
  std::vector<Shown> expectedBackup(const std::string &hl, const std::string &ll, const std::string &owner,
                                    uint8_t type, uint8_t selection, const ServerDate7 &pit) const {
    std::vector<Shown> out;
    const bool atPit = pit != ServerDate7{};
    for (const ObjectRow &o : all) {
      if (o.repo != 11 || (type != 255 && o.type != type) || !invMatch(hl, o.hl, true) || !invMatch(ll, o.ll, true) ||
          !invMatch(owner, o.owner, true))
        continue;
      uint8_t state = o.state;
      if (atPit) {
        if (o.inserted > pit) continue;
        state = o.state == 1 || o.deactivated > pit ? 1 : 2;
      }
      if (selection != 255 && selection != state) continue;
      out.push_back({o.id, o.fsId, o.copyGroup, o.mgmtClass, o.type, state, o.hl, o.ll, o.attr, "", o.inserted,
                     o.deactivated});
    }
    return out;
  }
  std::vector<Shown> expectedArchive(const std::string &descr, const ServerDate7 &insLo, const ServerDate7 &insHi) const {
    std::vector<Shown> out;
    for (const ObjectRow &o : all) {
      if (o.repo != 10 || !invMatch(descr, o.description, false) || o.inserted < insLo || o.inserted > insHi) continue;
      const ServerDate7 expires = toServerDate(fromServerDate(o.inserted) + 365 * kDaySecs);
      out.push_back({o.id, o.fsId, o.copyGroup, o.mgmtClass, o.type, 1, o.hl, o.ll, o.attr, o.description, o.inserted,
                     expires});
    }
    return out;
  }

  sqlite3 *db = nullptr;
  PolicyDef policy = standardPolicy();
  Inventory inv;
  uint32_t fs = 0;
  std::vector<ObjectRow> all;
};

TEST_F(ObjectQueryStream, BackupListingsCarryExactlyTheChosenCopiesInIdOrder) {
  const ServerDate7 none{}, midFirstDay = toServerDate(kStart + kDaySecs / 2),
                    afterReinsert = toServerDate(kStart + kDaySecs + 60);
  struct Case {
    const char *what;
    std::string hl, ll, owner;
    uint8_t type, selection;
    ServerDate7 pit;
  } cases[] = {
      {"everything", kAny, kAny, kAny, 255, 255, none},
      {"active", kAny, kAny, kAny, 255, 1, none},
      {"inactive", kAny, kAny, kAny, 255, 2, none},
      {"folders only", kAny, kAny, kAny, 2, 255, none},
      {"files of one folder, exact high-level name", "\\DIR3\\", kAny, kAny, 1, 255, none},
      // As an incremental asks for each folder: copies stored again (ids
      // out of name order), inactive ones among them.
      {"one folder's active objects, exact high-level name", "\\DIR0\\", kAny, kAny, 255, 1, none},
      {"one folder's every copy, exact high-level name", "\\DIR0\\", kAny, kAny, 255, 255, none},
      {"one folder's files at a point in time", "\\DIR2\\", kAny, kAny, 1, 255, midFirstDay},
      {"lower-case pattern, one-character wildcard", "\\dir1" + kAny, "F" + kOne + ".TXT", kAny, 255, 255, none},
      {"owner without case", kAny, kAny, "bob", 255, 255, none},
      {"owner pattern", kAny, "F2" + kAny, "AL" + kAny, 255, 1, none},
      {"point in time before the new copies", kAny, kAny, kAny, 255, 255, midFirstDay},
      {"active at a point in time", kAny, kAny, kAny, 255, 1, afterReinsert},
      {"inactive at a point in time", kAny, kAny, kAny, 255, 2, afterReinsert},
      {"an archive copy's name", kAny, "ARCH" + kAny, kAny, 255, 255, none},
      {"no match", "\\NOWHERE\\", kAny, kAny, 255, 255, none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Object names are compared upper-cased, the owner without case.
    const auto want = expectedBackup(upperCase(c.hl), upperCase(c.ll), c.owner, c.type, c.selection, c.pit);
    for (bool enhanced : {false, true}) {
      SCOPED_TRACE(enhanced ? "enhanced" : "plain");
      const Result r = run(backQry(c.hl, c.ll, c.owner, c.type, c.selection, c.pit), enhanced);
      EXPECT_EQ(r.vote, 1);
      EXPECT_EQ(r.reason, 0);
      EXPECT_EQ(r.after, 0);
      ASSERT_EQ(r.shown.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.shown[i], want[i]) << "reply " << i;
    }
  }
  // The cases are not empty by accident: the whole listing, its inactive
  // copies and the point in time show what the set-up made.
  EXPECT_GT(expectedBackup(kAny, kAny, kAny, 255, 255, none).size(), 400u);
  EXPECT_GT(expectedBackup(kAny, kAny, kAny, 255, 2, none).size(), 40u);
  EXPECT_GT(expectedBackup(kAny, kAny, kAny, 255, 1, afterReinsert).size(),
            expectedBackup(kAny, kAny, kAny, 255, 1, none).size());
}

TEST_F(ObjectQueryStream, ArchiveListingsByDescriptionAndDates) {
  const ServerDate7 low{}, high = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const ServerDate7 secondDay = toServerDate(kStart + kDaySecs);
  struct Case {
    const char *what;
    std::string descr;
    ServerDate7 insLo, insHi;
  } cases[] = {
      {"every copy", kAny, low, high},
      {"one description", "yearly", low, high},
      {"stored from the second day on", kAny, secondDay, high},
      {"stored on the first day, description pattern", "m" + kAny, low, secondDay},
      {"a description nobody gave", "weekly", low, high},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto want = expectedArchive(c.descr, c.insLo, c.insHi);
    for (bool enhanced : {false, true}) {
      SCOPED_TRACE(enhanced ? "enhanced" : "plain");
      const Result r = run(archQry(kAny, kAny, kAny, c.descr, c.insLo, c.insHi, low, high), enhanced);
      EXPECT_EQ(r.vote, 1);
      EXPECT_EQ(r.after, 0);
      ASSERT_EQ(r.shown.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(r.shown[i], want[i]) << "reply " << i;
    }
  }
  EXPECT_EQ(expectedArchive(kAny, low, high).size(), 40u);
  // The expiration range bounds what is shown too: copies stored on the
  // first day expire a year later, before those of the third day.
  const ServerDate7 firstExpiry = toServerDate(kStart + 365 * kDaySecs + kDaySecs / 2);
  const Result early = run(archQry(kAny, kAny, kAny, kAny, low, high, low, firstExpiry), false);
  ASSERT_EQ(early.shown.size(), 20u);
  for (const Shown &s : early.shown) EXPECT_LE(s.inserted, toServerDate(kStart + 60));
}

} // namespace
