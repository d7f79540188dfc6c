// Query responses: what the server tells about one stored copy of an object
// in its replies to the backup and archive queries. The server attribute
// record, and the reader of one response: it checks every descriptor
// against the verb, undoes the name shift and fills the server's facts. The
// attribute data is handed on as it lies in the verb; the file layer turns
// it into the local attribute record and restores the names' case.
#pragma once

#include "numutils.h"
#include "session.h"
#include "vddate.h"

#include <cstddef>
#include <cstdint>

// Object types of a stored copy.
constexpr uint8_t SRV_OBJ_FILE = 1;
constexpr uint8_t SRV_OBJ_DIR = 2;  // any other value is an aggregate

// Copy states of a backup response; archive responses are always active.
constexpr uint8_t SRV_STATE_ACTIVE = 1;
constexpr uint8_t SRV_STATE_INACTIVE = 2;

#pragma pack(push, 1)
struct SrvAttrib {
  Num64 objId;            // the server's id of this copy
  uint8_t state;          // SRV_STATE_*
  ServerDate insDate;     // when the copy was stored
  ServerDate secondDate;  // the response's second date
  uint8_t objType;        // SRV_OBJ_*
  RestoreOrder restOrder; // responses with two words fill the last two
};
#pragma pack(pop)
static_assert(sizeof(SrvAttrib) == 44, "the server attribute record is 44 bytes, packed");

// Buffers of the names a response carries: a longer name is refused (136).
constexpr size_t QR_NAME_SIZE = 1280;
// A description longer than the caller's buffer is cut.
constexpr size_t QR_DESCR_SIZE = 256;

// The response families the readers take.
constexpr int QR_BACKUP = 1;   // BackQryResp, BackQryRespEnhanced2, BackActiveQryResp
constexpr int QR_ARCHIVE = 2;  // ArchQryResp, ArchQryRespEnhanced2

// Wire layouts (offsets from the verb's first byte).
namespace qresp {
constexpr size_t kFsId = 4, kType = 8, kHl = 9, kLl = 13, kCopyGroup = 17, kMgmtClass = 21, kText = 25, kIdHi = 29,
                 kIdLo = 33, kOrder = 37;
}
namespace bqresp {
constexpr size_t kMedia = 45, kState = 46, kIns = 47, kSecond = 54, kFlag = 61, kAttr = 62, kFixed = 66;
}
namespace bqresp2 {
constexpr size_t kMedia = 57, kState = 58, kIns = 59, kSecond = 66, kFlag = 73, kAttr = 74, kFixed = 94;
}
namespace aqresp {
constexpr size_t kMedia = 45, kIns = 46, kSecond = 53, kDescr = 60, kFlag = 64, kAttr = 65, kFixed = 69;
}
namespace aqresp2 {
constexpr size_t kMedia = 57, kIns = 58, kSecond = 65, kDescr = 72, kFlag = 76, kAttr = 77, kFixed = 97;
}
namespace baqresp {
constexpr size_t kHl = 4, kLl = 8, kCopyGroup = 12, kMgmtClass = 16, kText = 20, kIns = 24, kFlag = 31, kAttr = 32,
                 kFixed = 36;
}

// One response as read, beside the names and the server record.
struct QryRespInfo {
  uint32_t code;           // the response's verb code
  uint32_t mgmtClass;
  uint32_t copyGroup;
  ServerDate insDate;
  const uint8_t *attr;     // the attribute data in the verb buffer, valid until the next verb
  size_t attrLen;          // its descriptor's length
};

// The media class's name ("fixed", "library", ...), "UNKNOWN" for others.
[[nodiscard]] const char *qrMediaClassName(uint8_t media);

// The EndTxn that ends a list (in vb, total bytes): commitRc when the
// server commits, its reason when it aborts (traced unless it is 2), 136
// for a verb too short to hold a vote.
[[nodiscard]] int cuEndOfList(const uint8_t *vb, uint32_t total, int commitRc, const char *fn);

// Reads one response of the family. 0 with one copy (names in hl and ll,
// QR_NAME_SIZE bytes each, in local form but server case); 121 at the end
// of the list; the EndTxn's reason when the server aborts; 136 for another
// verb or a response whose fields do not fit it; a receive error. A
// BackActiveQryResp leaves *fsID as it was and srv zero.
[[nodiscard]] int cuReadQryResp(sessObj *s, int family, int32_t *fsID, char *hl, char *ll, SrvAttrib *srv, QryRespInfo *info,
                  char *descr);
