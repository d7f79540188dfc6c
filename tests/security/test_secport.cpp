// The portability layer: Dos mutexes and events on POSIX threads, their
// result codes and time-outs, the library locks, the file helpers through
// the drive table, and owner-only files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "secport.h"
#include "testsupport.h"
#include "winreg.h"

namespace {

TEST(DosMutex, RecursiveForOwnerTimesOutForOthers) {
  HMTX m = nullptr;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, 0), DOS_OK);
  ASSERT_EQ(DosRequestMutexSem(m, DOS_WAIT_FOREVER), DOS_OK);
  // Each successful request by the owner adds a level, so two releases are needed below before
  // another thread can get in.
  EXPECT_EQ(DosRequestMutexSem(m, 0), DOS_OK);  // the owner may take it again
  // 99 is none of the expected results, so a value the thread never wrote would show.
  SEC_ULONG other = 99, otherTimed = 99;
  std::thread t([&] {
    // A zero time-out polls once; the next call waits 50 ms. Both must give the same code.
    other = DosRequestMutexSem(m, 0);
    otherTimed = DosRequestMutexSem(m, 50);
  });
  t.join();
  EXPECT_EQ(other, DOS_TIMEOUT);
  EXPECT_EQ(otherTimed, DOS_TIMEOUT);
  EXPECT_EQ(DosReleaseMutexSem(m), DOS_OK);
  EXPECT_EQ(DosReleaseMutexSem(m), DOS_OK);
  std::thread t2([&] {
    // Succeeds only if both releases took effect.
    other = DosRequestMutexSem(m, 1000);
    DosReleaseMutexSem(m);
  });
  t2.join();
  EXPECT_EQ(other, DOS_OK);
  EXPECT_EQ(DosCloseMutexSem(m), DOS_OK);
}

TEST(DosMutex, ReleaseByNonOwnerFailsAndBadHandles) {
  HMTX m = nullptr;
  // The last argument makes the creating thread the first owner, so it releases without having
  // requested.
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, 1), DOS_OK);  // owned by this thread
  SEC_ULONG released = 99;
  std::thread t([&] { released = DosReleaseMutexSem(m); });
  t.join();
  EXPECT_EQ(released, DOS_FAILED);
  // The refused release from the other thread left ownership alone, so the owner can still
  // release.
  EXPECT_EQ(DosReleaseMutexSem(m), DOS_OK);
  DosCloseMutexSem(m);
  EXPECT_EQ(DosRequestMutexSem(nullptr, 0), DOS_FAILED);
  EXPECT_EQ(DosCreateMutexSem(nullptr, nullptr, 0, 0), DOS_FAILED);
  // Closing a null handle counts as success, unlike requesting on one.
  EXPECT_EQ(DosCloseMutexSem(nullptr), DOS_OK);
}

TEST(DosMutex, AbandonedMutexCountsAsAcquired) {
  HMTX m = nullptr;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, 0), DOS_OK);
  std::thread t([&] { DosRequestMutexSem(m, DOS_WAIT_FOREVER); });  // ends holding it
  t.join();
  // The thread that held the mutex is gone. The request must take over the lock and not time out,
  // and one release then frees it.
  EXPECT_EQ(DosRequestMutexSem(m, 1000), DOS_OK);
  EXPECT_EQ(DosReleaseMutexSem(m), DOS_OK);
  DosCloseMutexSem(m);
}

TEST(DosEvent, ManualResetPostQueryResetWait) {
  HEV e = nullptr;
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, 0), DOS_OK);
  SEC_ULONG count = 99;
  ASSERT_EQ(DosQueryEventSem(e, &count), DOS_OK);
  EXPECT_EQ(count, 0u);
  // A zero time-out polls; 30 ms takes the timed path. Neither may report success before the post.
  EXPECT_EQ(DosWaitEventSem(e, 0), DOS_TIMEOUT);
  EXPECT_EQ(DosWaitEventSem(e, 30), DOS_TIMEOUT);
  std::thread poster([&] {
    // The delay gives the main thread time to block first. If the post came earlier the wait would
    // still succeed, because the event stays set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DosPostEventSem(e);
  });
  EXPECT_EQ(DosWaitEventSem(e, DOS_WAIT_FOREVER), DOS_OK);
  poster.join();
  // Manual reset: it stays signalled for every waiter until reset.
  EXPECT_EQ(DosWaitEventSem(e, 0), DOS_OK);
  ASSERT_EQ(DosResetEventSem(e, &count), DOS_OK);
  // Reset reports the count from before it cleared the event; the query after it sees 0.
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(DosQueryEventSem(e, &count), DOS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosQueryEventSem(e, nullptr), DOS_FAILED);
  EXPECT_EQ(DosQueryEventSem(nullptr, &count), DOS_FAILED);
  EXPECT_EQ(DosCloseEventSem(e), DOS_OK);
  HEV on = nullptr;
  // The last argument creates the event already signalled, so a poll succeeds at once.
  ASSERT_EQ(DosCreateEventSem(nullptr, &on, 0, 1), DOS_OK);
  EXPECT_EQ(DosWaitEventSem(on, 0), DOS_OK);
  DosCloseEventSem(on);
}

TEST(SecLocks, SetIsMadeOnceAndKept) {
  ASSERT_EQ(sec_create_mutexes(), 0);
  // Remembers the pointers from the first set-up, to compare after the second.
  SecMutex *cells[] = {sec_ssl3_cache_mtx, sec_ssl2_cache_mtx, sec_keyring_mtx,
                       secrng_mtx,         sec_toolkit_mtx,    sec_spare_mtx};
  for (SecMutex *c : cells) ASSERT_NE(c, nullptr);
  ASSERT_EQ(sec_create_mutexes(), 0);
  // A second set-up keeps the locks other threads may be waiting on.
  EXPECT_EQ(secrng_mtx, cells[3]);
  EXPECT_EQ(sec_toolkit_mtx, cells[4]);
  // The locks serialise: a counter bumped under the toolkit lock by several
  // threads is never torn.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        SecLock lock(sec_toolkit_mtx);
        // Both guards release at the end of each pass, the inner one first. A lock that did not
        // allow its owner in twice would hang here.
        SecLock again(sec_toolkit_mtx);  // recursive for its owner
        ++counter;
      }
    });
  for (auto &t : threads) t.join();
  // Four threads of 1000 steps each. The counter is a plain int, so updates that overlapped would
  // be lost and leave it short.
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(sec_return_error(-17), -17);
}

class SecFiles : public ::testing::Test {
 protected:
  // C: is the temporary root and D: a folder inside it marked as FAT. The table is set before that
  // folder exists; SetUp creates it before each test body.
  SecFiles() : platform_("C=" + root_.path() + ";D=" + root_.path() + "/d,type=FAT") {}
  void SetUp() override { std::filesystem::create_directories(root_.file("d")); }
  // Must be declared before platform_, since members are built in declaration order and the drive
  // table uses this path.
  vldtest::TempDir root_;
  vldtest::ScopedPlatform platform_;
};

TEST_F(SecFiles, CopyDeleteAndReplaceRule) {
  vldtest::writeFile(root_.file("a.txt"), "alpha");
  vldtest::writeFile(root_.file("b.txt"), "beta");
  EXPECT_EQ(DosCopy("C:\\a.txt", "C:\\c.txt", 0), DOS_OK);
  EXPECT_EQ(vldtest::readFile(root_.file("c.txt")), "alpha");
  // Without the replace flag an existing target makes the copy fail and keeps its contents, as the
  // next line checks.
  EXPECT_EQ(DosCopy("C:\\a.txt", "C:\\b.txt", 0), DOS_FAILED);
  EXPECT_EQ(vldtest::readFile(root_.file("b.txt")), "beta");
  EXPECT_EQ(DosCopy("C:\\a.txt", "C:\\b.txt", DOS_COPY_REPLACE), DOS_OK);
  EXPECT_EQ(vldtest::readFile(root_.file("b.txt")), "alpha");
  EXPECT_EQ(DosCopy("C:\\missing.txt", "C:\\x.txt", 0), DOS_FAILED);
  // Q: is not in the drive table, so the source cannot be resolved.
  EXPECT_EQ(DosCopy("Q:\\a.txt", "C:\\x.txt", 0), DOS_FAILED);
  EXPECT_EQ(DosDelete("C:\\c.txt"), DOS_OK);
  EXPECT_FALSE(std::filesystem::exists(root_.file("c.txt")));
  EXPECT_EQ(DosDelete("C:\\c.txt"), DOS_FAILED);
  EXPECT_EQ(DosDelete(nullptr), DOS_FAILED);
}

TEST_F(SecFiles, SearchPath) {
  std::filesystem::create_directories(root_.file("bin"));
  vldtest::writeFile(root_.file("bin/tool.exe"), "x");
  char result[64];
  // The first folder does not exist and is passed over; the search goes on to the next entry.
  EXPECT_EQ(DosSearchPath(0, "C:\\nothere;C:\\bin", "tool.exe", result, sizeof(result)), DOS_OK);
  EXPECT_STREQ(result, "C:\\bin\\tool.exe");
  EXPECT_EQ(DosSearchPath(0, "C:\\bin\\", "none.exe", result, sizeof(result)), DOS_FAILED);
  // The full name has 15 characters and needs 16 bytes with its terminator, so 5 is too small.
  EXPECT_EQ(DosSearchPath(0, "C:\\bin", "tool.exe", result, 5), DOS_FAILED);
  EXPECT_EQ(DosSearchPath(0, "C:\\bin", "tool.exe", result, 0), DOS_FAILED);
  EXPECT_EQ(DosSearchPath(0, nullptr, "tool.exe", result, 64), DOS_FAILED);
}

TEST_F(SecFiles, StatPathTrailingSeparators) {
  std::filesystem::create_directories(root_.file("dir"));
  struct stat st {};
  EXPECT_EQ(sec_stat_path("C:\\dir\\", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(sec_stat_path("C:\\dir/", &st), 0);
  // Here the separator is the root itself; dropping it would leave a bare drive.
  EXPECT_EQ(sec_stat_path("C:\\", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(sec_stat_path("C:\\nothing\\", &st), -1);
}

TEST_F(SecFiles, OwnerOnlyFiles) {
  // Under this mask a plain fopen would create the file as 0644, so the 0600 found below must come
  // from the function.
  umask(022);
  FILE *f = sec_fopen_owner_only("C:\\ring.kyr", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("secret", f);
  std::fclose(f);
  struct stat st {};
  ASSERT_EQ(stat(root_.file("ring.kyr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing wider file is narrowed when opened for writing.
  vldtest::writeFile(root_.file("old.sth"), "x");
  chmod(root_.file("old.sth").c_str(), 0644);
  f = sec_fopen_owner_only("C:\\old.sth", "wb");
  // Opening an existing file for writing keeps its mode, so the narrowing has to be a separate
  // step.
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(stat(root_.file("old.sth").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sec_fopen_owner_only("C:\\old.sth", "rb"), nullptr);

  // Starts from access for everyone, so both results below show group and other losing theirs.
  chmod(root_.file("old.sth").c_str(), 0666);
  EXPECT_EQ(sec_owner_only("C:\\old.sth", 0x80000000u), 1);  // read only
  ASSERT_EQ(stat(root_.file("old.sth").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  EXPECT_EQ(sec_owner_only("C:\\old.sth", 0x10000000u), 1);  // all access
  ASSERT_EQ(stat(root_.file("old.sth").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A missing file is reported as 0, not created.
  EXPECT_EQ(sec_owner_only("C:\\none.sth", 0x10000000u), 0);
}

TEST_F(SecFiles, TempNameWindowsDirPlatformAndFileSystem) {
  vldtest::ScopedEnv tmp("TMPDIR", root_.file("d"));
  char *name = shttpMakeTempFileName();
  ASSERT_NE(name, nullptr);
  // The folder lies under both drives, and the name must use D:, the closer match.
  EXPECT_EQ(std::string(name).rfind("D:\\x", 0), 0u) << name;
  // Skips the three characters of the drive prefix to get the name on the host.
  std::string host = root_.file("d") + "/" + std::string(name + 3);
  struct stat st {};
  // The call creates the file as well as naming it: it exists, is empty and is open to its owner
  // alone.
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The name is allocated for the caller, who must free it.
  std::free(name);

  char buffer[200];
  EXPECT_EQ(sec_temp_dir(sizeof(buffer), buffer), 3u);
  EXPECT_STREQ(buffer, "D:\\");
  // The path has three characters, so a 3-byte buffer has no room for the terminator and the
  // result is 0.
  EXPECT_EQ(sec_temp_dir(3, buffer), 0u);
  uint32_t n = sec_windows_dir(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, n), "C:\\WINNT");
  EXPECT_EQ(sec_os_platform(), 2);

  ASSERT_EQ(chdir(root_.path().c_str()), 0);
  // The answer follows the current directory's drive: C: has no type in the table and counts as
  // NTFS, while D: is marked FAT.
  EXPECT_EQ(sec_is_ntfs(), 1);
  ASSERT_EQ(chdir(root_.file("d").c_str()), 0);
  EXPECT_EQ(sec_is_ntfs(), 0);
  // Leaves the temporary folder, so that the process is not standing in it when it is removed.
  ASSERT_EQ(chdir("/"), 0);
}

// The seeding's fourth path: the server installation's configuration folder.
TEST_F(SecFiles, EtcPathFromTheServerInstallationsRegistryValue) {
  char buffer[200] = "junk";
  EXPECT_EQ(sec_etc_path(buffer, sizeof(buffer)), 0u);  // no such key

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NEB\\Nerrow Server\\4.1.1", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char etc[] = "D:\\etc";
  ASSERT_EQ(RegSetValueExA(key, "ETCpath", 0, REG_SZ, reinterpret_cast<const BYTE *>(etc),
                           sizeof(etc)),
            ERROR_SUCCESS);
  // The count leaves out the terminator: 6 for the text, although 7 bytes were stored.
  EXPECT_EQ(sec_etc_path(buffer, sizeof(buffer)), 6u);
  EXPECT_STREQ(buffer, etc);
  // A value that does not fit with its terminator gives nothing.
  char small[6] = "junk";
  // Six characters and a terminator need 7 bytes. The buffer is emptied, not left holding its old
  // text or a cut path.
  EXPECT_EQ(sec_etc_path(small, sizeof(small)), 0u);
  EXPECT_STREQ(small, "");
  // A value stored without its terminator still reads as the text.
  ASSERT_EQ(RegSetValueExA(key, "ETCpath", 0, REG_SZ, reinterpret_cast<const BYTE *>(etc), 6),
            ERROR_SUCCESS);
  EXPECT_EQ(sec_etc_path(buffer, sizeof(buffer)), 6u);
  EXPECT_STREQ(buffer, etc);
  const DWORD number = 7;
  ASSERT_EQ(RegSetValueExA(key, "ETCpath", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                           sizeof(number)),
            ERROR_SUCCESS);
  // The value exists but is not a string, so it is treated as no path.
  EXPECT_EQ(sec_etc_path(buffer, sizeof(buffer)), 0u);
  RegCloseKey(key);
}

TEST_F(SecFiles, FindMatchesArchiveFilesOrDirectories) {
  std::filesystem::create_directories(root_.file("find/sub"));
  vldtest::writeFile(root_.file("find/locked.kyr"), "r");
  // Mode 0444 makes this the read-only file that both searches must pass over.
  chmod(root_.file("find/locked.kyr").c_str(), 0444);
  vldtest::writeFile(root_.file("find/Ring.KYR"), "w");
  vldtest::writeFile(root_.file("find/other.txt"), "w");
  // The name starts at a fixed offset in the result, so the buffer needs that much plus the
  // longest name.
  char result[DOS_FIND_NAME_OFFSET + 256];
  auto name = [&] { return std::string(result + DOS_FIND_NAME_OFFSET); };
  HDIR h = nullptr;
  SEC_ULONG count = 0;

  // Directories only: the read-only file and the plain files are skipped.
  ASSERT_EQ(DosFindFirst("C:\\find\\*", &h, DOS_ATTR_DIRECTORY, result, sizeof(result), &count),
            DOS_OK);
  EXPECT_EQ(count, 1u);
  // The first call already delivered a name, so it is kept before the loop asks for more.
  std::vector<std::string> names{name()};
  while (DosFindNext(h, result, sizeof(result), &count) == DOS_OK) names.push_back(name());
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosFindClose(h), DOS_OK);
  // Directory order is not fixed. Sorting makes the comparison stable, with capitals before small
  // letters.
  std::sort(names.begin(), names.end());
  // With this mask the list holds the writable files beside the directory; locked.kyr is the entry
  // left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Ring.KYR", "other.txt", "sub"}));

  // Any other mask: writable files only, pattern case-insensitive.
  ASSERT_EQ(DosFindFirst("C:\\find\\*.kyr", &h, 0, result, sizeof(result), &count), DOS_OK);
  // The pattern is in small letters and the file in capitals. The other .kyr file is read-only, so
  // this is the sole match.
  EXPECT_EQ(name(), "Ring.KYR");
  EXPECT_EQ(DosFindNext(h, result, sizeof(result), &count), DOS_FAILED);
  DosFindClose(h);

  EXPECT_EQ(DosFindFirst("C:\\find\\*.none", &h, 0, result, sizeof(result), &count), DOS_FAILED);
  // A search without a match leaves no handle, so there is nothing to close.
  EXPECT_EQ(h, nullptr);
  // Ring.KYR needs 9 bytes with its terminator and the buffer has 4 past the offset.
  EXPECT_EQ(DosFindFirst("C:\\find\\*.kyr", &h, 0, result, DOS_FIND_NAME_OFFSET + 4, &count),
            DOS_FAILED);  // the name does not fit
  EXPECT_EQ(DosFindClose(nullptr), DOS_FAILED);
  EXPECT_EQ(DosFindFirst(nullptr, &h, 0, result, sizeof(result), &count), DOS_FAILED);
}

class SecProcesses : public ::testing::Test {
 protected:
  // C: is the host's root, so C:\bin\sh reaches the system shell.
  SecProcesses() : platform_("C=/") {}
  vldtest::TempDir dir_;
  vldtest::ScopedPlatform platform_;
};

TEST_F(SecProcesses, RunHiddenWaitsForTheCommand) {
  std::string out = dir_.file("out.txt");
  std::string line = "C:\\bin\\sh -c \"echo ran > " + out + "\"";
  EXPECT_EQ(sec_run_hidden(line.c_str()), 1u);
  // Read with no wait in between: the text is there because the call returns after the command has
  // ended.
  EXPECT_EQ(vldtest::readFile(out), "ran\n");  // finished before the call returned
  // 2 is the result for a command that cannot be started, and for an empty line as well.
  EXPECT_EQ(sec_run_hidden("C:\\no\\such\\program"), 2u);
  EXPECT_EQ(sec_run_hidden(""), 2u);
}

TEST_F(SecProcesses, StartSessionPrefixesBasedirAndChecksLength) {
  std::string out = dir_.file("session.txt");
  std::string inputs = "-c \"echo session > " + out + "\"";
  // The program is named without a folder; it is found because this value is put in front of it.
  vldtest::ScopedEnv base("BASEDIR", "C:\\bin");
  STARTDATA sd{};
  char name[] = "sh";
  sd.pgmName = name;
  sd.pgmInputs = inputs.data();
  SEC_ULONG session = 0, pid = 0;
  ASSERT_EQ(DosStartSession(&sd, &session, &pid), DOS_OK);
  EXPECT_EQ(session, pid);
  int status = 0;
  // Starting a session does not wait for it. The output is complete once the child has exited, and
  // waiting also reaps it.
  ASSERT_EQ(waitpid(pid_t(pid), &status, 0), pid_t(pid));
  EXPECT_EQ(vldtest::readFile(out), "session\n");

  // Name and inputs come to 550 characters together, enough to make the start fail.
  std::string longName(300, 'a'), longInputs(250, 'b');
  sd.pgmName = longName.data();
  sd.pgmInputs = longInputs.data();
  EXPECT_EQ(DosStartSession(&sd, &session, &pid), DOS_FAILED);
  char missing[] = "C:\\no\\such";
  sd.pgmName = missing;
  sd.pgmInputs = nullptr;
  EXPECT_EQ(DosStartSession(&sd, &session, &pid), DOS_FAILED);
  EXPECT_EQ(DosKillThread(nullptr), DOS_FAILED);
  EXPECT_EQ(DosSetPriority(2, 0, 0, nullptr), DOS_OK);
}

TEST(SecPipe, CreatesConnectedPipe) {
  HFILE r = -1, w = -1;
  // The size is a request; the 4 bytes written below fit the pipe without a reader, so one thread
  // can do both ends.
  ASSERT_EQ(DosCreatePipe(&r, &w, 4096), DOS_OK);
  ASSERT_EQ(write(int(w), "ping", 4), 4);
  char buf[4];
  ASSERT_EQ(read(int(r), buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  // The handles are plain descriptors owned by the caller, who closes both.
  close(int(r));
  close(int(w));
  EXPECT_EQ(DosCreatePipe(nullptr, &w, 1), DOS_PIPE_FAILED);
}

}  // namespace
