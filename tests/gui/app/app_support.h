// Support of the graphical client's tests: a display per test program
// (testdisplay.h; the toolkit is never started in the test process itself),
// and runs of the whole client in a child process, with the robot playing
// the user and the message boxes recorded, against files in a folder of the
// test.
#pragma once

#include "afxcmn.h"
#include "afxtest.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vldguitest {

struct GuiRun {
  int exitCode = -1;     // the child's exit status (0..255), -1 when killed
  std::string log;       // the script's notes, then one "BOX caption|text" line per box
  std::string stderrText;
};

// What a script's steps can use inside the child.
struct Script {
  CTestRobot *robot;
  CTestMessageBoxes *boxes;
  // Appends a line to the run's log at once (the child may end any time).
  std::function<void(const std::string &)> note;
};

// Runs step at an idle moment of the client once ready holds, looking again
// after each round of the window system's work; so a step that needs a
// window opened, a tree filled or the hub shown waits for it however slow
// the machine is. After timeoutMs it notes "GAVE UP WAITING for <what>" and
// runs step all the same, so the run's checks show what was missing. Steps
// queued after this call would run while it waits: queue them from step.
void whenReady(Script s, std::function<bool()> ready, std::function<void()> step, const std::string &what,
               int timeoutMs = 120000);

// The folder the client runs in: its options file "vld.opt" (VLD_CONFIG),
// its profile "vld.ini" and the platform's state.
class GuiRunner {
 public:
  GuiRunner();
  void writeOptions(const std::string &text);
  // Runs vldgui with args in a child process; script fills the robot's
  // steps; answers are the message boxes' answers in order (the box's
  // first button once they run out).
  GuiRun run(const std::vector<std::string> &args, const std::function<void(Script &)> &script,
             const std::vector<int> &answers = {}, int timeoutMs = 300000);
  // Runs script in a child process with the window system, the client's
  // language library and message repository up, without the application:
  // for the dialogs on their own. The script calls them and notes results.
  GuiRun runDialogs(const std::function<void(Script &)> &script, const std::vector<int> &answers = {});
  std::string file(const std::string &name) const { return dir_.file(name); }
  // An environment variable for the runs, in place of the runner's own.
  void setEnv(const std::string &name, const std::string &value) { env_.emplace_back(name, value); }

 private:
  GuiRun inChild(const std::function<int(Script &)> &childMain, const std::vector<int> &answers, int timeoutMs);
  std::vector<std::pair<std::string, std::string>> env_;
  vldtest::TempDir dir_;
};

// A test server with node NODE1 (password SECRET, expired when asked) on the
// first free port from firstPort on (each test program its own range), or
// null when none would start.
std::unique_ptr<vldsrv::TestServer> startTestServer(uint16_t firstPort, bool expired = false);
// The options that point the client at the server as NODE1.
std::string serverOptions(const vldsrv::TestServer &server);

// The text of a control in the active modal dialog, or "" when missing.
std::string dialogText(int id);

// The columns of a report list that do not fit their header's text in the
// list's font with room for the edges and the sort mark (a "Modified" or
// "Created" column: a full date and time), as "'Header' width<need " each;
// "" when all fit.
std::string cutColumns(CListCtrl &list);

// A window manager (openbox) on the test's display for the life of the
// object: it tells the client the sizes of its frames and gives the
// keyboard's focus to the window it activates, as on a person's screen.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager &) = delete;
  WindowManager &operator=(const WindowManager &) = delete;
  // Once it answers a request for a window's frame sizes (up to a minute on
  // a loaded machine), or false when it never did.
  bool ready();

 private:
  void start();
  int pid_ = -1;
};

}  // namespace vldguitest
