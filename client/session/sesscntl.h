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

int checkSession(sessObj *s, int full);
int startSession(sessObj *s);
void endSession(sessObj *s);
int isSessionAlive(sessObj *s);
int openAndSignOn(sessObj *s);
int sessSignOn(sessObj *s);
int promptPassword(sessObj *s);
void showSessionInfo(sessObj *s);
int reconnectSession(sessObj *s, ReconnectFn callback, void *user);
