// What the end-to-end tests of the selection windows share: the test server
// started on a free port, the texts and states of a window's controls, the
// active MDI child, tree items by name, and where window pictures go.
#pragma once

#include "afxtest.h"
#include "guiprompt.h"
#include "testserver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace selwintest {

// The test server's set-up of the window tests: node NODE1 with the
// password SECRET, capabilities 5 and 6.
vldsrv::ServerConfig nodeServerConfig();

// The client's options for the test server at port: language, node name
// and address, one line each.
std::string clientOptions(uint16_t port);

// The client of runner on drives C: (the root, "SYSTEM") and D: (the folder
// d, NTFS, "DATA"), its options naming the test server at port.
template <class Runner>
void useDataDrive(Runner &runner, const std::string &d, uint16_t port) {
  runner.setEnv("VLDPLAT_DRIVES", "C=/,label=SYSTEM;D=" + d + ",type=NTFS,label=DATA");
  runner.writeOptions(clientOptions(port));
}

// The server of cfg started on the first free port from first plus a share
// of the process id below spread (test programs running side by side take
// different ports); the option TCPPORT takes ports up to 32767. Null when
// no port was free.
std::unique_ptr<vldsrv::TestServer> startServer(vldsrv::ServerConfig cfg, uint16_t first, uint16_t spread);

// Whether text holds what.
bool has(const std::string &text, const std::string &what);
// The rest of the log's first line that starts with key; "<missing>"
// without one.
std::string lineOf(const std::string &log, const std::string &key);

// The text of the control id below parent; "<none>" without one.
std::string textOf(CWnd *parent, int id);
// "on", "off", or "none" without the control.
std::string enabledOf(CWnd *parent, int id);

// What is wrong with the layout of a window's dialog bar as the frame now
// shows it: a visible control that overlaps another or reaches past the
// frame's right edge, or a button too narrow for its icon beside its text
// (the icon would cover the text). "none" when nothing is.
std::string barLayoutFaults(CWnd *bar, CWnd *frame);

// The active MDI child of the main frame as a Frame, or null.
template <class Frame>
Frame *activeFrame() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  return mdi ? dynamic_cast<Frame *>(mdi->MDIGetActive()) : nullptr;
}

// The first child of parent whose text holds part, or null.
HTREEITEM childNamed(CTreeCtrl &t, HTREEITEM parent, const std::string &part);

// Where pictures of the windows go: the folder named by
// VLDGUI_BACKUP_PICTURES, else fallback (the run's own folder).
std::string pictureFolder(const std::string &fallback);

// Whether the hub is the active, visible child of the main frame.
bool hubShown();

// Signs on with the password "secret" in the client's prompt, then runs
// step once the hub is up (start-up goes on after the prompt closes; on a
// busy machine the next idle moment can come before the hub is there).
// Script is the robot's script of the client run (vldguitest::Script, whose
// whenReady is found with it).
template <class Script>
void signOnThen(Script s, std::function<void()> step) {
  s.robot->Then([s, step]() mutable {
    CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
    CTestRobot::Click(CTestRobot::Active(), IDOK);
    whenReady(s, hubShown, step, "the hub");
  });
}

// Runs step once the main frame's active child is a Frame, with frame the
// window's state that step needs (a pane filled, say) when given.
template <class Frame, class Script>
void whenFrameActive(Script s, std::function<void()> step, std::function<bool(Frame *)> ready = nullptr) {
  whenReady(
      s, [ready]() { Frame *f = activeFrame<Frame>(); return f && (!ready || ready(f)); }, step,
      "the window to open");
}

}  // namespace selwintest
