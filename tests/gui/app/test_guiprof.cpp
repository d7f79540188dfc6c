// The profile file "vld.ini": reading, finding keys, changes, and the
// round trip through a temporary file that replaces the old one whole.

#include "guiprof.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("vld.ini"); }
  vldtest::TempDir dir;
};

TEST_F(ProfileTest, KeyWithBlanksAroundTheEqualsSign) {
  vldtest::writeFile(path(), "# a note\nSRV.transferRate = 12\nSRV.dataBaseTime=2.5\n");
  BaseDataClass p(path().c_str());
  EXPECT_EQ(p.IsLoaded(), 1);
  int i = 0;
  double d = 0;
  EXPECT_EQ(p.GetInt("SRV.transferRate", &i), 1);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(p.GetDouble("SRV.dataBaseTime", &d), 1);
  EXPECT_DOUBLE_EQ(d, 2.5);
  EXPECT_EQ(p.GetInt("OTHER.transferRate", &i), 0);
  EXPECT_EQ(p.GetInt(nullptr, &i), 0);
  EXPECT_EQ(p.GetInt("", &i), 0);
}

TEST_F(ProfileTest, RoundTripKeepsUnknownLinesAndWritesOnlyWhenChanged) {
  vldtest::writeFile(path(), "not a key line\nSRV.transferRate=12\nSRV.readWriteRate=3.5\n");
  {
    BaseDataClass p(path().c_str());
    EXPECT_EQ(p.SetInt("SRV.transferRate", 12), 1);
    EXPECT_EQ(p.IsChanged(), 0) << "the same value is no change";
    EXPECT_EQ(p.SetDouble("SRV.readWriteRate", 3.5), 1);
    EXPECT_EQ(p.IsChanged(), 0);
    EXPECT_EQ(p.Delete("SRV.missing"), 1);
    EXPECT_EQ(p.IsChanged(), 0);
    p.SaveIfChanged();
  }
  // Access rights the user gave the file stay with it.
  ASSERT_EQ(chmod(path().c_str(), 0640), 0);
  struct stat before{};
  ASSERT_EQ(stat(path().c_str(), &before), 0);
  {
    BaseDataClass p(path().c_str());
    EXPECT_EQ(p.SetInt("SRV.transferRate", 40), 1);
    EXPECT_EQ(p.SetDouble("NEW.compressionRatio", 0.25), 1);
    EXPECT_EQ(p.Delete("SRV.readWriteRate"), 1);
    EXPECT_EQ(p.IsChanged(), 1);
    p.SaveIfChanged();
    EXPECT_EQ(p.IsChanged(), 0);
  }
  EXPECT_EQ(vldtest::readFile(path()), "not a key line\nSRV.transferRate=40\nNEW.compressionRatio=0.25\n");
  EXPECT_FALSE(access((path() + ".tmp").c_str(), F_OK) == 0);
  struct stat after{};
  ASSERT_EQ(stat(path().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced, not rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, MissingFileStartsEmptyAndIsWrittenWhenAValueIsSet) {
  BaseDataClass p(path().c_str());
  EXPECT_EQ(p.IsLoaded(), 0);
  p.SaveIfChanged();
  EXPECT_FALSE(access((path()).c_str(), F_OK) == 0);
  p.SetInt("S.transferRate", 7);
  p.SaveIfChanged();
  EXPECT_EQ(vldtest::readFile(path()), "S.transferRate=7\n");
}

// A failed write keeps the old file whole and is not reported; the change
// mark is cleared all the same.
TEST_F(ProfileTest, FailedWriteLeavesTheOldFile) {
  vldtest::writeFile(path(), "A=1\n");
  BaseDataClass p(path().c_str());
  p.SetInt("A", 2);
  // A name at the system's limit: the temporary file beside it, whose name
  // is longer, cannot be made.
  const std::string full = dir.file(std::string(250, 'x') + ".ini");
  vldtest::writeFile(full, "A=1\n");
  p.Save(full.c_str());
  EXPECT_EQ(p.IsChanged(), 0);
  EXPECT_EQ(vldtest::readFile(full), "A=1\n");
  EXPECT_EQ(p.Lines().WriteFile(full.c_str()), -1);
  size_t entries = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

// Two clients saving at once: one's temporary file beside the profile,
// still being written, is neither taken nor cut short by the other's save,
// and each save leaves a whole file.
TEST_F(ProfileTest, ASaveBesideAnotherSaveInProgressLeavesBothWhole) {
  vldtest::writeFile(path(), "A=1\n");
  const std::string other = path() + ".tmp";
  const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "B=", 2), 2);
  BaseDataClass p(path().c_str());
  p.SetInt("A", 2);
  EXPECT_EQ(p.Lines().WriteFile(path().c_str()), 0);
  ASSERT_EQ(write(fd, "9\n", 2), 2);
  close(fd);
  EXPECT_EQ(vldtest::readFile(path()), "A=2\n");
  EXPECT_EQ(vldtest::readFile(other), "B=9\n");
}

TEST_F(ProfileTest, LongLineIsReadAsSeveralEntries) {
  vldtest::writeFile(path(), std::string(600, 'k') + "\nB=2\n");
  BaseDataClass p(path().c_str());
  ASSERT_EQ(p.Lines().Count(), 3);
  EXPECT_EQ(std::string(p.Lines().Get(0)).size(), 489u);
  EXPECT_EQ(std::string(p.Lines().Get(1)).size(), 111u);
  EXPECT_STREQ(p.Lines().Get(2), "B=2");
}

TEST(StringListTest, IndexAccessAddRemoveAndBounds) {
  DcgStringList l;
  for (const char *s : {"a", "b", "c", "d"}) l.Add(s);
  l.Add(nullptr);
  EXPECT_EQ(l.Count(), 5);
  EXPECT_STREQ(l.Get(4), "");
  EXPECT_EQ(l.Get(5), nullptr);
  EXPECT_EQ(l.Get(-1), nullptr);
  // Walking forward, then back to an earlier index.
  EXPECT_STREQ(l.Get(2), "c");
  EXPECT_STREQ(l.Get(3), "d");
  EXPECT_STREQ(l.Get(0), "a");
  l.Set(3, "D");
  l.Set(9, "ignored");
  l.Remove(0);
  l.Remove(3);  // the last one: the tail moves
  l.Remove(7);
  l.Add("e");
  ASSERT_EQ(l.Count(), 4);
  std::string all;
  for (int i = 0; i < l.Count(); ++i) all += l.Get(i);
  EXPECT_EQ(all, "bcDe");
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Get(0), nullptr);
}

}  // namespace
