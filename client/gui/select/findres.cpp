// The find results: the frame with its status line, the list with its rows,
// texts, sorting and selection commands, and the find parts of a selection
// window that open and close the dialog and the results.

#include "findres.h"

#include "guictl.h"
#include "guirc.h"
#include "ntfileio.h"
#include "psstr.h"

#include <cstdio>
#include <cstring>

namespace {

// The list's strip of state pictures is the tree's moved one place on, as
// the window layer's lists count them (see the backup window).
constexpr UINT kStateBitmap = 159, kObjectBitmap = 173;
constexpr COLORREF kMaskColour = RGB(255, 0, 0);
constexpr int kRowImage = 2;  // the file picture of the object images
constexpr int kSizeWidth = 15;
// A zero-based position in the main menu bar, not a command id, because setMainMenuWindowItem
// passes MF_BYPOSITION: putting another menu in front moves the target.
constexpr int kMenuWindow = 5;
constexpr DWORD kHelpTopic = 0x80000720;

struct Column {
  int text, width;
};
// The order here fixes the column numbers: name 0, path 1, size 2, last write 3. OnGetDispInfo,
// compareNodes and the sort commands rely on the same numbers, and columnCount() returns 4, so a
// change here has to be made in all of them.
constexpr Column kColumns[] = {{15101, 250}, {15106, 250}, {15102, 80}, {15103, 110}};

int titleOf(int kind) {
  switch (kind) {
  case GUI_MODEL_ARCHIVE: return 15802;
  case GUI_MODEL_ARCHIVE_DELETE: return 15810;
  case GUI_MODEL_RESTORE: return 15801;
  case GUI_MODEL_RETRIEVE: return 15803;
  default: return 15800;
  }
}

// Does nothing without a main window or a menu. DrawMenuBar is needed because changing an item of
// the menu bar itself does not repaint the bar.
void setMainMenuWindowItem(UINT state) {
  CWnd *main = AfxGetMainWnd();
  CMenu *menu = main ? main->GetMenu() : nullptr;
  if (!menu) return;
  menu->EnableMenuItem(static_cast<UINT>(kMenuWindow), MF_BYPOSITION | state);
  main->DrawMenuBar();
}

// Joins the two halves so that times compare as one number: high 1 and low 0 give 4294967296,
// above any value whose high half is 0.
uint64_t fileTimeValue(const FILETIME &t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

std::string fullPath(DTreeDataSource *model, TreeNode n) {
  char path[GUI_PATH_MAX + 1] = "";
  if (model && n) model->cgGetFullPath(n, path, sizeof path);
  return path;
}

// The marks lie on the found objects and the folders above them only.
void clearFound(DTreeDataSource *model, TreeNode n) {
  for (TreeNode l = model->cgGetFirstLeaf(n); l; l = model->cgGetNext(l)) model->cgSetFound(l, 0);
  // The walk enters only folders that still carry the mark, and a folder's own mark goes last,
  // after those below it. A mark under an unmarked folder would not be reached.
  for (TreeNode c = model->cgGetFirstChild(n); c; c = model->cgGetNext(c))
    if (model->cgIsFound(c)) clearFound(model, c);
  model->cgSetFound(n, 0);
}

}  // namespace

// ---------------------------------------------------------------- frame

IMPLEMENT_DYNCREATE(DChildFindResultsFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DChildFindResultsFrame, DBaseChildFrame)
ON_WM_CLOSE()
END_MESSAGE_MAP()

BOOL DChildFindResultsFrame::OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context) {
  static const UINT indicators[] = {0};
  // The bar is optional: if it cannot be made, the client is still created, and Refill and
  // StatusBar() turn to the main window's status line instead.
  if (statusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, frid::kStatusBar) &&
      statusBar.SetIndicators(indicators, 1)) {
    statusBar.SetPaneInfo(0, 0, SBPS_STRETCH, 0);
    statusBar.SetPaneText(0, "");
  }
  return DBaseChildFrame::OnCreateClient(cs, context);
}

// The base handler is not called, so the close button does not destroy the frame directly. The
// owner's event leads to DcgFindParts, which calls Close() on the results and drops its pointer;
// Close() then destroys the frame. Destroying it here would leave findResults pointing at a view
// that is gone.
void DChildFindResultsFrame::OnClose() {
  if (view && view->Owner()) view->Owner()->WindowEvent(GUI_FIND_RESULTS_CLOSING, reinterpret_cast<intptr_t>(view));
}

// ----------------------------------------------------------------- list

IMPLEMENT_DYNCREATE(DFindResults, DListArrayView)

BEGIN_MESSAGE_MAP(DFindResults, DListArrayView)
ON_NOTIFY_REFLECT(LVN_GETDISPINFO, OnGetDispInfo)
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
ON_COMMAND_RANGE(vcmd::kSortName, vcmd::kSortDate, OnSortColumn)
ON_COMMAND(frcmd::kToggleFound, OnToggleFound)
ON_COMMAND(32820, OnSelectRows)
ON_COMMAND(32821, OnDeselectRows)
ON_COMMAND(frcmd::kNothing, OnNothing)
ON_WM_HELPINFO()
ON_WM_DESTROY()
END_MESSAGE_MAP()

DFindResults::~DFindResults() = default;

DFindResults *DFindResults::Open(DBaseWindow *owner) {
  auto *app = guiApp();
  if (!app) return nullptr;
  CDocTemplate *tmpl = nullptr;
  for (POSITION pos = app->GetFirstDocTemplatePosition(); pos && !tmpl;) {
    CDocTemplate *t = app->GetNextDocTemplate(pos);
    if (t->m_nIDResource == frid::kDocTemplate) tmpl = t;
  }
  auto *view = dynamic_cast<DFindResults *>(app->OpenView(tmpl, RUNTIME_CLASS(DFindResults)));
  if (!view) return nullptr;
  view->owner_ = owner;
  setMainMenuWindowItem(MF_ENABLED);
  return view;
}

DChildFindResultsFrame *DFindResults::Frame() const {
  return dynamic_cast<DChildFindResultsFrame *>(GetParentFrame());
}

void DFindResults::OnInitialUpdate() {
  if (DChildFindResultsFrame *f = Frame()) {
    f->view = this;
    f->SetActiveView(this, FALSE);
  }
  GetListCtrl().ModifyStyle(0, LVS_REPORT);
  SetUp();
}

void DFindResults::SetUp() {
  // Runs once per view: a second pass would insert the four columns again.
  if (setUp_) return;
  setUp_ = true;
  states_.Create(kStateBitmap, 16, 1, kMaskColour);
  small_.Create(kObjectBitmap, 16, 1, kMaskColour);
  normal_.Create(kObjectBitmap, 16, 1, kMaskColour);
  CListCtrl &list = GetListCtrl();
  list.SetImageList(&states_, LVSIL_STATE);
  list.SetImageList(&small_, LVSIL_SMALL);
  list.SetImageList(&normal_, LVSIL_NORMAL);
  int at = 0;
  // Each column must land at its own index, because the list hands that index back as iSubItem.
  // After a failed insert the loop ends rather than give the next column a wrong number.
  for (const Column &c : kColumns)
    if (list.InsertColumn(at++, guiGetMessageText(c.text), LVCFMT_LEFT, guiListColumnWidth(list, c.text, c.width)) < 0)
      break;
}

// The two lists mirror each other's state pictures, and the tree follows
// both.
void DFindResults::SetTreeView(DHierArrayView *tree) {
  treePane_ = tree;
  if (!tree) return;
  tree->cgSetListControl(&GetListCtrl());
  if (DListArrayView *pane = tree->ListPane()) {
    pane->cgSetMirrorList(&GetListCtrl());
    cgSetMirrorList(&pane->GetListCtrl());
  }
}

// The search may go with the find dialog: only its model and start node
// are kept.
void DFindResults::SetSearch(DTreeSearch *search) {
  model_ = search ? search->cgGetModel() : nullptr;
  start_ = search ? search->cgGetCurrentNode() : nullptr;
  Refill();
  guiSetFrameTitle(this, guiGetMessageText(titleOf(model_ ? model_->cgGetKind() : 0)));
}

void DFindResults::Refill() {
  CListCtrl &list = GetListCtrl();
  list.DeleteAllItems();
  rows_ = 0;
  // The results stand in the tree's order until a column is clicked.
  sortColumn_ = -1;
  sortDescending_ = false;
  showSortMark();
  if (model_ && start_) {
    for (TreeNode n : guiFindResultNodes(model_, start_)) {
      LVITEM row{};
      row.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
      row.iItem = list.GetItemCount();
      // Rows hold no text of their own: the list asks OnGetDispInfo for it when it draws, and
      // lParam leads back to the node. The rows therefore depend on the model's nodes staying
      // alive.
      row.pszText = LPSTR_TEXTCALLBACK;
      row.iImage = I_IMAGECALLBACK;
      row.lParam = reinterpret_cast<LPARAM>(n);
      row.state = cgListStateImage(model_->cgGetSelType(n));
      row.stateMask = LVIS_STATEIMAGEMASK;
      const int at = list.InsertItem(&row);
      // rows_ counts only what the list took: if it accepts 40 of 50 found nodes, the loop ends
      // and the status text says 40.
      if (at < 0) break;
      // InsertItem sets the text of column 0 only; columns 1 to 3 get their callback text one by
      // one.
      for (int c = 1; c < columnCount(); ++c) list.SetItemText(at, c, LPSTR_TEXTCALLBACK);
      ++rows_;
    }
  }
  if (DChildFindResultsFrame *f = Frame(); f && f->statusBar.GetSafeHwnd())
    f->statusBar.SetPaneText(0, StatusText().c_str());
  else
    guiSetMainStatus(this, StatusText().c_str());
}

// The main status line forgets what these results said.
void DFindResults::OnDestroy() {
  guiReleaseMainStatus(this);
  DListArrayView::OnDestroy();
}

// A frame that cannot have a status line of its own uses the main one.
CStatusBar *DFindResults::StatusBar() const {
  if (DChildFindResultsFrame *f = Frame(); f && f->statusBar.GetSafeHwnd()) return &f->statusBar;
  auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd());
  return main && main->m_wndStatusBar.GetSafeHwnd() ? &main->m_wndStatusBar : nullptr;
}

std::string DFindResults::StatusText() const {
  if (!model_ || !start_) return "";
  return guiFindStatusText(model_, start_, static_cast<size_t>(rows_));
}

void DFindResults::OnGetDispInfo(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  LVITEM &item = reinterpret_cast<LV_DISPINFO *>(hdr)->item;
  auto n = reinterpret_cast<TreeNode>(item.lParam);
  DTreeItem *it = model_ && n ? model_->cgGetItem(n) : nullptr;
  if (!it) return;
  if (item.mask & LVIF_TEXT) {
    std::string text;
    char buffer[GUI_PATH_MAX + 64] = "";
    switch (item.iSubItem) {
    // The shown name starts at the second character, so a stored "xabc" appears as "abc". The test
    // for an empty name keeps the pointer from moving past the terminator.
    case 0: text = it->name && it->name[0] ? it->name + 1 : ""; break;
    case 1: text = fullPath(model_, n); break;
    case 2:
      if (it->attributes) {
        const char *size = numFormatBytes(it->attributes->size, buffer, sizeof buffer, kSizeWidth);
        text = size ? size : "";
      }
      break;
    case 3:
      if (it->attributes) text = guiFormatDateTime(fioDepGetTime(it->attributes->dep, kDepWriteTime), buffer, sizeof buffer);
      break;
    default: break;
    }
    if (item.pszText && item.cchTextMax > 0) {
      // strncpy does not terminate a text that fills the buffer, so the last place is set to 0 by
      // hand: with cchTextMax 4, "hello" becomes "hel".
      std::strncpy(item.pszText, text.c_str(), static_cast<size_t>(item.cchTextMax) - 1);
      item.pszText[item.cchTextMax - 1] = 0;
    }
  }
  if (item.mask & LVIF_IMAGE) item.iImage = kRowImage;
}

int DFindResults::compareNodes(TreeNode a, TreeNode b, int column) {
  switch (column) {
  case 0: return DListArrayView::compareNodes(a, b, 0);
  case 1: {
    NlsStrVector *v = psStrVector();
    const std::string pa = fullPath(model_, a), pb = fullPath(model_, b);
    return v && v->strICmp ? v->strICmp(pa.c_str(), pb.c_str()) : std::strcmp(pa.c_str(), pb.c_str());
  }
  // Size is column 2 here but 1 for the base class, since this list has the path between name and
  // size.
  case 2: return DListArrayView::compareNodes(a, b, 1);
  case 3: {
    DTreeItem *x = model_->cgGetItem(a), *y = model_->cgGetItem(b);
    const FioAttrib *fa = x ? x->attributes : nullptr, *fb = y ? y->attributes : nullptr;
    // Objects without attributes come last in ascending order: only a missing gives 1, only b
    // missing gives -1, both missing give 0.
    if (!fa || !fb) return (fa ? 0 : 1) - (fb ? 0 : 1);
    const uint64_t ta = fileTimeValue(fioDepGetTime(fa->dep, kDepWriteTime));
    const uint64_t tb = fileTimeValue(fioDepGetTime(fb->dep, kDepWriteTime));
    return ta < tb ? -1 : ta > tb ? 1 : 0;
  }
  default: return 0;
  }
}

void DFindResults::cgSortByColumn(int column) {
  if (!model_ || column < 0 || column >= columnCount()) return;
  if (guiWaitCursor()) guiWaitCursor()->Set(1);
  DListArrayView::cgSortByColumn(column);
  if (guiWaitCursor()) guiWaitCursor()->Restore();
}

void DFindResults::OnColumnClick(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  const int column = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
  if (column < 0 || column >= columnCount()) return;
  orderForHeaderClick(column);
  cgSortByColumn(column);
}

// The menu's sort commands sort ascending.
void DFindResults::OnSortColumn(UINT id) {
  if (!model_ || !model_->cgLock()) return;
  sortDescending_ = false;
  // The id's distance from kSortName is the column number, so the command ids must follow the
  // order of kColumns: kSortName + 2 sorts by size.
  cgSortByColumn(static_cast<int>(id - vcmd::kSortName));
  model_->cgUnlock();
}

void DFindResults::OnToggleFound() {
  if (!model_ || !start_) return;
  if (guiWaitCursor()) guiWaitCursor()->Set(1);
  // Each found object flips on its own: whole becomes none, and anything else becomes whole. A set
  // of one whole and one unselected object thus swaps the two. The nodes are gathered into a
  // vector before the first change, so the changes cannot disturb the walk.
  for (TreeNode n : guiFindResultNodes(model_, start_))
    model_->cgSetSelType(n, model_->cgGetSelType(n) == GUI_SEL_WHOLE ? GUI_SEL_NONE : GUI_SEL_WHOLE, 1);
  CListCtrl &list = GetListCtrl();
  for (int i = 0; i < list.GetItemCount(); ++i) cgSetListItemImage(i, model_->cgGetSelType(NodeOf(i)));
  refreshMirror();
  if (guiWaitCursor()) guiWaitCursor()->Restore();
}

BOOL DFindResults::OnHelpInfo(HELPINFO *) {
  AfxGetApp()->WinHelp(kHelpTopic, HELP_CONTEXT);
  return TRUE;
}

// The marks have to go while model_ and start_ are still known. The tree and its list pane drop
// their pointers to this list control before the frame is destroyed, or they would keep pointing
// at a window that is gone.
void DFindResults::Close() {
  if (model_ && start_) clearFound(model_, start_);
  if (treePane_) {
    treePane_->cgSetListControl(nullptr);
    if (DListArrayView *pane = treePane_->ListPane()) pane->cgSetMirrorList(nullptr);
  }
  cgSetMirrorList(nullptr);
  owner_ = nullptr;
  if (DChildFindResultsFrame *f = Frame()) {
    // Clearing the frame's pointer first keeps its OnClose from reaching these results again.
    // After DestroyWindow no member is touched, as the view goes with its frame.
    f->view = nullptr;
    f->DestroyWindow();
  }
  // The Window menu stays for the window these results belonged to.
  setMainMenuWindowItem(MF_ENABLED);
}

// --------------------------------------------------------- find parts

bool DcgFindParts::cgFind(DTreeDataSource *model, DHierArrayView *tree, DListArrayView *list) {
  // cgLock is tested last, so a return here never leaves the model locked; from this point the
  // only way out is past cgUnlock.
  if (!model || !model->cgGetSearch() || !model->cgLock()) return false;
  treePane = tree;
  TreeNode start = nullptr;
  int row = -1;
  if (list) {
    row = list->GetListCtrl().GetNextItem(-1, LVNI_SELECTED);
    start = list->NodeOf(row);
  }
  if (!start && tree) start = tree->NodeOf(tree->GetTreeCtrl().GetSelectedItem());
  if (!start) start = model->cgGetRoot();
  if (findDialog) {
    findDialog->BringWindowToTop();
  } else {
    findDialog = DFindDialog::Create(this, model->cgGetSearch(), window_);
  }
  if (findDialog) {
    findDialog->SetTreeContext(tree, row);
    findDialog->SetStartNode(start);
  }
  model->cgUnlock();
  return findDialog != nullptr;
}

// With a window the code goes through WindowEvent, so the window sees it before it comes back to
// cgWindowEvent. Without one it is handled here: 0 for a known code, -1 for another.
int DcgFindParts::cgMessage(int code, intptr_t arg) {
  if (window_) return window_->WindowEvent(code, arg);
  return cgWindowEvent(code, arg) ? 0 : -1;
}

bool DcgFindParts::cgWindowEvent(int code, intptr_t) {
  switch (code) {
  case GUI_FIND_CLOSE:
    // Close() ends in the dialog deleting itself, so the pointer is dropped right after. A null
    // dialog is accepted and the code still counts as handled.
    if (findDialog) findDialog->Close();
    findDialog = nullptr;
    return true;
  case GUI_FIND_SHOW_RESULTS: {
    // This search belongs to the dialog, whose Close() deletes it, so SetSearch has to take the
    // model and start node before GUI_FIND_CLOSE is sent below.
    DTreeSearch *search = findDialog ? findDialog->OwnSearch() : nullptr;
    if (findResults) {
      // A find while the results are open shows its rows there; the
      // dialog stays.
      if (search) findResults->SetSearch(search);
      if (CFrameWnd *f = findResults->GetParentFrame()) f->ActivateFrame();
      return true;
    }
    findResults = DFindResults::Open(window_);
    if (findResults && search) {
      findResults->SetTreeView(treePane);
      findResults->SetSearch(search);
    }
    return cgWindowEvent(GUI_FIND_CLOSE, 0);
  }
  case GUI_FIND_RESULTS_CLOSING:
    if (findResults) findResults->Close();
    findResults = nullptr;
    return true;
  default: return false;
  }
}

void DcgFindParts::cgCloseAll() {
  cgWindowEvent(GUI_FIND_RESULTS_CLOSING, 0);
  cgWindowEvent(GUI_FIND_CLOSE, 0);
}
