// File specifications against the server: the lookup by which the operand
// parsers find a file space by name in a server file-space table, and the
// check whether the server holds anything under a specification (used
// before an access rule is granted). Neither changes anything on the server.
#pragma once

#include "corrtabs.h"
#include "session.h"

#include <cstddef>
#include <cstdint>

struct FileSpec;
struct sessionObject;

// The file space named fsName in the table, which is loaded for node on
// first use: 0 with its name (displaySize bytes) and id, 1 when the server
// has no such file space or the table cannot be loaded.
[[nodiscard]] int fsFindInServerTable(ctObject *table, sessionObject *session, const char *node, const char *fsName,
                        char *displayName, size_t displaySize, int32_t *fsID);
// Lets the operand parsers find file spaces through fsFindInServerTable.
void fsInstallServerTableLookup();

// Results of restCheckSpecOnServer.
constexpr int SPEC_CHECK_MATCHED = 0;
constexpr int SPEC_CHECK_NO_FILESPACE = 1;
constexpr int SPEC_CHECK_NOTHING_MATCHED = 2;
constexpr int SPEC_CHECK_QUERY_FAILED = 3;
constexpr int SPEC_CHECK_INVALID = 4;

// Whether the server holds backup (kind AUTH_BACKUP) or archive
// (AUTH_ARCHIVE) copies under operand, a file specification parsed for node
// with the table; "*" stands for every file space and asks nothing. An empty
// low-level name matches everything in the directory. *spec receives the
// parsed specification (the caller frees it with fmDeleteFileSpec), or null
// when the operand is not one.
[[nodiscard]] int restCheckSpecOnServer(sessObj *session, uint8_t kind, FileSpec **spec, ctObject *table, const char *operand,
                          const char *node);
