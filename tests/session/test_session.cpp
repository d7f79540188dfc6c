// The session object: creation, attributes, the state machine of every
// operation, and the verb exchange with its refusals of malformed verbs,
// all over a communication method that serves bytes from memory.

#include "session_support.h"

#include "cucommon.h"
#include "vdmem.h"
#include "vdrc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace sesstest;

namespace {

// Gives each test a fresh session wired to the in-memory communication method. The options are
// declared before the session, so they are destroyed after it and are still there while it is torn
// down.
class SessionTest : public ::testing::Test {
 protected:
  // Runs before each test, and some tests also call it inside a loop to replace the session
  // between cases. A fatal assertion in such a direct call returns only from SetUp, not from the
  // test that called it.
  void SetUp() override {
    s.reset(sessNew(opts.get()));
    ASSERT_NE(s, nullptr);
    useMemoryMethod(s.get());
  }
  sessObj *S() { return s.get(); }
  uint32_t state() { return S()->sessGetByte(S(), sessStateAttr); }
  // Takes a new session through both steps to sSignedOn: sessInit moves sUninit to sInit, and
  // sessOpen moves sInit to sSignedOn. The order matters, because sessOpen on an uninitialised
  // session puts it in sTRANSERR.
  void openSession() {
    ASSERT_EQ(S()->sessInit(S()), 0);
    ASSERT_EQ(S()->sessOpen(S()), 0);
  }
  TestOptions opts;
  SessPtr s;
};

} // namespace

TEST_F(SessionTest, NewSessionDefaults) {
  EXPECT_TRUE(S()->sessIsUninit(S()));
  EXPECT_EQ(S()->sessGetByte(S(), sessSessionType), 4);
  EXPECT_EQ(S()->sessGetByte(S(), sessSignOnKind), 2);
  EXPECT_STREQ(S()->sessGetPassword(S()), "");
  // The capability set comes out of the string getter but is a 16-byte bit field, so it is cast
  // and checked byte by byte. Bits are numbered from the high end of each byte: bit 0 is 0x80 of
  // the first byte and bit 8 is 0x80 of the second.
  const uint8_t *caps = reinterpret_cast<const uint8_t *>(S()->sessGetString(S(), sessClientCaps));
  EXPECT_EQ(caps[0], 0xDD); // bits 0, 1, 3, 4, 5, 7
  EXPECT_EQ(caps[1], 0xC0); // bits 8, 9
  for (int i = 2; i < 16; ++i) EXPECT_EQ(caps[i], 0) << i;
  // The default verb buffer is 32768 + 8 bytes. With extended data verbs switched on, as in the
  // second half of this test, it is 1048576 + 8.
  EXPECT_EQ(sessVerbBufferSize(S()), 32776u);
  EXPECT_STREQ(S()->sessGetString(S(), sessPlatform), "WinNT");

  TestOptions large;
  large->useExtendedDataVerb = 1; // LARGECOMMBUFFERS YES
  SessPtr big(sessNew(large.get()));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(sessVerbBufferSize(big.get()), 1048584u);
  EXPECT_EQ(sessNew(nullptr), nullptr);
}

TEST_F(SessionTest, NodeAndOwnerAlsoSetTheQueryNames) {
  S()->sessSetString(S(), sessNodeName, "alpha");
  EXPECT_STREQ(S()->sessGetString(S(), sessQueryNode), "alpha");
  S()->sessSetString(S(), sessOwner, "bob");
  EXPECT_STREQ(S()->sessGetString(S(), sessQueryOwner), "bob");
  S()->sessSetString(S(), sessOwner, nullptr); // ignored
  EXPECT_STREQ(S()->sessGetString(S(), sessOwner), "bob");
}

TEST_F(SessionTest, FixedStringAttributesAreCutToTheirFields) {
  const std::string longText(200, 'x');
  // `keep` is the length strlen must report after 200 characters went in, so it does not count the
  // terminating zero. Each value is read back right after it is set, because setting sessOwner
  // also changes sessQueryOwner.
  struct {
    int id;
    size_t keep;
  } cases[] = {{sessServerText, 32}, {sessServerName, 64}, {sessSignOnText, 16}, {sessOwner, 64},
               {sessQueryNode, 64}, {sessQueryOwner, 64}};
  for (auto c : cases) {
    S()->sessSetString(S(), c.id, longText.c_str());
    EXPECT_EQ(std::strlen(S()->sessGetString(S(), c.id)), c.keep) << c.id;
  }
  // Pool copies keep the whole value.
  S()->sessSetString(S(), sessServerAddress, longText.c_str());
  EXPECT_EQ(std::strlen(S()->sessGetString(S(), sessServerAddress)), 200u);
}

TEST_F(SessionTest, UnknownAttributeIdsGiveTheirFailureValues) {
  LogCapture log;
  // Each getter has its own failure value for an id it does not know. Those of the unsigned long
  // and sign-on byte getters are 0, which a caller cannot tell from a stored zero; only the log
  // entry shows the difference.
  EXPECT_EQ(S()->sessGetByte(S(), 4), 255);
  EXPECT_EQ(S()->sessGetUShort(S(), 4), 0xFFFF);
  EXPECT_EQ(S()->sessGetLong(S(), 4), -1);
  EXPECT_EQ(S()->sessGetULong(S(), 4), 0u);
  EXPECT_EQ(S()->sessGetString(S(), 4), nullptr);
  EXPECT_EQ(S()->sessGetBuffer(S(), 4), nullptr);
  EXPECT_EQ(S()->sessGetSignOnByte(S(), 4), 0);
  EXPECT_TRUE(log.has("bFalse", true));
  // Filled with ones so that the zeros checked below prove the getter wrote all seven bytes, even
  // for an unknown id.
  uint8_t d[7] = {1, 1, 1, 1, 1, 1, 1};
  S()->sessGetDate(S(), 4, d);
  for (auto b : d) EXPECT_EQ(b, 0);
  EXPECT_NE(S()->sessGetBuffer(S(), sessBuffer), nullptr);
}

// The console client clears the platform word (44) at every start: a known
// attribute, so nothing reaches the error log.
TEST_F(SessionTest, PlatformWordIsAnAttributeOfItsOwn) {
  LogCapture log;
  S()->sessSetULong(S(), sessPlatformFlags, 7);
  EXPECT_EQ(S()->sessGetULong(S(), sessPlatformFlags), 7u);
  S()->sessSetULong(S(), 44, 0);
  EXPECT_EQ(S()->sessGetULong(S(), 44), 0u);
  // An unknown id leaves "bFalse" in the error log, as the test of unknown ids shows, so its
  // absence here means both ids were recognised by the getter and the setter.
  EXPECT_FALSE(log.has("Assertion failed", true));
  EXPECT_FALSE(log.has("bFalse", true));
}

TEST_F(SessionTest, NetworkStampAttributeReadsAsSecondsOrInProgressWord) {
  openSession();
  wire().in = verb(0x18);
  ASSERT_EQ(S()->sessRecvVerb(S(), S()->sessGetVerbBuffer(S())), 0);
  // One attribute id has two meanings, chosen by the getter: the signed read gives the time stamp
  // in seconds, the unsigned read gives the word that is set only while a transfer is running.
  EXPECT_GT(S()->sessGetLong(S(), sessNetStamp), 0);
  EXPECT_EQ(S()->sessGetULong(S(), sessNetStamp), 0u); // cleared when the transfer returned
}

TEST_F(SessionTest, EventVector) {
  // The vector has one bit per message from 14000 to 14999: 125 bytes times 8 is 1000 bits. The
  // byte is (number - 14000) / 8 and bits count from the high end, so 14999 has offset 999, which
  // is byte 124, bit 7, mask 0x01.
  uint8_t vec[125] = {};
  vec[0] = 0x80; // message 14000
  vec[124] = 0x01; // message 14999
  S()->sessSetEventVector(S(), vec, 125);
  EXPECT_EQ(S()->sessIsEventLogged(S(), 14000), 1);
  EXPECT_EQ(S()->sessIsEventLogged(S(), 14001), 0);
  EXPECT_EQ(S()->sessIsEventLogged(S(), 14999), 1);
  // Numbers just outside the range at either end count as not logged instead of indexing beyond
  // the vector.
  EXPECT_EQ(S()->sessIsEventLogged(S(), 13999), 0);
  EXPECT_EQ(S()->sessIsEventLogged(S(), 15000), 0);
  // A vector of any length but the full one is not taken over: with 124 bytes, 14000 reads as not
  // logged although its bit is set in `vec`, and the earlier full vector no longer answers either.
  S()->sessSetEventVector(S(), vec, 124);
  EXPECT_EQ(S()->sessIsEventLogged(S(), 14000), 0);
}

TEST_F(SessionTest, DatesPasswordsAndCapabilities) {
  const uint8_t date[7] = {0x07, 0xEA, 12, 14, 18, 30, 59};
  // The setter takes the date packed in two words, the getter returns seven separate bytes.
  // 0x07EA0C0E splits into the two-byte year 07 EA, then 0x0C = 12 and 0x0E = 14; 0x121E3B splits
  // into 18, 30 and 59.
  S()->sessSetDate(S(), sessAuthDate, 0x07EA0C0E, 0x121E3B);
  uint8_t got[7];
  S()->sessGetDate(S(), sessAuthDate, got);
  EXPECT_EQ(std::memcmp(got, date, 7), 0);

  char pw[65] = "secret";
  // The password is folded to upper case when stored, so it does not read back as it was given.
  S()->sessSetPassword(S(), pw);
  EXPECT_STREQ(S()->sessGetPassword(S()), "SECRET");
  // Set to 1 first to show that clearing the password also drops the mark that it came from the
  // store.
  S()->sessSetULong(S(), sessPwFromStore, 1);
  S()->sessClearPassword(S());
  EXPECT_STREQ(S()->sessGetPassword(S()), "");
  EXPECT_EQ(S()->sessGetULong(S(), sessPwFromStore), 0u);

  // 0x06 is 00000110 in binary, and counted from the high end its set bits are 5 and 6.
  uint8_t caps[16] = {0x06};
  S()->sessSetServerCaps(S(), caps);
  EXPECT_TRUE(S()->sessTestServerCap(S(), 5));
  EXPECT_TRUE(S()->sessTestServerCap(S(), 6));
  EXPECT_FALSE(S()->sessTestServerCap(S(), 7));
  // Bit 7 is the lowest bit of the first byte, so clearing it turns the default 0xDD into 0xDC and
  // leaves the other capabilities alone.
  S()->sessClearClientCap(S(), 7);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(S()->sessGetString(S(), sessClientCaps))[0], 0xDC);

  // One call fills several attributes at once; the node name given here is also what later queries
  // use.
  S()->sessSetConnParams(S(), "srv", 1600, "NODEX", 1, 0, "AMENG");
  EXPECT_EQ(S()->sessGetPort(S()), 1600u);
  EXPECT_STREQ(S()->sessGetString(S(), sessQueryNode), "NODEX");
  EXPECT_EQ(S()->sessGetUShort(S(), sessCommMethod), 1);
}

// Every operation against every state it can meet.
TEST_F(SessionTest, StateTransitions) {
  enum Op { Init, Open, Recv, Send, Flush, Close, Terminate };
  // Performs one operation on the current session, first supplying what it needs to succeed, so
  // that a refusal can only come from the state. It fetches the session and its buffer on every
  // call because `reach` replaces the session between cases.
  auto run = [&](Op op) {
    uint8_t *vb = S()->sessGetVerbBuffer(S());
    switch (op) {
    case Init: return S()->sessInit(S());
    case Open: return S()->sessOpen(S());
    // The read position goes back to 0 along with the new input; otherwise the read would start
    // where an earlier one stopped.
    case Recv: wire().in = verb(0x18), wire().pos = 0; return S()->sessRecvVerb(S(), vb);
    // A complete four-byte verb: length 00 04, code 0x18 and the check byte 0xA5. It is copied
    // with memcpy because the first byte is zero and would end a string copy.
    case Send: std::memcpy(vb, "\x00\x04\x18\xA5", 4); return S()->sessSendVerb(S(), vb);
    case Flush: return S()->sessFlushVerb(S());
    case Close: return S()->sessClose(S());
    case Terminate: return S()->sessTerminate(S());
    }
    return -1;
  };
  // How to reach each starting state from a new session.
  auto reach = [&](uint32_t st) {
    // Each case starts from a new session, so nothing left by the previous one, such as an error
    // state, can affect it.
    s.reset(sessNew(opts.get()));
    useMemoryMethod(S());
    if (st == sInit || st == sSignedOn) {
      ASSERT_EQ(S()->sessInit(S()), 0);
    }
    if (st == sSignedOn) {
      ASSERT_EQ(S()->sessOpen(S()), 0);
    }
    if (st == sOpened) {
      ASSERT_EQ(S()->sessInit(S()), 0);
      // sOpened has to be set by hand, because a successful sessOpen passes straight on to
      // sSignedOn.
      S()->sessSetOpened(S());
    }
    if (st == sTRANSERR) {
      // The error state is reached the way a caller would reach it, by an illegal open on an
      // uninitialised session.
      ASSERT_EQ(S()->sessOpen(S()), RC_PROTOCOL_VIOLATION);
    }
    ASSERT_EQ(state(), st);
  };
  const int V = RC_PROTOCOL_VIOLATION;
  // Each row gives the starting state, the operation, its return code and the resulting state.
  // Every refusal ends in sTRANSERR, and of the operations listed from there only sessInit leads
  // out. sessClose is harmless on a session that is not open, while sessTerminate is refused until
  // an open session has been closed.
  struct Case {
    uint32_t from;
    Op op;
    int rc;
    uint32_t to;
  } cases[] = {
      {sUninit, Init, 0, sInit},       {sInit, Init, V, sTRANSERR},       {sSignedOn, Init, V, sTRANSERR},
      {sTRANSERR, Init, 0, sInit},     {sUninit, Open, V, sTRANSERR},     {sInit, Open, 0, sSignedOn},
      {sSignedOn, Open, V, sTRANSERR}, {sTRANSERR, Open, V, sTRANSERR},   {sUninit, Recv, V, sTRANSERR},
      {sInit, Recv, 0, sInit},         {sOpened, Recv, 0, sOpened},       {sSignedOn, Recv, 0, sSignedOn},
      {sTRANSERR, Recv, V, sTRANSERR}, {sUninit, Send, V, sTRANSERR},     {sSignedOn, Send, 0, sSignedOn},
      {sInit, Flush, 0, sInit},        {sUninit, Flush, V, sTRANSERR},    {sUninit, Close, 0, sUninit},
      {sInit, Close, 0, sInit},        {sOpened, Close, 0, sInit},        {sSignedOn, Close, 0, sInit},
      {sTRANSERR, Close, V, sTRANSERR}, {sUninit, Terminate, 0, sUninit}, {sInit, Terminate, 0, sUninit},
      {sOpened, Terminate, V, sTRANSERR}, {sSignedOn, Terminate, V, sTRANSERR},
      {sTRANSERR, Terminate, V, sTRANSERR},
  };
  for (const auto &c : cases) {
    reach(c.from);
    EXPECT_EQ(run(c.op), c.rc) << "from " << sessStateName(c.from) << " op " << c.op;
    EXPECT_EQ(state(), c.to) << "from " << sessStateName(c.from) << " op " << c.op;
  }
}

TEST_F(SessionTest, IllegalCallIsLoggedOnceWithItsMessage) {
  LogCapture log;
  EXPECT_EQ(S()->sessOpen(S()), RC_PROTOCOL_VIOLATION);
  EXPECT_TRUE(log.has("VEQ0007E sessOpen is not allowed in session state sUninit; the session is now in error state.\n", true));
  EXPECT_TRUE(log.has("sessOpen: session state sUninit -> sTRANSERR\n", true));
  // Emptied so that the message from the first call cannot satisfy the check after the second.
  log.lines.clear();
  EXPECT_EQ(S()->sessOpen(S()), RC_PROTOCOL_VIOLATION); // already in sTRANSERR: no new message
  EXPECT_FALSE(log.has("sessOpen is not allowed", true));
}

// Each operation's illegal call logs its own message with the state it met,
// and the move to sTRANSERR goes to the error log as well.
TEST_F(SessionTest, EachIllegalCallLogsItsOwnMessage) {
  // Each row pairs an operation with a state in which it is illegal. sessInit and sessTerminate
  // succeed on an uninitialised session, so those two need a signed-on one; the others fail
  // straight from sUninit. The lambdas capture nothing, which lets them convert to plain function
  // pointers.
  struct Case {
    const char *op;
    bool signedOn;  // reached sSignedOn first, else still sUninit
    int (*call)(sessObj *);
    const char *line;
  } cases[] = {
      {"sessInit", true, [](sessObj *x) { return x->sessInit(x); },
       "VEQ0052E sessInit is not allowed in session state sSignedOn; the session is now in error state.\n"},
      {"sessRecvVerb", false, [](sessObj *x) { return x->sessRecvVerb(x, x->sessGetVerbBuffer(x)); },
       "VEQ0023E sessRecvVerb is not allowed in session state sUninit; the session is now in error state.\n"},
      {"sessSendVerb", false,
       [](sessObj *x) {
         std::memcpy(x->sessGetVerbBuffer(x), "\x00\x04\x18\xA5", 4);
         return x->sessSendVerb(x, x->sessGetVerbBuffer(x));
       },
       "VEQ0027E sessSendVerb is not allowed in session state sUninit; the session is now in error state.\n"},
      {"sessFlushVerb", false, [](sessObj *x) { return x->sessFlushVerb(x); },
       "VEQ0030E sessFlushVerb is not allowed in session state sUninit; the session is now in error state.\n"},
      {"sessTerminate", true, [](sessObj *x) { return x->sessTerminate(x); },
       "VEQ0037E sessTerminate is not allowed in session state sSignedOn; the session is now in error state.\n"},
  };
  for (const auto &c : cases) {
    // The illegal call before left its session in sTRANSERR, where a further one logs no new
    // message, so every case needs a new session.
    SetUp();
    if (c.signedOn) openSession();
    // Capture starts after the session is prepared, so what it holds comes from the illegal call
    // alone.
    LogCapture log;
    EXPECT_EQ(c.call(S()), RC_PROTOCOL_VIOLATION) << c.op;
    const std::string from = c.signedOn ? "sSignedOn" : "sUninit";
    EXPECT_TRUE(log.has(c.line, true)) << c.op;
    EXPECT_TRUE(log.has(std::string(c.op) + ": session state " + from + " -> sTRANSERR\n", true)) << c.op;
  }
}

TEST_F(SessionTest, VerbTraceLinesNameLengthCodeAndVerb) {
  LogCapture log;
  openSession();
  EXPECT_TRUE(log.has("sessInit: session state sUninit -> sInit\n", false));
  uint8_t *vb = S()->sessGetVerbBuffer(S());
  std::memcpy(vb, "\x00\x04\x18\xA5", 4);
  ASSERT_EQ(S()->sessSendVerb(S(), vb), 0);
  // A send is traced twice, before and after the transfer, so a send that fails or hangs can be
  // told from one that finished. These lines go to the trace and not to the error log, hence the
  // false.
  EXPECT_TRUE(log.has("sessSendVerb: sending 4 bytes, verb 0x18 (Ping).\n", false));
  EXPECT_TRUE(log.has("sessSendVerb: sent 4 bytes, verb 0x18 (Ping).\n", false));
  // Eight body bytes plus the four-byte header give the 12 bytes named in the trace line.
  wire().in = verb(0x1E, B(8, 0));
  ASSERT_EQ(S()->sessRecvVerb(S(), vb), 0);
  EXPECT_TRUE(log.has("sessRecvVerb: received 12 bytes, verb 0x1E (IdentifyResp).\n", false));
  // An extended verb shows the code of its long header.
  B ext = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0C};
  // The short header holds length 0 and code 0x08, which together mean that a long header follows:
  // bytes 4 to 7 are the real code, 0x100, and bytes 8 to 11 the total length, 12. The verb is
  // therefore all header and no body.
  wire().in = ext;
  wire().pos = 0;
  ASSERT_EQ(S()->sessRecvVerb(S(), vb), 0);
  EXPECT_TRUE(log.has("sessRecvVerb: received 12 bytes, verb 0x100 (ExtendedData).\n", false));
}

// A verb received in two steps: its header, then its body in parts put
// wherever the caller wants them. It counts as received (its trace, the
// next verb) only with its last byte; more than is left reads nothing, and
// no header is read before the body of the verb before it. A body cut
// short is a failed receive like any other.
TEST_F(SessionTest, VerbBodyIsReadInPartsAfterItsHeader) {
  LogCapture log;
  openSession();
  B body(300);
  // The pattern i * 7 modulo 256 differs between neighbouring bytes, so a part stored at the wrong
  // offset or read twice shows up in the comparison.
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<uint8_t>(i * 7);
  wire().in = verb(0x1E, body);
  const B next = verb(0x18);
  // A second verb follows directly, to show later that reading the body in parts stops exactly at
  // the verb's end.
  wire().in.insert(wire().in.end(), next.begin(), next.end());
  uint8_t *vb = S()->sessGetVerbBuffer(S());
  ASSERT_EQ(sessRecvVerbHead(S(), vb, sessVerbBufferSize(S())), 0);
  // The length counts the header too: 4 + 300.
  EXPECT_EQ(sessVerbLength(vb), 304u);
  EXPECT_EQ(sessRecvVerbHead(S(), vb, sessVerbBufferSize(S())), RC_INVALID_PARM);
  // One byte larger than the body, so the oversized request of 301 below still fits the memory it
  // names.
  B got(body.size() + 1, 0);
  EXPECT_EQ(sessRecvVerbRest(S(), got.data(), 301), RC_INVALID_PARM);
  // The parts are 1, 200 and 99 bytes. After the first two, 99 are left, so the request for 100 is
  // refused and reads nothing, and the following one for 99 still succeeds.
  ASSERT_EQ(sessRecvVerbRest(S(), got.data(), 1), 0);
  ASSERT_EQ(sessRecvVerbRest(S(), got.data() + 1, 200), 0);
  EXPECT_FALSE(log.has("sessRecvVerb: received 304 bytes", false));
  EXPECT_EQ(sessRecvVerbRest(S(), got.data() + 201, 100), RC_INVALID_PARM);
  ASSERT_EQ(sessRecvVerbRest(S(), got.data() + 201, 99), 0);
  // Drops the spare byte so that the sizes match for the comparison.
  got.pop_back();
  EXPECT_EQ(got, body);
  EXPECT_TRUE(log.has("sessRecvVerb: received 304 bytes, verb 0x1E (IdentifyResp).\n", false));
  ASSERT_EQ(S()->sessRecvVerb(S(), vb), 0);
  EXPECT_EQ(sessVerbCode(vb), 0x18u);

  wire().in = verb(0x1E, body);
  // The header still announces 304 bytes but only 100 are there, so it reads well and the body
  // fails after 96 of its 300 bytes. The session then falls back to sInit with the
  // communication-error flag set.
  wire().in.resize(100);
  wire().pos = 0;
  ASSERT_EQ(sessRecvVerbHead(S(), vb, sessVerbBufferSize(S())), 0);
  EXPECT_EQ(sessRecvVerbRest(S(), got.data(), 300), -50);
  EXPECT_TRUE(S()->sessIsInit(S()));
  EXPECT_EQ(S()->sessGetByte(S(), sessCommError), 1);
}

TEST_F(SessionTest, CloseSendsSignOffAndFlushesUnlessACommErrorHappened) {
  openSession();
  EXPECT_TRUE(S()->sessIsSignedOn(S()));
  ASSERT_EQ(S()->sessClose(S()), 0);
  // The only bytes sent are the SignOff verb: length 4, code 0x14 and the check byte.
  EXPECT_EQ(wire().out, (B{0x00, 0x04, 0x14, 0xA5}));
  EXPECT_EQ(wire().flushes, 1);
  EXPECT_EQ(wire().closes, 1);

  // No sessInit is needed here, because sessClose returned the session to sInit and not to
  // sUninit.
  ASSERT_EQ(S()->sessOpen(S()), 0);
  wire().out.clear();
  // The flag is set after the open, because sessOpen clears it. With it set, sessClose treats the
  // connection as broken and closes it without sending SignOff.
  S()->sessSetByte(S(), sessCommError, 1);
  ASSERT_EQ(S()->sessClose(S()), 0);
  EXPECT_TRUE(wire().out.empty());
  EXPECT_EQ(wire().closes, 2);
  EXPECT_TRUE(S()->sessIsInit(S()));
}

TEST_F(SessionTest, FailedSignOffSendStillClosesTheConnection) {
  openSession();
  // Makes the first write fail, which here is the SignOff. The close still reports success, since
  // the connection is gone either way, and the failure shows only in the communication-error flag.
  wire().writeFailAt = 1;
  EXPECT_EQ(S()->sessClose(S()), 0);
  EXPECT_TRUE(wire().out.empty());
  EXPECT_TRUE(S()->sessIsInit(S()));
  EXPECT_EQ(S()->sessGetByte(S(), sessCommError), 1);
  // At least one, because the failed send closes the connection itself and sessClose may close it
  // again.
  EXPECT_GE(wire().closes, 1);
}

// Received verbs the session must refuse: 136, the connection closed
// without SignOff, the state sInit and the communication-error flag set.
TEST_F(SessionTest, MalformedReceivedVerbsAreRefusedAndCloseTheConnection) {
  // The rows break one header rule each: a check byte other than 0xA5, a length of 2 below the
  // 4-byte header, an extended length of 8 below the 12-byte long header, and an extended length
  // of 0x200000, far above the default buffer of 32776 bytes.
  struct Case {
    const char *what;
    B bytes;
    const char *logLine;
  } cases[] = {
      {"bad check byte", {0x00, 0x10, 0x1C, 0x5A}, "sessRecvVerb(): Invalid verb received."},
      {"length below header", {0x00, 0x02, 0x1C, 0xA5}, "smaller than its header"},
      {"extended length below header", {0x00, 0x00, 0x08, 0xA5, 0, 0, 1, 0, 0, 0, 0, 8}, "smaller than its header"},
      {"length above the buffer", {0x00, 0x00, 0x08, 0xA5, 0, 0, 1, 0, 0, 0x20, 0, 0}, "longer than the receive buffer"},
  };
  for (const auto &c : cases) {
    // A new session per case also starts the counts again, which the single close expected below
    // depends on.
    SetUp();
    LogCapture log;
    openSession();
    wire().in = c.bytes;
    wire().in.resize(wire().in.size() + 64, 0xEE); // bytes that must not be read into the buffer
    uint8_t *vb = S()->sessGetVerbBuffer(S());
    EXPECT_EQ(S()->sessRecvVerb(S(), vb), RC_PROTOCOL_VIOLATION) << c.what;
    EXPECT_TRUE(S()->sessIsInit(S())) << c.what;
    EXPECT_EQ(S()->sessGetByte(S(), sessCommError), 1) << c.what;
    EXPECT_TRUE(wire().out.empty()) << c.what; // no SignOff
    EXPECT_EQ(wire().closes, 1) << c.what;
    EXPECT_TRUE(log.has(c.logLine, true)) << c.what;
    // Twelve bytes is the long header, the most that may be read before the length is judged; the
    // filler behind it must stay on the wire.
    EXPECT_LE(wire().pos, 12u) << c.what;
  }
}

TEST_F(SessionTest, ReceiveIntoASmallBufferRefusesALongerVerb) {
  openSession();
  // The verb is 64 bytes with its header, twice what the buffer passed below can hold. The limit
  // is the size the caller gives and not that of the session's own buffer.
  wire().in = verb(0x1E, B(60, 0));
  uint8_t small[32];
  EXPECT_EQ(sessRecvVerbN(S(), small, sizeof small), RC_PROTOCOL_VIOLATION);
  EXPECT_TRUE(S()->sessIsInit(S()));
}

TEST_F(SessionTest, ExtendedVerbReadsItsLengthFromTheLongHeader) {
  openSession();
  // The long header announces 0x20 = 32 bytes in total: 12 of header and the 20 body bytes added
  // below. The last of these has the value 19 and lands at index 31.
  B v = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20};
  for (int i = 0; i < 20; ++i) v.push_back(static_cast<uint8_t>(i));
  v.push_back(0x77); // the next verb's byte stays unread
  wire().in = v;
  uint8_t *vb = S()->sessGetVerbBuffer(S());
  ASSERT_EQ(S()->sessRecvVerb(S(), vb), 0);
  EXPECT_EQ(wire().pos, 32u);
  EXPECT_EQ(sessVerbCode(vb), 0x100u);
  EXPECT_EQ(sessVerbLength(vb), 32u);
  EXPECT_EQ(vb[31], 19);
}

TEST_F(SessionTest, TransferFailureReturnsTheMethodCodeAndCloses) {
  LogCapture log;
  openSession();
  // The header announces 16 bytes, so 12 of body are due, but only two arrive.
  wire().in = {0x00, 0x10, 0x1C, 0xA5, 1, 2}; // body cut short by the peer
  EXPECT_EQ(S()->sessRecvVerb(S(), S()->sessGetVerbBuffer(S())), RC_COMM_SOCKET_ERROR);
  EXPECT_TRUE(S()->sessIsInit(S()));
  EXPECT_EQ(S()->sessGetByte(S(), sessCommError), 1);
  EXPECT_TRUE(wire().out.empty());
  EXPECT_TRUE(log.has("VEQ0025E Receiving a verb body from the server failed (return code -50); the connection is closed.\n", true));
  // The next open clears the flag and reconnects with the loaded method.
  ASSERT_EQ(S()->sessOpen(S()), 0);
  EXPECT_EQ(S()->sessGetByte(S(), sessCommError), 0);
}

TEST_F(SessionTest, FailedSendClosesAndReturnsTheCode) {
  openSession();
  wire().writeFailAt = 1;
  uint8_t *vb = S()->sessGetVerbBuffer(S());
  std::memcpy(vb, "\x00\x04\x18\xA5", 4);
  EXPECT_EQ(S()->sessSendVerb(S(), vb), RC_COMM_SOCKET_ERROR);
  EXPECT_TRUE(S()->sessIsInit(S()));
  EXPECT_EQ(S()->sessGetByte(S(), sessCommError), 1);
}

TEST_F(SessionTest, VerbTooLongForItsHeaderIsRefusedNotCut) {
  LogCapture log;
  openSession();
  uint8_t *vb = S()->sessGetVerbBuffer(S());
  // 0x10004 does not fit the 16-bit length field, and its low half is 4. The length is left at 0
  // instead, which sessSendVerb refuses as shorter than the header, so nothing goes out.
  sessSetVerbHeader(vb, 0x10004, 0x18);  // cut to 16 bits it would read as a 4-byte verb
  EXPECT_EQ(sessVerbLength(vb), 0u);
  // Either log will do, since the test only needs the assertion to have been reported.
  EXPECT_TRUE(log.has("Assertion failed: total <= 0xFFFF", true) || log.has("Assertion failed: total <= 0xFFFF", false));
  EXPECT_EQ(S()->sessSendVerb(S(), vb), RC_PROTOCOL_VIOLATION);
  EXPECT_TRUE(wire().out.empty());
  // Only the header is written, so a length larger than the buffer behind it does no harm here.
  sessSetVerbHeader(vb, 0xFFFF, 0x18);  // the longest length the field carries stays as given
  EXPECT_EQ(sessVerbLength(vb), 0xFFFFu);
}

namespace {
std::vector<int> gPhases;
// The callback is a plain function without captures, so the order of phases goes to a global list,
// while the count goes through the user pointer to show that the session hands it back unchanged.
void recordPhase(int phase, void *user) {
  gPhases.push_back(phase);
  ++*static_cast<int *>(user);
}
} // namespace

TEST_F(SessionTest, ActivityCallbackPhases) {
  openSession();
  int calls = 0;
  gPhases.clear();
  S()->sessSetActivityCallback(S(), recordPhase, &calls);
  uint8_t *vb = S()->sessGetVerbBuffer(S());
  std::memcpy(vb, "\x00\x04\x18\xA5", 4);
  ASSERT_EQ(S()->sessSendVerb(S(), vb), 0);
  ASSERT_EQ(S()->sessFlushVerb(S()), 0);
  wire().in = verb(0x18);
  ASSERT_EQ(S()->sessRecvVerb(S(), vb), 0);
  // Send and flush each report 1 and then 0, receive reports 2 and then 0; the 0 marks the return
  // to idle.
  EXPECT_EQ(gPhases, (std::vector<int>{1, 0, 1, 0, 2, 0}));
  // A verb refused for a length shorter than its header is never sent, and
  // the activity is not left at sending.
  gPhases.clear();
  std::memcpy(vb, "\x00\x00\x18\xA5", 4);
  EXPECT_EQ(S()->sessSendVerb(S(), vb), RC_PROTOCOL_VIOLATION);
  EXPECT_TRUE(gPhases.empty());
  // No idle phase after a failed transfer; sessClose starts with one.
  gPhases.clear();
  wire().in.clear();
  wire().pos = 0;
  EXPECT_NE(S()->sessRecvVerb(S(), vb), 0);
  // The 2 comes from the receive that finds no data, and the 0 from the sessClose that its failure
  // sets off.
  EXPECT_EQ(gPhases, (std::vector<int>{2, 0}));
  // The counter is not cleared between the parts: six calls from the first, none from the refused
  // verb and two from the failed receive.
  EXPECT_EQ(calls, 8);
}

TEST_F(SessionTest, VerbNames) {
  EXPECT_STREQ(sessVerbName(0x05), "(Unknown)");
  EXPECT_STREQ(sessVerbName(0x100), "ExtendedData");
  EXPECT_STREQ(sessVerbName(0x1F), "SignOnEResp");
  EXPECT_STREQ(S()->sessVerbName(0xF1), "AdmCmdResp");
  // Replaces the name lookup behind the session's own method, so 0x1F no longer gives its built-in
  // name.
  S()->sessSetVerbNameFn(S(), [](uint32_t) { return "mine"; });
  EXPECT_STREQ(S()->sessVerbName(0x1F), "mine");
}

TEST_F(SessionTest, CachedEventsGoOutInOrderAndTheListEmptiesEvenWhenASendFails) {
  openSession();
  // The event list owns what it is given: tracked allocations.
  auto event = [](uint8_t n) {
    uint8_t *v = static_cast<uint8_t *>(vdmemAlloc(5, __FILE__, __LINE__));
    const uint8_t bytes[] = {0x00, 0x05, 0xE0, 0xA5, n};
    std::memcpy(v, bytes, sizeof bytes);
    return v;
  };
  S()->sessCacheEvent(S(), event(1));
  S()->sessCacheEvent(S(), event(2));
  S()->sessCacheEvent(S(), event(3));
  ASSERT_EQ(S()->sessFlushEvent(S()), 0);
  ASSERT_EQ(S()->sessFlushVerb(S()), 0);
  EXPECT_EQ(wire().out, (B{0, 5, 0xE0, 0xA5, 1, 0, 5, 0xE0, 0xA5, 2, 0, 5, 0xE0, 0xA5, 3}));

  // A failing send does not stop the loop, and the list is empty afterwards.
  ASSERT_TRUE(S()->sessIsSignedOn(S()));
  wire().out.clear();
  // The failing write is counted from the first one made, so the count goes back to 0 to make the
  // next write the one that fails.
  wire().writes = 0;
  wire().writeFailAt = 1;
  S()->sessCacheEvent(S(), event(1));
  S()->sessCacheEvent(S(), event(2));
  EXPECT_EQ(S()->sessFlushEvent(S()), 0);
  // With the failure switched off, an event still in the list would be sent by the next flush and
  // push the count above two.
  wire().writeFailAt = 0;
  EXPECT_EQ(S()->sessFlushEvent(S()), 0); // nothing left to send
  // One write was tried for each event although the first failed, and the last flush added none.
  EXPECT_EQ(wire().writes, 2);
}

TEST_F(SessionTest, TerminateResetsTheReconnectCount) {
  // A value other than zero is stored first, so the final zero cannot be just the starting value.
  // Terminating from sInit makes the real move to sUninit, whereas from sUninit the state would
  // not change.
  S()->sessSetLong(S(), sessReconnects, 3);
  ASSERT_EQ(S()->sessInit(S()), 0);
  ASSERT_EQ(S()->sessTerminate(S()), 0);
  EXPECT_EQ(S()->sessGetLong(S(), sessReconnects), 0);
}
