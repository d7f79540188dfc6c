// The self-relative security descriptor format: parsing within a given
// length, the length a descriptor gives itself, and building one from its
// parts. Never reads past the length it is given.

#include "secdesc.h"

#include <algorithm>
#include <string>

namespace platsd {

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(std::string &s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
}
void append32(std::string &s, uint32_t v) {
  s.append(4, '\0');
  put32(s, s.size() - 4, v);
}

// Length of a well-formed SID at p within avail bytes, else 0.
size_t sidLength(const uint8_t *p, size_t avail) {
  if (avail < kSidHeader || p[0] != SID_REVISION || p[1] > SID_MAX_SUB_AUTHORITIES) return 0;
  size_t len = kSidHeader + 4u * p[1];
  return len <= avail ? len : 0;
}

// Length of a well-formed access list at p within avail bytes, else 0.
size_t aclLength(const uint8_t *p, size_t avail) {
  if (avail < kAclHeader || (p[0] != ACL_REVISION && p[0] != 4)) return 0;
  size_t size = get16(p + 2);
  if (size < kAclHeader || size > avail) return 0;
  size_t pos = kAclHeader;
  for (unsigned i = 0, n = get16(p + 4); i < n; i++) {
    if (pos + kAceHeader > size) return 0;
    size_t aceSize = get16(p + pos + 2);
    if (aceSize < kAceHeader + kSidHeader || pos + aceSize > size) return 0;
    if (sidLength(p + pos + kAceHeader, aceSize - kAceHeader) == 0) return 0;
    pos += aceSize;
  }
  return size;
}

// Splits a descriptor into its parts; false when it is not well formed
// within len bytes. Parts the descriptor does not carry stay empty. Without
// out, only checks it.
bool parseDescriptor(const uint8_t *p, size_t len, Parts *out) {
  if (len < SECURITY_DESCRIPTOR_MIN_LENGTH || p[kSdRevision] != SECURITY_DESCRIPTOR_REVISION)
    return false;
  uint16_t control = get16(p + kSdControl);
  if (!(control & SE_SELF_RELATIVE)) return false;
  struct Field {
    size_t at;
    Part part;
    WORD presentFlag;  // 0: a SID
  } fields[] = {{kSdOwner, kOwner, 0}, {kSdGroup, kGroup, 0}, {kSdDacl, kDacl, SE_DACL_PRESENT},
                {kSdSacl, kSacl, SE_SACL_PRESENT}};
  for (const Field &f : fields) {
    uint32_t off = get32(p + f.at);
    if (off == 0 || (f.presentFlag && !(control & f.presentFlag))) continue;
    if (off < SECURITY_DESCRIPTOR_MIN_LENGTH || off >= len) return false;
    size_t n = f.presentFlag ? aclLength(p + off, len - off) : sidLength(p + off, len - off);
    if (n == 0) return false;
    if (out) out->bytes[f.part].assign(reinterpret_cast<const char *>(p + off), n);
  }
  return true;
}

// A descriptor given without its length (the Win32 calls): its length from
// its own fields, read as far as they reach.
size_t selfLength(const uint8_t *p) {
  size_t end = SECURITY_DESCRIPTOR_MIN_LENGTH;
  uint16_t control = get16(p + kSdControl);
  for (size_t at : {kSdOwner, kSdGroup}) {
    uint32_t off = get32(p + at);
    if (off) end = std::max<size_t>(end, off + kSidHeader + 4u * p[off + 1]);
  }
  if ((control & SE_DACL_PRESENT) && get32(p + kSdDacl))
    end = std::max<size_t>(end, get32(p + kSdDacl) + get16(p + get32(p + kSdDacl) + 2));
  if ((control & SE_SACL_PRESENT) && get32(p + kSdSacl))
    end = std::max<size_t>(end, get32(p + kSdSacl) + get16(p + get32(p + kSdSacl) + 2));
  return end;
}

std::string build(const Parts &parts, SECURITY_INFORMATION info) {
  std::string sd(SECURITY_DESCRIPTOR_MIN_LENGTH, '\0');
  sd[kSdRevision] = static_cast<char>(SECURITY_DESCRIPTOR_REVISION);
  uint16_t control = SE_SELF_RELATIVE;
  const std::pair<Part, size_t> order[] = {{kOwner, kSdOwner}, {kGroup, kSdGroup}, {kSacl, kSdSacl},
                                           {kDacl, kSdDacl}};
  for (const auto &[part, at] : order) {
    if (!(info & kPartBit[part]) || parts.bytes[part].empty()) continue;
    put32(sd, at, static_cast<uint32_t>(sd.size()));
    sd += parts.bytes[part];
    if (part == kDacl) control |= SE_DACL_PRESENT;
    if (part == kSacl) control |= SE_SACL_PRESENT;
  }
  put16(sd, kSdControl, control);
  return sd;
}

}  // namespace platsd

using namespace platsd;

bool platValidSecurityDescriptor(const void *descriptor, DWORD length) {
  return descriptor && parseDescriptor(static_cast<const uint8_t *>(descriptor), length, nullptr);
}

bool platSplitSecurityDescriptor(const void *descriptor, DWORD length, std::string parts[4]) {
  Parts p;
  if (!descriptor || !parseDescriptor(static_cast<const uint8_t *>(descriptor), length, &p)) return false;
  for (int i = 0; i < kPartCount; i++) parts[i] = p.bytes[i];
  return true;
}

std::string platBuildSecurityDescriptor(const std::string parts[4], SECURITY_INFORMATION info) {
  Parts p;
  for (int i = 0; i < kPartCount; i++) p.bytes[i] = parts[i];
  return build(p, info);
}
