// The records a directory listing builds against the ones the per-object
// look-up (fioGetAttrib) builds for the same objects, on an NTFS-type and a
// FAT-type drive over one tree: stored descriptors, named streams, stored
// attributes and creation times, objects only their owner may read, a
// FIFO, with the metadata in extended attributes and in the side store.

#include "fileio.h"

#include "files_support.h"
#include "fmname.h"
#include "mempool.h"
#include "psfsinfo.h"
#include "testsupport.h"
#include "winapi.h"
#include "winsecdesc.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put32le(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A self-relative descriptor holding an owner S-1-22-1-uid and a DACL that
// lets everyone have mask.
Bytes ownerAndDacl(uint32_t uid, uint32_t mask) {
  Bytes owner = {1, 2, 0, 0, 0, 0, 0, 22};
  put32le(owner, 1);
  put32le(owner, uid);
  Bytes everyone = {1, 1, 0, 0, 0, 0, 0, 1};
  put32le(everyone, 0);
  Bytes ace = {0, 0, static_cast<uint8_t>(8 + everyone.size()), 0};
  put32le(ace, mask);
  ace.insert(ace.end(), everyone.begin(), everyone.end());
  Bytes acl = {2, 0, static_cast<uint8_t>(8 + ace.size()), 0, 1, 0, 0, 0};
  acl.insert(acl.end(), ace.begin(), ace.end());
  Bytes sd = {1, 0, 0x04, 0x80};  // DACL present, self-relative
  put32le(sd, 20);                // owner
  put32le(sd, 0);                 // group
  put32le(sd, 0);                 // SACL
  put32le(sd, static_cast<uint32_t>(20 + owner.size()));
  sd.insert(sd.end(), owner.begin(), owner.end());
  sd.insert(sd.end(), acl.begin(), acl.end());
  return sd;
}

struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

// N: (NTFS) and F: (FAT) over the same folder, so each object is seen with
// both drives' rules.
class ScanRecords : public ::testing::Test {
 protected:
  vldtest::TempDir tree_;
  std::unique_ptr<vldtest::ScopedPlatform> platform_;
  filestest::CurrentOptions opts_;
  filestest::SecurityPrivilege privilege_;

  void SetUp() override {
    std::filesystem::create_directories(tree_.file("disk"));
    platform_ = std::make_unique<vldtest::ScopedPlatform>(
        "N=" + tree_.file("disk") + ",type=NTFS;F=" + tree_.file("disk") + ",type=FAT", "NT");
    fioResetFsTypeCache();
    mempoolInit();
    if (!privilege_.enabled()) GTEST_SKIP() << "NTFS records need SeSecurityPrivilege (administrator)";
  }
  void TearDown() override {
    platRefuseXattrsForTest(false);
    platform_.reset();
    fioResetFsTypeCache();
  }
  std::string host(const std::string &rel) { return tree_.file("disk/" + rel); }

  void writeNamedStream(const std::string &path, const std::string &data) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << path << " " << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
    CloseHandle(h);
  }
  void setCreationTime(const std::string &path, int64_t unixSeconds) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << path << " " << GetLastError();
    FILETIME created = filestest::unixToFileTime(unixSeconds);
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);
  }

  // Every kind of object whose record has something to get wrong, in the
  // folder dir of the tree.
  void makeObjects(const std::string &dir) {
    const std::string n = "N:\\" + dir + "\\";
    std::filesystem::create_directories(host(dir + "/Sub"));
    vldtest::writeFile(host(dir + "/plain.txt"), "plain data");
    vldtest::writeFile(host(dir + "/streams.txt"), "with streams");
    vldtest::writeFile(host(dir + "/empty.txt"), "");
    vldtest::writeFile(host(dir + "/ro.txt"), "read only");
    vldtest::writeFile(host(dir + "/hid.txt"), "hidden");
    vldtest::writeFile(host(dir + "/comp.txt"), std::string(5000, 'c'));
    vldtest::writeFile(host(dir + "/sec.txt"), "secured");
    vldtest::writeFile(host(dir + "/born.txt"), "creation time kept");
    vldtest::writeFile(host(dir + "/private.txt"), "owner only");
    vldtest::writeFile(host(dir + "/locked.txt"), "no rights");
    vldtest::writeFile(host(dir + "/group.txt"), "another group");
    writeNamedStream(n + "streams.txt:AFP_Resource", "resource fork");
    writeNamedStream(n + "streams.txt:AFP_AFPInfo", "finder info");
    writeNamedStream(n + "empty.txt:AFP_Info", "only a stream");
    ASSERT_TRUE(SetFileAttributesA((n + "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(SetFileAttributesA((n + "hid.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesA((n + "Sub").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(platSetFileCompression((n + "comp.txt").c_str(), TRUE));
    Bytes sd = ownerAndDacl(4242, FILE_GENERIC_READ);
    ASSERT_TRUE(SetFileSecurityA((n + "sec.txt").c_str(),
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd.data()));
    ASSERT_TRUE(SetFileSecurityA((n + "Sub").c_str(), DACL_SECURITY_INFORMATION, sd.data()));
    setCreationTime(n + "born.txt", 946684800);  // 2000-01-01
    ASSERT_EQ(0, ::chmod(host(dir + "/private.txt").c_str(), 0600));
    ASSERT_EQ(0, ::chmod(host(dir + "/locked.txt").c_str(), 0));
    // Owner and mode of the objects beside it, another group.
    ASSERT_EQ(0, ::chown(host(dir + "/group.txt").c_str(), static_cast<uid_t>(-1), 4243));
    ASSERT_EQ(0, ::mkfifo(host(dir + "/pipe").c_str(), 0644));
  }

  // The listing of drive:\dir, objects and folders in one list, by name.
  std::map<std::string, FioAttrib> listed(const char *drive, const std::string &dir) {
    std::map<std::string, FioAttrib> out;
    const int pool = mempoolCreate(4);
    SpecPtr s(fmNewFileSpec(drive, ("\\" + dir).c_str(), ""));
    FioDirEntry *objs = nullptr;
    EXPECT_EQ(0, fioGetDirList(nullptr, pool, pool, s.get(), &objs, &objs, FIO_LIST_NO_BINDING, 1, 1, 1));
    for (const FioDirEntry *e = objs; e; e = e->next) {
      // A FIFO is left out for its kind: marked, never read.
      if (std::string(e->name) == "pipe") {
        EXPECT_NE(0u, e->flags & FIO_ENTRY_UNREADABLE);
        continue;
      }
      EXPECT_EQ(0u, e->flags & FIO_ENTRY_UNREADABLE) << e->name;
      out[e->name] = e->attrib;
    }
    mempoolDestroy(pool);
    return out;
  }

  // Each listed record against the one fioGetAttrib builds for its object,
  // and its attributes and times against GetFileAttributesEx.
  void expectSameAsLookUp(const char *drive, const std::string &dir,
                          const std::map<std::string, FioAttrib> &records) {
    for (const auto &[name, scanned] : records) {
      SCOPED_TRACE(std::string(drive) + dir + "\\" + name);
      SpecPtr s(fmNewFileSpec(drive, ("\\" + dir).c_str(), ("\\" + name).c_str()));
      FioAttrib looked;
      ASSERT_EQ(0, fioGetAttrib(s.get(), &looked));
      EXPECT_EQ(0, std::memcmp(&scanned, &looked, sizeof looked));
      EXPECT_EQ(0, std::memcmp(scanned.dep, looked.dep, sizeof looked.dep));
      EXPECT_EQ(Num64ToU64(looked.size), Num64ToU64(scanned.size));
      WIN32_FILE_ATTRIBUTE_DATA d;
      const std::string path = std::string(drive) + "\\" + dir + "\\" + name;
      ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d));
      EXPECT_EQ(d.dwFileAttributes, fioDepGet32(scanned.dep, kDepWinAttrs));
      EXPECT_EQ(filestest::fileTimeTicks(d.ftCreationTime),
                filestest::fileTimeTicks(fioDepGetTime(scanned.dep, kDepCreateTime)));
      EXPECT_EQ(filestest::fileTimeTicks(d.ftLastWriteTime),
                filestest::fileTimeTicks(fioDepGetTime(scanned.dep, kDepWriteTime)));
    }
  }
};

const char *const kObjects[] = {"Sub",        "born.txt",  "comp.txt",    "empty.txt", "group.txt", "hid.txt",
                                "locked.txt", "plain.txt", "private.txt", "ro.txt",    "sec.txt",   "streams.txt"};

} // namespace

TEST_F(ScanRecords, ListedRecordsEqualTheLookedUpOnesOnNtfsAndFat) {
  struct Case {
    const char *dir;
    bool sideStore;  // the file system refuses extended attributes
  } cases[] = {{"xattrs", false}, {"sidestore", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    platRefuseXattrsForTest(c.sideStore);
    makeObjects(c.dir);
    if (HasFatalFailure()) return;
    for (const char *drive : {"N:", "F:"}) {
      SCOPED_TRACE(drive);
      std::map<std::string, FioAttrib> records = listed(drive, c.dir);
      std::vector<std::string> names;
      for (const auto &r : records) names.push_back(r.first);
      ASSERT_EQ(std::vector<std::string>(std::begin(kObjects), std::end(kObjects)), names);
      expectSameAsLookUp(drive, c.dir, records);

      // The tree really holds what the records must carry.
      const bool ntfs = drive[0] == 'N';
      const FioAttrib &hid = records["hid.txt"];
      EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                fioDepGet32(hid.dep, kDepWinAttrs));
      EXPECT_TRUE(fioDepGet32(records["ro.txt"].dep, kDepWinAttrs) & FILE_ATTRIBUTE_READONLY);
      EXPECT_TRUE(fioDepGet32(records["Sub"].dep, kDepWinAttrs) & FILE_ATTRIBUTE_HIDDEN);
      EXPECT_EQ(filestest::fileTimeTicks(filestest::unixToFileTime(946684800)),
                filestest::fileTimeTicks(fioDepGetTime(records["born.txt"].dep, kDepCreateTime)));
      EXPECT_EQ(ntfs ? 13u : 0u, fioDepGet32(records["streams.txt"].dep, kDepAfpResource));
      EXPECT_EQ(ntfs ? 13u : 0u, fioDepGet32(records["empty.txt"].dep, kDepAfpInfo));
      // On NTFS the resource fork counts toward the size the server sees.
      EXPECT_EQ(ntfs ? 12u + 13u : 12u, Num64ToU64(records["streams.txt"].size));
      if (ntfs) {
        // The stored owner and DACL replace the ones made from the host.
        EXPECT_NE(fioDepGet32(records["plain.txt"].dep, kDepSecCrc),
                  fioDepGet32(records["sec.txt"].dep, kDepSecCrc));
        EXPECT_NE(0u, fioDepGet32(records["sec.txt"].dep, kDepOwnerSize));
        EXPECT_NE(fioDepGet32(records["plain.txt"].dep, kDepDaclSize),
                  fioDepGet32(records["sec.txt"].dep, kDepDaclSize));
        EXPECT_NE(fioDepGet32(records["empty.txt"].dep, kDepSecCrc),
                  fioDepGet32(records["group.txt"].dep, kDepSecCrc));
      } else {
        EXPECT_EQ(0u, fioDepGet32(records["sec.txt"].dep, kDepOwnerSize));
      }
    }
  }
}
