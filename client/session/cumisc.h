// Open registration of a new node (OpenReg): the node's password and a
// contact text, in the server's code page, inside a transaction.
#pragma once

#include "session.h"

// 0, the server's reason when it refuses, 113 for texts outside their limits.
int cuOpenReg(sessObj *s, char *password, const char *contact);
