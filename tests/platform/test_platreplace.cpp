// Replacing a host file in one step: writers at the same moment each leave
// a whole file, a failure leaves the old file and no temporary one, and the
// new file keeps the old one's access rights.

#include "platreplace.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t entriesIn(const std::string &folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(PlatReplace, WritersAtOnceEachLeaveAWholeFile) {
  vldtest::TempDir dir;
  const std::string path = dir.file("prefs.ini");
  vldtest::writeFile(path, "old\n");
  // Large enough that one write of it is never atomic by chance.
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  auto writer = [&](const std::string &text) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i)
      if (platReplaceFile(path, text, 0600) != 0) ++failures;
  };
  std::thread t1(writer, a), t2(writer, b);
  go = true;
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string now = vldtest::readFile(path);
  EXPECT_TRUE(now == a || now == b) << "a file of " << now.size() << " bytes mixes the two";
  EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file is left";
}

// A temporary file of the old fixed form beside the target, held by another
// writer, is not touched.
TEST(PlatReplace, AnotherWritersTemporaryFileIsLeftAlone) {
  vldtest::TempDir dir;
  const std::string path = dir.file("hive");
  vldtest::writeFile(path + ".tmp", "theirs");
  EXPECT_EQ(platReplaceFile(path, "ours", 0600), 0);
  EXPECT_EQ(vldtest::readFile(path), "ours");
  EXPECT_EQ(vldtest::readFile(path + ".tmp"), "theirs");
}

TEST(PlatReplace, FailureLeavesTheOldFileAndNoTemporaryFile) {
  vldtest::TempDir dir;
  // The rename fails: a folder stands at the target's name.
  const std::string folder = dir.file("target");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  vldtest::writeFile(folder + "/inside", "kept");
  EXPECT_NE(platReplaceFile(folder, "new", 0600), 0);
  EXPECT_EQ(vldtest::readFile(folder + "/inside"), "kept");
  EXPECT_EQ(entriesIn(dir.path()), 1u);

  // The temporary file cannot be made: its name would be too long.
  const std::string full = dir.file(std::string(250, 'x'));
  vldtest::writeFile(full, "old");
  EXPECT_EQ(platReplaceFile(full, "new", 0600), ENAMETOOLONG);
  EXPECT_EQ(vldtest::readFile(full), "old");

  // Given up half-way: the old file stays, the temporary file goes.
  PlatReplace r;
  ASSERT_EQ(platReplaceOpen(&r, full, 0600), ENAMETOOLONG);
  const std::string path = dir.file("keep");
  vldtest::writeFile(path, "old");
  ASSERT_EQ(platReplaceOpen(&r, path, 0600), 0);
  ASSERT_EQ(platReplaceWrite(&r, "half", 4), 0);
  EXPECT_EQ(entriesIn(dir.path()), 4u);
  platReplaceAbandon(&r);
  EXPECT_EQ(vldtest::readFile(path), "old");
  EXPECT_EQ(entriesIn(dir.path()), 3u);
  EXPECT_EQ(platReplaceCommit(&r), EBADF) << "an abandoned replacement cannot be committed";
  EXPECT_EQ(platReplaceFile("", "x", 0600), EINVAL);
}

TEST(PlatReplace, TheNewFileKeepsTheOldAccessRights) {
  vldtest::TempDir dir;
  const std::string path = dir.file("shared");
  vldtest::writeFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(platReplaceFile(path, "new", 0600), 0);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten in place";

  // A new file: the mode asked for, less the umask.
  const mode_t mask = umask(022);
  EXPECT_EQ(platReplaceFile(dir.file("fresh"), "x", 0666), 0);
  umask(mask);
  struct stat fresh {};
  ASSERT_EQ(stat(dir.file("fresh").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_mode & 07777, 0644u);
}

} // namespace

namespace {

// A commit syncs the temporary file before its rename and the folder after
// it, whichever way the contents were written; a commit that fails syncs no
// folder.
TEST(PlatReplace, ACommitSyncsTheFileAndThenItsFolder) {
  vldtest::TempDir dir;
  const std::string path = dir.file("log");
  vldtest::writeFile(path, "old");

  PlatReplaceSyncs before = platReplaceSyncs();
  ASSERT_EQ(platReplaceFile(path, "in memory", 0600), 0);
  PlatReplaceSyncs after = platReplaceSyncs();
  EXPECT_EQ(after.files - before.files, 1u);
  EXPECT_EQ(after.folders - before.folders, 1u);

  PlatReplace r;
  ASSERT_EQ(platReplaceOpenNamed(&r, path, dir.file("work.tmp"), 0600), 0);
  FILE *stream = platReplaceStream(&r);
  ASSERT_NE(stream, nullptr);
  std::fputs("through a stream", stream);  // still in the stream's buffer
  before = platReplaceSyncs();
  ASSERT_EQ(platReplaceCommit(&r), 0);
  after = platReplaceSyncs();
  EXPECT_EQ(after.files - before.files, 1u);
  EXPECT_EQ(after.folders - before.folders, 1u);
  EXPECT_EQ(vldtest::readFile(path), "through a stream");
  EXPECT_FALSE(std::filesystem::exists(dir.file("work.tmp")));

  // The rename fails (a folder stands at the target's name): no folder sync.
  const std::string folder = dir.file("target");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  before = platReplaceSyncs();
  EXPECT_NE(platReplaceFile(folder, "new", 0600), 0);
  EXPECT_EQ(platReplaceSyncs().folders, before.folders);
}

// A work file of a fixed name is made, or emptied when one is left over,
// and gone after the commit or the abandon.
TEST(PlatReplace, ANamedTemporaryFileIsEmptiedFirstAndLeftNowhere) {
  vldtest::TempDir dir;
  const std::string path = dir.file("vlderror.log"), temp = dir.file("vldprune.log");
  vldtest::writeFile(path, "old\n");
  vldtest::writeFile(temp, "left over by a crash, longer than the new log\n");
  PlatReplace r;
  ASSERT_EQ(platReplaceOpenNamed(&r, path, temp, 0600), 0);
  ASSERT_EQ(platReplaceWrite(&r, "new\n", 4), 0);
  ASSERT_EQ(platReplaceCommit(&r), 0);
  EXPECT_EQ(vldtest::readFile(path), "new\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);

  ASSERT_EQ(platReplaceOpenNamed(&r, path, temp, 0600), 0);
  platReplaceAbandon(&r);
  EXPECT_EQ(vldtest::readFile(path), "new\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
  EXPECT_EQ(platReplaceOpenNamed(&r, path, path, 0600), EINVAL) << "the work file is never the target";
}

// A file of secrets stays owner-only even where the old one was not.
TEST(PlatReplace, AnOwnerOnlyReplacementIgnoresTheOldRights) {
  vldtest::TempDir dir;
  const std::string path = dir.file("key.kyr");
  vldtest::writeFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(platReplaceFile(path, "new", 0600, kPlatReplaceOwnerOnly), 0);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

} // namespace
