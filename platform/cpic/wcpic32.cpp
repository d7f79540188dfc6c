// Our stand-in for the platform's CPI-C library. A conversation is a
// loopback TCP connection to the partner LU: a partner LU name is entered
// by its listener in the state folder's "cpic/lu" table (a file named by
// the LU holding "pid port"), and a symbolic destination is a side-
// information file in "cpic/side" holding "PARTNERLU TPNAME [MODENAME]".
// An allocation connects and sends the attach: the TP name's length (two
// bytes, high byte first) and the name; the partner answers one byte, 0
// to accept or the CPI-C return code of its refusal. Data then flow as
// plain bytes; a deallocation closes the connection. A receive waits for
// data at most kReceiveWaitSeconds.
//
// When calls complete is chosen by VLDPLAT_CPIC_COMPLETION, read at each
// call. Unset (or "now"), every call completes before it returns. With
// "later", a call on an existing conversation (setting its
// characteristics, allocating, sending, receiving, flushing, deallocating,
// reading its state) answers CM_OPERATION_INCOMPLETE and does its work on
// a thread of its own; when the work is done the event the conversation
// held at the call is signalled (through the platform layer's services,
// which it receives as it is loaded), and cmwait waits for the work and
// hands over its return code. "unsignalled" is "later" without the signal;
// "waitfails" is "later" with a cmwait that, once the work is done,
// answers CM_PRODUCT_SPECIFIC_ERROR instead. One operation of a
// conversation is outstanding at a time.

#include "plattable.h"
#include "wcpic.h"
#include "winlib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#define WCPIC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kReceiveWaitSeconds = 1800;

// An operation that completes later: its work thread, and its return code
// once it is done.
struct Pending {
  Pending() = default;
  Pending(const Pending &) = delete;
  Pending &operator=(const Pending &) = delete;
  ~Pending() {
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else worker.join();
  }
  std::thread worker;
  bool done = false;
  CM_INT32 rc = CM_OK;
};

struct Conv {
  std::string partnerLu, tpName, modeName;
  int fd = -1;
  CM_INT32 sendType = CM_BUFFER_DATA;
  CM_INT32 deallocType = CM_DEALLOCATE_FLUSH;
  HANDLE event = nullptr;
  bool ended = false; // the partner deallocated
  std::shared_ptr<Pending> pending;
};

std::mutex gMu;
std::condition_variable gDone; // an operation's work finished
std::map<uint64_t, Conv> gConvs;
uint64_t gNextId = 1;
bool gStarted = false;
const PlatLibraryServices *gServices = nullptr;

enum class Completion { Now, Later, Unsignalled, WaitFails };

Completion completion() {
  const char *mode = std::getenv("VLDPLAT_CPIC_COMPLETION");
  if (!mode || std::strcmp(mode, "now") == 0) return Completion::Now;
  if (std::strcmp(mode, "unsignalled") == 0) return Completion::Unsignalled;
  if (std::strcmp(mode, "waitfails") == 0) return Completion::WaitFails;
  return Completion::Later;
}

uint64_t idOf(const unsigned char *conv) {
  uint64_t id;
  std::memcpy(&id, conv, sizeof id);
  return id;
}

// The conversation of an identifier, or null (the caller holds gMu).
Conv *find(const unsigned char *conv) {
  if (!conv) return nullptr;
  auto it = gConvs.find(idOf(conv));
  return it == gConvs.end() ? nullptr : &it->second;
}

// A name that can stand as a file of a table.
bool tableName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string stateFile(const char *table, const std::string &name) {
  const char *state = std::getenv("VLDPLAT_STATE");
  return std::string(state ? state : "") + "/cpic/" + table + "/" + name;
}

std::string fixedText(const unsigned char *p, size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  if (const size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

bool writeAll(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Waits for data; false after the bound or on an error.
bool waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, kReceiveWaitSeconds * 1000);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

void endConnection(Conv &c, bool abend) {
  if (c.fd < 0) return;
  if (abend) {
    linger l{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(c.fd);
  c.fd = -1;
}

CM_INT32 setNumber(unsigned char *conv, CM_INT32 *value, CM_INT32 Conv::*field) {
  std::lock_guard<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (!c) return CM_PROGRAM_PARAMETER_CHECK;
  if (field && value) c->*field = *value;
  return CM_OK;
}

CM_INT32 setText(unsigned char *conv, unsigned char *text, CM_INT32 *len, std::string Conv::*field, int most) {
  if (!text || !len || *len < 0 || *len > most) return CM_PROGRAM_PARAMETER_CHECK;
  std::lock_guard<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (!c || c->fd >= 0) return c ? CM_PROGRAM_STATE_CHECK : CM_PROGRAM_PARAMETER_CHECK;
  c->*field = fixedText(text, static_cast<size_t>(*len));
  return CM_OK;
}

CM_INT32 allocate(Conv &c) {
  if (c.partnerLu.empty() || c.tpName.empty()) return CM_PARAMETER_ERROR;
  long pid;
  unsigned port;
  if (!tableName(c.partnerLu) || !platReadTableEntry(stateFile("lu", c.partnerLu), pid, port) ||
      !platProcessAlive(pid))
    return CM_ALLOCATE_FAILURE_NO_RETRY; // no such partner
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return CM_PRODUCT_SPECIFIC_ERROR;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return CM_ALLOCATE_FAILURE_RETRY; // the partner is entered but not taking conversations
  }
  std::string attach;
  attach.push_back(static_cast<char>(c.tpName.size() >> 8));
  attach.push_back(static_cast<char>(c.tpName.size() & 0xFF));
  attach += c.tpName;
  unsigned char answer = 0;
  ssize_t got = -1;
  if (writeAll(fd, reinterpret_cast<const unsigned char *>(attach.data()), attach.size()) && waitReadable(fd)) {
    do got = ::recv(fd, &answer, 1, 0);
    while (got < 0 && errno == EINTR);
  }
  if (got != 1 || answer != 0) {
    ::close(fd);
    return got == 1 ? static_cast<CM_INT32>(answer) : CM_ALLOCATE_FAILURE_RETRY;
  }
  c.fd = fd;
  return CM_OK;
}

} // namespace

WCPIC_EXPORT int WinCPICStartup(WORD version, WCPICDATA *data) {
  if (!data) return WCPICINVALID;
  if (version != 0x0001) return WCPICVERNOTSUPPORTED;
  data->wVersion = 0x0001;
  std::snprintf(data->szDescription, sizeof data->szDescription, "VELD loopback CPI-C");
  std::lock_guard<std::mutex> g(gMu);
  gStarted = true;
  return 0;
}

WCPIC_EXPORT void platLibraryAttach(const PlatLibraryServices *services) {
  std::lock_guard<std::mutex> g(gMu);
  gServices = services;
}

WCPIC_EXPORT BOOL WinCPICCleanup() {
  // Outstanding operations finish first.
  std::vector<std::shared_ptr<Pending>> outstanding;
  {
    std::lock_guard<std::mutex> g(gMu);
    for (auto &e : gConvs)
      if (e.second.pending) outstanding.push_back(e.second.pending);
  }
  for (auto &p : outstanding)
    if (p->worker.joinable()) p->worker.join();
  std::lock_guard<std::mutex> g(gMu);
  for (auto &e : gConvs) endConnection(e.second, true);
  gConvs.clear();
  const bool was = gStarted;
  gStarted = false;
  return was ? TRUE : FALSE;
}

#ifndef WCPIC_WITHOUT_EVENTS
WCPIC_EXPORT void WinCPICSetEvent(unsigned char *conv, HANDLE event, CM_INT32 *rc) {
  std::lock_guard<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (c) c->event = event;
  *rc = c ? CM_OK : CM_PROGRAM_PARAMETER_CHECK;
}

WCPIC_EXPORT void WinCPICExtractEvent(unsigned char *conv, HANDLE *event, CM_INT32 *rc) {
  std::lock_guard<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (c && event) *event = c->event;
  if (c) c->event = nullptr;
  if (c && c->ended && !c->pending) gConvs.erase(idOf(conv));
  *rc = c && event ? CM_OK : CM_PROGRAM_PARAMETER_CHECK;
}
#endif

WCPIC_EXPORT void cminit(unsigned char *conv, unsigned char *symDest, CM_INT32 *rc) {
  std::lock_guard<std::mutex> g(gMu);
  if (!gStarted) {
    *rc = CM_PRODUCT_SPECIFIC_ERROR;
    return;
  }
  Conv c;
  const std::string dest = symDest ? fixedText(symDest, 8) : std::string();
  if (!dest.empty()) {
    // Side information: the partner LU, TP name and mode name of the destination.
    char lu[18] = {}, tp[65] = {}, mode[9] = {};
    FILE *f = tableName(dest) ? std::fopen(stateFile("side", dest).c_str(), "r") : nullptr;
    const int n = f ? std::fscanf(f, "%17s %64s %8s", lu, tp, mode) : 0;
    if (f) std::fclose(f);
    if (n < 2) {
      *rc = CM_PROGRAM_PARAMETER_CHECK;
      return;
    }
    c.partnerLu = lu, c.tpName = tp, c.modeName = mode;
  }
  const uint64_t id = gNextId++;
  gConvs[id] = c;
  std::memcpy(conv, &id, sizeof id);
  *rc = CM_OK;
}

static void cmsplnNow(unsigned char *conv, unsigned char *name, CM_INT32 *len, CM_INT32 *rc) {
  *rc = setText(conv, name, len, &Conv::partnerLu, 17);
}
static void cmstpnNow(unsigned char *conv, unsigned char *name, CM_INT32 *len, CM_INT32 *rc) {
  *rc = setText(conv, name, len, &Conv::tpName, 64);
}
static void cmsmnNow(unsigned char *conv, unsigned char *name, CM_INT32 *len, CM_INT32 *rc) {
  *rc = setText(conv, name, len, &Conv::modeName, 8);
}
static void cmspmNow(unsigned char *conv, CM_INT32 *v, CM_INT32 *rc) { *rc = setNumber(conv, v, nullptr); }
static void cmsctNow(unsigned char *conv, CM_INT32 *v, CM_INT32 *rc) { *rc = setNumber(conv, v, nullptr); }
static void cmsrtNow(unsigned char *conv, CM_INT32 *v, CM_INT32 *rc) { *rc = setNumber(conv, v, nullptr); }
static void cmsslNow(unsigned char *conv, CM_INT32 *v, CM_INT32 *rc) { *rc = setNumber(conv, v, nullptr); }
static void cmsstNow(unsigned char *conv, CM_INT32 *v, CM_INT32 *rc) { *rc = setNumber(conv, v, &Conv::sendType); }
static void cmsdtNow(unsigned char *conv, CM_INT32 *v, CM_INT32 *rc) {
  *rc = setNumber(conv, v, &Conv::deallocType);
}

static void cmallcNow(unsigned char *conv, CM_INT32 *rc) {
  std::unique_lock<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (!c || c->fd >= 0) {
    *rc = c ? CM_PROGRAM_STATE_CHECK : CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  Conv work = *c;
  g.unlock();
  const CM_INT32 r = allocate(work);
  g.lock();
  c = find(conv);
  if (c && r == CM_OK) c->fd = work.fd;
  else if (work.fd >= 0) ::close(work.fd);
  // A conversation that could not be allocated is gone, as after any
  // allocation failure (once the result of an operation that completes
  // later has been taken).
  if (c && r != CM_OK) {
    if (c->pending) c->ended = true;
    else gConvs.erase(idOf(conv));
  }
  *rc = c ? r : CM_PROGRAM_PARAMETER_CHECK;
}

// Ends a conversation: its connection closes (abnormally for an abend)
// and it leaves the table, unless an event is still to be handed back or
// an operation's result is still to be taken.
static bool deallocate(unsigned char *conv, bool abend) {
  std::lock_guard<std::mutex> g(gMu);
  auto it = gConvs.find(idOf(conv));
  if (it == gConvs.end()) return false;
  endConnection(it->second, abend);
  it->second.ended = true;
  if (it->second.event == nullptr && !it->second.pending) gConvs.erase(it);
  return true;
}

// In a completion mode other than "now", starts the call's work on a
// thread of its own and answers CM_OPERATION_INCOMPLETE; false when the
// call is to complete now (also for an unknown conversation, which the
// call itself refuses).
static bool completeLater(unsigned char *conv, CM_INT32 *rc, std::function<CM_INT32()> work) {
  const Completion mode = completion();
  if (mode == Completion::Now) return false;
  std::lock_guard<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (!c) return false;
  if (c->pending) {
    *rc = CM_PROGRAM_STATE_CHECK; // the outstanding operation has not been waited for
    return true;
  }
  auto pending = std::make_shared<Pending>();
  HANDLE event = mode == Completion::Unsignalled ? nullptr : c->event;
  pending->worker = std::thread([pending, event, work = std::move(work)] {
    const CM_INT32 r = work();
    {
      std::lock_guard<std::mutex> done(gMu);
      pending->rc = r;
      pending->done = true;
    }
    gDone.notify_all();
    if (event && gServices && gServices->setEvent) gServices->setEvent(event);
  });
  c->pending = std::move(pending);
  *rc = CM_OPERATION_INCOMPLETE;
  return true;
}

// The connection of an allocated conversation, or -1.
static int connectionOf(unsigned char *conv, Conv *copy = nullptr) {
  std::lock_guard<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (c && copy) *copy = *c;
  return c ? c->fd : -1;
}

#ifndef WCPIC_WITHOUT_CMSEND
static void cmsendNow(unsigned char *conv, unsigned char *buf, CM_INT32 *len, CM_INT32 *rts, CM_INT32 *rc) {
  Conv c;
  const int fd = connectionOf(conv, &c);
  if (rts) *rts = 0;
  if (fd < 0 || !len || *len < 0 || (*len > 0 && !buf)) {
    *rc = fd < 0 ? CM_PROGRAM_STATE_CHECK : CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  if (!writeAll(fd, buf, static_cast<size_t>(*len))) {
    *rc = CM_RESOURCE_FAILURE_NO_RETRY;
    return;
  }
  if (c.sendType == CM_SEND_AND_DEALLOCATE) deallocate(conv, false);
  *rc = CM_OK;
}
#endif

static void cmrcvNow(unsigned char *conv, unsigned char *buf, CM_INT32 *wanted, CM_INT32 *dataReceived,
                     CM_INT32 *received, CM_INT32 *statusReceived, CM_INT32 *rts, CM_INT32 *rc) {
  Conv c;
  const int fd = connectionOf(conv, &c);
  *received = 0;
  *dataReceived = CM_NO_DATA_RECEIVED;
  *statusReceived = 0;
  if (rts) *rts = 0;
  if (fd < 0 || c.ended || *wanted < 0 || (*wanted > 0 && !buf)) {
    *rc = fd < 0 || c.ended ? CM_PROGRAM_STATE_CHECK : CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  if (*wanted == 0) {
    // Asking for no data gives the turn to send.
    *statusReceived = CM_SEND_RECEIVED;
    *rc = CM_OK;
    return;
  }
  if (!waitReadable(fd)) {
    *rc = CM_RESOURCE_FAILURE_NO_RETRY;
    return;
  }
  ssize_t r;
  do r = ::recv(fd, buf, static_cast<size_t>(*wanted), 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    *rc = CM_RESOURCE_FAILURE_NO_RETRY;
    return;
  }
  if (r == 0) {
    std::lock_guard<std::mutex> g(gMu);
    if (Conv *live = find(conv)) live->ended = true;
    *rc = CM_DEALLOCATED_NORMAL;
    return;
  }
  *received = static_cast<CM_INT32>(r);
  *dataReceived = CM_COMPLETE_DATA_RECEIVED;
  *rc = CM_OK;
}

static void cmserrNow(unsigned char *conv, CM_INT32 *rts, CM_INT32 *rc) {
  if (rts) *rts = 0;
  *rc = connectionOf(conv) >= 0 ? CM_OK : CM_PROGRAM_STATE_CHECK;
}

static void cmflusNow(unsigned char *conv, CM_INT32 *rc) {
  *rc = connectionOf(conv) >= 0 ? CM_OK : CM_PROGRAM_STATE_CHECK;
}

static void cmdealNow(unsigned char *conv, CM_INT32 *rc) {
  Conv c;
  connectionOf(conv, &c);
  *rc = deallocate(conv, c.deallocType == CM_DEALLOCATE_ABEND) ? CM_OK : CM_PROGRAM_PARAMETER_CHECK;
}

static void cmecsNow(unsigned char *conv, CM_INT32 *state, CM_INT32 *rc) {
  std::lock_guard<std::mutex> g(gMu);
  Conv *c = find(conv);
  if (!c) {
    *rc = CM_PROGRAM_PARAMETER_CHECK;
    return;
  }
  *state = c->fd < 0 ? 2 /* initialize */ : CM_SEND_STATE;
  *rc = CM_OK;
}

// The calls that may complete later: each runs its work now, or on a
// thread of its own in the modes that complete later.
#define WCPIC_LATER(call, ...)                                                                                         \
  if (completeLater(conv, rc, [=] {                                                                                    \
        CM_INT32 r = CM_PRODUCT_SPECIFIC_ERROR;                                                                        \
        call(__VA_ARGS__, &r);                                                                                         \
        return r;                                                                                                      \
      }))                                                                                                              \
    return;                                                                                                            \
  call(__VA_ARGS__, rc)

#define WCPIC_TEXT_CALL(name)                                                                                          \
  WCPIC_EXPORT void name(unsigned char *conv, unsigned char *text, CM_INT32 *len, CM_INT32 *rc) {                      \
    WCPIC_LATER(name##Now, conv, text, len);                                                                           \
  }
#define WCPIC_NUMBER_CALL(name)                                                                                        \
  WCPIC_EXPORT void name(unsigned char *conv, CM_INT32 *value, CM_INT32 *rc) { WCPIC_LATER(name##Now, conv, value); }
WCPIC_TEXT_CALL(cmspln)
WCPIC_TEXT_CALL(cmstpn)
WCPIC_TEXT_CALL(cmsmn)
WCPIC_NUMBER_CALL(cmspm)
WCPIC_NUMBER_CALL(cmsct)
WCPIC_NUMBER_CALL(cmsrt)
WCPIC_NUMBER_CALL(cmssl)
WCPIC_NUMBER_CALL(cmsst)
WCPIC_NUMBER_CALL(cmsdt)
WCPIC_NUMBER_CALL(cmecs)

WCPIC_EXPORT void cmallc(unsigned char *conv, CM_INT32 *rc) { WCPIC_LATER(cmallcNow, conv); }
#ifndef WCPIC_WITHOUT_CMSEND
WCPIC_EXPORT void cmsend(unsigned char *conv, unsigned char *buf, CM_INT32 *len, CM_INT32 *rts, CM_INT32 *rc) {
  WCPIC_LATER(cmsendNow, conv, buf, len, rts);
}
#endif
WCPIC_EXPORT void cmrcv(unsigned char *conv, unsigned char *buf, CM_INT32 *wanted, CM_INT32 *dataReceived,
                        CM_INT32 *received, CM_INT32 *statusReceived, CM_INT32 *rts, CM_INT32 *rc) {
  WCPIC_LATER(cmrcvNow, conv, buf, wanted, dataReceived, received, statusReceived, rts);
}
WCPIC_EXPORT void cmserr(unsigned char *conv, CM_INT32 *rts, CM_INT32 *rc) { WCPIC_LATER(cmserrNow, conv, rts); }
WCPIC_EXPORT void cmflus(unsigned char *conv, CM_INT32 *rc) { WCPIC_LATER(cmflusNow, conv); }
WCPIC_EXPORT void cmdeal(unsigned char *conv, CM_INT32 *rc) { WCPIC_LATER(cmdealNow, conv); }

// Waits for the conversation's outstanding operation and hands over its
// return code; with none outstanding the conversation's code is CM_OK.
WCPIC_EXPORT void cmwait(unsigned char *conv, CM_INT32 *convRc, CM_INT32 *rc) {
  std::shared_ptr<Pending> pending;
  {
    std::unique_lock<std::mutex> g(gMu);
    Conv *c = find(conv);
    if (!c) {
      *rc = CM_PROGRAM_PARAMETER_CHECK;
      return;
    }
    pending = std::move(c->pending);
    if (pending) gDone.wait(g, [&] { return pending->done; });
    if (convRc) *convRc = pending ? pending->rc : CM_OK;
    // A conversation that ended meanwhile leaves once nothing is to be
    // handed back.
    c = find(conv);
    if (c && c->ended && c->event == nullptr) gConvs.erase(idOf(conv));
  }
  if (pending && pending->worker.joinable()) pending->worker.join();
  *rc = pending && completion() == Completion::WaitFails ? CM_PRODUCT_SPECIFIC_ERROR : CM_OK;
}

// The calls the client binds but never makes.
#define WCPIC_UNSUPPORTED(name)                                                                                        \
  WCPIC_EXPORT void name(unsigned char *, CM_INT32 *rc) {                                                              \
    if (rc) *rc = CM_PRODUCT_SPECIFIC_ERROR;                                                                           \
  }
WCPIC_UNSUPPORTED(cmaccp)
WCPIC_UNSUPPORTED(cmcfm)
WCPIC_UNSUPPORTED(cmcfmd)
WCPIC_UNSUPPORTED(cmect)
WCPIC_UNSUPPORTED(cmemn)
WCPIC_UNSUPPORTED(cmepln)
WCPIC_UNSUPPORTED(cmesl)
WCPIC_UNSUPPORTED(cmptr)
WCPIC_UNSUPPORTED(cmrts)
WCPIC_UNSUPPORTED(cmsed)
WCPIC_UNSUPPORTED(cmsf)
WCPIC_UNSUPPORTED(cmsld)
WCPIC_UNSUPPORTED(cmsptr)
WCPIC_UNSUPPORTED(cmsrc)
WCPIC_UNSUPPORTED(cmtrts)
WCPIC_UNSUPPORTED(xcscst)
