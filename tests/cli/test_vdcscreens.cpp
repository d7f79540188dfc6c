// The restore screens of vldc as a user sees them, against the test
// server: the question asked when a restored file exists, the pick list's
// columns, the statistics' transfer rates and the start message of a
// restore that is refused.

#include "restore.h"
#include "vdtimer.h"
#include "vldc_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;
using clitest::statLine;

// The whole line of `out` that holds `what` (without its end of line).
std::string lineWith(const std::string &out, const std::string &what) {
  const size_t at = out.find(what);
  if (at == std::string::npos) return std::string();
  const size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
  std::string line = out.substr(start, out.find('\n', at) - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A figure as the statistics print it ("1,234.56"), without its separators.
double figure(const std::string &text) {
  std::string digits;
  for (char c : text)
    if (c != ',') digits += c;
  return std::strtod(digits.c_str(), nullptr);
}

// "Total number of bytes transferred" in bytes: a figure and its unit.
double bytesOf(const std::string &text) {
  const double n = figure(text);
  if (text.find("KB") != std::string::npos) return n * 1024;
  if (text.find("MB") != std::string::npos) return n * 1024 * 1024;
  if (text.find("GB") != std::string::npos) return n * 1024 * 1024 * 1024;
  return n;
}

class VldcScreensTest : public clitest::VldcProcessTest {
 protected:
  void SetUp() override {
    server = clitest::startServer();
    ASSERT_TRUE(server);
    fs::create_directories(dir.file("data/src/sub"));
    write("src/a.txt", "first version\n");
    write("src/b.log", "second file\n");
    write("src/sub/c.txt", "below\n");
  }

  void write(const std::string &rel, const std::string &text) { vldtest::writeFile(dir.file("data/" + rel), text); }

  std::vector<std::string> withServer(std::vector<std::string> args) const {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return args;
  }

  vldtest::PtyRun vldc(const std::vector<std::string> &args, const std::string &answers = "") {
    return redirected(withServer(args), "secret\n" + answers, {drives});
  }

  void backUp() {
    auto run = vldc({"incremental", "d:", "-subdir=yes"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA";
};

// The question for a file that exists lists the choices with the numbers
// it accepts, asks with its prompt line, refuses a number it does not
// list, and stops on the number listed for stopping.
TEST_F(VldcScreensTest, TheReplaceQuestionListsTheNumbersItAccepts) {
  ASSERT_NO_FATAL_FAILURE(backUp());
  fs::create_directories(dir.file("data/out/src"));
  vldtest::writeFile(dir.file("data/out/src/a.txt"), "local edit\n");
  vldtest::writeFile(dir.file("data/out/src/b.log"), "local log\n");

  // 5 is no choice and is refused; 6 stops before anything is replaced.
  auto run = vldc({"restore", "d:\\src\\*", "d:\\out\\", "-replace=prompt"}, "5\n6\n");
  const std::string &out = run.output;
  for (const char *choice : {"  1. Replace this object", "  2. Replace all objects that exist",
                             "  3. Skip this object", "  4. Skip all objects that exist", "  6. Stop"})
    EXPECT_NE(out.find(choice), std::string::npos) << choice << "\n" << out;
  EXPECT_EQ(out.find("  5. "), std::string::npos) << out;
  EXPECT_NE(out.find("Action [1,2,3,4,6] : "), std::string::npos) << out;
  EXPECT_NE(out.find("Please answer with one of: 1, 2, 3, 4, 6\n"), std::string::npos) << out;
  EXPECT_EQ(count(out, "User Action is Required"), 1u) << out;  // stopped at the first question
  EXPECT_EQ(vldtest::readFile(dir.file("data/out/src/a.txt")), "local edit\n") << out;
  EXPECT_EQ(vldtest::readFile(dir.file("data/out/src/b.log")), "local log\n") << out;
}

// The pick list under a terminal: every heading stands over the first
// column of its values.
TEST_F(VldcScreensTest, ThePickListHeadingsStandOverTheirColumns) {
  ASSERT_NO_FATAL_FAILURE(backUp());
  int step = 0;
  auto run = inPty(
      withServer({"restore", "d:\\src\\*", "d:\\pick\\", "-pick"}),
      [&](int master, const std::string &out) {
        if (step == 0 && out.find("enter the password") != std::string::npos && vldtest::ptyIsRaw(master)) {
          vldtest::ptyType(master, "secret\r");
          ++step;
        } else if (step == 1 && count(out, "Pick> ") == 1) {
          vldtest::ptyType(master, "q\r");
          ++step;
        }
      },
      {drives});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string head = lineWith(run.output, "A/I");
  const std::string row = lineWith(run.output, "a.txt");
  ASSERT_FALSE(head.empty()) << run.output;
  ASSERT_FALSE(row.empty()) << run.output;
  // The name is the last word of the row; the active mark stands alone.
  const size_t name = row.rfind(' ', row.find("a.txt")) + 1;
  EXPECT_EQ(name, head.find("File")) << head << "\n" << row;
  EXPECT_EQ(row.find(" A ") + 1, head.find("A/I")) << head << "\n" << row;
  EXPECT_FALSE(fs::exists(dir.file("data/pick"))) << run.output;
}

// A rate is shown only from a transfer time the statistics can show; then
// it is the bytes over that time.
void expectRatesFromTheTimeShown(const std::string &out) {
  const std::string bytes = statLine(out, "Total number of bytes transferred:");
  const std::string time = statLine(out, "Data transfer time:");
  const std::string rate = lineWith(out, "Network data transfer rate:");
  ASSERT_FALSE(bytes.empty()) << out;
  ASSERT_FALSE(time.empty()) << out;
  ASSERT_FALSE(rate.empty()) << out;
  const double seconds = figure(time);
  const std::string shown = statLine(out, "Network data transfer rate:");
  const bool hasFigure = shown.find_first_of("0123456789") < shown.find("KB/sec");
  if (seconds < 0.01) {
    EXPECT_FALSE(hasFigure) << "no rate from a time of " << time << "\n" << out;
    return;
  }
  ASSERT_TRUE(hasFigure) << out;
  // The time is shown in hundredths: the true time is below the next one.
  const double kb = bytesOf(bytes) / 1024, perSecond = figure(shown);
  EXPECT_LE(perSecond, kb / seconds * 1.01 + 0.01) << out;
  EXPECT_GE(perSecond, kb / (seconds + 0.01) * 0.99 - 0.01) << out;
}

TEST_F(VldcScreensTest, TransferRatesComeOnlyFromATimeThatCanCarryThem) {
  // Small files alone, then with one large enough to take measurable time.
  for (const bool large : {false, true}) {
    if (large) write("src/big.bin", std::string(24u << 20, 'v'));
    SCOPED_TRACE(large ? "with a large file" : "small files");
    auto backup = vldc({"incremental", "d:", "-subdir=yes"});
    ASSERT_EQ(backup.exitCode, 0) << backup.output;
    expectRatesFromTheTimeShown(backup.output);
    auto restore = vldc({"restore", "d:\\src\\*", "d:\\out\\", "-subdir=yes", "-replace=all"});
    ASSERT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(statLine(restore.output, "objects restored:"), large ? "5" : "4") << restore.output;
    expectRatesFromTheTimeShown(restore.output);
  }
}

// The receive times are measured to the microsecond: a stamp that is not
// a whole millisecond comes soon.
TEST(RestoreReceiveStamp, CountsMicroseconds) {
  bool finer = false;
  VdClockStamp first{}, later{};
  rcoreStamp(&first);
  for (int i = 0; i < 1000000 && !finer; ++i) {
    rcoreStamp(&later);
    finer = later.microseconds % 1000 != 0;
  }
  EXPECT_TRUE(finer);
  EXPECT_GE(vdTimerDiffUsec(&later, &first), 0.0);
  EXPECT_LT(later.microseconds, 1000000u);
}

// A restore whose operands are refused never starts: it says so without
// the start message, and what the options alone refuse is refused before
// the sign-on asks for a password.
TEST_F(VldcScreensTest, ARefusedRestoreDoesNotSayItStarted) {
  ASSERT_NO_FATAL_FAILURE(backUp());
  struct Case {
    std::vector<std::string> args;
    const char *message;
    bool signsOn;
  };
  const std::vector<Case> cases = {
      {{"restore"}, "VEQ1079E", false},
      // What the operands tell alone is refused before the sign-on.
      {{"restore", "d:\\src\\*", "d:\\out\\file.txt"}, "VEQ1082E", false},
      {{"restore", "d:\\s*\\a.txt"}, "VEQ1081E", false},
      {{"restore", "\\\\elsewhere\\share\\*"}, "VEQ1084E", true},
      {{"restore", "d:\\src\\*", "-fromnode=node2"}, "VEQ1906E", false},
      {{"retrieve"}, "VEQ1079E", false},
  };
  for (const Case &c : cases) {
    auto run = vldc(c.args);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << ::testing::PrintToString(c.args) << run.output;
    EXPECT_EQ(run.output.find("enter the password") != std::string::npos, c.signsOn)
        << ::testing::PrintToString(c.args) << run.output;
    EXPECT_EQ(run.output.find("function invoked."), std::string::npos) << ::testing::PrintToString(c.args)
                                                                         << run.output;
  }
  // A started restore still says so.
  auto run = vldc({"restore", "d:\\src\\a.txt", "d:\\one\\"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Restore function invoked."), std::string::npos) << run.output;
}

} // namespace
