// The communication object, its forwarding dispatch table, the TCP/IP
// option block with its item access, the per-method shutdown table and the
// communication lock. Owns the comm object and its option block; never
// touches the connection area, which the loaded method lays out.

#include "commopt.h"

#include "commcpic.h"
#include "commipx.h"
#include "commnb.h"
#include "commnp.h"
#include "coreinit.h"
#include "mempool.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "vdrc.h"
#include "winbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- forwarding entries: each calls its method slot, or gives its default.

// The communication lock is a process-wide switch that is never active in
// these programs; the wrappers below keep the bracket visible.
static CRITICAL_SECTION gCommLock;
// True only from commInitLock to commTermLock; it keeps lockedCall from entering a critical
// section that does not exist.
static bool gCommLockMade = false;

// Holds the lock for the whole slot call, so a slow open, such as one waiting for a busy pipe,
// keeps other inits and opens waiting. The flag is tested again after the call, so the lock must
// not be made or deleted while fn runs, or enter and leave would no longer pair.
static int lockedCall(int (*fn)(CommObj *), CommObj *c) {
  if (gCommLockMade) EnterCriticalSection(&gCommLock);
  int rc = fn(c);
  if (gCommLockMade) LeaveCriticalSection(&gCommLock);
  return rc;
}

static int commInitEntry(CommObj *c) { return c->slots.init ? lockedCall(c->slots.init, c) : 0; }
static int commOpenEntry(CommObj *c) { return c->slots.open ? lockedCall(c->slots.open, c) : 0; }
// Reads, writes and the entries after them run outside the lock; only init and open are
// serialised.
static int commReadEntry(CommObj *c, uint8_t *b, uint32_t n) { return c->slots.read ? c->slots.read(c, b, n) : 0; }
static int commReadRawEntry(CommObj *c, uint8_t *b, uint32_t n, int *out) {
  int dummy;
  // Gives the slot a place to write even when the caller wants no result, so a readRaw slot never
  // gets a null out from here.
  if (!out) out = &dummy;
  *out = -1;
  if (!c->slots.readRaw) return -1;
  return c->slots.readRaw(c, b, n, out);
}
static int commWriteEntry(CommObj *c, const uint8_t *b, uint32_t n) {
  return c->slots.write ? c->slots.write(c, b, n) : 0;
}
static int commFlushEntry(CommObj *c) { return c->slots.flush ? c->slots.flush(c) : 0; }
static int commCloseEntry(CommObj *c) { return c->slots.close ? c->slots.close(c) : 0; }
static int commAbortEntry(CommObj *c) { return c->slots.abort ? c->slots.abort(c) : 0; }
static int commTermEntry(CommObj *c) { return c->slots.term ? c->slots.term(c) : 0; }
static int commInitInboundEntry(CommObj *c) { return c->slots.initInbound ? c->slots.initInbound(c) : 0; }
static int commAcceptEntry(CommObj *l, CommObj *conn) {
  // The listener's slots decide how to accept; conn is only passed through, so its own slots play
  // no part here.
  return l->slots.accept ? l->slots.accept(l, conn, psTcpUseNonBlocking(1)) : 0;
}
static int commCloseListenerEntry(CommObj *c) { return c->slots.closeListener ? c->slots.closeListener(c) : 0; }
static int commGetClientAddrEntry(CommObj *c, int sel, char *out) {
  return c->slots.getClientAddr ? c->slots.getClientAddr(c, sel, out) : 1;
}
static void commApplyInfoEntry(CommObj *c, const uint8_t *block) {
  if (c->slots.applyInfo) c->slots.applyInfo(c, block);
}
static int commSetOptionEntry(CommObj *c, int item, const void *v) {
  // An empty slot gives 1, the same value commTcpSetItem and commNpSetItem give for a copied item,
  // so 1 alone does not prove that anything was stored.
  return c->slots.setItem ? c->slots.setItem(c, item, v) : 1;
}
static int commGetOptionEntry(CommObj *c, int item, void *out) {
  return c->slots.getItem ? c->slots.getItem(c, item, out) : 1;
}
static int commHostAddrEntry(CommObj *c) { return c->slots.hostAddr ? c->slots.hostAddr(c) : 0; }

void commFillFuncs(CommObj *c) {
  // Drops any loaded method: after this each entry gives its default until the slots are filled
  // again.
  std::memset(&c->slots, 0, sizeof c->slots);
  c->commFunc.commLoad = commLoadMethod;
  c->commFunc.commInit = commInitEntry;
  c->commFunc.commOpen = commOpenEntry;
  c->commFunc.commRead = commReadEntry;
  c->commFunc.commReadRaw = commReadRawEntry;
  c->commFunc.commWrite = commWriteEntry;
  c->commFunc.commFlush = commFlushEntry;
  c->commFunc.commClose = commCloseEntry;
  c->commFunc.commAbort = commAbortEntry;
  c->commFunc.commTerm = commTermEntry;
  c->commFunc.commInitInbound = commInitInboundEntry;
  c->commFunc.commAccept = commAcceptEntry;
  c->commFunc.commCloseListener = commCloseListenerEntry;
  c->commFunc.commGetClientAddr = commGetClientAddrEntry;
  c->commFunc.commApplyInfo = commApplyInfoEntry;
  c->commFunc.commSetOption = commSetOptionEntry;
  c->commFunc.commGetOption = commGetOptionEntry;
  c->commFunc.commHostAddr = commHostAddrEntry;
}

CommObj *new_CommObj(int pool, void *owner) {
  // Pool pieces are only word-aligned; the object holds pointers, so it is
  // placed at the next boundary its type asks for.
  constexpr size_t align = alignof(CommObj);
  // The extra align - 1 bytes leave room to move the start up to a boundary.
  void *raw = mempoolAlloc(pool, static_cast<long>(sizeof(CommObj) + align - 1));
  // Tried only when the first allocation worked, so the single null test below covers both.
  uint8_t *opts = raw ? static_cast<uint8_t *>(mempoolAlloc(pool, kCommOptBlockSize)) : nullptr;
  if (!opts) return nullptr;
  // Rounds up to a multiple of align: with align 16, a piece at 0x1004 gives 0x1010, 12 of the 15
  // spare bytes being skipped.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + align - 1) & ~(uintptr_t{align} - 1);
  CommObj *c = reinterpret_cast<CommObj *>(at);
  // Also empties the connection area, so hasPipe finds no pipe before the first open. It must come
  // before the fields and the dispatch table are set, as it would wipe them.
  std::memset(c, 0, sizeof *c);
  std::memset(opts, 0, kCommOptBlockSize);
  c->methodOpts = opts;
  c->pool = pool;
  c->owner = owner;
  commFillFuncs(c);
  return c;
}

uint8_t *commGetMethodOpts(CommObj *c) { return c->methodOpts; }
size_t commOptBlockSize() { return kCommOptBlockSize; }

// ---- TCP/IP option block

static void putU32(uint8_t *block, size_t off, uint32_t v) { std::memcpy(block + off, &v, sizeof v); }

uint32_t commOptU32(const CommObj *c, size_t off) {
  uint32_t v;
  // Copied by bytes because fields need not be aligned: the window size, for one, sits at offset
  // 146, which is not a multiple of 4.
  std::memcpy(&v, c->methodOpts + off, sizeof v);
  return v;
}

static void putText(uint8_t *block, size_t off, const char *text) {
  std::memset(block + off, 0, tcpblk::kAddressSize);
  std::memcpy(block + off, text, strnlen(text, tcpblk::kAddressSize - 1)); // the last byte stays 0
}

// The options in block order: TCPPORT, TCPCLIENTPORT, TCPCLIENTADDRESS, the
// reserved bytes (left zero), TCPSERVERADDRESS, TCPWINDOWSIZE, TCPBUFFSIZE,
// TCPDEBUG, TCPNODELAY.
static void fillTcpBlock(uint8_t *block, const OptionValues *o) {
  using namespace tcpblk;
  std::memset(block, 0, kCommOptBlockSize);
  putU32(block, kServerPort, static_cast<uint32_t>(o->tcpPortNum));
  putU32(block, kClientPort, static_cast<uint32_t>(o->tcpClientPortNum));
  putText(block, kClientAddress, o->tcpClientAddr);
  putText(block, kServerAddress, o->tcpServerAddr);
  putU32(block, kWindowSize, static_cast<uint32_t>(o->tcpWindowSize));
  putU32(block, kBuffSize, o->tcpBuffSize);
  putU32(block, kDebug, static_cast<uint32_t>(o->tcpDebug));
  putU32(block, kNoDelay, static_cast<uint32_t>(o->tcpDelay));
}

void setCommInfoTcp(CommObj *c, const uint8_t *block) {
  // The block may be the object's own, as commGetMethodOpts hands it out, and memcpy must not be
  // given overlapping ranges.
  if (block != c->methodOpts) std::memcpy(c->methodOpts, block, kCommOptBlockSize);
}

// Where each item lives in the block and how wide it is.
static bool tcpItemField(int item, size_t &off, size_t &width) {
  using namespace tcpblk;
  // Item numbers do not follow the block order: item 2 is at offset 146, item 8 at offset 8. For
  // an unknown item off and width stay unset, so callers must test the result before using them.
  switch (item) {
  case TCPITEM_SERVERPORT: off = kServerPort, width = 4; return true;
  case TCPITEM_CLIENTPORT: off = kClientPort, width = 4; return true;
  case TCPITEM_WINDOWSIZE: off = kWindowSize, width = 4; return true;
  case TCPITEM_DEBUG: off = kDebug, width = 4; return true;
  case TCPITEM_NODELAY: off = kNoDelay, width = 4; return true;
  case TCPITEM_BUFFSIZE: off = kBuffSize, width = 4; return true;
  case TCPITEM_RESERVED: off = kReserved, width = 8; return true;
  case TCPITEM_SERVERADDRESS: off = kServerAddress, width = kAddressSize; return true;
  case TCPITEM_CLIENTADDRESS: off = kClientAddress, width = kAddressSize; return true;
  default: return false;
  }
}

int commTcpSetItem(CommObj *c, int item, const void *value) {
  size_t off, width;
  if (!tcpItemField(item, off, width) || !value) return 0;
  // Copies the full width whatever the text's length, so value must have 65 readable bytes for an
  // address, 8 for the reserved field and 4 for a number.
  std::memcpy(c->methodOpts + off, value, width);
  // Only the addresses are 65 bytes wide, so the width tells them apart; for the server address
  // this clears byte 145 (81 + 64).
  if (width == tcpblk::kAddressSize) c->methodOpts[off + width - 1] = 0; // the terminator byte stays
  return 1;
}

int commTcpGetItem(CommObj *c, int item, void *out) {
  size_t off, width;
  if (!tcpItemField(item, off, width) || !out) return 0;
  std::memcpy(out, c->methodOpts + off, width);
  return 1;
}

int setCommInfo(CommObj *c, const OptionValues *opts, int code) {
  sessTracef(TF_COMMDETAIL, "setCommInfo: Entry: Getting information for communication method %d.\n", code);
  int rc = 0;
  uint8_t block[kCommOptBlockSize];
  // Each branch builds a whole block locally and then applies it, so a refused code or a null
  // record leaves the object's block unchanged. The fill has to set all 162 bytes, since the apply
  // copies them all.
  if (code == COMM_TCPIP && opts) {
    fillTcpBlock(block, opts);
    setCommInfoTcp(c, block);
  } else if (code == COMM_NAMEDPIPE && opts) {
    fillNpBlock(block, opts);
    setCommInfoNp(c, block);
  } else if (code == COMM_NETBIOS && opts) {
    fillNbBlock(block, opts);
    setCommInfoNb(c, block);
  } else if (code == COMM_CPIC && opts) {
    fillCpicBlock(block, opts);
    setCommInfoCpic(c, block);
  } else if (code == COMM_IPXSPX && opts) {
    fillIpxBlock(block, opts);
    setCommInfoIpx(c, block);
  } else {
    // The option blocks of the other methods come with their methods.
    rc = RC_COMM_NOT_AVAILABLE;
  }
  sessTracef(TF_COMMDETAIL, "setCommInfo: Exit.\n");
  return rc;
}

// ---- shutdown table and lock

static int (*gShutdown[14])(CommObj *);
// Runs parallel to gShutdown, both indexed by method code minus 1, so the named-pipe method (9)
// uses entry 8.
static CommObj *gShutdownObj[14];

void commClearShutdownTable() {
  for (auto &f : gShutdown) f = nullptr;
  for (auto &o : gShutdownObj) o = nullptr;
}

int commRegisterShutdown(CommObj *c) {
  const int code = c->methodCode;
  if (code < 1 || code > 14) return 0;
  // The first object to register a method wins; later objects of the same method get 0 until the
  // entry is emptied.
  if (gShutdown[code - 1]) return 0;
  // A method without a term slot leaves the entry null and gives 0, so it is not remembered as
  // entered.
  gShutdown[code - 1] = c->slots.term;
  gShutdownObj[code - 1] = nullptr; // a term slot uses only process-wide state
  return gShutdown[code - 1] ? 1 : 0;
}

void commUnregisterShutdown(int code) {
  if (code >= 1 && code <= 14) gShutdown[code - 1] = nullptr;
}

void commRunShutdownHandlers() {
  for (int i = 0; i < 14; ++i) {
    auto fn = gShutdown[i];
    // Emptied before the call, so a nested or later run does not enter the same term slot again.
    // Entries run in ascending order of method code, not in the order they were registered.
    gShutdown[i] = nullptr;
    if (fn) fn(gShutdownObj[i]);
  }
}

void commInitLock() {
  if (gCommLockMade) return;
  InitializeCriticalSection(&gCommLock);
  // Set only once the section is initialised, as lockedCall enters it as soon as it sees the flag.
  gCommLockMade = true;
}

void commTermLock() {
  if (!gCommLockMade) return;
  // No thread may still be inside lockedCall here, since a critical section must not be deleted
  // while it is owned.
  DeleteCriticalSection(&gCommLock);
  gCommLockMade = false;
}

// Only hands over the functions and runs none of them. Clearing the table has to come before any
// method registers, because it drops entries without calling them; the handlers have to run before
// the table is cleared again.
void commSetCoreSteps() {
  coreSetStep(CORE_STEP_COMM_CLEAR_SHUTDOWN_TABLE, commClearShutdownTable);
  coreSetStep(CORE_STEP_COMM_INIT_LOCK, commInitLock);
  coreSetStep(CORE_STEP_COMM_RUN_SHUTDOWN_HANDLERS, commRunShutdownHandlers);
  coreSetStep(CORE_STEP_COMM_TERM_LOCK, commTermLock);
}
