// Help of the console client: the help file's name by language, loading
// and refusing damaged files, topics chained over several records, the
// paging of a topic, and the menu's pages on a small terminal.

#include "cli_support.h"
#include "procopts.h"
#include "ptyrun.h"
#include "testsupport.h"
#include "vdcctx.h"
#include "vdchelp.h"
#include "vdcmain.h"
#include "vdrc.h"
#include "veqnls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A help file written field by field, as the format lays it out.
struct HelpRec {
  uint16_t kind, next;
  uint32_t offset, lines;
  std::string title;
};

void put16(std::string &o, unsigned v) {
  o += static_cast<char>(v >> 8);
  o += static_cast<char>(v & 0xFF);
}
void put32(std::string &o, uint32_t v) {
  put16(o, v >> 16);
  put16(o, v & 0xFFFF);
}

// index: {key, text record} per entry after the header; text is appended
// after the records, and each record's offset counts from the file's start.
std::string helpFile(uint16_t lineLength, const std::vector<std::pair<uint16_t, uint16_t>> &index,
                     const std::vector<HelpRec> &recs, const std::string &text) {
  std::string o;
  put16(o, static_cast<unsigned>(index.size() + 1));
  put16(o, static_cast<unsigned>(recs.size()));
  put16(o, lineLength);
  for (const auto &[key, rec] : index) {
    put16(o, 0);
    put16(o, key);
    put16(o, rec);
  }
  for (const HelpRec &r : recs) {
    put16(o, r.kind);
    put16(o, r.next);
    put32(o, r.offset);
    put32(o, r.lines);
    std::string t = r.title;
    t.resize(48, '\0');
    o += t;
  }
  return o + text;
}

size_t textStart(size_t entries, size_t records) { return 6 + entries * 6 + records * 60; }

std::string lines(const std::string &prefix, int from, int count, size_t width) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    std::string l = prefix + std::to_string(i);
    l.resize(width, ' ');
    out += l;
  }
  return out;
}

// The core, the messages and an options object whose client folder is the
// test's folder (where the help file is looked for).
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.ok());
    std::snprintf(ctx->options->values->vd_dir, sizeof ctx->options->values->vd_dir, "%s", dir.path().c_str());
  }
  void TearDown() override { hlpUnload(); }
  void write(const std::string &bytes) { vldtest::writeFile(dir.file("vldc.hlp"), bytes); }

  static std::string captured(int fd, const std::function<void()> &body) { return clitest::captureFd(fd, body); }
  static void typeReplies(const std::string &replies) { clitest::feedStdin(replies); }

  vldtest::TempDir dir;
  clitest::CoreSetup core;
  CmdContext *ctx = core.ctx();
};

TEST(HelpFileName, FollowsTheLanguage) {
  const struct {
    const char *language, *file;
  } cases[] = {{"deu", "vldc_deu.hlp"},   {"japan", "vldc_jpn.hlp"}, {"AMENG", "vldc.hlp"},
               {"", "vldc.hlp"},          {"fra", "vldc_fra.hlp"},   {"ptb", "vldc_ptb.hlp"},
               {"xxdeuxx", "vldc_deu.hlp"}};
  for (const auto &c : cases) EXPECT_STREQ(vdcHelpFileFor(c.language), c.file) << c.language;
}

TEST_F(HelpTest, MissingFileIsReportedAndTriedAgainNextTime) {
  std::string err = captured(2, [] { EXPECT_EQ(hlpLoad(1), -1); });
  EXPECT_NE(err.find("VEQ1110E"), std::string::npos) << err;
  EXPECT_NE(err.find("vldc.hlp"), std::string::npos) << err;
  write(helpFile(4, {{0, 0}}, {{1, 0, static_cast<uint32_t>(textStart(1, 1)), 1, "One"}}, "abcd"));
  EXPECT_EQ(hlpLoad(1), 0);
  EXPECT_EQ(hlpCountTopics(), 1);
}

TEST_F(HelpTest, DamagedFilesAreRefusedWithTheirMessage) {
  const uint32_t t2 = static_cast<uint32_t>(textStart(1, 2));
  const std::string text = lines("x", 0, 4, 8);
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"shorter than its header promises",
       helpFile(8, {{0, 0}}, {{1, 0, t2, 2, "A"}, {1, 0, t2, 2, "B"}}, text).substr(0, 40)},
      {"a chain that loops",
       helpFile(8, {{0, 0}}, {{1, 1, t2, 1, "A"}, {1, 1, t2, 1, "B"}}, text)},
      {"a chain that leaves the records", helpFile(8, {{0, 0}}, {{1, 7, t2, 1, "A"}, {1, 0, t2, 1, "B"}}, text)},
      {"text past the end of the file", helpFile(8, {{0, 0}}, {{1, 0, t2, 5, "A"}, {1, 0, t2, 1, "B"}}, text)},
      {"a line count that overflows the size",
       helpFile(8, {{0, 0}}, {{1, 0, t2, 0xFFFFFFFFu, "A"}, {1, 0, t2, 1, "B"}}, text)},
      {"an offset beyond the file", helpFile(8, {{0, 0}}, {{1, 0, 0xFFFFFFF0u, 1, "A"}, {1, 0, t2, 1, "B"}}, text)},
      {"an index naming no record", helpFile(8, {{0, 9}}, {{1, 0, t2, 1, "A"}, {1, 0, t2, 1, "B"}}, text)},
      {"a zero line length", helpFile(0, {{0, 0}}, {{1, 0, t2, 1, "A"}}, text)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write(c.bytes);
    const std::string err = captured(2, [] { EXPECT_EQ(hlpLoad(1), -1); });
    EXPECT_NE(err.find("VEQ1111E"), std::string::npos) << err;
  }
}

TEST_F(HelpTest, TopicChainedOverThreeRecordsReadsAsOneText) {
  // Records 0 (menu), 1 and 2 continue record 0's text; record 3 is a
  // kind-3 topic, also a menu entry; kind 2 is not.
  const size_t start = textStart(2, 4);
  const std::string text = lines("a", 0, 2, 6) + lines("b", 0, 3, 6) + lines("c", 0, 1, 6) + lines("d", 0, 1, 6);
  const auto at = [&](size_t line) { return static_cast<uint32_t>(start + line * 6); };
  write(helpFile(6, {{0, 0}, {3, 3}},
                 {{1, 1, at(0), 2, "Chained"}, {2, 2, at(2), 3, "part"}, {2, 0, at(5), 1, "part"},
                  {3, 0, at(6), 1, "Other"}},
                 text));
  ASSERT_EQ(hlpLoad(1), 0);
  EXPECT_EQ(hlpCountTopics(), 1);
  EXPECT_EQ(hlpNextTopic(0), 0);
  EXPECT_EQ(hlpNextTopic(1), 3);
  uint32_t count = 0;
  char *t = hlpReadTopic(0, &count);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::string(t), lines("a", 0, 2, 6) + lines("b", 0, 3, 6) + lines("c", 0, 1, 6));
  delete[] t;
  EXPECT_EQ(hlpReadTopic(2, &count), nullptr);  // no index entry has key 2
}

TEST_F(HelpTest, TopicWhoseLastLineEndsAPageShowsItOnceMore) {
  write(helpFile(4, {{0, 0}}, {{1, 0, static_cast<uint32_t>(textStart(1, 1)), 4, "T"}}, lines("L", 0, 4, 4)));
  ASSERT_EQ(hlpLoad(1), 0);
  uint32_t count = 0;
  char *t = hlpReadTopic(0, &count);
  ASSERT_NE(t, nullptr);
  typeReplies("c\nc\n");
  // Six rows: pages of four lines. The fourth line ends the first page, so
  // "more" comes first and the second page holds only that line.
  const std::string out = captured(1, [&] { hlpShowTopic(t, count, 6); });
  delete[] t;
  const size_t more = out.find("More follows");
  const size_t end = out.find("End of the topic");
  ASSERT_NE(more, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_LT(more, end);
  EXPECT_EQ(out.substr(0, more).find("L3  \n"), out.substr(0, more).rfind("L3  \n"));
  const std::string second = out.substr(more, end - more);
  EXPECT_NE(second.find("L3  \n"), std::string::npos) << out;
  EXPECT_EQ(second.find("L2  \n"), std::string::npos) << out;
}

// The menu of twelve topics on a terminal of ten rows (nine as the console
// reports it): pages of four; "previous" on the first page shows the last
// full page.
TEST_F(HelpTest, MenuPagesOnASmallTerminal) {
  std::vector<HelpRec> recs;
  std::vector<std::pair<uint16_t, uint16_t>> index;
  const size_t start = textStart(12, 12);
  for (int i = 0; i < 12; ++i) {
    recs.push_back({1, 0, static_cast<uint32_t>(start + i * 4), 1, "Topic " + std::to_string(i)});
    index.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(i)});
  }
  write(helpFile(4, index, recs, lines("t", 0, 12, 4)));
  vldtest::PtyCursorAnswer cursor(1, 1);
  bool typed = false, quit = false;
  auto run = vldtest::runInPty(
      [] { return vdcHelp(1) == 0 ? 0 : 1; },
      [&](int master, const std::string &out) {
        cursor(master, out);
        if (!typed && out.find("Topic 3") != std::string::npos) {
          vldtest::ptyType(master, "b\r");
          typed = true;
        } else if (typed && !quit && out.find("Topic 11") != std::string::npos) {
          vldtest::ptyType(master, "q\r");
          quit = true;
        }
      },
      80, 10);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const size_t first = run.output.find("Topic 3");
  ASSERT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(0, first).find("Topic 4"), std::string::npos);
  const std::string after = run.output.substr(first);
  EXPECT_NE(after.find(" 8 - Topic 8"), std::string::npos) << run.output;
  EXPECT_NE(after.find("11 - Topic 11"), std::string::npos) << run.output;
  EXPECT_EQ(after.find(" 7 - Topic 7"), std::string::npos) << run.output;
}

TEST_F(HelpTest, TerminalOfFiveRowsGetsNoMenu) {
  write(helpFile(4, {{0, 0}}, {{1, 0, static_cast<uint32_t>(textStart(1, 1)), 1, "One"}}, "abcd"));
  vldtest::PtyCursorAnswer cursor(1, 1);
  auto run = vldtest::runInPty([] { return vdcHelp(1); }, [&](int m, const std::string &o) { cursor(m, o); }, 80,
                               6);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("VEQ1123E"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("One"), std::string::npos) << run.output;
}

} // namespace
