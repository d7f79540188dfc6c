// The shared fixture of the method tests (method_support.h).

#include "method_support.h"

#include "cucommon.h"
#include "cuopt.h"
#include "optparse.h"
#include "procopts.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstring>

namespace sesstest {

namespace {
const NlsOutputFn kQuiet[NL_SEV_COUNT] = {};
constexpr uint16_t kScrollLines = 346; // an option the server may force
// bigVerb writes this code as the literal bytes 0x10, 0x00 in its header; the two must be changed
// together.
constexpr uint32_t kBigCode = 0x1000;
} // namespace

// Bytes 4 to 7 hold the code and bytes 8 to 11 the total length, both big-endian. The length
// counts the header, so kExtHeaderSize has to match the twelve bytes written here: a body of 40960
// then gives 40972, or 00 00 A0 0C.
vldsrv::Bytes bigVerb(size_t body, uint8_t seed) {
  const size_t total = vldsrv::kExtHeaderSize + body;
  vldsrv::Bytes v = {0x00, 0x00, vldsrv::kExtendedMarker, 0xA5, 0, 0, 0x10, 0x00};
  for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(total >> shift));
  // Seed 1 gives 1, 32, 63 and so on, repeating after 256 bytes. Different seeds keep a request
  // and its reply apart, so an echoed request can't pass for the reply.
  for (size_t i = 0; i < body; ++i) v.push_back(static_cast<uint8_t>(i * 31 + seed));
  return v;
}

// The message texts are loaded before the options object is made. cfg is only filled in here and
// reaches the server in startServer, so a test can still change it in between.
void MethodTest::SetUp() {
  resetComm();
  nlGlobalInit(kQuiet);
  NLInit(builtRepository().c_str(), 100, nullptr);
  opts = new_optionObject(ctCLBackup, nullptr);
  EXPECT_EQ(optSetDefaults(opts, 1), 0);
  optSetCurrentObj(opts);
  std::snprintf(opts->values->machineName, sizeof opts->values->machineName, "node1");
  opts->values->commMethod = method_;
  opts->values->useExtendedDataVerb = 1; // LARGECOMMBUFFERS YES: room for the 40 KB verbs
  cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  cfg.options = {{kScrollLines, true, "30"}};
}

// Runs from the users to what they use: sessions, listener, server, then the options whose values
// the sessions were made from. An entry in sessions can be null because newSession stores the
// result of sessNew before testing it.
void MethodTest::TearDown() {
  for (auto &s : sessions)
    if (s) s->sessClose(s.get());
  sessions.clear();
  if (listener) listener->stop();
  if (server) server->stop();
  optSetCurrentObj(nullptr);
  delete_optionObject(opts);
  NLTerm();
  nlGlobalTerm();
  resetComm();
}

// The listener needs the port of a running server, so the server starts first. A failed ASSERT
// leaves only this function, not the test that called it.
void MethodTest::startServer(const std::function<std::unique_ptr<vldsrv::MethodListener>()> &make) {
  server = std::make_unique<vldsrv::TestServer>(cfg);
  ASSERT_TRUE(server->start()) << server->error();
  listener = make();
  std::string err;
  ASSERT_TRUE(listener->start(server->port(), err)) << err;
}

// The returned pointer stays owned by sessions and must not be deleted. A session whose sessInit
// fails is reported as null but stays in the list, and TearDown still closes it.
sessObj *MethodTest::newSession() {
  sessions.emplace_back(sessNew(opts->values));
  sessObj *s = sessions.back().get();
  if (!s) return nullptr;
  const OptionValues *v = opts->values;
  s->sessSetConnParams(s, "", 0, v->machineName, static_cast<uint16_t>(method_), 1, v->language);
  return s->sessInit(s) == 0 ? s : nullptr;
}

// Each call runs only if the one before returned 0, and the first other code is passed back. The
// enhanced pair is added only when the sign-on kind is 2 and the server has capability 6.
int MethodTest::signOn(sessObj *s) {
  int rc;
  if ((rc = cuIdentify(s)) || (rc = cuIdentifyResp(s)) || (rc = cuSignOn(s))) return rc;
  if (s->sessGetByte(s, sessSignOnKind) == 2 && s->sessTestServerCap(s, 6)) {
    if ((rc = cuSignOnEhanched(s)) || (rc = cuSignOnResp(s))) return rc;
  }
  if ((rc = cuGetSignOnResp(s))) return rc;
  return cuAuthResult(s);
}

void MethodTest::endToEnd() {
  const vldsrv::Bytes request = bigVerb(40 * 1024, 1), reply = bigVerb(40 * 1024 + 3, 2);
  // Set before the session sends anything, so that the reply is ready when the verb with this code
  // arrives. It is three bytes longer than the request, so the two lengths differ as well.
  server->replyWith(kBigCode, reply);
  sessObj *S = newSession();
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->sessOpen(S), 0);
  ASSERT_EQ(signOn(S), 0);
  ASSERT_TRUE(S->sessIsSignedOn(S));

  uint8_t *data = nullptr;
  uint16_t len = 0;
  ASSERT_EQ(cuOptQry(S), 0);
  int rc, responses = 0;
  while ((rc = cuGetOptQryResp(S, &data, &len)) == RC_CONTINUE) ++responses;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(responses, 1); // the one forced option

  uint8_t *vb = S->sessGetVerbBuffer(S);
  std::memcpy(vb, request.data(), request.size());
  ASSERT_EQ(S->sessSendVerb(S, vb), 0);
  ASSERT_EQ(S->sessRecvVerb(S, vb), 0);
  EXPECT_EQ(vldsrv::Bytes(vb, vb + reply.size()), reply);

  ASSERT_EQ(S->sessClose(S), 0);
  // The server handles the close on its own side; waiting for it keeps the checks below from
  // reading the record and lastClose too early.
  ASSERT_TRUE(server->waitClosed(1));
  bool seen = false;
  for (const auto &r : server->record())
    if (r.fromClient && r.code == kBigCode) seen = r.bytes == request;
  EXPECT_TRUE(seen) << "the server did not get the 40 KB verb as sent";
  EXPECT_EQ(server->lastClose(), "signoff");
  EXPECT_EQ(countVerb(*server, "C:OptQry"), 1);
  EXPECT_EQ(listener->connectionsRelayed(), 1);
}

} // namespace sesstest
