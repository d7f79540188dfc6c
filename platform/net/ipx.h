// IPX/SPX sockets of Windows Sockets on loopback TCP. A socket of family
// AF_IPX (6) with protocol NSPROTO_SPX or NSPROTO_SPXII is a TCP socket; an
// IPX address (network, node, socket number) that a server binds is
// entered in a table under the state folder's "ipx" folder with the
// loopback port standing for it, and a connect to that address reaches the
// port. A bind with socket number 0 takes a dynamic local address and
// enters nothing. A connect to an address nobody has bound is refused
// (WSAECONNREFUSED). The winsock calls reach these for IPX sockets and
// addresses.
#pragma once

#include "winsock.h"

constexpr int AF_IPX_WINSOCK = 6;
constexpr int NSPROTO_SPX = 1256;
constexpr int NSPROTO_SPXII = 1257;

// The IPX socket address as Windows Sockets lays it out (14 bytes).
struct SOCKADDR_IPX {
  short sa_family;
  char sa_netnum[4];
  char sa_nodenum[6];
  unsigned short sa_socket; // network order
};
static_assert(sizeof(SOCKADDR_IPX) == 14, "the IPX address is 14 bytes");

// For the winsock calls: the socket, bind, connect and close of IPX
// sockets. Results and errors as those calls give them.
SOCKET ipxSocket(int type, int protocol);
bool ipxIsSocket(SOCKET s);
int ipxBind(SOCKET s, const sockaddr *name, int namelen);
int ipxConnect(SOCKET s, const sockaddr *name, int namelen);
// Takes the socket's table entry out, if it made one.
void ipxForget(SOCKET s);
