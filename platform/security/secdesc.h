// Security descriptors in their self-relative form as Windows NT lays them
// out: the selector bits, the header, access lists and their entries, the
// checks and conversions every securable object of the layer (files,
// registry keys) shares, and the pieces of the format the layer's file
// descriptors are built from.
#pragma once

#include "winerr.h"
#include "winsec.h"
#include "wintypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

typedef DWORD SECURITY_INFORMATION;
typedef void *PSECURITY_DESCRIPTOR;

constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;

constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;

// Self-relative descriptor header: revision, padding, control word, then the
// offsets of owner, group, SACL and DACL from the descriptor's start (0 for
// an absent part). Little-endian.
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = 20;
constexpr BYTE SECURITY_DESCRIPTOR_REVISION = 1;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_SACL_PRESENT = 0x0010;
constexpr WORD SE_SELF_RELATIVE = 0x8000;

// Access lists: an 8-byte header (revision, padding, size, entry count,
// padding) and entries of type, flags, size, mask and SID.
constexpr BYTE ACL_REVISION = 2;
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE SYSTEM_AUDIT_ACE_TYPE = 2;

constexpr DWORD FILE_GENERIC_READ = 0x00120089;
constexpr DWORD FILE_GENERIC_WRITE = 0x00120116;
constexpr DWORD FILE_GENERIC_EXECUTE = 0x001200A0;
constexpr DWORD FILE_DELETE_CHILD = 0x0040;

// The layer's own check for descriptors that come from outside: true when
// the self-relative descriptor and every part it points to lie within length
// bytes and are well formed.
bool platValidSecurityDescriptor(const void *descriptor, DWORD length);

// For the layer's other securable objects (registry keys): the parts of a
// well-formed self-relative descriptor (owner, group, DACL, SACL; empty for
// a part it does not carry), and a self-relative descriptor of the parts
// that info asks for.
bool platSplitSecurityDescriptor(const void *descriptor, DWORD length, std::string parts[4]);
std::string platBuildSecurityDescriptor(const std::string parts[4], SECURITY_INFORMATION info);

// The format's pieces, for the layer's own descriptors.
namespace platsd {

// Header offsets of a self-relative descriptor.
constexpr size_t kSdRevision = 0;
constexpr size_t kSdControl = 2;
constexpr size_t kSdOwner = 4;
constexpr size_t kSdGroup = 8;
constexpr size_t kSdSacl = 12;
constexpr size_t kSdDacl = 16;
constexpr size_t kSidHeader = 8;  // revision, count, 6-byte authority
constexpr size_t kAclHeader = 8;  // revision, padding, size, count, padding
constexpr size_t kAceHeader = 8;  // type, flags, size, mask

// Little-endian fields.
uint16_t get16(const uint8_t *p);
uint32_t get32(const uint8_t *p);
void put16(std::string &s, size_t at, uint16_t v);
void put32(std::string &s, size_t at, uint32_t v);
void append32(std::string &s, uint32_t v);

// The four parts in the order owner, group, DACL, SACL (the order of the
// selector bits). An empty DACL or SACL string is an absent list.
enum Part { kOwner, kGroup, kDacl, kSacl, kPartCount };
constexpr SECURITY_INFORMATION kPartBit[kPartCount] = {
    OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION, DACL_SECURITY_INFORMATION,
    SACL_SECURITY_INFORMATION};

struct Parts {
  std::string bytes[kPartCount];
  bool stored[kPartCount] = {};
};

// Length of a well-formed SID, or access list, at p within avail bytes, else 0.
size_t sidLength(const uint8_t *p, size_t avail);
size_t aclLength(const uint8_t *p, size_t avail);
// Splits a descriptor into its parts; false when it is not well formed
// within len bytes. Parts the descriptor does not carry stay empty. Without
// out, only checks it.
bool parseDescriptor(const uint8_t *p, size_t len, Parts *out);
// A descriptor given without its length (the Win32 calls): its length from
// its own fields, read as far as they reach.
size_t selfLength(const uint8_t *p);
// The self-relative descriptor of the parts that info asks for.
std::string build(const Parts &parts, SECURITY_INFORMATION info);

}  // namespace platsd
