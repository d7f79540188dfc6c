// Include/exclude lists: order, class names, duplicates, the file-system
// exclude test, the listing and the removal of the server's statements.

#include "optinclex.h"
#include "optparse.h"
#include "procopts.h"
#include "testsupport.h"
#include "trace.h"
#include "trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds single option lines to a new option object and inspects the include/exclude lists they
// build. line() parses and stores one statement, which goes to the front of its list, and raws()
// walks fileInExList from that front, so its result is in reverse order of entry. The later tests
// use the source given to line() to tell the client's statements from the server's.
class InclExcl : public ::testing::Test {
 protected:
  vldtest::ScopedPlatform plat;
  optionObject *obj = nullptr;
  void SetUp() override {
    obj = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj, nullptr);
  }
  void TearDown() override { delete_optionObject(obj); }
  int line(const std::string &text, uint8_t src = SRC_FILE) {
    return optParseOptionLine(obj, text.c_str(), 1, src);
  }
  std::vector<std::string> raws() {
    std::vector<std::string> out;
    for (InclExclEntry *e = obj->values->fileInExList; e; e = e->nextP) out.push_back(e->rawForm);
    return out;
  }
};

TEST_F(InclExcl, NewestStatementFirstWithClassNames) {
  ASSERT_EQ(line("EXCLUDE c:\\temp\\*"), 0);
  ASSERT_EQ(line("INCLUDE c:\\data\\...\\* mgmtA"), 0);
  ASSERT_EQ(line("INCLUDE 'c:\\my docs\\*'"), 0);
  EXPECT_EQ(raws(), (std::vector<std::string>{"C:\\MY DOCS\\*", "C:\\DATA\\...\\*", "C:\\TEMP\\*"}));
  InclExclEntry *e = obj->values->fileInExList;
  // An INCLUDE without a class has an empty class name, while an EXCLUDE has a null one, so code
  // that reads mcName must expect both.
  EXPECT_STREQ(e->mcName, "");
  EXPECT_EQ(e->mode, 1);
  EXPECT_STREQ(e->nextP->mcName, "MGMTA");
  EXPECT_EQ(e->nextP->nextP->mcName, nullptr);
  // Mode 1 is an include and 2 an exclude. The function number 1 belongs to statements without a
  // suffix such as .BACKUP.
  EXPECT_EQ(e->nextP->nextP->mode, 2);
  EXPECT_EQ(e->nextP->nextP->func, 1);
  EXPECT_EQ(obj->priv->hitInclExcl, 1);
  EXPECT_EQ(line("INCLUDE c:\\x 'unclosed"), 402);
}

TEST_F(InclExcl, DuplicatesAndFunctions) {
  ASSERT_EQ(line("EXCLUDE C:\\A"), 0);
  // The function is part of what makes a statement a duplicate: the same pattern under EXCLUDE and
  // EXCLUDE.BACKUP gives two entries.
  ASSERT_EQ(line("EXCLUDE.BACKUP C:\\A"), 0);
  ASSERT_EQ(line("INCLUDE C:\\B MC1"), 0);
  // A duplicate returns 0 like a stored line, so only the list shows that it was dropped. The
  // entry it repeats is the oldest of three, so the comparison goes beyond the front one.
  ASSERT_EQ(line("EXCLUDE C:\\A", SRC_SERVER), 0);  // dropped
  EXPECT_EQ(raws().size(), 3u);
  // The dropped statement changes no other entry.
  InclExclEntry *front = obj->values->fileInExList;
  EXPECT_STREQ(front->mcName, "MC1");
  EXPECT_EQ(front->source, SRC_FILE);
  // Another class name does not make the statement new. The first entry keeps MC1 and its SRC_FILE
  // source.
  ASSERT_EQ(line("INCLUDE C:\\B MC2", SRC_SERVER), 0);  // also dropped
  EXPECT_STREQ(obj->values->fileInExList->mcName, "MC1");
  EXPECT_EQ(obj->values->fileInExList->source, SRC_FILE);
  EXPECT_EQ(obj->values->fileInExList->nextP->func, 3);
  ASSERT_EQ(line("EXCLUDE.SPACEMGMT C:\\A"), 0);
  EXPECT_EQ(obj->values->fileInExList->func, 4);
}

TEST_F(InclExcl, CheckingCompilesButStoresNothing) {
  EXPECT_EQ(optParseOptionLine(obj, "EXCLUDE C:\\A", 0, SRC_FILE), 0);
  EXPECT_EQ(obj->values->fileInExList, nullptr);
  // The arguments after the object are the store flag, the pattern, the mode and the function.
  // With store 0 a bad pattern is still reported, because it is compiled before the flag matters.
  EXPECT_EQ(optAddInclExcl(obj, 0, "C:\\[A", 2, 1), 412);
  EXPECT_EQ(optAddInclExcl(obj, 0, "C:\\A", 2, 1), 0);
  EXPECT_EQ(obj->values->fileInExList, nullptr);
  EXPECT_EQ(optAddInclExcl(obj, 1, std::string(1100, 'A').c_str(), 2, 1), 400);
}

TEST_F(InclExcl, FileSystemExcludes) {
  // The result 3 means not excluded and 0 means excluded. Without an object nothing is excluded.
  EXPECT_EQ(optCheckFsExclude(obj, "\\\\testpc\\c$"), 3);
  EXPECT_EQ(optCheckFsExclude(nullptr, "X"), 3);
  ASSERT_EQ(line("EXCLUDE.FS \\\\*\\D$"), 0);  // checked, not listed
  EXPECT_EQ(obj->values->fsExList, nullptr);
  EXPECT_EQ(line("EXCLUDE.FS 'open"), 402);
  ASSERT_EQ(optAddExcludeFs(obj, "\\\\TESTPC\\*$"), 0);
  ASSERT_EQ(optAddExcludeFs(obj, "E:"), 0);
  // The star in \\TESTPC\*$ stands for d here. Case and the trailing backslash make no difference
  // to the match.
  EXPECT_EQ(optCheckFsExclude(obj, "\\\\testpc\\d$\\"), 0);
  EXPECT_EQ(optCheckFsExclude(obj, "e:\\"), 0);
  EXPECT_EQ(optCheckFsExclude(obj, "\\\\other\\c$\\"), 3);
  EXPECT_EQ(obj->values->fileInExList, nullptr);
  ASSERT_EQ(line("EXCLUDE.DIR C:\\TMP"), 0);
  EXPECT_NE(obj->values->dirExList, nullptr);
  EXPECT_EQ(line("EXCLUDE.DIR C:\\..."), 412);
}

TEST_F(InclExcl, FreeBySourceKeepsTheOthersInOrder) {
  ASSERT_EQ(line("EXCLUDE C:\\F1"), 0);
  ASSERT_EQ(line("EXCLUDE C:\\S1", SRC_SERVER), 0);
  ASSERT_EQ(line("EXCLUDE C:\\F2"), 0);
  ASSERT_EQ(line("EXCLUDE C:\\S2", SRC_SRVFORCE), 0);
  // The list is S2, F2, S1, F1 from the front, so the mask removes the head and an entry between
  // two that stay; both links must be mended.
  ASSERT_EQ(optFreeInclExcl(obj, SRC_SERVER | SRC_SRVFORCE), 0);
  EXPECT_EQ(raws(), (std::vector<std::string>{"C:\\F2", "C:\\F1"}));
  EXPECT_EQ(optFreeInclExcl(nullptr, 6), 109);
}

TEST_F(InclExcl, Listing) {
  vldtest::TraceCapture capture;
  ASSERT_EQ(optShowInclExcl(obj, ""), 0);
  // Kept so that its length can be cut from the later text. Otherwise the searches below could
  // match the first, empty listing.
  std::string empty = capture.traceText();
  EXPECT_NE(empty.find("Mode Function  Pattern (match from top down)"), std::string::npos);
  EXPECT_NE(empty.find("---- --------- -----------------------------"), std::string::npos);
  EXPECT_NE(empty.find("No exclude directory statements defined."), std::string::npos);
  EXPECT_NE(empty.find("No include/exclude statements defined."), std::string::npos);
  ASSERT_EQ(line("EXCLUDE.DIR C:\\TMP"), 0);
  ASSERT_EQ(line("EXCLUDE.BACKUP C:\\...\\*.BAK"), 0);
  ASSERT_EQ(line("INCLUDE \\DATA\\* MC"), 0);
  ASSERT_EQ(optShowInclExcl(obj, nullptr), 0);
  ASSERT_EQ(optShowInclExcl(obj, "d:name"), 0);
  // A pattern that does not compile still returns 0; the error shows only as a line in the
  // listing.
  ASSERT_EQ(optShowInclExcl(obj, "d:\\[a"), 0);
  std::string text = capture.traceText().substr(empty.size());
  EXPECT_NE(text.find("Excl Directory C:\\TMP"), std::string::npos);
  // A pattern given without a drive is listed with a leading #.
  EXPECT_NE(text.find("Incl All       #\\DATA\\*"), std::string::npos);
  EXPECT_NE(text.find("Excl Backup    C:\\...\\*.BAK"), std::string::npos);
  // The INCLUDE was entered last and must be listed first, in keeping with the heading's match
  // from top down.
  EXPECT_LT(text.find("Incl All"), text.find("Excl Backup"));
  EXPECT_NE(text.find("compiled pattern: D:\\...\\NAME"), std::string::npos);
  EXPECT_NE(text.find("compiled pattern: error processing include/exclude statement"), std::string::npos);
}

} // namespace
