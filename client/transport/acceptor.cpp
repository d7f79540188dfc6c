// The acceptor (see acceptor.h). Connection information given to
// acceptorInit replaces the options' TCP/IP block; it is taken only for the
// TCP/IP methods.

#include "acceptor.h"

#include "mempool.h"
#include "procopts.h"
#include "sesslog.h"
#include "vdmem.h"
#include "vdrc.h"

#include <cstring>

namespace {

// Sets up a listening comm object in its own memory pool and accepts connections on it, either
// into a comm object of the caller or, in the loop, into a new one per connection. new_AcceptorObj
// fills the function slots; acceptorInit has to succeed before acceptOne or acceptLoop, since both
// accept on the listener it starts.
constexpr int kPoolIncrementKB = 8;

}  // namespace

struct AcceptorPriv {
  CommObj *comm;
  void *value1;
  void *value2;
  int pool;
  int method;
  int nonBlocking;
  const OptionValues *options;
};

namespace {

// Loads the method into c and gives it its options: the connection
// information when given, else the option values.
int prepare(AcceptorPriv *p, CommObj *c, const uint8_t *connInfo, const char *fn) {
  int rc = c->commFunc.commLoad(c, p->method);
  if (rc != 0) {
    sessLogf(TF_COMM, "%s: Error %d loading comm object.\n", fn, rc);
    return rc;
  }
  if (connInfo) {
    if (p->method != COMM_TCPIP && p->method != COMM_TCPIP_SSL) return RC_COMM_NOT_AVAILABLE;
    c->commFunc.commApplyInfo(c, connInfo);
  } else {
    return setCommInfo(c, p->options, p->method);
  }
  return 0;
}

int acceptorInit(AcceptorObj *a, const uint8_t *connInfo) {
  AcceptorPriv *p = a->priv;
  int rc = prepare(p, p->comm, connInfo, "acceptorInit");
  if (rc != 0) return rc;
  rc = p->comm->commFunc.commInitInbound(p->comm);
  if (rc != 0) sessLogf(TF_COMM, "acceptorInit: Error %d initializing comm object.\n", rc);
  return rc;
}

int acceptOne(AcceptorObj *a, CommObj *target) {
  AcceptorPriv *p = a->priv;
  CommObj *l = p->comm;
  const int rc = l->slots.accept ? l->slots.accept(l, target, p->nonBlocking ? 1 : 0) : RC_COMM_SOCKET_ERROR;
  if (rc != 0) sessLogf(TF_COMM, "acceptOne: Error %d accepting inbound connection\n", rc);
  return rc;
}

int acceptLoop(AcceptorObj *a, int (*start)(void *record, const char *name), const uint8_t *connInfo) {
  AcceptorPriv *p = a->priv;
  for (;;) {
    // A pool per connection lets one connection be released without touching the others or the
    // listener.
    const int pool = mempoolCreate(kPoolIncrementKB);
    CommObj *c = pool != MEMPOOL_INVALID ? new_CommObj(pool, a) : nullptr;
    if (!c) {
      if (pool != MEMPOOL_INVALID) mempoolDestroy(pool);
      return RC_NO_MEMORY;
    }
    int rc = prepare(p, c, connInfo, "acceptLoop");
    // prepare has loaded the method into c by now, as acceptOne expects of its target.
    if (rc == 0) rc = acceptOne(a, c);
    if (rc != 0) {
      // c was made in this pool and goes with it.
      mempoolDestroy(pool);
      return rc;
    }
    auto *record = static_cast<AcceptedConn *>(vdmemAlloc(sizeof(AcceptedConn), __FILE__, __LINE__));
    if (record) *record = AcceptedConn{c, pool, p->value1};
    // Without a record start is not called. A non-zero result means start did not take the record;
    // the connection is dropped and the loop goes on to the next one.
    if (!record || start(record, "Session Function") != 0) {
      // The start function owns the record once it took it.
      if (record) vdmemFree(record, __FILE__, __LINE__);
      // Close before the pool is destroyed, because c lives in that pool.
      c->commFunc.commClose(c);
      mempoolDestroy(pool);
    }
  }
}

int acceptorTerm(AcceptorObj *a) {
  CommObj *l = a->priv->comm;
  const int rc = l->commFunc.commCloseListener(l);
  if (rc != 0) sessLogf(TF_COMM, "acceptorTerm: Error %d terminating connection\n", rc);
  return rc;
}

int acceptorInfo(AcceptorObj *a, int kind, char *out) {
  // Other kinds return before the method is asked and leave out untouched.
  if (kind != 1 && kind != 2) return 0;
  CommObj *l = a->priv->comm;
  return l->commFunc.commGetClientAddr(l, kind, out);
}

}  // namespace

AcceptorObj *new_AcceptorObj(void *value1, void *value2, int commMethod, int nonBlocking,
                             const OptionValues *options) {
  auto *a = static_cast<AcceptorObj *>(vdmemCalloc(1, sizeof(AcceptorObj), __FILE__, __LINE__));
  auto *p = static_cast<AcceptorPriv *>(vdmemCalloc(1, sizeof(AcceptorPriv), __FILE__, __LINE__));
  // Each step runs only when the earlier ones succeeded, so the one test of c below covers a
  // failure of any of the four.
  const int pool = a && p ? mempoolCreate(kPoolIncrementKB) : MEMPOOL_INVALID;
  CommObj *c = pool != MEMPOOL_INVALID ? new_CommObj(pool, a) : nullptr;
  if (!c) {
    if (pool != MEMPOOL_INVALID) mempoolDestroy(pool);
    if (p) vdmemFree(p, __FILE__, __LINE__);
    if (a) vdmemFree(a, __FILE__, __LINE__);
    return nullptr;
  }
  *p = AcceptorPriv{c, value1, value2, pool, commMethod, nonBlocking, options};
  a->acceptorInit = acceptorInit;
  a->acceptOne = acceptOne;
  a->acceptLoop = acceptLoop;
  a->acceptorTerm = acceptorTerm;
  a->acceptorInfo = acceptorInfo;
  a->priv = p;
  return a;
}

void free_AcceptorObj(AcceptorObj *a) {
  if (!a) return;
  if (a->priv) {
    // The pool number is held in priv, so the pool goes before priv is freed.
    mempoolDestroy(a->priv->pool);
    vdmemFree(a->priv, __FILE__, __LINE__);
  }
  vdmemFree(a, __FILE__, __LINE__);
}
