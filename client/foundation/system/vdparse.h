// File-specification operand parsing: a backup or archive operand, a
// restore or retrieve operand and a restore destination turned into a
// FileSpec, and the small path services around that job (normalising,
// walking components, splitting universal names, keyword arguments,
// growing arrays, comparing paths).
#pragma once

#include <cstddef>
#include <cstdint>

struct FileSpec;
struct ctObject;
struct sessionObject;

// Longest path an operand may become (with the current directory in front)
// and longest component of it, in bytes.
constexpr size_t PARSE_PATH_MAX = 1024;
constexpr size_t PARSE_COMPONENT_MAX = 255;

// Path walker state.
struct ParsePathState {
  char path[PARSE_PATH_MAX + 1];
  char component[1 + PARSE_COMPONENT_MAX + 1];
  size_t cursor;
  char delimiter;
  int error;                // 113 after a path or component past its limit
};

// One keyword of parseKeywordArgs's table; the table ends with a null name.
struct ParseKeyword {
  const char *name;         // upper case
  char *value;              // out: tracked copy of the value, or null
  int minLength;
};

// The operand parsers return a new spec (the caller frees it with
// fmDeleteFileSpec), or null. When rc is given it
// receives why: 0, 102 (memory), 109 (bad form: wildcard outside the last
// component, brace not closed, unknown file space), 113 (a path or a
// component past its length limit), 177 (a quote that is never closed),
// 131 (the current directory cannot be read).
[[nodiscard]] FileSpec *ParseBackOperand(char *operand, int *rc = nullptr);
[[nodiscard]] FileSpec *parseRestOperand(char *operand, const char *node, char *fsName, ctObject *table,
                           sessionObject *session, int *rc = nullptr);
[[nodiscard]] FileSpec *parseDestOperand(const FileSpec *source, const char *destination, int *rc = nullptr);

// Removes "." and ".." components and empty ones, in place. ".." never
// climbs above a drive ("D:") or a universal name's share.
void parseNormalizePath(char *path, char delimiter);

// Given a path: takes a copy and returns null. Given null: the next
// component with the delimiter in front, or null at the end.
char *parsePath(ParsePathState *state, const char *path);

// Splits "server\share\rest" (the text after the leading "\\"): server and
// share lower-cased, rest from the delimiter behind the share. Each output
// holds size bytes; 0, or 113 when a part does not fit.
[[nodiscard]] int parseUncName(const char *text, char *server, char *share, char *rest, size_t size);

// Reads "/name=value" and "-name" arguments into the table; a value may be
// quoted. 0; 1 after a quote that is never closed (the values read so far
// are freed); 102 when memory is short. The caller frees the values.
[[nodiscard]] int parseKeywordArgs(const char **cursor, ParseKeyword *table);

// Grows a pointer array in steps of 20 entries. 0 or 102.
[[nodiscard]] int parseGrowArray(void ***array, int *used, int *capacity);

// Names compared as the file system does (without regard to case): below,
// at or above 0 as strcmp.
[[nodiscard]] int pathCompare(const char *a, const char *b);

// The file-space name to show: empty for the placeholder ":" in front of a
// rooted or empty high-level name.
[[nodiscard]] const char *fsNameForDisplay(const char *fsName, const char *hl);
