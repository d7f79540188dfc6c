// The estimation dialog and its runner.

#include "estdlg.h"

#include "estimat.h"
#include "guirc.h"
#include "guitree.h"
#include "pshooks.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cstdio>
#include <string>

namespace {

// Counts the selected objects in a visible dialog and shows their number, size and estimated
// transfer time. The runner creates the dialog modeless, counts through a callback that refreshes
// the figures, and then enters a modal loop until the user closes it. One button serves as Stop
// during the count and as Close afterwards, with counted_ deciding which.
constexpr UINT kTemplate = 3000, kCountLabel = 1507, kSizeLabel = 1509, kTimeLabel = 1511, kBasisLabel = 1513;
constexpr DWORD kHelpDialog = 0x800005E1;
constexpr size_t kSizeField = 62;

// The caption's second half by the model's kind.
int captionKind(int kind) {
  // Zero means that the kind has no second half, and the caption then ends after its first part. A
  // missing model arrives as -1 and takes that path.
  switch (kind) {
  case GUI_MODEL_BACKUP:
  case 1: return 15657;
  case GUI_MODEL_ARCHIVE: return 15658;
  case GUI_MODEL_ARCHIVE_DELETE: return 15664;
  case 5: return 15659;
  case 6: return 15660;
  default: return 0;
  }
}

std::string grouped(Num64 n) {
  char buffer[kSizeField + 2] = "";
  const char *t = numFormatThousands(n.hi, n.lo, buffer, sizeof buffer);
  return t ? t : "";
}

}  // namespace

BEGIN_MESSAGE_MAP(DEstimationDialog, CDialog)
ON_BN_CLICKED(estids::kStop, OnStopOrClose)
ON_BN_CLICKED(estids::kForget, OnForget)
ON_BN_CLICKED(estids::kHelp, OnHelpButton)
END_MESSAGE_MAP()

DEstimationDialog::DEstimationDialog(CWnd *parent, DTreeDataSource *model)
    : CDialog(kTemplate, parent), model_(model) {}

void DEstimationDialog::setMessage(UINT id, int message) {
  if (CWnd *c = GetDlgItem(static_cast<int>(id))) guiSetWindowText(c, guiGetMessageText(message));
}

BOOL DEstimationDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  objectCount_ = 0;
  totalSize_ = Num64{};
  std::string caption = guiGetMessageText(MSG_15656_ESTIMATE);
  if (const int kind = captionKind(model_ ? model_->cgGetKind() : -1)) caption += guiGetMessageText(kind);
  SetWindowText(caption.c_str());
  setMessage(estids::kStop, MSG_15650_CLOSE);
  setMessage(estids::kForget, MSG_15665_RESET_STATISTICS);
  setMessage(estids::kHelp, MSG_15652_HELP);
  setMessage(kTimeLabel, MSG_15655_ESTIMATED_TRANSFER_TIME);
  setMessage(kSizeLabel, MSG_15654_TOTAL_SIZE_BYTES);
  setMessage(kCountLabel, MSG_15653_OBJECTS_SELECTED);
  // What the figure stands for: every selected object moved in full, at
  // the rates of this server's earlier runs; an incremental sends less.
  const int kind = model_ ? model_->cgGetKind() : -1;
  if (kind != GUI_MODEL_ARCHIVE_DELETE)
    setMessage(kBasisLabel, kind == GUI_MODEL_RESTORE || kind == GUI_MODEL_RETRIEVE ? MSG_15667_FOR_EVERY_SELECTED_OBJECT : MSG_15666_FOR_EVERY_SELECTED_OBJECT);
  return TRUE;
}

void DEstimationDialog::showCounts() {
  // The object count has 32 bits and fills the low half of the number, while the size uses both
  // halves.
  SetDlgItemText(estids::kCount, grouped(Num64{0, objectCount_}).c_str());
  SetDlgItemText(estids::kSize, grouped(totalSize_).c_str());
}

int DEstimationDialog::progress(uint32_t count, uint32_t high, uint32_t low, void *data) {
  auto *d = static_cast<DEstimationDialog *>(data);
  d->objectCount_ = count;
  d->totalSize_ = Num64{high, low};
  // Redrawing at every tenth object keeps the display cheap. Counting 27 objects one by one shows
  // 10 and 20, and the final 27 comes from Count once the calculation returns.
  if (count % 10 == 0) d->showCounts();
  psYield(0);
  // The flag is read after the yield, so a Stop handled during it ends the count at this object.
  return d->stopRequested_ == 1 ? RC_ABORT_BY_USER : 0;
}

int DEstimationDialog::Count() {
  setMessage(estids::kStop, MSG_15661_STOP);
  SetDlgItemText(estids::kCount, "0");
  SetDlgItemText(estids::kSize, "0");
  const bool deletion = model_ && model_->cgGetKind() == GUI_MODEL_ARCHIVE_DELETE;
  noEstimate_ = deletion ? 1 : 0;
  setMessage(estids::kTime, deletion ? MSG_15662_NOT_AVAILABLE : MSG_15663_COUNTING);
  DcgEstimate estimate;
  estimate.cgSetModel(model_);
  char text[32] = "";
  // The dialog passes itself as the callback's data. Without a model the result is -1 and is
  // treated like a stopped or failed count: the figures stay, and the time reads as not available.
  const int rc = model_ ? estimate.cgCalcEstimate(text, progress, this) : -1;
  showCounts();
  if (rc != 0) {
    noEstimate_ = 1;
    setMessage(estids::kTime, MSG_15662_NOT_AVAILABLE);
  } else {
    noEstimate_ = 0;
    SetDlgItemText(estids::kTime, text);
  }
  counted_ = 1;
  setMessage(estids::kStop, MSG_15650_CLOSE);
  return rc;
}

void DEstimationDialog::OnStopOrClose() {
  // During the count the click only leaves a request for the callback; the dialog stays open until
  // a further click after the count has ended.
  if (!counted_) {
    stopRequested_ = 1;
    setMessage(estids::kStop, MSG_15650_CLOSE);
    return;
  }
  closed_ = 1;
  if (ContinueModal()) EndModalLoop(IDOK);
}

void DEstimationDialog::OnForget() {
  // The stored statistics are not tied to one estimate object, so a temporary one can clear them.
  // The time on display is withdrawn as well.
  DcgEstimate().cgClearStored();
  noEstimate_ = 1;
  setMessage(estids::kTime, MSG_15662_NOT_AVAILABLE);
  guiEnableWindow(GetDlgItem(estids::kForget), 0);
}

void DEstimationDialog::OnHelpButton() { AfxGetApp()->WinHelp(kHelpDialog, HELP_CONTEXT); }

int cgRunEstimationDialog(CWnd *parent, DTreeDataSource *model) {
  DEstimationDialog dialog(parent ? parent : AfxGetMainWnd(), model);
  if (!dialog.Create(kTemplate, parent ? parent : AfxGetMainWnd())) return -1;
  dialog.SetNoEstimate(1);
  // The button stays disabled until a count has ended with a usable time.
  guiEnableWindow(dialog.GetDlgItem(estids::kForget), 0);
  dialog.ShowWindow(SW_SHOW);
  const int rc = dialog.Count();
  if (rc == 0 && dialog.NoEstimate() == 0) guiEnableWindow(dialog.GetDlgItem(estids::kForget), 1);
  // The count is over by now, so this loop only keeps the result on screen. The value returned is
  // the count's result, whichever way the dialog is closed.
  dialog.RunModalLoop();
  dialog.DestroyWindow();
  return rc;
}
