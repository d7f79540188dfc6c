// Transaction verbs: BeginTxn and EndTxn, the frame of every change the
// client asks of the server. The other short verbs of a transaction come
// with the backup engine. The verdict's vote and reason are the server's.
#pragma once

#include "session.h"

#include <cstdint>

constexpr uint8_t kVoteCommit = 1, kVoteAbort = 2;
namespace endtxn {
constexpr size_t kVote = 4, kReason = 5, kFixed = 6;
}

int cuBeginTxn(sessObj *s);
// Sends EndTxn with *vote and *reason, reads the server's EndTxn and returns
// its vote and reason through the same bytes: 0, 136, or the transfer's code.
int cuEndTxn(sessObj *s, uint8_t *vote, uint8_t *reason);
