// Restore and retrieve verbs: NoQueryRestore, the listing of restartable
// restores (VB_RestoreQry and its response), CancelRestore and ObjRtrv, and
// the layouts of the object framing the server sends back (BeginObjData,
// EndObjData, EndNoQueryRestore). Builders zero every byte they do not set;
// readers check the verb's length and every descriptor before use (136).
#pragma once

#include "cuvar.h"
#include "fmname.h"
#include "numutils.h"
#include "session.h"
#include "vddate.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VB_MigrBeginData = 0x38;
constexpr uint32_t VB_MigrEndData = 0x39;
constexpr uint32_t VB_ObjRtrv = 0x48;
constexpr uint32_t VB_BeginObjData = 0x50;
constexpr uint32_t VB_EndObjData = 0x51;
constexpr uint32_t VB_NoQueryRestore = 0x53;
constexpr uint32_t VB_EndNoQueryRestore = 0x55;
constexpr uint32_t VB_RestoreQry = 0x62;
constexpr uint32_t VB_RestoreQryResp = 0x63;
constexpr uint32_t VB_CancelRestore = 0x64;

// Repository kinds of ObjRtrv.
constexpr uint8_t RTRV_ALL = 1;
constexpr uint8_t RTRV_ARCHIVE = 10;
constexpr uint8_t RTRV_BACKUP = 11;
constexpr uint8_t RTRV_ANYMATCH = 12;
constexpr uint8_t RTRV_DISASTERBACKUP = 13;

// Restore options moved between the no-query restore driver and the wire;
// their meanings belong to the driver.
struct RestoreSpec {
  ServerDate firstDate;
  ServerDate secondDate;
  uint8_t opt1, opt2, opt3, opt4, opt5, opt6;
  uint32_t word1, word2;
  uint32_t value;  // filled from VB_RestoreQryResp only: the restore's identifier
};

// Wire layouts (offsets from the verb's first byte).
namespace nqr {
constexpr size_t kNode = 4, kFsId = 8, kOpt1 = 12, kOwner = 13, kDate = 17, kOpt5 = 24, kOpt4 = 25, kOpt6 = 26,
                 kOpt2 = 27, kPairs = 28, kListOffset = 30, kOpt3 = 32, kRestart = 33, kWord1 = 34, kWord2 = 38,
                 kRestartData = 42, kZero = 46, kFixed = 58;
}
namespace rqry {
constexpr size_t kNode = 4, kOwner = 8, kFixed = 20;
}
namespace rqresp {
constexpr size_t kFirst = 4, kOpt1 = 12, kSecond = 13, kFirstDate = 17, kSecondDate = 24, kOpt5 = 31, kOpt4 = 32,
                 kOpt6 = 33, kOpt2 = 34, kOpt3 = 39, kWord1 = 41, kWord2 = 45, kBlobOffset = 49, kBlobLength = 51,
                 kValue = 53, kFixed = 65;
}
namespace cancelrest {
constexpr size_t kId = 4, kDate = 8, kLen = 26;
}
namespace objrtrv {
constexpr size_t kRepo = 4, kFlag = 5, kListOffset = 6, kListLength = 8, kFixed = 10, kPerId = 8;
}
// BeginObjData and EndObjData carry the object's id at the same offsets;
// EndObjData adds its status byte (0 ok, 5 an object without data).
namespace objdata {
constexpr size_t kIdHi = 4, kIdLo = 8, kBeginLen = 12, kStatus = 12, kEndLen = 13;
constexpr uint8_t kStatusNoData = 5;  // the object was stored without data
}
namespace endnqr {
constexpr size_t kStatus = 4, kLen = 5;
}

// One entry of the restartable-restore listing, as CancelRestore needs it.
struct RestartEntry {
  uint32_t id;        // the response's 32-bit value
  ServerDate start;   // its first date
};

// Texts of VB_RestoreQryResp longer than this are refused (136).
constexpr size_t CU_RESTORE_TEXT_SIZE = 1280;

// "ALL", "ARCHIVE", "BACKUP", "ANYMATCH", "DISASTERBACKUP", or "???".
[[nodiscard]] const char *cuRtrvKindName(uint8_t kind);

// Sends NoQueryRestore for the names of spec (with the restart data when
// restarting); no transaction is begun here. 0; the client type's error; 113
// when a text does not fit (nothing sent); or the send's code.
[[nodiscard]] int cuNoQueryRestore(sessObj *s, const FileSpec *spec, const char *node, const char *owner, const RestoreSpec *rs,
                     uint8_t restart, const uint8_t *restartData, uint16_t restartLen, const ServerDate *date);
// Sends RestoreQry for node (the session's when none) and owner; no
// transaction is begun here. 0, 113 when a text does not fit, or the send's code.
[[nodiscard]] int cuVBRestoreQry(sessObj *s, const char *node, const char *owner);
// first and second: CU_RESTORE_TEXT_SIZE bytes each. blob points into the
// verb buffer, valid until the next verb.
[[nodiscard]] int cuGetVBRestoreQryResp(sessObj *s, char *first, char *second, RestoreSpec *rs, const uint8_t **blob,
                          uint16_t *blobLen);
// Cancels the restartable restore in a transaction of its own: 0, the
// server's reason when it refuses, or the begin's, send's or end's code.
[[nodiscard]] int cuCancelRestore(sessObj *s, const RestartEntry *entry);
// The most ids one ObjRtrv takes on this session: the server's object limit,
// what the verb buffer holds and what the verb's 16-bit total length
// counts, the least of the three. A restore splits its groups at this size.
[[nodiscard]] uint16_t cuObjRtrvMaxIds(sessObj *s);
// 0, the send result, or 109 for no ids or more than cuObjRtrvMaxIds.
[[nodiscard]] int cuObjRtrv(sessObj *s, const Num64 *ids, uint16_t count, uint8_t kind, uint8_t flag);

// Readers of the object framing in a received verb (vb, total bytes): 0, or
// 136 for another verb or one too short.
[[nodiscard]] int cuParseBeginObjData(const uint8_t *vb, uint32_t total, Num64 *id);
[[nodiscard]] int cuParseEndObjData(const uint8_t *vb, uint32_t total, Num64 *id, uint8_t *status);
[[nodiscard]] int cuParseEndNoQueryRestore(const uint8_t *vb, uint32_t total, uint8_t *status);
