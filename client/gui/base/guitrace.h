// The trace window: when the trace file is "CONSOLE" the trace goes to a
// modeless dialog that shows each piece and keeps the lines.
#pragma once

#include "guictl.h"
#include "guiprof.h"

class DTraceDialog;

class DcgTraceCollector : public DcgController {
 public:
  DcgTraceCollector();
  ~DcgTraceCollector() override;
  // kind 0 opens the window, kind 1 writes, others nothing.
  virtual int Output(int kind, const char *text);
  // 0, or 102 when the window cannot be made.
  virtual int Open();
  virtual int Write(const char *text);
  virtual void ToggleTracing();
  // The lines to a file: WriteFile's result, 0 when never opened.
  virtual int Save(const char *fileName);

  DcgStringList &Lines() { return lines_; }
  DTraceDialog *Window() const { return window_; }
  int IsTracing() const { return tracing_; }
  void WindowGone() { window_ = nullptr; }

  // The callback installed with trSetOutputCallback.
  static int Callback(int kind, const char *text, void *collector);

 private:
  DcgStringList lines_;
  DTraceDialog *window_ = nullptr;
  int open_ = 0;
  int tracing_ = 1;
};

// The process's collector, made at start-up (none before and after).
DcgTraceCollector *guiTraceCollector();

// Template and control ids.
namespace guiids {
constexpr UINT kTraceDlg = 3059, kTraceList = 1714, kTraceToggle = 1715;
}  // namespace guiids
