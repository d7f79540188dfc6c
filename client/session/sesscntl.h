// Sign-on and session control: makes sure a signed-on session exists
// before a command talks to the server, runs the sign-on sequence with the
// DES challenge, handles the password cases a sign-on can end in, shows the
// server's information and re-establishes a lost connection. Talks to the
// user only through psUiCallback; never traces a password or a key.
#pragma once

#include "session.h"

// Reconnection phases handed to the callback.
constexpr int kReconnStart = 1, kReconnTick = 2, kReconnStopped = 3, kReconnDone = 4, kReconnFailed = 5;
// callback(session, phase, user data, text): 140 goes on; anything else
// ends the wait and is returned.
typedef int (*ReconnectFn)(sessObj *s, int phase, void *user, char *text);

void sesscntlFillSlots(sessObj *s);

[[nodiscard]] int checkSession(sessObj *s, int full);
[[nodiscard]] int startSession(sessObj *s);
void endSession(sessObj *s);
[[nodiscard]] int isSessionAlive(sessObj *s);
[[nodiscard]] int openAndSignOn(sessObj *s);
[[nodiscard]] int sessSignOn(sessObj *s);
[[nodiscard]] int promptPassword(sessObj *s);
void showSessionInfo(sessObj *s);
// The password-change command: asks for whatever of the two is empty,
// changes the password on the server and signs on again.
[[nodiscard]] int changeSessionPassword(sessObj *s, const char *oldPassword, const char *newPassword);
[[nodiscard]] int reconnectSession(sessObj *s, ReconnectFn callback, void *user);
