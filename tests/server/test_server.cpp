// The test server spoken to over raw sockets with verbs built byte by byte
// here, so that its framing, replies, record and faults are checked apart
// from any client code.

#include "testserver.h"
#include "testsupport.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <sqlite3.h>
#include <thread>

using namespace vldsrv;

namespace {

using B = std::vector<uint8_t>;

// A blocking loopback client with a receive time-out, so that a server that
// fails to answer fails the test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool ok() const { return ok_; }
  void send(const B &b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size()); }
  // Reads n bytes; returns fewer when the peer closed or the time-out ran out.
  B read(size_t n) {
    B b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd_, b.data() + got, n - got, 0);
      if (r <= 0) break;
      got += r;
    }
    b.resize(got);
    return b;
  }
  // One standard verb: header, then the rest by its length field.
  B verb() {
    B h = read(4);
    if (h.size() < 4) return h;
    size_t len = (h[0] << 8) | h[1];
    if (len <= 4) return h;
    B body = read(len - 4);
    h.insert(h.end(), body.begin(), body.end());
    return h;
  }
  bool closedByPeer() {
    uint8_t c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }
  bool nothingWithin(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

uint16_t be16(const B &b, size_t off) { return static_cast<uint16_t>((b[off] << 8) | b[off + 1]); }
uint32_t be32(const B &b, size_t off) {
  return (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (uint32_t(b[off + 2]) << 8) | b[off + 3];
}
std::string textAt(const B &b, size_t fixed, size_t desc) {
  size_t off = be16(b, desc), len = be16(b, desc + 2);
  if (fixed + off + len > b.size()) return "<out of range>";
  return std::string(b.begin() + fixed + off, b.begin() + fixed + off + len);
}

const B kIdentify = {0x00, 0x04, 0x1D, 0xA5};
const B kPing = {0x00, 0x04, 0x18, 0xA5};
const B kSignOff = {0x00, 0x04, 0x14, 0xA5};

// SignOn, fixed part 42: texts platform, node, owner, language.
B signOn(const std::string &node, uint8_t sessType = 4, uint8_t admin = 2, const std::string &platform = "WinNT") {
  B b(42, 0);
  b[4] = admin == 1 ? 0x67 : 0x66;
  b[9] = sessType;
  b[10] = admin;
  size_t var = 0;
  auto text = [&](size_t desc, const std::string &s) {
    b[desc] = uint8_t(var >> 8), b[desc + 1] = uint8_t(var);
    b[desc + 2] = uint8_t(s.size() >> 8), b[desc + 3] = uint8_t(s.size());
    size_t at = b.size();
    b.resize(at + s.size());
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    var += s.size();
  };
  text(5, platform);
  text(11, node);
  text(15, "");
  text(20, "AMENG");
  b[26] = 0xDD;
  b[27] = 0xC0;
  b[0] = uint8_t(b.size() >> 8), b[1] = uint8_t(b.size());
  b[2] = 0x1A;
  b[3] = 0xA5;
  return b;
}

// SignOnEnhanced, fixed part 33: client 3.1.0.6 and the OS version text.
B signOnEnhanced() {
  B b(33, 0);
  b[5] = 3, b[7] = 1, b[9] = 0, b[11] = 6;
  b[14] = 0, b[15] = 4; // descriptor: offset 0, length 4
  b[16] = 1;
  for (char c : std::string("4.00")) b.push_back(uint8_t(c));
  b[0] = 0, b[1] = uint8_t(b.size()), b[2] = 0x1B, b[3] = 0xA5;
  return b;
}

ServerConfig baseConfig() {
  ServerConfig c;
  c.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  c.nodes.push_back({"OLDNODE", "PW", true, "", ""});
  return c;
}

// The server closed the connection, and once stopped names `why` as the
// reason.
void expectClosedFor(RawClient &c, TestServer &s, const std::string &why) {
  EXPECT_TRUE(c.closedByPeer()) << why;
  EXPECT_TRUE(s.waitClosed(1)) << why;
  s.stop();
  EXPECT_EQ(s.lastClose(), why);
}

} // namespace

TEST(TestServer, ListensOnPortZeroAndReportsThePort) {
  TestServer s(baseConfig());
  ASSERT_TRUE(s.start()) << s.error();
  EXPECT_NE(s.port(), 0);
  RawClient c(s.port());
  EXPECT_TRUE(c.ok());
}

TEST(TestServer, IdentifyRespCarriesNameVersionCodePageAndCapabilities) {
  ServerConfig cfg = baseConfig();
  cfg.version = 5, cfg.release = 2, cfg.level = 3, cfg.sublevel = 4;
  TestServer s(cfg);
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(kIdentify);
  B r = c.verb();
  ASSERT_GE(r.size(), 45u);
  EXPECT_EQ(r[2], 0x1E);
  EXPECT_EQ(r[3], 0xA5);
  EXPECT_EQ(be16(r, 0), r.size());
  EXPECT_EQ(r[5], 21);
  EXPECT_GE(be16(r, 6), 2024); // the year of the server date
  EXPECT_EQ(textAt(r, 45, 13), "VLDTEST");
  EXPECT_EQ(textAt(r, 45, 17), "VELD test server");
  EXPECT_EQ(be16(r, 21), 5);
  EXPECT_EQ(be16(r, 23), 2);
  EXPECT_EQ(be16(r, 25), 3);
  EXPECT_EQ(be16(r, 27), 4);
  EXPECT_EQ(r[29], 0x06); // bits 5 and 6 of the first byte
  for (size_t i = 30; i < 45; ++i) EXPECT_EQ(r[i], 0) << i;
}

TEST(TestServer, NodeSignOnWithEnhancedRepliesInOrderThenPingsAndSignsOff) {
  TestServer s(baseConfig());
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(kIdentify);
  c.verb();
  c.send(signOn("NODE1"));
  // Capability 6: nothing comes back until SignOnEnhanced has been read.
  EXPECT_TRUE(c.nothingWithin(150));
  c.send(signOnEnhanced());
  B e = c.verb();
  ASSERT_EQ(e.size(), 29u + 125u);
  EXPECT_EQ(e[2], 0x1F);
  EXPECT_EQ(e[4], 0);
  EXPECT_EQ(be16(e, 5), 0);
  EXPECT_EQ(be16(e, 7), 125);
  EXPECT_EQ(be32(e, 9), 60u);
  B r = c.verb();
  ASSERT_GE(r.size(), 18u);
  EXPECT_EQ(r[2], 0x1C);
  EXPECT_EQ(textAt(r, 18, 4), "Welcome");
  EXPECT_EQ(r[8], 0);  // accepted
  EXPECT_EQ(r[15], 0); // authentication off
  EXPECT_EQ(be16(r, 16), 1024);  // objects per transaction by default
  B a = c.verb();
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a[2], 0x11);
  EXPECT_EQ(a[11], 1);
  c.send(kPing);
  EXPECT_EQ(c.verb(), kPing);
  c.send(kSignOff);
  EXPECT_TRUE(c.closedByPeer());
  std::vector<std::string> want = {"C:Identify",  "S:IdentifyResp", "C:SignOn", "C:SignOnEnhanced",
                                   "S:SignOnEResp", "S:SignOnResp", "S:AuthResult", "C:Ping",
                                   "S:Ping",       "C:SignOff"};
  EXPECT_EQ(s.exchange(), want);
  EXPECT_EQ(s.lastClose(), "signoff");
}

TEST(TestServer, WithoutCapabilitySixSignOnIsAnsweredAtOnce) {
  ServerConfig cfg = baseConfig();
  cfg.capabilities = {5};
  TestServer s(cfg);
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(kIdentify);
  c.verb();
  c.send(signOn("node1")); // the server matches names without regard to case
  B r = c.verb();
  EXPECT_EQ(r[2], 0x1C);
  EXPECT_EQ(r[8], 0);
  EXPECT_EQ(c.verb()[2], 0x11);
}

TEST(TestServer, SignOnReasons) {
  struct Case {
    const char *node;
    uint8_t sessType;
    int forced;
    uint8_t reason;
    bool authResult;
  } cases[] = {
      {"NODE1", 4, -1, 0, true},    // known node
      {"NOBODY", 4, -1, 3, false},  // not registered
      {"OLDNODE", 4, -1, 2, false}, // password expired
      {"OLDNODE", 3, -1, 0, true},  // the update verifier may sign on to change it
      {"NODE1", 4, 19, 19, true},   // accepted with the stop-reconnecting reason
      {"NODE1", 4, 7, 7, false},    // any forced refusal
      {"NODE1", 2, -1, 0, false},   // open registration ends without AuthResult
  };
  for (const auto &k : cases) {
    ServerConfig cfg = baseConfig();
    cfg.capabilities = {5};
    cfg.forcedReason = k.forced;
    TestServer s(cfg);
    ASSERT_TRUE(s.start()) << s.error();
    RawClient c(s.port());
    c.send(kIdentify);
    c.verb();
    c.send(signOn(k.node, k.sessType));
    B r = c.verb();
    ASSERT_GE(r.size(), 18u) << k.node;
    EXPECT_EQ(r[8], k.reason) << k.node << " type " << int(k.sessType);
    if (k.authResult) {
      EXPECT_EQ(c.verb()[2], 0x11) << k.node;
    } else {
      EXPECT_TRUE(c.nothingWithin(100)) << k.node;
    }
  }
}

TEST(TestServer, EbcdicServerTranslatesItsTextsAndTheClientsNode) {
  ServerConfig cfg = baseConfig();
  cfg.codePage = 22;
  cfg.capabilities = {5};
  TestServer s(cfg);
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(kIdentify);
  B r = c.verb();
  EXPECT_EQ(r[5], 22);
  const std::string name = textAt(r, 45, 13);
  EXPECT_EQ(B(name.begin(), name.end()), (B{0xE5, 0xD3, 0xC4, 0xE3, 0xC5, 0xE2, 0xE3})); // VLDTEST
  // NODE1 in EBCDIC.
  c.send(signOn(std::string("\xD5\xD6\xC4\xC5\xF1"), 4, 2, std::string("\xE6\x89\x95\xD5\xE3")));
  B resp = c.verb();
  EXPECT_EQ(resp[8], 0);
  const std::string text = textAt(resp, 18, 4);
  EXPECT_EQ(B(text.begin(), text.end()), (B{0xE6, 0x85, 0x93, 0x83, 0x96, 0x94, 0x85})); // Welcome
}

TEST(TestServer, CodePageTablesAreInverseAndKeepWildcards) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ebcdicToAscii(asciiToEbcdic(uint8_t(i))), i);
  EXPECT_EQ(asciiToEbcdic('A'), 0xC1);
  EXPECT_EQ(ebcdicToAscii(0xC1), 'A');
  EXPECT_EQ(asciiToEbcdic(0x18), 0x18);
  EXPECT_EQ(ebcdicToAscii(0x19), 0x19);
  // The server's copy of the table against one that is not ours either.
  EXPECT_EQ(vldtest::ebcdicMismatchesWithIbm1047(asciiToEbcdic), std::vector<std::string>{});
}

TEST(TestServer, MalformedClientVerbsEndTheConnection) {
  struct Case {
    B bytes;
    const char *why;
  } cases[] = {
      {{0x00, 0x04, 0x1D, 0x5A}, "bad check byte"},
      {{0x00, 0x02, 0x1D, 0xA5}, "bad length"},
      {{0x00, 0x00, 0x08, 0xA5, 0, 0, 1, 0, 0, 0x20, 0, 0}, "bad length"}, // extended, above any buffer
      {{0x00, 0x04, 0x77, 0xA5}, "unexpected verb"},
  };
  for (const auto &k : cases) {
    TestServer s(baseConfig());
    ASSERT_TRUE(s.start()) << s.error();
    RawClient c(s.port());
    c.send(k.bytes);
    expectClosedFor(c, s, k.why);
  }
}

TEST(TestServer, SignOnWithDescriptorPastTheVerbIsRefused) {
  TestServer s(baseConfig());
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(kIdentify);
  c.verb();
  B b = signOn("NODE1");
  b[13] = 0x10; // node length 0x1005: far past the end
  c.send(b);
  expectClosedFor(c, s, "malformed SignOn");
}

namespace {

// A standard verb of `code` with the given bytes after its header.
B withHeader(uint8_t code, const B &body) {
  B b(4 + body.size());
  b[0] = uint8_t(b.size() >> 8), b[1] = uint8_t(b.size()), b[2] = code, b[3] = 0xA5;
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

// EventLog, fixed part 30: message 1234, severity 3, 2 inserts, then the
// insert items and the text (descriptors at 10 and 14).
B eventLog(uint16_t textLength) {
  B body(26, 0);
  body[0] = 0x04, body[1] = 0xD2, body[2] = 3, body[4] = 2;
  body[8] = 0, body[9] = 2;                                      // items: offset 0, length 2
  body[10] = 0, body[11] = 2, body[12] = uint8_t(textLength >> 8), body[13] = uint8_t(textLength); // text: offset 2
  for (char ch : std::string("ABhello")) body.push_back(uint8_t(ch));
  return withHeader(0xE0, body);
}

} // namespace

TEST(TestServer, KeepsTheClientsEventsAndRefusesOneWithADescriptorPastTheVerb) {
  TestServer s(baseConfig());
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(eventLog(5));
  c.send(kPing); // answered only once the event has been read
  EXPECT_EQ(c.verb(), kPing);
  auto ev = s.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].msgNumber, 1234);
  EXPECT_EQ(ev[0].severity, 3);
  EXPECT_EQ(ev[0].insertCount, 2);
  EXPECT_EQ(ev[0].items, (Bytes{'A', 'B'}));
  EXPECT_EQ(ev[0].text, "hello");
  c.send(eventLog(6)); // one byte past the end
  expectClosedFor(c, s, "malformed EventLog");
  EXPECT_EQ(s.events().size(), 1u);
}

TEST(TestServer, PasswordAndChallengeVerbsWhoseDataDoesNotFitAreRefused) {
  const B beginTxn = withHeader(0x12, {});
  struct Case {
    uint8_t authentication;
    B verb;
    const char *why;
  } cases[] = {
      // VerUpd: the second descriptor runs one byte past the end.
      {0, withHeader(0xDA, {0, 0, 0, 2, 0, 2, 0, 3, 'P', 'W', 'N', 'E'}), "malformed password verb"},
      // OpenReg shorter than its two descriptors.
      {0, withHeader(0xDD, {0, 0, 0, 0}), "malformed password verb"},
      // SignOnAuth: the client's first message is 16 bytes, not 8.
      {1, withHeader(0x16, {0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}), "malformed SignOnAuth"},
      // SignOnAuth whose data runs past the end.
      {1, withHeader(0x16, {0, 1, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       "malformed SignOnAuth"},
  };
  for (const auto &k : cases) {
    ServerConfig cfg = baseConfig();
    cfg.capabilities = {5};
    cfg.authentication = k.authentication;
    TestServer s(cfg);
    ASSERT_TRUE(s.start()) << s.error();
    RawClient c(s.port());
    c.send(kIdentify);
    c.verb();
    c.send(signOn("NODE1"));
    EXPECT_EQ(c.verb()[8], 0) << k.why;
    if (k.authentication == 0) {
      EXPECT_EQ(c.verb()[2], 0x11) << k.why;
      c.send(beginTxn);
    }
    c.send(k.verb);
    expectClosedFor(c, s, k.why);
  }
}

TEST(TestServer, DropsTheConnectionAtTheNthVerbOfACode) {
  TestServer s(baseConfig());
  s.dropAt(0x18, 2);
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(kPing);
  EXPECT_EQ(c.verb(), kPing);
  c.send(kPing);
  expectClosedFor(c, s, "fault drop");
}

TEST(TestServer, RepliesWithChosenBytes) {
  TestServer s(baseConfig());
  const B malformed = {0x00, 0x10, 0x1C, 0x5A};
  s.replyWith(0x1D, malformed);
  ASSERT_TRUE(s.start()) << s.error();
  RawClient c(s.port());
  c.send(kIdentify);
  EXPECT_EQ(c.read(4), malformed);
  auto rec = s.record();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_FALSE(rec[1].fromClient);
  EXPECT_EQ(rec[1].bytes, malformed);
}

TEST(TestServer, ServesConnectionsOneAfterAnotherAndKeepsState) {
  vldtest::TempDir dir;
  ServerConfig cfg = baseConfig();
  cfg.capabilities = {5};
  cfg.database = dir.file("server.db");
  {
    TestServer s(cfg);
    ASSERT_TRUE(s.start()) << s.error();
    for (int i = 0; i < 2; ++i) {
      RawClient c(s.port());
      c.send(kIdentify);
      c.verb();
      c.send(kSignOff);
      EXPECT_TRUE(c.closedByPeer());
    }
    EXPECT_EQ(s.connectionsServed(), 2);
    auto rec = s.record();
    ASSERT_EQ(rec.size(), 6u);
    EXPECT_EQ(rec[0].connection, 1);
    EXPECT_EQ(rec[5].connection, 2);
    s.store().putNode({"LATER", "PW", false, "", ""});
  }
  // A second run over the same file finds the node the first one stored.
  cfg.nodes.clear();
  TestServer s2(cfg);
  ASSERT_TRUE(s2.start()) << s2.error();
  EXPECT_EQ(s2.store().nodeCount(), 3);
  RawClient c(s2.port());
  c.send(kIdentify);
  c.verb();
  c.send(signOn("LATER"));
  EXPECT_EQ(c.verb()[8], 0);
}

// AuthResult's date is the node's last access: its previous accepted
// sign-on as the store keeps it, over a restart too; a node's first
// sign-on, and one on a database of an earlier run, get the present time.
TEST(TestServer, AuthResultCarriesTheNodesPreviousSignOn) {
  vldtest::TempDir dir;
  ServerConfig cfg = baseConfig();
  cfg.capabilities = {5};
  cfg.database = dir.file("server.db");
  auto signOnDate = [](uint16_t port) -> std::time_t {
    RawClient c(port);
    c.send(kIdentify);
    c.verb();
    c.send(signOn("NODE1"));
    EXPECT_EQ(c.verb()[8], 0);
    const B a = c.verb();
    c.send(kSignOff);
    EXPECT_TRUE(c.closedByPeer());
    if (a.size() != 12 || a[2] != 0x11 || a[11] != 1) return -1;
    ServerDate7 d;
    std::copy(a.begin() + 4, a.begin() + 11, d.begin());
    return fromServerDate(d);
  };
  const std::time_t longAgo = fromServerDate(toServerDate(1600000000));
  std::time_t kept = 0;
  {
    TestServer s(cfg);
    ASSERT_TRUE(s.start()) << s.error();
    const std::time_t before = std::time(nullptr);
    const std::time_t first = signOnDate(s.port());
    EXPECT_GE(first, before);
    EXPECT_LE(first, std::time(nullptr));
    ASSERT_TRUE(s.store().lastAccess("node1").has_value());
    EXPECT_EQ(*s.store().lastAccess("node1"), first);

    s.store().noteAccess("NODE1", longAgo);
    EXPECT_EQ(signOnDate(s.port()), longAgo);
    auto now = s.store().lastAccess("NODE1");
    ASSERT_TRUE(now.has_value());
    EXPECT_GE(*now, before);
    // The next sign-on is told of the one before it, not of itself.
    s.store().noteAccess("NODE1", longAgo + 60);
    EXPECT_EQ(signOnDate(s.port()), longAgo + 60);
    s.store().noteAccess("NODE1", longAgo + 120);
    kept = longAgo + 120;
  }
  {
    // The configuration puts its nodes again; the last access stays.
    TestServer s(cfg);
    ASSERT_TRUE(s.start()) << s.error();
    EXPECT_EQ(signOnDate(s.port()), kept);
  }
  {
    // A database without the table opens, gains it and works on.
    Store old;
    ASSERT_TRUE(old.open(cfg.database));
    ASSERT_EQ(sqlite3_exec(old.handle(), "DROP TABLE node_access", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  TestServer s(cfg);
  ASSERT_TRUE(s.start()) << s.error();
  const std::time_t before = std::time(nullptr);
  const std::time_t first = signOnDate(s.port());
  EXPECT_GE(first, before);
  EXPECT_LE(first, std::time(nullptr));
  EXPECT_EQ(signOnDate(s.port()), first);
}

TEST(TestServer, StoreKeepsQuotesAsData) {
  Store st;
  ASSERT_TRUE(st.open(""));
  ASSERT_TRUE(st.putNode({"O'BRIEN\"; DROP TABLE nodes; --", "x'y", false, "", ""}));
  auto n = st.findNode("o'brien\"; drop table nodes; --");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->password, "X'Y");
  EXPECT_EQ(st.nodeCount(), 1);
}

TEST(TestServer, ConfigurationText) {
  ServerConfig cfg;
  std::string err;
  ASSERT_TRUE(parseConfig("# demo\nport 1500\nservername DEMO SERVER\nversion 5 1 7 2\ncodepage 22\n"
                          "capabilities 5\nregistration open\nobjects 64\nnode alpha pw\nnode beta pw expired\n",
                          cfg, err))
      << err;
  EXPECT_EQ(cfg.port, 1500);
  EXPECT_EQ(cfg.serverName, "DEMO SERVER");
  EXPECT_EQ(cfg.level, 7);
  EXPECT_EQ(cfg.codePage, 22);
  EXPECT_EQ(cfg.capabilities, std::vector<unsigned>{5});
  EXPECT_TRUE(cfg.registrationOpen);
  EXPECT_EQ(cfg.objectsPerTxn, 64);
  ASSERT_EQ(cfg.nodes.size(), 2u);
  EXPECT_TRUE(cfg.nodes[1].expired);

  const char *bad[] = {"port 70000\n", "codepage 37\n", "authentication maybe\n", "node onlyname\n",
                       "version 1 2 3\n", "frobnicate 1\n", "capabilities 128\n"};
  for (const char *b : bad) {
    ServerConfig c2;
    EXPECT_FALSE(parseConfig(b, c2, err)) << b;
    EXPECT_NE(err.find("line 1"), std::string::npos) << err;
  }
}

TEST(TestServer, ConfigurationOptionKeepsItsValueWords) {
  ServerConfig cfg;
  std::string err;
  ASSERT_TRUE(parseConfig("option 12 force INCLUDE   C:\\DATA\\...\\*  DATAMC\noption 141 supply 2\nnooptionset\n", cfg,
                          err))
      << err;
  ASSERT_EQ(cfg.options.size(), 2u);
  EXPECT_EQ(cfg.options[0].id, 12);
  EXPECT_TRUE(cfg.options[0].force);
  EXPECT_EQ(cfg.options[0].text, "INCLUDE C:\\DATA\\...\\* DATAMC");
  EXPECT_EQ(cfg.options[1].id, 141);
  EXPECT_FALSE(cfg.options[1].force);
  EXPECT_EQ(cfg.options[1].text, "2");
  EXPECT_FALSE(cfg.optionSet);
  for (const char *bad : {"option 12 force\n", "option 999 supply 1\n", "option 12 maybe 1\n"}) {
    ServerConfig c2;
    EXPECT_FALSE(parseConfig(bad, c2, err)) << bad;
  }
}
