// One-object server query: asks the server for the stored copies of one
// directory and returns the newest, optionally no newer than the
// process-wide point in time that a restore command sets for its duration.
#pragma once

#include "cuqattr.h"
#include "fmname.h"

#include <cstdint>

// Repositories of hlQueryServerCopy.
constexpr int HL_ARCHIVE = 10;
constexpr int HL_BACKUP = 11;

// The caller keeps the date valid until hlClearPitDate.
void hlSetPitDate(const ServerDate *date);
void hlClearPitDate();

// 0 (also when nothing matched: srv then stays all zero) or the code of the
// transaction, the query or the reader; 102 when the FileSpec cannot take a
// reply's names (the replies are read to their end). The FileSpec takes the
// names as the server stored them from each reply read.
[[nodiscard]] int hlQueryServerCopy(sessObj *s, int kind, FileSpec *spec, uint8_t selection, const char *node, const char *owner,
                      uint8_t flag, FioAttrib *attrib, SrvAttrib *srv, const char *description);
