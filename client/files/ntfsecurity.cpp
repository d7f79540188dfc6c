// NT security of objects: the sizes and checksum the attribute record
// carries, the security block (type 14) read at backup and held back at
// restore until HlClose applies it, and the reads and writes of the four
// descriptors with the one retry through a backup-semantics handle when
// access is denied. A block from outside is taken only when its four sizes
// add up to its length, and a descriptor only when it is well formed.

#include "ntfileio.h"
#include "vdmsgnum.h"

#include "fmname.h"
#include "fmtutil.h"
#include "ntrc.h"
#include "ntutil.h"
#include "procopts.h"
#include "psfsinfo.h"
#include "trace.h"
#include "veqnls.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"
#include "winsecdesc.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWin32AccessDenied = 5;
constexpr DWORD kWin32NoMemory = 8;
constexpr DWORD kWin32NotSupported = 120;
constexpr DWORD kWin32InsufficientBuffer = 122;
constexpr DWORD kWin32PrivilegeNotHeld = 1314;
constexpr DWORD kWin32UnexpectedSuccess = 1903;
constexpr uint32_t kSecurityMarker = 0x53454355;
constexpr uint32_t kDeadMarker = 0xFFFFFFFFu;
constexpr DWORD kBypassReadAccess = GENERIC_READ;
constexpr DWORD kBypassWriteAccess = GENERIC_READ | WRITE_OWNER | WRITE_DAC;

constexpr DWORD kSelector[FIO_SEC_PARTS] = {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                            DACL_SECURITY_INFORMATION, SACL_SECURITY_INFORMATION};
constexpr const char *kPartName[FIO_SEC_PARTS] = {"Owner SID", "Group SID", "DACL", "SACL"};
constexpr size_t kDepSecSize[FIO_SEC_PARTS] = {kDepOwnerSize, kDepGroupSize, kDepDaclSize,
                                               kDepSaclSize};

std::atomic<uint32_t> g_handleId{0};

OptionValues *options() { return optGetCurrentValues(); }
bool skipPermissions() { return options() && options()->skipNTPermissions; }
bool skipCrc() { return options() && options()->skipNTSecurityCRC; }

// The system access list is asked for only when the selector names it: an
// open that asks for it needs the security privilege.
HANDLE openForBypass(const char *path, DWORD access, DWORD selector, DWORD *code) {
  if (selector & SACL_SECURITY_INFORMATION) access |= ACCESS_SYSTEM_SECURITY;
  return fioCreateFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr, code);
}

struct SecurityStream {
  uint32_t marker;
  uint32_t id;
  bool done;
  FioSecurityParts *parts;
  HlObject *object;
};

SecurityStream *securityOf(void *h) {
  auto *s = static_cast<SecurityStream *>(h);
  return s && s->marker == kSecurityMarker && s->object && s->object->marker == HL_OBJECT_MARKER
             ? s
             : nullptr;
}

bool isReadMode(uint16_t m) { return m == FIO_OPEN_READ_SHARED || m == FIO_OPEN_READ_ONLY; }

// The four sizes of a block add up to its length.
bool securityBlockFits(const uint8_t *block, uint32_t length) {
  if (length < FIO_SEC_BLOCK_FIELDS) return false;
  uint64_t sum = FIO_SEC_BLOCK_FIELDS;
  for (int i = 0; i < FIO_SEC_PARTS; i++) sum += fioDepGet32(block, 4 * i);
  return sum == length;
}

std::atomic<bool> g_auditListsNoted{false};

} // namespace

bool fioAuditListsAllowed() { return platPrivilegeEnabled(SE_SECURITY_NAME); }

void fioNoteAuditListsLeftOut() {
  if (g_auditListsNoted.exchange(true)) return;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "The security privilege is not held: audit lists are left out.\n");
  nlPrintf(MSG_1454_AUDIT_LISTS_SACL_OF);
}

void fioResetAuditListsNote() { g_auditListsNoted = false; }

// ---- The system calls and their bypass ----

bool getFileObjectSecurity(const char *path, DWORD selector, uint8_t *buffer, uint32_t length,
                           uint32_t *needed, DWORD *code) {
  HANDLE h = openForBypass(path, kBypassReadAccess, selector, code);
  if (h == INVALID_HANDLE_VALUE) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "getFileObjectSecurity(): CreateFile(%s): Win32 RC=%d\n", path,
               static_cast<int>(*code));
    return false;
  }
  DWORD n = 0;
  bool ok = GetKernelObjectSecurity(h, selector, buffer, length, &n);
  *needed = n;
  *code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok && *code != kWin32InsufficientBuffer && TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "getFileObjectSecurity(): GetKernelObjectSecurity(%s): Win32 RC=%d\n",
             path, static_cast<int>(*code));
  return ok;
}

bool getNTFileSecurity(const char *path, DWORD selector, uint8_t *buffer, uint32_t length,
                       uint32_t *needed, DWORD *code) {
  *needed = 0;
  if (!psIsWinNT()) {
    *code = kWin32NotSupported;
    return false;
  }
  DWORD n = 0;
  FioCritErrGuard quiet;
  if (GetFileSecurityA(path, selector, buffer, length, &n)) {
    *needed = n;
    *code = 0;
    return true;
  }
  *needed = n;
  *code = GetLastError();
  if (*code != kWin32AccessDenied) return false;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "getNTFileSecurity(): Access to NTFS SD for file '%s' denied, attempting to bypass FS "
             "security.\n", path);
  return getFileObjectSecurity(path, selector, buffer, length, needed, code);
}

bool setFileObjectSecurity(const char *path, DWORD selector, const uint8_t *descriptor, DWORD *code) {
  HANDLE h = openForBypass(path, kBypassWriteAccess, selector, code);
  if (h == INVALID_HANDLE_VALUE) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "setFileObjectSecurity(): CreateFile(%s): Win32 RC=%d\n", path,
               static_cast<int>(*code));
    return false;
  }
  bool ok = SetKernelObjectSecurity(h, selector, const_cast<uint8_t *>(descriptor));
  *code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok && TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "setFileObjectSecurity(): SetKernelObjectSecurity(%s): Win32 RC=%d\n",
             path, static_cast<int>(*code));
  return ok;
}

bool setNTFileSecurity(const char *path, DWORD selector, const uint8_t *descriptor, DWORD *code) {
  if (!psIsWinNT()) {
    *code = kWin32NotSupported;
    return false;
  }
  FioCritErrGuard quiet;
  if (SetFileSecurityA(path, selector, const_cast<uint8_t *>(descriptor))) {
    *code = 0;
    return true;
  }
  *code = GetLastError();
  if (*code != kWin32AccessDenied) return false;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "setNTFileSecurity(): Access to NTFS SD for file '%s' denied, attempting to bypass FS "
             "security.\n", path);
  return setFileObjectSecurity(path, selector, descriptor, code);
}

int getFileSecurityDescriptor(const char *path, DWORD selector, uint8_t **descriptor,
                              uint32_t *size, bool sizeOnly) {
  if (descriptor) *descriptor = nullptr;
  DWORD code = 0;
  uint32_t needed = 0;
  if (sizeOnly || *size == 0) {
    if (getNTFileSecurity(path, selector, nullptr, 0, &needed, &code)) return kWin32UnexpectedSuccess;
    if (code != kWin32InsufficientBuffer) {
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "getFileSecurityDescriptor(): GetFileSecurity: rc=%d\n",
                 static_cast<int>(code));
      return static_cast<int>(code);
    }
    *size = needed;
    if (sizeOnly) return 0;
  }
  auto *buffer = static_cast<uint8_t *>(VDMEM_CALLOC(1, *size));
  if (!buffer) return static_cast<int>(kWin32NoMemory);
  if (!getNTFileSecurity(path, selector, buffer, *size, &needed, &code)) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "getFileSecurityDescriptor(): GetFileSecurity: rc=%d\n",
               static_cast<int>(code));
    VDMEM_FREE(buffer);
    return static_cast<int>(code);
  }
  *descriptor = buffer;
  return 0;
}

namespace {

// One part into buf, growing it when the part is larger: the part's size,
// or 0 with the Win32 code. A directory scan asks this for every entry, so
// the common small part takes one call, not a size query and a read.
uint32_t readPart(const char *path, DWORD selector, std::vector<uint8_t> *buf, DWORD *code) {
  for (int tries = 0; tries < 3; tries++) {
    uint32_t needed = 0;
    if (getNTFileSecurity(path, selector, buf->data(), static_cast<uint32_t>(buf->size()), &needed,
                          code)) {
      if (needed == 0) *code = kWin32UnexpectedSuccess;  // a descriptor is never empty
      return needed;
    }
    if (*code != kWin32InsufficientBuffer || needed <= buf->size()) return 0;
    buf->resize(needed);  // it grew meanwhile: ask again
  }
  return 0;
}

} // namespace

namespace {

// Sizes and checksum of four parts read in one look-up.
void summarize(const std::string parts[FIO_SEC_PARTS], uint32_t sizes[FIO_SEC_PARTS],
               uint32_t *checksum) {
  size_t total = 0;
  for (int i = 0; i < FIO_SEC_PARTS; i++) {
    sizes[i] = static_cast<uint32_t>(parts[i].size());
    total += parts[i].size();
  }
  if (skipCrc()) return;
  // The checksum covers the parts one after the other; a scan asks this of
  // every entry, so the usual small descriptor is joined on the stack.
  uint8_t small[512];
  std::vector<uint8_t> large;
  uint8_t *all = small;
  if (total > sizeof small) {
    large.resize(total);
    all = large.data();
  }
  size_t at = 0;
  for (int i = 0; i < FIO_SEC_PARTS; i++) {
    if (parts[i].empty()) continue;
    std::memcpy(all + at, parts[i].data(), parts[i].size());
    at += parts[i].size();
  }
  // Most entries of a tree have the descriptor of the entry before them
  // (one owner, group and mode): its checksum is taken again when the bytes
  // are the same, which comparing tells sooner than summing them.
  thread_local std::vector<uint8_t> lastParts;
  thread_local uint32_t lastSum = 0;
  if (total != 0 && lastParts.size() == total && std::memcmp(lastParts.data(), all, total) == 0) {
    *checksum = lastSum;
    return;
  }
  crc32Buffer(all, total, checksum);
  lastParts.assign(all, all + total);
  lastSum = *checksum;
}

// Part by part through the Win32 calls, with the bypass when access is denied.
int securityInfoByParts(const char *path, uint32_t sizes[FIO_SEC_PARTS], uint32_t *checksum) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> buf(512);
  uint32_t got[FIO_SEC_PARTS] = {};
  const int count = fioAuditListsAllowed() ? FIO_SEC_PARTS : FIO_SEC_PARTS - 1;
  if (count < FIO_SEC_PARTS) fioNoteAuditListsLeftOut();
  for (int i = 0; i < count; i++) {
    DWORD code = 0;
    got[i] = readPart(path, kSelector[i], &buf, &code);
    if (got[i] == 0) {
      if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "getFileSecurityInfo(): Get %s Size Failed.\n", kPartName[i]);
      return static_cast<int>(code);
    }
    all.insert(all.end(), buf.begin(), buf.begin() + got[i]);
  }
  for (int i = 0; i < FIO_SEC_PARTS; i++) sizes[i] = got[i];
  if (!skipCrc()) crc32Buffer(all.data(), all.size(), checksum);
  return 0;
}

// The four parts from one look-up (readAll) where the object lets us read
// them; otherwise part by part.
// Without the security privilege the SACL is left out (its size is 0).
template <typename ReadAll>
int securityInfo(const char *path, uint32_t sizes[FIO_SEC_PARTS], uint32_t *checksum,
                 ReadAll readAll) {
  *checksum = 0;
  if (psIsWinNT()) {
    // Kept from one call to the next, so that the parts of each object are
    // copied into room already there.
    thread_local std::string fast[FIO_SEC_PARTS];
    FioCritErrGuard quiet;
    const bool withSacl = fioAuditListsAllowed();
    if (!withSacl) fioNoteAuditListsLeftOut();
    DWORD code = readAll(fast, withSacl);
    if (code != 0 && code != kWin32AccessDenied) return static_cast<int>(code);
    if (code == 0) {
      summarize(fast, sizes, checksum);
      return 0;
    }
  }
  return securityInfoByParts(path, sizes, checksum);
}

} // namespace

int getFileSecurityInfo(const char *path, uint32_t sizes[FIO_SEC_PARTS], uint32_t *checksum) {
  return securityInfo(path, sizes, checksum,
                      [path](std::string *parts, bool withSacl) {
                        return platGetFileSecurityParts(path, parts, withSacl);
                      });
}

int getFoundSecurityInfo(HANDLE find, const char *path, uint32_t sizes[FIO_SEC_PARTS],
                         uint32_t *checksum) {
  return securityInfo(path, sizes, checksum, [find, path](std::string *parts, bool withSacl) {
    return platGetFoundSecurityParts(find, path, parts, withSacl);
  });
}

namespace {

// The parts from `from` on, each by its own call with the bypass when
// access is denied.
DWORD setSecurityByParts(const char *path, const FioSecurityParts *parts, int from) {
  for (int i = from; i < FIO_SEC_PARTS; i++) {
    if (!parts->desc[i] || parts->size[i] == 0) continue;
    if (!platValidSecurityDescriptor(parts->desc[i], parts->size[i])) return ERROR_INVALID_SECURITY_DESCR;
    DWORD code = 0;
    if (!setNTFileSecurity(path, kSelector[i], parts->desc[i], &code)) return code;
  }
  return 0;
}

// Whether a part is a well-formed descriptor of its size. A restore gives
// file after file the same descriptor bytes: the last part found well
// formed in each place is kept (per thread), and the same bytes again are
// not parsed again.
bool wellFormedPart(int part, const uint8_t *desc, uint32_t size) {
  thread_local std::string lastValid[FIO_SEC_PARTS];
  std::string &last = lastValid[part];
  if (size != 0 && last.size() == size && std::memcmp(last.data(), desc, size) == 0) return true;
  if (!platValidSecurityDescriptor(desc, size)) return false;
  last.assign(reinterpret_cast<const char *>(desc), size);
  return true;
}

// The parts up to the first malformed one go to the object in one write
// (each rewrite of the stored descriptor costs the host a metadata block)
// through setAll (desc, out done); *done is then the number of parts dealt
// with, and a refusal is the caller's to go on from.
template <typename SetAll>
DWORD setValidParts(const FioSecurityParts *parts, DWORD *done, SetAll setAll) {
  const void *desc[FIO_SEC_PARTS] = {};
  int valid = 0;
  for (; valid < FIO_SEC_PARTS; valid++) {
    if (!parts->desc[valid] || parts->size[valid] == 0) continue;
    if (!wellFormedPart(valid, parts->desc[valid], parts->size[valid])) break;
    desc[valid] = parts->desc[valid];
  }
  *done = 0;
  DWORD code;
  {
    FioCritErrGuard quiet;
    code = setAll(desc, done);
  }
  if (code != 0) return code;
  return valid < FIO_SEC_PARTS ? ERROR_INVALID_SECURITY_DESCR : 0;
}

} // namespace

namespace {

// The parts this process may set: without the security privilege the SACL
// is left as the object has it (the other parts are still set).
const FioSecurityParts *settableParts(const FioSecurityParts *parts, FioSecurityParts *without) {
  if (!parts->desc[FIO_SEC_PARTS - 1] || parts->size[FIO_SEC_PARTS - 1] == 0 || fioAuditListsAllowed())
    return parts;
  fioNoteAuditListsLeftOut();
  *without = *parts;
  without->desc[FIO_SEC_PARTS - 1] = nullptr;
  without->size[FIO_SEC_PARTS - 1] = 0;
  return without;
}

} // namespace

DWORD setFileSecurityInformation(const char *path, const FioSecurityParts *all) {
  if (!all) return 0;
  FioSecurityParts without{};
  const FioSecurityParts *parts = settableParts(all, &without);
  if (!psIsWinNT()) return setSecurityByParts(path, parts, 0);
  // A part refused by name goes on part by part from there.
  DWORD done = 0;
  const DWORD code = setValidParts(parts, &done, [path](const void *const *desc, DWORD *n) {
    return platSetFileSecurityParts(path, desc, n);
  });
  if (code == kWin32AccessDenied) return setSecurityByParts(path, parts, static_cast<int>(done));
  return code;
}

DWORD setFileSecurityInformationOn(HANDLE file, const FioSecurityParts *all) {
  if (!all) return 0;
  FioSecurityParts without{};
  const FioSecurityParts *parts = settableParts(all, &without);
  if (!psIsWinNT()) return kWin32AccessDenied;
  DWORD done = 0;
  return setValidParts(parts, &done, [file](const void *const *desc, DWORD *n) {
    return platSetFileSecurityPartsOn(file, desc, n);
  });
}

// ---- The block ----

void fioPackSecurity(uint8_t *buffer, const uint32_t sizes[FIO_SEC_PARTS],
                     uint8_t *const desc[FIO_SEC_PARTS]) {
  size_t at = FIO_SEC_BLOCK_FIELDS;
  for (int i = 0; i < FIO_SEC_PARTS; i++) {
    fioDepPut32(buffer, 4 * i, sizes[i]);
    if (sizes[i] && desc[i]) std::memcpy(buffer + at, desc[i], sizes[i]);
    at += sizes[i];
  }
}

FioSecurityParts *fioUnpackSecurity(const uint8_t *block, uint32_t length) {
  if (!securityBlockFits(block, length)) return nullptr;
  // One block for the record and its parts: a restore unpacks one for
  // every file, and frees it once the file's security is applied.
  const size_t partsLength = length - FIO_SEC_BLOCK_FIELDS;
  void *mem = VDMEM_ALLOC(static_cast<long>(sizeof(FioSecurityParts) + partsLength));
  if (!mem) return nullptr;
  auto *parts = new (mem) FioSecurityParts{};
  parts->packed = true;
  uint8_t *bytes = static_cast<uint8_t *>(mem) + sizeof(FioSecurityParts);
  if (partsLength) std::memcpy(bytes, block + FIO_SEC_BLOCK_FIELDS, partsLength);
  size_t at = 0;
  for (int i = 0; i < FIO_SEC_PARTS; i++) {
    parts->size[i] = fioDepGet32(block, 4 * i);
    parts->desc[i] = parts->size[i] ? bytes + at : nullptr;
    at += parts->size[i];
  }
  return parts;
}

void fioFreeSecurityParts(FioSecurityParts **parts) {
  if (!parts || !*parts) return;
  if (!(*parts)->packed)
    for (uint8_t *d : (*parts)->desc)
      if (d) VDMEM_FREE(d);
  VDMEM_FREE(*parts);
  *parts = nullptr;
}

int NtSecurityOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size,
                   void **stream, HlObject *object) {
  *stream = nullptr;
  if (size) *size = Make64Lo(0);
  if (!object || object->marker != HL_OBJECT_MARKER) return RC_BAD_HANDLE;
  bool reading = isReadMode(mode);
  if (reading) {
    if (!attrib || object->fsType != FS_TYPE_NTFS || !psIsWinNT() || skipPermissions()) return 0;
    uint64_t n = FIO_SEC_BLOCK_FIELDS;
    for (size_t off : kDepSecSize) n += fioDepGet32(attrib->dep, off);
    if (size) *size = U64ToNum64(n);
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "NtSecurityOpen(): Size of File Security SDB is %llu\n",
                             static_cast<unsigned long long>(n));
    // A file is opened here, as its data block will open it (which then
    // takes this handle): its descriptor is read through the handle, and
    // the data that follows comes from the same object. A file that does
    // not open is read by name as before; its data block reports why.
    const char *path = fmGetFullName(spec);
    if (path && !object->root && !object->directory && object->made == INVALID_HANDLE_VALUE &&
        (fioAttribClass(attrib) == FIO_CLASS_FILE || fioAttribClass(attrib) == FIO_CLASS_FILELIKE)) {
      DWORD code = 0;
      object->made = fioCreateFile(path, object->access, object->share, nullptr, object->disposition,
                                   object->flags, nullptr, &code);
    }
  }
  // A restore's record is made by the write, with the parts it unpacks.
  FioSecurityParts *parts = nullptr;
  if (reading) {
    parts = static_cast<FioSecurityParts *>(VDMEM_CALLOC(1, sizeof(FioSecurityParts)));
    if (!parts) return RC_NO_MEMORY;
    for (int i = 0; i < FIO_SEC_PARTS; i++) parts->size[i] = fioDepGet32(attrib->dep, kDepSecSize[i]);
  }
  auto *s = static_cast<SecurityStream *>(VDMEM_CALLOC(1, sizeof(SecurityStream)));
  if (!s) {
    if (parts) VDMEM_FREE(parts);
    return RC_NO_MEMORY;
  }
  s->marker = kSecurityMarker;
  s->id = ++g_handleId;
  s->parts = parts;
  s->object = object;
  *stream = s;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "NtSecurityOpen(): Opening '%s%s%s' to %s Security Data, seqNum: %ld.%ld\n",
             spec->fs ? spec->fs : "", spec->hl ? spec->hl : "", spec->ll ? spec->ll : "",
             reading ? "read" : "write", static_cast<long>(object->seqNum), static_cast<long>(s->id));
  return 0;
}

namespace {

// The parts the attribute record announced, all from one look-up, when each
// has the size announced (or none was announced) and the object lets us read
// them by name. Anything else is left to the reads part by part below, which
// keep their own answers for a grown part, a denied read and the bypass.
// file: the object's open handle, read through when given.
void readAllParts(const char *path, HANDLE file, bool withSacl, FioSecurityParts *p) {
  std::string parts[FIO_SEC_PARTS];
  {
    FioCritErrGuard quiet;
    const DWORD code = file != INVALID_HANDLE_VALUE ? platGetFileSecurityPartsOn(file, parts, withSacl)
                                                    : platGetFileSecurityParts(path, parts, withSacl);
    if (code != 0) return;
  }
  for (int i = 0; i < FIO_SEC_PARTS; i++) {
    if (p->desc[i] || (i == FIO_SEC_PARTS - 1 && !withSacl)) continue;
    if (parts[i].empty() || (p->size[i] != 0 && p->size[i] != parts[i].size())) return;
  }
  for (int i = 0; i < FIO_SEC_PARTS; i++) {
    if (p->desc[i] || (i == FIO_SEC_PARTS - 1 && !withSacl)) continue;
    p->desc[i] = static_cast<uint8_t *>(VDMEM_ALLOC(parts[i].size()));
    if (!p->desc[i]) return;  // the part by part reads take it from here
    std::memcpy(p->desc[i], parts[i].data(), parts[i].size());
    p->size[i] = static_cast<uint32_t>(parts[i].size());
  }
}

} // namespace

int NtSecurityRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  SecurityStream *s = securityOf(stream);
  if (!s) return RC_BAD_HANDLE;
  if (!isReadMode(s->object->mode)) return RC_ACCESS_DENIED;
  if (s->done) return 0;
  if (skipPermissions()) {
    s->done = true;
    return 0;
  }
  const char *path = fmGetFullName(s->object->spec);
  if (!path) return RC_NO_MEMORY;
  FioSecurityParts *p = s->parts;
  const bool withSacl = fioAuditListsAllowed();
  readAllParts(path, s->object->made, withSacl, p);
  for (int i = 0; i < FIO_SEC_PARTS; i++) {
    if (p->desc[i]) continue;
    if (i == FIO_SEC_PARTS - 1 && !withSacl) {
      // Left out: an empty part, as the attribute record counted it.
      fioNoteAuditListsLeftOut();
      p->size[i] = 0;
      continue;
    }
    int code = getFileSecurityDescriptor(path, kSelector[i], &p->desc[i], &p->size[i], false);
    if (code == 0) continue;
    if (i == 0) return TransWin32RC(static_cast<DWORD>(code), "NtSecurityRead(): getSecurityDescriptor() for Owner SID SD");
    return static_cast<DWORD>(code) == kWin32PrivilegeNotHeld ? FIO_RC_PRIVILEGE_MISSING
                                                               : FIO_RC_SECURITY_READ;
  }
  uint64_t total = FIO_SEC_BLOCK_FIELDS;
  for (uint32_t n : p->size) total += n;
  if (total > length) return FIO_RC_SECURITY_READ;
  fioPackSecurity(buffer, p->size, p->desc);
  *count = static_cast<uint32_t>(total);
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "NtSecurityRead(): Created a %d byte Security SDB\n", static_cast<int>(total));
  s->done = true;
  return 0;
}

int NtSecurityWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count) {
  *count = 0;
  SecurityStream *s = securityOf(stream);
  if (!s) return RC_BAD_HANDLE;
  HlObject *o = s->object;
  if (isReadMode(o->mode)) return RC_ACCESS_DENIED;
  if (o->fsType != FS_TYPE_NTFS || !psIsWinNT()) {
    if (TR_FILEOPS) {
      if (psIsWinNT())
        trPrintf(__FILE__, __LINE__,
                 "NtSecurityWrite(): Destination Drive '%c:' is not an NTFS Drive, security information "
                 "will not be written\n", o->spec->driveLetter ? o->spec->driveLetter : '?');
      else
        trPrintf(__FILE__, __LINE__,
                 "NtSecurityWrite(): Win32 Security APIs are only supported on Windows NT. Can't restore "
                 "NTFS Security information.\n");
    }
    *count = length;
    return 0;
  }
  if (skipPermissions()) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__,
               "NtSecurityWrite(): skipNTPermissions is set to ON.NTFS Security information will not be "
               "restored.\n");
    *count = length;
    return 0;
  }
  // Sizes that do not add up to the block are refused: nothing of it is applied.
  if (!securityBlockFits(data, length)) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "NtSecurityWrite(): The %u byte security block of '%s' is malformed; it is dropped.\n",
                static_cast<unsigned>(length), fmGetFullName(o->spec) ? fmGetFullName(o->spec) : "");
    return RC_PROTOCOL_VIOLATION;
  }
  if (o->deferredSecurity != s->parts) fioFreeSecurityParts(&o->deferredSecurity);
  o->deferredSecurity = nullptr;
  fioFreeSecurityParts(&s->parts);
  s->parts = fioUnpackSecurity(data, length);
  if (!s->parts) return RC_NO_MEMORY;
  o->deferredSecurity = s->parts;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__,
             "NtSecurityWrite(): Extracted a %d byte security SDB,write deferred until HLClose()\n",
             static_cast<int>(length));
  *count = length;
  return 0;
}

int NtSecurityClose(void *stream) {
  SecurityStream *s = securityOf(stream);
  if (!s) return RC_BAD_HANDLE;
  if (s->parts && s->object->deferredSecurity == s->parts) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "NtSecurityClose(): Security Information Write Pending.\n");
  } else {
    fioFreeSecurityParts(&s->parts);
  }
  s->marker = kDeadMarker;
  VDMEM_FREE(s);
  return 0;
}
