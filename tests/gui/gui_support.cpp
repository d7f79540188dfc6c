// A display per test program, the native toolkit started once on it, and
// the leak suppressions of the toolkit's own libraries.
#include "gui_support.h"

#include "testdisplay.h"

#include <cstdio>
#include <cstdlib>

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

class DisplayEnvironment : public ::testing::Environment {
 public:
  // A program without its display runs none of its cases: that ends the
  // program as a failure, never as cases the run reports as skipped.
  void SetUp() override {
    const std::string error = display_.acquire();
    if (!error.empty()) stop("no display for the window toolkit: " + error);
    if (!AfxWinInit(0, nullptr)) stop("the window toolkit could not open the display " + display_.name());
  }

  void TearDown() override {
    AfxWinTerm();
    display_.release();
  }

 private:
  [[noreturn]] void stop(const std::string &why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    display_.release();
    std::_Exit(1);
  }

  vldtest::TestDisplay display_;
};

[[maybe_unused]] ::testing::Environment *const g_xvfb = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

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
