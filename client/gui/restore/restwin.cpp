// The restore selection window: what sets it apart from the other
// selection windows (its bar with the point in time, the choice between
// active and all versions, its list's columns and sorting, the options
// record), and the window set through which the restore and retrieve
// controllers open their windows, progress, destination dialog, estimate
// and list of interrupted restores. Every handler that touches the model
// takes its busy lock first and drops the request when it is busy.

#include "restview.h"
#include "vdmsgnum.h"

#include "estdlg.h"
#include "guictl.h"
#include "guifind.h"
#include "guirc.h"
#include "guiutil.h"
#include "ntfileio.h"
#include "restcont.h"
#include "restdlg.h"
#include "restprmt.h"
#include "restprog.h"
#include "retrview.h"
#include "sysdlgs.h"
#include "vddate.h"
#include "veqpsqry.h"

#include <cstdio>

namespace {

// Opens the restore and retrieve windows and turns their clicks into controller messages. The
// window set opens a form through a document template and only then stores the controller in it,
// so handlers that message the controller directly test it for null. The controller lends the form
// its records and model by pointer, and the first model also brings the list's columns. The choice
// of versions passes from the menu through the frame to the form and on to the controller.
constexpr int kStrTitle = 15490, kStrRestore = 15491, kStrEstimate = 15492, kStrPointInTime = 15497,
              kStrHelp = 15820;

}  // namespace

// ---------------------------------------------------------------- panes

IMPLEMENT_DYNCREATE(DRestoreTreeView, DSelectionTreePane)
IMPLEMENT_DYNCREATE(DRestoreListView, DSelectionListPane)

int DRestoreListView::compareNodes(TreeNode a, TreeNode b, int column) {
  if (column <= 2) return DListArrayView::compareNodes(a, b, column);
  DTreeItem *x = model_->cgGetItem(a), *y = model_->cgGetItem(b);
  // An item without its record sorts after those with one.
  const bool hasX = x && x->attributes && (column != 4 || x->srvAttributes);
  const bool hasY = y && y->attributes && (column != 4 || y->srvAttributes);
  // A missing record counts 1: x missing against y present gives 1 - 0 = 1, so x goes behind, and
  // two missing ones give 0. Past this line both records can be dereferenced.
  if (!hasX || !hasY) return (hasX ? 0 : 1) - (hasY ? 0 : 1);
  if (column == 3) return compareCreateTimes(*x->attributes, *y->attributes);
  if (column == 4) {
    ServerDate da = x->srvAttributes->insDate, db = y->srvAttributes->insDate;
    return dateCompare(&da, &db);
  }
  return compareClassNames(*x->attributes, *y->attributes);
}

// False leaves columns 0 to 2 and unknown ones to the caller. True claims the column even when a
// record is missing, and out then stays as the caller passed it.
bool DRestoreListView::columnText(TreeNode n, int column, char *out, size_t size) {
  if (column < 3 || column > 5) return false;
  DTreeItem *it = model_ ? model_->cgGetItem(n) : nullptr;
  if (!it || !it->attributes) return true;
  if (column == 3) {
    createTimeText(*it->attributes, out, size);
  } else if (column == 4) {
    if (!it->srvAttributes) return true;
    // dateFormatDateTime() is given no length, so it writes to a buffer of the full text size, and
    // snprintf then cuts the result to the caller's size.
    char text[DATE_TIME_TEXT_SIZE] = "";
    ServerDate d = it->srvAttributes->insDate;
    dateFormatDateTime(&d, text);
    std::snprintf(out, size, "%s", text);
  } else if (it->attributes->mgmtClass && it->attributes->mgmtClass->name) {
    std::snprintf(out, size, "%s", it->attributes->mgmtClass->name);
  }
  return true;
}

// ---------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DChildRestoreTreeFrame, DSelectionTreeFrame)

BEGIN_MESSAGE_MAP(DChildRestoreTreeFrame, DSelectionTreeFrame)
ON_COMMAND(rwid::kShowActive, OnShowActive)
ON_COMMAND(rwid::kShowAll, OnShowAll)
END_MESSAGE_MAP()

DSelectionTreeFrame::Layout DChildRestoreTreeFrame::layout() const {
  using namespace rwid;
  return {kTemplate,
          {{kPointInTime, GUI_HELP_BASE + kPointInTime},
           {kOptions, GUI_HELP_BASE + kOptions},
           {kRestore, GUI_HELP_BASE + kRestore},
           {kEstimate, GUI_HELP_BASE + kEstimate},
           {kHelp, GUI_HELP_BUTTON}},
          RUNTIME_CLASS(DRestoreTreeView),
          RUNTIME_CLASS(DRestoreListView),
          RUNTIME_CLASS(DRestoreByTree),
          rcode::kClose,
          {kOptions, kPointInTime},
          true};
}

// Null when there is no form yet or it is of another class; callers must test the result.
DRestoreByTree *DChildRestoreTreeFrame::RestoreForm() const { return dynamic_cast<DRestoreByTree *>(form); }

// 32799 shows the active versions, 32798 all of them; the user is asked
// before the window reloads.
void DChildRestoreTreeFrame::switchVersions(int all) {
  DRestoreByTree *window = RestoreForm();
  // Choosing the set already shown ends here, so the question is put only for a real change.
  if (all == displayMode || !window) return;
  if (guiMessageBox(MSG_5156_WINDOW_IS_FILLED_AGAIN, GUI_MB_YESNO_DEFAULT_NO) != 1) return;
  // Set before showVersionChecks(), which reads it. Any answer but 1 has returned above, leaving
  // mode, menu and panes as they were.
  displayMode = all;
  showVersionChecks();
  window->cgSetShowInactive(all);
}

// The menu is shared by every restore window: it shows this one's choice.
void DChildRestoreTreeFrame::showVersionChecks() {
  CMenu *menu = AfxGetMainWnd() ? AfxGetMainWnd()->GetMenu() : nullptr;
  if (!menu) return;
  // The two items work as a pair: mode 0 checks 32799 and clears 32798, mode 1 does the reverse.
  menu->CheckMenuItem(rwid::kShowAll, MF_BYCOMMAND | (displayMode ? MF_CHECKED : MF_UNCHECKED));
  menu->CheckMenuItem(rwid::kShowActive, MF_BYCOMMAND | (displayMode ? MF_UNCHECKED : MF_CHECKED));
}

// ----------------------------------------------------------------- form

IMPLEMENT_DYNCREATE(DRestoreByTree, DSelectionFormBase)

BEGIN_MESSAGE_MAP(DRestoreByTree, DSelectionFormBase)
ON_BN_CLICKED(rwid::kRestore, cgRun)
ON_BN_CLICKED(rwid::kOptions, cgOptions)
ON_BN_CLICKED(rwid::kEstimate, cgEstimate)
ON_BN_CLICKED(rwid::kPointInTime, cgChoosePointInTime)
ON_BN_CLICKED(rwid::kHelp, OnHelpButton)
ON_COMMAND(rwid::kFind, cgFind)
ON_COMMAND(rwid::kObjectInfo, cgObjectInfo)
END_MESSAGE_MAP()

DRestoreByTree::DRestoreByTree() : DSelectionFormBase(rwid::kTemplate, kStrTitle) {}

void DRestoreByTree::OnInitialUpdate() {
  DSelectionTreeFrame *f = Frame();
  // barTexts() writes through this pointer, so it must be set first. Without a frame it stays null
  // and the methods that fill the bar return early.
  dialogBar = f ? &f->dialogBar : nullptr;
  DSelectionFormBase::OnInitialUpdate();
  barTexts();
}

void DRestoreByTree::barTexts() {
  if (!dialogBar) return;
  dialogBar->SetDlgItemText(rwid::kRestore, guiGetMessageText(kStrRestore));
  dialogBar->SetDlgItemText(rwid::kEstimate, guiGetMessageText(kStrEstimate));
  dialogBar->SetDlgItemText(rwid::kHelp, guiGetMessageText(kStrHelp));
  dialogBar->SetDlgItemText(rwid::kPointInTime, guiGetMessageText(kStrPointInTime));
}

// Keeps the caller's pointers, not copies, so date and flag must live as long as the window may
// use them.
void DRestoreByTree::cgSetPointInTime(DcgDateTime *date, int *on, int supported) {
  pitDate = date;
  pitOn = on;
  pitSupported = supported;
  cgShowPointInTime();
}

void DRestoreByTree::cgShowPointInTime() {
  if (!dialogBar) return;
  const char *text = " ";
  // A date shows only when it is supported, the flag is exactly 1 and the text is not null;
  // otherwise the blank replaces any earlier date. The button depends on support alone, so a date
  // can be chosen while none is set.
  if (pitSupported && pitOn && *pitOn == 1 && pitDate && pitDate->cgGetText()) text = pitDate->cgGetText();
  dialogBar->SetDlgItemText(rwid::kPitText, text);
  if (CWnd *button = dialogBar->GetDlgItem(rwid::kPointInTime)) button->EnableWindow(pitSupported ? TRUE : FALSE);
}

// A refill gives the panes the same owner again: this form.
void DRestoreByTree::cgSetDataModel(DTreeDataSource *newModel, int) {
  DSelectionTreeFrame *f = Frame();
  // Returning here leaves the former model in place, because nothing has been changed yet.
  if (!newModel || !f || !f->treePane || !f->listPane) return;
  model_ = newModel;
  model_->cgSetOptions(model_->cgGetOptions() | GUI_OPT_ANY_ENTRY);
  // The panes need the new model before cgFillRoot() can load the root from it.
  guiAttachSelectionModel(f, this, model_, controller);
  guiLoadSelectionPictures(f, true);
  f->treePane->cgFillRoot();
  // Keys reach the tree at once, as in the backup and archive windows.
  f->TakeFocusInTree();
  // The columns follow the first fill, once.
  if (columnsInserted_) return;
  columnsInserted_ = true;
  // An entry's position is the column number that compareNodes() and columnText() test: the fourth
  // entry is column 3, the fifth column 4, whose heading a derived window can replace. Reordering
  // entries means changing both methods; adding one also means changing columnCount().
  guiInsertSelectionColumns(f->listPane, {{15101, 175},
                                          {15102, 80},
                                          {15103, 110},
                                          {15104, 110},
                                          {insertDateColumnText(), 110},
                                          {15105, 100}});
}

// model_ and columnsInserted_ keep their values, so a later cgSetDataModel() does not insert the
// columns a second time.
void DRestoreByTree::cgResetPanes() {
  DSelectionTreeFrame *f = Frame();
  if (!f || !f->treePane || !f->listPane) return;
  f->treePane->cgDeleteAllItems();
  f->listPane->cgClearList();
}

void DRestoreByTree::cgRun() { sendLocked(rcode::kRun); }

void DRestoreByTree::cgEstimate() { sendLocked(runcode::kEstimate); }

void DRestoreByTree::cgOptions() {
  // The dialog works on the controller's own record, so no message has to follow it.
  if (optionsRecord) cgRunRestoreOptionsDialog(optionsRecord, this, optionsMode());
}

void DRestoreByTree::cgCloseRequest() {
  // The lock covers only the closing of the companion windows and is released before the
  // controller is told. When the model is busy they are left alone, but the close code is still
  // sent.
  if (model_ && model_->cgLock()) {
    closeCompanions();
    model_->cgUnlock();
  }
  if (controller) controller->cgMessage(rcode::kClose, reinterpret_cast<intptr_t>(this));
}

void DRestoreByTree::cgSetShowInactive(int showAll) {
  // The message carries 0 as its argument, so the choice travels in this field and must be stored
  // before sending.
  showInactiveArgument = showAll;
  if (controller) controller->cgMessage(rcode::kAllVersions, 0);
}

void DRestoreByTree::cgChoosePointInTime() {
  if (!pitDate || !pitOn || !pitSupported) return;
  // A nonzero result ends the request with no message, so the controller is told only of a
  // completed choice.
  if (guiRunRestoreChoice(pitDate, pitOn) != 0) return;
  cgShowPointInTime();
  if (controller) controller->cgMessage(rcode::kNewPointInTime, 0);
}

void DRestoreByTree::OnHelpButton() { AfxGetApp()->WinHelp(GUI_HELP_BASE + helpButton(), HELP_CONTEXT); }

// ------------------------------------------------------------- opening

DRestoreByTree *guiOpenRestoreKindWindow(UINT docTemplate, const CRuntimeClass *viewClass, CWnd *hubView) {
  auto *app = guiApp();
  if (!app) return nullptr;
  CView *view = app->OpenView(guiFindDocTemplate(docTemplate), viewClass);
  // The cast gives null for a failed open as well as for a view of another class. The controller
  // is not yet set when this function returns.
  auto *window = dynamic_cast<DRestoreByTree *>(guiTakeSelectionForm(view, nullptr));
  if (!window) return nullptr;
  window->hubView = hubView;
  if (auto *frame = dynamic_cast<DChildRestoreTreeFrame *>(window->Frame())) frame->showVersionChecks();
  return window;
}

DRestoreByTree *cgOpenRestoreWindow(CWnd *, CWnd *hubView) {
  return guiOpenRestoreKindWindow(rwid::kDocTemplate, RUNTIME_CLASS(DRestoreByTree), hubView);
}

// ---------------------------------------------------------- window set

namespace {

class DcgRestoreWindowSet : public DRestoreWindowParts {
 public:
  DcgRestoreWindow *cgOpenRestoreWindow(int modelKind, DcgController *controller) override {
    auto *main = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
    // Read before opening, since the new MDI child would otherwise be the active one.
    CWnd *hub = main ? main->MDIGetActive() : nullptr;
    DRestoreByTree *window = nullptr;
    // The :: picks the free function; without it the name would find this method. An unknown model
    // kind leaves window null.
    if (modelKind == GUI_MODEL_RESTORE) window = ::cgOpenRestoreWindow(main, hub);
    else if (modelKind == GUI_MODEL_RETRIEVE) window = cgOpenRetrieveWindow(main, hub);
    if (window) window->controller = controller;
    return window;
  }
  void cgEstimate(DcgRestoreWindow *owner, DTreeDataSource *model) override {
    // DcgRestoreWindow is no CWnd itself, so the cast crosses to the other base of the form.
    cgRunEstimationDialog(dynamic_cast<CWnd *>(owner), model);
  }
  int cgChooseRestartable(const std::vector<DcgRestartRow> &rows, uint32_t *index) override {
    std::vector<DRestartDialogRow> shown;
    shown.reserve(rows.size());
    // Each row carries its index in the server's list, which may differ from its position in the
    // vector.
    for (const DcgRestartRow &r : rows)
      shown.push_back({r.source ? r.source : "", r.started, static_cast<int>(r.index)});
    int chosen = 0;
    const int rc = cgRunRestartableRestoreDialog(nullptr, nullptr, shown, &chosen);
    // Only 0 and GUI_RESTART_DELETE count as answers; any other code becomes a cancel and leaves
    // *index untouched.
    if (rc != 0 && rc != GUI_RESTART_DELETE) return GUI_RESTART_CANCELLED;
    if (index) *index = static_cast<uint32_t>(chosen);
    return rc == 0 ? GUI_RESTART_CHOSEN : GUI_RESTART_DELETE;
  }
};

// A static object, so the pointer registered at start-up stays valid while the program runs.
DcgRestoreWindowSet g_restoreSet;

}  // namespace

DcgRestoreWindows *guiRestoreWindowSet() { return &g_restoreSet; }

void guiInstallRestoreWindows() { guiSetRestoreWindows(&g_restoreSet); }
