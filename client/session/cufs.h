// File-space verbs: FSAdd, FSUpd and FSDel, each in a transaction of its
// own whose server vote decides the result, and the listing FSQry with its
// FSQryResp replies. Replies are checked against their verb before any
// field is read; texts are cut to the caller's buffers as documented.
#pragma once

#include "numutils.h"
#include "session.h"
#include "vddate.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VB_FSAdd = 0xB0;
constexpr uint32_t VB_FSUpd = 0xB1;
constexpr uint32_t VB_FSDel = 0xB2;
constexpr uint32_t VB_FSQry = 0xB3;
constexpr uint32_t VB_FSQryResp = 0xB4;

// FSUpd flags.
constexpr uint16_t FSUPD_NAME = 1;
constexpr uint16_t FSUPD_BACKUP_START = 8;
constexpr uint16_t FSUPD_BACKUP_END = 16;
constexpr uint16_t FSUPD_FIGURES = 0x20 | 0x40 | 0x80;  // occupancy, capacity, delimiter

// FSDel repository kinds.
constexpr uint8_t FSDEL_ALL = 1;
constexpr uint8_t FSDEL_ARCHIVE = 10;
constexpr uint8_t FSDEL_BACKUP = 11;
constexpr uint8_t FSDEL_ANYMATCH = 12;
constexpr uint8_t FSDEL_DISASTERBACKUP = 13;

// File-space attribute data: 8 bytes, byte 7 the drive number (1 = A:).
constexpr size_t FS_ATTR_SIZE = 8;
constexpr size_t FS_ATTR_DRIVE = 7;
// Output sizes of cuFSQryResp: names up to 1025 characters, type names up
// to 35 (longer ones are cut).
constexpr size_t CU_FSNAME_SIZE = 1026;
constexpr size_t CU_FSTYPE_SIZE = 36;

namespace fsaddv {
constexpr size_t kName = 4, kType = 8, kAttr = 12, kDelim = 16, kCodePage = 17, kOccHi = 19, kOccLo = 23,
                 kCapHi = 27, kCapLo = 31, kFixed = 35;
}
namespace fsupdv {
constexpr size_t kId = 4, kFlags = 8, kName = 10, kType = 14, kAttr = 18, kDelim = 22, kOccHi = 23, kOccLo = 27,
                 kCapHi = 31, kCapLo = 35, kFixed = 39;
}
namespace fsdelv {
constexpr size_t kId = 4, kKind = 8, kLen = 9;
}
namespace fsqryv {
constexpr size_t kNode = 4, kPattern = 8, kFixed = 12;
}
namespace fsrespv {
constexpr size_t kName = 4, kId = 8, kType = 12, kAttr = 16, kDelim = 20, kCodePage = 21, kStart = 23, kEnd = 30,
                 kFixed = 53;
}

// "ALL", "ARCHIVE", "BACKUP", "ANYMATCH", "DISASTERBACKUP", or "???".
[[nodiscard]] const char *cuFSDelKindName(uint8_t kind);

// Registers a file space in a transaction of its own: 0; 113 when a text
// does not fit (nothing sent); the server's abort reason; or the begin's,
// send's or end's code.
[[nodiscard]] int cuFSAdd(sessObj *s, const char *name, const char *typeName, const uint8_t *attr, uint16_t attrLen, char delim,
            uint16_t codePage, uint32_t capHi, uint32_t capLo, uint32_t occHi, uint32_t occLo);
// Every argument after flags is optional (nullptr: not given).
[[nodiscard]] int cuFSUpd(sessObj *s, int32_t fsID, uint16_t flags, const char *name, const char *typeName, const uint8_t *attr,
            uint16_t attrLen, const Num64 *capacity, const Num64 *occupancy, const char *delim);
// cuFSUpd and cuFSDel (kind: what of the file space goes, see
// cuFSDelKindName) as cuFSAdd, each in a transaction of its own.
[[nodiscard]] int cuFSDel(sessObj *s, int32_t fsID, uint8_t kind);
// node: nullptr or empty for none.
[[nodiscard]] int cuFSQry(sessObj *s, const char *node, const char *pattern);
// Outputs are optional; name holds CU_FSNAME_SIZE bytes, typeName
// CU_FSTYPE_SIZE, attr FS_ATTR_SIZE (attrLen gets the full length).
[[nodiscard]] int cuFSQryResp(sessObj *s, char *name, int32_t *fsID, char *typeName, uint8_t *attr, uint16_t *attrLen, char *delim,
                uint16_t *codePage, ServerDate *start, ServerDate *end);
