// The GUI's small helpers: help-id tables, shortened paths, numbers with
// separators, rates, digit strings and language ids.

#include "guiutil.h"
#include "guiwin.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace {

TEST(HelpIdMapTest, FirstPairWins) {
  DHelpIdMap m;
  EXPECT_EQ(m.AddHelpId(1007, 0x800003EF), 0);
  EXPECT_NE(m.AddHelpId(1007, 0x80000001), 0);
  DWORD id = 0;
  EXPECT_TRUE(m.LookupHelpId(1007, &id));
  EXPECT_EQ(id, 0x800003EFu);
  EXPECT_FALSE(m.LookupHelpId(1011, &id));
  m.RemoveAll();
  EXPECT_FALSE(m.LookupHelpId(1007, &id));
}

std::string shorten(std::string path, size_t max) {
  path.resize(path.size() + 8, '\0');
  psShortenPath(path.data(), max);
  return path.c_str();
}

TEST(ShortenPathTest, Table) {
  struct Case {
    const char *path;
    size_t max;
    const char *want;
  } cases[] = {
      {"C:\\short", 60, "C:\\short"},
      // Drive, "...", then the longest run of final components that fits.
      {"C:\\one\\two\\three\\four\\file.txt", 25, "C:...\\three\\four\\file.txt"},
      {"C:\\one\\two\\three\\four\\file.txt", 24, "C:...\\four\\file.txt"},
      {"C:\\one\\two\\three\\four\\file.txt", 18, "C:...\\file.txt"},
      // A last component too long on its own stays whole.
      {"C:\\one\\two\\averyveryverylongname.txt", 12, "C:...\\averyveryverylongname.txt"},
      // Without a colon the head ends at the first backslash after the first character.
      {"\\\\server\\share\\dir\\sub\\file", 18, "\\...\\dir\\sub\\file"},
      // Neither a colon nor a backslash: unchanged.
      {"nothingtoshortenhere", 5, "nothingtoshortenhere"},
  };
  for (const Case &c : cases) EXPECT_EQ(shorten(c.path, c.max), c.want) << c.path << " " << c.max;
}

TEST(NumbersTest, ThousandsRatesAndDigits) {
  char buf[32];
  ASSERT_NE(numFormatThousands(0, 1234567, buf, sizeof buf), nullptr);
  const std::string grouped = buf;
  EXPECT_EQ(grouped.substr(0, 1), "1");
  EXPECT_EQ(grouped.substr(grouped.size() - 3), "567");
  EXPECT_EQ(grouped.size(), 9u);
  EXPECT_EQ(numFormatThousands(0, 1234567, buf, 8), nullptr);
  EXPECT_DOUBLE_EQ(guiTransferRate(0, 2048, 1000000), 2.0);
  EXPECT_DOUBLE_EQ(guiTransferRate(1, 0, 2000000), 2097152.0);
  EXPECT_EQ(guiTransferRate(0, 2048, 0), 0);
  EXPECT_EQ(psParseDigits64("1234", 10), 1234u);
  EXPECT_EQ(psParseDigits64("777", 8), 511u);
  EXPECT_EQ(psParseDigits64("778", 8), 0u);
  EXPECT_EQ(psParseDigits64("12a", 10), 0u);
  EXPECT_EQ(psParseDigits64("18446744073709551615", 10), 18446744073709551615ull);
}

TEST(LanguageIdTest, Table) {
  int id = -1;
  char japan[] = "JAPAN";
  EXPECT_EQ(optGetLanguageId(japan, &id, 0), 0);
  EXPECT_EQ(id, 6);
  EXPECT_STREQ(japan, "japan");
  char ptb[] = "ptb";
  EXPECT_EQ(optGetLanguageId(ptb, &id, 0), 0);
  EXPECT_EQ(id, 10);
  char unknown[] = "klingon";
  EXPECT_EQ(optGetLanguageId(unknown, &id, 0), 400);
  EXPECT_EQ(id, 0);
  id = 5;
  EXPECT_EQ(optGetLanguageId(unknown, &id, 1), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(optGetLanguageId(nullptr, &id, 1), 109);
  EXPECT_EQ(optGetLanguageId(ptb, nullptr, 1), 109);
}

TEST(TextTest, PrefixAndTrim) {
  EXPECT_EQ(psComparePrefix("Backup.log", "BACKUP", 6), 0);
  EXPECT_NE(psComparePrefix("Restore", "BACKUP", 6), 0);
  char t[] = "text \t\n";
  strTrimTrailingSpace(t);
  EXPECT_STREQ(t, "text");
}

// The BOOKS program's start: WinExec's results for a program that runs, a
// missing file, a missing folder and a file that is no program.
TEST(WinExecTest, ResultsAsWinExecGivesThem) {
  vldtest::TempDir dir;
  const std::string plain = dir.file("notes.txt");
  vldtest::writeFile(plain, "not a program\n");
  ::chmod(plain.c_str(), 0755);
  EXPECT_GT(guiWinExec("/bin/true", SW_SHOWNORMAL), 31u);
  EXPECT_EQ(guiWinExec((dir.file("missing") + " arg").c_str(), SW_SHOWNORMAL), 2u);
  EXPECT_EQ(guiWinExec(dir.file("nofolder/books").c_str(), SW_SHOWNORMAL), 3u);
  EXPECT_EQ(guiWinExec(plain.c_str(), SW_SHOWNORMAL), 11u);
}

}  // namespace
