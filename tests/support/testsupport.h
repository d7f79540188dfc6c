// Helpers for tests: a private temporary folder per test, a scoped
// environment variable, and a scoped platform set-up (state folder and drive
// table) so that no test touches the real user's state.
#pragma once

#include <initializer_list>
#include <string>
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

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

} // namespace vldtest
