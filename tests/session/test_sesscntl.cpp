// Sign-on control end to end against the test server with authentication
// on: the DES challenge with the right and a wrong password, the stored
// password across processes and its deletion when the server refuses it,
// processes of one node changing the stored password in turn, checkSession
// on a live and on a dropped session, and reconnection.

#include "session_support.h"
#include "ui_support.h"

#include "pshooks.h"
#include "pssec.h"
#include "sesscntl.h"
#include "testserver.h"
#include "testsupport.h"
#include "vdrc.h"
#include "veqnls.h"
#include "sesslog.h"
#include "trace.h"
#include "winbase.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace sesstest;

namespace {

class SignOnControl : public ::testing::Test {
 protected:
  void SetUp() override {
    resetComm();
    uiScriptReset();
    cfg.authentication = 1;
    cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  }
  void TearDown() override {
    s.reset();
    server.reset();
    resetComm();
  }
  void startServer() {
    server = std::make_unique<vldsrv::TestServer>(cfg);
    ASSERT_TRUE(server->start()) << server->error();
    pointAtServer(*opts.get(), "127.0.0.1", server->port());
  }
  SessPtr newSession() { return SessPtr(sessNew(opts.get())); }
  // With PASSWORDACCESS GENERATE, one sign-on of a process that is gone:
  // the password typed at its prompt is stored.
  void storeBySignOn(const std::string &typed = "secret") {
    startServer();
    opts->passwordAccess = 1;
    uiScript().passwords = {typed};
    s = newSession();
    ASSERT_EQ(0, checkSession(s.get(), 1));
    s.reset();
  }
  int count(const std::vector<int> &v, int x) { return static_cast<int>(std::count(v.begin(), v.end(), x)); }
  int countVerb(const std::string &name) { return sesstest::countVerb(*server, name); }

  vldtest::ScopedPlatform plat;
  vldsrv::ServerConfig cfg;
  std::unique_ptr<vldsrv::TestServer> server;
  TestOptions opts;
  SessPtr s;
};

TEST_F(SignOnControl, RightPasswordSignsOnThroughTheChallenge) {
  startServer();
  uiScript().passwords = {"secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_TRUE(s->sessIsSignedOn(s.get()));
  EXPECT_EQ(1, s->sessGetByte(s.get(), sessAuthenticated));
  EXPECT_EQ(2, countVerb("C:SignOnAuth"));
  EXPECT_EQ(1, countVerb("S:SignOnAuth"));
  EXPECT_EQ(0, server->authFailures());
  EXPECT_EQ(1, count(uiScript().kinds, UI_SERVER_INFO));
  EXPECT_EQ(std::vector<int>{UI_NOTE_SIGNON_START}, uiScript().notices);
  // No password in any verb the client sent.
  for (const auto &v : server->record()) {
    std::string bytes(v.bytes.begin(), v.bytes.end());
    EXPECT_EQ(std::string::npos, bytes.find("SECRET"));
  }
  // A live session: checkSession only pings.
  server->clearRecord();
  ASSERT_EQ(0, checkSession(s.get(), 0));
  EXPECT_EQ((std::vector<std::string>{"C:Ping", "S:Ping"}), server->exchange());
}

TEST_F(SignOnControl, WrongPasswordThreeTimesGivesNoticesAnd137) {
  startServer();
  uiScript().passwords = {"wrong1", "wrong2", "wrong3"};
  s = newSession();
  EXPECT_EQ(RC_AUTH_FAILURE, checkSession(s.get(), 1));
  EXPECT_EQ(3, count(uiScript().notices, UI_NOTE_AUTH_FAILED));
  EXPECT_EQ(3, count(uiScript().kinds, UI_PASSWORD));
  EXPECT_EQ(3, server->authFailures());
  EXPECT_FALSE(s->sessIsSignedOn(s.get()));
  EXPECT_STREQ("", s->sessGetPassword(s.get()));
}

// Piped input that ends after a rejected password: the rejection is the
// cause the caller gets, not the failed read of a new password.
TEST_F(SignOnControl, InputEndingAfterARejectedPasswordGives137) {
  startServer();
  uiScript().passwords = {"wrong1"};
  uiScript().result = RC_INPUT_FAILED;
  s = newSession();
  EXPECT_EQ(RC_AUTH_FAILURE, checkSession(s.get(), 1));
  EXPECT_EQ(1, count(uiScript().notices, UI_NOTE_AUTH_FAILED));
  EXPECT_EQ(2, count(uiScript().kinds, UI_PASSWORD)) << "no prompt after the input ended";
  EXPECT_FALSE(s->sessIsSignedOn(s.get()));
}

TEST_F(SignOnControl, SecondTryWithRightPasswordSignsOn) {
  startServer();
  uiScript().passwords = {"wrong1", "secret"};
  s = newSession();
  EXPECT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(1, count(uiScript().notices, UI_NOTE_AUTH_FAILED));
}

TEST_F(SignOnControl, ServerWithoutAuthenticationGetsNoChallenge) {
  cfg.authentication = 0;
  startServer();
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(0, countVerb("C:SignOnAuth"));
  EXPECT_EQ(0, s->sessGetByte(s.get(), sessAuthenticated));
  EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));
}

TEST_F(SignOnControl, StoredPasswordAcrossProcessesAndDeletedWhenRefused) {
  ASSERT_NO_FATAL_FAILURE(storeBySignOn());
  uint8_t raw[64];
  ASSERT_EQ(0, ReadPswdFromRegistry("NODE1", raw)); // stored after the server accepted it

  // A new process signs on from the store, without a prompt.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uiScriptReset();
    SessPtr child = newSession();
    int rc = checkSession(child.get(), 1);
    bool prompted = count(uiScript().kinds, UI_PASSWORD) != 0;
    bool wiped = child->sessGetPassword(child.get())[0] == '\0';
    child.reset();
    _exit(rc == 0 && !prompted && wiped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  // The server's password changes: the stored one is refused and deleted,
  // the user is asked, and the new one is stored.
  server->store().putNode({"NODE1", "NEWPW", false, "", ""});
  uiScriptReset();
  uiScript().passwords = {"newpw"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(1, count(uiScript().kinds, UI_PASSWORD));
  s.reset();
  uiScriptReset();
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));

  // Refused with nothing to prompt: the stored password is gone.
  server->store().putNode({"NODE1", "OTHER", false, "", ""});
  s.reset();
  uiScriptReset();
  s = newSession();
  EXPECT_EQ(RC_AUTH_FAILURE, checkSession(s.get(), 1));
  EXPECT_EQ(RC_NOT_FOUND, ReadPswdFromRegistry("NODE1", raw));
}

TEST_F(SignOnControl, MistypedPasswordIsNeverStored) {
  startServer();
  opts->passwordAccess = 1;
  uiScript().passwords = {"wrong"};
  s = newSession();
  EXPECT_EQ(RC_AUTH_FAILURE, checkSession(s.get(), 1));
  uint8_t raw[64];
  EXPECT_EQ(RC_NOT_FOUND, ReadPswdFromRegistry("NODE1", raw));
}

TEST_F(SignOnControl, DroppedConnectionIsReestablishedByCheckSession) {
  startServer();
  uiScript().passwords = {"secret", "secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  // The TCP method waits for data after a 0-byte read (ten seconds unless
  // the platform is told otherwise) before it gives the connection up; the
  // new sign-on follows.
  vldtest::ScopedPlatformSetting wait("VLDPLAT_ZEROREADWAIT", "400");
  server->dropConnection();
  ASSERT_TRUE(server->waitClosed(1));
  EXPECT_EQ(0, checkSession(s.get(), 1));
  EXPECT_TRUE(s->sessIsSignedOn(s.get()));
  EXPECT_EQ(2, server->connectionsServed());
}

int gPhases[8];
int countingCallback(sessObj *, int phase, void *user, char *, uint32_t) {
  ++gPhases[phase];
  return user && phase == kReconnTick ? *static_cast<int *>(user) : RC_CONTINUE;
}

TEST_F(SignOnControl, ReconnectionStopsAtOnceOnRefusalAndCountsSuccess) {
  startServer();
  opts->commRestartInterval = 0;
  uiScript().passwords = {"secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  s->sessClose(s.get());
  std::memset(gPhases, 0, sizeof gPhases);

  // Duration 0: no reconnection, no callback.
  opts->commRestartDuration = 0;
  EXPECT_EQ(RC_NO_RECONNECT, reconnectSession(s.get(), countingCallback, nullptr));
  EXPECT_EQ(0, gPhases[kReconnStart]);

  // The server refuses the password (137): one attempt, then stop.
  opts->commRestartDuration = 9999;
  server->store().putNode({"NODE1", "CHANGED", false, "", ""});
  const int before = server->connectionsServed();
  EXPECT_EQ(RC_AUTH_FAILURE, reconnectSession(s.get(), countingCallback, nullptr));
  EXPECT_EQ(before + 1, server->connectionsServed());
  EXPECT_EQ(1, gPhases[kReconnFailed]);

  // Back to the right password: reconnected and counted.
  server->store().putNode({"NODE1", "SECRET", false, "", ""});
  uiScript().passwords = {"secret"};
  EXPECT_EQ(0, reconnectSession(s.get(), countingCallback, nullptr));
  EXPECT_EQ(1, gPhases[kReconnDone]);
  EXPECT_EQ(1, s->sessGetLong(s.get(), sessReconnects));

  // A callback that says stop ends the wait with its code.
  s->sessClose(s.get());
  opts->commRestartInterval = 2;
  int cancel = RC_ABORT_BY_USER;
  EXPECT_EQ(RC_ABORT_BY_USER, reconnectSession(s.get(), countingCallback, &cancel));
  EXPECT_EQ(2, gPhases[kReconnFailed]);
}

// VLD_RESTART_INTERVAL_MS replaces the seconds of COMMRESTARTINTERVAL: 0
// takes a lost session up without a tick, 25 after one short tick; a value
// that is not a number of milliseconds leaves the option's 30 seconds in
// force, whose first tick the callback stops.
TEST_F(SignOnControl, ReconnectionWaitTakesItsMillisecondsFromTheEnvironment) {
  startServer();
  uiScript().passwords = {"secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  opts->commRestartDuration = 1;
  opts->commRestartInterval = 30;
  const struct {
    const char *value;
    int result, ticks;
  } cases[] = {{"0", 0, 0}, {"25", 0, 1}, {"abc", RC_ABORT_BY_USER, 1}, {"-5", RC_ABORT_BY_USER, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    vldtest::ScopedEnv wait("VLD_RESTART_INTERVAL_MS", c.value);
    s->sessClose(s.get());
    uiScript().passwords = {"secret"};
    std::memset(gPhases, 0, sizeof gPhases);
    int cancel = RC_ABORT_BY_USER;
    EXPECT_EQ(c.result, reconnectSession(s.get(), countingCallback, c.result ? &cancel : nullptr));
    EXPECT_EQ(c.ticks, gPhases[kReconnTick]);
  }
}

// What the reconnection told its callback: phase and value, in order.
struct Progress {
  std::vector<std::pair<int, uint32_t>> calls;
  // Stops the reconnection at the tick of this attempt (0: never).
  uint32_t stopAtAttempt = 0;
  std::vector<uint32_t> values(int phase) const {
    std::vector<uint32_t> out;
    for (const auto &[p, v] : calls)
      if (p == phase) out.push_back(v);
    return out;
  }
};
int recordProgress(sessObj *, int phase, void *user, char *, uint32_t value) {
  auto *p = static_cast<Progress *>(user);
  p->calls.emplace_back(phase, value);
  if (phase != kReconnTick) return RC_CONTINUE;
  // Should the count not move, the wait ends all the same.
  const bool stop = (p->stopAtAttempt != 0 && value == p->stopAtAttempt) || p->values(kReconnTick).size() > 20;
  return stop ? RC_ABORT_BY_USER : RC_CONTINUE;
}

// Each wait of the reconnection names the attempt it leads to, counted from
// 1: sign-ons the server cuts off and connections it refuses (the server
// stopped) are attempts like any other. The end names the attempts made.
TEST_F(SignOnControl, ReconnectionCountsItsAttempts) {
  startServer();
  uiScript().passwords = {"secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  opts->commRestartDuration = 9999;
  // One tick a wait; a sign-on cut off is noticed at once.
  vldtest::ScopedEnv wait("VLD_RESTART_INTERVAL_MS", "1");
  vldtest::ScopedPlatformSetting cut("VLDPLAT_ZEROREADWAIT", "50");

  // The next two sign-ons are cut off, the third goes through.
  // Each connection so far signed on once.
  const int signOns = server->connectionsServed();
  server->dropAt(VB_SignOn, signOns + 1);
  server->dropAt(VB_SignOn, signOns + 2);
  s->sessClose(s.get());
  Progress cutOff;
  EXPECT_EQ(0, reconnectSession(s.get(), recordProgress, &cutOff));
  EXPECT_EQ(cutOff.values(kReconnStart), std::vector<uint32_t>{0});
  EXPECT_EQ(cutOff.values(kReconnTick), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(cutOff.values(kReconnDone), std::vector<uint32_t>{3});
  EXPECT_TRUE(s->sessIsSignedOn(s.get()));

  // The server stopped: every connection is refused until the user stops
  // the wait before the fifth attempt; four were made.
  s->sessClose(s.get());
  server->stop();
  Progress refused;
  refused.stopAtAttempt = 5;
  EXPECT_EQ(RC_ABORT_BY_USER, reconnectSession(s.get(), recordProgress, &refused));
  EXPECT_EQ(refused.values(kReconnTick), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(refused.values(kReconnFailed), std::vector<uint32_t>{4});
}

std::string gErrorLog;
int appendErrorLog(const char *text) {
  gErrorLog += text;
  return 0;
}

// The trace file and the error log of an authenticated run with every
// session, verb and communication flag on, a wrong password first.
TEST_F(SignOnControl, NoPasswordInTraceFileOrErrorLog) {
  startServer();
  vldtest::TempDir dir;
  const std::string tracePath = dir.file("vld.trc");
  gErrorLog.clear();
  TrMessageHooks hooks{};
  hooks.logLine = appendErrorLog;
  trInit();
  {
    vldtest::ScopedHook errorLog(trSetMessageHooks, &hooks);
    ASSERT_EQ(0, trSetTraceFlags("SESSION SESSVERB VERBINFO TRUSTED GENERAL COMMDETAIL COMMFULL"));
    ASSERT_EQ(0, trOpenTraceFile(tracePath.c_str()));
    trEnable();
    uiScript().passwords = {"wrongpass", "secret"};
    s = newSession();
    ASSERT_EQ(0, checkSession(s.get(), 1));
    s.reset();
    trTerm();
  }
  trInit();
  std::string trace = vldtest::readFile(tracePath);
  EXPECT_NE(std::string::npos, trace.find("SignOnAuth")) << "the trace saw the challenge";
  EXPECT_NE(std::string::npos, gErrorLog.find("20019")) << gErrorLog; // the failed challenge was logged
  for (std::string text : {trace, gErrorLog}) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    EXPECT_EQ(std::string::npos, text.find("SECRET"));
    EXPECT_EQ(std::string::npos, text.find("WRONGPASS"));
  }
}

TEST_F(SignOnControl, NoPasswordInTraceOrErrorLog) {
  startServer();
  LogCapture capture;
  uiScript().passwords = {"wrongpass", "secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  ASSERT_FALSE(capture.lines.empty());
  for (const auto &line : capture.lines) {
    std::string upper = line.second;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(std::string::npos, upper.find("SECRET")) << line.second;
    EXPECT_EQ(std::string::npos, upper.find("WRONGPASS")) << line.second;
  }
}

} // namespace

namespace {

TEST_F(SignOnControl, ExpiredPasswordLeadsThroughChangeAndSignOnWithNewOne) {
  cfg.nodes[0].expired = true;
  startServer();
  // The sign-on is refused as expired before any challenge; the change
  // asks for the current and the new password.
  uiScript().passwords = {"secret", "fresh9"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(1, count(uiScript().kinds, UI_PW_EXPIRED));
  EXPECT_EQ(1, count(uiScript().notices, UI_NOTE_PW_CHANGED));
  auto node = server->store().findNode("NODE1");
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ("FRESH9", node->password);
  EXPECT_FALSE(node->expired);
  EXPECT_EQ(1, countVerb("C:VerUpd"));
  // The passwords travelled enciphered under the session key.
  for (const auto &v : server->record()) {
    std::string bytes(v.bytes.begin(), v.bytes.end());
    EXPECT_EQ(std::string::npos, bytes.find("FRESH9"));
    EXPECT_EQ(std::string::npos, bytes.find("SECRET"));
  }
  // And the next session signs on with the new one.
  s.reset();
  uiScriptReset();
  uiScript().passwords = {"fresh9"};
  s = newSession();
  EXPECT_EQ(0, checkSession(s.get(), 1));
}

TEST_F(SignOnControl, ExpiredWithWrongCurrentPasswordIsNotChanged) {
  cfg.nodes[0].expired = true;
  startServer();
  uiScript().passwords = {"notit", "fresh9"};
  s = newSession();
  EXPECT_NE(0, checkSession(s.get(), 1));
  EXPECT_EQ(1, count(uiScript().notices, UI_NOTE_PW_NOT_CHANGED));
  EXPECT_EQ("SECRET", server->store().findNode("NODE1")->password);
}

TEST_F(SignOnControl, ExpiredStoredPasswordIsReplacedByAGeneratedOne) {
  ASSERT_NO_FATAL_FAILURE(storeBySignOn());
  server->store().putNode({"NODE1", "SECRET", true, "", ""});
  uiScriptReset();
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));
  const std::string generated = server->store().findNode("NODE1")->password;
  EXPECT_EQ(8u, generated.size());
  EXPECT_NE("SECRET", generated);
  // The generated password is the stored one now: a new session uses it.
  s.reset();
  uiScriptReset();
  s = newSession();
  EXPECT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));
}

// ---- processes of one node changing its stored password ----------------------

constexpr uint8_t kVerifierSession = 3;

std::string nodeKey() { return std::string(kNodesKeyPath) + "\\NODE1"; }

// Stores the password as the node's stored one, through a signed-on session
// of the node.
void storeAs(sessObj *session, const char *password) {
  session->sessSetPassword(session, password);
  EXPECT_EQ(0, psWritePasswordFile(session));
  session->sessClearPassword(session);
}

// Another process of the node, which changes the password once: the
// server's password becomes OTHER1, and with `stores` its stored one
// too; then it lets go of the stored password's lock when it held it.
struct OtherProcess {
  vldsrv::TestServer *server = nullptr;
  sessObj *session = nullptr;
  bool stores = false;
  bool done = false;
  PlatRegKeyLock *held = nullptr;
} gOther;

void otherProcessChanges() {
  if (gOther.done) return;
  gOther.done = true;
  gOther.server->store().putNode({"NODE1", "OTHER1", false, "", ""});
  if (gOther.stores) storeAs(gOther.session, "OTHER1");
  platRegUnlockKey(gOther.held);
  gOther.held = nullptr;
}

// The other process changes it while this one waits for the lock.
void otherChangesWhileThisWaits(bool, int, const std::string &line) {
  if (line.find("another process holds the stored password") != std::string::npos) otherProcessChanges();
}

// The other process changes it after this one's sign-on (a verifier one, or
// not) has read the stored password.
int (*gRealGetPassword)(sessObj *) = nullptr;
bool gAtVerifierSignOn = false;
int getPasswordThenOtherChanges(sessObj *s) {
  const int rc = gRealGetPassword(s);
  if ((s->sessGetByte(s, sessSessionType) == kVerifierSession) == gAtVerifierSignOn) otherProcessChanges();
  return rc;
}

// The session layer's lines reach the sink for the rest of a block, traces
// of the session flag included.
struct ScopedSink {
  explicit ScopedSink(SessLogSink sink) {
    sessSetLogSink(sink);
    sessSetTraceFlags(uint64_t{1} << TF_SESSION);
  }
  ~ScopedSink() {
    sessSetLogSink(nullptr);
    sessSetTraceFlags(0);
  }
  ScopedSink(const ScopedSink &) = delete;
  ScopedSink &operator=(const ScopedSink &) = delete;
};

// Another process of the node changes the password while this one signs
// on. With the password expired: while this one waits for the stored
// password's lock, which the other holds, or after this one's verifier
// sign-on has read the old password (the other went on without the lock).
// Without an expiry: after this one's sign-on has read the old password.
// When the other has stored its password, this one signs on with it and
// changes nothing; when only the server's password changed, the stored one
// was refused and is deleted, as any refused stored password is.
TEST_F(SignOnControl, SignOnWhileAnotherProcessChangesThePassword) {
  enum When { kWhileWaiting, kDuringVerifierSignOn, kDuringSignOn };
  const struct {
    const char *name;
    When when;
    bool otherStores;
    int rc;
    int prompts;  // a refused sign-on without an expiry asks once more
  } cases[] = {
      {"stored while this one waited for the lock", kWhileWaiting, true, 0, 0},
      {"stored during this one's verifier sign-on", kDuringVerifierSignOn, true, 0, 0},
      {"stored during this one's sign-on", kDuringSignOn, true, 0, 0},
      {"changed on the server only while this one waited", kWhileWaiting, false, RC_AUTH_FAILURE, 0},
      {"changed on the server only during the verifier sign-on", kDuringVerifierSignOn, false, RC_AUTH_FAILURE, 0},
      {"changed on the server only during the sign-on", kDuringSignOn, false, RC_AUTH_FAILURE, 1},
  };
  startServer();
  opts->passwordAccess = 1;
  uiScript().passwords = {"secret"};
  SessPtr other = newSession();
  ASSERT_EQ(0, checkSession(other.get(), 1));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server->store().putNode({"NODE1", "SECRET", c.when != kDuringSignOn, "", ""});
    storeAs(other.get(), "SECRET");
    server->clearRecord();
    uiScriptReset();
    gOther = {server.get(), other.get(), c.otherStores, false, nullptr};
    s = newSession();
    if (c.when != kWhileWaiting) {
      gRealGetPassword = s->getPassword;
      s->getPassword = getPasswordThenOtherChanges;
      gAtVerifierSignOn = c.when == kDuringVerifierSignOn;
    } else {
      ASSERT_EQ((LONG)ERROR_SUCCESS, platRegLockKey(HKEY_LOCAL_MACHINE, nodeKey().c_str(), 0, &gOther.held));
    }
    {
      ScopedSink sink(otherChangesWhileThisWaits);
      EXPECT_EQ(c.rc, checkSession(s.get(), 1));
    }
    platRegUnlockKey(gOther.held);
    gOther.held = nullptr;
    s.reset();
    EXPECT_TRUE(gOther.done);
    // Nobody changed it after the other process.
    EXPECT_EQ(0, countVerb("C:VerUpd"));
    // Compared without printing: a password never reaches the test's output.
    EXPECT_TRUE(server->store().findNode("NODE1")->password == "OTHER1") << "not the other process's password";
    EXPECT_EQ(c.prompts, count(uiScript().kinds, UI_PASSWORD));
    uint8_t raw[64];
    if (c.otherStores) {
      // The other's password stays stored and signs on.
      ASSERT_EQ(0, ReadPswdFromRegistry("NODE1", raw));
      uiScriptReset();
      s = newSession();
      EXPECT_EQ(0, checkSession(s.get(), 1));
      EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));
      s.reset();
    } else {
      EXPECT_EQ(RC_NOT_FOUND, ReadPswdFromRegistry("NODE1", raw));
    }
  }
}

// Both processes show that they wait for the lock through this pipe.
int gWaitingFd = -1;
void tellWaiting(bool, int, const std::string &line) {
  if (line.find("another process holds the stored password") == std::string::npos) return;
  const char byte = 'w';
  if (::write(gWaitingFd, &byte, 1) != 1) _exit(3);
}

// Two processes of one node meet the expiry together and take turns: the
// first changes the password and stores it, the second signs on with the
// one the first stored. The test holds the lock until both wait for it, so
// that both have met the expiry before either handles it.
TEST_F(SignOnControl, TwoProcessesMeetingTheExpiryChangeThePasswordOnce) {
  ASSERT_NO_FATAL_FAILURE(storeBySignOn());
  server->store().putNode({"NODE1", "SECRET", true, "", ""});
  server->clearRecord();
  PlatRegKeyLock *held = nullptr;
  ASSERT_EQ((LONG)ERROR_SUCCESS, platRegLockKey(HKEY_LOCAL_MACHINE, nodeKey().c_str(), 0, &held));
  int waiting[2];
  ASSERT_EQ(0, pipe(waiting));
  ASSERT_TRUE(server->waitIdle());
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(waiting[0]);
    gWaitingFd = waiting[1];
    // The second process is forked here, where no server thread runs.
    const pid_t second = fork();
    if (second < 0) _exit(2);
    uiScriptReset();
    int rc;
    {
      ScopedSink sink(tellWaiting);
      SessPtr mine = newSession();
      rc = checkSession(mine.get(), 1);
    }
    const bool ok = rc == 0 && count(uiScript().kinds, UI_PASSWORD) == 0;
    if (second == 0) _exit(ok ? 0 : 1);
    int status = 0;
    const bool secondOk = waitpid(second, &status, 0) == second && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    _exit(ok && secondOk ? 0 : 1);
  }
  ::close(waiting[1]);
  int waiters = 0;
  char byte = 0;
  while (waiters < 2 && ::read(waiting[0], &byte, 1) == 1) ++waiters;
  EXPECT_EQ(2, waiters);
  platRegUnlockKey(held);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ::close(waiting[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(1, countVerb("C:VerUpd"));
  const auto node = server->store().findNode("NODE1");
  ASSERT_TRUE(node.has_value());
  EXPECT_FALSE(node->expired);
  EXPECT_EQ(8u, node->password.size());
  // The stored password is the server's: a new session signs on with it.
  uiScriptReset();
  s = newSession();
  EXPECT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));
}

std::vector<std::string> gErrorLines;
void keepErrorLines(bool toErrorLog, int, const std::string &line) {
  if (toErrorLog) gErrorLines.push_back(line);
}

// A process that keeps the stored password's lock past the wait (a hung
// one) stops no other: the expiry handling and a requested change go on
// without it, as with no other process about, and the error log says so.
TEST_F(SignOnControl, PasswordChangesGoOnWithoutALockKeptPastTheWait) {
  ASSERT_NO_FATAL_FAILURE(storeBySignOn());
  PlatRegKeyLock *held = nullptr;
  ASSERT_EQ((LONG)ERROR_SUCCESS, platRegLockKey(HKEY_LOCAL_MACHINE, nodeKey().c_str(), 0, &held));
  vldtest::ScopedEnv wait("VLD_PASSWORD_LOCK_WAIT_MS", "0");
  gErrorLines.clear();
  ScopedSink sink(keepErrorLines);
  const auto timedOut = [] {
    return static_cast<int>(std::count_if(gErrorLines.begin(), gErrorLines.end(), [](const std::string &l) {
      return l.find("psLockPasswordFile(): platRegLockKey(): Win32 RC=1460") != std::string::npos;
    }));
  };

  server->store().putNode({"NODE1", "SECRET", true, "", ""});
  uiScriptReset();
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(1, timedOut());
  EXPECT_EQ(1, countVerb("C:VerUpd"));
  const std::string generated = server->store().findNode("NODE1")->password;
  EXPECT_EQ(8u, generated.size());

  EXPECT_EQ(0, changeSessionPassword(s.get(), generated.c_str(), "fresh9"));
  EXPECT_EQ(2, timedOut());
  EXPECT_TRUE(server->store().findNode("NODE1")->password == "FRESH9") << "not the requested password";
  // Both landed in the store: a new session signs on with the last one.
  s.reset();
  uiScriptReset();
  s = newSession();
  EXPECT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));
  platRegUnlockKey(held);
}

TEST_F(SignOnControl, OpenRegistrationCreatesTheNode) {
  cfg.registrationOpen = true;
  startServer();
  std::snprintf(opts->machineName, sizeof opts->machineName, "newnode");
  s = newSession();
  uiScript().passwords = {"regpw"};
  uiScript().contact = "Jo Admin";
  ASSERT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(1, count(uiScript().kinds, UI_REGISTER));
  auto node = server->store().findNode("NEWNODE");
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ("REGPW", node->password);
  EXPECT_EQ("Jo Admin", node->contact);
  EXPECT_TRUE(s->sessIsSignedOn(s.get()));
}

TEST_F(SignOnControl, ClosedRegistrationRefusesUnknownNodeWith53) {
  startServer();
  std::snprintf(opts->machineName, sizeof opts->machineName, "newnode");
  s = newSession();
  EXPECT_EQ(RC_SIGNON_REJECT_BASE + 3, checkSession(s.get(), 1));
  EXPECT_EQ(0, count(uiScript().kinds, UI_REGISTER));
  EXPECT_FALSE(server->store().findNode("NEWNODE").has_value());
}

// An IdentifyResp that arrives whole but cannot be used fails the sign-on;
// the connection itself is sound, so the close still sends SignOff.
TEST_F(SignOnControl, UnusableFirstReplyIsClosedWithSignOff) {
  vldsrv::IdentifyInfo info;
  info.name = "VLDTEST";
  info.text = "VELD test server";
  const vldsrv::Bytes good = vldsrv::encodeIdentifyResp(info);
  vldsrv::Bytes textPastEnd = good;
  vldsrv::put16(textPastEnd, 15, 200); // the name's length runs past the verb
  vldsrv::Bytes tooShort(good.begin(), good.begin() + 30);
  vldsrv::put16(tooShort, 0, 30);
  const struct {
    const char *what;
    vldsrv::Bytes reply;
  } cases[] = {{"wrong verb", vldsrv::encodeHeaderOnly(vldsrv::vPing)},
               {"shorter than its fixed part", tooShort},
               {"text past its end", textPastEnd}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    s.reset();
    startServer();
    server->replyWith(vldsrv::vIdentify, c.reply);
    s = newSession();
    EXPECT_EQ(RC_PROTOCOL_VIOLATION, checkSession(s.get(), 1));
    EXPECT_FALSE(s->sessIsSignedOn(s.get()));
    EXPECT_EQ(0, s->sessGetByte(s.get(), sessCommError));
    ASSERT_TRUE(server->waitClosed(1));
    EXPECT_EQ("signoff", server->lastClose());
    EXPECT_EQ(0, countVerb("C:SignOn"));
  }
}

// A password of 64 characters, the longest the sign-on takes, is stored
// whole: the next session signs on from the store without a prompt.
TEST_F(SignOnControl, StoredPasswordOf64CharactersSignsOnAgain) {
  std::string pw;
  for (int i = 0; i < 64; ++i) pw.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(i * 11) % 36]);
  cfg.nodes[0].password = pw;
  ASSERT_NO_FATAL_FAILURE(storeBySignOn(pw));
  uiScriptReset();
  s = newSession();
  EXPECT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(0, count(uiScript().kinds, UI_PASSWORD));
  EXPECT_EQ(0, server->authFailures());
}

TEST_F(SignOnControl, RejectionReasonIsReturnedAndConnectionClosed) {
  cfg.forcedReason = 4;
  startServer();
  s = newSession();
  EXPECT_EQ(RC_SIGNON_REJECT_BASE + 4, checkSession(s.get(), 1));
  EXPECT_FALSE(s->sessIsSignedOn(s.get()));
}

} // namespace

namespace {

TEST_F(SignOnControl, PasswordChangeOnRequestAsksForWhatIsMissing) {
  startServer();
  uiScript().passwords = {"secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  uiScriptReset();
  uiScript().passwords = {"brandnew"}; // only the new password is asked
  EXPECT_EQ(0, changeSessionPassword(s.get(), "secret", ""));
  EXPECT_EQ(1, count(uiScript().kinds, UI_PW_CHANGE));
  EXPECT_EQ(1, count(uiScript().notices, UI_NOTE_PW_CHANGED));
  EXPECT_EQ("BRANDNEW", server->store().findNode("NODE1")->password);
  EXPECT_TRUE(s->sessIsSignedOn(s.get())); // signed on again with the new one

  // A wrong old password changes nothing.
  uiScriptReset();
  uiScript().passwords = {"brandnew"};
  EXPECT_NE(0, changeSessionPassword(s.get(), "notit", "other1"));
  EXPECT_EQ(1, count(uiScript().notices, UI_NOTE_PW_NOT_CHANGED));
  EXPECT_EQ("BRANDNEW", server->store().findNode("NODE1")->password);
}

TEST_F(SignOnControl, SessionInformationIsEmptyWhenNotSignedOn) {
  startServer();
  s = newSession();
  showSessionInfo(s.get());
  ASSERT_EQ(10u, uiScript().info.size());
  for (int i = 0; i < 6; ++i) EXPECT_EQ("", uiScript().info[static_cast<size_t>(i)]) << i;
  uiScript().passwords = {"secret"};
  ASSERT_EQ(0, checkSession(s.get(), 1));
  showSessionInfo(s.get());
  ASSERT_EQ(10u, uiScript().info.size());
  EXPECT_EQ("VLDTEST", uiScript().info[0]);
  EXPECT_EQ("5.1.0.0", uiScript().info[2]);
  EXPECT_EQ("node1", uiScript().info[6]); // the node as the options give it
}

// The server's compression setting and its yes/no setting are worded by
// the message repository, so a translated repository answers in its own
// language.
TEST_F(SignOnControl, SessionInformationWordsTheServerSettingsFromTheRepository) {
  vldtest::TempDir dir;
  const std::string catalogue = dir.file("yesno.msgs"), repository = dir.file("yesno.rep");
  vldtest::writeFile(catalogue, "defaults 1 1 1\n11373 Z\n  \"Ja\"\n11374 Z\n  \"Nein\"\n11375 Z\n  \"Client entscheidet\"\n");
  const std::string cmd =
      std::string(std::getenv("VLD_TEST_BINARY_DIR")) + "/tools/msgcomp " + catalogue + " " + repository;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const bool owns = nlGetGlobal()->privData == nullptr;
  if (owns) nlGlobalInit(nullptr);
  vldtest::ScopeExit term([owns] {
    NLTerm();
    if (owns) nlGlobalTerm();
  });
  ASSERT_EQ(NLInit(repository.c_str(), 10, nullptr), 0);
  startServer();
  uiScript().passwords = {"secret"};
  s = newSession();
  ASSERT_EQ(0, checkSession(s.get(), 1));
  showSessionInfo(s.get());
  ASSERT_EQ(10u, uiScript().info.size());
  // The test server leaves compression to the client and allows archive
  // deletion.
  EXPECT_EQ("Client entscheidet", uiScript().info[4]);
  EXPECT_EQ("Ja", uiScript().info[5]);
}

} // namespace

namespace {

// A challenge reply whose data is not the 16 bytes expected: 137 at once,
// without waiting for a verdict the server will never send.
TEST_F(SignOnControl, MalformedChallengeReplyFailsAt137WithoutWaiting) {
  startServer();
  vldsrv::Bytes shortReply = {0x00, 0x10, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int nth = 1; nth <= 3; ++nth) server->replyWith(0x16, shortReply, nth);
  uiScript().passwords = {"secret", "secret", "secret"};
  s = newSession();
  const uint64_t start = platElapsedMs();
  EXPECT_EQ(RC_AUTH_FAILURE, checkSession(s.get(), 1));
  EXPECT_LT(platElapsedMs() - start, 5000u);
  EXPECT_FALSE(s->sessIsSignedOn(s.get()));
}

} // namespace

namespace {

TEST_F(SignOnControl, SignOnAfterAMalformedChallengeReplySucceeds) {
  startServer();
  vldsrv::Bytes shortReply = {0x00, 0x10, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  server->replyWith(0x16, shortReply, 1);
  uiScript().passwords = {"secret", "secret"};
  s = newSession();
  EXPECT_EQ(0, checkSession(s.get(), 1));
  EXPECT_EQ(1, count(uiScript().notices, UI_NOTE_AUTH_FAILED));
}

} // namespace

namespace {

// The hex form the communication dumps would give the text's bytes.
std::string hexOf(const std::string &text) {
  std::string out;
  char b[4];
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// Runs checkSession with every trace flag on (once with the detailed data
// dump, once with the full one) and returns the trace file of each run.
class SecretVerbTrace : public SignOnControl {
 protected:
  std::vector<std::string> tracedRuns(const std::vector<std::string> &passwords, const char *contact,
                                      const std::string &verb) {
    std::vector<std::string> traces;
    for (const char *flags : {"ALL", "ALL -COMMDETAIL"}) {
      startServer();
      if (!nodeName.empty()) std::snprintf(opts->machineName, sizeof opts->machineName, "%s", nodeName.c_str());
      vldtest::TempDir dir;
      const std::string tracePath = dir.file("vld.trc");
      trInit();
      EXPECT_EQ(0, trSetTraceFlags(flags));
      EXPECT_TRUE(TR_FLAG(TF_COMMFULL));
      EXPECT_EQ(0, trOpenTraceFile(tracePath.c_str()));
      trEnable();
      uiScriptReset();
      uiScript().passwords.assign(passwords.begin(), passwords.end());
      if (contact) uiScript().contact = contact;
      s = newSession();
      EXPECT_EQ(0, checkSession(s.get(), 1)) << flags;
      EXPECT_EQ(1, countVerb(verb)) << flags;
      s.reset();
      trTerm();
      trInit();
      traces.push_back(vldtest::readFile(tracePath));
      server.reset();
      resetComm();
    }
    return traces;
  }
  std::string nodeName; // signs on as this node instead of NODE1
  // The trace shows the data dumps but not one of the secrets, in clear
  // text or as the hex bytes of the dump.
  void expectNoSecret(const std::vector<std::string> &traces, const std::vector<std::string> &secrets) {
    ASSERT_EQ(2u, traces.size());
    for (const std::string &trace : traces) {
      EXPECT_NE(std::string::npos, trace.find("bytes left out")) << "the verb's data were not dumped";
      std::string upper = trace;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      for (const std::string &secret : secrets) {
        EXPECT_EQ(std::string::npos, upper.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, upper.find(hexOf(secret))) << hexOf(secret);
      }
    }
  }
};

TEST_F(SecretVerbTrace, OpenRegistrationPasswordIsLeftOutOfTheDumps) {
  cfg.registrationOpen = true;
  nodeName = "newnode";
  auto traces = tracedRuns({"regpw7x"}, "Jo Admin", "C:OpenReg");
  expectNoSecret(traces, {"REGPW7X"});
  // The contact is no secret and still shows in the dump.
  for (const auto &t : traces) EXPECT_NE(std::string::npos, t.find(hexOf("Jo Admin")));
}

TEST_F(SecretVerbTrace, ClearPasswordChangeIsLeftOutOfTheDumps) {
  cfg.authentication = 0;
  cfg.nodes[0].expired = true;
  auto traces = tracedRuns({"secret", "fresh9q"}, nullptr, "C:VerUpd");
  expectNoSecret(traces, {"SECRET", "FRESH9Q"});
}

} // namespace
