// A backup and a restore whose connection the server cuts in the middle:
// vldc says the connection was lost, counts down to its next attempt (not
// with -quiet), says the connection was restored and runs to its end.

#include "vldc_support.h"
#include "srvrestore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;

constexpr char kCountdown[] = "Reconnecting to the server: ";
constexpr char kLost[] = "The connection to the server was lost; trying to reconnect.";
constexpr char kRestored[] = "The connection to the server was restored.";
// The wait before an attempt: 2.5 seconds, so at most three countdown
// lines an attempt (the first "00:00:01", the rest "00:00:00").
constexpr char kWaitMs[] = "2500";
constexpr size_t kMostLinesAnAttempt = 3;

struct ReconnectCase {
  const char *label;
  bool restore;  // else the backup is cut
  bool quiet;
};

class VldcReconnect : public clitest::VldcProcessTest, public ::testing::WithParamInterface<ReconnectCase> {
 protected:
  void SetUp() override {
    server = clitest::startServer();
    ASSERT_TRUE(server);
    fs::create_directories(dir.file("data"));
    for (int i = 0; i < 6; ++i)
      vldtest::writeFile(dir.file("data/f" + std::to_string(i) + ".bin"), std::string(200000, static_cast<char>('a' + i)));
    fs::create_directories(dir.file("out"));
  }
  vldtest::PtyRun vldc(std::vector<std::string> args) {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    // The cut is noticed at once rather than after the ten seconds a read
    // waits for late data.
    return redirected(args, "secret\n",
                      {drives, "VLD_RESTART_INTERVAL_MS=" + std::string(kWaitMs), "VLDPLAT_ZEROREADWAIT=200"});
  }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=/,label=SYSTEM;D=" + dir.file("data") + ",label=DATA;E=" +
                       dir.file("out") + ",label=OUT";
};

// The countdown lines of the output, each line's text after the label.
std::vector<std::string> countdown(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(kCountdown);
    if (at != std::string::npos) lines.push_back(line.substr(at + sizeof kCountdown - 1));
  }
  return lines;
}

TEST_P(VldcReconnect, TheCountdownShowsTheTimeLeftAndNotWithQuiet) {
  const ReconnectCase &c = GetParam();
  std::vector<std::string> args;
  if (c.restore) {
    auto backup = vldc({"incremental", "d:", "-subdir=yes", "-quiet"});
    ASSERT_EQ(backup.exitCode, 0) << backup.output;
    ASSERT_EQ(count(backup.output, kLost), 0u) << backup.output;
    server->restorer().settings().dropInObject = 3;
    args = {"restore", "d:\\*", "e:\\", "-subdir=yes"};
  } else {
    server->dropAt(vldsrv::vBackIns, 3);
    args = {"incremental", "d:", "-subdir=yes"};
  }
  if (c.quiet) args.push_back("-quiet");
  auto run = vldc(args);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The cut was seen and taken up, quiet or not.
  const size_t reconnections = count(run.output, kLost);
  ASSERT_GE(reconnections, 1u) << run.output;
  EXPECT_EQ(count(run.output, kRestored), reconnections) << run.output;

  const std::vector<std::string> lines = countdown(run.output);
  if (c.quiet) {
    EXPECT_TRUE(lines.empty()) << run.output;
  } else {
    // At least one line for the wait, at most one a second of it; each
    // shows the time left as hours, minutes and seconds, never a bare
    // number.
    EXPECT_GE(lines.size(), reconnections) << run.output;
    EXPECT_LE(lines.size(), kMostLinesAnAttempt * reconnections) << run.output;
    for (const std::string &l : lines)
      EXPECT_TRUE(std::regex_match(l, std::regex("00:00:0[0-2] *"))) << "'" << l << "'\n" << run.output;
  }

  if (c.restore) {
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(vldtest::readFile(dir.file("out/f" + std::to_string(i) + ".bin")),
                std::string(200000, static_cast<char>('a' + i)));
  } else {
    EXPECT_EQ(clitest::statLine(run.output, "Total number of objects failed:"), "0") << run.output;
    EXPECT_EQ(clitest::statLine(run.output, "Total number of objects backed up:"), "7") << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, VldcReconnect,
                         ::testing::Values(ReconnectCase{"BackupQuiet", false, true},
                                           ReconnectCase{"Backup", false, false},
                                           ReconnectCase{"RestoreQuiet", true, true},
                                           ReconnectCase{"Restore", true, false}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
