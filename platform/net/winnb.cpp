// NetBIOS on loopback TCP (winnb.h). A name-table file is named by the
// name's 16 bytes in hex and holds "pid port"; an entry whose owner has gone
// counts as free. A call connects to the port and sends the caller's name
// (16 bytes); every message after that is a 32-bit length in network order
// and the bytes. Sessions and names are shared pointers, so that a hang-up
// or a delete from one thread never closes a descriptor another thread is
// still waiting on: it shuts the socket down, and the last holder closes it.

#include "winnb.h"

#include "platsettings.h"
#include "plattable.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs one network control block to its end on the calling thread. Netbios hands it to run, which
// checks the adapter and picks a handler; the handler leaves its results in the block and returns
// the code. An adapter must be reset first, then a name added, and only then can that name call or
// listen, which yields the session number that send, receive and hang-up look up. Names, sessions,
// reset flags and number counters share one mutex, which is released before a handler waits on a
// socket, so that another thread can hang up or delete meanwhile.
constexpr int kLanas = 8;
constexpr int kHalfSecondMs = 500;
// ncb_length is a WORD, so doSend cannot exceed this; doRecv checks it before allocating for a
// length read from the wire.
constexpr uint32_t kMaxMessage = 65535;

using Name = std::array<UCHAR, NCBNAMSZ>;

// Closes its descriptor when destroyed, so it is shared by pointer; a copy would close the same
// number twice.
struct Socket {
  explicit Socket(int f) : fd(f) {}
  ~Socket() { ::close(fd); }
  int fd;
};

struct NameEntry {
  std::shared_ptr<Socket> listener;
  std::string file;
  UCHAR number;
  int lana;
};

struct Session {
  std::shared_ptr<Socket> sock;
  int lana;
  // Taken from the NCB that made the session; those of later sends and receives do not change
  // them.
  int rtoMs, stoMs;   // 0: no time-out
  std::vector<UCHAR> rest;  // the unread part of the last message
  size_t restPos = 0;
};

std::mutex gMu;
bool gReset[kLanas];
std::map<Name, NameEntry> gNames;
std::map<UCHAR, std::shared_ptr<Session>> gSessions;
UCHAR gNextNum = 1, gNextLsn = 0;

Name nameOf(const UCHAR *p) {
  Name n;
  std::memcpy(n.data(), p, NCBNAMSZ);
  return n;
}

// Two hex digits per byte, 32 in all, so spaces and control bytes in a name are harmless in a
// path: 'A' becomes "41", a space "20".
std::string tableFile(const Name &n) {
  std::string dir = platStateSubdir("netbios");
  if (dir.empty()) return {};
  std::string f = dir + "/";
  char b[4];
  for (UCHAR c : n) std::snprintf(b, sizeof b, "%02X", c), f += b;
  return f;
}


// The caller holds gMu and must not use the iterator afterwards.
void dropName(std::map<Name, NameEntry>::iterator it) {
  ::shutdown(it->second.listener->fd, SHUT_RDWR); // a pending listen returns
  ::unlink(it->second.file.c_str());
  gNames.erase(it);
}

// Also needs gMu held. A send or receive in progress keeps its own pointer to the session and ends
// through the shutdown.
void dropSession(std::map<UCHAR, std::shared_ptr<Session>>::iterator it) {
  ::shutdown(it->second->sock->fd, SHUT_RDWR);
  gSessions.erase(it);
}

// Waits until fd is ready for events, up to ms (0: no limit). False on time-out.
bool waitReady(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms > 0 ? ms : -1);
    if (r < 0 && errno == EINTR) continue;
    // A poll error counts as ready, so that the recv or send that follows reports the failure.
    return r != 0;
  }
}

// All n bytes, or a NetBIOS code: NRC_CMDTMO, NRC_SCLOSED (ended by the
// peer before the first byte), NRC_SABORT (cut in the middle or failed).
UCHAR recvAll(int fd, UCHAR *p, size_t n, int ms, bool first) {
  size_t got = 0;
  while (got < n) {
    // The limit applies to each wait, not to the whole transfer; a peer that keeps delivering
    // pieces in time does not run into it.
    if (!waitReady(fd, POLLIN, ms)) return NRC_CMDTMO;
    ssize_t r = ::recv(fd, p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return first && got == 0 ? NRC_SCLOSED : NRC_SABORT;
    if (r < 0) return NRC_SABORT;
    got += static_cast<size_t>(r);
  }
  return NRC_GOODRET;
}

UCHAR sendAll(int fd, const UCHAR *p, size_t n, int ms) {
  size_t put = 0;
  while (put < n) {
    if (!waitReady(fd, POLLOUT, ms)) return NRC_CMDTMO;
    // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the process.
    ssize_t w = ::send(fd, p + put, n - put, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return NRC_SABORT;
    put += static_cast<size_t>(w);
  }
  return NRC_GOODRET;
}

int loopbackSocket(sockaddr_in &a, unsigned port) {
  a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Needs gMu held. Goes round 1 to 254 from the last number given (254 % 254 + 1 is 1), so a freed
// number is not handed out again at once. 0 is no session number and means that all are taken.
UCHAR newLsn() {
  for (int i = 0; i < 254; ++i) {
    gNextLsn = static_cast<UCHAR>(gNextLsn % 254 + 1);
    if (!gSessions.count(gNextLsn)) return gNextLsn;
  }
  return 0;
}

UCHAR addSession(NCB *ncb, int fd) {
  auto s = std::make_shared<Session>();
  s->sock = std::make_shared<Socket>(fd);
  s->lana = ncb->ncb_lana_num;
  // An ncb_rto of 6 becomes 3000 ms; 0 stays 0, which waitReady takes as no limit.
  s->rtoMs = ncb->ncb_rto * kHalfSecondMs;
  s->stoMs = ncb->ncb_sto * kHalfSecondMs;
  std::lock_guard<std::mutex> g(gMu);
  const UCHAR lsn = newLsn();
  if (!lsn) return NRC_LOCTFUL;
  gSessions[lsn] = s;
  ncb->ncb_lsn = lsn;
  return NRC_GOODRET;
}

// The returned pointer keeps the socket open after the lock is released, even if the session is
// dropped meanwhile. A session number used with another adapter counts as unknown.
std::shared_ptr<Session> sessionOf(const NCB *ncb) {
  std::lock_guard<std::mutex> g(gMu);
  auto it = gSessions.find(ncb->ncb_lsn);
  if (it == gSessions.end() || it->second->lana != ncb->ncb_lana_num) return nullptr;
  return it->second;
}

UCHAR doReset(NCB *ncb) {
  std::lock_guard<std::mutex> g(gMu);
  const int lana = ncb->ncb_lana_num;
  for (auto it = gNames.begin(); it != gNames.end();) {
    // Taken before the drop, because erasing makes the current iterator invalid.
    auto next = std::next(it);
    if (it->second.lana == lana) dropName(it);
    it = next;
  }
  for (auto it = gSessions.begin(); it != gSessions.end();) {
    auto next = std::next(it);
    if (it->second->lana == lana) dropSession(it);
    it = next;
  }
  gReset[lana] = true;
  return NRC_GOODRET;
}

UCHAR doAddName(NCB *ncb) {
  const Name n = nameOf(ncb->ncb_name);
  // Held to the end, so that two threads cannot both find the name free and add it.
  std::lock_guard<std::mutex> g(gMu);
  if (gNames.count(n)) return NRC_DUPNAME;
  const std::string file = tableFile(n);
  if (file.empty()) return NRC_SYSTEM;
  int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f < 0 && errno == EEXIST) {
    long pid;
    unsigned port;
    // gNames has already shown that this process does not hold the name, so a file with our own
    // process id was left by an earlier process with the same id.
    if (platReadTableEntry(file, pid, port) && platProcessAlive(pid) && pid != getpid()) return NRC_LOCAL;
    ::unlink(file.c_str()); // left by a process that has gone
    f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (f < 0) return errno == EEXIST ? NRC_LOCAL : NRC_SYSTEM;
  sockaddr_in a;
  int s = loopbackSocket(a, 0);
  socklen_t len = sizeof a;
  // The socket listens before its port is written, so whoever reads the entry can connect at once.
  bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(s, 8) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0;
  const std::string text = std::to_string(getpid()) + " " + std::to_string(ntohs(a.sin_port)) + "\n";
  ok = ok && ::write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(f);
  if (!ok) {
    if (s >= 0) ::close(s);
    ::unlink(file.c_str());
    return NRC_SYSTEM;
  }
  NameEntry e{std::make_shared<Socket>(s), file, 0, ncb->ncb_lana_num};
  gNextNum = static_cast<UCHAR>(gNextNum % 253 + 2);
  e.number = gNextNum;
  gNames[n] = e;
  ncb->ncb_num = e.number;
  return NRC_GOODRET;
}

UCHAR doDelName(NCB *ncb) {
  std::lock_guard<std::mutex> g(gMu);
  auto it = gNames.find(nameOf(ncb->ncb_name));
  if (it == gNames.end() || it->second.lana != ncb->ncb_lana_num) return NRC_NAMERR;
  dropName(it);
  return NRC_GOODRET;
}

// Handing out the listener under the lock lets doListen wait on it without the lock while the name
// may be deleted.
bool ownsName(const NCB *ncb, std::shared_ptr<Socket> *listener = nullptr) {
  std::lock_guard<std::mutex> g(gMu);
  auto it = gNames.find(nameOf(ncb->ncb_name));
  if (it == gNames.end() || it->second.lana != ncb->ncb_lana_num) return false;
  if (listener) *listener = it->second.listener;
  return true;
}

UCHAR doCall(NCB *ncb) {
  if (!ownsName(ncb)) return NRC_NAMERR;
  const std::string file = tableFile(nameOf(ncb->ncb_callname));
  long pid;
  unsigned port;
  // The called name may belong to this same process, whose own id counts as alive.
  if (file.empty() || !platReadTableEntry(file, pid, port) || !platProcessAlive(pid)) return NRC_NOCALL;
  sockaddr_in a;
  int s = loopbackSocket(a, port);
  if (s < 0) return NRC_NORES;
  // The connect succeeds once the listening socket's backlog takes it, so a call can complete
  // before the other side issues its NCBLISTEN. The name sent here is what doListen reads as the
  // caller.
  if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      sendAll(s, ncb->ncb_name, NCBNAMSZ, ncb->ncb_sto * kHalfSecondMs) != NRC_GOODRET) {
    ::close(s);
    return NRC_NOCALL;
  }
  UCHAR rc = addSession(ncb, s);
  if (rc != NRC_GOODRET) ::close(s);
  return rc;
}

UCHAR doListen(NCB *ncb) {
  std::shared_ptr<Socket> listener;
  if (!ownsName(ncb, &listener)) return NRC_NAMERR;
  for (;;) {
    int s = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0 && errno == EINTR) continue;
    if (s < 0) return NRC_NAMERR; // the name was deleted while waiting
    UCHAR caller[NCBNAMSZ];
    if (recvAll(s, caller, NCBNAMSZ, 0, true) != NRC_GOODRET) {
      ::close(s);
      continue; // a caller that went away before it was taken
    }
    std::memcpy(ncb->ncb_callname, caller, NCBNAMSZ);
    UCHAR rc = addSession(ncb, s);
    if (rc != NRC_GOODRET) ::close(s);
    return rc;
  }
}

UCHAR doSend(NCB *ncb) {
  auto s = sessionOf(ncb);
  if (!s) return NRC_SNUMOUT;
  if (ncb->ncb_length > 0 && !ncb->ncb_buffer) return 0x07; // illegal buffer address
  UCHAR head[4];
  const uint32_t n = htonl(ncb->ncb_length);
  std::memcpy(head, &n, 4);
  // A length of 0 sends the header alone, and the receiver gets an empty message.
  UCHAR rc = sendAll(s->sock->fd, head, 4, s->stoMs);
  if (rc == NRC_GOODRET) rc = sendAll(s->sock->fd, ncb->ncb_buffer, ncb->ncb_length, s->stoMs);
  return rc;
}

UCHAR doRecv(NCB *ncb) {
  auto s = sessionOf(ncb);
  if (!s) return NRC_SNUMOUT;
  // A new message is read only when the last one is used up; until then receives are served from
  // rest without touching the socket.
  if (s->restPos >= s->rest.size()) {
    UCHAR head[4];
    UCHAR rc = recvAll(s->sock->fd, head, 4, s->rtoMs, true);
    if (rc != NRC_GOODRET) return rc;
    uint32_t n;
    std::memcpy(&n, head, 4);
    n = ntohl(n);
    if (n > kMaxMessage) return NRC_SABORT;
    s->rest.assign(n, 0);
    s->restPos = 0;
    rc = recvAll(s->sock->fd, s->rest.data(), n, s->rtoMs, false);
    if (rc != NRC_GOODRET) return rc == NRC_CMDTMO ? NRC_SABORT : rc; // a message is never half taken
  }
  // With a 100-byte message and room for 60, the first receive gives 60 bytes and NRC_INCOMP, the
  // next gives 40 and NRC_GOODRET. ncb_length is overwritten with the count, so the caller sets it
  // again before each receive.
  const size_t n = std::min<size_t>(ncb->ncb_length, s->rest.size() - s->restPos);
  if (n && !ncb->ncb_buffer) return 0x07;
  if (n) std::memcpy(ncb->ncb_buffer, s->rest.data() + s->restPos, n);
  s->restPos += n;
  ncb->ncb_length = static_cast<WORD>(n);
  return s->restPos < s->rest.size() ? NRC_INCOMP : NRC_GOODRET;
}

// Any unread rest of a message goes with the session.
UCHAR doHangUp(NCB *ncb) {
  std::lock_guard<std::mutex> g(gMu);
  auto it = gSessions.find(ncb->ncb_lsn);
  if (it == gSessions.end() || it->second->lana != ncb->ncb_lana_num) return NRC_SNUMOUT;
  dropSession(it);
  return NRC_GOODRET;
}

UCHAR run(NCB *ncb) {
  // Clears the flag bit, so 0x90 runs as NCBCALL (0x10).
  const UCHAR cmd = ncb->ncb_command & ~ASYNCH;
  if (ncb->ncb_lana_num >= kLanas) return NRC_BRIDGE;
  // Comes before the check below, since a reset is what sets the flag.
  if (cmd == NCBRESET) return doReset(ncb);
  {
    // The block ends the lock before the switch; the handlers lock gMu themselves and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> g(gMu);
    if (!gReset[ncb->ncb_lana_num]) return NRC_ENVNOTDEF;
  }
  switch (cmd) {
  case NCBADDNAME: return doAddName(ncb);
  case NCBDELNAME: return doDelName(ncb);
  case NCBCALL: return doCall(ncb);
  case NCBLISTEN: return doListen(ncb);
  case NCBSEND: return doSend(ncb);
  case NCBRECV: return doRecv(ncb);
  case NCBHANGUP: return doHangUp(ncb);
  default: return NRC_ILLCMD;
  }
}

} // namespace

UCHAR Netbios(PNCB ncb) {
  if (!ncb) return 0x39; // the NCB address is not valid
  ncb->ncb_cmd_cplt = NRC_PENDING;
  const UCHAR rc = run(ncb);
  ncb->ncb_retcode = rc;
  ncb->ncb_cmd_cplt = rc;
  // Both codes are in place before the post routine runs. The block is not touched after it, so
  // the routine may reuse the block.
  if ((ncb->ncb_command & ASYNCH) && ncb->ncb_post) ncb->ncb_post(ncb);
  return rc;
}
