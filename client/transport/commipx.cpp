// The IPX/SPX method (commipx.h).

#include "commipx.h"

#include "commdump.h"
#include "ipx.h"
#include "ntutil.h"
#include "procopts.h"
#include "pscomtcp.h"
#include "sesslog.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Carries the session's byte stream over a Winsock SPX or SPX II stream socket. IpxInit starts
// Winsock and sets the blocking hook, then IpxOpen takes the send buffer and connects. Writes
// collect in that buffer, which is sent when more bytes come than fit, before a read, on a flush
// and at the close. The state lives in the IpxConnection laid over the comm object's connArea,
// where sendPos minus sendBuf is the number of bytes waiting. The option block in methodOpts
// supplies the server address and buffer size, so it must be filled before the open.
IpxConnection *ipxConn(CommObj *c) { return reinterpret_cast<IpxConnection *>(c->connArea); }

namespace {

constexpr uint32_t kDefaultIpxBuffer = 16384;

// Entry and exit lines of every operation, under ENTER or COMM.
void edge(const char *fn, const char *what) {
  // ENTER wins when both flags are on, so each line is written once.
  const int flag = sessTraceOn(TF_ENTER) ? TF_ENTER : TF_COMM;
  sessTracef(flag, "%s(): %s.\n", fn, what);
}

// The destructor writes the exit line, so early returns are traced too. Only the pointer to the
// name is kept; callers pass literals.
struct Scope {
  explicit Scope(const char *f) : fn(f) { edge(fn, "Entry"); }
  ~Scope() { edge(fn, "Exit"); }
  const char *fn;
};

// The whole chunk under COMMDETAIL, never abbreviated.
void dumpFull(const char *title, const uint8_t *p, size_t n, size_t hideFrom = 0, size_t hideTo = 0) {
  // Tested first so that the hex string is not built when nobody will see it.
  if (!sessTraceOn(TF_COMMDETAIL)) return;
  sessTracef(TF_COMMDETAIL, "%s", title);
  sessTracef(TF_COMMDETAIL, "%s\n", commHexLine(p, n, hideFrom, hideTo).c_str());
}

uint32_t blockU32(const CommObj *c, size_t off) { return commOptU32(c, off); }

const char *recvErrorLine(int e) {
  switch (e) {
  case WSAEINTR: return "IpxRead(): recv(): rc=WSAEINTR\n";
  case WSAEINVAL: return "IpxRead(): recv(): rc=WSAEINVAL\n";
  case WSAEWOULDBLOCK: return "IpxRead(): recv(): rc=WSAEWOULDBLOCK\n";
  case WSAEINPROGRESS: return "IpxRead(): recv(): rc=WSAEINPROGRESS\n";
  case WSAENOTSOCK: return "IpxRead(): recv(): rc=WSAENOTSOCK\n";
  case WSAEMSGSIZE: return "IpxRead(): recv(): rc=WSAEMSGSIZE\n";
  case WSAEOPNOTSUPP: return "IpxRead(): recv(): rc=WSAEOPNOTSUPP\n";
  case WSAENETDOWN: return "IpxRead(): recv(): rc=WSANENETDOWN\n";
  case WSAECONNABORTED: return "IpxRead(): recv(): rc=WSAECONNABORTED\n";
  case WSAECONNRESET: return "IpxRead(): recv(): rc=WSAECONNRESET\n";
  case WSAENOTCONN: return "IpxRead(): recv(): rc=WSAENOTCONN\n";
  case WSAESHUTDOWN: return "IpxRead(): recv(): rc=WSAESHUTDOWN\n";
  case WSANOTINITIALISED: return "IpxRead(): recv(): rc=WSANOTINITIALIZED\n";
  default: return "IpxRead(): recv(): rc=UNKNOWN\n";
  }
}

// The null pointers are also the mark of a closed connection: IpxWrite, IpxFlush and isOpen all
// test sendBuf. A second call finds nothing to free.
void freeBuffer(IpxConnection *x) {
  if (x->sendBuf) vdmemFree(x->sendBuf, __FILE__, __LINE__);
  x->sendBuf = x->sendPos = nullptr;
  x->secretFrom = x->secretTo = 0;
}

// Both halves are needed: after a failed connect the socket is still there but the buffer is gone,
// and a read must then be refused. A socket number of 0 counts as none.
bool isOpen(const IpxConnection *x) { return x->sendBuf && x->sock != INVALID_SOCKET && x->sock != 0; }

} // namespace

void fillIpxSlots(CommMethodSlots &s) {
  s.init = IpxInit;
  s.open = IpxOpen;
  s.read = IpxRead;
  s.write = IpxWrite;
  s.flush = IpxFlush;
  s.close = IpxClose;
  s.term = IpxEnd;
  s.applyInfo = setCommInfoIpx;
  s.setItem = commIpxSetItem;
  s.getItem = commIpxGetItem;
}

int IpxInit(CommObj *) {
  Scope sc("IpxInit");
  WSADATA data;
  const int rc = WSAStartup(WINSOCK_VERSION_1_1, &data);
  if (rc != 0) {
    sessLogf(TF_COMM, "IpxInit(): WSAStartup(): rc=%d\n", rc);
    const int e = WSAGetLastError();
    if (e == WSAEINVAL) sessLogf(TF_COMM, "IpxInit(): WSAStartup: rc=WSAEINVAL\n");
    else if (e == WSASYSNOTREADY) sessLogf(TF_COMM, "IpxInit(): WSAStartup: rc=WSASYSNOTREADY\n");
    else if (e == WSAVERNOTSUPPORTED) sessLogf(TF_COMM, "IpxInit(): WSAStartup: rc=WSAVERNOTSUPPORTED\n");
    else sessLogf(TF_COMM, "IpxInit(): WSAStartup: Unknown Error\n");
    return RC_IPX_FAILURE;
  }
  // Winsock 1.1 runs this hook repeatedly while a blocking call such as recv waits. It can be set
  // only after a successful WSAStartup, and IpxEnd removes it before the matching WSACleanup.
  if (!WSASetBlockingHook(reinterpret_cast<FARPROC>(psBlockingHook))) {
    sessLogf(TF_COMM, "IpxInit(): WSASetBlockingHook(): Winsock RC =%d .\n", WSAGetLastError());
    WSACleanup(); // the start-up is not left behind for a method that did not start
    return RC_IPX_FAILURE;
  }
  sessTracef(TF_COMM, "IpxInit(): Set Ipx Blocking Hook function.\n");
  return 0;
}

// On success both the buffer and the connected socket are held until IpxClose. On failure the
// buffer is already freed, but after a refused connect the socket still needs IpxClose.
int IpxOpen(CommObj *c) {
  Scope sc("IpxOpen");
  IpxConnection *x = ipxConn(c);
  uint32_t size = blockU32(c, ipxblk::kBufferSize);
  // The capacity must not be 0: IpxWrite would then copy 0 bytes per round and never finish.
  if (size == 0) size = kDefaultIpxBuffer;
  // Set before the allocation, so that a failure there leaves no stale socket number for IpxClose
  // to close.
  x->sock = INVALID_SOCKET;
  x->sendBuf = static_cast<uint8_t *>(vdmemAlloc(static_cast<long>(size), __FILE__, __LINE__));
  if (!x->sendBuf) {
    sessLogf(TF_COMM, "IpxOpen(): No Memory to allocate comm buffer.\n");
    return RC_NO_MEMORY;
  }
  x->sendPos = x->sendBuf;
  x->sendCap = size;
  x->secretFrom = x->secretTo = 0;
  sessTracef(TF_COMM, "IpxOpen(): Allocated %d Byte comm buffer.\n", static_cast<int>(size));
  const bool spx = TEST_FLAG_ON(TSF_USESPX);
  sessTracef(TF_COMM, "IpxOpen(): Creating an IPX/SPX family stream socket for the %s protocol ...\n",
             spx ? "SPX" : "SPXII");
  x->sock = winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, spx ? NSPROTO_SPX : NSPROTO_SPXII);
  if (x->sock == INVALID_SOCKET) {
    // Windows Sockets stays started: it belongs to the method's init, not
    // to this open, and later opens need it.
    sessLogf(TF_COMM, "IpxOpen: socket(): rc=%d\n", WSAGetLastError());
    freeBuffer(x);
    return RC_IPX_FAILURE;
  }
  sessTracef(TF_COMM, "IpxOpen(): Successfully created IPX socket %u .\n", static_cast<unsigned>(x->sock));

  const uint8_t *blk = c->methodOpts;
  SOCKADDR_IPX server{};
  server.sa_family = AF_IPX_WINSOCK;
  std::memcpy(server.sa_netnum, blk + ipxblk::kServerNet, 4);
  std::memcpy(server.sa_nodenum, blk + ipxblk::kServerNode, 6);
  // Copies both socket bytes in stored order, without a swap, so kServerSock1 has to be the byte
  // right after kServerSock0.
  std::memcpy(&server.sa_socket, blk + ipxblk::kServerSock0, 2);
  // The client's own end: a dynamic local address (network, node and
  // socket number 0), never the server's.
  SOCKADDR_IPX local{};
  local.sa_family = AF_IPX_WINSOCK;
  sessTracef(TF_COMM, "IpxOpen(): Attempting to bind socket %u ...\n", static_cast<unsigned>(x->sock));
  // A failed bind does not end the open. connect gives an unbound socket a local address itself,
  // so connect's answer alone decides.
  if (winsock::bind(x->sock, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    const int e = WSAGetLastError();
    sessTracef(TF_COMM, "IpxOpen(): bind failed .\n");
    if (psIsWinNT()) sessLogf(TF_COMM, "IpxOpen(): bind(): rc=%d\n", e);
    else sessTracef(TF_COMM, "IpxOpen(): bind(): rc=%d\n", e);
  }
  const uint8_t *net = blk + ipxblk::kServerNet, *node = blk + ipxblk::kServerNode;
  sessTracef(TF_COMM,
             "IpxOpen(): Attempting IPX Server Connection ...\n\n    IPX Connection Parameters:\n\n       Protocol    "
             "       %s\n       IPX Client Socket  %04x\n       IPX Server Network %02x%02x%02x%02x\n       IPX Server "
             "Node    %02x%02x%02x%02x%02x%02x\n       IPX Server Socket  %x%x%x%x\n",
             spx ? "SPX" : "SPX 2", static_cast<unsigned>(x->sock), net[0], net[1], net[2], net[3], node[0], node[1],
             node[2], node[3], node[4], node[5], blk[ipxblk::kServerSock0] >> 4, blk[ipxblk::kServerSock0] & 15,
             blk[ipxblk::kServerSock1] >> 4, blk[ipxblk::kServerSock1] & 15);
  if (winsock::connect(x->sock, reinterpret_cast<sockaddr *>(&server), sizeof server) == 0) {
    sessTracef(TF_COMM, "IpxOpen(): IPX Socket connection successful.\n");
    return 0;
  }
  // Taken before the logging and freeing below, since later calls may change the thread's last
  // error.
  const int e = WSAGetLastError();
  sessLogf(TF_COMM, "IpxOpen(): connect(): Winsock RC=%d\n", e);
  freeBuffer(x); // the socket stays for the session's close
  if (e == WSAENETUNREACH) return RC_IPX_UNREACHABLE;
  if (e == WSAETIMEDOUT) return RC_IPX_TIMEDOUT;
  if (e == WSAECONNREFUSED) return RC_IPX_REFUSED;
  return RC_IPX_FAILURE;
}

int IpxRead(CommObj *c, uint8_t *buf, uint32_t len) {
  Scope sc("IpxRead");
  IpxConnection *x = ipxConn(c);
  // Waiting request bytes must go out first; otherwise the server would wait for the request while
  // this side waits for the answer.
  if (x->sendBuf && x->sendPos != x->sendBuf && IpxFlush(c) != 0) return RC_IPX_FAILURE;
  if (!isOpen(x)) return RC_IPX_FAILURE;
  uint32_t done = 0;
  // recv may deliver less than asked, so the loop goes on until len bytes are there: for len =
  // 100, 60 bytes and then 40. On a failure midway, buf already holds the earlier bytes, but their
  // count is not reported.
  while (done < len) {
    sessTracef(TF_COMM, "IpxRead(): Issuing recv() for %d Bytes ...\n", static_cast<int>(len - done));
    const int r = winsock::recv(x->sock, reinterpret_cast<char *>(buf + done), static_cast<int>(len - done), 0);
    if (r == SOCKET_ERROR) {
      const int e = WSAGetLastError();
      sessLogf(TF_COMM, "IpxRead(): recv(): rc=%d\n", -1);
      sessLogf(TF_COMM, "IpxRead(): recv(): Winsock error=%d\n", e);
      sessLogf(TF_COMM, "%s", recvErrorLine(e));
      return RC_IPX_FAILURE;
    }
    // Zero bytes mean the partner has ended the stream. No more can come, so a partly filled
    // buffer is a failure too.
    if (r == 0) {
      sessLogf(TF_COMM, "IpxRead(): recv() returned zero byte buffer.\n");
      return RC_IPX_FAILURE;
    }
    sessTracef(TF_COMM, "IpxRead(): %ld bytes read of %u requested.\n", static_cast<long>(r), len);
    dumpFull("IpxRead(): Receive Buffer Contents: \n\n", buf + done, static_cast<size_t>(r));
    done += static_cast<uint32_t>(r);
  }
  return 0;
}

// A 0 answer means the bytes were buffered, not that they were sent. With a capacity of 16384 and
// 16000 bytes waiting, a write of 1000 copies 384, flushes on the next round and puts the other
// 616 at offset 0. A buffer filled exactly to the end stays unsent until the next write, read,
// flush or close.
int IpxWrite(CommObj *c, const uint8_t *buf, uint32_t len) {
  Scope sc("IpxWrite");
  IpxConnection *x = ipxConn(c);
  if (!x->sendBuf) return RC_IPX_FAILURE; // closed: nothing to write into
  // The comm object gives the secret range relative to this write's buf; both ends are cut to len.
  const uint32_t secretFrom = std::min(c->dumpSecretOff, len);
  const uint32_t secretTo = std::min(c->dumpSecretOff + c->dumpSecretLen, len);
  uint32_t done = 0;
  while (done < len) {
    if (static_cast<uint32_t>(x->sendPos - x->sendBuf) >= x->sendCap && IpxFlush(c) != 0) return RC_IPX_FAILURE;
    const uint32_t at = static_cast<uint32_t>(x->sendPos - x->sendBuf);
    const uint32_t n = std::min(x->sendCap - at, len - done);
    std::memcpy(x->sendPos, buf + done, n);
    // Cuts the secret range to this piece and makes it relative to the piece. In a write split
    // after 384 bytes, a secret at [380, 390) becomes [380, 384) in the first piece and [0, 6) in
    // the second. A piece without secret bytes gets hf equal to ht.
    const uint32_t hf = std::clamp(secretFrom, done, done + n) - done;
    const uint32_t ht = std::clamp(secretTo, done, done + n) - done;
    commNoteSecret(at, hf, ht, x->secretFrom, x->secretTo);
    sessTracef(TF_COMM, "IpxWrite(): %u byte written of %u requested.\n", n, len - done);
    dumpFull("IpxWrite(): Send Buffer Contents:\n\n", x->sendPos, n, hf, ht);
    x->sendPos += n;
    done += n;
  }
  return 0;
}

int IpxFlush(CommObj *c) {
  Scope sc("IpxFlush");
  IpxConnection *x = ipxConn(c);
  if (!x->sendBuf || x->sendPos == x->sendBuf) return 0;
  const uint32_t total = static_cast<uint32_t>(x->sendPos - x->sendBuf);
  sessTracef(TF_COMM, "IpxFlush(): Starting send of %u Bytes.\n", total);
  uint32_t sent = 0;
  int last = 0;
  // send may take only part of the bytes, so each round offers the rest: of 1000 bytes, perhaps
  // 600 and then 400.
  while (sent < total) {
    sessTracef(TF_COMM, "IpxFlush():    Issuing send() for %u Bytes ...\n", total - sent);
    last = winsock::send(x->sock, reinterpret_cast<const char *>(x->sendBuf + sent), static_cast<int>(total - sent), 0);
    if (last == SOCKET_ERROR) {
      sessLogf(TF_COMM, "IpxFlush(): Winsock Error %d sending data on IPX Socket %u.\n", WSAGetLastError(),
               static_cast<unsigned>(x->sock));
      return RC_IPX_FAILURE;
    }
    sent += static_cast<uint32_t>(last);
    sessTracef(TF_COMM, "IpxFlush():    %u Bytes sent, %u remain.\n", static_cast<unsigned>(last), total - sent);
  }
  sessTracef(TF_COMM, "IpxFlush(): %u Bytes successfully written to IPX Socket %u.\n", static_cast<unsigned>(last),
             static_cast<unsigned>(x->sock));
  // The whole flush, so that what went out is all in the trace.
  dumpFull("IpxFlush(): Sent Buffer Contents: \n\n", x->sendBuf, total, x->secretFrom, x->secretTo);
  x->sendPos = x->sendBuf;
  // Has to be cleared here: commNoteSecret ignores pieces without a secret, so an old range would
  // otherwise hide the wrong bytes of the next fill.
  x->secretFrom = x->secretTo = 0;
  return 0;
}

// Also works after a failed open and when called twice, since a missing buffer or socket is
// skipped. The flush comes first because it needs both the socket and the buffer.
int IpxClose(CommObj *c) {
  Scope sc("IpxClose");
  IpxConnection *x = ipxConn(c);
  // Closing goes on whatever the last flush answers; the session flushes
  // and checks every verb before it closes.
  static_cast<void>(IpxFlush(c));
  if (x->sock != INVALID_SOCKET && x->sock != 0) {
    sessTracef(TF_COMM, "IpxClose(): Closing IPX Socket %u ...\n", static_cast<unsigned>(x->sock));
    const int rc = closesocket(x->sock);
    if (rc != 0) sessTracef(TF_COMM, "IpxClose(): closesocket(): rc=%d.\n", rc);
  }
  x->sock = INVALID_SOCKET;
  freeBuffer(x);
  return 0;
}

// Undoes one successful IpxInit. The hook goes first, while Winsock is still started, and a failed
// cleanup is only traced.
int IpxEnd(CommObj *) {
  Scope sc("IpxEnd");
  WSAUnhookBlockingHook();
  const int rc = WSACleanup();
  if (rc != 0) sessTracef(TF_COMM, "IpxEnd(): WSACleanup(): rc=%d.\n", rc);
  return 0;
}

// ---- option block

void fillIpxBlock(uint8_t *block, const OptionValues *o) {
  using namespace ipxblk;
  std::memset(block, 0, kCommOptBlockSize);
  char text[24];
  std::snprintf(text, sizeof text, "%02X%02X", o->ipxServerSock0, o->ipxServerSock1);
  // Copies the four digits without the terminator: bytes 0x12 and 0xAB give "12AB".
  std::memcpy(block + kSocketText, text, 4);
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", o->ipxServerNet[0], o->ipxServerNet[1],
                o->ipxServerNet[2], o->ipxServerNet[3], o->ipxServerNode[0], o->ipxServerNode[1], o->ipxServerNode[2],
                o->ipxServerNode[3], o->ipxServerNode[4], o->ipxServerNode[5]);
  // Four network and six node bytes make 20 digits, which with the terminator fit the 24
  // characters of text.
  std::memcpy(block + kAddressText, text, 20);
  std::memcpy(block + kServerNet, o->ipxServerNet, 4);
  std::memcpy(block + kServerNode, o->ipxServerNode, 6);
  block[kServerSock0] = o->ipxServerSock0;
  block[kServerSock1] = o->ipxServerSock1;
  const uint32_t size = o->ipxBuffSize;
  std::memcpy(block + kBufferSize, &size, 4);
}

void setCommInfoIpx(CommObj *c, const uint8_t *block) {
  // The caller may pass the object's own block, and memcpy must not be given overlapping ranges.
  // Any other block has to be kCommOptBlockSize bytes long.
  if (block != c->methodOpts) std::memcpy(c->methodOpts, block, kCommOptBlockSize);
}

// The one table of offsets and widths that set and get share. For an unknown item off and width
// stay unset, so callers must test the result before using them.
static bool ipxItemField(int item, size_t &off, size_t &width) {
  using namespace ipxblk;
  switch (item) {
  case IPXITEM_SOCKETTEXT: off = kSocketText, width = 4; return true;
  case IPXITEM_ADDRESSTEXT: off = kAddressText, width = 20; return true;
  case IPXITEM_SERVERNET: off = kServerNet, width = 4; return true;
  case IPXITEM_SERVERNODE: off = kServerNode, width = 6; return true;
  case IPXITEM_SERVERSOCK0: off = kServerSock0, width = 1; return true;
  case IPXITEM_SERVERSOCK1: off = kServerSock1, width = 1; return true;
  case IPXITEM_BUFFERSIZE: off = kBufferSize, width = 4; return true;
  default: return false;
  }
}

// Copies exactly the field's width, so value must point to at least that many bytes. The text and
// binary forms are not kept in step: IpxOpen connects with the binary network, node and socket
// bytes, so setting only a text item does not change the server. A new value takes effect at the
// next open.
int commIpxSetItem(CommObj *c, int item, const void *value) {
  size_t off, width;
  if (!ipxItemField(item, off, width) || !value) return 0;
  std::memcpy(c->methodOpts + off, value, width);
  return 1;
}

// out needs room for the whole field, 20 bytes for the address text, and no terminator is added.
int commIpxGetItem(CommObj *c, int item, void *out) {
  size_t off, width;
  if (!ipxItemField(item, off, width) || !out) return 0;
  std::memcpy(out, c->methodOpts + off, width);
  return 1;
}
