// The acceptor: the listening end of the scheduler's prompted mode. It
// holds a communication object of its own (in a memory pool of its own)
// that listens for the server's connection and accepts one connection at a
// time into a communication object the caller gives (the session's), or
// runs a start function per connection. Owns its pool and listener.
#pragma once

#include "commopt.h"

#include <cstdint>

struct OptionValues;
struct AcceptorPriv;

struct AcceptorObj {
  // Loads the method into the listener, gives it connInfo (a TCP/IP option
  // block; other methods then give 156) or the options' block, and starts
  // listening: 0, or the failing step's code (the load, setCommInfo's 156,
  // the listen).
  int (*acceptorInit)(AcceptorObj *, const uint8_t *connInfo);
  // Waits for one server connection into target (loaded by the caller):
  // 0 or the accept's code (RC_COMM_SOCKET_ERROR without an accept slot).
  int (*acceptOne)(AcceptorObj *, CommObj *target);
  // Accepts connections for ever, each into a comm object in a new pool,
  // and hands start an AcceptedConn (a tracked allocation that start owns
  // once it gives 0; otherwise the connection is closed and freed here).
  // Returns only on failure: 102, or the prepare's or accept's code.
  int (*acceptLoop)(AcceptorObj *, int (*start)(void *record, const char *name), const uint8_t *connInfo);
  // Closes the listener: the close's code.
  int (*acceptorTerm)(AcceptorObj *);
  // Kind 1 the client's address, 2 the listening port, into out (at least
  // 65 bytes): the method's answer, 0 for another kind.
  int (*acceptorInfo)(AcceptorObj *, int kind, char *out);
  AcceptorPriv *priv;
};

// The record handed to acceptLoop's start function: 12 bytes on the host
// the record was defined for; here its three members.
struct AcceptedConn {
  CommObj *comm;
  int32_t pool;
  void *value1;
};

// value1 and value2 are the caller's (value1 reaches the start function);
// nonBlocking: accepts poll once a second, so that the front end's yield
// hook sees a break while the client waits. NULL without memory.
[[nodiscard]] AcceptorObj *new_AcceptorObj(void *value1, void *value2, int commMethod, int nonBlocking,
                             const OptionValues *options);
// Frees the acceptor and its pool (the listener with it; close it first
// with acceptorTerm). Null is allowed.
void free_AcceptorObj(AcceptorObj *a);
