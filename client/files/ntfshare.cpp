// NT share information: the definition of a share root kept in the sharing
// computer's registry, its summary in the attribute record, the share block
// (type 26) read at backup and written back at restore. Registry failures
// are logged and ignored; a definition is written back only onto the same
// computer and the same share, compared in full, and only from a block whose
// lengths add up.

#include "ntfileio.h"

#include "fmname.h"
#include "fmtutil.h"
#include "ntrc.h"
#include "ntutil.h"
#include "psplatinfo.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Tags a live ShareStream. shareOf() turns away a handle that does not carry it, and
// NtShareClose() overwrites it before freeing the stream.
constexpr uint32_t kShareMarker = 0x53484152;
constexpr uint32_t kDeadMarker = 0xFFFFFFFFu;
constexpr DWORD kMaxValueName = 255;
constexpr DWORD kMaxValueData = 1024;

// Share block, little-endian.
constexpr size_t kShFormat = 0;   // 2: 1
constexpr size_t kShVersion = 2;  // 2: 1
constexpr size_t kShMachLen = 4;
constexpr size_t kShNameLen = 8;
constexpr size_t kShDataLen = 12;
constexpr size_t kShType = 16;
// The last fixed field starts at 16 and takes 4 bytes, so the variable pieces begin at offset 20.
// Adding a field means moving this constant with it, since packing, unpacking and the size checks
// all build on it.
static_assert(kShType + 4 == FIO_SHARE_BLOCK_FIELDS, "the share block's fixed fields");

// Numbers the share streams for the trace lines only; nothing is looked up by it.
std::atomic<uint32_t> g_handleId{0};

const char *safe(const char *s) { return s ? s : ""; }

// The registry of the FileSpec's computer: this one's, or a connection.
bool connectRoot(FileSpec *spec, HKEY *root, DWORD *code) {
  const char *server = safe(spec->serverName);
  PlatformInfo *info = psGetPlatformInfo();
  // The names are compared without regard to case. Without platform information the computer
  // counts as a remote one and is connected to by name.
  bool local = info && strcasecmp(server, info->computerName) == 0;
  return RegConnectRoot(local ? nullptr : server, HKEY_LOCAL_MACHINE, root, code) != 0;
}

// State of one opened share block. The stream owns parts and everything it points to; object is
// borrowed from the caller, must outlive the stream and is not freed with it.
struct ShareStream {
  uint32_t marker;
  uint32_t id;
  // Set by the first read, so that the next one reports 0 bytes, which ends the block.
  bool done;
  FioShareParts *parts;
  HlObject *object;
};

ShareStream *shareOf(void *h) {
  auto *s = static_cast<ShareStream *>(h);
  return s && s->marker == kShareMarker && s->object && s->object->marker == HL_OBJECT_MARKER ? s
                                                                                               : nullptr;
}

// Any mode but these two counts as writing in this code: NtShareRead() refuses it and
// NTShareWrite() accepts it.
bool isReadMode(uint16_t m) { return m == FIO_OPEN_READ_SHARED || m == FIO_OPEN_READ_ONLY; }

// Also zeroes the lengths and the type, so the structure can be filled again. The structure itself
// is not freed, and its pointers must be null or allocated before the call.
void clearPieces(FioShareParts *p) {
  VDMEM_FREE(p->mach);
  VDMEM_FREE(p->name);
  VDMEM_FREE(p->data);
  std::memset(p, 0, sizeof *p);
}

// A copy of n bytes; false when it cannot be had (n 0 gives null).
template <typename T>
bool copyPiece(T **out, const void *from, uint32_t n) {
  *out = nullptr;
  // An empty piece succeeds with a null pointer, so users of a piece must go by its length or test
  // the pointer before reading it.
  if (n == 0) return true;
  *out = static_cast<T *>(VDMEM_ALLOC(n));
  if (!*out) return false;
  std::memcpy(*out, from, n);
  return true;
}

// Opens the share key of the computer that holds SPEC's volume. A computer
// that shares nothing has no share key: that is no error and nothing to carry.
// Any other failure is logged as ignored, naming CALLER and what ACTION
// (backed up, restored) will not be done. On success both keys are open.
bool openSharesKey(FileSpec *spec, const char *caller, const char *action, HKEY *root, HKEY *shares) {
  DWORD code = 0;
  if (!connectRoot(spec, root, &code)) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "%s(): connectRegistry() for machine %s failed, rc=%d. Registry will not be %s. Error is "
                "ignored.\n", caller, safe(spec->serverName), static_cast<int>(code), action);
    return false;
  }
  if (RegOpenPathEx(*root, FIO_SHARES_KEY, shares, &code)) return true;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "%s(): no shares are defined; %s carries none.\n", caller, safe(spec->volume));
  } else {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "%s(): RegOpenPathEx() for share %s failed, rc=%d. Registry will not be %s. Error is "
                "ignored.\n", caller, safe(spec->volume), static_cast<int>(code), action);
  }
  // The caller closes nothing after a false return, so the root opened above has to be closed
  // here.
  RegCloseKey(*root);
  return false;
}

} // namespace

// Looks for the registry value named like the volume. With summary it fills the three lengths and
// the checksum; otherwise it fills parts, and those four outputs stay 0. A registry failure and a
// missing share both return 0 with nothing filled in, so callers must look at the outputs and not
// only at the return code.
int getFileShareInfo(FileSpec *spec, uint32_t *machLen, uint32_t *nameLen, uint32_t *dataLen,
                     uint32_t *checksum, FioShareParts *parts, bool summary) {
  *machLen = *nameLen = *dataLen = *checksum = 0;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "getFileShareInfo(%s): Entry.\n", safe(spec->fs));
  HKEY root = nullptr, shares = nullptr;
  if (!openSharesKey(spec, "getFileShareInfo", "backed up", &root, &shares)) return 0;
  int rc = 0;
  const char *volume = safe(spec->volume);
  for (DWORD index = 0;; index++) {
    char name[kMaxValueName + 1];
    uint8_t data[kMaxValueData];
    // Set anew on each turn, because the call replaces the buffer sizes with the actual ones. The
    // name size goes in counting the terminator and comes back without it.
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    if (RegEnumValueA(shares, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
      break;
    // Only the registry's name is lowered; the volume is compared as it stands. The lowered form
    // is also what goes into the block, which still finds the same value at restore because
    // registry value names ignore case.
    for (DWORD i = 0; i < nameSize; i++) name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    name[nameSize] = '\0';
    // A spec without a volume matches nothing, not even a key's unnamed default value, whose name
    // is empty too.
    if (*volume == '\0' || std::strcmp(name, volume) != 0) continue;
    uint32_t m = static_cast<uint32_t>(std::strlen(safe(spec->serverName)));
    if (summary) {
      *machLen = m;
      *nameLen = nameSize;
      *dataLen = dataSize;
      crc32Buffer(data, dataSize, checksum);
    } else if (parts) {
      // The pieces are gathered in a local structure and handed over only when all three copies
      // succeeded, so running out of memory leaves the caller's parts as they were.
      FioShareParts got{};
      if (!copyPiece(&got.mach, safe(spec->serverName), m) || !copyPiece(&got.name, name, nameSize) ||
          !copyPiece(&got.data, data, dataSize)) {
        clearPieces(&got);
        rc = RC_NO_MEMORY;
      } else {
        // Frees what parts held before it is overwritten, which is why parts must come in zeroed
        // or validly filled.
        clearPieces(parts);
        got.machLen = m;
        got.nameLen = nameSize;
        got.dataLen = dataSize;
        got.type = type;
        *parts = got;
      }
    }
    break;
  }
  RegCloseKey(shares);
  RegCloseKey(root);
  return rc;
}

// Returns 0 even when the key cannot be opened or the value cannot be set: the log is the only
// trace of such a failure.
int setFileShareInfo(FileSpec *spec, const FioShareParts *parts) {
  HKEY root = nullptr, shares = nullptr;
  if (!openSharesKey(spec, "setFileShareInfo", "restored", &root, &shares)) return 0;
  DWORD code = 0;
  // The name piece carries no terminator, so the string is built from its length.
  std::string name(parts->name ? parts->name : "", parts->nameLen);
  if (!setRegValue(shares, name.c_str(), parts->data, parts->type, parts->dataLen, &code))
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "setFileShareInfo(): RegSetValueEx() for share %s failed, rc=%d. Registry will not be "
                "restored. Error is ignored.\n", name.c_str(), static_cast<int>(code));
  RegCloseKey(shares);
  RegCloseKey(root);
  return 0;
}

// The buffer must hold the fixed fields and all three pieces; nothing is checked here. With
// lengths 4, 4 and 100 the computer name lies at 20, the share name at 24 and the data at 28, 128
// bytes in all.
void fioPackShare(uint8_t *buffer, uint32_t machLen, uint32_t nameLen, uint32_t dataLen,
                  uint32_t type, const char *mach, const char *name, const uint8_t *data) {
  fioDepPut16(buffer, kShFormat, 1);
  fioDepPut16(buffer, kShVersion, 1);
  fioDepPut32(buffer, kShMachLen, machLen);
  fioDepPut32(buffer, kShNameLen, nameLen);
  fioDepPut32(buffer, kShDataLen, dataLen);
  fioDepPut32(buffer, kShType, type);
  uint8_t *at = buffer + FIO_SHARE_BLOCK_FIELDS;
  // An empty piece may come with a null pointer, which memcpy must not be given.
  if (machLen) std::memcpy(at, mach, machLen);
  at += machLen;
  if (nameLen) std::memcpy(at, name, nameLen);
  at += nameLen;
  if (dataLen) std::memcpy(at, data, dataLen);
}

// False means either lengths that do not add up or no memory. In both cases parts keeps its old
// content.
bool fioUnpackShare(const uint8_t *block, uint32_t length, FioShareParts *parts) {
  if (length < FIO_SHARE_BLOCK_FIELDS) return false;
  // Held in 64 bits so that the sum cannot wrap. Lengths of 0xFFFFFFFF, 1 and 0 would add up to 0
  // in 32 bits and pass for a bare 20 byte block; here the sum is far above 20 and is refused.
  uint64_t m = fioDepGet32(block, kShMachLen), n = fioDepGet32(block, kShNameLen), v = fioDepGet32(block, kShDataLen);
  if (FIO_SHARE_BLOCK_FIELDS + m + n + v != length) return false;
  FioShareParts got{};
  const uint8_t *at = block + FIO_SHARE_BLOCK_FIELDS;
  if (!copyPiece(&got.mach, at, static_cast<uint32_t>(m)) ||
      !copyPiece(&got.name, at + m, static_cast<uint32_t>(n)) ||
      !copyPiece(&got.data, at + m + n, static_cast<uint32_t>(v))) {
    clearPieces(&got);
    return false;
  }
  got.machLen = static_cast<uint32_t>(m);
  got.nameLen = static_cast<uint32_t>(n);
  got.dataLen = static_cast<uint32_t>(v);
  got.type = fioDepGet32(block, kShType);
  clearPieces(parts);
  *parts = got;
  return true;
}

void fioFreeShareParts(FioShareParts **parts) {
  if (!parts || !*parts) return;
  clearPieces(*parts);
  VDMEM_FREE(*parts);
  *parts = nullptr;
}

int NtShareOpen(FileSpec *spec, const FioAttrib *attrib, uint16_t mode, Num64 *size, void **stream,
                HlObject *object) {
  *stream = nullptr;
  if (size) *size = Make64Lo(0);
  if (!object || object->marker != HL_OBJECT_MARKER) return RC_BAD_HANDLE;
  // A zero checksum in the record means there is no share. The open then succeeds with a null
  // stream, so callers must test the stream and not just the return code.
  if (!attrib || fioDepGet32(attrib->dep, kDepShareCrc) == 0) return 0;
  bool reading = isReadMode(mode);
  if (reading) {
    uint64_t n = FIO_SHARE_BLOCK_FIELDS + static_cast<uint64_t>(fioDepGet32(attrib->dep, kDepShareMachLen)) +
                 fioDepGet32(attrib->dep, kDepShareNameLen) + fioDepGet32(attrib->dep, kDepShareDataLen);
    if (size) *size = U64ToNum64(n);
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "NTShareOpen(): Size of File Share SDB is %llu\n",
               static_cast<unsigned long long>(n));
  }
  // Zeroed memory matters: clearPieces() later frees whatever these pointers hold.
  auto *parts = static_cast<FioShareParts *>(VDMEM_CALLOC(1, sizeof(FioShareParts)));
  if (!parts) return RC_NO_MEMORY;
  if (reading) {
    // Lengths as recorded at the scan, without any pieces yet. NtShareRead() replaces them with
    // what the registry holds by then.
    parts->machLen = fioDepGet32(attrib->dep, kDepShareMachLen);
    parts->nameLen = fioDepGet32(attrib->dep, kDepShareNameLen);
    parts->dataLen = fioDepGet32(attrib->dep, kDepShareDataLen);
  }
  auto *s = static_cast<ShareStream *>(VDMEM_CALLOC(1, sizeof(ShareStream)));
  if (!s) {
    // No piece has been allocated yet, so freeing the bare structure is enough.
    VDMEM_FREE(parts);
    return RC_NO_MEMORY;
  }
  s->marker = kShareMarker;
  s->id = ++g_handleId;
  s->parts = parts;
  s->object = object;
  *stream = s;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "NtShareOpen(): Opening '%s%s%s' to %s Share Data, seqNum: %ld.%ld\n",
             safe(spec->fs), safe(spec->hl), safe(spec->ll), reading ? "read" : "write",
             static_cast<long>(object->seqNum), static_cast<long>(s->id));
  return 0;
}

// Gives the whole block in a single call; it is never split over several reads.
int NtShareRead(void *stream, uint8_t *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  ShareStream *s = shareOf(stream);
  if (!s) return RC_BAD_HANDLE;
  if (!isReadMode(s->object->mode)) return RC_ACCESS_DENIED;
  if (s->done) return 0;
  // Set before the work, so a failed read is not tried again: a further call returns 0 with no
  // bytes.
  s->done = true;
  uint32_t m = 0, n = 0, v = 0, crc = 0;
  FioShareParts *p = s->parts;
  int rc = getFileShareInfo(s->object->spec, &m, &n, &v, &crc, p, false);
  if (rc != 0) return rc;
  // A share that has gone since the scan gives no block.
  if (!p->name) return 0;
  // Computed from the pieces just read, not from the size given at the open, since the definition
  // may have changed in between. A block larger than the buffer is an error and is not cut short.
  uint64_t total = FIO_SHARE_BLOCK_FIELDS + static_cast<uint64_t>(p->machLen) + p->nameLen + p->dataLen;
  if (total > length) return RC_SYSTEM_ERROR;
  fioPackShare(buffer, p->machLen, p->nameLen, p->dataLen, p->type, p->mach, p->name, p->data);
  *count = static_cast<uint32_t>(total);
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "NtShareRead(): Created a %d byte Share SDB\n", static_cast<int>(total));
  return 0;
}

// Expects the complete block in one call. A block that belongs to another computer or share is
// still counted as fully written and returns 0, so the restore goes on without touching the
// registry.
int NTShareWrite(void *stream, const uint8_t *data, uint32_t length, uint32_t *count) {
  *count = 0;
  ShareStream *s = shareOf(stream);
  if (!s) return RC_BAD_HANDLE;
  if (isReadMode(s->object->mode)) return RC_ACCESS_DENIED;
  FileSpec *spec = s->object->spec;
  // Lengths that do not add up to the block: nothing of it is taken.
  if (length < FIO_SHARE_BLOCK_FIELDS ||
      FIO_SHARE_BLOCK_FIELDS + static_cast<uint64_t>(fioDepGet32(data, kShMachLen)) + fioDepGet32(data, kShNameLen) +
              fioDepGet32(data, kShDataLen) != length) {
    trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                "NtShareWrite(): The %u byte share block of '%s' is malformed; it is dropped.\n",
                static_cast<unsigned>(length), safe(spec->fs));
    return RC_PROTOCOL_VIOLATION;
  }
  // The lengths were checked just above, so a false here can only mean that memory ran out.
  if (!fioUnpackShare(data, length, s->parts)) return RC_NO_MEMORY;
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "NtShareWrite(): Extracted a %d byte from share SDB\n",
                           static_cast<int>(length));
  // Has to come before the server and volume names are taken from the spec below.
  if (fmResolveFsName(spec) != RC_OK) return RC_NO_MEMORY;
  const FioShareParts *p = s->parts;
  // Unlike the choice of registry in connectRoot(), the comparison of these strings is exact in
  // case as well.
  std::string server = safe(spec->serverName), volume = safe(spec->volume);
  std::string mach(p->mach ? p->mach : "", p->machLen), name(p->name ? p->name : "", p->nameLen);
  // The same computer and the same share, each in full: never a prefix.
  if (!mach.empty() && !name.empty() && server == mach && volume == name) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "HLClose(): Updating registry share information ...\n");
    if (setFileShareInfo(spec, p) != 0)
      trLogPrintf(__FILE__, __LINE__, TF_FILEOPS,
                  "NTShareWrite(): Registry share information are not updated. Error is ignored.\n");
    else if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__, "NTShareWrite(): Registry share information updated.\n");
  }
  *count = length;
  return 0;
}

int NtShareClose(void *stream) {
  ShareStream *s = shareOf(stream);
  if (!s) return RC_BAD_HANDLE;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "NtShareClose(): Closing seqNum: %ld.%ld\n",
             static_cast<long>(s->object->seqNum), static_cast<long>(s->id));
  // Frees the pieces along with their structure; the object stays with its owner.
  fioFreeShareParts(&s->parts);
  s->marker = kDeadMarker;
  VDMEM_FREE(s);
  return 0;
}
