// The memory communication method, the log capture and the OpenSSL DES
// reference used by the session tests.

#include "session_support.h"

#include "sesslog.h"
#include "trace.h"
#include "cucommon.h"
#include "vdrc.h"

#include "mempool.h"
#include "veqnls.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <new>
#include <cstdio>
#include <cstdlib>

namespace sesstest {

// One object for the whole process, made on first use. Sessions on the memory method therefore all
// share it, and useMemoryMethod replaces its contents.
Wire &wire() {
  static Wire w;
  return w;
}

// Gives all of len or nothing. With 10 bytes in and pos at 8, a read of 4 finds only 2: it moves
// pos to 10, leaves buf alone and returns readRc. pos never passes the size, so the unsigned
// subtraction can't wrap.
static int memRead(CommObj *, uint8_t *buf, uint32_t len) {
  Wire &w = wire();
  if (w.in.size() - w.pos < len) {
    w.pos = w.in.size();
    return w.readRc;
  }
  std::copy(w.in.begin() + w.pos, w.in.begin() + w.pos + len, buf);
  w.pos += len;
  return 0;
}

static int memWrite(CommObj *, const uint8_t *buf, uint32_t len) {
  Wire &w = wire();
  // The count rises before the comparison, so writes are numbered from 1 and a writeFailAt of 0
  // never matches. Only the nth write fails; it adds nothing to pending, and later writes succeed
  // again.
  if (++w.writes == w.writeFailAt) return RC_COMM_SOCKET_ERROR;
  w.pending.insert(w.pending.end(), buf, buf + len);
  return 0;
}

static int memFlush(CommObj *) {
  Wire &w = wire();
  ++w.flushes;
  w.out.insert(w.out.end(), w.pending.begin(), w.pending.end());
  w.pending.clear();
  return 0;
}

// Drops what was written but not flushed, so a missing flush shows up as bytes missing from out.
static int memClose(CommObj *) {
  ++wire().closes;
  wire().pending.clear();
  return 0;
}

static int memLoad(CommObj *c, int code) {
  // Clears every slot first, so no function of another method remains beside the four set here.
  c->slots = {};
  c->slots.read = memRead;
  c->slots.write = memWrite;
  c->slots.flush = memFlush;
  c->slots.close = memClose;
  c->methodCode = code;
  return 0;
}

// Swaps only the load function; the memory functions enter the slots when that function is called.
// Put the input into wire().in after this call, since it starts a new Wire.
void useMemoryMethod(sessObj *s) {
  wire() = Wire();
  CommObj *c = s->sessGetCommObj(s);
  c->commFunc.commLoad = memLoad;
}

// The sink is a plain function without a context argument, so it finds the capture through this
// pointer. It holds one capture, so two must not be alive at once.
static LogCapture *gCapture = nullptr;

static void captureSink(bool toErrorLog, int, const std::string &line) {
  if (!gCapture) return;
  gCapture->lines.push_back({toErrorLog, line});
  // Every message the session writes must find its text, with the inserts
  // the text declares.
  if (line.rfind(SESS_MSG_UNFORMATTED, 0) == 0) ADD_FAILURE() << "unformatted message line: " << line;
}

std::string builtRepository() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/vdcameng.txt";
}

LogCapture::LogCapture() {
  gCapture = this;
  sessSetLogSink(captureSink);
  // Turns on every trace flag but the two named, by clearing their bits in a word of all ones.
  sessSetTraceFlags(~uint64_t{0} & ~((uint64_t{1} << TF_COMMDETAIL) | (uint64_t{1} << TF_COMMFULL)));
  // The lines by message number take their texts from the repository.
  if (!nlGetGlobal()->privData) {
    nlGlobalInit(nullptr);
    // Remembers who set up the message support: the destructor takes it down only if this capture
    // did, and leaves one set up earlier by a fixture in place.
    ownsNls_ = true;
  }
  EXPECT_EQ(NLInit(builtRepository().c_str(), 100, nullptr), RC_OK);
}

LogCapture::~LogCapture() {
  // The sink is removed before gCapture is cleared, so no new line is sent to a capture that is
  // going away.
  sessSetLogSink(nullptr);
  sessSetTraceFlags(0);
  gCapture = nullptr;
  if (ownsNls_) {
    NLTerm();
    nlGlobalTerm();
  }
}

bool LogCapture::has(const std::string &text, bool errorLog) const {
  for (const auto &l : lines)
    if (l.first == errorLog && l.second.find(text) != std::string::npos) return true;
  return false;
}

void resetComm() {
  // The handlers must run before the table is cleared, or what they would stop keeps running with
  // no entry left to find it by.
  commRunShutdownHandlers();
  commClearShutdownTable();
  for (auto &f : trTestFlags) f = TestFlag{};
}

// The length is 16 bits, big-endian, and includes the 4 header bytes: a 3-byte body gives 00 07,
// the code, A5. A body may have at most 65531 bytes; bigVerb builds longer verbs.
B verb(uint8_t code, const B &body) {
  B v(4 + body.size());
  v[2] = code;
  v[3] = 0xA5;
  std::copy(body.begin(), body.end(), v.begin() + 4);
  v[0] = static_cast<uint8_t>(v.size() >> 8);
  v[1] = static_cast<uint8_t>(v.size());
  return v;
}

TestOptions::TestOptions(int clientType) : obj_(new_optionObject(clientType, nullptr)) {
  if (obj_ == nullptr) throw std::bad_alloc();
  EXPECT_EQ(optSetDefaults(obj_, 1), 0);
}

TestOptions::~TestOptions() { delete_optionObject(obj_); }

void pointAtServer(OptionValues &o, const std::string &address, uint16_t port) {
  o.tcpPortNum = port;
  std::snprintf(o.tcpServerAddr, sizeof o.tcpServerAddr, "%s", address.c_str());
  std::snprintf(o.machineName, sizeof o.machineName, "node1");
}

int countVerb(const vldsrv::TestServer &server, const std::string &name) {
  const auto ex = server.exchange();
  return static_cast<int>(std::count(ex.begin(), ex.end(), name));
}

B opensslDes(const char *name, const uint8_t *key, const uint8_t *iv, const B &in, bool enc) {
  // Loaded once and kept for the whole process. Single DES lives in the legacy provider, and
  // loading any provider explicitly stops OpenSSL from loading the default one by itself, so both
  // are named.
  static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
  EXPECT_NE(legacy, nullptr);
  EXPECT_NE(deflt, nullptr);
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(cipher, nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  B out(in.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, key, iv, enc ? 1 : 0, nullptr), 1);
  // Without padding the output is as long as the input, and the final call fails if the input is
  // not a multiple of 8 bytes, which the expectation on it reports.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  if (!in.empty()) {
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  }
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
  out.resize(static_cast<size_t>(n + m));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

} // namespace sesstest

namespace {
// The pool table outlives every session; it goes at the end of the program,
// as core shut-down would release it.
class PoolTableCleanup : public ::testing::Environment {
 public:
  void TearDown() override { mempoolDestroyAll(); }
};
// The initialiser registers the environment before main runs; the variable exists only to make
// that happen. GoogleTest owns the object and deletes it, and calls its TearDown after the last
// test.
[[maybe_unused]] ::testing::Environment *const gPoolCleanup =
    ::testing::AddGlobalTestEnvironment(new PoolTableCleanup);
} // namespace

namespace sesstest {

SpecPtr spec(const char *hl, const char *ll, int32_t fsID) {
  SpecPtr f(fmNewFileSpec("C:", hl, ll));
  fmSetFsID(f.get(), fsID);
  return f;
}

std::string text(const B &v, size_t fixed, size_t desc) {
  // The offset and length are two big-endian 16-bit numbers. With fixed 20, offset 4 and length 3
  // the text is bytes 24 to 26, so the verb needs at least 27. The caller must pass a desc whose
  // four bytes lie inside v.
  const size_t off = (v[desc] << 8) | v[desc + 1], len = (v[desc + 2] << 8) | v[desc + 3];
  if (fixed + off + len > v.size()) return "<outside>";
  return std::string(v.begin() + fixed + off, v.begin() + fixed + off + len);
}

uint32_t word(const B &v, size_t at) {
  // The first byte is widened before the shift because a value from 0x80 up would not fit a signed
  // int after moving 24 bits. Bytes 00 01 02 03 give 66051.
  return (uint32_t(v[at]) << 24) | (v[at + 1] << 16) | (v[at + 2] << 8) | v[at + 3];
}

::testing::AssertionResult openAndSignOn(sessObj *s, const OptionValues &v, const char *node, uint32_t largeVerbs) {
  s->sessSetConnParams(s, v.tcpServerAddr, static_cast<uint32_t>(v.tcpPortNum), node, 1, largeVerbs, v.language);
  struct Step {
    const char *name;
    int (*call)(sessObj *);
  };
  // Puts the name of the step and its return code into the failure, so a test shows where the
  // sign-on stopped.
  const auto run = [s](const Step &step) -> ::testing::AssertionResult {
    const int rc = step.call(s);
    if (rc == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << step.name << " returned " << rc;
  };
  // The order is that of the protocol, and the first failure ends it. sessInit and sessOpen are
  // function pointers inside the session, so lambdas without captures wrap them to fit the same
  // plain pointer type as the cu functions.
  const Step opening[] = {{"sessInit", [](sessObj *x) { return x->sessInit(x); }},
                          {"sessOpen", [](sessObj *x) { return x->sessOpen(x); }},
                          {"cuIdentify", cuIdentify},
                          {"cuIdentifyResp", cuIdentifyResp},
                          {"cuSignOn", cuSignOn}};
  for (const Step &step : opening)
    if (auto r = run(step); !r) return r;
  if (s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6)) {
    for (const Step &step : {Step{"cuSignOnEhanched", cuSignOnEhanched}, Step{"cuSignOnResp", cuSignOnResp}})
      if (auto r = run(step); !r) return r;
  }
  for (const Step &step : {Step{"cuGetSignOnResp", cuGetSignOnResp}, Step{"cuAuthResult", cuAuthResult}})
    if (auto r = run(step); !r) return r;
  return ::testing::AssertionSuccess();
}

std::vector<B> clientVerbs(sessObj *s, const vldsrv::TestServer &server, uint32_t code) {
  // Pushes out verbs still held in the session's buffer, so that they go ahead of the ping whose
  // answer is then awaited.
  s->sessFlushVerb(s);
  EXPECT_EQ(0, cuPing(s));
  std::vector<B> out;
  for (const auto &r : server.record())
    if (r.fromClient && r.code == code) out.push_back(r.bytes);
  return out;
}

} // namespace sesstest
