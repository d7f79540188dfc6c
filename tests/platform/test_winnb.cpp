// NetBIOS and IPX/SPX stand-ins of the platform layer: the reset an adapter
// needs, names per process, whole messages with NRC_INCOMP, the receive
// time-out, a hang-up seen by the peer; IPX addresses mapped to loopback.

#include "testsupport.h"

#include "ipx.h"
#include "winnb.h"
#include "winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

namespace {

UCHAR command(UCHAR cmd, int lana, const char *name = nullptr, const char *call = nullptr, NCB *out = nullptr,
              UCHAR rto = 0) {
  NCB ncb{};
  ncb.ncb_command = cmd;
  ncb.ncb_rto = rto; // half seconds, for the session a call or listen makes
  ncb.ncb_lana_num = static_cast<UCHAR>(lana);
  if (name) std::memcpy(ncb.ncb_name, name, std::strlen(name));
  if (call) std::memcpy(ncb.ncb_callname, call, std::strlen(call));
  UCHAR rc = Netbios(&ncb);
  if (out) *out = ncb;
  return rc;
}

UCHAR transfer(UCHAR cmd, int lana, UCHAR lsn, void *buf, WORD len, WORD *got = nullptr) {
  NCB ncb{};
  ncb.ncb_command = cmd;
  ncb.ncb_lana_num = static_cast<UCHAR>(lana);
  ncb.ncb_lsn = lsn;
  ncb.ncb_buffer = static_cast<PUCHAR>(buf);
  ncb.ncb_length = len;
  UCHAR rc = Netbios(&ncb);
  if (got) *got = ncb.ncb_length;
  return rc;
}

TEST(WinNetbios, NamesSessionsAndMessages) {
  vldtest::ScopedPlatform plat;
  EXPECT_EQ(command(NCBADDNAME, 3, "EARLY"), NRC_ENVNOTDEF); // no reset yet
  EXPECT_EQ(command(NCBRESET, 9), NRC_BRIDGE);
  ASSERT_EQ(command(NCBRESET, 3), NRC_GOODRET);
  ASSERT_EQ(command(NCBRESET, 4), NRC_GOODRET);
  ASSERT_EQ(command(NCBADDNAME, 3, "SERVER"), NRC_GOODRET);
  EXPECT_EQ(command(NCBADDNAME, 4, "SERVER"), NRC_DUPNAME); // one table for every adapter
  ASSERT_EQ(command(NCBADDNAME, 4, "CLIENT"), NRC_GOODRET);
  EXPECT_EQ(command(NCBCALL, 4, "CLIENT", "NOBODY"), NRC_NOCALL);

  NCB listened{}, called{};
  auto listening = std::async(std::launch::async, [&] { return command(NCBLISTEN, 3, "SERVER", "*", &listened, 1); });
  ASSERT_EQ(command(NCBCALL, 4, "CLIENT", "SERVER", &called), NRC_GOODRET);
  ASSERT_EQ(listening.get(), NRC_GOODRET);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(listened.ncb_callname)), "CLIENT");
  const UCHAR c = called.ncb_lsn, s = listened.ncb_lsn;

  char msg[] = "a whole message";
  ASSERT_EQ(transfer(NCBSEND, 4, c, msg, 15), NRC_GOODRET);
  char buf[32] = {};
  WORD got = 0;
  EXPECT_EQ(transfer(NCBRECV, 3, s, buf, 8, &got), NRC_INCOMP);
  EXPECT_EQ(std::string(buf, got), "a whole ");
  EXPECT_EQ(transfer(NCBRECV, 3, s, buf, 32, &got), NRC_GOODRET);
  EXPECT_EQ(std::string(buf, got), "message");
  // Nothing arrives within the session's receive time-out (one half second).
  EXPECT_EQ(transfer(NCBRECV, 3, s, buf, 32, &got), NRC_CMDTMO);
  // A session of another adapter is not this adapter's.
  EXPECT_EQ(transfer(NCBRECV, 4, s, buf, 32, &got), NRC_SNUMOUT);

  // A hang-up ends the peer's receive; the reset of one adapter leaves the
  // other's names.
  ASSERT_EQ(transfer(NCBHANGUP, 4, c, nullptr, 0), NRC_GOODRET);
  EXPECT_EQ(transfer(NCBRECV, 3, s, buf, 32, &got), NRC_SCLOSED);
  ASSERT_EQ(command(NCBRESET, 4), NRC_GOODRET);
  EXPECT_EQ(command(NCBADDNAME, 4, "SERVER"), NRC_DUPNAME);
  EXPECT_EQ(command(NCBADDNAME, 4, "CLIENT"), NRC_GOODRET);
  // Deleting a name ends a listen on it.
  auto waiting = std::async(std::launch::async, [] { return command(NCBLISTEN, 3, "SERVER", "*"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(command(NCBDELNAME, 3, "SERVER"), NRC_GOODRET);
  EXPECT_EQ(waiting.get(), NRC_NAMERR);
}

TEST(WinIpx, AddressesMapToLoopbackAndUnknownOnesAreRefused) {
  vldtest::ScopedPlatform plat;
  WSADATA data;
  ASSERT_EQ(WSAStartup(WINSOCK_VERSION_1_1, &data), 0);
  vldtest::ScopeExit cleanup([] { WSACleanup(); });
  EXPECT_EQ(winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, 17), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);
  SOCKET server = winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, NSPROTO_SPXII);
  ASSERT_NE(server, INVALID_SOCKET);
  SOCKADDR_IPX a{};
  a.sa_family = AF_IPX_WINSOCK;
  a.sa_nodenum[5] = 7;
  a.sa_socket = htons(0x4000);
  ASSERT_EQ(winsock::bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(winsock::listen(server, 1), 0);
  SOCKET other = winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, NSPROTO_SPX);
  EXPECT_NE(winsock::bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0); // taken
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  closesocket(other);

  SOCKET client = winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, NSPROTO_SPX);
  ASSERT_EQ(winsock::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  SOCKET taken = winsock::accept(server, nullptr, nullptr);
  ASSERT_NE(taken, INVALID_SOCKET);
  ASSERT_EQ(winsock::send(client, "spx", 3, 0), 3);
  char buf[4] = {};
  EXPECT_EQ(winsock::recv(taken, buf, 3, 0), 3);
  EXPECT_STREQ(buf, "spx");
  closesocket(taken);
  closesocket(client);
  closesocket(server); // the address is free again: a connect is refused
  SOCKET late = winsock::socket(AF_IPX_WINSOCK, SOCK_STREAM, NSPROTO_SPXII);
  EXPECT_NE(winsock::connect(late, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(late);
}

} // namespace
