// Security descriptors and access lists built in memory, as a program
// prepares them before it hands them to a Set...Security call: the absolute
// descriptor (pointers to the caller's SIDs and lists), access lists grown
// entry by entry in the caller's buffer, and the conversions to and from the
// self-relative form that the layer stores. Never reads past the sizes a
// list or SID records of itself.
#pragma once

#include "secdesc.h"
#include "winsec.h"
#include "wintypes.h"

#include <string>

// Access lists in the caller's memory: this header, then the entries.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
typedef ACL *PACL;
static_assert(sizeof(ACL) == 8, "ACL header is 8 bytes");

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
static_assert(sizeof(ACE_HEADER) == 4, "ACE header is 4 bytes");

typedef DWORD ACCESS_MASK;
constexpr DWORD MAXIMUM_ALLOWED = 0x02000000u;
constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;

// The absolute descriptor: the parts are pointers into the caller's memory.
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};
typedef SECURITY_DESCRIPTOR *PISECURITY_DESCRIPTOR;
constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL defaulted);
// Works on both forms; for a self-relative descriptor *dacl points into it.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL *dacl,
                               LPBOOL defaulted);
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);

// An empty list of length bytes (revision ACL_REVISION).
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Appends an allow entry; ERROR_ALLOTTED_SPACE_EXCEEDED (1344) when the list
// has no room left for it.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;
constexpr DWORD ERROR_INVALID_ACL = 1336;

// The layer's own conversion of either form into the stored parts (owner,
// group, DACL, SACL bytes, empty when absent; a present null DACL is empty
// too); false when the descriptor or a part is not well formed.
bool platDescriptorParts(PSECURITY_DESCRIPTOR descriptor, std::string parts[4]);
