// Transaction verbs: BeginTxn, BeginTxnEnhanced, EndTxn with the server's
// vote, Confirm and the short replies. The short verbs are built in local
// buffers so that a request or reply in the session's verb buffer is never
// disturbed; only cuEndTxn uses the verb buffer.
#pragma once

#include "session.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VB_Confirm = 0x09;
constexpr uint32_t VB_ConfirmResp = 0x0A;
constexpr uint32_t VB_EndTxnResp = 0x54;
constexpr uint32_t VB_ConfirmRespNum = 0x56;
constexpr uint32_t VB_MediaMount = 0x57;
constexpr uint32_t VB_MediaMountResp = 0x58;
constexpr uint32_t VB_BeginTxnEnhanced = 0xC4;

constexpr uint8_t TXN_VOTE_COMMIT = 1;
constexpr uint8_t TXN_VOTE_ABORT = 2;
// Reasons of an EndTxn with vote 2 that the backup's transaction list acts on.
constexpr uint8_t TXN_REASON_NONE = 0;
constexpr uint8_t TXN_REASON_FAIL_ALONE_2 = 2;   // the object fails when it was alone, else goes alone
constexpr uint8_t TXN_REASON_CLIENT_ABORT = 3;   // the client voted abort
constexpr uint8_t TXN_REASON_FAIL_ALONE_4 = 4;
constexpr uint8_t TXN_REASON_FAIL_ALONE_8 = 8;
constexpr uint8_t TXN_REASON_NEEDS_VOLUME = 9;   // the server waits for a volume
constexpr uint8_t TXN_REASON_FAIL_ALONE_10 = 10;
constexpr uint8_t TXN_REASON_NO_SPACE = 11;      // storage short: the space-shortage rule
constexpr uint8_t TXN_REASON_NO_SPACE_FAIL = 12; // storage short: the object fails
constexpr uint8_t TXN_REASON_SIZE_LOW = 13;      // the size estimate was too small: send a larger one
constexpr uint8_t TXN_REASON_RETRY = 15;         // retried as it is
constexpr uint8_t TXN_REASON_STORE_STOPPED = 24; // the server stopped storing: the backup stops
constexpr uint8_t TXN_REASON_STORE_FAILED = 25;  // the server could not store the objects: the backup stops
// The wait-for-mount byte of ObjRtrv and of the insert verbs: whether the
// server waits for a volume mount rather than asking for one.
constexpr uint8_t TXN_MOUNT_NO_WAIT = 1;
constexpr uint8_t TXN_MOUNT_WAIT = 2;
namespace endtxn {
constexpr size_t kVote = 4, kReason = 5, kFixed = 6;
}

namespace txnv {
constexpr size_t kVote = 4, kReason = 5, kCount = 5;
constexpr size_t kEnhA = 4, kEnhB = 8;
constexpr size_t kBeginLen = 4, kBeginEnhLen = 20, kEndLen = 6, kConfirmLen = 4, kConfirmRespLen = 5,
                 kConfirmRespNumLen = 7, kMediaMountRespLen = 5;
} // namespace txnv

// The transaction verbs. Each returns 0, 109 without a session, the
// session's code for a send or receive that failed (the connection then
// closed), or 136 for a reply out of sequence or too short.
// BeginTxn; the enhanced form carries the transaction's byte estimate (a, b).
[[nodiscard]] int cuBeginTxn(sessObj *s);
[[nodiscard]] int cuBeginTxnEnhanced(sessObj *s, uint32_t a, uint32_t b);
// EndTxn with the client's vote and reason; the server's come back in them.
[[nodiscard]] int cuEndTxn(sessObj *s, uint8_t *vote, uint8_t *reason);
// Confirm and its reply (received into a buffer of its own, so the verb
// being built in the session's buffer survives): 0 when the server votes to
// commit, 157 when it refuses.
[[nodiscard]] int cuConfirm(sessObj *s);
// The client's replies to the server's confirm (with or without a count),
// media-mount request and end of transaction: 0 or the send's code.
[[nodiscard]] int cuConfirmResp(sessObj *s, uint8_t vote);
[[nodiscard]] int cuConfirmRespNum(sessObj *s, uint8_t vote, uint16_t count);
[[nodiscard]] int cuMediaMountResp(sessObj *s, uint8_t vote);
[[nodiscard]] int cuEndTxnResp(sessObj *s, uint8_t vote, uint8_t reason);
