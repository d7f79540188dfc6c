// File-space name forms: under which name a local drive or network path is
// a file space on the server, and the split of an operand into that name
// and the rest of its path. Also the file-system test of the local
// file-space table's name comparison, the system drive letter, the
// computer name as file-space names carry it and the Win32 global-heap
// calls of the memory-pool table.
#pragma once

#include <cstddef>
#include <cstdint>

struct FsNameInfo;
struct ctObject;
struct sessionObject;

// Size of each output buffer the parsers fill (name, second name, rest).
constexpr size_t PS_FSNAME_BUFSIZE = 1028;

// Fills the info and the two outputs (PS_FSNAME_BUFSIZE bytes each) from an
// operand in drive form ("d:\dir"), universal form ("\\pc\share\dir") or
// neither (empty name, the operand as the rest). 0, or 113 when a result
// would not fit its buffer (both outputs are then empty).
[[nodiscard]] int psParseFsName(const char *operand, char *fsName, char *rest, FsNameInfo *info);

// The restore operand's variant, which also takes "{name}rest" for a file
// space the server knows. 0; -1 for bad brace syntax or a file space the
// server does not have, also for a braced name opened with a quote that is
// never closed; 102 when memory is short; 113 when a result would not fit
// its buffer.
[[nodiscard]] int psParseRestFsName(FsNameInfo *info, sessionObject *session, ctObject *table,
                      const char *node, const char *operand, char *fsName, char *displayName,
                      char *rest);

// 1 when a file-system type name is given and is not "NTFS", else 0.
[[nodiscard]] int psIsNotNTFS(const char *typeName);

// Upper-case first letter of the system directory.
[[nodiscard]] char psGetSystemDrive();

// This computer's name in lower case into out (size bytes); empty when it
// cannot be read.
void psLowerComputerName(char *out, size_t size);

// The server file-space table as the operand parsers use it: loads the
// table for the session and node and looks a file space up by name; 0 with
// its display name (displaySize bytes) and id, non-zero when the server has
// no such file space. The server file-space table installs its lookup here;
// until one is installed every name is unknown.
typedef int (*PsFsTableFindFn)(ctObject *table, sessionObject *session, const char *node,
                               const char *fsName, char *displayName, size_t displaySize,
                               int32_t *fsID);
void psSetFsTableFind(PsFsTableFindFn find);
// The installed lookup's result; -1 while none is installed.
[[nodiscard]] int psFsTableFind(ctObject *table, sessionObject *session, const char *node, const char *fsName,
                  char *displayName, size_t displaySize, int32_t *fsID);
