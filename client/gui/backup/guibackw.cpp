// The backup selection window: what sets it apart from the other selection
// windows (its bar with the type list, its title, columns and status line,
// the run options and the keys and sorting of its list). Every handler that
// touches the model takes its busy lock first and drops the request when
// the model is busy.

#include "guibackw.h"

#include "guictl.h"
#include "guirunopt.h"
#include "guirc.h"
#include "guiutil.h"
#include "ntfileio.h"
#include "veqpsqry.h"

#include <cstdio>

namespace {

constexpr int kStrTitle = 15287, kStrBackup = 15282, kStrEstimate = 15283, kStrHelp = 15820;

}  // namespace

// ---------------------------------------------------------------- panes

IMPLEMENT_DYNCREATE(DBackupTreeView, DSelectionTreePane)
IMPLEMENT_DYNCREATE(DBackupListView, DSelectionListPane)
IMPLEMENT_DYNAMIC(DSelectionListView, DBackupListView)

BOOL DBackupListView::PreTranslateMessage(MSG *msg) {
  // Starting after -1, the search finds the topmost selected row, or gives -1 when none is
  // selected. Returning TRUE consumes the key in every case, also when nothing is selected or the
  // model is busy, so the list control never handles Space itself.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_SPACE && CWnd::GetFocus() == this) {
    const int index = GetListCtrl().GetNextItem(-1, LVNI_SELECTED);
    // The lock is tried last, so it is taken only when there is a row to toggle, and each lock
    // that succeeds is paired with the unlock below.
    if (index >= 0 && model_ && model_->cgLock()) {
      cgToggleListSelection(index, NodeOf(index), GUI_SEL_NONE, 0);
      model_->cgUnlock();
    }
    return TRUE;
  }
  return DSelectionListPane::PreTranslateMessage(msg);
}

// Columns 0 to 2 keep the base ordering; the later ones compare the file attributes of the two
// items.
int DBackupListView::compareNodes(TreeNode a, TreeNode b, int column) {
  if (column <= 2) return DListArrayView::compareNodes(a, b, column);
  DTreeItem *x = model_->cgGetItem(a), *y = model_->cgGetItem(b);
  const FioAttrib *fa = x ? x->attributes : nullptr, *fb = y ? y->attributes : nullptr;
  // An item without attributes compares as greater: if only a lacks them the result is 1 - 0 = 1,
  // if only b does it is 0 - 1 = -1, and if both do it is 0. Past this line both pointers can be
  // dereferenced.
  if (!fa || !fb) return (fa ? 0 : 1) - (fb ? 0 : 1);
  if (column == 3) return compareCreateTimes(*fa, *fb);
  // This class shows four columns, 0 to 3, so column 4 matters to DSelectionListView, which has
  // five and inherits this comparison.
  if (column == 4) return compareClassNames(*fa, *fb);
  return 0;
}

// False means that this class supplies no text for the cell. An item without attributes still
// returns true, with out left as the caller passed it.
bool DBackupListView::columnText(TreeNode n, int column, char *out, size_t size) {
  DTreeItem *it = model_ ? model_->cgGetItem(n) : nullptr;
  if (column != 3 || !it) return false;
  if (it->attributes) createTimeText(*it->attributes, out, size);
  return true;
}

// Fills only column 4 and passes the rest down, so the creation date in column 3 still comes from
// DBackupListView.
bool DSelectionListView::columnText(TreeNode n, int column, char *out, size_t size) {
  if (column != 4) return DBackupListView::columnText(n, column, out, size);
  DTreeItem *it = model_ ? model_->cgGetItem(n) : nullptr;
  if (!it) return false;
  const MgmtClass *c = it->attributes ? it->attributes->mgmtClass : nullptr;
  // The name goes in as an argument, not as the format, so a percent sign in it is printed
  // literally; a name longer than size - 1 characters is cut and still terminated.
  std::snprintf(out, size, "%s", c && c->name ? c->name : "");
  return true;
}

// ---------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DChildBackupTreeFrame, DSelectionTreeFrame)

BEGIN_MESSAGE_MAP(DChildBackupTreeFrame, DSelectionTreeFrame)
ON_COMMAND(bwid::kHelp, OnBarButton)
END_MESSAGE_MAP()

DSelectionTreeFrame::Layout DChildBackupTreeFrame::layout() const {
  using namespace bwid;
  // The values are matched to the fields of Layout by position, so their order must follow that
  // struct. Each control is paired with its help number, GUI_HELP_BASE plus its own id, except the
  // help button, which uses GUI_HELP_BUTTON.
  return {kTemplate,
          {{kTypeCombo, GUI_HELP_BASE + kTypeCombo},
           {kBackup, GUI_HELP_BASE + kBackup},
           {kOptions, GUI_HELP_BASE + kOptions},
           {kEstimate, GUI_HELP_BASE + kEstimate},
           {kHelp, GUI_HELP_BUTTON}},
          RUNTIME_CLASS(DBackupTreeView),
          RUNTIME_CLASS(DBackupListView),
          RUNTIME_CLASS(DBackupByTree),
          bcode::kClose,
          {kOptions},
          true};
}

// ----------------------------------------------------------------- form

IMPLEMENT_DYNAMIC(DSelectionForm, DSelectionFormBase)
IMPLEMENT_DYNCREATE(DBackupByTree, DSelectionForm)

BEGIN_MESSAGE_MAP(DBackupByTree, DSelectionForm)
ON_BN_CLICKED(bwid::kBackup, cgRun)
ON_BN_CLICKED(bwid::kEstimate, cgEstimate)
ON_BN_CLICKED(bwid::kOptions, cgOptions)
ON_BN_CLICKED(bwid::kHelp, OnHelpButton)
ON_COMMAND(frcmd::kFind, cgFind)
ON_COMMAND(bwid::kObjectInfo, cgObjectInfo)
END_MESSAGE_MAP()

DBackupByTree::DBackupByTree() : DSelectionForm(bwid::kTemplate, kStrTitle) {}

// HELP_CONTEXT makes WinHelp read the first argument as a topic number. Its low word, 0x06EA, is
// 1770, the same number as bwid::kHelp.
void DBackupByTree::OnHelpButton() { AfxGetApp()->WinHelp(0x800006EA, HELP_CONTEXT); }

void DBackupByTree::OnInitialUpdate() {
  DSelectionForm::OnInitialUpdate();
  DSelectionTreeFrame *f = Frame();
  if (!f) return;
  // These controls sit on the frame's dialog bar, not on the form, hence the need for the frame.
  // The options button is not in the table, so its text is not set here.
  const std::pair<UINT, int> texts[] = {
      {bwid::kBackup, kStrBackup}, {bwid::kEstimate, kStrEstimate}, {bwid::kHelp, kStrHelp}};
  for (const auto &[id, text] : texts) f->dialogBar.SetDlgItemText(static_cast<int>(id), guiGetMessageText(text));
}

// Looks in the frame's bar, or in the form itself when there is no frame. The result is null when
// the control is missing or is not a combo box object, so callers test it.
CComboBox *DBackupByTree::typeCombo() const {
  DSelectionTreeFrame *f = Frame();
  CWnd *w = f ? f->dialogBar.GetDlgItem(bwid::kTypeCombo) : GetDlgItem(bwid::kTypeCombo);
  return dynamic_cast<CComboBox *>(w);
}

// Runs whenever the controller hands over new choices, so the old rows are cleared first. Rows are
// added in the order of choices_.types, and cgRun reports the row number as typeIndex, so the two
// orders must stay the same.
void DBackupByTree::cgFillTypeList() {
  CComboBox *combo = typeCombo();
  if (!combo) return;
  combo->ResetContent();
  for (const auto &t : choices_.types) combo->AddString(guiGetMessageText(static_cast<int>(t.message)));
  combo->SetCurSel(0);
}

// Without a model, a frame and both panes nothing changes, and model_ keeps its former value. The
// column table has four entries, matching columnCount() of DBackupListView.
void DBackupByTree::cgSetDataModel(DTreeDataSource *model) {
  DSelectionTreeFrame *f = Frame();
  if (!model || !f || !f->treePane || !f->listPane) return;
  model_ = model;
  guiWireSelectionPanes(f, this, model, controller, {{{15101, 175}, {15102, 80}, {15103, 110}, {15104, 110}}, true});
}

void DBackupByTree::cgSetStatus(const char *text) { setStatus(text); }

// The type chosen in the bar goes with the choices the controller reads.
void DBackupByTree::cgRun() {
  DSelectionLock lock(model_);
  if (!lock.held()) return;
  CComboBox *combo = typeCombo();
  const int index = combo ? combo->GetCurSel() : 0;
  // GetCurSel gives -1 when no row is selected. That becomes 0, the first type; cast directly to
  // uint8_t it would turn into 255.
  choices_.typeIndex = static_cast<uint8_t>(index > 0 ? index : 0);
  // Read before the call, so that the handle is still known afterwards even if the window is
  // closed while the controller handles the message.
  HWND self = GetSafeHwnd();
  if (controller) controller->cgMessage(bcode::kBackup, reinterpret_cast<intptr_t>(this));
  releaseAfterCall(lock, self);
}

void DBackupByTree::cgCloseRequest() {
  DSelectionLock lock(model_);
  if (!lock.held()) return;
  find.cgCloseAll();
  // Unlike cgRun, which holds the lock across its message, this gives it up before the controller
  // is told. The message comes last, and no member is touched after it.
  lock.release(true);
  if (controller) controller->cgMessage(bcode::kClose, reinterpret_cast<intptr_t>(this));
}

// The options dialog edits a copy; only OK writes the five choices back
// (the mask of what the server fixes is only shown).
void DBackupByTree::cgOptions() {
  // No lock is taken, since only choices_ is read and written, not the model. The numbered fields
  // must pair up the same way in both directions: option3, for example, carries memoryEfficient
  // into the dialog and back out.
  BackupRunOptions o{};
  o.disableMask = choices_.forcedMask;
  o.option1 = static_cast<int32_t>(choices_.compression);
  o.option2 = static_cast<int32_t>(choices_.compressAlways);
  o.option3 = static_cast<int32_t>(choices_.memoryEfficient);
  o.option4 = static_cast<int32_t>(choices_.skipNtSecurityCrc);
  o.option5 = static_cast<int32_t>(choices_.skipNtPermissions);
  HWND self = GetSafeHwnd();
  if (DBackupOptionsDialog::RunModal(&o, this) != 0 || !CWnd::FromHandle(self)) return;
  choices_.compression = static_cast<uint32_t>(o.option1);
  choices_.compressAlways = static_cast<uint32_t>(o.option2);
  choices_.memoryEfficient = static_cast<uint32_t>(o.option3);
  choices_.skipNtSecurityCrc = static_cast<uint32_t>(o.option4);
  choices_.skipNtPermissions = static_cast<uint32_t>(o.option5);
}

// ------------------------------------------------------------- opening

DBackupByTree *cgOpenBackupWindow(CWnd *owner) {
  // Null when the running application is not a DClientAppBase, which is the class that offers
  // OpenView.
  auto *app = guiApp();
  if (!app) return nullptr;
  CView *view = app->OpenView(guiFindDocTemplate(bwid::kDocTemplate), RUNTIME_CLASS(DBackupByTree));
  return dynamic_cast<DBackupByTree *>(guiTakeSelectionForm(view, owner));
}

// The caller picks the template and the form class, where cgOpenBackupWindow fixes both. The cast
// gives null if no view was made or if the view is not a DSelectionForm.
DSelectionForm *guiOpenSelectionFrame(CDocTemplate *tmpl, const CRuntimeClass *formClass, CWnd *owner) {
  return dynamic_cast<DSelectionForm *>(guiTakeSelectionForm(guiOpenWorkView(tmpl, formClass), owner));
}
