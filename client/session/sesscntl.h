// Sign-on and session control: makes sure a signed-on session exists
// before a command talks to the server, runs the sign-on sequence with the
// DES challenge, handles the password cases a sign-on can end in, shows the
// server's information and re-establishes a lost connection. Talks to the
// user only through psUiCallback; never traces a password or a key.
#pragma once

#include "session.h"

// Reconnection phases handed to the callback.
constexpr int kReconnStart = 1, kReconnTick = 2, kReconnStopped = 3, kReconnDone = 4, kReconnFailed = 5;
// callback(session, phase, user data, text, value): 140 goes on; anything
// else ends the wait and is returned. The text is the time left to the next
// attempt (ticks). The value counts the attempts, from 1: at a tick the
// attempt the wait leads to; at the start 0; at the end the attempts made.
typedef int (*ReconnectFn)(sessObj *s, int phase, void *user, char *text, uint32_t value);

// Points the session's sign-on and control slots at this module.
void sesscntlFillSlots(sessObj *s);

// Before a command talks to the server: a session that is not signed on
// (or does not answer a ping) is started again; with full, the server's
// option set is fetched too (its failures are traced, not returned). 0, or
// the code of the start that failed; the policy set is marked stale after
// a new sign-on.
[[nodiscard]] int checkSession(sessObj *s, int full);
// Asks the front end for the node and password when the session is new,
// loads the communication method and signs on, handling an expired or
// rejected password and a node to register: 0, 101 when the user
// cancelled, or the failed step's code with the session ended.
[[nodiscard]] int startSession(sessObj *s);
// Closes the connection (SignOff first when it is sound); nullptr does nothing.
void endSession(sessObj *s);
// 1 when the session is signed on and answers a ping, else 0.
[[nodiscard]] int isSessionAlive(sessObj *s);
// Opens the connection and signs on; the owner queried defaults to the
// session's owner. 0 or the failed step's code (the connection then closed).
[[nodiscard]] int openAndSignOn(sessObj *s);
// The sign-on exchange over an open connection, with the DES challenge and
// the password cases: 0, or the server's refusal as a code (the connection
// closed).
[[nodiscard]] int sessSignOn(sessObj *s);
// Asks for the password when the session has none: 0 (kept in the session),
// the front end's answer, or the authentication failure for an empty one.
[[nodiscard]] int promptPassword(sessObj *s);
// Shows the server's information through the front end (and the trace).
void showSessionInfo(sessObj *s);
// The password-change command: asks for whatever of the two is empty,
// changes the password on the server and signs on again.
[[nodiscard]] int changeSessionPassword(sessObj *s, const char *oldPassword, const char *newPassword);
// Tries to open and sign on again every restart interval until the
// restart duration is over: 0 once signed on again; the callback's answer
// when it ends the wait; the server's refusal; else the no-reconnect code
// (also when the options allow no reconnection).
[[nodiscard]] int reconnectSession(sessObj *s, ReconnectFn callback, void *user);
