// The restore screens of vldc as a user sees them, against the test
// server: the question asked when a restored file exists.

#include "vldc_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clitest::count;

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

} // namespace
