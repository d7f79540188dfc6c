// Helpers for tests: a private temporary folder per test, a scoped
// environment variable, and a scoped platform set-up (state folder and drive
// table) so that no test touches the real user's state.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vldtest {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object and restores
// the previous value (or its absence) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string &name, const std::string &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The ANSI page VLDPLAT_CODEPAGE names (0: the locale's) for the lifetime of
// the object; the platform settings are read again on entry and on exit.
class ScopedCodePage {
 public:
  explicit ScopedCodePage(unsigned page);
  ~ScopedCodePage();
  ScopedCodePage(const ScopedCodePage &) = delete;
  ScopedCodePage &operator=(const ScopedCodePage &) = delete;

 private:
  std::unique_ptr<ScopedEnv> env_;
};

// Installs a process-wide hook through its setter for the lifetime of the
// object and takes it out again (the setter called with empty values) when
// the scope ends, also when a failed assertion leaves the test early:
//   vldtest::ScopedHook find(psSetFsTableFind, findInTestTable);
template <typename R, typename... Args>
class ScopedHook {
 public:
  explicit ScopedHook(R (*set)(Args...), std::type_identity_t<Args>... hook) : set_(set) {
    set_(hook...);
  }
  ~ScopedHook() { set_(Args{}...); }
  ScopedHook(const ScopedHook &) = delete;
  ScopedHook &operator=(const ScopedHook &) = delete;

 private:
  R (*set_)(Args...);
};

// Runs a clean-up when the scope ends, for hooks that have no plain setter.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> cleanUp) : cleanUp_(std::move(cleanUp)) {}
  ~ScopeExit() { cleanUp_(); }
  ScopeExit(const ScopeExit &) = delete;
  ScopeExit &operator=(const ScopeExit &) = delete;

 private:
  std::function<void()> cleanUp_;
};

// For the lifetime of the object the calling thread reads and writes only
// what file permissions let it, also as root: a folder without write
// permission refuses it, as it refuses any other user. Other threads (a
// test server in the same process) keep their powers.
class WithoutAccessOverride {
 public:
  WithoutAccessOverride();
  ~WithoutAccessOverride();
  WithoutAccessOverride(const WithoutAccessOverride &) = delete;
  WithoutAccessOverride &operator=(const WithoutAccessOverride &) = delete;

 private:
  uint32_t effective_ = 0;
  bool changed_ = false;
};

// A loopback port on which nothing listens for the lifetime of the object,
// in the range the TCPPORT option takes: the socket is bound and never
// listens, so a connection is refused, and no server of a test running
// beside this one can take the port meanwhile (as it could once a server
// that had it stopped). port() is 0 when no port could be had.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort &) = delete;
  ClosedPort &operator=(const ClosedPort &) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Sets one VLDPLAT_ setting for the lifetime of the object; the platform
// reads its settings again on both ends.
class ScopedPlatformSetting {
 public:
  ScopedPlatformSetting(const std::string &name, const std::string &value);
  ~ScopedPlatformSetting();

 private:
  std::unique_ptr<ScopedEnv> env_;
};

// Gives the platform layer its own state folder and a drive table, and
// reloads its settings; restores everything on destruction.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const std::string &drives = "", const std::string &os = "NT");
  ~ScopedPlatform();
  const TempDir &dir() const { return dir_; }

 private:
  TempDir dir_;
  std::vector<ScopedEnv *> envs_;
};

// One drive of a test drive table: its letter, its folder below the test
// computer's temporary folder, and its settings ("kind=cdrom,label=DISC1";
// empty for a plain fixed drive).
struct TestDrive {
  char letter;
  const char *folder;
  const char *settings;
};

// A test computer: a temporary folder with the given subfolders made, and
// the drive table mapping each drive onto its folder below it. A drive whose
// folder is not in the list has no folder on disc.
struct TestMachine {
  TempDir tmp;
  std::string drives;
  TestMachine(std::initializer_list<const char *> folders, std::initializer_list<TestDrive> table);
};

// The body of a child that a death test checks by its exit code: runs the
// check, whose locals (temporary folders among them) are destroyed when it
// returns, then ends the process with 0 when the check held, 1 otherwise.
// Calling std::_Exit inside the check would leave its folders behind.
[[noreturn]] void exitWithCheck(const std::function<bool()> &check);

// An independent reference for the ASCII/EBCDIC tables of the client and of
// the test server: the bytes below 0x80 whose translation (toEbcdic) differs
// from IBM-1047 as the C library's iconv has it, as "0xNN -> 0xMM, iconv
// 0xKK" lines. The table follows IBM-1047 for all of them except FS (0x1C)
// and RS (0x1E), which it sends as 0x22 and 0x35; those two are checked to
// be so. The upper half has no public counterpart and is checked as part of
// the permutation only. One line "iconv has no IBM-1047" when iconv cannot
// give the reference.
std::vector<std::string> ebcdicMismatchesWithIbm1047(const std::function<uint8_t(uint8_t)> &toEbcdic);

// Runs body in a child process as the user nobody, where this process is
// root (else as this user), so that permissions hold that root would pass
// over; when root, the given trees are first given to nobody. The text body
// returns comes back in text; ok says the child ran body and its text got
// through whole (else text says what failed).
struct ChildReport {
  bool ok = false;
  std::string text;
};
ChildReport reportAsNobody(const std::vector<std::string> &trees, const std::function<std::string()> &body);

std::string readFile(const std::string &path);
// Every regular file below root, by its path relative to root ('/'
// between folders), with its contents.
std::map<std::string, std::string> regularFilesBelow(const std::string &root);
// Everything written to an open stream so far (flushed, read from its start);
// the stream's position is left where it was.
std::string readStream(FILE *stream);
void writeFile(const std::string &path, const std::string &content);
// Makes a folder nobody may write into (on) or gives it back (off): as root
// immutable (permissions do not stop root), else without write permission.
// False when that cannot be done (a file system without the immutable flag).
bool makeUnwritable(const std::string &folder, bool on);

// A Japanese locale of the Shift-JIS character set, "ja_JP.SJIS", made with
// localedef in folder: the LOCPATH that finds it, or "" when it could not be
// made (the C library's locale sources are missing).
std::string makeShiftJisLocale(const std::string &folder);

// Bytes the program holds on the heap now: AddressSanitizer's count when it
// runs under it (its freed memory waits in quarantine, so the resident size
// says little), else the C library's. The C library hands a freed block's
// address out again at once, the sanitizer only after its quarantine: a test
// that asks whether memory is new counts bytes, never compares addresses.
size_t liveHeapBytes();

} // namespace vldtest
