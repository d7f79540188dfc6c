// The message catalogue (search, format, both roads), the code-to-message
// maps and the error lines reported to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host_support.h"
#include "seccat.h"
#include "secmsgs.h"
#include "shcodes.h"
#include "testsupport.h"

namespace {

// Binary mode keeps each "\n" as one byte on every platform. The temporary stream is destroyed at
// the end of the statement, so the file is flushed and closed before a test opens it. An existing
// file is replaced, which the loop over malformed texts relies on.
void writeFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Catalogue, SearchListExpandsNlspathEntries) {
  // Entries are separated by ';'. @N takes the file name and @L the value of LANG, so the second
  // entry becomes E:\b\en\secnls.cat; the order of the entries is kept.
  vldtest::ScopedEnv nls("NLSPATH", "E:\\a\\@N;E:\\b\\@L\\@N");
  vldtest::ScopedEnv lang("LANG", "en");
  EXPECT_EQ(sec_cat_search_list("secnls.cat"),
            (std::vector<std::string>{"E:\\a\\secnls.cat", "E:\\b\\en\\secnls.cat"}));
}

TEST(Catalogue, SearchListFromDcedirAlone) {
  // DCEDIR is looked at here with no NLSPATH in the environment, so a value inherited from the
  // shell has to go first.
  unsetenv("NLSPATH");
  vldtest::ScopedEnv dce("DCEDIR", "D:\\dce");
  EXPECT_EQ(sec_cat_search_list("secnls.cat"), std::vector<std::string>{"D:\\dce\\bin\\secnls.cat"});
}

TEST(Catalogue, SearchListDropsEntriesBeyondThePathLimit) {
  // With @N replaced by the ten characters of secnls.cat, the path is 302 + 10 = 312 characters
  // long.
  std::string longEntry = "/" + std::string(300, 'x') + "/@N";
  vldtest::ScopedEnv nls("NLSPATH", longEntry);
  // The list stands without a usable entry: the bare name is not tried.
  EXPECT_EQ(sec_cat_search_list("secnls.cat"), std::vector<std::string>{""});
  EXPECT_EQ(msgcat_open("secnls.cat", 1), kSecCatFailed);
}

TEST(Catalogue, OpensTheFirstEntryThatLoadsThroughTheDriveTable) {
  vldtest::TempDir dir;
  std::filesystem::create_directories(dir.file("b/en"));
  // Only the second search entry has a file, so the open must go on after the first one fails. The
  // doubled backslash puts the two characters \t in the file, which the catalogue reader turns
  // into a tab.
  writeFile(dir.file("b/en/secnls.cat"), "# test\n5 five\n7 tab\\there\n");
  // Maps drive E: to the temporary directory, so E:\b\en\secnls.cat is found as b/en/secnls.cat
  // below it.
  vldtest::ScopedEnv drives("VLDPLAT_DRIVES", "E=" + dir.path());
  vldtest::ScopedEnv nls("NLSPATH", "E:\\a\\@N;E:\\b\\@L\\@N");
  vldtest::ScopedEnv lang("LANG", "en");
  SecCatHandle h = sec_catopen("secnls.cat", 1);
  ASSERT_NE(h, kSecCatFailed);
  EXPECT_STREQ(sec_catgets(h, 1, 5, "dflt"), "five");
  EXPECT_STREQ(sec_catgets(h, 1, 7, "dflt"), "tab\there");
  EXPECT_STREQ(sec_catgets(h, 1, 6, "dflt"), "dflt");
  EXPECT_STREQ(msgcat_get(h, 1, 5, ""), "five");
  EXPECT_EQ(sec_catclose(h), 0);
  // A closed handle gives the caller's default, not the text it gave before.
  EXPECT_STREQ(msgcat_get(h, 1, 5, "gone"), "gone");
}

TEST(Catalogue, MalformedFilesAreRefused) {
  vldtest::TempDir dir;
  // In order: letters after the number, no number, zero, a number too large, a repeated number, an
  // unknown escape, and a number too long to convert.
  const char *bad[] = {"12x text\n", "x hello\n", "0 zero\n", "70000 big\n", "1 a\n1 again\n",
                       "3 bad \\q escape\n", "99999999999999999999 huge\n"};
  for (const char *text : bad) {
    // The valid first line shows that one bad line refuses the whole file, not just its own
    // message.
    writeFile(dir.file("secnls.cat"), std::string("1 fine\n") + text);
    vldtest::ScopedEnv nls("NLSPATH", dir.path() + "/@N");
    EXPECT_EQ(msgcat_open("secnls.cat", 1), kSecCatFailed) << text;
  }
}

TEST(Catalogue, FetchIsCutTo254Characters) {
  vldtest::TempDir dir;
  writeFile(dir.file("secnls.cat"), "1 " + std::string(400, 'm') + "\n");
  vldtest::ScopedEnv nls("NLSPATH", dir.path() + "/@N");
  SecCatHandle h = sec_catopen("secnls.cat", 1);
  ASSERT_NE(h, kSecCatFailed);
  // The cut belongs to sec_catgets; msgcat_get returns the same message at its full 400
  // characters.
  EXPECT_EQ(std::strlen(sec_catgets(h, 1, 1, "")), kSecCatTextMax);
  EXPECT_EQ(std::strlen(msgcat_get(h, 1, 1, "")), 400u);
  sec_catclose(h);
}

TEST(Catalogue, MsgTextGivesTheFixedTextOnceTheOpenFailed) {
  vldtest::TempDir dir;
  vldtest::ScopedEnv nls("NLSPATH", dir.path() + "/@N");
  // The outcome of the first open is remembered across calls, so a catalogue opened by an earlier
  // test must be dropped first.
  sec_msg_text_reset();
  EXPECT_STREQ(sec_msg_text(121), kSecCatOpenError);
  // A catalogue that appears later is not looked for again.
  writeFile(dir.file("secnls.cat"), "121 found\n");
  EXPECT_STREQ(sec_msg_text(121), kSecCatOpenError);
  sec_msg_text_reset();
  EXPECT_STREQ(sec_msg_text(121), "found");
  // A number missing from an open catalogue gives an empty text, unlike a failed open, which gives
  // the fixed one.
  EXPECT_STREQ(sec_msg_text(122), "");
  // Forgets the catalogue in this test's temporary directory, so that later tests open their own.
  sec_msg_text_reset();
}

TEST(Catalogue, BuiltCatalogueHasTheTextsTheLibraryAsksFor) {
  vldtest::ScopedEnv nls("NLSPATH", wshost::catalogueDir() + "/@N");
  SecCatHandle h = msgcat_open(kSecCatName, 1);
  ASSERT_NE(h, kSecCatFailed);
  // Going through the code map checks map and catalogue together: a code mapped to a number
  // without a text yields the empty default and fails.
  for (int code = kShttpFirstCode; code <= kShttpLastCode; ++code)
    EXPECT_STRNE(msgcat_get(h, 1, shttp_error_message(code), ""), "") << code;
  for (int code = kSecMsgFirstCode; code <= kSecMsgLastCode; ++code)
    EXPECT_STRNE(msgcat_get(h, 1, sec_lib_error_message(code), ""), "") << code;
  for (int n = 198; n <= 204; ++n) EXPECT_STRNE(msgcat_get(h, 1, n, ""), "") << n;
  // The two texts used as formats take exactly one text insert.
  for (int code : {kShttpNoCertForLabel, kShttpNoDnForLabel}) {
    // Receives one letter for each conversion that takes a value, in order, so "s" means a single
    // text insert.
    std::string kinds;
    EXPECT_TRUE(msg_format_conversions(msgcat_get(h, 1, shttp_error_message(code), ""), &kinds));
    EXPECT_EQ(kinds, "s") << code;
  }
  sec_catclose(h);
}

TEST(PrintRoutines, FormatTheKnownConversionsOnly) {
  char buffer[64];
  msg_sprintf(buffer, sizeof buffer, "Code 0x%04x %s %d %c %%", 1000u, "t", -5, 'z');
  EXPECT_STREQ(buffer, "Code 0x03e8 t -5 z %");
  // Anything else is written as it stands, never interpreted.
  msg_sprintf(buffer, sizeof buffer, "%n %p %5");
  EXPECT_STREQ(buffer, "%n %p %5");
  // The size counts the terminating null, so 6 leaves room for five characters.
  msg_sprintf(buffer, 6, "%s", "truncated text");
  EXPECT_STREQ(buffer, "trunc");
  std::string kinds;
  EXPECT_FALSE(msg_format_conversions("a %n", &kinds));
  EXPECT_TRUE(msg_format_conversions("%d and %s", &kinds));
  EXPECT_EQ(kinds, "ds");
}

TEST(ErrorTexts, CodesMapToTheirMessages) {
  struct Case {
    int code;
    int message;
  };
  // Negative codes and zero without an entry of their own fall to 271, while a positive code past
  // the range, such as 325, gives 0 for no message.
  const Case shttp[] = {{-10000, 207}, {-9999, 206}, {-9998, 208}, {-9997, 209}, {-9996, 209},
                        {-9995, 211},  {-9994, 212}, {-9936, 270}, {0, 271},     {-9935, 271},
                        {-10001, 271}, {300, 165},   {321, 187},   {324, 190},   {325, 0}};
  for (const Case &c : shttp) EXPECT_EQ(shttp_error_message(c.code), c.message) << c.code;
  // Up to 320 the message is mostly the code less 135: 256 gives 121 and 320 gives 185. 267 would
  // give 132 and has 189 instead; 321 to 324 are also out of step. Codes just outside the range
  // give 0.
  const Case lib[] = {{256, 121}, {266, 131}, {267, 189}, {268, 133}, {320, 185}, {321, 187},
                      {322, 188}, {323, 186}, {324, 190}, {255, 0},   {325, 0}};
  for (const Case &c : lib) EXPECT_EQ(sec_lib_error_message(c.code), c.message) << c.code;
}

// Message 132 is the key ring tool's (a declined save); the secure-message
// code whose text would have fallen on it has its own.
TEST(Catalogue, MessageOfADeclinedSaveIsNotASecureMessageText) {
  vldtest::ScopedEnv nls("NLSPATH", wshost::catalogueDir() + "/@N");
  SecCatHandle h = msgcat_open(kSecCatName, 1);
  ASSERT_NE(h, kSecCatFailed);
  EXPECT_STREQ(msgcat_get(h, 1, 132, ""), "The key ring was not saved.");
  EXPECT_STREQ(msgcat_get(h, 1, sec_lib_error_message(267), ""), "secure message error 267");
  for (int code = kSecMsgFirstCode; code <= kSecMsgLastCode; ++code)
    EXPECT_NE(sec_lib_error_message(code), 132) << code;
  sec_catclose(h);
}

TEST(ErrorTexts, TextsComeThroughTheHost) {
  wshost::install();
  EXPECT_STREQ(shttp_error_string(-9999), "#206");
  EXPECT_STREQ(shttp_error_string(300), "#165");
  // A code without a message gives an empty text; the host is not shown as "#0".
  EXPECT_STREQ(sec_lib_error_string(400), "");
}

TEST(ErrorTexts, ReportsGoToTheHostAtTheirLevel) {
  wshost::install();
  // The "#number" texts hold no conversion, so the real catalogue texts are needed to see the
  // label inserted.
  wshost::host().numberedTexts = false;
  vldtest::ScopedEnv nls("NLSPATH", wshost::catalogueDir() + "/@N");
  // Must follow the NLSPATH change, since the catalogue is opened once and then kept.
  sec_msg_text_reset();
  // The report calls return the code they were given, so a caller can report and return in one
  // statement.
  EXPECT_EQ(shttp_warn(kShttpNoDnForLabel, "mykey"), kShttpNoDnForLabel);
  EXPECT_EQ(shttp_error(kShttpBadSyntax, "ignored"), kShttpBadSyntax);
  EXPECT_EQ(shttp_report_error(4, kShttpBadSyntax, nullptr), kShttpBadSyntax);
  auto &reports = wshost::host().reports;
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].level, 1);
  EXPECT_NE(reports[0].text.find("mykey"), std::string::npos) << reports[0].text;
  EXPECT_EQ(reports[1].level, 2);
  // The message for this code takes no insert, so the extra argument is dropped.
  EXPECT_EQ(reports[1].text.find("ignored"), std::string::npos);
  // The level 4 passed in reaches the host as 2.
  EXPECT_EQ(reports[2].level, 2);
  sec_msg_text_reset();
}

TEST(ErrorTexts, FormatsFromTheHostAreUsedOnlyWithOneTextInsert) {
  wshost::install();
  char buffer[64];
  // The numbered host text holds no conversion: it comes back unchanged.
  shttp_format_error(buffer, sizeof buffer, kShttpNoCertForLabel, "label");
  EXPECT_STREQ(buffer, "#214");
}

TEST(ErrorHandler, ComposesCodeAndAction) {
  wshost::install();
  // Larger than the 251 characters expected below, so that the cut comes from sec_error_line and
  // not from the end of this buffer.
  char line[300];
  // 1000 has no message, so the line falls back to the code in hex; 288 has message 288 - 135 =
  // 153.
  sec_error_line(line, sizeof line, "opening input file", 1000);
  EXPECT_STREQ(line, "Code 0x03e8 while opening input file");
  sec_error_line(line, sizeof line, "opening input file", 288);
  EXPECT_STREQ(line, "#153 while opening input file");
  sec_error_line(line, sizeof line, std::string(400, 'a').c_str(), 288);
  EXPECT_EQ(std::strlen(line), 251u);

  SecErrorHandlerRecord record;
  sec_error_handler_init(&record);
  // With a nonzero second argument the handler reports nothing; the same call with 0 sends one
  // line to the host.
  record.handler("reading", 1, 287);
  EXPECT_TRUE(wshost::host().reports.empty());
  record.handler("reading", 0, 287);
  ASSERT_EQ(wshost::host().reports.size(), 1u);
  EXPECT_EQ(wshost::host().reports[0].text, "#152 while reading");
  EXPECT_EQ(wshost::host().reports[0].level, 2);
}

}  // namespace
