// libploxstub.so as its callers see it: loaded by name through the
// platform's library search path, its calls bound by name, initialised with
// a key ring, and serving an SSL connection whose other side is OpenJDK's
// JSSE; its exports are exactly those of its table, and its result codes
// those of the secure-socket contract. Every case runs in a process of its
// own (the library's version switches are never turned off).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <string>

#include "plox_support.h"
#include "secsock.h"
#include "ssl2hs.h"
#include "ssl3hs.h"
#include "ssl3suite.h"
#include "ssl_support.h"
#include "x509.h"
#include "libexports.h"
#include "testsupport.h"
#include "winlib.h"

namespace {

constexpr char kRing[] = "C:\\certkey.kyr";
constexpr char kPassword[] = "ring pw";
constexpr int kEchoBytes = 1 << 20;

TEST(PloxstubExports, DynamicSymbolsMatchTheExportTable) {
  std::set<std::string> table = vldtest::exportTableNames(PLOXSTUB_EXPORTS);
  ASSERT_EQ(table.size(), 31u);
  std::set<std::string> exported = vldtest::exportedSymbols(std::string(PLOXSTUB_DIR) + "/libploxstub.so");
  for (const std::string &name : table) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
  for (const std::string &name : exported) EXPECT_TRUE(table.count(name)) << "exported, not in the table: " << name;
}

// A caller that passes NULL for a pointer a call needs gets the
// contract's code for it, never a crash: each call in a child process, so
// that a crash fails its own row.
TEST(PloxstubExports, NullForARequiredPointerIsRefused) {
  void *lib = dlopen((std::string(PLOXSTUB_DIR) + "/libploxstub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto fn = [&](const char *name) {
    void *f = dlsym(lib, name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  };
  char buf[8] = "x";
  int connection = 0;
  // A handle as PloxSocInit hands it out: a cell holding a connection.
  struct {
    void *conn;
    int v2;
  } cell{&connection, 0};
  const struct {
    const char *what;
    std::function<long()> call;
    long expect;
  } rows[] = {
      {"PloxInit(NULL)", [&] { return long(reinterpret_cast<int (*)(InitRecord *)>(fn("PloxInit"))(nullptr)); }, PLOX_INIT_NO_VERSION},
      {"PloxSocInit(NULL)", [&] { return long(reinterpret_cast<intptr_t (*)(SocketRecord *)>(fn("PloxSocInit"))(nullptr)); }, 0},
      {"PloxSocRead(NULL, b, 4)", [&] { return long(reinterpret_cast<int (*)(void *, char *, int)>(fn("PloxSocRead"))(nullptr, buf, 4)); }, PLOX_NO_HANDLE},
      {"PloxSocRead(h, NULL, 4)", [&] { return long(reinterpret_cast<int (*)(void *, char *, int)>(fn("PloxSocRead"))(&cell, nullptr, 4)); }, PLOX_BAD_LENGTH},
      {"PloxSocWrite(NULL, b, 1)", [&] { return long(reinterpret_cast<int (*)(void *, const char *, int)>(fn("PloxSocWrite"))(nullptr, buf, 1)); }, PLOX_NO_HANDLE},
      {"PloxSocWrite(h, NULL, 4)", [&] { return long(reinterpret_cast<int (*)(void *, const char *, int)>(fn("PloxSocWrite"))(&cell, nullptr, 4)); }, PLOX_BAD_LENGTH},
      {"PloxSocClose(NULL)", [&] { reinterpret_cast<void (*)(void *)>(fn("PloxSocClose"))(nullptr); return 0L; }, 0},
      {"PloxSocReset(NULL)", [&] { return long(reinterpret_cast<int (*)(void *)>(fn("PloxSocReset"))(nullptr)); }, PLOX_NO_HANDLE},
  };
  for (const auto &row : rows)
    EXPECT_TRUE(vldtest::holdsInChild([&] { return row.call() == row.expect; })) << row.what;
}

// The library loaded by name with its calls bound by name, and the key ring
// C:\certkey.kyr holding the own 512-bit key.
class Ploxstub : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(rings_.writeOwnRing(kRing, kPassword));
    module_ = LoadLibraryA("ploxstub.dll");
    ASSERT_NE(module_, nullptr);
    bind(init_, "PloxInit");
    bind(socInit_, "PloxSocInit");
    bind(read_, "PloxSocRead");
    bind(write_, "PloxSocWrite");
    bind(close_, "PloxSocClose");
    bind(reset_, "PloxSocReset");
    bind(active_, "web_security_active");
  }
  // The library stays loaded: its locks live as long as the process.

  template <typename Fn>
  void bind(Fn &slot, const char *name) {
    FARPROC p = GetProcAddress(module_, name);
    ASSERT_NE(p, nullptr) << name;
    slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
  }

  int initWith(const char *versions, const char *path = kRing, const char *password = kPassword, int v2 = 100,
               int v3 = 100) {
    versions_ = versions ? versions : "";
    record_ = {versions ? versions_.c_str() : nullptr, path, password, v2, v3};
    return init_(&record_);
  }
  // A socket record as the clients fill it, on socket fd.
  SocketRecord socketRecord(int fd, int type = 1) {
    std::strcpy(kinds_, "24");
    std::strcpy(suites_, "030609");
    SocketRecord r{};
    r.socket = uintptr_t(fd);
    r.handshakeType = type;
    r.v2Kinds = kinds_;
    r.v3Suites = suites_;
    r.readCallback = ssltest::plainRead;
    r.writeCallback = ssltest::plainWrite;
    r.init = &record_;
    return r;
  }

  vldtest::TempDir drive_;
  vldtest::ScopedPlatform platform_{"C=" + drive_.path()};
  vldtest::ScopedEnv libpath_{"VLDPLAT_LIBPATH", PLOXSTUB_DIR};
  ploxtest::Rings rings_;
  HMODULE module_ = nullptr;
  int (*init_)(InitRecord *) = nullptr;
  void *(*socInit_)(SocketRecord *) = nullptr;
  int (*read_)(void *, char *, int) = nullptr;
  int (*write_)(void *, const char *, int) = nullptr;
  void (*close_)(void *) = nullptr;
  int (*reset_)(void *) = nullptr;
  int (*active_)() = nullptr;
  std::string versions_;
  InitRecord record_{};
  char kinds_[16] = {};
  char suites_[32] = {};
};

// A JSSE program as a child whose output is read at its end.
FILE *runJava(const std::string &args) {
  std::string cmd = std::string("timeout 120 ") + VLD_JAVA + " -Djava.security.properties=" + VLD_JSSE_SECURITY +
                    " -cp " + VLD_JSSE_CLASSES + " " + args + " 2>&1";
  return popen(cmd.c_str(), "r");
}
std::string finish(FILE *pipe, int *status) {
  std::string out;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  *status = pclose(pipe);
  return out;
}

// The JSSE echo client connects to a listener, the library plays the SSL
// server of the given handshake type on the accepted socket and echoes
// `bytes`; the record after the handshake is checked by `check`.
void serveEcho(Ploxstub &t, int type, int bytes, const std::string &clientKeys,
               const std::function<void(const SocketRecord &)> &check) {
  ssltest::Listener listener;
  FILE *peer = runJava("PloxEcho " + std::to_string(listener.port) + " " + t.rings_.certFile() +
                       " SSL_RSA_WITH_DES_CBC_SHA " + std::to_string(bytes) + " " + clientKeys);
  ASSERT_NE(peer, nullptr);
  int fd = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  SocketRecord r = t.socketRecord(fd, type);
  std::memcpy(r.cipher, "abcdefgh", 8);
  void *handle = t.socInit_(&r);
  EXPECT_EQ(r.result, 0);
  if (handle != nullptr) {
    EXPECT_STREQ(r.protocol, "SSLV3");
    EXPECT_EQ(std::string(r.cipher, 8), "abc09fgh");
    check(r);
    char buf[20000];
    EXPECT_EQ(t.read_(handle, buf, 0), PLOX_BAD_LENGTH);
    EXPECT_EQ(t.write_(handle, buf, -1), PLOX_BAD_LENGTH);
    long echoed = 0;
    while (echoed < bytes) {
      int n = t.read_(handle, buf, int(sizeof buf));
      if (n <= 0) break;
      if (t.write_(handle, buf, n) != n) break;
      echoed += n;
    }
    EXPECT_EQ(echoed, bytes);
    t.close_(handle);
  }
  close(fd);
  int status = 0;
  std::string out = finish(peer, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("echoed " + std::to_string(bytes) + " suite SSL_RSA_WITH_DES_CBC_SHA"), std::string::npos)
      << out;
}

TEST_F(Ploxstub, ServesAMegabyteEchoedToAJssePeer) {
  EXPECT_EQ(active_(), -1);
  ASSERT_EQ(initWith("ALL"), 0);
  // Handshake type 1: the socket library gives no summary of the peer.
  serveEcho(*this, 1, kEchoBytes, "", [](const SocketRecord &r) { EXPECT_EQ(r.certInfo, nullptr); });
}

TEST_F(Ploxstub, ServerAskingForTheCertificateGetsThePeersSummary) {
  ASSERT_TRUE(rings_.writeOwnRing(kRing, kPassword, true));
  ASSERT_EQ(initWith("SSLV3"), 0);
  serveEcho(*this, 2, 1000, rings_.keyFile() + " " + rings_.certFile(), [](const SocketRecord &r) {
    ASSERT_NE(r.certInfo, nullptr);
    EXPECT_STREQ(r.certInfo->subjectCN, "ploxstub test");
    EXPECT_STREQ(r.certInfo->issuerO, "VELD");
    EXPECT_GT(r.certInfo->certBase64Len, 0u);
  });
}

// Asked for its certificate, a JSSE client without one still connects, and
// the server's caller gets no summary: nothing claims that it authenticated.
TEST_F(Ploxstub, ServerAskingForTheCertificateOfAClientWithoutOneGetsNoSummary) {
  ASSERT_TRUE(rings_.writeOwnRing(kRing, kPassword, true));
  ASSERT_EQ(initWith("SSLV3"), 0);
  serveEcho(*this, 2, 1000, "", [](const SocketRecord &r) { EXPECT_EQ(r.certInfo, nullptr); });
}

// The library as SSL client of a JSSE server: a line each way, and no
// renegotiation from the client side.
TEST_F(Ploxstub, ClientRoleTalksToAJsseServerAndCannotRenegotiate) {
  ASSERT_TRUE(rings_.writeOwnRing(kRing, kPassword, true));
  ASSERT_EQ(initWith("SSLV3"), 0);
  FILE *peer = runJava("SslPeer server " + rings_.keyFile() + " " + rings_.certFile() + " SSL_RSA_WITH_DES_CBC_SHA 1");
  ASSERT_NE(peer, nullptr);
  char first[256] = {};
  ASSERT_NE(std::fgets(first, sizeof first, peer), nullptr);
  ASSERT_EQ(std::string(first).rfind("port ", 0), 0u) << first;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::atoi(first + 5)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  SocketRecord r = socketRecord(fd, 0);
  void *handle = socInit_(&r);
  EXPECT_EQ(r.result, 0);
  if (handle != nullptr) {
    EXPECT_STREQ(r.protocol, "SSLV3");
    EXPECT_EQ(r.certInfo, nullptr);
    const char line[] = "from ploxstub\n";
    EXPECT_EQ(write_(handle, line, int(sizeof line - 1)), int(sizeof line - 1));
    std::string got;
    char buf[256];
    while (got.find('\n') == std::string::npos) {
      int n = read_(handle, buf, int(sizeof buf));
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    EXPECT_EQ(got, "echo from ploxstub\n");
    EXPECT_EQ(reset_(handle), PLOX_RESET_NOT_SERVER);
    close_(handle);
  }
  close(fd);
  int status = 0;
  std::string out = finish(peer, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("line from ploxstub"), std::string::npos) << out;
}

// Results of PloxInit, case by case.
struct InitCase {
  const char *versions;
  const char *path;
  const char *password;
  int v2, v3;
  int expected;
};
void PrintTo(const InitCase &c, std::ostream *os) {
  *os << (c.versions ? c.versions : "(null)") << " " << (c.path ? c.path : "(null)") << " " << c.v2 << " " << c.v3;
}
class PloxInitResult : public Ploxstub, public ::testing::WithParamInterface<InitCase> {};

TEST_P(PloxInitResult, IsTheContractsCode) {
  const InitCase &c = GetParam();
  EXPECT_EQ(initWith(c.versions, c.path, c.password, c.v2, c.v3), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PloxInitResult,
    ::testing::Values(InitCase{"ALL", kRing, kPassword, 100, 100, 0},
                      InitCase{" all", kRing, kPassword, 0, 0, 0},
                      InitCase{"sslv3 and more", kRing, kPassword, 0, 0, 0},
                      InitCase{"MYSSLV3", kRing, kPassword, 0, 0, 0},
                      InitCase{"SSLV2", kRing, kPassword, 101, 0, PLOX_INIT_V2_TIMEOUT},
                      InitCase{"SSL30", kRing, kPassword, 0, 86401, PLOX_INIT_V3_TIMEOUT},
                      InitCase{"ALL", kRing, kPassword, 0, -1, PLOX_INIT_V3_TIMEOUT},
                      InitCase{nullptr, kRing, kPassword, 0, 0, PLOX_INIT_NO_VERSION},
                      InitCase{"TLS", kRing, kPassword, 0, 0, PLOX_INIT_NO_VERSION},
                      InitCase{"SSLV3", nullptr, nullptr, 0, 0, PLOX_INIT_NO_RING},
                      InitCase{"SSLV3", kRing, "wrong pw", 0, 0, 4},
                      InitCase{"SSLV3", "C:\\missing.kyr", kPassword, 0, 0, 2}));

// Results of PloxSocInit (word 10) on a socket whose peer has gone: the
// record's checks come before any byte moves; a record that passes them
// meets the end of the stream where the client's hello was due (-11).
struct SocketCase {
  const char *name;
  const char *versions;
  int type;
  const char *kinds;   // nullptr keeps "24"
  const char *suites;  // nullptr keeps "030609"
  int callbacks;       // 2 both, 1 write only, 0 none
  int expected;
};
void PrintTo(const SocketCase &c, std::ostream *os) { *os << c.name; }
class PloxSocInitResult : public Ploxstub, public ::testing::WithParamInterface<SocketCase> {};

TEST_P(PloxSocInitResult, IsTheContractsCode) {
  const SocketCase &c = GetParam();
  ASSERT_EQ(initWith(c.versions), 0);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  SocketRecord r = socketRecord(fds[0], c.type);
  if (c.kinds) std::strcpy(kinds_, c.kinds);
  if (c.suites) std::strcpy(suites_, c.suites);
  if (c.callbacks < 2) r.readCallback = nullptr;
  if (c.callbacks < 1) r.writeCallback = nullptr;
  r.result = 12345;
  void *handle = socInit_(&r);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(r.result, c.expected);
  close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PloxSocInitResult,
    ::testing::Values(SocketCase{"NoCallbacks", "ALL", 1, nullptr, nullptr, 0, PLOX_NO_WRITE},
                      SocketCase{"WriteOnly", "ALL", 1, nullptr, nullptr, 1, PLOX_NO_READ},
                      SocketCase{"NoVersionEnabled", "MYSSLV3", 1, nullptr, nullptr, 2, PLOX_NO_VERSION},
                      SocketCase{"TypeThree", "ALL", 3, nullptr, nullptr, 2, PLOX_BAD_TYPE},
                      SocketCase{"ClientWithAll", "ALL", 0, nullptr, nullptr, 2, -102},
                      SocketCase{"SuiteAtEvenPosition", "SSLV3", 1, nullptr, "0330", 2, PLOX_BAD_SUITES},
                      SocketCase{"SuiteTwice", "SSLV3", 1, nullptr, "0303", 2, PLOX_BAD_SUITES},
                      SocketCase{"LongTextRepeatsASuite", "SSLV3", 1, nullptr, "010203040506090A0102", 2,
                                 PLOX_BAD_SUITES},
                      SocketCase{"SuitesAcceptedPeerGone", "SSLV3", 1, nullptr, "0309 rest", 2, -11},
                      SocketCase{"KindTwice", "ALL", 1, "244", nullptr, 2, PLOX_BAD_KINDS},
                      SocketCase{"KindUnknownDigit", "ALL", 1, "25", nullptr, 2, PLOX_BAD_KINDS},
                      SocketCase{"KindNotRun", "ALL", 1, "7", nullptr, 2, PLOX_BAD_KINDS},
                      SocketCase{"KindsIgnoredForSsl3Only", "SSLV3", 1, "99", nullptr, 2, -11}),
    [](const ::testing::TestParamInfo<SocketCase> &p) { return std::string(p.param.name); });

TEST_F(Ploxstub, CallsOnNoHandleAreRefused) {
  ASSERT_EQ(initWith("SSLV3"), 0);
  char buf[4];
  EXPECT_EQ(read_(nullptr, buf, 4), PLOX_NO_HANDLE);
  EXPECT_EQ(write_(nullptr, buf, 4), PLOX_NO_HANDLE);
  EXPECT_EQ(reset_(nullptr), PLOX_NO_HANDLE);
  close_(nullptr);  // ignored
  EXPECT_EQ(socInit_(nullptr), nullptr);
}

// The set-up cuts the caller's cipher texts to their first word in place.
TEST_F(Ploxstub, CipherTextsAreCutToTheirFirstWord) {
  ASSERT_EQ(initWith("ALL"), 0);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  SocketRecord r = socketRecord(fds[0]);
  std::strcpy(kinds_, "24 6");
  std::strcpy(suites_, "0309 03");
  EXPECT_EQ(socInit_(&r), nullptr);
  EXPECT_STREQ(kinds_, "24");
  EXPECT_STREQ(suites_, "0309");
  close(fds[0]);
}

// A reset whose client answers the hello request with application data
// instead of a new hello reports that no renegotiation took place, and the
// data is still read. The secure-socket calls of the library itself, with a
// client of this process.
TEST(SecureSocketReset, ApplicationDataBeforeTheNewHelloIsReported) {
  vldtest::TempDir root;
  vldtest::ScopedPlatform platform("C=" + root.path());
  ploxtest::Rings rings;
  ASSERT_TRUE(rings.writeOwnRing("C:\\reset.kyr", "reset pw"));
  InitRecord ir{"SSLV3", "C:\\reset.kyr", "reset pw", 0, 0};
  ASSERT_EQ(plox_initialize(&ir), 0);
  ssltest::Ssl3Served served(rings.cert(), &ir, plox_secure_soc_init);
  SSLConnection *client = served.client;
  void *handle = served.handle;
  ASSERT_NE(handle, nullptr) << served.record.result;
  ASSERT_EQ(served.clientRc, 0);
  // The client's data is on its way before the hello request reaches it.
  ASSERT_EQ(SSL3_Write(client, reinterpret_cast<const uint8_t *>("early\n"), 6), 6);
  EXPECT_EQ(plox_secure_soc_reset(handle), PLOX_RESET_DATA_FIRST);
  char got[16] = {};
  EXPECT_EQ(plox_secure_soc_read(handle, got, int(sizeof got)), 6);
  EXPECT_STREQ(got, "early\n");
  // The client now answers the hello request it holds: the next reset runs
  // the new handshake and reports success.
  int answered = 1;
  std::thread again([&] {
    uint8_t none = 0;
    answered = SSL3_Read(client, &none, 0);
  });
  EXPECT_EQ(plox_secure_soc_reset(handle), 0);
  again.join();
  EXPECT_EQ(answered, 0);
  plox_secure_soc_close(handle);
}

} // namespace
