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
  int (*acceptorInit)(AcceptorObj *, const uint8_t *connInfo);
  int (*acceptOne)(AcceptorObj *, CommObj *target);
  int (*acceptLoop)(AcceptorObj *, int (*start)(void *record, const char *name), const uint8_t *connInfo);
  int (*acceptorTerm)(AcceptorObj *);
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
void free_AcceptorObj(AcceptorObj *a);
