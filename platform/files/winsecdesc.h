// Security descriptors of files and directories as Windows NT shows them:
// one self-relative descriptor per request, holding the parts asked for
// (owner, primary group, DACL, SACL). A part that was set is stored beside
// the object ("user.vld.sd"); one never set is made from the host owner,
// group and mode (owner S-1-22-1-uid, group S-1-22-2-gid, a DACL of allow
// entries from the mode bits), so the same file gives the same bytes each
// time. The SACL needs SeSecurityPrivilege enabled, as on Windows (1314).
#pragma once

#include "secdesc.h"
#include "winerr.h"
#include "winhandle.h"
#include "wintypes.h"

// The parts that info asks for, into buffer; with too small a buffer
// ERROR_INSUFFICIENT_BUFFER (122) and the size in *needed. Reading owner,
// group or DACL by name is for the object's owner, or for others when the
// mode lets them read it (5 otherwise); the SACL needs the privilege.
BOOL GetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer,
                      DWORD length, LPDWORD needed);
// Stores the parts that info names, taken from the descriptor (1338 when it
// does not hold them well formed). Only the owner may set them by name (5
// otherwise). An owner or group SID of the S-1-22 form is also given to the
// host object when the process may change it.
BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
// The same through a file handle: a handle opened with
// ACCESS_SYSTEM_SECURITY (which needed the privilege) may read and write
// every part; otherwise reading needs READ_CONTROL or GENERIC_READ, writing
// the owner or group WRITE_OWNER, the DACL WRITE_DAC, and the SACL is
// refused (5).
BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR buffer,
                             DWORD length, LPDWORD needed);
BOOL SetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION info,
                             PSECURITY_DESCRIPTOR descriptor);

// The layer's own service for scans: the four one-part descriptors of an
// object (owner, group, DACL, SACL, each as GetFileSecurityA gives it for
// that part alone) from one look-up. ERROR_SUCCESS, or the code
// GetFileSecurityA gives for the first part it refuses. withSacl false
// leaves the SACL out (its part stays empty): what a caller without the
// security privilege may read.
#include <string>
DWORD platGetFileSecurityParts(LPCSTR path, std::string parts[4], bool withSacl = true);
// The same for the entry a find handle handed out last, which path names:
// from what the find already read of it, with the privilege asked once per
// find. A handle that cannot answer for path leaves it to the call above.
DWORD platGetFoundSecurityParts(HANDLE find, LPCSTR path, std::string parts[4],
                                bool withSacl = true);
// The same for the object an open file handle is on, read through it: the
// parts a read by the name it was opened by gives (each checked as that
// read checks it), with no name looked up.
DWORD platGetFileSecurityPartsOn(HANDLE file, std::string parts[4], bool withSacl = true);

// The layer's own service for restores: sets the owner, group, DACL and
// SACL from one-part descriptors (desc[i] null: that part is left alone)
// as four SetFileSecurityA calls in that order would, each part checked as
// its own call checks it, but writes what is stored once. Stops at the
// first part refused: *done is the number of parts dealt with before it
// (all four on success), the result that part's call would give.
DWORD platSetFileSecurityParts(LPCSTR path, const void *const desc[4], DWORD *done);

// The same for the object a file handle of the layer is open on, without
// looking a name up: each part allowed as SetKernelObjectSecurity allows it
// through that handle (every part for a handle opened with
// ACCESS_SYSTEM_SECURITY), what is stored and the host owner and group
// handed on the same, the parts before a refused one kept. 6 for a handle
// that is not a file handle.
DWORD platSetFileSecurityPartsOn(HANDLE file, const void *const desc[4], DWORD *done);
