// Named pipes of the platform layer: message boundaries and ERROR_MORE_DATA,
// the busy instance and the wait for it, missing and foreign pipes, names
// that must not leave the pipe folder.

#include "testsupport.h"

#include "platsettings.h"
#include "winbase.h"
#include "winerr.h"
#include "winfile.h"
#include "winhandle.h"
#include "winpipe.h"
#include "winproc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

HANDLE openClient(const char *name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE makePipe(const char *name, DWORD instances = 1, DWORD defaultWait = 0) {
  return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, instances, 4096, 4096,
                          defaultWait, nullptr);
}

class WinPipeTest : public ::testing::Test {
 protected:
  vldtest::ScopedPlatform plat;
};

TEST_F(WinPipeTest, MessagesKeepTheirBoundariesAndLongOnesComeInParts) {
  HANDLE server = makePipe("\\\\.\\PIPE\\Boundaries");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // A client that opens before the server waits is taken by the wait.
  HANDLE client = openClient("\\PIPE\\boundaries"); // the case of a name does not matter
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client, "hello", 5, &n, nullptr));
  ASSERT_TRUE(WriteFile(client, "world!", 6, &n, nullptr));
  char buf[16] = {};
  // A read longer than the message gets that message only.
  ASSERT_TRUE(ReadFile(server, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");
  // A shorter one gets part of it and ERROR_MORE_DATA; the rest follows.
  EXPECT_FALSE(ReadFile(server, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buf, n), "worl");
  ASSERT_TRUE(ReadFile(server, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "d!");
  // Both ways; a write of nothing sends nothing.
  ASSERT_TRUE(WriteFile(server, "", 0, &n, nullptr));
  ASSERT_TRUE(WriteFile(server, "back", 4, &n, nullptr));
  ASSERT_TRUE(ReadFile(client, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "back");

  // The server cuts the client off: its reads fail, its writes too.
  ASSERT_TRUE(DisconnectNamedPipe(server));
  EXPECT_FALSE(ReadFile(client, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(WriteFile(client, "x", 1, &n, nullptr));
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(WinPipeTest, MissingForeignAndMalformedNames) {
  struct {
    const char *name;
    DWORD error;
  } cases[] = {
      {"\\\\.\\PIPE\\nobody", ERROR_FILE_NOT_FOUND},
      {"\\\\otherhost\\PIPE\\x", ERROR_BAD_NETPATH},
      {"\\\\.\\PIPE\\", ERROR_PATH_NOT_FOUND}, // no pipe name: not a pipe, an ordinary (bad) path
  };
  for (auto &c : cases) {
    EXPECT_EQ(openClient(c.name), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\PIPE\\nobody", 10));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(makePipe("\\\\otherhost\\PIPE\\x"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

TEST_F(WinPipeTest, NamesStayInThePipeFolder) {
  HANDLE server = makePipe("\\\\.\\PIPE\\..\\..\\escape");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string state = platSettings().stateDir;
  namespace fs = std::filesystem;
  for (auto &e : fs::recursive_directory_iterator(state)) {
    const std::string p = e.path().string();
    EXPECT_EQ(p.rfind(state + "/pipe", 0), 0u) << p;
  }
  HANDLE client = openClient("\\\\.\\pipe\\..\\..\\ESCAPE");
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  CloseHandle(client);
  CloseHandle(server);
  // The last instance takes the pipe's folder with it.
  EXPECT_TRUE(fs::is_empty(state + "/pipe"));
}

TEST_F(WinPipeTest, BusyInstanceAndTheWaitForIt) {
  HANDLE server = makePipe("\\\\.\\PIPE\\busy", 1, 30);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(makePipe("\\\\.\\PIPE\\busy"), INVALID_HANDLE_VALUE); // one instance allowed
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  HANDLE first = openClient("\\\\.\\PIPE\\busy");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));

  EXPECT_EQ(openClient("\\\\.\\PIPE\\busy"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // The wait runs out: the given time, then the server's default.
  const uint64_t t0 = platElapsedMs();
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\PIPE\\busy", 100));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_GE(platElapsedMs() - t0, 100u);
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\PIPE\\busy", NMPWAIT_USE_DEFAULT_WAIT));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  // The instance is given back and offered again: the waiting client gets it.
  auto waited = std::async(std::launch::async, [] { return WaitNamedPipeA("\\\\.\\PIPE\\busy", 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(DisconnectNamedPipe(server));
  auto connected = std::async(std::launch::async, [server] { return ConnectNamedPipe(server, nullptr); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  HANDLE second = openClient("\\\\.\\PIPE\\busy");
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(connected.get());
  DWORD n;
  ASSERT_TRUE(WriteFile(second, "2", 1, &n, nullptr));
  char c = 0;
  ASSERT_TRUE(ReadFile(server, &c, 1, &n, nullptr));
  EXPECT_EQ(c, '2');
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(server);
}

// An instance given back is offered under its name only once it takes
// connections: a client whose wait for it ended opens it, however long the
// server takes between making its socket and offering it.
std::promise<void> *g_offerReached = nullptr;
std::shared_future<void> g_offerRelease;

TEST_F(WinPipeTest, AWaitEndsOnlyWhenTheInstanceTakesConnections) {
  HANDLE server = makePipe("\\\\.\\PIPE\\offer", 1, 30);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE first = openClient("\\\\.\\PIPE\\offer");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ConnectNamedPipe(server, nullptr));
  ASSERT_TRUE(DisconnectNamedPipe(server));
  CloseHandle(first);

  std::promise<void> reached, release;
  g_offerReached = &reached;
  g_offerRelease = release.get_future().share();
  platPipeSetBeforeOfferForTest([] {
    g_offerReached->set_value();
    g_offerRelease.wait();
  });
  auto connected = std::async(std::launch::async, [server] { return ConnectNamedPipe(server, nullptr); });
  reached.get_future().wait();
  // The server is held between its socket and its offer: a client that
  // waits now either still waits or gets an instance it can open.
  const bool free = WaitNamedPipeA("\\\\.\\PIPE\\offer", 200);
  HANDLE early = free ? openClient("\\\\.\\PIPE\\offer") : INVALID_HANDLE_VALUE;
  EXPECT_TRUE(!free || early != INVALID_HANDLE_VALUE) << "the wait ended, but the open failed with " << GetLastError();
  release.set_value();
  if (early == INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(WaitNamedPipeA("\\\\.\\PIPE\\offer", 10000));
    early = openClient("\\\\.\\PIPE\\offer");
    EXPECT_NE(early, INVALID_HANDLE_VALUE);
  }
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(connected.get());
  platPipeSetBeforeOfferForTest(nullptr);
  if (early != INVALID_HANDLE_VALUE) CloseHandle(early);
  CloseHandle(server);
}

} // namespace
