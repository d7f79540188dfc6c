// Backup verbs: the builders of BackIns, BackUpd, BackDel, BackRebind,
// BackActiveQry and BackQry, and the name layout every object verb shares
// (the name shift, upper-casing, wildcard marks and translation). Each fills
// the session's verb buffer, every field it does not set zero, and sends it;
// a text that does not fit the buffer is refused before anything is sent.
#pragma once

#include "cuvar.h"
#include "fmname.h"
#include "session.h"
#include "vddate.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VB_BackQryResp = 0x0E;
constexpr uint32_t VB_BackQry = 0x47;
constexpr uint32_t VB_BackQryRespEnhanced2 = 0x59;
constexpr uint32_t VB_BackActiveQry = 0x60;
constexpr uint32_t VB_BackActiveQryResp = 0x61;
constexpr uint32_t VB_BackDel = 0x8C;
constexpr uint32_t VB_BackIns = 0x8D;
constexpr uint32_t VB_BackInsNorm = 0x8F;
constexpr uint32_t VB_BackRebind = 0x90;
constexpr uint32_t VB_BackUpd = 0x91;

// Object types of the object verbs.
constexpr uint8_t CU_OBJ_FILE = 1;
constexpr uint8_t CU_OBJ_DIR = 2;
constexpr uint8_t CU_OBJ_ANY = 255;
// Version selection of BackQry.
constexpr uint8_t CU_SEL_ACTIVE = 1;
constexpr uint8_t CU_SEL_INACTIVE = 2;
constexpr uint8_t CU_SEL_BOTH = 255;
// The yes/no byte of BackQry and ArchQry.
constexpr uint8_t CU_QRY_YES = 1;
constexpr uint8_t CU_QRY_NO = 2;

constexpr int32_t NULL_FSID = 0;
constexpr uint32_t NULL_MGMTCLASS = 0;
constexpr uint32_t NULL_COPYGROUP = 0;

// Wire layouts (offsets from the verb's first byte).
namespace objv {
constexpr size_t kFsId = 4, kType = 8, kHl = 9, kLl = 13, kCopyGroup = 17;
}
namespace backins {
constexpr size_t kMgmtClass = 21, kOwner = 25, kAttr = 29, kSizeHi = 33, kSizeLo = 37, kReserved = 41, kFlag = 42,
                 kFixed = 43;
}
namespace backupd {
constexpr size_t kKind = 21, kOwner = 23, kAttr = 27, kFixed = 31;
}
namespace backdel {
constexpr size_t kFixed = 21;
}
namespace backrebind {
constexpr size_t kNewClass = 21, kFixed = 25;
}
namespace backactq {
constexpr size_t kFsId = 4, kType = 8, kLen = 9;
}
namespace backqry {
constexpr size_t kNode = 4, kFsId = 8, kType = 12, kHl = 13, kLl = 17, kB = 21, kA = 25, kOwner = 29, kSelect = 33,
                 kReserved = 34, kYesNo = 35, kPit = 36, kFixed = 43;
}

// How cuPutObjectNames treats the two names.
constexpr int CU_NAMES_UPPER = 1;      // upper-case, unless the client type is ctCLAPI
constexpr int CU_NAMES_WILDCARDS = 2;  // mark '*' and '?'
constexpr int CU_NAMES_QUERY = 4;      // append the delimiter to hl when ll does not begin with it
constexpr int CU_NAMES_TRANSLATE = 8;  // cuNameToServer

// Lays the FileSpec's hl and ll back to back into the variable area and
// writes their descriptors at hlDesc and llDesc, with the name shift for
// object types 1, 2 and 255. 0; 113 when the names do not fit; 109 for a
// shifted ll without its delimiter; the client type's error.
[[nodiscard]] int cuPutObjectNames(sessObj *s, VarArea &var, size_t hlDesc, size_t llDesc, const FileSpec *spec, uint8_t objType,
                     int flags);
// The head BackQry and ArchQry share at the same offsets: node name,
// file-space id, object type, name patterns, the values a and b and the
// owner pattern. 0, or 113 when a text does not fit.
[[nodiscard]] int cuPutQueryHead(sessObj *s, uint8_t *vb, VarArea &var, const char *node, const FileSpec *spec, uint8_t objType,
                   uint32_t a, uint32_t b, const char *owner);
// Writes the header and sends the verb built in vb; a failure is traced.
[[nodiscard]] int cuSendBuilt(sessObj *s, uint8_t *vb, size_t total, uint32_t code, const char *fn);
// Appends a text for the server's code page (marked first when `pattern`,
// and "*" when empty in a pattern); false when it does not fit.
[[nodiscard]] bool cuPutServerText(sessObj *s, VarArea &var, size_t desc, const char *text, bool pattern);
// Appends the node name (the session's when none is given), upper-cased and
// translated.
[[nodiscard]] bool cuPutNodeName(sessObj *s, VarArea &var, size_t desc, const char *node);

// Sends BackIns for the object inside the caller's transaction (the file
// space, class and copy group must be set): 0; cuPutObjectNames' codes; 113
// when owner or attributes do not fit; or the send's code.
[[nodiscard]] int cuBackIns(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const uint8_t *attr, uint16_t attrLen, uint32_t sizeHi, uint32_t sizeLo,
              uint8_t flag);
// owner and attr are optional (nullptr: not sent).
[[nodiscard]] int cuBackUpd(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t copyGroup, const char *owner,
              const uint8_t *attr, uint16_t attrLen, uint16_t kind);
// BackDel (expire the active copy, names upper-cased and translated),
// BackRebind (to newMgmtClass; names upper-cased, never translated) and
// BackActiveQry, each inside the caller's transaction: 0; cuPutObjectNames'
// codes when the names do not fit; or the send's code.
[[nodiscard]] int cuBackDel(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t copyGroup);
[[nodiscard]] int cuBackRebind(sessObj *s, const FileSpec *spec, uint8_t objType, uint32_t copyGroup, uint32_t newMgmtClass);
[[nodiscard]] int cuBackActiveQry(sessObj *s, int32_t fsID, uint8_t objType);
// pit: nullptr or all zero for no point in time.
[[nodiscard]] int cuBackQry(sessObj *s, const char *node, const FileSpec *spec, uint8_t objType, uint32_t a, uint32_t b,
              const char *owner, uint8_t selection, uint8_t yesNo, const ServerDate *pit);
