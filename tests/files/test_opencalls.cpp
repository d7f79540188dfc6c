// The host calls an object's read costs before its first byte: opening the
// object data stream of a file whose attribute record the caller holds
// (as a backup does, from its scan) looks nothing up, the blocks' own opens
// answer for a file that is gone or cannot be read, with the codes a check
// before the open gave. Counted by wrapping the host's status and
// extended-attribute calls in this program.

#include "fileio.h"

#include "files_support.h"
#include "fmname.h"
#include "testsupport.h"
#include "vdrc.h"
#include "winapi.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_lookUps{0};

template <class F>
F realOf(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

template <class R>
R counted(R r) {
  ++g_lookUps;
  return r;
}

} // namespace

extern "C" {

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *out) {
  static auto real = realOf<int (*)(int, const char *, int, unsigned, struct statx *)>("statx");
  return counted(real(dirfd, path, flags, mask, out));
}

int stat(const char *path, struct stat *out) {
  static auto real = realOf<int (*)(const char *, struct stat *)>("stat");
  return counted(real(path, out));
}

int lstat(const char *path, struct stat *out) {
  static auto real = realOf<int (*)(const char *, struct stat *)>("lstat");
  return counted(real(path, out));
}

ssize_t getxattr(const char *path, const char *name, void *value, size_t size) {
  static auto real = realOf<ssize_t (*)(const char *, const char *, void *, size_t)>("getxattr");
  return counted(real(path, name, value, size));
}

ssize_t listxattr(const char *path, char *list, size_t size) {
  static auto real = realOf<ssize_t (*)(const char *, char *, size_t)>("listxattr");
  return counted(real(path, list, size));
}

} // extern "C"

namespace {

struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<FileSpec, SpecDeleter>;

class OpenCalls : public ::testing::Test {
 protected:
  vldtest::TempDir tree_;
  std::unique_ptr<vldtest::ScopedPlatform> platform_;
  filestest::CurrentOptions opts_;

  void SetUp() override {
    for (const char *d : {"ntfs", "fat"}) std::filesystem::create_directories(tree_.file(d));
    platform_ = std::make_unique<vldtest::ScopedPlatform>(
        "N=" + tree_.file("ntfs") + ",type=NTFS;F=" + tree_.file("fat") + ",type=FAT", "NT");
    fioResetFsTypeCache();
  }
  void TearDown() override {
    platform_.reset();
    fioResetFsTypeCache();
  }
  std::string host(const char *drive, const char *rel) { return tree_.file(std::string(drive) + "/" + rel); }

  // Opens the object with its record and reads it to the end: the first
  // failing code (RC_FINISHED read as success), the bytes in *out.
  static int openAndRead(FileSpec *s, const FioAttrib *a, int *openLookUps, std::vector<uint8_t> *out) {
    FioHandle *h = nullptr;
    g_lookUps = 0;
    int rc = fioOpen(s, a, FIO_OPEN_READ_SHARED, &h);
    *openLookUps = g_lookUps.load();
    if (rc != 0) return rc;
    std::vector<uint8_t> buffer(4096);
    uint32_t got = 0;
    while ((rc = fioRead(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) == 0)
      out->insert(out->end(), buffer.begin(), buffer.begin() + got);
    const int closeRc = fioClose(h);
    return rc == RC_FINISHED ? closeRc : rc;
  }
};

TEST_F(OpenCalls, AnOpenWithTheRecordLooksNothingUpAndAGoneFileIsStillNotFound) {
  struct Case {
    const char *drive, *folder, *name;
  } cases[] = {{"N:", "ntfs", "a.txt"}, {"F:", "fat", "b.txt"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vldtest::writeFile(host(c.folder, c.name), "0123456789");
    const std::string ll = std::string("\\") + c.name;
    SpecPtr s(fmNewFileSpec(c.drive, "", ll.c_str()));
    FioAttrib a{};
    ASSERT_EQ(0, fioGetAttrib(s.get(), &a));
    int lookUps = -1;
    std::vector<uint8_t> got;
    ASSERT_EQ(0, openAndRead(s.get(), &a, &lookUps, &got));
    EXPECT_EQ(0, lookUps);
    ASSERT_GE(got.size(), 10u);
    EXPECT_EQ(std::string(got.end() - 10, got.end()), "0123456789");

    // Gone between the scan and the read: not found, as before.
    std::filesystem::remove(host(c.folder, c.name));
    got.clear();
    EXPECT_EQ(RC_NOT_FOUND, openAndRead(s.get(), &a, &lookUps, &got));
  }
}

} // namespace
