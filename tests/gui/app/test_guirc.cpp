// The return-code map over every pair, written here in the runs the table
// is kept in; unknown codes; the event-log map; message texts with missing
// inserts and texts longer than a box takes.

#include "guirc.h"
#include "vdmsgnum.h"

#include "guihooks.h"

#include "afxtest.h"
#include "coreinit.h"
#include "testsupport.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

// One row: codes and the messages beside them, position by position.
struct Row {
  // Must be as long as msgs; the table test checks this before it pairs them. In the row of -402
  // and -401, for example, -402 belongs to 1453 and -401 to 1452.
  std::vector<int> codes;
  std::vector<int> msgs;
};

// Both ends are included, and the direction follows from their order: run(0, 15) gives 16 values
// upward, run(1854, 1842) gives 13 downward, and equal ends give one value.
std::vector<int> run(int first, int last) {
  std::vector<int> v;
  for (int i = first; first <= last ? i <= last : i >= last; i += first <= last ? 1 : -1) v.push_back(i);
  return v;
}

// Joins runs and single values in the order given. Only the joined order counts for the pairing:
// -416, -415, -414 against 1457, 1458, 1451 makes -414 belong to 1451.
std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Codes ascend through the rows and none may appear twice, while a message may repeat, as 5080
// does. A code in a gap, such as 19, counts as unknown in the tests below.
const std::vector<Row> kRows = {
    {{-452, -451, -450}, {1475, 1474, 1473}},
    {{-422, -421, -420, -419, -418, -417}, {1466, 1471, 1470, 1468, 1467, 1465}},
    {cat({run(-416, -415), {-414, -413, -412}}), cat({run(1457, 1458), {1451, 1459, 1456}})},
    {{-411, -410, -409, -408, -407, -406}, {1463, 1462, 1461, 1460, 1464, 1450}},
    {{-402, -401}, {1453, 1452}},
    {cat({{-307}, run(-306, -305)}), cat({{1049}, run(1047, 1048)})},
    {{-304, -303, -302, -301, -300}, {1404, 1403, 1402, 1401, 1400}},
    {{-227, -226, -222, -221, -220}, {1299, 1861, 1298, 1297, 1296}},
    {cat({{-219, -218, -216}, run(-215, -214)}), cat({{1860, 1859, 1858}, run(1856, 1857)})},
    {run(-213, -201), run(1854, 1842)},
    {{-190}, {1865}},
    {{-161, -160, -159, -158, -155}, {1021, 1020, 1019, 1018, 1014}},
    {{-153, -152, -151, -150}, {5106, 1011, 1010, 5080}},
    {{-58, -55}, {5053, 1024}},
    {{-54, -53, -52, -51, -50}, {5105, 5104, 5103, 5102, 5101}},
    {run(0, 15), run(5028, 5043)},
    {cat({run(16, 17), {18}, run(20, 23)}), cat({run(5117, 5118), {5121}, run(5122, 5125)})},
    {{24, 25, 26, 27}, {1238, 1237, 5091, 1353}},
    {cat({run(29, 30), {32, 38}}), cat({run(5092, 5093), {5150, 5151}})},
    {cat({run(51, 54), run(55, 58), {59}}), cat({run(5044, 5047), run(5049, 5052), {5109}})},
    {cat({{61}, run(62, 63), {64, 65}}), cat({{1361}, run(5093, 5094), {5120, 5119}})},
    {{66, 67, 69, 70}, {1366, 5152, 1369, 5153}},
    {run(101, 102), run(5053, 5054)},
    {run(104, 111), run(5055, 5062)},
    {cat({{112}, run(113, 117), {118}}), cat({{1147}, run(5063, 5067), {5159}})},
    {run(119, 133), run(5068, 5082)},
    {cat({run(135, 137), {138, 139}}), cat({run(5083, 5085), {1501, 5080}})},
    {cat({run(140, 144), {145, 146, 147}}), cat({run(5086, 5090), {5080, 5080, 5080}})},
    {cat({{149}, run(150, 155)}), cat({{1042}, run(5095, 5100)})},
    {cat({run(156, 159), {160, 161}}), cat({run(5111, 5114), {1500, 1502}})},
    {cat({run(162, 163), {164}, run(165, 166)}), cat({run(5115, 5116), {5110}, run(5107, 5108)})},
    {{167, 168, 171, 173, 174, 175}, {1256, 5155, 1230, 1116, 1023, 5163}},
    {cat({run(178, 179), {184, 185, 186}}), cat({run(1265, 1266), {5128, 5127, 5129}})},
    {cat({{187, 188}, run(189, 190), run(191, 192)}), cat({{1103, 1096}, run(5003, 5004), run(1267, 1268)})},
    {cat({run(210, 211), {255, 264, 265}}), cat({run(1410, 1411), {1412, 1056, 5166}})},
    {cat({run(267, 268), {292}, run(294, 295), run(297, 298)}),
     cat({run(5173, 5174), {1504}, run(1505, 1506), run(1508, 1509)})},
    {{400, 402, 404, 405, 406}, {1038, 1043, 1216, 1218, 1035}},
    {cat({{407, 408, 409, 410}, run(411, 412)}), cat({{5025, 1219, 1217, 1037}, run(1039, 1040)})},
    {{415, 420, 500}, {5026, 1838, 1029}},
    {{600, 601, 816, 821, 828}, {5126, 1130, 1807, 5154, 1260}},
    {{924, 925}, {1904, 5158}},
};

class RcMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core comes up first, then the message repository is loaded, then the error log is
    // pointed at a file in the temporary directory. If the repository cannot be loaded, the
    // assertion ends the setup and the test body does not run.
    coreGlobalInit();
    const char *bin = std::getenv("VLD_TEST_BINARY_DIR");
    ASSERT_EQ(NLInit((std::string(bin ? bin : ".") + "/vdcameng.txt").c_str(), 30, nullptr), 0);
    logPath = dir.file("vlderror.log");
    nlSetLogSettings(&settings);
    nlSetErrorLogPath(logPath.c_str());
  }
  void TearDown() override {
    // The log path and the settings were handed over as pointers to members of this fixture, so
    // both are reset before the core is shut down and the members go away.
    nlSetErrorLogPath(nullptr);
    nlSetLogSettings(nullptr);
    coreGlobalTerm();
  }
  vldtest::TempDir dir;
  NlsLogSettings settings;
  std::string logPath;
};

TEST_F(RcMapTest, EveryPairOfTheTableAndNothingElse) {
  std::map<int, int> expected;
  for (const Row &r : kRows) {
    // Has to come before the inner loop, which uses one index for both lists and would read past
    // the end of a shorter msgs.
    ASSERT_EQ(r.codes.size(), r.msgs.size()) << "row starting " << r.codes.front();
    for (size_t i = 0; i < r.codes.size(); ++i) {
      // emplace does not insert a code that is already there, so a code listed twice fails here
      // instead of hiding one of its messages.
      ASSERT_TRUE(expected.emplace(r.codes[i], r.msgs[i]).second) << r.codes[i];
    }
  }
  // Catches a row or value lost from kRows or added to it. Without the total, a lost pair would
  // show up only as a failure in the sweep over unknown codes.
  ASSERT_EQ(expected.size(), 232u);
  for (const auto &[rc, msg] : expected) EXPECT_EQ(DcgRCMap::cgMap(rc), msg) << "rc " << rc;
  // Must stay before the sweep below, because each unknown code may leave a line in this log.
  EXPECT_EQ(vldtest::readFile(logPath), "") << "a mapped code logs nothing";
  // Every code in and around the table's range that is not in it is unknown.
  for (int rc = -460; rc <= 930; ++rc)
    if (!expected.count(rc)) {
      // The sweep covers 1391 codes, from a little below -452 to a little above 925; without the
      // 232 mapped ones, 1159 are left. An assertion is used so that a broken map stops at the
      // first of them.
      ASSERT_EQ(DcgRCMap::cgMap(rc), 5064) << "rc " << rc;
    }
}

// Every message the map can put in a box is in the repository with a
// prefix (so the box says more than "?????"), and the client's own messages
// of the map need no inserts, since a box shows them without any.
TEST_F(RcMapTest, EveryMessageTheMapCanShowIsInTheRepository) {
  // Starts with the answer for unknown codes, which can reach a box too. The set drops repeats, so
  // a shared message such as 5080 is looked at once.
  std::set<int> shown = {5064};
  for (const Row &r : kRows) shown.insert(r.msgs.begin(), r.msgs.end());
  for (int msg : shown) {
    nlsMsg *m = nlFindMsg(msg);
    ASSERT_NE(m, nullptr) << "message " << msg << " is missing";
    char out[GUI_MSG_TEXT_MAX + 1];
    guiFormatMessage(msg, out, sizeof out, nullptr, 0);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "VEQ%04d", msg);
    // rfind with position 0 matches only at the very start, so a prefix further on in the text
    // does not count.
    EXPECT_EQ(std::string(out).rfind(prefix, 0), 0u) << out;
    // The prefix with its severity letter and blank takes 9 characters, as in "VEQ1038E ", so at
    // least 12 more must follow.
    EXPECT_GT(std::strlen(out), 20u) << out;
    if (msg >= 5000 && msg < 5200) {
      EXPECT_EQ(nlMsgArgCount(m), 0) << "message " << msg;
    }
  }
}

// A message the core sends to the screen becomes a box with its own text
// and the client's caption, also when the caption's text is read from the
// repository only then (reading it uses the message module's work area,
// which holds the text being shown).
TEST_F(RcMapTest, AMessageToTheScreenKeepsItsTextUnderTheCaption) {
  NlsGlobal *g = nlGetGlobal();
  ASSERT_NE(g, nullptr);
  NlsOutputFn saved[NL_SEV_COUNT];
  for (int sev = 0; sev < NL_SEV_COUNT; ++sev) {
    // Severities up to 3 go to the information box, the higher ones to the error box. The old
    // callback is saved first, since the table belongs to the global message state and not to this
    // test.
    saved[sev] = g->callbacks[sev];
    g->callbacks[sev] = sev <= 3 ? guiMsgOutInfo : guiMsgOutError;
  }
  // Puts the callbacks back in its destructor, so that a failed ASSERT, which returns from the
  // test early, does not leave the box functions in place for later tests.
  struct Restore {
    NlsGlobal *g;
    NlsOutputFn *saved;
    ~Restore() {
      for (int sev = 0; sev < NL_SEV_COUNT; ++sev) g->callbacks[sev] = saved[sev];
    }
  } restore{g, saved};
  CTestMessageBoxes boxes;
  nlPrintf(MSG_1469_IS_NOT_BACKED_UP, "\\\\pc\\c$\\home\\link");
  nlPrintf(MSG_1472_IS_NOT_BACKED_UP, "\\\\pc\\c$\\home\\gone");
  ASSERT_EQ(boxes.Records().size(), 2u);
  char caption[GUI_MSG_TEXT_MAX + 1];
  // The expected caption is formatted only after both messages have been shown. Doing it earlier
  // could read the caption's text from the repository ahead of time and skip the very case this
  // test is about.
  guiFormatMessage(MSG_15640_BACKUP_ARCHIVE_CLIENT_MESSAGE, caption, sizeof caption, nullptr, 0);
  const char *expected[] = {"VEQ1469W \\\\pc\\c$\\home\\link is not backed up",
                            "VEQ1472W \\\\pc\\c$\\home\\gone is not backed up"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(boxes.Records()[i].caption, caption) << i;
    EXPECT_EQ(boxes.Records()[i].text.rfind(expected[i], 0), 0u) << boxes.Records()[i].text;
  }
}

TEST_F(RcMapTest, SharedMessages) {
  for (int rc : {-150, 131, 139, 145, 146, 147}) EXPECT_EQ(guiRcToMessage(rc), 5080) << rc;
  // Both codes give 5053. In the next check 30 is the second of a run and 62 the first of another,
  // and both give 5093.
  EXPECT_EQ(guiRcToMessage(-58), guiRcToMessage(101));
  EXPECT_EQ(guiRcToMessage(30), guiRcToMessage(62));
}

TEST_F(RcMapTest, UnknownCodeIsMessage5064AndLeaves5027InTheErrorLog) {
  // 19 lies in a gap inside the table's range, -1000000 far outside it. The number 5064 alone does
  // not mean unknown, since code 114 maps to it as well; the log line makes the difference.
  EXPECT_EQ(DcgRCMap::cgMap(19), 5064);
  EXPECT_EQ(DcgRCMap::cgMap(-1000000), 5064);
  const std::string log = vldtest::readFile(logPath);
  EXPECT_NE(log.find("An unknown return code 19 was received."), std::string::npos) << log;
  EXPECT_NE(log.find("An unknown return code -1000000 was received."), std::string::npos) << log;
}

TEST_F(RcMapTest, EventLogMap) {
  // The keys are message numbers, not return codes. Several messages can share an event, as 1130
  // and 5126 share 14003.
  const std::map<int, int> pairs = {
      {1130, 14003}, {5126, 14003}, {5113, 14004}, {5055, 14005}, {5056, 14006}, {5057, 14007},
      {5163, 14007}, {1147, 14008}, {5062, 14009}, {1230, 14010}, {5058, 14011}, {5059, 14012},
      {5061, 14013}, {5064, 14014}, {5065, 14014}, {5066, 14016}, {5068, 14018}, {5069, 14019},
      {5071, 14020}, {5115, 14021}, {5110, 14023}, {5107, 14024}, {5108, 14025}, {5075, 14029},
      {5076, 14030}, {5077, 14031}, {5078, 14032}, {5079, 14033}, {5166, 14036}};
  for (const auto &[msg, event] : pairs) EXPECT_EQ(DcgRCMap::eventOf(msg), event) << msg;
  // 0 means that the message has no event. 5060 is among them although its neighbours 5059 and
  // 5061 have one.
  for (int msg : {5028, 5060, 1038, 5080}) EXPECT_EQ(DcgRCMap::eventOf(msg), 0) << msg;
}

TEST_F(RcMapTest, MissingInsertsAreFilledSoTheMessageIsShown) {
  char out[200];
  // With no inserts passed, a text insert is filled with an empty string, hence the '' in the
  // result; the numeric insert of message 5027 becomes 0.
  guiFormatMessage(MSG_1038_VALUE_IS_NOT_VALID, out, sizeof out, nullptr, 0);
  EXPECT_STREQ(out, "VEQ1038E The value '' is not valid.\n");
  guiFormatMessage(MSG_5027_UNKNOWN_RETURN_CODE_WAS, out, sizeof out, nullptr, 0);
  EXPECT_NE(std::string(out).find("return code 0 was"), std::string::npos) << out;
}

// A text longer than a box takes is cut and shown; a question with such a
// text is asked, not answered No.
TEST_F(RcMapTest, LongTextsAreCutAndShownNeverDropped) {
  CTestMessageBoxes boxes;
  boxes.Answer(IDYES);
  // One character over the limit, the smallest text that must be cut. The dots count towards the
  // limit: GUI_MSG_TEXT_MAX - 3 characters of the text remain, followed by "...".
  const std::string text(GUI_MSG_TEXT_MAX + 1, 'x');
  EXPECT_EQ(guiMessageBoxText(text.c_str(), GUI_MB_YESNO, "Caption"), 1);
  EXPECT_EQ(guiMessageBoxText(text.c_str(), GUI_MB_ERROR), 1);
  ASSERT_EQ(boxes.Records().size(), 2u);
  EXPECT_EQ(boxes.Records()[0].text.size(), GUI_MSG_TEXT_MAX);
  EXPECT_EQ(boxes.Records()[0].text.substr(GUI_MSG_TEXT_MAX - 3), "...");
  EXPECT_EQ(boxes.Records()[0].caption, "Caption");
  EXPECT_EQ(boxes.Records()[1].caption, "Backup-Archive Client");
  // The icon is a value within the masked bits, so the masked bits are compared as a whole; the
  // other bits of the type hold the buttons and do not matter here.
  EXPECT_EQ(boxes.Records()[1].type & MB_ICONMASK, MB_ICONSTOP);
  // A text that fits is shown as it is; an unknown kind shows nothing.
  EXPECT_EQ(guiMessageBoxText("fits", GUI_MB_INFO), 1);
  EXPECT_EQ(boxes.Records().back().text, "fits");
  // An unknown kind returns 0, the same as a question answered No, so the record count that stays
  // at 3 is what shows that no box appeared.
  EXPECT_EQ(guiMessageBoxText("nothing", 7), 0);
  EXPECT_EQ(boxes.Records().size(), 3u);
  boxes.Answer(IDNO);
  EXPECT_EQ(guiMessageBoxText("question", GUI_MB_YESNO), 0);
  boxes.Answer(IDRETRY);
  EXPECT_EQ(guiMessageBoxText("again?", GUI_MB_RETRY), 1);
}

}  // namespace
