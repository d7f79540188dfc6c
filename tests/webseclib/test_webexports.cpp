// libwebseclib.so exports exactly the names of its export table, and a host
// that loads it by name reaches the callback table through them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>
#include <set>
#include <string>

#include <sys/socket.h>

#include <thread>

#include "ca_support.h"
#include "ssl2hs.h"
#include "ssl3suite.h"
#include "libexports.h"
#include "plox_support.h"
#include "secsock.h"
#include "ssl3hs.h"
#include "ssl_support.h"
#include "testsupport.h"

namespace {

TEST(WebseclibExports, DynamicSymbolsMatchTheExportTable) {
  std::set<std::string> table = vldtest::exportTableNames(WEBSECLIB_EXPORTS);
  ASSERT_FALSE(table.empty());
  std::set<std::string> exported = vldtest::exportedSymbols(WEBSECLIB_FILE);
  for (const std::string &name : table) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
  for (const std::string &name : exported) EXPECT_TRUE(table.count(name)) << "exported, not in the table: " << name;
}

TEST(WebseclibExports, HostLoadsTheLibraryAndInstallsItsTable) {
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using InitFn = uintptr_t *(*)();
  using SetFn = int (*)(uintptr_t *);
  using StateFn = int (*)();
  auto init = reinterpret_cast<InitFn>(dlsym(lib, "init_callbacks"));
  auto set = reinterpret_cast<SetFn>(dlsym(lib, "set_security_callbacks"));
  auto state = reinterpret_cast<StateFn>(dlsym(lib, "sec_dll_state"));
  ASSERT_TRUE(init && set && state);
  uintptr_t *table = init();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 74 * sizeof(uintptr_t));
  EXPECT_EQ(set(table), 0);
  EXPECT_EQ(table[9], 2u);
  EXPECT_EQ(state(), 2);
  std::free(table);
  // Internal names stay inside.
  EXPECT_EQ(dlsym(lib, "sec_callbacks"), nullptr);
  // The library stays loaded: its locks live as long as the process.
}

// A host that knows only the exported names drives one SSL 3.0 connection
// through the secure-socket calls: the library serves with the key ring's
// own key, a client of this process talks to it.
TEST(WebseclibExports, SecureSocketCallsServeAConnection) {
  vldtest::TempDir root;
  vldtest::ScopedPlatform platform("C=" + root.path());
  ploxtest::Rings rings;
  ASSERT_TRUE(rings.writeOwnRing("C:\\web.kyr", "web pw"));
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto active = reinterpret_cast<int (*)()>(dlsym(lib, "web_security_active"));
  auto init = reinterpret_cast<int (*)(InitRecord *)>(dlsym(lib, "plox_initialize"));
  auto socInit = reinterpret_cast<void *(*)(SocketRecord *)>(dlsym(lib, "plox_secure_soc_init"));
  auto socRead = reinterpret_cast<int (*)(void *, char *, int)>(dlsym(lib, "plox_secure_soc_read"));
  auto socWrite = reinterpret_cast<int (*)(void *, const char *, int)>(dlsym(lib, "plox_secure_soc_write"));
  auto socClose = reinterpret_cast<void (*)(void *)>(dlsym(lib, "plox_secure_soc_close"));
  ASSERT_TRUE(active && init && socInit && socRead && socWrite && socClose);
  EXPECT_EQ(active(), -1);
  InitRecord ir{"SSLV3", "C:\\web.kyr", "web pw", 0, 0};
  ASSERT_EQ(init(&ir), 0);

  ssltest::Ssl3Served served(rings.cert(), &ir, socInit);
  SSLConnection *client = served.client;
  void *handle = served.handle;
  SocketRecord &r = served.record;
  ASSERT_NE(handle, nullptr) << r.result;
  EXPECT_EQ(served.clientRc, 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_STREQ(r.protocol, "SSLV3");
  const char ping[] = "ping\n";
  ASSERT_EQ(SSL3_Write(client, reinterpret_cast<const uint8_t *>(ping), 5), 5);
  char got[16] = {};
  EXPECT_EQ(socRead(handle, got, int(sizeof got)), 5);
  EXPECT_STREQ(got, ping);
  EXPECT_EQ(socWrite(handle, "pong\n", 5), 5);
  uint8_t back[16] = {};
  EXPECT_EQ(SSL3_Read(client, back, sizeof back), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 5), "pong\n");
  socClose(handle);
}

}  // namespace

// A host program that knows the library only by its exported names: it
// installs its table, receives S-HTTP headers into a request's record,
// negotiates, and fills its CGI variables.
namespace {

struct Node {
  void *object;
  Node *next;
};
std::vector<void *> *hostLists = new std::vector<void *>;

extern "C" {
void *xListNew(void *) {
  auto *head = new Node{nullptr, nullptr};
  hostLists->push_back(head);
  return head;
}
void xListAdd(void *list, void *object, void *) {
  auto *n = static_cast<Node *>(list);
  while (n->next) n = n->next;
  n->next = new Node{object, nullptr};
}
void xTextSet(char **cell, const char *text) {
  std::free(*cell);
  *cell = strdup(text);
}
int xCompare(const char *a, const char *b) { return strcasecmp(a, b); }
int xCompareN(const char *a, const char *b, int n) { return strncasecmp(a, b, size_t(n)); }
}

template <typename Fn>
Fn bind(void *lib, const char *name) {
  auto fn = reinterpret_cast<Fn>(dlsym(lib, name));
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

// A new table of the library's with the host's list, text and comparison
// words; the caller adds its own words, installs it and frees it.
uintptr_t *hostTable(uintptr_t *(*init)()) {
  uintptr_t *table = init();
  table[37] = reinterpret_cast<uintptr_t>(&xListAdd);
  table[39] = reinterpret_cast<uintptr_t>(&xListNew);
  table[42] = reinterpret_cast<uintptr_t>(&xTextSet);
  table[44] = reinterpret_cast<uintptr_t>(&xCompare);
  table[45] = reinterpret_cast<uintptr_t>(&xCompareN);
  return table;
}

TEST(WebseclibExports, HostProgramRunsHeadersNegotiationAndCgiThroughTheExports) {
  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = bind<uintptr_t *(*)()>(lib, "init_callbacks");
  auto set = bind<int (*)(uintptr_t *)>(lib, "set_security_callbacks");
  auto newInfo = bind<intptr_t *(*)()>(lib, "HTShttpInfo_new");
  auto deleteInfo = bind<void (*)(intptr_t *)>(lib, "HTShttpInfo_delete");
  auto nonce = bind<int (*)(intptr_t *, const char *)>(lib, "parseNonceEcho");
  auto keyAssign = bind<int (*)(intptr_t *, const char *)>(lib, "parseKeyAssign");
  auto negotiate = bind<int (*)(void *, const char *)>(lib, "HTAddCryptoOpToReq");
  auto resolve = bind<int (*)(intptr_t *)>(lib, "shttp_resolve_protection");
  auto nonceEcho = bind<int (*)(intptr_t *, char **)>(lib, "cgi_getNonceEcho");
  auto headerData = bind<int (*)(intptr_t *, char **)>(lib, "cgi_getHeaderData");
  auto https = bind<int (*)(intptr_t *, const char **)>(lib, "cgi_getHTTPS");
  ASSERT_FALSE(::testing::Test::HasFailure());

  uintptr_t *table = hostTable(init);
  ASSERT_EQ(set(table), 0);
  std::free(table);

  intptr_t *record = newInfo();
  ASSERT_NE(record, nullptr);
  record[0] = 1;   // set up by the host
  record[41] = 1;  // the host can encrypt
  void *request[32] = {};
  request[22] = record;
  EXPECT_EQ(nonce(record, "n-1"), 0);
  EXPECT_EQ(keyAssign(record, "INBAND,host-key,THIS,null,secret"), 0);
  ASSERT_EQ(negotiate(request, "SHTTP-Privacy-Domains: recv-required=PKCS-7\r\n"
                               "SHTTP-Symmetric-Content-Algorithms: recv-required=RC2-CBC[40]\r\n"
                               "SHTTP-Privacy-Enhancements: recv-required=encrypt"),
            0);
  EXPECT_EQ(resolve(record), 0);
  EXPECT_EQ(record[39], 2);  // PKCS7
  EXPECT_EQ(record[44], 1);  // encrypted
  EXPECT_EQ(record[45], 40);   // RC2-CBC at 40 bits
  EXPECT_EQ(record[46], 130);

  char *cell = nullptr;
  EXPECT_EQ(nonceEcho(record, &cell), 0);
  EXPECT_STREQ(cell, "n-1\r\n");
  std::free(cell);
  cell = nullptr;
  EXPECT_EQ(headerData(record, &cell), 0);
  ASSERT_NE(cell, nullptr);
  // The announced options merged over those assumed for any peer.
  const std::string expectedStart =
      "SHTTP-privacy-domains:recv-optional=PEM;recv-required=PKCS7;orig-optional=PKCS7,PEM\r\n";
  EXPECT_EQ(std::string(cell).substr(0, expectedStart.size()), expectedStart) << cell;
  EXPECT_NE(std::strstr(cell, "recv-required=RC2-CBC[40]"), nullptr) << cell;
  std::free(cell);
  const char *on = nullptr;
  EXPECT_EQ(https(record, &on), 0);
  EXPECT_STREQ(on, "OFF");

  // The host's texts in the record are the host's to release.
  auto *echoes = reinterpret_cast<Node *>(record[19]);
  for (Node *n = echoes->next; n; n = n->next) std::free(n->object);
  deleteInfo(record);
}

}  // namespace

// The whole exchange through the exported names: the host receives an
// S-HTTP status line, its headers and a PKCS #7 body, and writes the
// S-HTTP headers of its response, whose certificate block openssl reads.
namespace {

struct HostStream {
  const char *start;  // words 0 to 4 as the library reads them
  const char *end;
  intptr_t word2;
  intptr_t count;
  void *request;
};
std::vector<std::string> *exchangeHeaders = new std::vector<std::string>;
size_t exchangeNext = 0;
std::vector<std::string> *exchangeReports = new std::vector<std::string>;
std::string *ringPath = new std::string;

extern "C" {
void xFree(char *text) { std::free(text); }
char *xNextHeader(void *, void *) {
  if (exchangeNext > exchangeHeaders->size()) return nullptr;
  size_t at = exchangeNext++;
  return strdup(at < exchangeHeaders->size() ? (*exchangeHeaders)[at].c_str() : "");
}
char *xStatusLine(void *, void *) {
  static char line[] = "HTTP/1.0 200 OK";
  return line;
}
void xTextAppend(char **cell, const char *text) {
  std::string joined = std::string(*cell ? *cell : "") + text;
  std::free(*cell);
  *cell = strdup(joined.c_str());
}
const char *xRingPath() { return ringPath->c_str(); }
const char *xMessage(int number) {
  static std::string text;
  text = "#" + std::to_string(number);
  return text.c_str();
}
int xReport(const char *text, int level, int) {
  exchangeReports->push_back(std::to_string(level) + text);
  return 0;
}
}

class HostExchange : public catest::CaRing {};

TEST_F(HostExchange, StatusLineHeadersAndBodyInResponseHeadersOut) {
  writeRing(true);
  *ringPath = catest::kRing;
  std::ofstream(hostFile("msg.txt")) << "a message for the recipient\n";
  ASSERT_TRUE(pki_.makeSelfSigned("r512", "/CN=Recipient", "-sha1", 30, 512));
  ASSERT_TRUE(sectool::run("openssl smime -encrypt -rc2-40 -provider legacy -provider default -in " +
                           hostFile("msg.txt") + " -outform DER -out " + hostFile("msg.der") + " " +
                           pki_.file("r512.pem")));
  std::string body = sectool::readFile(hostFile("msg.der"));

  void *lib = dlopen(WEBSECLIB_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = bind<uintptr_t *(*)()>(lib, "init_callbacks");
  auto set = bind<int (*)(uintptr_t *)>(lib, "set_security_callbacks");
  auto newInfo = bind<intptr_t *(*)()>(lib, "HTShttpInfo_new");
  auto deleteInfo = bind<void (*)(intptr_t *)>(lib, "HTShttpInfo_delete");
  auto statusLine = bind<char *(*)(char *, void *, void *)>(lib, "IsThisASHTTPStatusLine");
  auto headers = bind<int (*)(char **, intptr_t *)>(lib, "buildEncapsulatedSHTTPHeaders");
  auto nonce = bind<int (*)(intptr_t *, const char *)>(lib, "parseNonce");
  ASSERT_FALSE(::testing::Test::HasFailure());

  uintptr_t *table = hostTable(init);
  table[31] = reinterpret_cast<uintptr_t>(&xFree);
  table[34] = reinterpret_cast<uintptr_t>(&xNextHeader);
  table[35] = reinterpret_cast<uintptr_t>(&xStatusLine);
  table[43] = reinterpret_cast<uintptr_t>(&xTextAppend);
  table[54] = reinterpret_cast<uintptr_t>(&xRingPath);
  table[55] = reinterpret_cast<uintptr_t>(&xMessage);
  table[58] = reinterpret_cast<uintptr_t>(&xReport);
  ASSERT_EQ(set(table), 0);
  std::free(table);

  intptr_t *record = newInfo();
  ASSERT_NE(record, nullptr);
  void *request[32] = {};
  request[22] = record;
  *exchangeHeaders = {"Content-Privacy-Domain: PKCS-7", "MAC-Info: 19991231 MD5 0a1b k"};
  HostStream stream{body.data(), body.data() + body.size(), 0, 1, nullptr};
  char line[] = "Secure-HTTP/1.1 200 OK";
  char *status = statusLine(line, request, &stream);
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(status, "HTTP/1.0 200 OK");
  EXPECT_EQ(stream.request, request);
  EXPECT_EQ(record[21], 0);  // the receive result
  EXPECT_EQ(record[24], 2);  // PKCS-7
  EXPECT_EQ(record[23], 1);  // 8bit
  EXPECT_EQ(record[13], 2);  // MD5
  EXPECT_STREQ(reinterpret_cast<char *>(record[14]), "0a1b");
  // The start-up opened the ring by its stash; SSL is not started here. The
  // body was accepted unverified.
  EXPECT_NE(std::find(exchangeReports->begin(), exchangeReports->end(), "1#208"), exchangeReports->end());

  ASSERT_EQ(nonce(record, "n-1"), 0);
  char *cell = nullptr;
  ASSERT_EQ(headers(&cell, record), 0);
  ASSERT_NE(cell, nullptr);
  std::string text = cell;
  std::free(cell);
  EXPECT_EQ(text.rfind("Security-Scheme: S-HTTP/1.1\r\nNonce-Echo: n-1\r\n", 0), 0u) << text;
  size_t at = text.find("Certificate-Info: PKCS7, ");
  ASSERT_NE(at, std::string::npos) << text;
  std::ofstream(hostFile("certs.p7")) << "-----BEGIN PKCS7-----\n" << text.substr(at + 25) << "-----END PKCS7-----\n";
  std::string printed = catest::capture("openssl pkcs7 -print_certs -noout -in " + hostFile("certs.p7"));
  EXPECT_NE(printed.find("subject=CN = Test Authority, O = VELD, C = US"), std::string::npos) << printed;

  for (char *owned : {reinterpret_cast<char *>(record[12]), reinterpret_cast<char *>(record[14])}) std::free(owned);
  for (intptr_t list : {record[18]})
    for (Node *n = reinterpret_cast<Node *>(list)->next; n; n = n->next) std::free(n->object);
  deleteInfo(record);
}

}  // namespace
