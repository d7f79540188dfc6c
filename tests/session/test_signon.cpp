// Sign-on verbs and body conventions over the memory method: the bytes the
// builders put on the wire, what the parsers store, and the refusal (136,
// state unchanged) of replies that are unexpected or do not fit.

#include "session_support.h"
#include "testsupport.h"

#include "cucommon.h"
#include "trace.h"
#include "vdrc.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace sesstest;

namespace {

class SignOnVerbs : public ::testing::Test {
 protected:
  // The table-driven tests call this again for each case, so it must work on a fixture already in
  // use. The new session is built before reset() destroys the old one, and the test flags are
  // process-wide, so they are cleared here rather than relied on.
  void SetUp() override {
    for (auto &f : trTestFlags) f = TestFlag{};
    s.reset(sessNew(opts.get()));
    ASSERT_NE(s, nullptr);
    useMemoryMethod(s.get());
    ASSERT_EQ(S()->sessInit(S()), 0);
    ASSERT_EQ(S()->sessOpen(S()), 0);
  }
  sessObj *S() { return s.get(); }
  // Replaces the whole input and rewinds the read position, so a test can serve one reply after
  // another on the same session. The recorded output is left alone.
  void serve(const B &v) {
    wire().in = v;
    wire().pos = 0;
  }
  // The verb the client wrote last (after a flush by the caller).
  B sent() {
    S()->sessFlushVerb(S());
    return wire().out;
  }
  TestOptions opts;
  SessPtr s;
};

// High byte first, as the verbs carry their numbers: 300 becomes 01 2C. It writes by index, so the
// buffer must already reach off + 1.
void put16(B &b, size_t off, uint16_t v) {
  b[off] = uint8_t(v >> 8);
  b[off + 1] = uint8_t(v);
}

// IdentifyResp with its two texts, the code page and capabilities.
B identifyResp(uint8_t cp, const std::string &name, const std::string &text) {
  // The fixed part is 45 bytes, and text offsets count from its end, not from the start of the
  // verb. For "SERVER1" and "Test text" the descriptors are 0/7 and 7/9, and the verb is 45 + 7 +
  // 9 = 61 bytes long.
  B b(45, 0);
  b[4] = 9;
  b[5] = cp;
  const uint8_t date[7] = {0x07, 0xEA, 12, 14, 18, 1, 2};
  std::memcpy(&b[6], date, 7);
  put16(b, 13, 0);
  put16(b, 15, uint16_t(name.size()));
  put16(b, 17, uint16_t(name.size()));
  put16(b, 19, uint16_t(text.size()));
  put16(b, 21, 5);
  put16(b, 23, 1);
  put16(b, 25, 7);
  put16(b, 27, 2);
  // Capabilities are numbered from the most significant bit: 0x06 is 0000 0110, so numbers 5 and 6
  // are set, the two that the IdentifyResp test asks for.
  b[29] = 0x06;
  b.resize(45 + name.size() + text.size());
  std::copy(name.begin(), name.end(), b.begin() + 45);
  std::copy(text.begin(), text.end(), b.begin() + 45 + name.size());
  // The length goes in last because it counts the texts too, and they are appended only after the
  // fixed part is filled.
  put16(b, 0, uint16_t(b.size()));
  b[2] = 0x1E;
  b[3] = 0xA5;
  return b;
}

// The fixed part is 18 bytes, with the text at offset 0 behind it. The default text "hi" gives a
// 20-byte verb.
B signOnResp(uint8_t reason, uint8_t auth = 0, const std::string &text = "hi") {
  B b(18, 0);
  put16(b, 4, 0);
  put16(b, 6, uint16_t(text.size()));
  b[8] = reason;
  b[9] = 1;
  b[10] = 2;
  b[11] = 3;
  b[12] = 1;
  b[13] = 1;
  b[14] = 2;
  b[15] = auth;
  put16(b, 16, 300);
  b.resize(18 + text.size());
  std::copy(text.begin(), text.end(), b.begin() + 18);
  put16(b, 0, uint16_t(b.size()));
  b[2] = 0x1C;
  b[3] = 0xA5;
  return b;
}

// Builds a 29-byte fixed part followed by the event vector. The vector's length is a parameter so
// that tests can send a size the parser does not accept as a vector.
B signOnEResp(uint8_t reason, size_t vecSize, int32_t value) {
  B b(29, 0);
  b[4] = reason;
  put16(b, 5, 0);
  put16(b, 7, uint16_t(vecSize));
  // The value is made unsigned before shifting, so a negative number splits into its two's
  // complement bytes: -5 goes out as FF FF FF FB.
  b[9] = uint8_t(uint32_t(value) >> 24), b[10] = uint8_t(uint32_t(value) >> 16);
  b[11] = uint8_t(uint32_t(value) >> 8), b[12] = uint8_t(value);
  B vec(vecSize, 0);
  // Sets only the top bit of the first byte, which stands for event 14000. An empty vector has no
  // first byte to write to.
  if (vecSize) vec[0] = 0x80;
  b.insert(b.end(), vec.begin(), vec.end());
  put16(b, 0, uint16_t(b.size()));
  b[2] = 0x1F;
  b[3] = 0xA5;
  return b;
}

// Uses the translation under test itself, so it shows only that the builders and parsers apply it.
// The table is checked independently in CodePageTranslation.
std::string ebcdic(const std::string &a) {
  std::string t = a;
  cuTextToServer(CP_EBCDIC, t.data(), t.size());
  return t;
}

} // namespace

TEST_F(SignOnVerbs, IdentifySendsTheBareHeader) {
  ASSERT_EQ(cuIdentify(S()), 0);
  EXPECT_EQ(sent(), (B{0x00, 0x04, 0x1D, 0xA5}));
}

TEST_F(SignOnVerbs, IdentifyRespStoresTheServersFields) {
  // Code page 21 leaves the texts as they are. They arrive without terminators, so the string
  // comparisons below also show that the parser ends them by their lengths.
  serve(identifyResp(21, "SERVER1", "Test text"));
  ASSERT_EQ(cuIdentifyResp(S()), 0);
  EXPECT_STREQ(S()->sessGetString(S(), sessServerName), "SERVER1");
  EXPECT_STREQ(S()->sessGetString(S(), sessServerText), "Test text");
  EXPECT_EQ(S()->sessGetByte(S(), sessServerCodePage), 21);
  EXPECT_EQ(S()->sessGetByte(S(), sessIdentifyByte), 9);
  uint16_t v, r, l, sl;
  S()->sessGetServerVersion(S(), &v, &r, &l, &sl);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(sl, 2);
  EXPECT_TRUE(S()->sessTestServerCap(S(), 5));
  EXPECT_TRUE(S()->sessTestServerCap(S(), 6));
  uint8_t d[7];
  S()->sessGetDate(S(), sessServerDate, d);
  EXPECT_EQ(d[0], 0x07);
  EXPECT_EQ(d[1], 0xEA);
  EXPECT_EQ(d[6], 2);
}

TEST_F(SignOnVerbs, EbcdicServerTextsAreTranslatedAndLaterTextsFollow) {
  // Code page 22 in the reply makes the session translate both these texts and the ones it sends
  // later, so IdentifyResp has to be parsed before SignOn is built.
  serve(identifyResp(22, ebcdic("SERVER1"), ebcdic("Hello")));
  ASSERT_EQ(cuIdentifyResp(S()), 0);
  EXPECT_STREQ(S()->sessGetString(S(), sessServerName), "SERVER1");
  EXPECT_STREQ(S()->sessGetString(S(), sessServerText), "Hello");

  // SignOn now goes out in EBCDIC: platform, upper-cased node, language.
  S()->sessSetString(S(), sessNodeName, "node1");
  S()->sessSetString(S(), sessLanguage, "AMENG");
  ASSERT_EQ(cuSignOn(S()), 0);
  B v = sent();
  ASSERT_GE(v.size(), 42u);
  // The node's descriptor is at byte 11, and its offset counts from the end of the 42-byte fixed
  // part. The size check above keeps these reads inside the verb.
  const size_t nodeOff = (v[11] << 8) | v[12], nodeLen = (v[13] << 8) | v[14];
  EXPECT_EQ(std::string(v.begin() + 42 + nodeOff, v.begin() + 42 + nodeOff + nodeLen), ebcdic("NODE1"));
}

TEST_F(SignOnVerbs, SignOnLayout) {
  S()->sessSetString(S(), sessNodeName, "alpha");
  S()->sessSetString(S(), sessLanguage, "AMENG");
  // A non-empty owner is set on purpose: its zero-length descriptor and the empty string read back
  // at the end then show that cuSignOn replaced it, not that it was never there.
  S()->sessSetString(S(), sessOwner, "someone");
  S()->sessSetSignOnBytes(S(), 7, 8, 9);
  ASSERT_EQ(cuSignOn(S()), 0);
  B v = sent();
  // The texts follow each other without separators or terminators, the node in upper case: 5 + 5 +
  // 5 characters, so the verb is 42 + 15 = 57 bytes.
  const std::string texts = "WinNTALPHAAMENG";
  ASSERT_EQ(v.size(), 42 + texts.size());
  EXPECT_EQ((v[0] << 8) | v[1], int(v.size()));
  EXPECT_EQ(v[2], 0x1A);
  EXPECT_EQ(v[3], 0xA5);
  EXPECT_EQ(v[4], 0x66); // node sign-on
  EXPECT_EQ(v[9], 4);    // session type
  EXPECT_EQ(v[10], 2);
  EXPECT_EQ(v[19], 9);
  EXPECT_EQ(v[24], 7);
  EXPECT_EQ(v[25], 8);
  struct {
    size_t desc, off, len;
  } d[] = {{5, 0, 5}, {11, 5, 5}, {15, 10, 0}, {20, 10, 5}};
  // Each descriptor is an offset and a length of two bytes each. The empty owner takes the running
  // offset 10 with length 0, so the language starts at 10 as well.
  for (auto x : d) {
    EXPECT_EQ((v[x.desc] << 8) | v[x.desc + 1], int(x.off)) << x.desc;
    EXPECT_EQ((v[x.desc + 2] << 8) | v[x.desc + 3], int(x.len)) << x.desc;
  }
  EXPECT_EQ(std::string(v.begin() + 42, v.end()), texts);
  // Without large buffers the copy of the capability map loses bit 7; the
  // session's own map keeps it.
  EXPECT_EQ(v[26], 0xDC);
  EXPECT_EQ(v[27], 0xC0);
  // Bit 7 counts from the most significant end, so it is the lowest bit: 0xDD without 0x01 is the
  // 0xDC sent.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(S()->sessGetString(S(), sessClientCaps))[0], 0xDD);
  EXPECT_STREQ(S()->sessGetString(S(), sessOwner), ""); // the owner sent is the empty text
}

// Each session type has its trace name; the SignOn trace line names the one
// sent.
TEST_F(SignOnVerbs, SessionTypesCarryTheirTraceNames) {
  // The numbers have a gap at 9 and no names at 0, 1 or 255; these must give "Unknown" rather than
  // a neighbour's name or a null pointer.
  const struct {
    uint8_t type;
    const char *name;
  } cases[] = {{2, "VELD Open Registration"},    {3, "VELD Node Update Verifier"},
               {4, "VELD Backup Client General"}, {5, "VELD Scheduled General"},
               {6, "VELD Admin Console"},         {7, "VELD Admin General"},
               {8, "VELD Admin Update Verifier"}, {10, "VELD Admin Mount"},
               {0, "Unknown"},                    {1, "Unknown"},
               {9, "Unknown"},                    {255, "Unknown"}};
  for (const auto &c : cases) EXPECT_STREQ(cuSessionTypeName(c.type), c.name) << int(c.type);

  vldtest::TempDir dir;
  const std::string tracePath = dir.file("signon.trc");
  trInit();
  ASSERT_EQ(trSetTraceFlags("VERBINFO"), 0);
  ASSERT_EQ(trOpenTraceFile(tracePath.c_str()), 0);
  trEnable();
  S()->sessSetString(S(), sessNodeName, "alpha");
  S()->sessSetByte(S(), sessSessionType, 5);
  const int rc = cuSignOn(S());
  // The trace is closed before rc is checked, because a failing ASSERT returns at once and would
  // leave tracing on for later tests. Closing it also completes the file before it is read.
  trTerm();
  trInit();
  ASSERT_EQ(rc, 0);
  EXPECT_NE(vldtest::readFile(tracePath).find("SignOn: node ALPHA, session type VELD Scheduled General\n"),
            std::string::npos)
      << vldtest::readFile(tracePath);
}

TEST_F(SignOnVerbs, SignOnWithLargeBuffersKeepsBitSeven) {
  S()->sessSetULong(S(), sessLargeBuffers, 1);
  ASSERT_EQ(cuSignOn(S()), 0);
  EXPECT_EQ(sent()[26], 0xDD);
}

TEST_F(SignOnVerbs, SignOnRefusesTextsThatWouldOverrunTheVerbBuffer) {
  // The refusal has to come before anything reaches the wire: even after the flush in sent() there
  // is no output.
  S()->sessSetString(S(), sessLanguage, std::string(40000, 'x').c_str());
  EXPECT_EQ(cuSignOn(S()), RC_STRING_TOO_LONG);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SignOnVerbs, SignOnEnhancedLayout) {
  ASSERT_EQ(cuSignOnEhanched(S()), 0);
  B v = sent();
  // The fixed part is 33 bytes, and the only text behind it is the four characters "4.00".
  ASSERT_EQ(v.size(), 33u + 4u);
  EXPECT_EQ(v[2], 0x1B);
  EXPECT_EQ((v[4] << 8) | v[5], 3);
  EXPECT_EQ((v[6] << 8) | v[7], 1);
  EXPECT_EQ((v[8] << 8) | v[9], 0);
  EXPECT_EQ((v[10] << 8) | v[11], 6);
  EXPECT_EQ(v[16], 1);
  EXPECT_EQ(std::string(v.begin() + 33, v.end()), "4.00");
}

TEST_F(SignOnVerbs, SignOnRespReasons) {
  struct {
    uint8_t reason;
    int rc;
    // Reasons 2, 3 and 7 return 50 plus the reason, so 7 gives 57. Reason 19 counts as success but
    // sets the flag that stops reconnecting.
    uint32_t stop;
  } cases[] = {{0, 0, 0}, {19, 0, 1}, {2, 52, 0}, {3, 53, 0}, {7, 57, 0}};
  for (auto c : cases) {
    SetUp();
    serve(signOnResp(c.reason));
    EXPECT_EQ(cuGetSignOnResp(S()), c.rc) << int(c.reason);
    EXPECT_EQ(S()->sessGetULong(S(), sessStopReconnect), c.stop) << int(c.reason);
    // The server's settings are stored whatever the reason.
    EXPECT_EQ(S()->sessGetByte(S(), sessRegistration), 1);
    EXPECT_EQ(S()->sessGetByte(S(), sessCompression), 2);
    EXPECT_EQ(S()->sessGetByte(S(), sessServerSetting11), 3);
    EXPECT_EQ(S()->sessGetByte(S(), sessServerSetting15), 2);
    EXPECT_EQ(S()->sessGetUShort(S(), sessObjectsPerTxn), 300);
    EXPECT_STREQ(S()->sessGetString(S(), sessSignOnText), "hi");
  }
}

// All three replies go to one session, so the second also shows that an earlier vector does not
// linger: event 14000 goes from logged to not logged, though the call still succeeds. Only the
// exact size of 125 bytes is taken as a vector. Reason 4 gives 54.
TEST_F(SignOnVerbs, SignOnEResp) {
  serve(signOnEResp(0, 125, -5));
  ASSERT_EQ(cuSignOnResp(S()), 0);
  EXPECT_EQ(S()->sessGetLong(S(), sessCommTimeout), -5);
  EXPECT_EQ(S()->sessIsEventLogged(S(), 14000), 1);

  serve(signOnEResp(0, 124, 0)); // a vector of the wrong size logs nothing
  ASSERT_EQ(cuSignOnResp(S()), 0);
  EXPECT_EQ(S()->sessIsEventLogged(S(), 14000), 0);

  serve(signOnEResp(4, 125, 0));
  EXPECT_EQ(cuSignOnResp(S()), 54);
}

TEST_F(SignOnVerbs, AuthResult) {
  // Seven date bytes and then the result, where 1 is success and 0 failure.
  B ok = verb(0x11, {0x07, 0xEA, 1, 2, 3, 4, 5, 1});
  serve(ok);
  ASSERT_EQ(cuAuthResult(S()), 0);
  uint8_t d[7];
  S()->sessGetDate(S(), sessAuthDate, d);
  EXPECT_EQ(d[2], 1);
  EXPECT_EQ(d[6], 5);

  // The date differs from the first one in every field after the year, so storing it despite the
  // failure would show up in d[2].
  serve(verb(0x11, {0x07, 0xEB, 9, 9, 9, 9, 9, 0}));
  EXPECT_EQ(cuAuthResult(S()), RC_AUTH_FAILURE);
  S()->sessGetDate(S(), sessAuthDate, d);
  EXPECT_EQ(d[2], 1); // unchanged on failure
}

TEST_F(SignOnVerbs, SignOnAuthCarriesTheCallersBytes) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(cuSignOnAuth(S(), data, 8), 0);
  // After the header come offset 0 and length 8, then the data: 4 + 4 + 8 = 16 bytes, hence 0x10
  // in the length.
  EXPECT_EQ(sent(), (B{0x00, 0x10, 0x16, 0xA5, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SignOnVerbs, PingExpectsPing) {
  serve(verb(0x18));
  EXPECT_EQ(cuPing(S()), 0);
  EXPECT_EQ(sent(), (B{0x00, 0x04, 0x18, 0xA5}));
  // A well-formed verb of another type is refused, and the session still counts as signed on
  // afterwards.
  serve(verb(0x13, {1, 0}));
  EXPECT_EQ(cuPing(S()), RC_PROTOCOL_VIOLATION);
  EXPECT_TRUE(S()->sessIsSignedOn(S()));
}

// Replies the parsers must refuse with 136 while the session stays as it is.
TEST_F(SignOnVerbs, UnexpectedOrMalformedRepliesAre136AndLeaveTheState) {
  B longName = identifyResp(21, "SERVER1", "x");
  put16(longName, 15, 200); // name runs past the verb
  B shortIdent = identifyResp(21, "", "");
  shortIdent.resize(30);
  // The length field is cut to 30 along with the buffer, so the two agree and only the check
  // against the 45-byte fixed part can refuse the reply.
  put16(shortIdent, 0, 30);
  B textOffset = signOnResp(0);
  // Offset 0xFFFF plus length 2 is 65537, which would wrap to 1 in 16 bits and look valid. The
  // bounds check has to add in a wider type.
  put16(textOffset, 4, 0xFFFF);
  B eVector = signOnEResp(0, 125, 0);
  // One byte more than the 125 that follow, the smallest possible overrun.
  put16(eVector, 7, 126);
  struct Case {
    const char *what;
    B reply;
    int (*parse)(sessObj *);
  } cases[] = {
      {"Ping for IdentifyResp", verb(0x18), cuIdentifyResp},
      {"descriptor past the end", longName, cuIdentifyResp},
      {"IdentifyResp shorter than its fixed part", shortIdent, cuIdentifyResp},
      {"SignOnResp text offset past the end", textOffset, cuGetSignOnResp},
      {"SignOnEResp vector past the end", eVector, cuSignOnResp},
      {"AuthResult of 8 bytes", verb(0x11, {0, 0, 0, 0}), cuAuthResult},
      {"SignOnResp for AuthResult", signOnResp(0), cuAuthResult},
  };
  for (const auto &c : cases) {
    SetUp();
    serve(c.reply);
    EXPECT_EQ(c.parse(S()), RC_PROTOCOL_VIOLATION) << c.what;
    EXPECT_TRUE(S()->sessIsSignedOn(S())) << c.what;
    // The server name must still be empty, so descriptors have to be checked before any text is
    // stored.
    EXPECT_STREQ(S()->sessGetString(S(), sessServerName), "") << c.what;
  }
}

TEST(BodyConventions, CodePageTranslation) {
  // 0x18 and 0x19 are the marks cuMarkWildcards puts in for * and ?. They must map to themselves,
  // or marked patterns would change meaning in translation.
  char a[] = "A\x18\x19z";
  cuTextToServer(CP_EBCDIC, a, 4);
  EXPECT_EQ(uint8_t(a[0]), 0xC1);
  EXPECT_EQ(uint8_t(a[1]), 0x18);
  EXPECT_EQ(uint8_t(a[2]), 0x19);
  cuTextFromServer(CP_EBCDIC, a, 4);
  EXPECT_STREQ(a, "A\x18\x19z");
  char b[] = "ABC";
  cuTextToServer(CP_ASCII, b, 3);
  cuTextToServer(37, b, 3); // unknown code pages change nothing
  EXPECT_STREQ(b, "ABC");
  // Every byte survives the round trip.
  for (int i = 0; i < 256; ++i) {
    // Surviving the round trip for all 256 values means that no two bytes share a translation.
    char c = char(i);
    cuTextToServer(CP_EBCDIC, &c, 1);
    cuTextFromServer(CP_EBCDIC, &c, 1);
    EXPECT_EQ(uint8_t(c), i);
  }
  // The ASCII half against a table that is not ours.
  auto toEbcdic = [](uint8_t in) {
    char c = char(in);
    cuTextToServer(CP_EBCDIC, &c, 1);
    return uint8_t(c);
  };
  EXPECT_EQ(vldtest::ebcdicMismatchesWithIbm1047(toEbcdic), std::vector<std::string>{});
}

TEST(BodyConventions, ObjectNameCodePageFollowsTheTestFlags) {
  struct {
    // EBCDIC applies only when its flag is on and the ASCII flag is off; with both on, ASCII wins
    // and the result is 21.
    bool ascii, ebcdic;
    int cp;
  } cases[] = {{false, false, 21}, {false, true, 22}, {true, true, 21}, {true, false, 21}};
  for (auto c : cases) {
    trTestFlags[TSF_ASCIIOBJNAMES].on = c.ascii;
    trTestFlags[TSF_EBCDICOBJNAMES].on = c.ebcdic;
    char n[] = "A";
    EXPECT_EQ(cuNameToServer(n, 1), c.cp);
    EXPECT_EQ(uint8_t(n[0]), c.cp == 22 ? 0xC1 : 'A');
    EXPECT_EQ(cuNameFromServer(n, 1), c.cp);
    EXPECT_EQ(n[0], 'A');
  }
  // This test has no fixture to clean up after it, so it clears the process-wide flags itself.
  trTestFlags[TSF_ASCIIOBJNAMES] = TestFlag{};
  trTestFlags[TSF_EBCDICOBJNAMES] = TestFlag{};
}

TEST(BodyConventions, WildcardMarking) {
  char p[] = "a*b?c";
  cuMarkWildcards(p, 5);
  // The literal is split because b and c are hex digits and would otherwise be read as part of the
  // escapes.
  EXPECT_EQ(std::string(p), std::string("a\x18" "b\x19" "c"));
  char e[] = "*";
  // The length decides how far marking goes, not the terminator, so length 0 leaves the star
  // alone.
  cuMarkWildcards(e, 0);
  EXPECT_EQ(e[0], '*');
}
