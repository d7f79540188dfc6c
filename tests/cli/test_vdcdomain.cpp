// The domain of an incremental without operands, through vldc against the
// test server: an options file without DOMAIN, and one with DOMAIN
// ALL-LOCAL, back up every local fixed drive of the drive table (the system
// drive and a data drive), never a removable one.

#include "vldc_support.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using clitest::statLine;

class VldcDomainTest : public clitest::VldcProcessTest {
 protected:
  void SetUp() override {
    server = clitest::startServer();
    ASSERT_TRUE(server);
    for (const char *d : {"sys", "data/docs", "stick", "logs"}) std::filesystem::create_directories(dir.file(d));
    vldtest::writeFile(dir.file("sys/boot.ini"), "system drive\n");
    vldtest::writeFile(dir.file("data/docs/report.txt"), "data drive\n");
    vldtest::writeFile(dir.file("stick/photo.jpg"), "removable drive\n");
  }

  vldtest::PtyRun vldc(std::vector<std::string> args) {
    for (const char *o : {"-nodename=node1", "-tcpserveraddress=127.0.0.1"}) args.emplace_back(o);
    args.push_back("-tcpport=" + std::to_string(server->port()));
    return redirected(args, "secret\n", {drives, "VLD_LOG=" + dir.file("logs")});
  }

  // What the server holds of a drive, as query backup lists it.
  std::string held(const std::string &drive) { return vldc({"query", "backup", drive + ":\\*", "-subdir=yes"}).output; }

  std::unique_ptr<vldsrv::TestServer> server;
  std::string drives = "VLDPLAT_DRIVES=C=" + dir.file("sys") + ",label=SYSTEM;D=" + dir.file("data") +
                       ",label=DATA;E=" + dir.file("stick") + ",label=STICK,kind=removable";
};

TEST_F(VldcDomainTest, AnIncrementalWithoutOperandsBacksUpEveryLocalDrive) {
  struct Case {
    const char *what;
    const char *options;  // the user options file in the current folder
  } cases[] = {
      {"no DOMAIN", "* the user's options\nCOMPRESSION NO\n"},
      {"DOMAIN ALL-LOCAL", "DOMAIN ALL-LOCAL\n"},
      {"domain in lower case", "domain all-local\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server->stop();
    server = clitest::startServer();  // an empty inventory for each
    ASSERT_TRUE(server);
    vldtest::writeFile(dir.file("vld.opt"), c.options);
    auto run = vldc({"incremental"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Nothing to back up"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("boot.ini [Sent]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("report.txt [Sent]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("photo.jpg"), std::string::npos) << run.output;
    EXPECT_EQ(statLine(run.output, "objects failed:"), "0") << run.output;
    // Both fixed drives' files are on the server.
    EXPECT_NE(held("c").find("boot.ini"), std::string::npos);
    EXPECT_NE(held("d").find("docs\\report.txt"), std::string::npos);
  }
}

} // namespace
