// The vldserver program: it stops when told to, also while a client is
// connected (the stop signal must reach the main thread, whichever thread
// the system hands it to).

#include "srvverbs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Started {
  pid_t pid = -1;
  int port = 0;
};

// Starts vldserver on a port the system picks and reads the port it prints.
Started startServer() {
  Started s;
  int out[2];
  if (::pipe(out) != 0) return s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(VLDSERVER_FILE, VLDSERVER_FILE, "--port", "0", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  std::sscanf(line.c_str(), "vldserver: listening on 127.0.0.1 port %d", &s.port);
  return s;
}

// The exit status within the time, or -1 when the process is still running.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class VldServerStop : public ::testing::TestWithParam<int> {};

TEST_P(VldServerStop, ExitsPromptlyWithAClientConnected) {
  Started s = startServer();
  ASSERT_GT(s.pid, 0);
  ASSERT_GT(s.port, 0);
  const int fd = connectTo(s.port);
  ASSERT_GE(fd, 0);
  // A ping answered: the server has taken the connection, and its thread
  // now waits for the next verb.
  const vldsrv::Bytes ping = vldsrv::encodeHeaderOnly(vldsrv::vPing);
  EXPECT_TRUE(vldsrv::writeAll(fd, ping.data(), ping.size()));
  vldsrv::Verb reply;
  EXPECT_EQ(vldsrv::readVerb(fd, reply), vldsrv::ReadResult::Ok);
  EXPECT_EQ(reply.code, vldsrv::vPing);
  ASSERT_EQ(::kill(s.pid, GetParam()), 0);
  const int status = waitFor(s.pid, std::chrono::seconds(10));
  ::close(fd);
  if (status == -1) {
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
    FAIL() << "vldserver did not stop";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, VldServerStop, ::testing::Values(SIGTERM, SIGINT));

} // namespace
