// Test hooks of the window layer: a robot that plays the user when a loop
// goes idle, recorders that answer message boxes and take help calls in
// place of a person and a help viewer, and pictures of windows as PNG.
// Only tests install them; the client never does.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "afxwin.h"

struct AfxMessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type;
  int answer;
};

// While one lives, message boxes are recorded and answered from its queue
// (the first button of the kind when the queue is empty) instead of shown.
class CTestMessageBoxes {
 public:
  CTestMessageBoxes();
  ~CTestMessageBoxes();
  CTestMessageBoxes(const CTestMessageBoxes &) = delete;
  CTestMessageBoxes &operator=(const CTestMessageBoxes &) = delete;
  void Answer(int id) { answers_.push_back(id); }
  const std::vector<AfxMessageBoxRecord> &Records() const { return records_; }
  int Take(const AfxMessageBoxRecord &asked);

 private:
  std::deque<int> answers_;
  std::vector<AfxMessageBoxRecord> records_;
};

struct AfxHelpRecord {
  std::string file;
  UINT command;
  DWORD_PTR data;
};

// Help calls land here; there is no help viewer on this platform.
const std::vector<AfxHelpRecord> &AfxHelpRecords();
void AfxClearHelpRecords();
void AfxRecordHelp(LPCTSTR file, UINT command, DWORD_PTR data);

// The scripted user. Each step runs when a loop is idle (nothing posted,
// no native event waiting); a modal loop that goes idle with no step left
// is ended with -1 and the robot records the failure with the window tree.
class CTestRobot {
 public:
  CTestRobot();
  ~CTestRobot();
  CTestRobot(const CTestRobot &) = delete;
  CTestRobot &operator=(const CTestRobot &) = delete;

  void Then(std::function<void()> step) { steps_.push_back(std::move(step)); }
  BOOL Done() const { return steps_.empty(); }
  const std::string &Failure() const { return failure_; }

  // The actions, for use inside steps; the window is the active modal
  // dialog or frame the step sees. Each goes through the native event path.
  static CWnd *Active();
  static CWnd *Find(CWnd *parent, int id);
  static BOOL Click(CWnd *parent, int id);
  static BOOL Type(CWnd *parent, int id, LPCTSTR text);
  static BOOL Select(CWnd *parent, int id, int index);
  static BOOL Key(CWnd *target, UINT vk);
  // A click of the left (or right) button at a point of w's client area,
  // on the native window under that point.
  static BOOL ClickAt(CWnd *w, CPoint point, BOOL right = FALSE);
  // A click on a list control's column header.
  static BOOL ClickColumn(CWnd *parent, int id, int column);
  static BOOL Menu(CWnd *frame, UINT command);
  // The window tree under w, one window per line, for failure reports.
  static std::string Dump(CWnd *w, int depth = 0);

 private:
  void OnIdle(CWnd *modalLoop);
  std::deque<std::function<void()>> steps_;
  std::string failure_;
};

// Saves a picture of a top-level window (with its children) as PNG.
BOOL AfxSaveWindowPicture(CWnd *window, LPCTSTR pngPath);
// Runs the pump until the queue and the native events are drained.
void AfxPumpPending();
// Destroys every top-level window left and pumps until they are gone.
void AfxTestDestroyAllWindows();
