// Absolute security descriptors and access lists in the caller's memory.
// Entries are appended only within the size the list was made with; a
// descriptor's parts are read only as far as their own sizes reach.

#include "winacl.h"

#include "winerr.h"

#include <cstring>

namespace {

// Builds an absolute descriptor and its access list step by step, and turns either descriptor form
// into byte strings. The setters store the pointers they are given and copy nothing, so the SIDs
// and lists must outlive the descriptor. A list must pass through InitializeAcl before entries are
// added, since both the append and the conversion walk it by the sizes in its header and entries.
// platDescriptorParts then copies the bytes out, so its result no longer depends on the caller's
// memory.
constexpr size_t kAceFixed = sizeof(ACE_HEADER) + sizeof(DWORD);  // header and mask

bool selfRelative(const void *descriptor) {
  return (static_cast<const SECURITY_DESCRIPTOR *>(descriptor)->Control & SE_SELF_RELATIVE) != 0;
}

// The bytes a well-formed list occupies, or 0.
size_t aclBytes(const ACL *acl) {
  if (!acl || (acl->AclRevision != ACL_REVISION && acl->AclRevision != 4) || acl->AclSize < sizeof(ACL))
    return 0;
  const auto *p = reinterpret_cast<const BYTE *>(acl);
  size_t pos = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (pos + sizeof(ACE_HEADER) > acl->AclSize) return 0;
    ACE_HEADER h;
    std::memcpy(&h, p + pos, sizeof h);
    // The least entry is 16 bytes: 4 of header, 4 of mask and 8 for a SID without sub-authorities.
    // The floor also keeps a zero AceSize from leaving pos where it was. The SID's own contents
    // are not examined.
    if (h.AceSize < kAceFixed + 8 || pos + h.AceSize > acl->AclSize) return 0;
    pos += h.AceSize;
  }
  // Returns the whole recorded size, free space after the last entry included; usedBytes gives the
  // end of the entries.
  return acl->AclSize;
}

// The end of the entries already in a list.
size_t usedBytes(const ACL *acl) {
  // Has no bounds checks of its own: call it only on a list that aclBytes has accepted, as
  // AddAccessAllowedAce does.
  const auto *p = reinterpret_cast<const BYTE *>(acl);
  size_t pos = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, p + pos, sizeof h);
    pos += h.AceSize;
  }
  return pos;
}

std::string sidText(PSID sid) {
  return IsValidSid(sid) ? std::string(static_cast<const char *>(sid), GetLengthSid(sid)) : std::string();
}

} // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor) return platFail(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION) return platFail(ERROR_INVALID_PARAMETER);
  auto *sd = static_cast<SECURITY_DESCRIPTOR *>(descriptor);
  std::memset(sd, 0, sizeof *sd);
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  // Only the absolute form can be changed here: its fields are pointers, where a self-relative
  // descriptor keeps offsets.
  if (!descriptor || selfRelative(descriptor)) return platFail(ERROR_INVALID_SECURITY_DESCR);
  auto *sd = static_cast<SECURITY_DESCRIPTOR *>(descriptor);
  sd->Owner = owner;
  sd->Control = static_cast<WORD>(defaulted ? sd->Control | SE_OWNER_DEFAULTED : sd->Control & ~SE_OWNER_DEFAULTED);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  if (!descriptor || selfRelative(descriptor)) return platFail(ERROR_INVALID_SECURITY_DESCR);
  auto *sd = static_cast<SECURITY_DESCRIPTOR *>(descriptor);
  // Both flags are cleared first, so a call with present false also drops an earlier list and its
  // defaulted mark. A present null dacl is kept as such, with the flag set and the pointer null.
  WORD control = sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
  if (present) control |= SE_DACL_PRESENT;
  if (present && defaulted) control |= SE_DACL_DEFAULTED;
  sd->Control = control;
  sd->Dacl = present ? dacl : nullptr;
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL *dacl, LPBOOL defaulted) {
  if (!descriptor || !present || !dacl || !defaulted) return platFail(ERROR_INVALID_PARAMETER);
  const auto *sd = static_cast<const SECURITY_DESCRIPTOR *>(descriptor);
  *present = (sd->Control & SE_DACL_PRESENT) ? TRUE : FALSE;
  *defaulted = (sd->Control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
  *dacl = nullptr;
  if (!*present) return TRUE;
  if (!selfRelative(descriptor)) {
    *dacl = sd->Dacl;
    return TRUE;
  }
  // Self-relative: the DACL's offset sits where the header keeps it.
  DWORD offset;
  std::memcpy(&offset, static_cast<const BYTE *>(descriptor) + 16, sizeof offset);
  if (offset) *dacl = reinterpret_cast<PACL>(static_cast<BYTE *>(descriptor) + offset);
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  std::string parts[4];
  return platDescriptorParts(descriptor, parts) ? TRUE : FALSE;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (!acl || length < sizeof(ACL) || length > 0xFFFF || (revision != ACL_REVISION && revision != 4))
    return platFail(ERROR_INVALID_PARAMETER);
  std::memset(acl, 0, sizeof(ACL));
  acl->AclRevision = static_cast<BYTE>(revision);
  // Rounded down to a multiple of 4: a length of 30 gives a list of 28 bytes.
  acl->AclSize = static_cast<WORD>(length & ~3u);
  return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  if (!aclBytes(acl) || revision != acl->AclRevision) return platFail(ERROR_INVALID_ACL);
  if (!IsValidSid(sid)) return platFail(ERROR_INVALID_SID);
  const size_t sidLen = GetLengthSid(sid);
  const size_t at = usedBytes(acl);
  const size_t size = kAceFixed + sidLen;
  // Checked before a byte is written, so a full list stays as it was. For a SID with one
  // sub-authority sidLen is 12 and the entry 20 bytes: an empty list needs an AclSize of at least
  // 28 to take it.
  if (at + size > acl->AclSize) return platFail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  auto *p = reinterpret_cast<BYTE *>(acl) + at;
  ACE_HEADER h{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(size)};
  std::memcpy(p, &h, sizeof h);
  std::memcpy(p + sizeof h, &mask, sizeof mask);
  std::memcpy(p + kAceFixed, sid, sidLen);
  acl->AceCount++;
  return TRUE;
}

bool platDescriptorParts(PSECURITY_DESCRIPTOR descriptor, std::string parts[4]) {
  if (!descriptor) return false;
  const auto *sd = static_cast<const SECURITY_DESCRIPTOR *>(descriptor);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return false;
  if (selfRelative(descriptor)) {
    // Its length from its own offsets and sizes, read as far as they reach.
    const auto *p = static_cast<const BYTE *>(descriptor);
    // The furthest end among the parts gives the length. A SID at offset 20 with 2 sub-authorities
    // ends at 20 + 8 + 8 = 36; a list ends at its offset plus the size kept at its byte 2. An
    // offset of 0 means no such part.
    size_t end = SECURITY_DESCRIPTOR_MIN_LENGTH;
    for (size_t at : {4u, 8u}) {
      DWORD off;
      std::memcpy(&off, p + at, 4);
      if (off) end = std::max<size_t>(end, off + 8 + 4u * p[off + 1]);
    }
    for (size_t at : {12u, 16u}) {
      DWORD off;
      std::memcpy(&off, p + at, 4);
      WORD size;
      if (off) {
        std::memcpy(&size, p + off + 2, 2);
        end = std::max<size_t>(end, off + size);
      }
    }
    return platSplitSecurityDescriptor(descriptor, static_cast<DWORD>(end), parts);
  }
  for (int i = 0; i < 4; ++i) parts[i].clear();
  if (sd->Owner) {
    if (!IsValidSid(sd->Owner)) return false;
    parts[0] = sidText(sd->Owner);
  }
  if (sd->Group) {
    if (!IsValidSid(sd->Group)) return false;
    parts[1] = sidText(sd->Group);
  }
  // Slots follow the order of parts, DACL before SACL, the reverse of the struct's fields. A
  // pointer whose present flag is clear counts as absent, so its slot stays empty.
  const std::pair<PACL, int> lists[] = {{(sd->Control & SE_DACL_PRESENT) ? sd->Dacl : nullptr, 2},
                                        {(sd->Control & SE_SACL_PRESENT) ? sd->Sacl : nullptr, 3}};
  for (const auto &[acl, slot] : lists) {
    if (!acl) continue;
    const size_t n = aclBytes(acl);
    // Earlier slots may already be filled at this point; use parts only after true.
    if (!n) return false;
    parts[slot].assign(reinterpret_cast<const char *>(acl), n);
  }
  return true;
}
