/*
 * Runs the vldc program in the test's temporary folder and starts the server it signs on to. inPty
 * and redirected differ in how the standard streams are wired; both hand a closure to a vldtest
 * runner, and that closure ends in execVldc, which sets up folder, environment and powers and then
 * replaces the process. The free functions build paths and pick figures out of the caught output.
 */
#include "vldc_support.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace clitest {

std::string binaryDir() {
  const char *dir = std::getenv("VLD_TEST_BINARY_DIR");
  return dir ? dir : ".";
}

std::string clientPath(const std::string &host) {
  std::string p = "C:" + host;
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

// Overlapping matches count too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string statLine(const std::string &out, const std::string &label) {
  const size_t p = out.find(label);
  if (p == std::string::npos) return "";
  const size_t end = out.find('\n', p);
  // Without a newline after the label, end is npos and the length stays huge, so substr takes the
  // rest of the text.
  std::string line = out.substr(p + label.size(), end - p - label.size());
  return line.substr(line.find_first_not_of(' '));
}

std::unique_ptr<vldsrv::TestServer> startServer(vldsrv::ServerConfig cfg) {
  cfg.authentication = 1;
  if (cfg.nodes.empty()) cfg.nodes.push_back({"NODE1", "SECRET", false, "", ""});
  // The process id picks the first port, from 20000 to 29999, so test programs running side by
  // side tend to start apart. A port on which the server does not start is passed over.
  for (uint16_t port = static_cast<uint16_t>(20000 + getpid() % 10000); port < 32767; ++port) {
    cfg.port = port;
    auto server = std::make_unique<vldsrv::TestServer>(cfg);
    if (server->start()) return server;
  }
  return nullptr;
}

void VldcProcessTest::execVldc(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv) {
  if (chdir(dir.path().c_str()) != 0) _exit(120);
  setenv("VLD_DIR", binaryDir().c_str(), 1);
  setenv("VLDPLAT_STATE", dir.file("state").c_str(), 1);
  unsetenv("VLD_CONFIG");
  // putenv keeps the pointer instead of a copy, so these strings must live until execv.
  for (const std::string &e : extraEnv) putenv(const_cast<char *>(e.c_str()));
  if (withoutAccessOverride && geteuid() == 0) {
    // Taken out of the bounding set, the powers are not given back by the
    // exec below; as another user the permissions hold anyway.
    for (int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      if (prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0) _exit(122);
  }
  std::string program = binaryDir() + "/client/cli/vldc";
  std::vector<char *> argv{program.data()};
  std::vector<std::string> copies = args;
  // argv points into the strings of copies, so that vector must not change from here on.
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(121);
}

vldtest::PtyRun VldcProcessTest::inPty(const std::vector<std::string> &args, const vldtest::PtyDriver &driver,
                                       const std::vector<std::string> &env, unsigned short rows) {
  return vldtest::runInPty([&]() -> int { execVldc(args, env); }, driver, 80, rows, 20000);
}

vldtest::PtyRun VldcProcessTest::redirected(const std::vector<std::string> &args, const std::string &input,
                                            const std::vector<std::string> &env) {
  vldtest::writeFile(dir.file("stdin.txt"), input);
  return vldtest::runRedirected([&]() -> int {
    const int in = open(dir.file("stdin.txt").c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(1, 2);
    execVldc(args, env);
  });
}

} // namespace clitest
