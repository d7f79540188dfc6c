// Message repository, cache, formatting and message output: the compiled
// catalogue read back, the repository checks against corrupt files, the
// most-recently-used cache, structured and plain formatting, and routing by
// call and severity.

#include "vdmsgnum.h"
#include "veqnls.h"

#include "coreinit.h"
#include "nls_support.h"
#include "psstr.h"
#include "scoped_options.h"
#include "testsupport.h"
#include "trace.h"
#include "vdrc.h"

#include <cstdarg>
#include <cstring>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using nltest::Desc;
using nltest::RepoBuilder;
using nltest::ScopedNls;
using nltest::Segment;
using vldtest::ScopedPlatform;
using vldtest::TempDir;

namespace {

std::string msgText(int number) {
  nlsMsg *m = nlFindMsg(number);
  return m ? std::string(m->text) : "<none>";
}

std::string runMsgcomp(const TempDir &dir, const std::string &catalogue, int *status) {
  std::string cat = dir.file("test.msgs"), out = dir.file("test.rep");
  vldtest::writeFile(cat, catalogue);
  std::string cmd = std::string(std::getenv("VLD_TEST_BINARY_DIR")) + "/tools/msgcomp " + cat +
                    " " + out + " 2>/dev/null";
  *status = std::system(cmd.c_str());
  return out;
}

} // namespace

TEST(MessageRepository, CompiledCatalogueReadsBack) {
  ScopedNls nls;
  ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 10, nullptr), RC_OK);

  char buf[256];
  ASSERT_GT(nlSprintf(buf, sizeof buf, MSG_11084_NODE_NAME, "NODE1"), 0);
  EXPECT_STREQ(buf, "VEQ1084I Node Name: NODE1\n");
  // A prompt (severity R) has no prefix.
  nlSprintf(buf, sizeof buf, MSG_11085_PLEASE_ENTER_PASSWORD_FOR, "NODE1");
  EXPECT_STREQ(buf, "Please enter the password for node NODE1: ");
  // The structured message of the catalogue.
  nlSprintf(buf, sizeof buf, MSG_11111_SERVER_VERSION_RELEASE_LEVEL, 5, 1, 0, 2);
  EXPECT_STREQ(buf, "VEQ1111I   Server Version 5, Release 1, Level 0.2\n");
}

TEST(MessageRepository, CompilerRoundTripsEveryField) {
  TempDir dir;
  std::string longText(1300, 'x');
  int status = 0;
  std::string rep = runMsgcomp(dir,
                               "defaults 3 4 2\n"
                               "7 E resp=YNC\n"
                               "  \"Replace %s?\" \" (%d of %d)\\n\"\n"
                               "8 W struct order=1,0\n"
                               "  \"{%s} before {%5d}\"\n"
                               "9 I\n"
                               "  \"" + longText + "\"\n"
                               "10 Z\n"
                               "  \"tab\\there, quote \\\" and 100%% done\\x21\"\n"
                               "11 I struct\n"
                               "  \"{%lu} bytes\"\n",
                               &status);
  ASSERT_EQ(status, 0);
  ScopedNls nls;
  ASSERT_EQ(NLInit(rep.c_str(), 10, nullptr), RC_OK);
  int d, t, n;
  nlGetReposDefaults(&d, &t, &n);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(t, 4);
  EXPECT_EQ(n, 2);

  char buf[NL_WORK_SIZE];
  nlSprintf(buf, sizeof buf, 7, "a.txt", 2, 9);
  EXPECT_STREQ(buf, "VEQ0007E Replace a.txt? (2 of 9)\n");
  char resp[8];
  ASSERT_EQ(nlGetMsgResponse(7, resp, sizeof resp), 0);
  EXPECT_STREQ(resp, "YNC");
  // The first argument fills the second insert.
  nlSprintf(buf, sizeof buf, 8, 42, "name");
  EXPECT_STREQ(buf, "VEQ0008W name before    42");
  // Three segments of one message come back as one text.
  nlSprintf(buf, sizeof buf, 9);
  EXPECT_EQ(std::string(buf), "VEQ0009I " + longText);
  nlSprintf(buf, sizeof buf, 10);
  EXPECT_STREQ(buf, "tab\there, quote \" and 100% done!");
  nlSprintf(buf, sizeof buf, 11, -1);
  EXPECT_STREQ(buf, "VEQ0011I 4294967295 bytes");
}

TEST(MessageRepository, CompilerRefusesWhatTheReaderWouldRefuse) {
  TempDir dir;
  const char *bad[] = {
      "5 E\n  \"%n\"\n",                      // conversion the formatter refuses
      "5 E\n  \"%99999d\"\n",                 // width beyond the work buffer
      "5 E struct\n  \"{%d}{%d}{%d}{%d}{%d}{%d}{%d}{%d}{%d}{%d}{%d}{%d}{%d}\"\n",  // 13 inserts
      "5 E struct order=0,0\n  \"{%d}{%d}\"\n",  // one insert filled twice
      "5 E struct\n  \"{%q}\"\n",             // no such conversion
      "5 E struct\n  \"{%d}{(%d)}\"\n",       // would format the previous value again
      "5 E resp=ABCDEFGH\n  \"x\"\n",         // more than 7 response letters
      "5 E\n  \"x\"\n5 E\n  \"y\"\n",         // a number twice
      "70000 E\n  \"x\"\n",                   // beyond 16 bits
  };
  for (const char *cat : bad) {
    int status = 0;
    runMsgcomp(dir, cat, &status);
    EXPECT_NE(status, 0) << cat;
  }
}

TEST(MessageRepository, OpenAndHeaderErrors) {
  ScopedPlatform p;
  TempDir dir;
  ScopedNls nls;
  EXPECT_EQ(NLInit(dir.file("missing.txt").c_str(), 10, nullptr), RC_NLS_CANT_OPEN);
  ASSERT_FALSE(ScopedNls::output().empty());
  EXPECT_NE(ScopedNls::output().back().find("VEQ0101E"), std::string::npos);

  vldtest::writeFile(dir.file("short.txt"), std::string(40, '\x31'));
  EXPECT_EQ(NLInit(dir.file("short.txt").c_str(), 10, nullptr), RC_NLS_BAD_HEADER);

  RepoBuilder bad;
  bad.setMark("1R3W");
  bad.setDefaults(3, 3, 3);
  bad.write(dir.file("mark.txt"));
  EXPECT_EQ(NLInit(dir.file("mark.txt").c_str(), 10, nullptr), RC_NLS_BAD_CONTROL);
  EXPECT_NE(ScopedNls::output().back().find("VEQ0113E"), std::string::npos);
  // The format defaults stay as they were.
  int d = -1;
  nlGetReposDefaults(&d, nullptr, nullptr);
  EXPECT_NE(d, 3);

  RepoBuilder numfmt;
  numfmt.setDefaults(1, 1, 9);
  numfmt.write(dir.file("numfmt.txt"));
  EXPECT_EQ(NLInit(dir.file("numfmt.txt").c_str(), 10, nullptr), RC_NLS_BAD_NUMFORMAT);
  // A number format given by option is not checked against the repository.
  nlGetGlobal()->numberFormatGiven = 1;
  EXPECT_EQ(NLInit(dir.file("numfmt.txt").c_str(), 10, nullptr), RC_OK);
}

TEST(MessageRepository, LayoutOfIndexAndSegments) {
  TempDir dir;
  RepoBuilder b;
  // Two segments of 62 and 30 text bytes.
  std::string text = nltest::plain(std::string(60, 'a') + std::string(30, 'b'));
  ASSERT_EQ(text.size(), 92u);
  b.add(1, {{6, "", text.substr(0, 62), true}, {6, "", text.substr(62), false}});
  std::string bytes = b.bytes();
  // Message 1's index entry sits right after the header.
  unsigned rec = static_cast<uint8_t>(bytes[64]) | static_cast<uint8_t>(bytes[65]) << 8;
  EXPECT_EQ(rec, 3u);  // header and index fill records 1 and 2... at least record 2
  b.write(dir.file("r.txt"));

  ScopedNls nls;
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  nlsMsg *m = nlFindMsg(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->textLen, 92u + NL_PREFIX_LEN);
  EXPECT_EQ(std::string(m->text, 9), "VEQ0001E ");
  EXPECT_EQ(m->severity, 6);
}

// Every corrupt form gives no message (and "?????" where the call shows
// one), never a read outside the file's data or the buffers.
TEST(MessageRepository, CorruptRepositoriesGiveNoMessage) {
  TempDir dir;
  struct Case {
    const char *what;
    std::function<void(RepoBuilder &)> make;
  };
  std::string big(511, 'x');
  std::vector<Case> cases = {
      {"index entry 0", [](RepoBuilder &b) { b.setIndex(5, 0); }},
      {"index past the end of the file", [](RepoBuilder &b) { b.setIndex(5, 4000); }},
      {"chain past the end",
       [](RepoBuilder &b) { b.add(5, {{6, "", nltest::plain("abc").substr(0, 3), true}}); }},
      {"text longer than the work buffer",
       [&](RepoBuilder &b) {
         std::vector<Segment> s;
         std::string first = big;
         first[0] = '\x01';
         for (int i = 0; i < 8; ++i) s.push_back({6, "", i == 0 ? first : big, true});
         s.push_back({6, "", std::string("x\0", 2), false});
         b.add(5, s);
       }},
      {"text without terminator", [](RepoBuilder &b) { b.addText(5, 6, "\x01no end"); }},
      {"format with %n", [](RepoBuilder &b) { b.addText(5, 6, nltest::plain("count%n")); }},
      {"format with a huge width", [](RepoBuilder &b) { b.addText(5, 6, nltest::plain("%999999999d")); }},
      {"13 inserts",
       [](RepoBuilder &b) {
         std::vector<int> order;
         std::vector<Desc> d;
         std::vector<std::string> pieces(14, "-");
         for (int i = 0; i < 13; ++i) {
           order.push_back(i);
           d.push_back({0, 1, "%d"});
         }
         b.addText(5, 6, nltest::structured(order, d, pieces));
       }},
      {"order byte past the inserts",
       [](RepoBuilder &b) {
         b.addText(5, 6, nltest::structured({0, 2}, {{0, 0, "%s"}, {0, 1, "%d"}}, {"a", "b", "c"}));
       }},
      {"string conversion for a number",
       [](RepoBuilder &b) { b.addText(5, 6, nltest::structured({0}, {{0, 1, "%s"}}, {"a", "b"})); }},
      {"star count that does not match",
       [](RepoBuilder &b) { b.addText(5, 6, nltest::structured({0}, {{0, 1, "%*d"}}, {"a", "b"})); }},
      {"missing piece",
       [](RepoBuilder &b) { b.addText(5, 6, nltest::structured({0}, {{0, 0, "%s"}}, {"a"})); }},
      {"no previous value to format again",
       [](RepoBuilder &b) {
         b.addText(5, 6, nltest::structured({1, 0}, {{0, 1, "%d"}, {0, 4, "%d"}}, {"a", "b", "c"}));
       }},
      {"previous value of another kind",
       [](RepoBuilder &b) {
         b.addText(5, 6, nltest::structured({0, 1}, {{0, 0, "%s"}, {0, 4, "%d"}}, {"a", "b", "c"}));
       }},
      {"two conversions for the previous value",
       [](RepoBuilder &b) {
         b.addText(5, 6, nltest::structured({0, 1}, {{0, 1, "%d"}, {0, 4, "%d%x"}}, {"a", "b", "c"}));
       }},
      {"widths counted but not used",
       [](RepoBuilder &b) {
         b.addText(5, 6, nltest::structured({0, 1}, {{0, 1, "%d"}, {1, 4, "none"}}, {"a", "b", "c"}));
       }},
      {"long conversion for a double",
       [](RepoBuilder &b) { b.addText(5, 6, nltest::structured({0}, {{0, 3, "%ld"}}, {"a", "b"})); }},
      {"prefix severity only in a later segment",
       [](RepoBuilder &b) { b.add(5, {{1, "", "\x01" "a", true}, {6, "", std::string("b\0", 2), false}}); }},
  };
  for (const auto &c : cases) {
    RepoBuilder b;
    c.make(b);
    b.addText(6, 4, nltest::plain("fine"));
    std::string path = dir.file("corrupt.txt");
    b.write(path);
    ScopedNls nls;
    ASSERT_EQ(NLInit(path.c_str(), 10, nullptr), RC_OK) << c.what;
    char buf[64] = "untouched";
    EXPECT_EQ(nlSprintf(buf, sizeof buf, 5, 1, 2, 3), 0) << c.what;
    EXPECT_STREQ(buf, "untouched") << c.what;
    EXPECT_EQ(nlGetMsg(5, buf, sizeof buf, 1, 2, 3), -1) << c.what;
    EXPECT_STREQ(buf, "?????") << c.what;
    EXPECT_STREQ(nlGetMsgPtr(5, 1, 2, 3), "?????") << c.what;
    // The repository stays usable for its good messages.
    EXPECT_EQ(msgText(6), "VEQ0006I \x01" "fine") << c.what;
  }
}

TEST(MessageRepository, UnknownMessageIsNotCachedAndReported) {
  TempDir dir;
  RepoBuilder b;
  b.addText(2, 4, nltest::plain("two"));
  b.setIndex(3, 0);
  b.write(dir.file("r.txt"));
  ScopedNls nls;
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  EXPECT_EQ(nlFindMsg(3), nullptr);
  EXPECT_NE(ScopedNls::output().back().find("VEQ0106E"), std::string::npos);
  EXPECT_EQ(nlGetGlobal()->privData->cacheHead, nullptr);
  // Numbers outside the index are unknown as well.
  EXPECT_EQ(nlFindMsg(0), nullptr);
  EXPECT_EQ(nlFindMsg(60000), nullptr);
  EXPECT_EQ(nlFindMsg(-4), nullptr);
}

TEST(MessageCache, LeastRecentlyUsedIsReadAgain) {
  TempDir dir;
  RepoBuilder b;
  for (unsigned n = 1; n <= 11; ++n) b.addText(n, 4, nltest::plain("old" + std::to_string(n)));
  std::string path = dir.file("r.txt");
  b.write(path);
  ScopedNls nls;
  ASSERT_EQ(NLInit(path.c_str(), 10, nullptr), RC_OK);
  for (int n = 1; n <= 11; ++n) ASSERT_NE(nlFindMsg(n), nullptr);

  auto cached = [](int number) {
    nlsMsg *h = nlGetGlobal()->privData->cacheHead, *m = h;
    do {
      if (m->number == number) return true;
      m = m->next;
    } while (m != h);
    return false;
  };
  // Message 1 was the least recently used when message 11 came in.
  EXPECT_FALSE(cached(1));
  EXPECT_TRUE(cached(2));
  // Its next use reads it from the file again and puts it at the front,
  // pushing out message 2.
  EXPECT_EQ(msgText(1), "VEQ0001I \x01old1");
  EXPECT_EQ(nlGetGlobal()->privData->cacheHead->number, 1);
  EXPECT_FALSE(cached(2));
  // The ring never holds more than the cache size.
  int count = 0;
  nlsMsg *h = nlGetGlobal()->privData->cacheHead, *m = h;
  do {
    ++count;
    m = m->next;
  } while (m != h);
  EXPECT_EQ(count, 10);
  // A hit moves the entry to the front.
  nlFindMsg(5);
  EXPECT_EQ(nlGetGlobal()->privData->cacheHead->number, 5);
}

TEST(MessageCache, ReopeningEmptiesTheCache) {
  TempDir dir;
  RepoBuilder a, b;
  a.addText(1, 4, nltest::plain("english"));
  b.addText(1, 4, nltest::plain("deutsch"));
  a.write(dir.file("a.txt"));
  b.write(dir.file("b.txt"));
  ScopedNls nls;
  ASSERT_EQ(NLInit(dir.file("a.txt").c_str(), 10, nullptr), RC_OK);
  EXPECT_EQ(msgText(1), "VEQ0001I \x01" "english");
  ASSERT_EQ(NLInit(dir.file("b.txt").c_str(), 50, nullptr), RC_OK);
  EXPECT_EQ(msgText(1), "VEQ0001I \x01" "deutsch");
}

class MessageFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    RepoBuilder b;
    b.addText(20, 6, nltest::structured({1, 0}, {{0, 0, "%s"}, {0, 1, "%d"}}, {"first=", " second=", "."}));
    b.addText(21, 4, nltest::plain("%s has %d files, %5.1f%% done, %c%-*d|%lld\n"));
    b.addText(22, 4, nltest::structured({0, 1}, {{1, 1, "%*d"}, {0, 3, "%.2f"}}, {"[", "|", "]"}));
    b.addText(23, 2, nltest::plain("prompt: "), "YN");
    b.addText(24, 4, nltest::plain("%s"));
    // A conversion with a long run of flags, as an insert and in plain text.
    std::string longConv = "%";
    longConv.append(70, '-').append("4d");
    b.addText(25, 4, nltest::structured({0}, {{0, 1, longConv}}, {"<", ">"}));
    b.addText(26, 4, nltest::plain("<" + longConv + ">"));
    // Texts padded to a width, right and left, and as an insert.
    b.addText(27, 4, nltest::plain("[%17s]"));
    b.addText(28, 4, nltest::plain("[%-6s]"));
    b.addText(29, 4, nltest::structured({0}, {{0, 0, "%9s"}}, {"<", ">"}));
    b.write(dir.file("r.txt"));
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  }
  TempDir dir;
  ScopedNls nls;
};

TEST_F(MessageFormat, StructuredOrderPlacesArgumentsByTranslation) {
  char buf[128];
  // Call order: the number first, then the text; order bytes 1, 0 put the
  // first argument at insert 1.
  EXPECT_GT(nlSprintf(buf, sizeof buf, 20, 7, "x"), 0);
  EXPECT_STREQ(buf, "VEQ0020E first=x second=7.");
  nlSprintf(buf, sizeof buf, 22, 6, 42, 3.14159);
  EXPECT_STREQ(buf, "VEQ0022I [    42|3.14]");
}

TEST_F(MessageFormat, LongConversionFormatsAlikeInAnInsertAndInPlainText) {
  char buf[128];
  EXPECT_GT(nlSprintf(buf, sizeof buf, 25, 7), 0);
  EXPECT_STREQ(buf, "VEQ0025I <7   >");
  EXPECT_GT(nlSprintf(buf, sizeof buf, 26, 7), 0);
  EXPECT_STREQ(buf, "VEQ0026I <7   >");
}

TEST_F(MessageFormat, PlainTakesEachConversionsOwnType) {
  char buf[128];
  int len = nlSprintf(buf, sizeof buf, 21, "C:", 12, 99.5, 'z', 4, 7, 1234567890123LL);
  EXPECT_STREQ(buf, "VEQ0021I C: has 12 files,  99.5% done, z7   |1234567890123\n");
  EXPECT_EQ(len, static_cast<int>(std::strlen(buf)));
}

// Too few inserts or one of another kind is refused with one error line
// saying why; inserts beyond the declared ones are ignored, as C ignores
// surplus arguments.
TEST_F(MessageFormat, InsertsAreCheckedAgainstTheTextAndEveryRefusalSaysWhy) {
  struct Case {
    const char *what;
    int number;
    std::vector<NlArg> args;
    const char *text;     // the formatted text, or null when refused
    const char *refusal;  // the error line's start when refused
  };
  const std::vector<Case> cases = {
      {"exact", 24, {nlArg("a")}, "VEQ0024I a", nullptr},
      {"one surplus insert", 24, {nlArg("a"), nlArg("b")}, "VEQ0024I a", nullptr},
      {"surplus of every kind", 20, {nlArg(7), nlArg("x"), nlArg(1.5), nlArg(9LL)},
       "VEQ0020E first=x second=7.", nullptr},
      {"none where one is declared", 24, {}, nullptr, "VEQ0121E nlFormatMsg: Message 24 takes 1 inserts, 0 given.\n"},
      {"one too few", 21, {nlArg("C:"), nlArg(12)}, nullptr, "VEQ0121E nlFormatMsg: Message 21 takes 7 inserts, 2 given.\n"},
      {"a number for a text", 24, {nlArg(42)}, nullptr,
       "VEQ0122E nlFormatMsg: Insert 1 of message 24 is not of the kind its text declares.\n"},
      {"call order swapped", 20, {nlArg("x"), nlArg(7)}, nullptr, "VEQ0122E nlFormatMsg: Insert 1 of message 20"},
      {"a text for a double", 22, {nlArg(6), nlArg(42), nlArg("not a double")}, nullptr,
       "VEQ0122E nlFormatMsg: Insert 3 of message 22"},
      {"a wrong kind among surplus ones", 24, {nlArg(1), nlArg("a")}, nullptr, "VEQ0122E"},
      // Integers of any width serve any integer conversion.
      {"a narrow integer", 20, {nlArg(static_cast<unsigned char>(7)), nlArg("x")},
       "VEQ0020E first=x second=7.", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char buf[128] = "keep";
    ScopedNls::output().clear();
    int len = nlSprintfArgs(buf, sizeof buf, c.number, c.args.data(), c.args.size());
    if (c.text) {
      EXPECT_STREQ(buf, c.text);
      EXPECT_EQ(len, static_cast<int>(std::strlen(c.text)));
      EXPECT_TRUE(ScopedNls::output().empty());
      continue;
    }
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(ScopedNls::output().size(), 1u);
    EXPECT_EQ(ScopedNls::output()[0].rfind(c.refusal, 0), 0u) << ScopedNls::output()[0];
    EXPECT_EQ(ScopedNls::severities()[0], NL_SEV_ERROR);
    // The other calls refuse the same way, each with its one line.
    ScopedNls::output().clear();
    EXPECT_EQ(nlGetMsgArgs(c.number, buf, sizeof buf, c.args.data(), c.args.size()), -1);
    EXPECT_STREQ(buf, "?????");
    EXPECT_STREQ(nlGetMsgPtrArgs(c.number, c.args.data(), c.args.size()), "?????");
    EXPECT_EQ(nlPrintfArgs(c.number, c.args.data(), c.args.size()), 0);
    NlEventHeader h{static_cast<uint16_t>(c.number), 0, 0, 0, NL_EVT_ITEMS};
    uint8_t rec[256];
    EXPECT_EQ(nlLogPrintfArgs(&h, rec, sizeof rec, c.args.data(), c.args.size()), 0);
    ASSERT_EQ(ScopedNls::output().size(), 4u);
    for (const auto &line : ScopedNls::output()) EXPECT_EQ(line, ScopedNls::output()[0]);
  }
  // A surplus insert reaches the event record's text as little as the
  // formatted one.
  NlEventHeader h{24, 0, 0, 0, NL_EVT_ITEMS};
  uint8_t rec[256];
  EXPECT_GT(nlLogPrintf(&h, rec, sizeof rec, "a", "surplus"), 0);
  EXPECT_EQ(h.insertCount, 1);
}

TEST_F(MessageFormat, ByNumberFormatsCheckedInsertsAndRoutesNothing) {
  char buf[128];
  const NlArg ok[] = {nlArg(7), nlArg("x")};
  size_t before = ScopedNls::output().size();
  const long len = nlFormatMsgNumber(20, buf, sizeof buf, ok, 2);
  EXPECT_STREQ(buf, "VEQ0020E first=x second=7.");
  EXPECT_EQ(len, static_cast<long>(std::strlen(buf)));
  EXPECT_EQ(ScopedNls::output().size(), before);  // an error-severity text is not shown
  // Wrong count, wrong kind, unknown number: refused, the buffer left empty.
  std::strcpy(buf, "keep");
  EXPECT_EQ(nlFormatMsgNumber(20, buf, sizeof buf, ok, 1), -1);
  EXPECT_STREQ(buf, "");
  const NlArg swapped[] = {nlArg("x"), nlArg(7)};
  std::strcpy(buf, "keep");
  EXPECT_EQ(nlFormatMsgNumber(20, buf, sizeof buf, swapped, 2), -1);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "keep");
  EXPECT_EQ(nlFormatMsgNumber(99, buf, sizeof buf, nullptr, 0), -1);
  EXPECT_STREQ(buf, "");
  // A short buffer is cut and terminated.
  char small[8];
  const NlArg text[] = {nlArg("a long insert")};
  EXPECT_GE(nlFormatMsgNumber(24, small, sizeof small, text, 1), 0);
  EXPECT_STREQ(small, "VEQ0024");
}

// Formatting by number never writes the error log; the routed call does,
// unless the writing switch is off, when the caller still gets the text.
TEST_F(MessageFormat, ByNumberNeverWritesTheErrorLog) {
  ScopedPlatform p;
  NlsLogSettings settings;
  vldtest::ScopedHook logSettings(nlSetLogSettings, &settings);
  std::string errlog = dir.file("vlderror.log");
  nlSetErrorLogPath(errlog.c_str());
  char buf[64];
  const NlArg ok[] = {nlArg(7), nlArg("x")};
  ASSERT_GT(nlFormatMsgNumber(20, buf, sizeof buf, ok, 2), 0);
  EXPECT_FALSE(std::ifstream(errlog).good());
  // The routed call does log it: the path above is live.
  nlSprintf(buf, sizeof buf, 20, 7, "x");
  EXPECT_NE(vldtest::readFile(errlog).find("first=x second=7."), std::string::npos);
  {
    NlErrorLogOff off;
    ASSERT_GT(nlSprintf(buf, sizeof buf, 20, 7, "quiet"), 0);
    EXPECT_NE(std::string(buf).find("first=quiet second=7."), std::string::npos) << buf;
  }
  nlSprintf(buf, sizeof buf, 20, 7, "loud");
  const std::string log = vldtest::readFile(errlog);
  EXPECT_EQ(log.find("quiet"), std::string::npos) << log;
  EXPECT_NE(log.find("first=loud second=7."), std::string::npos) << log;
}

TEST_F(MessageFormat, ShortBuffersAreCutAndTerminated) {
  char buf[12];
  std::memset(buf, '#', sizeof buf);
  nlSprintf(buf, 8, 24, "a long insert text");
  EXPECT_STREQ(buf, "VEQ0024");
  EXPECT_EQ(buf[8], '#');
  // An insert longer than the work buffer is cut, not overrun.
  std::string huge(10000, 'h');
  const char *p = nlGetMsgPtr(24, huge.c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::strlen(p), NL_WORK_SIZE - 1);
}

// A plain text insert comes out as it is, a missing one as "(null)", one
// longer than a conversion's room (3,584 + 63 bytes) cut to that room as
// every conversion is.
TEST_F(MessageFormat, PlainTextInsertsAsTheyAre) {
  static char buf[8192];
  ASSERT_EQ(nlGetMsg(24, buf, sizeof buf, ""), 0);
  const std::string prefix = buf;
  const std::string room(3584 + 63, 'r'), longer = room + "cut";
  struct Case {
    const char *insert;
    std::string shown;
  } const cases[] = {{"C:\\dir\\f.txt", "C:\\dir\\f.txt"}, {nullptr, "(null)"}, {room.c_str(), room},
                     {longer.c_str(), room}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown.size());
    ASSERT_EQ(nlGetMsg(24, buf, sizeof buf, c.insert), 0);
    EXPECT_EQ(std::string(buf), prefix + c.shown);
  }
}

// A text padded to a width comes out as the C library pads it: spaces
// before (or after) a shorter text, a longer one whole, and one past a
// conversion's room cut to that room.
TEST_F(MessageFormat, PaddedTextInsertsAsTheLibraryPadsThem) {
  static char buf[8192], insertText[8192];
  const std::string room(3584 + 63, 'r'), longer = room + "cut";
  const char *const inserts[] = {"", "a", "abcdef", "abcdefg", "C:\\dir\\seventeen.txt", "exactly 17 chars!",
                                 nullptr, room.c_str(), longer.c_str()};
  struct Message {
    int number;
    const char *before, *spec, *after;  // the message around its one conversion
    bool roomy;                         // plain text: the long inserts too (an insert has an area of its own)
  } const messages[] = {{27, "VEQ0027I [", "%17s", "]", true}, {28, "VEQ0028I [", "%-6s", "]", true},
                        {29, "VEQ0029I <", "%9s", ">", false}};
  for (const Message &m : messages) {
    for (const char *insert : inserts) {
      if (!m.roomy && insert && std::strlen(insert) >= room.size()) continue;
      SCOPED_TRACE(std::string(m.spec) + " of " + std::string(insert ? insert : "(nullptr)").substr(0, 24));
      ASSERT_EQ(nlGetMsg(m.number, buf, sizeof buf, insert), 0);
      std::snprintf(insertText, sizeof insertText, m.spec, insert ? insert : "(null)");
      std::string shown(insertText);
      if (shown.size() > room.size()) shown.resize(room.size());
      EXPECT_EQ(std::string(buf), m.before + shown + m.after);
    }
  }
}

TEST_F(MessageFormat, UnknownAndQuiet) {
  char buf[32] = "keep";
  EXPECT_EQ(nlGetMsg(99, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "?????");
  EXPECT_EQ(nlPrintf(99), 0);
  EXPECT_TRUE(ScopedNls::output().empty() ||
              ScopedNls::output().back().find("?????") == std::string::npos);

  nlGetGlobal()->quiet = 1;
  std::strcpy(buf, "keep");
  EXPECT_EQ(nlSprintf(buf, sizeof buf, 24, "x"), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(nlGetMsgPtr(24, "x"), nullptr);
  size_t before = ScopedNls::output().size();
  EXPECT_GT(nlPrintf(24, "still printed"), 0);
  ASSERT_EQ(ScopedNls::output().size(), before + 1);
  EXPECT_EQ(ScopedNls::output().back(), "VEQ0024I still printed");
  nlGetGlobal()->quiet = 0;

  char resp[8];
  EXPECT_EQ(nlGetMsgResponse(23, resp, sizeof resp), 0);
  EXPECT_STREQ(resp, "YN");
  EXPECT_EQ(nlGetMsgResponse(99, resp, sizeof resp), -1);
}

// Messages kept for a run's repeated lines: their repository holds the
// object lines of the console, an informational text with a prefix and a
// literal percent, a text without inserts, and texts that cannot be kept.
class KeptMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    RepoBuilder b;
    b.addText(40, 0, nltest::plain("%s %17s %s%s%s"));
    b.addText(41, 0, nltest::plain("%s %17s %s%s%s --> %s%s%s"));
    b.addText(42, 4, nltest::plain("[%-6s|%s] 100%% done\n"));
    b.addText(43, 0, nltest::plain(" [Done]\n"));
    b.addText(50, 0, nltest::plain("%s has %d files"));
    b.addText(51, 0, nltest::plain("%.3s"));
    b.addText(52, 0, nltest::plain("%*s"));
    b.addText(53, 0, nltest::plain("%-s"));
    b.addText(54, 0, nltest::plain("%017s"));
    b.addText(55, 6, nltest::plain("%s failed\n"));
    b.addText(56, 0, nltest::structured({0}, {{0, 0, "%9s"}}, {"<", ">"}));
    b.write(dir.file("r.txt"));
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  }
  // The message call's text for the same inserts.
  static std::string general(int number, const std::vector<const char *> &texts, size_t size) {
    std::vector<NlArg> args;
    for (const char *t : texts) args.push_back(nlArg(t));
    std::string out(size, '#');
    nlGetMsgArgs(number, out.data(), size, args.data(), args.size());
    return out.substr(0, std::strlen(out.c_str()));
  }
  TempDir dir;
  ScopedNls nls;
};

// A kept line is the message call's text byte for byte, whatever the names
// hold (letters of a double-byte page, UTF-8, bytes that are neither, a
// backslash as a double-byte trail byte), whatever the console's page, and
// however the line is cut: padded columns, texts past a conversion's room,
// a buffer shorter than the line.
TEST_F(KeptMessage, KeptLinesAreTheMessageCallsText) {
  const std::string room(3584 + 63, 'r'), longer = room + "cut", wide(5000, 'w');
  const char *const names[] = {"\\DIR\\FILE.TXT",
                               "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",  // UTF-8
                               "\x93\xfa\x96\x7b\x8c\xea\x95\x5c.txt",        // Shift-JIS, a 0x5C trail byte
                               "\xff\xfe\xc3(\x80",                              // no page's text
                               "",
                               nullptr,
                               "exactly 17 chars!",
                               "eighteen chars ...",
                               room.c_str(),
                               longer.c_str(),
                               wide.c_str()};
  const size_t sizes[] = {8192, 4096, 40, 9, 1};
  for (unsigned page : {65001u, 932u, 1252u}) {
    vldtest::ScopedCodePage cp(page);
    for (int number : {40, 41, 42, 43}) {
      NlKeptMsg kept;
      ASSERT_TRUE(nlKeepMsg(number, &kept)) << number;
      EXPECT_EQ(kept.severity, number == 42 ? 4 : 0);
      for (const char *name : names) {
        // Each insert in turn is the name, the others a column's text.
        for (size_t at = 0; at < kept.text.inserts() || at == 0; ++at) {
          std::vector<const char *> texts(kept.text.inserts(), "Restoring");
          if (!texts.empty()) texts[at] = name;
          for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "page " << page << ", message " << number << ", insert " << at
                                            << " of " << std::string(name ? name : "(nullptr)").substr(0, 20)
                                            << ", buffer " << size);
            std::string out(size, '#');
            const long len = nlGetKept(kept, texts.data(), texts.size(), out.data(), size);
            ASSERT_GE(len, 0);
            EXPECT_EQ(static_cast<size_t>(len), std::strlen(out.c_str()));
            EXPECT_EQ(out.substr(0, static_cast<size_t>(len)), general(number, texts, size));
          }
        }
      }
    }
  }
}

// What a kept line cannot stand for is left to the message call: any
// conversion but a text's (a number, a precision, a width from the caller,
// a flag), a message that also goes to the error log, a structured text, an
// unknown message, a quiet layer, and fewer texts than the text takes.
TEST_F(KeptMessage, WhatCannotBeKeptIsLeftToTheMessageCall) {
  for (int number : {50, 51, 52, 53, 54, 55, 56, 99}) {
    NlKeptMsg kept;
    EXPECT_FALSE(nlKeepMsg(number, &kept)) << number;
    EXPECT_FALSE(kept.text.ready()) << number;
    char buf[64] = "keep";
    const char *texts[] = {"a", "b"};
    EXPECT_EQ(nlGetKept(kept, texts, 2, buf, sizeof buf), -1) << number;
    EXPECT_EQ(nlPrintKept(kept, texts, 2), -1) << number;
  }
  NlKeptMsg line;
  ASSERT_TRUE(nlKeepMsg(41, &line));
  const char *texts[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  char buf[64];
  EXPECT_EQ(nlGetKept(line, texts, 7, buf, sizeof buf), -1);
  EXPECT_EQ(nlPrintKept(line, texts, 7), -1);
  EXPECT_GT(nlGetKept(line, texts, 8, buf, sizeof buf), 0);
  // Quiet: the message call gives its stand-in text, so the kept line
  // does not stand in for it; a message kept while quiet is none.
  nlGetGlobal()->quiet = 1;
  EXPECT_EQ(nlGetKept(line, texts, 8, buf, sizeof buf), -1);
  NlKeptMsg quiet;
  EXPECT_FALSE(nlKeepMsg(40, &quiet));
  nlGetGlobal()->quiet = 0;
}

// A kept message printed goes where the message call sends it: to the
// front end by its severity and, in scheduler mode, to the schedule log;
// the programming-interface client shows nothing.
TEST_F(KeptMessage, PrintedAsTheMessageCallRoutesIt) {
  ScopedPlatform platform;
  NlsLogSettings settings;
  const std::string sched = dir.file("vldsched.log");
  settings.schedLogName = sched.c_str();
  nlSetLogSettings(&settings);
  NlKeptMsg info, done;
  ASSERT_TRUE(nlKeepMsg(42, &info));
  ASSERT_TRUE(nlKeepMsg(43, &done));
  const char *texts[] = {"ab", "\xe6\x97\xa5"};
  ScopedNls::output().clear();
  ScopedNls::severities().clear();
  EXPECT_EQ(nlPrintKept(info, texts, 2), nlPrintf(42, texts[0], texts[1]));
  EXPECT_EQ(nlPrintKept(done, nullptr, 0), nlPrintf(43));
  ASSERT_EQ(ScopedNls::output().size(), 4u);
  EXPECT_EQ(ScopedNls::output()[0], "VEQ0042I [ab    |\xe6\x97\xa5] 100% done\n");
  EXPECT_EQ(ScopedNls::output()[0], ScopedNls::output()[1]);
  EXPECT_EQ(ScopedNls::output()[2], " [Done]\n");
  EXPECT_EQ(ScopedNls::output()[2], ScopedNls::output()[3]);
  EXPECT_EQ(ScopedNls::severities(), (std::vector<int>{4, 4, 0, 0}));

  // The schedule log gets the line as the message call gives it (both
  // written as that log writes text, with the date and time before them).
  nlGetGlobal()->schedulerMode = 1;
  EXPECT_GT(nlPrintKept(info, texts, 2), 0);
  EXPECT_GT(nlPrintf(42, texts[0], texts[1]), 0);
  nlGetGlobal()->schedulerMode = 0;
  const std::string log = vldtest::readFile(sched);
  const size_t first = log.find("VEQ0042I [ab    |");
  ASSERT_NE(first, std::string::npos) << log;
  const size_t second = log.find("VEQ0042I [ab    |", first + 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.substr(first, log.find('\n', first) - first), log.substr(second, log.find('\n', second) - second));

  const int32_t api = NL_CLIENT_TYPE_API;
  settings.clientType = &api;
  const size_t before = ScopedNls::output().size();
  EXPECT_GT(nlPrintKept(done, nullptr, 0), 0);
  EXPECT_EQ(ScopedNls::output().size(), before);
  nlSetLogSettings(nullptr);
}

namespace {

// The va_list form of the calls, as the trace's message writers use it: the
// caller passes C variadic arguments.
int vaSprintf(char *buffer, size_t size, int number, ...) {
  va_list args;
  va_start(args, number);
  int len = nlVSprintf(buffer, size, number, args);
  va_end(args);
  return len;
}

} // namespace

// Repositories from where the format comes from write the 32-bit number of
// a type 1 or 2 insert with "%lu" or "%ld": the value is widened to what
// the conversion expects, and the conversion's signedness says how its 32
// bits read.
TEST(MessageRepository, LongConversionOfA32BitInsertWidensTheValue) {
  TempDir dir;
  RepoBuilder b;
  b.addText(40, 4, nltest::structured({0, 1, 2}, {{0, 2, "%lu"}, {0, 1, "%ld"}, {0, 2, "%08lX"}},
                                      {"<", "|", "|", ">"}));
  b.addText(41, 4, nltest::structured({1, 0}, {{0, 1, "%lld"}, {1, 2, "%*lu"}}, {"", " and ", ""}));
  b.addText(42, 4, nltest::structured({0}, {{0, 1, "%hd"}}, {"short ", ""}));
  b.write(dir.file("r.txt"));
  ScopedNls nls;
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  ASSERT_NE(nlFindMsg(40), nullptr);

  struct Case {
    const char *what;
    std::vector<NlArg> args;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"small values", {nlArg(7u), nlArg(-3), nlArg(0xBEEF)}, "VEQ0040I <7|-3|0000BEEF>"},
      {"all bits set, as int", {nlArg(-1), nlArg(-1), nlArg(-1)}, "VEQ0040I <4294967295|-1|FFFFFFFF>"},
      {"all bits set, as unsigned",
       {nlArg(0xFFFFFFFFu), nlArg(0xFFFFFFFFu), nlArg(0xFFFFFFFFu)},
       "VEQ0040I <4294967295|-1|FFFFFFFF>"},
      // A caller's wider value keeps its width.
      {"a 64-bit value", {nlArg(5000000000ULL), nlArg(-5000000000LL), nlArg(1ULL << 40)},
       "VEQ0040I <5000000000|-5000000000|10000000000>"},
  };
  for (const auto &c : cases) {
    char buf[128];
    EXPECT_GT(nlSprintfArgs(buf, sizeof buf, 40, c.args.data(), c.args.size()), 0) << c.what;
    EXPECT_STREQ(buf, c.text) << c.what;
  }
  char buf[128];
  // In call order: the width and value of insert 1, then insert 0.
  EXPECT_GT(nlSprintf(buf, sizeof buf, 41, 6, -1, -2), 0);
  EXPECT_STREQ(buf, "VEQ0041I -2 and 4294967295");
  nlSprintf(buf, sizeof buf, 42, 65537);
  EXPECT_STREQ(buf, "VEQ0042I short 1");
  // Through a va_list the caller passes 32-bit values, and only those are
  // read: the following arguments stay in place.
  EXPECT_GT(vaSprintf(buf, sizeof buf, 40, -1, -1, 0xBEEF), 0);
  EXPECT_STREQ(buf, "VEQ0040I <4294967295|-1|0000BEEF>");
  EXPECT_GT(vaSprintf(buf, sizeof buf, 41, 12, 3000000000u, -2), 0);
  EXPECT_STREQ(buf, "VEQ0041I -2 and   3000000000");
  // The kinds a caller passes: 32-bit numbers.
  NlArgKind kinds[4];
  ASSERT_EQ(nlMsgArgKinds(nlFindMsg(40), kinds, 4), 3);
  EXPECT_EQ(kinds[0], NL_ARG_UINT);
  EXPECT_EQ(kinds[1], NL_ARG_INT);
  EXPECT_EQ(kinds[2], NL_ARG_UINT);
}

// A descriptor of a type other than 0-3 takes no value of its own: its
// conversion formats the value of the previous insert in call order again,
// after consuming its "*" widths.
TEST(MessageRepository, DescriptorWithoutAValueFormatsThePreviousOneAgain) {
  TempDir dir;
  RepoBuilder b;
  b.addText(50, 4, nltest::structured({0, 1}, {{0, 1, "%d"}, {0, 4, "%X"}}, {"n=", " hex=", ""}));
  // The reused insert comes first in the text but second in call order.
  b.addText(51, 4, nltest::structured({1, 0, 2}, {{1, 9, "[%*u]"}, {0, 2, "%u"}, {0, 0, "%s"}},
                                      {"", " ", " ", ""}));
  b.addText(52, 4, nltest::structured({0, 1, 2}, {{0, 0, "%s"}, {0, 5, "%.3s"}, {0, 200, " (%s)"}},
                                      {"", "/", "", "."}));
  b.addText(53, 4, nltest::structured({0, 1}, {{0, 3, "%.2f"}, {0, 4, "~%.0f"}}, {"", "", ""}));
  // One without a conversion is plain text and takes nothing.
  b.addText(54, 4, nltest::structured({0, 1}, {{0, 1, "%ld"}, {0, 6, "units"}}, {"", " ", ""}));
  b.write(dir.file("r.txt"));
  ScopedNls nls;
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);

  char buf[128];
  EXPECT_GT(nlSprintf(buf, sizeof buf, 50, 255), 0);
  EXPECT_STREQ(buf, "VEQ0050I n=255 hex=FF");
  EXPECT_GT(nlSprintf(buf, sizeof buf, 51, 42, 5, "files"), 0);
  EXPECT_STREQ(buf, "VEQ0051I [   42] 42 files");
  EXPECT_GT(nlSprintf(buf, sizeof buf, 52, "abcdef"), 0);
  EXPECT_STREQ(buf, "VEQ0052I abcdef/abc (abcdef).");
  EXPECT_GT(nlSprintf(buf, sizeof buf, 53, 2.5), 0);
  EXPECT_STREQ(buf, "VEQ0053I 2.50~2");
  EXPECT_GT(nlSprintf(buf, sizeof buf, 54, -1), 0);
  EXPECT_STREQ(buf, "VEQ0054I -1 units");
  // The va_list form takes the same arguments.
  EXPECT_GT(vaSprintf(buf, sizeof buf, 51, 42, 5, "files"), 0);
  EXPECT_STREQ(buf, "VEQ0051I [   42] 42 files");
  // The caller passes only the values of its own: one more is surplus.
  EXPECT_EQ(nlMsgArgCount(nlFindMsg(51)), 3);
  NlArgKind kinds[3];
  EXPECT_EQ(nlMsgArgKinds(nlFindMsg(51), kinds, 3), 3);
  EXPECT_EQ(kinds[0], NL_ARG_UINT);
  EXPECT_EQ(kinds[1], NL_ARG_INT);
  EXPECT_EQ(kinds[2], NL_ARG_STRING);
  NlEventHeader h{50, 0, 0, 0, NL_EVT_ITEMS};
  uint8_t rec[128];
  EXPECT_GT(nlLogPrintf(&h, rec, sizeof rec, 255), 0);
}

// A chain of empty segments that would go on past 256 is a damaged
// repository, and the error says so (the 256th segment itself is read).
TEST(MessageRepository, OverlongSegmentChainIsNamedAsSuch) {
  for (size_t count : {size_t{256}, size_t{257}, size_t{600}}) {
    SCOPED_TRACE(count);
    TempDir dir;
    RepoBuilder b;
    std::vector<nltest::Segment> chain(count - 1, nltest::Segment{6, "", "", true});
    chain.push_back(nltest::Segment{6, "", nltest::plain("end"), false});
    b.add(61, chain);
    b.write(dir.file("r.txt"));
    ScopedNls nls;
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
    nlsMsg *m = nlFindMsg(61);
    if (count <= 256) {
      ASSERT_NE(m, nullptr);
      EXPECT_TRUE(ScopedNls::output().empty());
      continue;
    }
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(ScopedNls::output().size(), 1u);
    const std::string line = ScopedNls::output()[0];
    EXPECT_EQ(line.rfind("VEQ0123E ReadMsg:", 0), 0u) << line;
    EXPECT_NE(line.find("more than 256 segments"), std::string::npos) << line;
  }
}

// Prefix and stored text together may fill the 3584-byte work buffer to
// its last byte (the stored text ends in its own terminator); one byte
// more is refused with its error line.
TEST(MessageRepository, MessageOfExactlyTheWorkBufferSizeIsRead) {
  struct Case {
    int severity;
    size_t stored;  // stored text bytes, marker and terminator included
    bool readable;
  };
  const Case cases[] = {
      {6, NL_WORK_SIZE - NL_PREFIX_LEN, true},
      {6, NL_WORK_SIZE - NL_PREFIX_LEN + 1, false},
      {2, NL_WORK_SIZE, true},
      {2, NL_WORK_SIZE + 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.severity) + "/" + std::to_string(c.stored));
    TempDir dir;
    RepoBuilder b;
    std::string format(c.stored - 2, 'm');
    format.replace(0, 3, "%s<");
    format.back() = '>';
    b.addText(60, c.severity, nltest::plain(format));
    b.write(dir.file("r.txt"));
    ScopedNls nls;
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
    nlsMsg *m = nlFindMsg(60);
    if (!c.readable) {
      EXPECT_EQ(m, nullptr);
      ASSERT_EQ(ScopedNls::output().size(), 1u);
      EXPECT_EQ(ScopedNls::output()[0].rfind("VEQ0108E ReadMsg:", 0), 0u);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->textLen, NL_WORK_SIZE);
    EXPECT_EQ(m->text[m->textLen], '\0');
    // Formatted into the work buffer it still fits: the marker and the
    // terminator leave room for a short insert.
    const char *out = nlGetMsgPtr(60, "");
    std::string expected = (c.severity == 6 ? "VEQ0060E " : "") + format.substr(2);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_TRUE(ScopedNls::output().empty());
  }
}

// The header's date code is a signed byte, its time and number codes are
// not. A format the user did not give becomes the repository's, in the
// option values as in the string vector.
TEST(MessageRepository, DefaultFormatsReachTheOptionValues) {
  TempDir dir;
  RepoBuilder good, badNumber, highBytes;
  good.setDefaults(3, 4, 5);
  good.write(dir.file("good.txt"));
  badNumber.setDefaults(2, 3, 9);
  badNumber.write(dir.file("badnum.txt"));
  highBytes.setDefaults(0xFF, 0x84, 0x81);
  highBytes.write(dir.file("high.txt"));

  ScopedNls nls;
  int32_t date = 0, time = 0, number = 0;
  NlsLogSettings settings;
  settings.dateFormat = &date;
  settings.timeFormat = &time;
  settings.numberFormat = &number;
  nlSetLogSettings(&settings);

  ASSERT_EQ(NLInit(dir.file("good.txt").c_str(), 10, nullptr), RC_OK);
  EXPECT_EQ(date, 3);
  EXPECT_EQ(time, 4);
  EXPECT_EQ(number, 5);
  EXPECT_STREQ(nlGetGlobal()->strVector->dateFormat, "%Y-%m-%d");
  EXPECT_STREQ(nlGetGlobal()->strVector->timeFormat, "%I:%M:%S%p");

  // An invalid number code stores no number format; date and time come first.
  EXPECT_EQ(NLInit(dir.file("badnum.txt").c_str(), 10, nullptr), RC_NLS_BAD_NUMFORMAT);
  EXPECT_EQ(date, 2);
  EXPECT_EQ(time, 3);
  EXPECT_EQ(number, 5);

  EXPECT_EQ(NLInit(dir.file("high.txt").c_str(), 10, nullptr), RC_NLS_BAD_NUMFORMAT);
  EXPECT_EQ(date, -1);
  EXPECT_EQ(time, 0x84);
  int d = 0, t = 0, n = 0;
  nlGetReposDefaults(&d, &t, &n);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(t, 0x84);
  EXPECT_EQ(n, 0x81);

  // Formats the user gave stay, in the values and in the vector.
  date = 5;
  time = 2;
  number = 6;
  nlGetGlobal()->dateFormatGiven = 1;
  nlGetGlobal()->timeFormatGiven = 1;
  nlGetGlobal()->numberFormatGiven = 1;
  ASSERT_EQ(NLInit(dir.file("good.txt").c_str(), 10, nullptr), RC_OK);
  EXPECT_EQ(date, 5);
  EXPECT_EQ(time, 2);
  EXPECT_EQ(number, 6);
  EXPECT_STREQ(nlGetGlobal()->strVector->timeFormat, "%H.%M.%S");  // as badnum.txt left it
  nlSetLogSettings(nullptr);
}

TEST(MessageRepository, DefaultFormatsReachTheCurrentOptionsObject) {
  TempDir dir;
  RepoBuilder b;
  b.setDefaults(4, 2, 3);
  b.write(dir.file("r.txt"));
  ScopedNls nls;
  vldtest::ScopedOptions options;
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  EXPECT_EQ(options.values()->date_format, 4);
  EXPECT_EQ(options.values()->time_format, 2);
  EXPECT_EQ(options.values()->number_format, 3);
}

TEST(MessageOutput, NoPrivateDataMeansNothingHappens) {
  ScopedNls nls;
  // Simulate the allocation failure of the private data.
  nlsPrivData *saved = nlGetGlobal()->privData;
  nlGetGlobal()->privData = nullptr;
  char buf[16] = "keep";
  EXPECT_EQ(nlPrintf(1), 0);
  EXPECT_EQ(nlSprintf(buf, sizeof buf, 1), 0);
  EXPECT_EQ(nlGetMsg(1, buf, sizeof buf), -1);
  EXPECT_EQ(nlGetMsgPtr(1), nullptr);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(LogMsg("x"), 0);
  nlGetGlobal()->privData = saved;
}

TEST(MessageOutput, SeverityDecidesCallbackAndLogs) {
  ScopedPlatform p;
  TempDir dir;
  RepoBuilder b;
  b.addText(30, 6, nltest::plain("disk %s failed\n"));
  b.addText(31, 4, nltest::plain("all is well\n"));
  b.addText(32, 5, nltest::plain("careful"));
  b.write(dir.file("r.txt"));
  ScopedNls nls;
  NlsLogSettings settings;
  settings.schedLogName = nullptr;
  std::string sched = dir.file("vldsched.log");
  settings.schedLogName = sched.c_str();
  nlSetLogSettings(&settings);
  std::string errlog = dir.file("vlderror.log");
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, errlog.c_str()), RC_OK);

  nlPrintf(30, "D:");
  nlPrintf(31);
  ASSERT_EQ(ScopedNls::output().size(), 2u);
  EXPECT_EQ(ScopedNls::output()[0], "VEQ0030E disk D: failed\n");
  EXPECT_EQ(ScopedNls::severities()[0], NL_SEV_ERROR);
  EXPECT_EQ(ScopedNls::severities()[1], NL_SEV_INFO);
  std::string log = vldtest::readFile(errlog);
  EXPECT_NE(log.find("VEQ0030E disk D: failed\n"), std::string::npos);
  EXPECT_EQ(log.find("all is well"), std::string::npos);
  EXPECT_FALSE(std::ifstream(sched).good());

  // In scheduler mode the schedule log gets every message, with date and time.
  nlGetGlobal()->schedulerMode = 1;
  nlPrintf(31);
  nlPrintf(32);
  nlGetGlobal()->schedulerMode = 0;
  std::string s = vldtest::readFile(sched);
  EXPECT_NE(s.find(" VEQ0031I all is well\n"), std::string::npos);
  EXPECT_NE(s.find(" VEQ0032W careful"), std::string::npos);
  EXPECT_NE(vldtest::readFile(errlog).find("VEQ0032W careful\n"), std::string::npos);

  // The buffer calls log warnings and worse too, but never the schedule log.
  char buf[64];
  nlGetGlobal()->schedulerMode = 1;
  nlSprintf(buf, sizeof buf, 30, "E:");
  nlGetGlobal()->schedulerMode = 0;
  EXPECT_NE(vldtest::readFile(errlog).find("disk E: failed"), std::string::npos);
  EXPECT_EQ(vldtest::readFile(sched).find("disk E:"), std::string::npos);
}

TEST(MessageOutput, ProgrammingInterfaceClientPrintsNothingOnTheConsole) {
  TempDir dir;
  RepoBuilder b;
  b.addText(31, 4, nltest::plain("hello"));
  b.write(dir.file("r.txt"));
  ScopedNls nls;
  NlsLogSettings settings;
  const int32_t api = NL_CLIENT_TYPE_API;
  settings.clientType = &api;
  nlSetLogSettings(&settings);
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  EXPECT_GT(nlPrintf(31), 0);
  EXPECT_TRUE(ScopedNls::output().empty());
  // A file stream still gets the text.
  std::string out = dir.file("out.txt");
  FILE *f = std::fopen(out.c_str(), "w");
  nlFprintf(f, 31);
  std::fclose(f);
  EXPECT_EQ(vldtest::readFile(out), "VEQ0031I hello");
}

TEST(MessageRepository, TextsComeFromTheOemPageUnlessTheTestFlagSaysAnsi) {
  vldtest::ScopedCodePage page(1252);  // the OEM page's ü is 1252's 0xFC
  psAnsiCodePage = 0;
  psOemCodePage = 0;
  TempDir dir;
  RepoBuilder b;
  b.addText(1, 4, nltest::plain("gr\x81n"));  // u-umlaut in the OEM page
  b.write(dir.file("r.txt"));
  char buf[32];
  {
    ScopedNls nls;
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
    nlSprintf(buf, sizeof buf, 1);
    EXPECT_STREQ(buf, "VEQ0001I gr\xFCn");  // the same letter in the ANSI page
  }
  {
    // The console gets the page names are kept in, as a buffer does (the
    // terminal shows names in their own bytes); only the OEMDISPLAY test
    // flag gives it the OEM page back.
    nlGlobalInit(nullptr);
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
    testing::internal::CaptureStdout();
    nlPrintf(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VEQ0001I gr\xFCn");
    NLTerm();
    nlGlobalTerm();
  }
  trTestFlags[TSF_OEMDISPLAY].on = 1;
  {
    nlGlobalInit(nullptr);
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
    testing::internal::CaptureStdout();
    nlPrintf(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VEQ0001I gr\x81n");
    NLTerm();
    nlGlobalTerm();
  }
  trTestFlags[TSF_OEMDISPLAY].on = 0;
  trTestFlags[TSF_ANSINLSREPOS].on = 1;
  {
    ScopedNls nls;
    ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
    nlSprintf(buf, sizeof buf, 1);
    EXPECT_STREQ(buf, "VEQ0001I gr\x81n");
  }
  trTestFlags[TSF_ANSINLSREPOS].on = 0;
}

// Under a UTF-8 ANSI page an OEM letter becomes two bytes: the text grows,
// with its inserts and what follows it intact, in every message read.
TEST(MessageRepository, OemTextsGrowToTheirUtf8Length) {
  vldtest::ScopedCodePage page(65001);
  psAnsiCodePage = 0;
  psOemCodePage = 0;
  TempDir dir;
  RepoBuilder b;
  b.addText(1, 4, nltest::plain("caf\x82 %s \x9c\x82"));  // 850 (437): é, then £ é
  b.addText(2, 4, nltest::plain("\x81" "ber"));               // ü
  b.write(dir.file("r.txt"));
  ScopedNls nls;
  ASSERT_EQ(NLInit(dir.file("r.txt").c_str(), 10, nullptr), RC_OK);
  char buf[64];
  for (int round = 0; round < 2; ++round) {  // read, then from the cache
    nlSprintf(buf, sizeof buf, 1, "x");
    EXPECT_STREQ(buf, "VEQ0001I caf\xC3\xA9 x \xC2\xA3\xC3\xA9");
    nlSprintf(buf, sizeof buf, 2);
    EXPECT_STREQ(buf, "VEQ0002I \xC3\xBC" "ber");
  }
}

TEST(CoreStartUp, MessageLayerLivesFromInitToTerm) {
  ScopedPlatform p;
  TempDir dir;
  ASSERT_EQ(coreGlobalInit(), 0);
  NlsGlobal *g = nlGetGlobal();
  ASSERT_NE(g->privData, nullptr);
  for (auto cb : g->callbacks) EXPECT_EQ(cb, nullptr);  // standard output for all
  ASSERT_NE(g->strVector, nullptr);
  EXPECT_EQ(g->privData->schedAtLineStart, 1);

  {
    // The trace's log writer reaches the error log through the message layer.
    NlsLogSettings settings;
    vldtest::ScopedHook logSettings(nlSetLogSettings, &settings);
    std::string log = dir.file("vlderror.log");
    ASSERT_EQ(NLInit(nltest::builtRepository().c_str(), 10, log.c_str()), RC_OK);
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL, "logged through the trace\n");
    EXPECT_NE(vldtest::readFile(log).find("logged through the trace"), std::string::npos);
    testing::internal::CaptureStdout();
    nlPrintf(MSG_11084_NODE_NAME, "NODE2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VEQ1084I Node Name: NODE2\n");
    NLTerm();
  }
  ASSERT_EQ(coreGlobalTerm(), 0);
  EXPECT_EQ(g->privData, nullptr);
  char buf[16] = "keep";
  EXPECT_EQ(nlSprintf(buf, sizeof buf, MSG_11084_NODE_NAME, "x"), 0);
  EXPECT_STREQ(buf, "keep");
}
