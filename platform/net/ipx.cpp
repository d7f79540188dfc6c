// IPX/SPX on loopback TCP (ipx.h). A table entry is a file named by the
// address in hex ("NNNNNNNN.MMMMMMMMMMMM.SSSS") holding the owner's process
// id and the loopback port; an entry whose owner has gone counts as absent.

#include "ipx.h"

#include "platsettings.h"
#include "plattable.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Maps IPX addresses onto loopback TCP ports, so that two processes meet through a file both can
// name. A bind claims the address by creating its file, lets the system pick a port and writes it
// there; a connect reads the file and goes to that port. Sockets must come from ipxSocket, since
// bind and connect refuse one that is missing from the shared set. That set and the map of entries
// are guarded by one mutex, and ipxForget clears a socket from both.
std::mutex gMu;
std::set<SOCKET> gSockets;                 // sockets made as IPX sockets
std::map<SOCKET, std::string> gEntries;    // table entries they made

int failWith(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// Plain char may be signed, so each byte goes through unsigned char; without that 0xFF could print
// as FFFFFFFF. Network 00 00 00 01, node 02 00 00 00 00 0A and socket 0x4000 give
// "00000001.02000000000A.4000", 26 characters.
std::string entryName(const SOCKADDR_IPX &a) {
  char b[40];
  auto u = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)); };
  std::snprintf(b, sizeof b, "%02X%02X%02X%02X.%02X%02X%02X%02X%02X%02X.%04X", u(a.sa_netnum[0]), u(a.sa_netnum[1]),
                u(a.sa_netnum[2]), u(a.sa_netnum[3]), u(a.sa_nodenum[0]), u(a.sa_nodenum[1]), u(a.sa_nodenum[2]),
                u(a.sa_nodenum[3]), u(a.sa_nodenum[4]), u(a.sa_nodenum[5]), ntohs(a.sa_socket));
  return b;
}


// The cast keeps the length comparison signed, so a negative namelen is refused. Copying the
// address out means the caller's buffer needs no particular alignment.
bool ipxAddress(const sockaddr *name, int namelen, SOCKADDR_IPX &a) {
  if (!name || namelen < static_cast<int>(sizeof a)) return false;
  std::memcpy(&a, name, sizeof a);
  return a.sa_family == AF_IPX_WINSOCK;
}

sockaddr_in loopback(unsigned port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return in;
}

} // namespace

SOCKET ipxSocket(int type, int protocol) {
  if (type != SOCK_STREAM) {
    WSASetLastError(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (protocol != NSPROTO_SPX && protocol != NSPROTO_SPXII) {
    WSASetLastError(WSAEPROTONOSUPPORT);
    return INVALID_SOCKET;
  }
  SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return s;
  std::lock_guard<std::mutex> g(gMu);
  gSockets.insert(s);
  return s;
}

bool ipxIsSocket(SOCKET s) {
  std::lock_guard<std::mutex> g(gMu);
  return gSockets.count(s) != 0;
}

int ipxBind(SOCKET s, const sockaddr *name, int namelen) {
  SOCKADDR_IPX a;
  if (!ipxAddress(name, namelen, a)) return failWith(WSAEFAULT);
  if (!ipxIsSocket(s)) return failWith(WSAEAFNOSUPPORT);
  sockaddr_in in = loopback(0);
  if (a.sa_socket == 0) return winsock::bind(s, reinterpret_cast<sockaddr *>(&in), sizeof in);
  const std::string dir = platStateSubdir("ipx");
  if (dir.empty()) return failWith(WSAENETDOWN);
  const std::string file = dir + "/" + entryName(a);
  // O_EXCL makes the creation itself the claim: when two processes bind a free address at once,
  // only one creates the file.
  int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f < 0 && errno == EEXIST) {
    long pid;
    unsigned port;
    // A live owner blocks the address even when it is this process, through an earlier bind of its
    // own.
    if (platReadTableEntry(file, pid, port) && platProcessAlive(pid)) return failWith(WSAEADDRINUSE);
    ::unlink(file.c_str()); // left by a process that has gone
    f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  // EEXIST here means that another process created the file between the unlink and the second
  // open.
  if (f < 0) return failWith(errno == EEXIST ? WSAEADDRINUSE : WSAEACCES);
  int rc = winsock::bind(s, reinterpret_cast<sockaddr *>(&in), sizeof in);
  int len = sizeof in;
  // With port 0 the number is known only after the bind, so it is read back before the entry is
  // written.
  if (rc == 0) rc = winsock::getsockname(s, reinterpret_cast<sockaddr *>(&in), &len);
  const std::string text = std::to_string(getpid()) + " " + std::to_string(ntohs(in.sin_port)) + "\n";
  if (rc != 0 || ::write(f, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    const int err = rc != 0 ? WSAGetLastError() : WSAENOBUFS;
    ::close(f);
    ::unlink(file.c_str());
    return failWith(err);
  }
  ::close(f);
  // Locked only now, because ipxIsSocket takes the same non-recursive mutex.
  std::lock_guard<std::mutex> g(gMu);
  gEntries[s] = file;
  return 0;
}

int ipxConnect(SOCKET s, const sockaddr *name, int namelen) {
  SOCKADDR_IPX a;
  if (!ipxAddress(name, namelen, a)) return failWith(WSAEFAULT);
  if (!ipxIsSocket(s)) return failWith(WSAEAFNOSUPPORT);
  const std::string file = platSettings().stateDir + "/ipx/" + entryName(a);
  long pid;
  unsigned port;
  // To the client a missing, malformed or stale entry looks the same as nobody listening.
  if (!platReadTableEntry(file, pid, port) || !platProcessAlive(pid)) return failWith(WSAECONNREFUSED);
  sockaddr_in in = loopback(port);
  return winsock::connect(s, reinterpret_cast<sockaddr *>(&in), sizeof in);
}

// Does nothing for a socket that was never recorded. Without it a later socket given the same
// number would still count as IPX.
void ipxForget(SOCKET s) {
  std::lock_guard<std::mutex> g(gMu);
  gSockets.erase(s);
  auto it = gEntries.find(s);
  if (it == gEntries.end()) return;
  ::unlink(it->second.c_str());
  gEntries.erase(it);
}
