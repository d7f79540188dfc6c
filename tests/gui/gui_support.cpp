// An Xvfb server per test program, the native toolkit started once on it,
// and the leak suppressions of the toolkit's own libraries.
#include "gui_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

// GTK, GLib, fontconfig and the toolkit keep allocations for the life of
// the process on purpose; they are not leaks of ours. Only the programs of
// this folder link this list.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libgtk-3\n"
         "leak:libgdk-3\n"
         "leak:libglib-2.0\n"
         "leak:libgobject-2.0\n"
         "leak:libgio-2.0\n"
         "leak:libfontconfig\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libharfbuzz\n"
         "leak:libatk\n"
         "leak:libatk-bridge\n"
         "leak:libatspi\n"
         "leak:libdbus\n"
         "leak:libX11\n"
         "leak:libwx_\n";
}

namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      // The server must not hold the test's output open, and goes with the
      // test however it ends.
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 15000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (is it installed?)";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // No accessibility bus or settings daemon on the test display.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Nothing here draws with OpenGL; without this GTK loads the software GL
    // driver to look at the display's visuals, a second and more per start.
    setenv("GDK_GL", "disable", 1);
    ASSERT_TRUE(AfxWinInit(0, nullptr));
  }

  void TearDown() override {
    AfxWinTerm();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

[[maybe_unused]] ::testing::Environment *const g_xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

namespace vldgui {

std::string resourceFolder() {
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/gui/resources";
}

void GuiTest::SetUp() {
  setenv("VLDPLAT_LIBPATH", resourceFolder().c_str(), 1);
  resources_ = AfxLoadResourceLibrary("vdc30enu.dll");
  ASSERT_NE(resources_, nullptr);
  AfxSetResourceHandle(resources_);
}

void GuiTest::TearDown() {
  AfxTestDestroyAllWindows();
  AfxSetResourceHandle(nullptr);
  AfxFreeResourceLibrary(resources_);
  AfxClearHelpRecords();
}

bool pumpUntil(const std::function<bool()> &pred, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!AfxHasPendingMessage()) AfxPumpPending();
    AfxPumpMessage();
  }
  return true;
}

}  // namespace vldgui
