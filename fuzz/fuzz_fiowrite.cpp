// Fuzz target for the restore side of the object data stream: arbitrary
// bytes fed to fioWrite for one object on an NTFS-type or a FAT-type drive
// inside the scratch folder. The first byte picks the drive, the open mode,
// the kind of record and its attributes; the second the size of the pieces
// the stream arrives in; the rest is the stream. Any input must end in a
// return code, with every file it wrote inside the scratch folder.

#include "fileio.h"

#include "fmname.h"
#include "mempool.h"
#include "ntsec.h"
#include "procopts.h"
#include "scratch.h"
#include "winapi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

optionObject *g_options = nullptr;

void emptyDrive(const std::string &dir) {
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    // Read-only files and folders are made writable again before removal.
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(e.path(), ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &root = fuzzScratchDir();
  std::filesystem::create_directories(root + "/ntfs");
  std::filesystem::create_directories(root + "/fat");
  std::filesystem::create_directories(root + "/state");
  setenv("VLDPLAT_STATE", (root + "/state").c_str(), 1);
  setenv("VLDPLAT_DRIVES", ("N=" + root + "/ntfs,type=NTFS;F=" + root + "/fat,type=FAT").c_str(), 1);
  setenv("VLDPLAT_COMPUTER", "FUZZPC", 1);
  setenv("VLDPLAT_OS", "NT", 1);
  mempoolInit();
  g_options = new_optionObject(ctCLBackup, nullptr);
  if (optSetDefaults(g_options, 1) != 0) std::abort();  // the set-up must hold
  optSetCurrentObj(g_options);
  psEnablePrivilege(SE_SECURITY_NAME);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  const uint32_t piece = 1u + data[1];
  const bool ntfs = pick & 0x01;
  const uint16_t mode = (pick & 0x02) ? FIO_OPEN_NEW : FIO_OPEN_REPLACE;
  FileSpec *spec = fmNewFileSpec(ntfs ? "N:" : "F:", "\\dir", (pick & 0x04) ? "\\sub" : "\\file.txt");
  FioAttrib attrib{};
  attrib.recordKind = FIO_KIND_WINNT;
  attrib.version = FIO_RECORD_VERSION;
  attrib.dep[kDepForm] = FIO_DEP_FORM;
  attrib.fsType = ntfs ? 27 : 28;
  attrib.objType = (pick & 0x04) ? FIO_OBJTYPE_DIR : FIO_OBJTYPE_FILE;
  uint32_t attrs = FILE_ATTRIBUTE_ARCHIVE;
  if (pick & 0x08) attrs |= FILE_ATTRIBUTE_READONLY;
  if (pick & 0x10) attrs |= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_COMPRESSED;
  fioDepPut32(attrib.dep, kDepWinAttrs, attrs);
  if (pick & 0x20) fioDepPut32(attrib.dep, kDepShareCrc, 0x1234);
  fioDepPutTime(attrib.dep, kDepWriteTime, FILETIME{0xD53E8000u, 0x01D00000u});
  const bool withRecord = !(pick & 0x40);

  FioHandle *h = nullptr;
  if (fioOpen(spec, withRecord ? &attrib : nullptr, mode, &h) == 0) {
    const uint8_t *stream = data + 2;
    size_t left = size - 2;
    while (left > 0) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, left));
      uint32_t used = 0;
      int rc = fioWrite(h, stream, n, &used);
      if (used > n) abort();
      if (rc != 0) break;
      if (used != n) abort();  // success consumes everything offered
      stream += n;
      left -= n;
    }
    fioClose(h);
  }
  fmDeleteFileSpec(spec);
  emptyDrive(fuzzScratchDir() + "/ntfs");
  emptyDrive(fuzzScratchDir() + "/fat");
  return 0;
}
