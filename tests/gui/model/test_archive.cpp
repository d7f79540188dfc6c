// The archive source against the test server: the descriptions query with
// its replies and its end, descriptions holding file spaces, folder copies
// of one name shown once, and the flat load of a server without
// descriptions.

#include "guiarch.h"

#include "cuarch.h"
#include "cubackup.h"
#include "cufs.h"
#include "cutxn.h"
#include "files_support.h"
#include "inv_support.h"
#include "model_support.h"
#include "session.h"
#include "srvinv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using modeltest::childNames;
using modeltest::leafNames;
using modeltest::timeOf;

class ArchiveSourceTest : public ::testing::Test {
 protected:
  void start(std::vector<unsigned> caps) {
    ss.config().capabilities = caps;
    ASSERT_TRUE(ss.connect());
    uint8_t attr[8] = {0, 0, 0, 0, 0, 0, 0, 4};
    ASSERT_EQ(cuFSAdd(S(), "\\\\testpc\\d$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
    ASSERT_EQ(cuFSAdd(S(), "\\\\testpc\\e$", "NTFS", attr, 8, '\\', 1252, 0, 0, 0, 0), 0);
    auto spaces = ss.server().inventory().fileSpaces("NODE1");
    fsD = spaces.at(0).id;
    fsE = spaces.at(1).id;
    S()->sessSetString(S(), sessQueryNode, S()->sessGetString(S(), sessNodeName));
    S()->sessSetString(S(), sessQueryOwner, S()->sessGetString(S(), sessOwner));
  }
  sessObj *S() { return ss.session(); }
  void archIns(int32_t fs, const char *hl, const char *ll, uint8_t type, const char *descr) {
    std::unique_ptr<FileSpec, void (*)(FileSpec *)> f(fmNewFileSpec("D:", hl, ll),
                                                       [](FileSpec *p) { fmDeleteFileSpec(p); });
    fmSetFsID(f.get(), fs);
    const auto data = filestest::attributeData(hl, ll, 0, type);
    ASSERT_EQ(cuBeginTxn(S()), 0);
    ASSERT_EQ(cuArchIns(S(), f.get(), type, 1, 12, nullptr, descr, data.data(), static_cast<uint16_t>(data.size()),
                        0, 0, 1),
              0);
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
    ASSERT_EQ(vote, TXN_VOTE_COMMIT);
  }
  void fill() {
    auto &inv = ss.server().inventory();
    inv.setClock(timeOf(2021, 3, 1));
    archIns(fsD, "", "\\Reports", CU_OBJ_DIR, "tax 2020");
    archIns(fsD, "\\Reports", "\\Q1.doc", CU_OBJ_FILE, "tax 2020");
    archIns(fsE, "\\Scans", "\\r.pdf", CU_OBJ_FILE, "tax 2020");
    archIns(fsD, "\\Pics", "\\a.jpg", CU_OBJ_FILE, "holiday");
    inv.setClock(timeOf(2021, 3, 7));
    archIns(fsD, "", "\\Reports", CU_OBJ_DIR, "tax 2020");
    // The clock stays in that week: the copies are not expired when asked for.
    inv.setClock(timeOf(2021, 3, 8));
  }
  filestest::CurrentOptions options;
  filestest::ServerSession ss;
  int32_t fsD = 0, fsE = 0;
};

// The query names each description once per file space; nothing matched
// is an empty list, not an error; the transaction is over after it, so a
// new one can begin, and a client that closes it itself is answered too.
TEST_F(ArchiveSourceTest, DescriptionsQueryAndItsEnd) {
  start({5, 6});
  fill();
  std::vector<ArchDescRecord> list;
  ASSERT_EQ(hlQueryArchDescriptions(S(), &list, "tax*", "node1", "", 1), 0);
  ASSERT_EQ(list.size(), 2u);
  for (const auto &r : list) EXPECT_EQ(r.description, "tax 2020");
  std::vector<int32_t> ids = {list[0].fsId, list[1].fsId};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{fsD, fsE}));
  const auto d = std::find_if(list.begin(), list.end(), [&](const ArchDescRecord &r) { return r.fsId == fsD; });
  EXPECT_EQ(d->date.day, 7) << "dated by the newest copy";
  EXPECT_EQ(d->text2, "NODE1");

  int isNew = -1;
  ASSERT_EQ(hlArchDescriptionIsNew(S(), "nothing like it", "NODE1", "", 1, &isNew), 0);
  EXPECT_EQ(isNew, 1);
  ASSERT_EQ(hlArchDescriptionIsNew(S(), "holiday", "NODE1", "", 1, &isNew), 0);
  EXPECT_EQ(isNew, 0);
  // Closed by the client as well: the server answers with a commit.
  ASSERT_EQ(hlQueryArchDescriptions(S(), nullptr, "*", "NODE1", "", 1), 0);
  uint8_t vote = 0, reason = 0;
  ASSERT_EQ(cuEndTxn(S(), &vote, &reason), 0);
  EXPECT_EQ(vote, TXN_VOTE_COMMIT);
  ASSERT_EQ(hlQueryArchDescriptions(S(), &list, "*", "NODE1", "", 1), 0) << "the session is still in step";
}

TEST_F(ArchiveSourceTest, WithoutTheServersSupportTheQueryIsRefused) {
  start({5});
  std::vector<ArchDescRecord> list;
  EXPECT_EQ(hlQueryArchDescriptions(S(), &list, "*", "NODE1", "", 1), 906);
  int isNew = -1;
  EXPECT_EQ(hlArchDescriptionIsNew(S(), "x", "NODE1", "", 1, &isNew), 906);
  EXPECT_EQ(isNew, 0);
}

// Node, descriptions (each once), the file spaces of a description, then
// folders level by level; the folder archived twice is one item with the
// later copy's facts.
TEST_F(ArchiveSourceTest, DescriptionsHoldTheirFileSpacesAndFolders) {
  start({5, 6});
  fill();
  DArchiveTreeData m(S(), GUI_MODEL_RETRIEVE);
  ASSERT_EQ(m.DescriptionsSupported(), 1);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  ASSERT_EQ(childNames(m, root), (std::vector<std::string>{"holiday", "tax 2020"}));
  TreeNode tax = m.cgGetNext(m.cgGetFirstChild(root));
  ASSERT_EQ(m.cgExpand(tax, 0, 0), 0);
  auto spaces = childNames(m, tax);
  std::sort(spaces.begin(), spaces.end());
  EXPECT_EQ(spaces, (std::vector<std::string>{"\\\\testpc\\d$", "\\\\testpc\\e$"}));
  TreeNode d = m.cgFindChild(tax, "\\\\testpc\\d$");
  ASSERT_EQ(m.cgExpand(d, 0, 0), 0);
  ASSERT_EQ(childNames(m, d), std::vector<std::string>{"\\Reports"});
  TreeNode reports = m.cgGetFirstChild(d);
  EXPECT_EQ(m.cgGetItem(reports)->srvAttributes->insDate.day, 7);
  ASSERT_EQ(m.cgExpand(reports, 0, 0), 0);
  EXPECT_EQ(leafNames(m, reports), std::vector<std::string>{"\\Q1.doc"});
  char description[256];
  uint8_t flag = 0;
  m.cgGetDescription(reports, description, sizeof description, &flag);
  EXPECT_STREQ(description, "tax 2020");
  EXPECT_EQ(flag, 1);
}

// Without descriptions on the server, opening a file space builds the
// descriptions, folders and files at once; nothing below asks again.
TEST_F(ArchiveSourceTest, FlatLoadBuildsEverythingBelowAFileSpace) {
  start({5});
  fill();
  DArchiveTreeData m(S(), GUI_MODEL_RETRIEVE);
  ASSERT_EQ(m.DescriptionsSupported(), 0);
  TreeNode root = m.cgAddSibling(nullptr, m.cgNewNodeItem("NODE1", 0));
  ASSERT_EQ(m.cgExpand(root, 0, 0), 0);
  TreeNode d = m.cgFindChild(root, "\\\\testpc\\d$");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(m.cgExpand(d, 0, 0), 0);
  ASSERT_EQ(childNames(m, d), (std::vector<std::string>{"holiday", "tax 2020"}));
  TreeNode tax = m.cgGetNext(m.cgGetFirstChild(d));
  TreeNode reports = m.cgFindChild(tax, "\\Reports");
  ASSERT_NE(reports, nullptr);
  EXPECT_TRUE(m.cgIsLoaded(reports));
  EXPECT_EQ(leafNames(m, reports), std::vector<std::string>{"\\Q1.doc"});
  ss.exchange();
  EXPECT_EQ(m.cgExpand(reports, 0, 0), 0);
  EXPECT_TRUE(ss.exchange().empty()) << "a loaded folder asks the server nothing";
  TreeNode holiday = m.cgGetFirstChild(d);
  TreeNode pics = m.cgFindChild(holiday, "\\Pics");
  ASSERT_NE(pics, nullptr);
  EXPECT_EQ(leafNames(m, pics), std::vector<std::string>{"\\a.jpg"});
}

}  // namespace
