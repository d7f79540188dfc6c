// Open registration of a new node (OpenReg): the node's password and a
// contact text, in the server's code page, inside a transaction. The drains
// that end an exchange the client has given up: they read the server's
// remaining verbs, declining what it offers, until its end verb arrives.
#pragma once

#include "session.h"

// 0, the server's reason when it refuses, 113 for texts outside their limits.
[[nodiscard]] int cuOpenReg(sessObj *s, char *password, const char *contact);

// Reads until EndTxn, answering each Confirm with ConfirmResp vote 2; the
// EndTxn stays in the verb buffer. 0, or the first send or receive failure.
[[nodiscard]] int cuWaitEndTxn(sessObj *s);
// Reads until EndNoQueryRestore: Confirm gets ConfirmRespNum vote 2 count 0,
// EndTxn gets EndTxnResp vote 2 reason 0, MediaMount gets MediaMountResp
// vote 2 only while mount prompting (attribute 43) is on. 0, or the first
// send or receive failure.
[[nodiscard]] int cuWaitEndNoQueryRestore(sessObj *s);
