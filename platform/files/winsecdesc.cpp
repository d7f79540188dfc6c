// File security descriptors: keeps the parts that were set in one metadata
// item beside the object and makes the others from the host's owner, group
// and mode (the descriptor format itself is secdesc's). Never trusts a
// descriptor handed in from outside beyond what platValidSecurityDescriptor
// accepted; never grants the system access list without the privilege.

#include "winsecdesc.h"

#include "winfmeta.h"
#include "winfobj.h"
#include "winsec.h"
#include "winproc.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platfile;
using namespace platsd;

namespace {

constexpr const char *kMetaName = "sd";

constexpr BYTE kUnixAuthority = 22;

std::string unixSid(uint32_t kind, uint32_t id) {
  std::string s(kSidHeader, '\0');
  s[0] = static_cast<char>(SID_REVISION);
  s[1] = 2;
  s[7] = static_cast<char>(kUnixAuthority);
  append32(s, kind);
  append32(s, id);
  return s;
}

std::string everyoneSid() {
  std::string s(kSidHeader, '\0');
  s[0] = static_cast<char>(SID_REVISION);
  s[1] = 1;
  s[7] = 1;
  append32(s, 0);
  return s;
}

// True with the id when sid is S-1-22-kind-id.
bool unixIdOf(const std::string &sid, uint32_t kind, uint32_t *id) {
  const auto *p = reinterpret_cast<const uint8_t *>(sid.data());
  if (sid.size() != kSidHeader + 8 || p[1] != 2 || p[7] != kUnixAuthority) return false;
  for (int i = 2; i < 7; i++)
    if (p[i] != 0) return false;
  if (get32(p + kSidHeader) != kind) return false;
  *id = get32(p + kSidHeader + 4);
  return true;
}

std::string allowAce(uint32_t mask, const std::string &sid) {
  std::string a(4, '\0');
  a[0] = static_cast<char>(ACCESS_ALLOWED_ACE_TYPE);
  put16(a, 2, static_cast<uint16_t>(kAceHeader + sid.size()));
  append32(a, mask);
  return a + sid;
}

uint32_t maskOf(unsigned bits, bool dir) {
  uint32_t m = 0;
  if (bits & 4) m |= FILE_GENERIC_READ;
  if (bits & 2) m |= FILE_GENERIC_WRITE | (dir ? FILE_DELETE_CHILD : 0);
  if (bits & 1) m |= FILE_GENERIC_EXECUTE;
  return m;
}

// The permission bits a DACL expresses for an object of this owner, group
// and type, the inverse of dacl() below: only allow entries without
// inheritance flags, each for the owner, the group or everyone, each mask
// exactly one maskOf() gives. Everyone's rights reach the owner and the
// group too, as Windows grants them. The owner's write bit is left as the
// object has it: it is the read-only attribute's (a read-only file shows
// no write right for its owner, so a restored pair agrees either way).
// An entry for another user or group is granted nothing on the host (the
// group of a file restored by a user who may not give it that group).
// False for a list the bits cannot express (a deny entry, an inheritance
// flag, a right with no bit, an absent list): the host's mode then stays.
bool modeOfDacl(const std::string &acl, const struct statx &sx, mode_t *mode) {
  if (acl.size() < kAclHeader) return false;
  const auto *p = reinterpret_cast<const uint8_t *>(acl.data());
  const bool dir = S_ISDIR(sx.stx_mode);
  const std::string who[3] = {unixSid(1, sx.stx_uid), unixSid(2, sx.stx_gid), everyoneSid()};
  unsigned bits[3] = {0, 0, 0};
  bool seen[3] = {false, false, false};
  size_t pos = kAclHeader;
  for (unsigned i = 0, n = get16(p + 4); i < n; i++) {
    if (pos + kAceHeader > acl.size()) return false;
    const size_t aceSize = get16(p + pos + 2);
    if (aceSize < kAceHeader || pos + aceSize > acl.size()) return false;
    if (p[pos] != ACCESS_ALLOWED_ACE_TYPE || p[pos + 1] != 0) return false;
    const uint32_t mask = get32(p + pos + 4);
    const std::string sid(reinterpret_cast<const char *>(p + pos + kAceHeader), aceSize - kAceHeader);
    int k = 0;
    while (k < 3 && who[k] != sid) k++;
    // Another user or group has no bits of its own on the host: it gets
    // none, so the host never grants more than the list.
    if (k == 3) {
      pos += aceSize;
      continue;
    }
    if (seen[k]) return false;
    unsigned b = 8;
    for (unsigned t = 1; t < 8 && b == 8; t++)
      if (maskOf(t, dir) == mask) b = t;
    if (b == 8) return false;
    seen[k] = true;
    bits[k] = b;
    pos += aceSize;
  }
  const unsigned owner = ((bits[0] | bits[2]) & 5) | ((sx.stx_mode >> 6) & 2);
  const unsigned group = bits[1] | bits[2];
  *mode = static_cast<mode_t>((sx.stx_mode & 07000) | (owner << 6) | (group << 3) | bits[2]);
  return true;
}

// The DACL a never-set object shows: allow entries for owner, group and
// everyone from the three triads of its mode, entries without rights left out.
std::string dacl(const struct statx &sx) {
  // A scan asks this of every object, most of them with the owner, group
  // and mode of the one before: the list made last is given again for them.
  struct Made {
    bool valid = false;
    uint16_t mode = 0;
    uint32_t uid = 0, gid = 0;
    std::string acl;
  };
  thread_local Made last;
  const uint16_t mode = static_cast<uint16_t>(sx.stx_mode & (S_IFMT | 0777));
  if (last.valid && last.mode == mode && last.uid == sx.stx_uid && last.gid == sx.stx_gid) return last.acl;
  bool dir = S_ISDIR(sx.stx_mode);
  std::string aces;
  unsigned n = 0;
  const std::pair<unsigned, std::string> who[] = {
      {(sx.stx_mode >> 6) & 7, unixSid(1, sx.stx_uid)},
      {(sx.stx_mode >> 3) & 7, unixSid(2, sx.stx_gid)},
      {sx.stx_mode & 7, everyoneSid()}};
  for (const auto &[bits, sid] : who) {
    uint32_t mask = maskOf(bits, dir);
    if (!mask) continue;
    aces += allowAce(mask, sid);
    n++;
  }
  std::string acl(kAclHeader, '\0');
  acl[0] = static_cast<char>(ACL_REVISION);
  put16(acl, 2, static_cast<uint16_t>(kAclHeader + aces.size()));
  put16(acl, 4, static_cast<uint16_t>(n));
  last.acl = acl + aces;
  last.mode = mode;
  last.uid = sx.stx_uid;
  last.gid = sx.stx_gid;
  last.valid = true;
  return last.acl;
}

// Stored item: per part, a flag byte (1 stored) and, when stored, a 4-byte
// length and the bytes. A damaged item counts as nothing stored.
Parts parseStored(const std::string &item);

// fd: an open descriptor of the object (-1: none), through which the item
// is read.
Parts readStored(const std::string &host, const HostInfo &info, int fd = -1) {
  std::string item;
  if (!mayHoldMeta(&info, kMetaName)) return Parts();
  bool plain = isPlain(info);
  const DWORD rc = fd >= 0 ? platGetFileMetaOn(fd, host, kMetaName, &item, plain)
                           : platGetFileMetaOf(host, kMetaName, &item, plain);
  if (rc != ERROR_SUCCESS) return Parts();
  return parseStored(item);
}

Parts parseStored(const std::string &item) {
  Parts parts;
  size_t pos = 0;
  Parts got;
  for (int i = 0; i < kPartCount; i++) {
    if (pos >= item.size()) return parts;
    bool stored = item[pos++] == 1;
    if (!stored) continue;
    if (pos + 4 > item.size()) return parts;
    uint32_t n = get32(reinterpret_cast<const uint8_t *>(item.data() + pos));
    pos += 4;
    if (n > item.size() - pos) return parts;
    got.bytes[i] = item.substr(pos, n);
    got.stored[i] = true;
    pos += n;
  }
  return got;
}

std::string serialize(const Parts &parts) {
  std::string s;
  for (int i = 0; i < kPartCount; i++) {
    s += static_cast<char>(parts.stored[i] ? 1 : 0);
    if (!parts.stored[i]) continue;
    append32(s, static_cast<uint32_t>(parts.bytes[i].size()));
    s += parts.bytes[i];
  }
  return s;
}

// The object's parts: stored ones as they were set, the others made from
// the host object.
// stored: false for an object known to hold no stored item (not read).
Parts currentParts(const std::string &host, const HostInfo &info, bool stored = true, int fd = -1) {
  const struct statx &sx = info.sx;
  Parts parts = stored ? readStored(host, info, fd) : Parts();
  if (!parts.stored[kOwner]) parts.bytes[kOwner] = unixSid(1, sx.stx_uid);
  if (!parts.stored[kGroup]) parts.bytes[kGroup] = unixSid(2, sx.stx_gid);
  if (!parts.stored[kDacl]) parts.bytes[kDacl] = dacl(sx);
  return parts;
}

// The user of the calling thread's token (the process's when it has none).
bool callerUid(uint32_t *uid) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  alignas(8) BYTE buf[128];
  DWORD got = 0;
  bool ok = GetTokenInformation(token, TokenUser, buf, sizeof buf, &got);
  CloseHandle(token);
  if (!ok) return false;
  const auto *user = reinterpret_cast<const TOKEN_USER *>(buf);
  std::string sid(static_cast<const char *>(user->User.Sid), GetLengthSid(user->User.Sid));
  return unixIdOf(sid, 1, uid);
}

struct Object {
  std::string host;
  std::string fs;
  HostInfo info;
};

DWORD statObject(const std::string &host, Object *o) {
  o->host = host;
  if (statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS, &o->info.sx) != 0)
    return statError(host, errno);
  return ERROR_SUCCESS;
}

BOOL deliver(const Object &o, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer, DWORD length,
             LPDWORD needed) {
  std::string sd = build(currentParts(o.host, o.info), info);
  if (needed) *needed = static_cast<DWORD>(sd.size());
  if (!buffer || length < sd.size()) return platFail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, sd.data(), sd.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The host owner or group a stored part hands on (lchown's -1 for none).
void hostIdsOf(const Parts &given, SECURITY_INFORMATION info, uid_t *uid, gid_t *gid) {
  uint32_t id = 0;
  *uid = static_cast<uid_t>(-1);
  *gid = static_cast<gid_t>(-1);
  if ((info & OWNER_SECURITY_INFORMATION) && unixIdOf(given.bytes[kOwner], 1, &id)) *uid = id;
  if ((info & GROUP_SECURITY_INFORMATION) && unixIdOf(given.bytes[kGroup], 2, &id)) *gid = id;
}

uint64_t handOnIds(Object *o, const Parts &given, SECURITY_INFORMATION info, int fd);

BOOL store(const Object &o, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
  if (!descriptor) return platFail(ERROR_INVALID_PARAMETER);
  if (!platFsHasStreams(o.fs)) return platFail(ERROR_NOT_SUPPORTED);  // NTFS keeps security
  const auto *p = static_cast<const uint8_t *>(descriptor);
  Parts given;
  if (!parseDescriptor(p, selfLength(p), &given)) return platFail(ERROR_INVALID_SECURITY_DESCR);
  Parts parts = readStored(o.host, o.info);
  for (int i = 0; i < kPartCount; i++) {
    if (!(info & kPartBit[i])) continue;
    if ((i == kOwner || i == kGroup) && given.bytes[i].empty())
      return platFail(ERROR_INVALID_SECURITY_DESCR);
    parts.bytes[i] = given.bytes[i];
    parts.stored[i] = true;
  }
  DWORD rc = platSetFileMeta(o.host, kMetaName, serialize(parts));
  if (rc != ERROR_SUCCESS) return platFail(rc);
  // The host follows an owner, group and mode it can express, where it
  // lets us.
  Object changed = o;
  (void)handOnIds(&changed, given, info, -1);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD resolveObject(LPCSTR path, Object *o) {
  if (!path) return ERROR_INVALID_PARAMETER;
  Target t;
  DWORD rc = resolveExisting(path, &t, &o->info);
  if (rc != ERROR_SUCCESS) return rc;
  o->fs = t.fs;
  o->host = t.host;
  return ERROR_SUCCESS;
}

// By name: the owner may do everything but the SACL; others may read when
// the mode lets everyone read.
// privileged: whether SeSecurityPrivilege is enabled, -1 to ask here.
DWORD nameAccess(const struct statx &sx, SECURITY_INFORMATION info, bool write,
                 int privileged = -1) {
  if (info & SACL_SECURITY_INFORMATION) {
    if (privileged < 0) privileged = platPrivilegeEnabled(SE_SECURITY_NAME) ? 1 : 0;
    if (!privileged) return ERROR_PRIVILEGE_NOT_HELD;
  }
  if (!(info & ~SACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
  // Checked before the token is asked: most objects let everyone read.
  if (!write && (sx.stx_mode & S_IROTH)) return ERROR_SUCCESS;
  uint32_t uid = 0;
  if (!callerUid(&uid)) return ERROR_ACCESS_DENIED;
  return uid == sx.stx_uid ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The four one-part descriptors, each part checked as a read by name of
// that part alone would check it, in the order owner, group, DACL, SACL.
DWORD readParts(const std::string &host, const HostInfo &info, int privileged, bool withSacl,
                std::string parts[kPartCount], int fd = -1) {
  const int count = withSacl ? kPartCount : kPartCount - 1;
  for (int i = 0; i < count; i++) {
    DWORD rc = nameAccess(info.sx, kPartBit[i], false, privileged);
    if (rc != ERROR_SUCCESS) return rc;
  }
  // An object that holds no stored item shows parts made from its owner,
  // group and mode alone. A scan asks this of every object, most of them
  // with those of the one before: the parts made last are given again.
  struct Made {
    bool valid = false;
    int count = 0;
    uint16_t mode = 0;
    uint32_t uid = 0, gid = 0;
    std::string parts[kPartCount];
  };
  thread_local Made last;
  const bool made = !mayHoldMeta(&info, kMetaName);
  const uint16_t mode = static_cast<uint16_t>(info.sx.stx_mode & (S_IFMT | 0777));
  if (made && last.valid && last.count == count && last.mode == mode && last.uid == info.sx.stx_uid &&
      last.gid == info.sx.stx_gid) {
    for (int i = 0; i < kPartCount; i++) parts[i] = last.parts[i];
    return ERROR_SUCCESS;
  }
  Parts current = currentParts(host, info, true, fd);
  for (int i = 0; i < kPartCount; i++) parts[i] = i < count ? build(current, kPartBit[i]) : std::string();
  last.valid = made;
  if (made) {
    last.count = count;
    last.mode = mode;
    last.uid = info.sx.stx_uid;
    last.gid = info.sx.stx_gid;
    for (int i = 0; i < kPartCount; i++) last.parts[i] = parts[i];
  }
  return ERROR_SUCCESS;
}

DWORD handleAccess(DWORD granted, SECURITY_INFORMATION info, bool write) {
  if (granted & ACCESS_SYSTEM_SECURITY) return ERROR_SUCCESS;
  if (info & SACL_SECURITY_INFORMATION) return ERROR_ACCESS_DENIED;
  DWORD need = 0;
  if (!write) need = READ_CONTROL | GENERIC_READ | GENERIC_ALL;
  bool ok = write ? true : (granted & need) != 0;
  if (write && (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)))
    ok = ok && (granted & (WRITE_OWNER | GENERIC_ALL));
  if (write && (info & DACL_SECURITY_INFORMATION)) ok = ok && (granted & (WRITE_DAC | GENERIC_ALL));
  return ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD handleObject(HANDLE h, Object *o, DWORD *granted) {
  std::string host, fs;
  if (!fileHandleInfo(h, &host, &fs, granted)) return ERROR_INVALID_HANDLE;
  o->fs = fs;
  return statObject(host, o);
}

} // namespace

BOOL GetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer,
                      DWORD length, LPDWORD needed) {
  Object o;
  DWORD rc = resolveObject(path, &o);
  if (rc == ERROR_SUCCESS) rc = nameAccess(o.info.sx, info, false);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  return deliver(o, info, buffer, length, needed);
}

BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
  Object o;
  DWORD rc = resolveObject(path, &o);
  if (rc == ERROR_SUCCESS) rc = nameAccess(o.info.sx, info, true);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  return store(o, info, descriptor);
}

BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer,
                             DWORD length, LPDWORD needed) {
  Object o;
  DWORD granted = 0;
  DWORD rc = handleObject(object, &o, &granted);
  if (rc == ERROR_SUCCESS) rc = handleAccess(granted, info, false);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  return deliver(o, info, buffer, length, needed);
}

BOOL SetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION info,
                             PSECURITY_DESCRIPTOR descriptor) {
  Object o;
  DWORD granted = 0;
  DWORD rc = handleObject(object, &o, &granted);
  if (rc == ERROR_SUCCESS) rc = handleAccess(granted, info, true);
  if (rc != ERROR_SUCCESS) return platFail(rc);
  return store(o, info, descriptor);
}

namespace {

// One part's descriptor, checked as SetFileSecurityA checks it.
DWORD takePart(const void *descriptor, int part, Parts *given) {
  const auto *p = static_cast<const uint8_t *>(descriptor);
  if (!parseDescriptor(p, selfLength(p), given)) return ERROR_INVALID_SECURITY_DESCR;
  if ((part == kOwner || part == kGroup) && given->bytes[part].empty()) return ERROR_INVALID_SECURITY_DESCR;
  return ERROR_SUCCESS;
}

// A restore gives object after object the same descriptor bytes for a part,
// and objects of one owner, group and mode: the last descriptor of each part
// that takePart took is kept with what it gave, and the parts shown for the
// last owner, group and mode, so that neither is parsed or built again for
// the next object. One set per thread.
struct KeptParts {
  std::string desc[kPartCount];  // a part's descriptor as given (empty: none kept)
  Parts given[kPartCount];       // what takePart made of it
  bool shownValid = false;
  uint16_t mode = 0;
  uint32_t uid = 0, gid = 0;
  Parts shown;
};

KeptParts &keptParts() {
  thread_local KeptParts kept;
  return kept;
}

// takePart through the kept parts: *given points at what the descriptor
// gives, kept or taken into *taken (made only then).
DWORD takePartKept(const void *descriptor, int part, std::optional<Parts> *taken, const Parts **given) {
  KeptParts &kept = keptParts();
  const auto *p = static_cast<const uint8_t *>(descriptor);
  const size_t len = selfLength(p);
  std::string &last = kept.desc[part];
  if (!last.empty() && last.size() == len && std::memcmp(last.data(), p, len) == 0) {
    *given = &kept.given[part];
    return ERROR_SUCCESS;
  }
  Parts &t = taken->emplace();
  const DWORD rc = takePart(descriptor, part, &t);
  if (rc != ERROR_SUCCESS) return rc;
  last.assign(reinterpret_cast<const char *>(p), len);
  kept.given[part] = t;
  *given = &t;
  return ERROR_SUCCESS;
}

// The parts an object with no stored item shows (made from its owner,
// group and mode alone).
const Parts &shownParts(const std::string &host, const HostInfo &info) {
  KeptParts &kept = keptParts();
  const uint16_t mode = static_cast<uint16_t>(info.sx.stx_mode & (S_IFMT | 0777));
  if (!kept.shownValid || kept.mode != mode || kept.uid != info.sx.stx_uid || kept.gid != info.sx.stx_gid) {
    kept.shown = currentParts(host, info, false);
    kept.mode = mode;
    kept.uid = info.sx.stx_uid;
    kept.gid = info.sx.stx_gid;
    kept.shownValid = true;
  }
  return kept.shown;
}

// Gives the host the owner and group a stored part names, where it lets
// us; what it took is noted in the object's status. fd: the object's open
// descriptor, or -1 to go by its name. Returns how many changes it tried
// (each counted in metaGeneration).
uint64_t handOnIds(Object *o, const Parts &given, SECURITY_INFORMATION info, int fd = -1) {
  uid_t uid;
  gid_t gid;
  hostIdsOf(given, info, &uid, &gid);
  uint64_t tried = 0;
  auto chownTo = [o, fd, &tried](uid_t u, gid_t g) {
    const int rc = fd >= 0 ? ::fchown(fd, u, g) : ::lchown(o->host.c_str(), u, g);
    noteMetaChanged();
    ++tried;
    return rc;
  };
  if (uid != static_cast<uid_t>(-1) && uid != o->info.sx.stx_uid && chownTo(uid, static_cast<gid_t>(-1)) == 0)
    o->info.sx.stx_uid = uid;
  if (gid != static_cast<gid_t>(-1) && gid != o->info.sx.stx_gid && chownTo(static_cast<uid_t>(-1), gid) == 0)
    o->info.sx.stx_gid = gid;
  // The host's mode follows a DACL its bits can express, so that a file
  // set (or restored) for its owner alone is not left readable by all.
  // By name a symbolic link is not followed to another object.
  mode_t mode = 0;
  if ((info & DACL_SECURITY_INFORMATION) && !S_ISLNK(o->info.sx.stx_mode) &&
      modeOfDacl(given.bytes[kDacl], o->info.sx, &mode) && mode != (o->info.sx.stx_mode & 07777)) {
    const int rc = fd >= 0 ? ::fchmod(fd, mode) : ::chmod(o->host.c_str(), mode);
    noteMetaChanged();
    ++tried;
    if (rc == 0) o->info.sx.stx_mode = static_cast<uint16_t>((o->info.sx.stx_mode & S_IFMT) | mode);
  }
  return tried;
}

// The parts from `from` on, each through a call of its own: for a joined
// write the host refused, so that each part fails or not as it would alone.
DWORD setOneByOne(LPCSTR path, const void *const desc[4], int from, DWORD *done) {
  for (int k = from; k < kPartCount; k++) {
    *done = static_cast<DWORD>(k);
    if (desc[k] && !SetFileSecurityA(path, kPartBit[k], const_cast<void *>(desc[k]))) return GetLastError();
  }
  *done = kPartCount;
  return ERROR_SUCCESS;
}

} // namespace

DWORD platSetFileSecurityParts(LPCSTR path, const void *const desc[4], DWORD *done) {
  *done = 0;
  Object o;
  DWORD rc = resolveObject(path, &o);
  if (rc != ERROR_SUCCESS) return rc;
  Parts stored = readStored(o.host, o.info);
  Parts given[kPartCount];
  int from = 0;  // the first part not yet on the object
  DWORD failure = ERROR_SUCCESS;
  int i = 0;
  // Writes parts [from, upTo): the stored item once, then the host ids in
  // part order, as the separate calls leave them.
  auto flush = [&](int upTo) -> DWORD {
    if (upTo == from) return ERROR_SUCCESS;
    DWORD w = platSetFileMeta(o.host, kMetaName, serialize(stored));
    if (w != ERROR_SUCCESS) return w;
    for (int k = from; k < upTo; k++)
      if (desc[k]) handOnIds(&o, given[k], kPartBit[k]);
    from = upTo;
    return ERROR_SUCCESS;
  };
  for (; i < kPartCount; i++) {
    if (!desc[i]) continue;
    // Each part is checked against the object as the parts before it left
    // it, as a call of its own would find it.
    failure = nameAccess(o.info.sx, kPartBit[i], true);
    if (failure == ERROR_SUCCESS && !platFsHasStreams(o.fs)) failure = ERROR_NOT_SUPPORTED;
    if (failure == ERROR_SUCCESS) failure = takePart(desc[i], i, &given[i]);
    if (failure != ERROR_SUCCESS) break;
    stored.bytes[i] = given[i].bytes[i];
    stored.stored[i] = true;
    // An owner the host takes over decides who may set the next parts.
    uid_t uid;
    gid_t gid;
    hostIdsOf(given[i], kPartBit[i], &uid, &gid);
    if (uid != static_cast<uid_t>(-1) && uid != o.info.sx.stx_uid && flush(i + 1) != ERROR_SUCCESS)
      return setOneByOne(path, desc, from, done);
  }
  if (flush(i) != ERROR_SUCCESS) return setOneByOne(path, desc, from, done);
  *done = static_cast<DWORD>(i);
  return failure;
}

// ---- parts set through an open handle ------------------------------------------

DWORD platSetFileSecurityPartsOn(HANDLE file, const void *const desc[4], DWORD *done) {
  *done = 0;
  Object o;
  DWORD granted = 0;
  auto *object = platObject<PlatFdObject>(file);
  // The handle's names are copied only when the object is written.
  const std::string *host = nullptr, *fs = nullptr;
  if (!object || !fileHandleRefs(file, &host, &fs, &granted)) return ERROR_INVALID_HANDLE;
  const int fd = object->fd;
  HandleFacts *facts = handleFacts(file);
  const uint64_t before = metaGeneration();
  // The type and owner the handle already has are not asked for again:
  // nothing of this process changed them since (see HandleFacts).
  if (const struct statx *known = currentStatus(facts)) o.info.sx = *known;
  else if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &o.info.sx) != 0) return platErrnoToWin32(errno);
  // What the handle may set does not hang on the owner, so the parts are
  // checked in turn and written together.
  std::optional<Parts> taken[kPartCount];  // parts not kept from the object before
  const Parts *given[kPartCount] = {};
  DWORD failure = ERROR_SUCCESS;
  int i = 0;
  bool all = true;
  const bool streams = platFsHasStreams(*fs);
  for (; i < kPartCount; i++) {
    if (!desc[i]) {
      all = false;
      continue;
    }
    failure = handleAccess(granted, kPartBit[i], true);
    if (failure == ERROR_SUCCESS && !streams) failure = ERROR_NOT_SUPPORTED;
    if (failure == ERROR_SUCCESS) failure = takePartKept(desc[i], i, &taken[i], &given[i]);
    if (failure != ERROR_SUCCESS) break;
  }
  bool any = false;
  for (int k = 0; k < i; k++) any = any || desc[k];
  // Nothing to set: an object with no stored item already shows every
  // given part (the parts it shows are made from its owner, group and mode).
  if (any && facts && facts->securityUnset && currentStatus(facts)) {
    const Parts &shown = shownParts(*host, o.info);
    bool same = true;
    for (int k = 0; k < i; k++)
      if (desc[k]) same = same && given[k]->bytes[k] == shown.bytes[k];
    any = !same;
  }
  if (any) {
    o.host = *host;
    o.fs = *fs;
    // Every part replaced: what was stored before does not matter.
    Parts stored;
    if (!all || i < kPartCount) {
      std::string item;
      if (platGetFileMetaOn(fd, o.host, kMetaName, &item, isPlain(o.info)) == ERROR_SUCCESS)
        stored = parseStored(item);
    }
    for (int k = 0; k < i; k++) {
      if (!desc[k]) continue;
      stored.bytes[k] = given[k]->bytes[k];
      stored.stored[k] = true;
    }
    if (facts) facts->securityUnset = false;
    DWORD w = platSetFileMetaOn(fd, o.host, kMetaName, serialize(stored));
    if (w != ERROR_SUCCESS) return w;
    uint64_t own = 1;
    for (int k = 0; k < i; k++)
      if (desc[k]) own += handOnIds(&o, *given[k], kPartBit[k], fd);
    // A change of owner may clear set-id bits: the status is read again.
    if (own == 1) keepFacts(facts, before, own, &o.info.sx);
    else if (facts) *facts = HandleFacts();
  } else {
    keepFacts(facts, before, 0, &o.info.sx);
  }
  *done = static_cast<DWORD>(i);
  return failure;
}

DWORD platGetFileSecurityParts(LPCSTR path, std::string parts[4], bool withSacl) {
  Object o;
  DWORD rc = resolveObject(path, &o);
  if (rc != ERROR_SUCCESS) return rc;
  return readParts(o.host, o.info, -1, withSacl, parts);
}

DWORD platGetFoundSecurityParts(HANDLE find, LPCSTR path, std::string parts[4], bool withSacl) {
  FoundEntry *e = foundEntry(find, path);
  if (!e) return platGetFileSecurityParts(path, parts, withSacl);
  if (withSacl && e->securityPrivilege < 0)
    e->securityPrivilege = platPrivilegeEnabled(SE_SECURITY_NAME) ? 1 : 0;
  return readParts(e->host, e->info, e->securityPrivilege, withSacl, parts);
}

DWORD platGetFileSecurityPartsOn(HANDLE file, std::string parts[4], bool withSacl) {
  Object o;
  DWORD granted = 0;
  auto *object = platObject<PlatFdObject>(file);
  if (!object || !fileHandleInfo(file, &o.host, &o.fs, &granted)) return ERROR_INVALID_HANDLE;
  // The status the open read, when nothing of this process changed it since.
  if (const struct statx *known = currentStatus(handleFacts(file))) o.info.sx = *known;
  else if (::statx(object->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &o.info.sx) != 0) return platErrnoToWin32(errno);
  // One listing of the object's items in place of a look-up of the stored
  // descriptor, which most objects do not have; the handle keeps it for the
  // find that reads the object's status after its data (see listMetaOn).
  listMetaOn(file, object->fd, o.host, &o.info);
  return readParts(o.host, o.info, -1, withSacl, parts, object->fd);
}
