// File specifications against the test server: the operand parsers' lookup
// of a file space in a server table (loaded on first use, names compared
// without regard to case) and the server check of a specification, run one
// after the other on the same session.

#include "speccheck.h"

#include "cuauth.h"
#include "cubackup.h"
#include "cufs.h"
#include "cutxn.h"
#include "files_support.h"
#include "fmname.h"
#include "inv_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using filestest::CurrentOptions;
using filestest::ServerSession;

namespace {

// Spelled in lower case as the server stores it; the lookup test asks in upper case and expects
// this spelling back.
const char *const kFs = "\\\\testpc\\d$";

struct TableDeleter {
  void operator()(ctObject *t) const { ctFreeServerTable(t); }
};
using TablePtr = std::unique_ptr<ctObject, TableDeleter>;

// Gives each test a connected session and one file space holding \docs with two backed-up files.
// Nothing is archived, and the server's record starts empty.
class SpecCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ss.connect());
    uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
    ASSERT_EQ(cuFSAdd(S(), kFs, "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
    // The id is read from the server's inventory. Index 0 is right because this is the only file
    // space added.
    fsID = static_cast<int32_t>(ss.server().inventory().fileSpaces("NODE1").at(0).id);
    backIns("", "\\docs", CU_OBJ_DIR);
    backIns("\\docs", "\\a.txt", CU_OBJ_FILE);
    backIns("\\docs", "\\b.txt", CU_OBJ_FILE);
    // Must stay last: it drops the traffic of the setup, so that an empty exchange later means the
    // test itself sent nothing.
    ss.server().clearRecord();
  }
  sessObj *S() { return ss.session(); }
  // Stores one object in a transaction of its own. The path is split in two, so \docs\a.txt is hl
  // "\docs" and ll "\a.txt". The specification is built with "D:", and the id set on it ties it to
  // the file space.
  void backIns(const char *hl, const char *ll, uint8_t type) {
    std::unique_ptr<FileSpec, void (*)(FileSpec *)> f(fmNewFileSpec("D:", hl, ll),
                                                       [](FileSpec *p) { fmDeleteFileSpec(p); });
    fmSetFsID(f.get(), fsID);
    const auto data = filestest::attributeData(hl, ll, 0, type);
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuBackIns(S(), f.get(), type, 1, 11, "", data.data(), static_cast<uint16_t>(data.size()), 0, 0, 1), 0);
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
    // A return of 0 says only that the exchange worked; the server can still refuse the commit
    // through its vote.
    ASSERT_EQ(vote, TXN_VOTE_COMMIT);
  }
  TablePtr table() { return TablePtr(ctNewServerTable(S(), "NODE1")); }

  // Declared before ss, so it is built first and destroyed last: the options are in place for the
  // session's whole life.
  CurrentOptions options;
  ServerSession ss;
  int32_t fsID = 0;
};

} // namespace

TEST_F(SpecCheck, LookupLoadsTheTableOnFirstUseAndIgnoresCase) {
  TablePtr t = table();
  ASSERT_TRUE(t);
  // Creating the table asks the server for nothing; the first lookup fills it, and the count goes
  // from 0 to 1.
  ASSERT_EQ(t->ctCount(t.get()), 0u);
  char display[64] = "";
  int32_t id = 0;
  EXPECT_EQ(fsFindInServerTable(t.get(), reinterpret_cast<sessionObject *>(S()), "NODE1", "\\\\TESTPC\\D$", display,
                                sizeof display, &id),
            0);
  EXPECT_STREQ(display, kFs);
  EXPECT_EQ(id, fsID);
  EXPECT_EQ(t->ctCount(t.get()), 1u);
  id = -1;
  // No session is passed, so the answer has to come from the table already loaded. The -1 set
  // before shows that a miss, reported as 1, leaves id untouched.
  EXPECT_EQ(fsFindInServerTable(t.get(), nullptr, "NODE1", "\\\\testpc\\e$", display, sizeof display, &id), 1);
  EXPECT_EQ(id, -1) << "an unknown file space gives no id";
  EXPECT_EQ(fsFindInServerTable(nullptr, nullptr, "NODE1", kFs, display, sizeof display, &id), 1);
}

TEST_F(SpecCheck, ServerSaysWhetherItHoldsAnythingUnderTheSpecification) {
  // The braces and quotes mark where the file space name ends, since it contains backslashes
  // itself.
  const std::string fs = std::string("{'") + kFs + "'}";
  // The same \docs\* matches for AUTH_BACKUP and not for AUTH_ARCHIVE, because the check looks
  // only at objects of the kind asked for. A null ll marks the operands that fail before the
  // server could be asked about objects.
  struct Case {
    uint8_t kind;
    std::string operand;
    int result;
    const char *ll;  // of the parsed specification (names upper-cased), when there is one
  } cases[] = {
      {AUTH_BACKUP, fs + "\\docs\\*", SPEC_CHECK_MATCHED, "\\*"},
      {AUTH_BACKUP, fs + "\\DOCS\\a.txt", SPEC_CHECK_MATCHED, "\\A.TXT"},
      // A directory alone stands for everything in it.
      {AUTH_BACKUP, fs + "\\docs\\", SPEC_CHECK_MATCHED, "\\*"},
      {AUTH_ARCHIVE, fs + "\\docs\\*", SPEC_CHECK_NOTHING_MATCHED, "\\*"},
      {AUTH_BACKUP, fs + "\\nothing\\*", SPEC_CHECK_NOTHING_MATCHED, "\\*"},
      {AUTH_BACKUP, fs + "\\docs\\c.txt", SPEC_CHECK_NOTHING_MATCHED, "\\C.TXT"},
      {AUTH_BACKUP, "Z:\\docs\\*", SPEC_CHECK_NO_FILESPACE, nullptr},
      {AUTH_BACKUP, "{'\\\\nopc\\z$'}\\docs\\*", SPEC_CHECK_INVALID, nullptr},
      // Checked last: every answer before it was read to its end.
      {AUTH_BACKUP, fs + "\\docs\\*", SPEC_CHECK_MATCHED, "\\*"},
  };
  // Shared by the cases, so the file space list loaded for one serves the next.
  TablePtr t = table();
  for (const Case &c : cases) {
    FileSpec *spec = nullptr;
    EXPECT_EQ(restCheckSpecOnServer(S(), c.kind, &spec, t.get(), c.operand.c_str(), "NODE1"), c.result)
        << c.operand;
    // Also reached when nothing matched: the specification is still parsed and carries the id of
    // its file space.
    if (c.ll && spec) {
      EXPECT_EQ(spec->fsID, fsID) << c.operand;
      EXPECT_STREQ(spec->ll, c.ll) << c.operand;
    }
    fmDeleteFileSpec(spec);
  }
}

TEST_F(SpecCheck, EveryFileSpaceIsAskedNothing) {
  TablePtr t = table();
  FileSpec *spec = nullptr;
  EXPECT_EQ(restCheckSpecOnServer(S(), AUTH_BACKUP, &spec, t.get(), "*", "NODE1"), SPEC_CHECK_MATCHED);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "");
  EXPECT_STREQ(spec->hl, "*");
  EXPECT_STREQ(spec->ll, "\\*");
  fmDeleteFileSpec(spec);
  // The table is new and unloaded, so looking up a file space would have left traffic here.
  EXPECT_TRUE(ss.exchange().empty());
}
