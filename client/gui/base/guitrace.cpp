/*
 * Shows trace output in a modeless window while gathering it in a line buffer that can be saved.
 * The trace reaches the collector through Callback, where kind 0 opens the window and kind 1 adds
 * text; text that arrives without a window is dropped. Dialog and collector point at each other,
 * so whichever ends first has to detach itself from the other.
 */
#include "guitrace.h"

#include "guiprompt.h"
#include "guirc.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cctype>
#include <string>

class DTraceDialog : public DBaseDialog {
 public:
  explicit DTraceDialog(DcgTraceCollector *owner) : DBaseDialog(guiids::kTraceDlg, nullptr, 0, 0), owner_(owner) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15905_TRACE);
    SetTextById(guiids::kTraceToggle, MSG_15020_STOP_TRACING);
    return TRUE;
  }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (LOWORD(wParam) == guiids::kTraceToggle) {
      if (owner_) {
        owner_->ToggleTracing();
        // The button names what the next click will do, not the present state.
        SetTextById(guiids::kTraceToggle, owner_->IsTracing() ? MSG_15020_STOP_TRACING : MSG_15024_START_TRACING);
      }
      return TRUE;
    }
    return DBaseDialog::OnCommand(wParam, lParam);
  }
  void AddLine(const std::string &text) {
    if (auto *list = dynamic_cast<CListBox *>(GetDlgItem(guiids::kTraceList))) list->AddString(text.c_str());
  }
  void PostNcDestroy() override {
    if (owner_) owner_->WindowGone();
    // The dialog is created with new and frees itself here, after its window is destroyed; nobody
    // else may delete it once Create has succeeded.
    delete this;
  }
  DcgTraceCollector *owner_;
};

// The buffer starts with one empty line, because Write appends to the last line and needs one to
// exist.
DcgTraceCollector::DcgTraceCollector() { lines_.Add(""); }

DcgTraceCollector::~DcgTraceCollector() {
  if (window_) {
    // Cleared first, since destroying the window leads to PostNcDestroy, which would otherwise
    // call back into this half-destroyed collector.
    window_->owner_ = nullptr;
    window_->DestroyWindow();
  }
}

int DcgTraceCollector::Callback(int kind, const char *text, void *collector) {
  auto *c = static_cast<DcgTraceCollector *>(collector);
  return c ? c->Output(kind, text) : 0;
}

int DcgTraceCollector::Output(int kind, const char *text) {
  if (kind == 0) return Open();
  if (kind == 1) return Write(text);
  return 0;
}

int DcgTraceCollector::Open() {
  if (open_) return 0;
  auto *dlg = new DTraceDialog(this);
  if (!dlg->Create(guiids::kTraceDlg, nullptr)) {
    delete dlg;
    return RC_NO_MEMORY;
  }
  dlg->ShowWindow(SW_SHOW);
  window_ = dlg;
  // Each newly opened window starts an empty buffer, so Save covers only the trace since then.
  lines_.Clear();
  lines_.Add("");
  open_ = 1;
  return 0;
}

// The window gets each piece at once, trimmed, as a row of its own; the buffer joins untrimmed
// pieces until one contains a newline. "ab " and then "cd\n" give two rows in the window but the
// single buffer line "ab cd ".
int DcgTraceCollector::Write(const char *text) {
  if (!window_ || !text) return 0;
  std::string piece = text;
  size_t b = 0, e = piece.size();
  while (b < e && std::isspace(static_cast<unsigned char>(piece[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(piece[e - 1]))) --e;
  window_->AddLine(piece.substr(b, e - b));
  const int last = lines_.Count() - 1;
  std::string line = std::string(lines_.Get(last)) + piece;
  const bool ended = piece.find('\n') != std::string::npos;
  for (char &c : line)
    if (c == '\n') c = ' ';
  lines_.Set(last, line.c_str());
  if (ended) lines_.Add("");
  return 0;
}

void DcgTraceCollector::ToggleTracing() {
  tracing_ = !tracing_;
  if (tracing_) trEnable();
  else trDisable();
}

int DcgTraceCollector::Save(const char *fileName) { return open_ ? lines_.WriteFile(fileName) : 0; }
