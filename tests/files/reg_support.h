// Helpers of the registry and event-log staging tests: a test computer with
// drive C: (and its Windows directory), the backup privileges, a progress
// recorder, and small registry accessors.
#pragma once

#include "files_support.h"
#include "ntreg.h"
#include "testsupport.h"

#include <memory>
#include <string>
#include <vector>

namespace regtest {

// Drive C: in a temporary folder with its Windows directory, the given
// system, computer and user names.
struct RegMachine {
  vldtest::TempDir tmp;
  std::unique_ptr<vldtest::ScopedPlatform> platform;
  std::vector<std::unique_ptr<vldtest::ScopedPlatformSetting>> settings;
  explicit RegMachine(const char *os = "NT", const char *computer = "TESTPC", const char *user = "tester",
                      char drive = 'C');
  // Below the drive's folder; the staging folders of a machine without C:
  // below the state folder.
  std::string host(const std::string &rel) const;
  char drive;
};

// The privileges the front ends enable at start-up (SeSecurityPrivilege,
// SeBackupPrivilege, SeRestorePrivilege) enabled while it lives.
class BackupPrivileges {
 public:
  BackupPrivileges();
  ~BackupPrivileges();
};

struct Progress {
  struct Call {
    std::string root, key, file;
    int phase;
  };
  std::vector<Call> calls;
  static void callback(const char *root, const char *key, const char *file, int phase, void *data);
  static void eventCallback(const char *log, const char *file, int phase, void *data);
  std::vector<int> phases() const;
};

// A file list of n slots that frees what it holds.
struct FileList {
  std::vector<char *> slots;
  RegFileList list;
  explicit FileList(int n = 16);
  ~FileList();
  std::vector<std::string> names() const;
};

void makeKey(HKEY root, const char *path, const char *value = nullptr, const char *data = nullptr);
// The value's text, or "<missing>" when the key or value is not there.
std::string keyValue(HKEY root, const char *path, const char *value);
bool keyExists(HKEY root, const char *path);
std::string daclOf(HKEY root, const char *path);
// Gives a key a DACL that grants only the local system account.
void narrowDacl(HKEY root, const char *path);

} // namespace regtest
