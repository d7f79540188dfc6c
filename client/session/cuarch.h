// Archive verbs: the builders of ArchIns, ArchQry and ArchDel. Names are
// laid out as for the backup verbs; the description is never translated.
#pragma once

#include "cubackup.h"

constexpr uint32_t VB_ArchQryResp = 0x0D;
constexpr uint32_t VB_ArchQry = 0x46;
constexpr uint32_t VB_ArchDel = 0x88;
constexpr uint32_t VB_ArchIns = 0x89;
constexpr uint32_t VB_ArchQryRespEnhanced2 = 0xC3;

namespace archins {
constexpr size_t kMgmtClass = 21, kOwner = 25, kDescr = 29, kAttr = 33, kSizeHi = 37, kSizeLo = 41, kReserved = 45,
                 kFlag = 46, kFixed = 47;
}
namespace archqry {
constexpr size_t kNode = 4, kFsId = 8, kType = 12, kHl = 13, kLl = 17, kB = 21, kA = 25, kOwner = 29, kYesNo = 33,
                 kInsLo = 34, kInsHi = 41, kExpLo = 48, kExpHi = 55, kDescr = 62, kReserved = 66, kFixed = 67;
}
static_assert(archqry::kNode == backqry::kNode && archqry::kFsId == backqry::kFsId &&
                  archqry::kType == backqry::kType && archqry::kHl == backqry::kHl && archqry::kLl == backqry::kLl &&
                  archqry::kB == backqry::kB && archqry::kA == backqry::kA && archqry::kOwner == backqry::kOwner,
              "the two queries share their head");
namespace archdel {
constexpr size_t kIdHi = 4, kIdLo = 8, kLen = 12;
}

// Sends ArchIns for the object inside the caller's transaction (the file
// space, class and copy group must be set): 0; cuPutObjectNames' codes; 113
// when owner, description or attributes do not fit; or the send's code.
[[nodiscard]] int cuArchIns(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const char *description, const uint8_t *attr, uint16_t attrLen, uint32_t sizeHi,
              uint32_t sizeLo, uint8_t flag);
// dates: insert-date range (lower, upper), then the expiration range.
[[nodiscard]] int cuArchQry(sessObj *s, const char *node, const FileSpec *spec, uint8_t objType, uint32_t a, uint32_t b,
              const char *owner, uint8_t yesNo, const ServerDate *insLo, const ServerDate *insHi,
              const ServerDate *expLo, const ServerDate *expHi, const char *description);
// Sends ArchDel for the archive copy with that object id inside the
// caller's transaction: 0 or the send's code.
[[nodiscard]] int cuArchDel(sessObj *s, uint32_t idHi, uint32_t idLo);
