// The tree and list panes of the selection windows over their data model:
// lazy insertion of the model's containers into the tree, their state
// pictures, the list of the current container's files, the selection
// toggles that keep both panes and the ancestors in step, and the list's
// sorting. Every action that loads or walks the model runs under its busy
// lock and the wait cursor; while the lock is taken, clicks, expansions and
// sort commands do nothing.

#include "guiview.h"

#include "corrtabc.h"
#include "corrtabs.h"
#include "cuqrepos.h"
#include "guictl.h"
#include "guidate.h"
#include "guihooks.h"
#include "guirc.h"
#include "guiutil.h"
#include "guiwin.h"
#include "ntfileio.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqpsqry.h"
#include "psstr.h"
#include "vddate.h"
#include "veqnls.h"
#include "winapi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kStrScanDone = 15783;
constexpr size_t kStatusPathMax = 60;
constexpr int kSizeWidth = 15;
constexpr int kListImage = 2;  // the file picture of the object images
constexpr uint8_t kSrvKindOverlay = 2;

// The model's busy lock and the wait cursor for one action; held() is
// false when the model was busy already (then nothing is to be done).
class BusyScope {
 public:
  // Takes the lock first and sets the wait cursor only when the lock was won, so the destructor
  // undoes exactly what was done here. A null model counts as not held.
  explicit BusyScope(DTreeData *model) : model_(model) {
    held_ = model_ && model_->cgLock();
    if (held_ && guiWaitCursor()) guiWaitCursor()->Set(1);
  }
  ~BusyScope() {
    // A scope that did not get the lock must leave everything alone: the lock belongs to an outer
    // action, and unlocking here would let clicks in while that action is still walking the model.
    if (!held_) return;
    if (guiWaitCursor()) guiWaitCursor()->Restore();
    model_->cgUnlock();
  }
  BusyScope(const BusyScope &) = delete;
  BusyScope &operator=(const BusyScope &) = delete;
  bool held() const { return held_; }

 private:
  DTreeData *model_;
  bool held_ = false;
};

// The wait cursor alone, for work that needs no lock.
class WaitScope {
 public:
  WaitScope() {
    if (guiWaitCursor()) guiWaitCursor()->Set(1);
  }
  ~WaitScope() {
    if (guiWaitCursor()) guiWaitCursor()->Restore();
  }
  WaitScope(const WaitScope &) = delete;
  WaitScope &operator=(const WaitScope &) = delete;
};

// Null names compare as empty ones. Without a string function table the comparison falls back to
// strcmp, which does tell upper from lower case.
int caseCompare(const char *a, const char *b) {
  NlsStrVector *v = psStrVector();
  if (v && v->strICmp) return v->strICmp(a ? a : "", b ? b : "");
  return std::strcmp(a ? a : "", b ? b : "");
}

const char *withoutSeparator(const char *name) {
  // Strips one leading backslash at most: "\docs" gives "docs", and "docs" stays as it is. The
  // result points into name, so it lives no longer than name does.
  if (!name) return "";
  return name[0] == '\\' ? name + 1 : name;
}

void copyText(char *out, int size, const std::string &text) {
  // The control may pass the callback marker itself in place of a buffer; it is no writable
  // address. Text longer than the buffer is cut and still terminated.
  if (!out || out == LPSTR_TEXTCALLBACK || size <= 0) return;
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

// Whether a tree item shows an expander for node n: the model says it may
// have children, and its folders were not read yet or some of them are
// shown. Files never show in the tree, so a folder that holds only files,
// once read, has nothing to open.
bool mayHaveSubfolders(DTreeData *model, TreeNode n) {
  if (!model->cgHasChildren(n)) return false;
  const DTreeItem *it = model->cgGetItem(n);
  // Before the folders are read the answer has to be yes: the expander is what the user clicks to
  // have them read. Only after the read can the loop below give a definite no.
  if (!it || !(it->flags & GUI_ITEM_DIRS_LOADED)) return true;
  for (TreeNode c = model->cgGetFirstChild(n); c; c = model->cgGetNext(c))
    if (model->cgIsShown(c)) return true;
  return false;
}

// The label of a file-space item: its entry's names and drive.
std::string fileSpaceLabel(DTreeDataSource *model, DTreeItem *it) {
  const int kind = model->cgGetKind();
  const char *name = it->name ? it->name : "";
  char text[GUI_PATH_MAX + 64];
  if (kind == GUI_MODEL_BACKUP || kind == GUI_MODEL_ARCHIVE) {
    // What fsEntry points to depends on the model kind: a ctClientEntry for backup and archive, a
    // corrEntry for the other kinds. The kind must therefore be tested before the cast.
    auto *e = static_cast<ctClientEntry *>(it->fsEntry);
    if (e && e->fsName) name = e->fsName;
    if (e && e->driveLetter)
      std::snprintf(text, sizeof text, "%s (%c:)", name, e->driveLetter);
    else if (e && e->localName && *e->localName)
      std::snprintf(text, sizeof text, "%s (%s)", name, e->localName);
    else
      std::snprintf(text, sizeof text, "%s", name);
    return text;
  }
  auto *e = static_cast<corrEntry *>(it->fsEntry);
  if (e && e->name) name = e->name;
  // A drive text is a letter and a colon; a name without a drive has none.
  const char *drive = e ? e->displayName : nullptr;
  // Only a text of exactly two characters ending in a colon is taken as a drive. With the name
  // "data", "C:" gives "data (C:)", while an empty or longer text leaves the plain "data".
  if (drive && std::strlen(drive) == 2 && drive[1] == ':')
    std::snprintf(text, sizeof text, "%s (%s)", name, drive);
  else
    std::snprintf(text, sizeof text, "%s", name);
  return text;
}

UINT overlayOf(DTreeDataSource *model, DTreeItem *it) {
  if (!it) return 0;
  // An item can carry one overlay only, so the result of psqCheckEntry wins over the server object
  // type when both apply.
  if (psqCheckEntry(it->attributes, model->cgGetKind())) return INDEXTOOVERLAYMASK(1);
  if (it->srvAttributes && it->srvAttributes->objType == kSrvKindOverlay) return INDEXTOOVERLAYMASK(2);
  return 0;
}

// The first two values are the nodes stored as item data, the third is the view handed over in the
// sort block; the names come from the model because the items hold only callback text.
int compareNames(LPARAM a, LPARAM b, LPARAM view) {
  auto *v = reinterpret_cast<DHierArrayView *>(view);
  DTreeDataSource *m = v->Model();
  return caseCompare(m->cgGetItemName(reinterpret_cast<TreeNode>(a)), m->cgGetItemName(reinterpret_cast<TreeNode>(b)));
}

}  // namespace

// ------------------------------------------------------------ helpers

int psqCheckEntry(const FioAttrib *attributes, int modelKind) {
  if (!attributes) return 0;
  const MgmtClass *mc = attributes->mgmtClass;
  if (modelKind >= 0 && modelKind <= 2) {
    // Only the low three bits count: a byte of 12 gives 4 and returns 1 whatever the class is,
    // while 9 gives 1, so the result then depends on whether there is a class without a backupCG.
    // A missing class alone does not lead to 1.
    const int form = attributes->dep[kDepForm] & 7;
    return form == 0 || form == 4 || (mc && !mc->backupCG) ? 1 : 0;
  }
  if (modelKind == 3) return mc && !mc->archiveCG ? 1 : 0;
  return 0;
}

const char *guiFormatTreeItemProgress(DTreeData *model, TreeNode n, char *out, size_t size) {
  if (!out || size == 0) return out;
  out[0] = '\0';
  auto *source = dynamic_cast<DTreeDataSource *>(model);
  if (!source || !n) return out;
  char fs[GUI_FS_NAME_MAX + 1] = "", path[GUI_NAME_PATH_MAX + 1] = "", name[GUI_NAME_PATH_MAX + 1] = "";
  source->cgGetPathParts(n, 0, fs, sizeof fs, path, sizeof path, name, sizeof name, nullptr);
  const std::string dir = std::string(fs) + path;
  std::string shown;
  // Three cases keep the separators right. Without a directory part the item's own name is shown.
  // With the directory "\" and the name "\docs" the name alone is used, giving "\docs" and not
  // "\\docs"; if that name is empty, "\" remains. Otherwise both parts are joined.
  if (dir.empty())
    shown = source->cgGetItemName(n) ? source->cgGetItemName(n) : "";
  else if (dir != "\\")
    shown = dir + name;
  else
    shown = name[0] ? name : "\\";
  char shortened[GUI_PATH_MAX + 1];
  std::snprintf(shortened, sizeof shortened, "%s", shown.c_str());
  psShortenPath(shortened, kStatusPathMax);
  const NlArg args[] = {nlArg(static_cast<const char *>(shortened))};
  guiFormatMessage(MSG_15781, out, size, args, 1);
  return out;
}

char *guiFormatDateTime(const FILETIME &time, char *out, size_t size) {
  FILETIME local;
  SYSTEMTIME st;
  // When a conversion fails, out is returned untouched, not emptied, so a caller has to fill it
  // with an empty string first if it wants to show nothing in that case.
  if (!out || size == 0 || !FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &st)) return out;
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so December 2088 becomes 188 and 11.
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  ServerDate d;
  dateFromTm(&tm, &d);
  char date[DATE_TEXT_SIZE] = "", clock[DATE_TEXT_SIZE] = "";
  dateFormat(&d, date, clock);
  std::string dateText = date;
  // A date of eight characters or fewer, such as "12/28/88", gets two blanks, which brings it to
  // the ten characters of a date with a four-digit year before the time follows.
  if (dateText.size() <= 8) dateText += "  ";
  std::snprintf(out, size, "%s %s", dateText.c_str(), clock);
  return out;
}

// ------------------------------------------------------- load activity

namespace {

constexpr uint32_t kLoadPumpMs = 500;
// The innermost running load. Each activity remembers the one before it in outer_ and puts it back
// when it ends, so activities have to end in the reverse order of their start.
DLoadActivity *g_load = nullptr;

uint32_t nowMs() {
  using namespace std::chrono;
  // The 32-bit count wraps after about 49 days. Callers may only subtract two values as unsigned
  // numbers, which stays right across the wrap; comparing them directly would not.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// What is read and how far it got, with Cancel; Cancel and Escape mark the
// activity cancelled, the activity closes the window when the read ends.
class DLoadActivity::ShownWindow : public CDialog {
 public:
  explicit ShownWindow(DLoadActivity *load) : CDialog(loadids::kDialog, nullptr), load_(load) {}
  void OnCancel() override {
    // Only marks the load as cancelled. The reading code is still on the stack below this handler
    // and learns of it from the return value of cgProgress, so the window stays, with its button
    // disabled, until the activity ends.
    if (load_) load_->cgCancel();
    if (CWnd *b = GetDlgItem(IDCANCEL)) b->EnableWindow(FALSE);
  }
  // Enter must do nothing: the base handler would end the dialog while the read goes on.
  void OnOK() override {}
  // The window may go before the read ends (with the main window): the
  // read then no longer shows it.
  void PostNcDestroy() override {
    if (load_ && load_->window_ == this) load_->window_ = nullptr;
    delete this;
  }
  void show(const char *name, long count) {
    SetDlgItemText(static_cast<int>(loadids::kWhat), name ? name : "");
    SetDlgItemText(static_cast<int>(loadids::kCount), guiFormatGrouped(count).c_str());
  }
  // Cuts the link back to the activity, so that PostNcDestroy, which runs inside DestroyWindow, no
  // longer reaches into an activity that is being destroyed.
  void forget() { load_ = nullptr; }

 private:
  DLoadActivity *load_;
};

// The pump time starts at now, so a read that ends within half a second and before kLoadPumpEvery
// objects never opens a window.
DLoadActivity::DLoadActivity() : outer_(g_load), lastPump_(nowMs()) { g_load = this; }

DLoadActivity::~DLoadActivity() {
  g_load = outer_;
  // The window deletes itself in PostNcDestroy during DestroyWindow, so there is no delete here
  // and w must not be used afterwards. If the window went earlier, window_ is already null and
  // nothing is left to do.
  if (ShownWindow *w = window_) {
    window_ = nullptr;
    w->forget();
    w->DestroyWindow();
  }
}

DLoadActivity *DLoadActivity::Current() { return g_load; }

CWnd *DLoadActivity::Window() const { return window_; }

void DLoadActivity::show() {
  auto *w = new ShownWindow(this);
  if (!w->Create(loadids::kDialog, AfxGetMainWnd())) {
    delete w;
    return;
  }
  w->ShowWindow(SW_SHOW);
  // Set only once the window exists. Without one the read goes on and still pumps, and the next
  // report that gets through the throttle in cgProgress tries again.
  window_ = w;
}

// The window system runs what waits and its idle work (the menus' and
// bars' states, and whatever the application does when idle).
void DLoadActivity::pump() {
  psYieldGui(1);
  if (CWinApp *app = AfxGetApp()) app->OnIdle(0);
  // Taken after the pump, so the time spent handling messages does not count towards the next
  // interval.
  lastPump_ = nowMs();
}

int DLoadActivity::cgProgress(const char *name, long count) {
  // Tested before the throttle below: once cancelled, every further report returns the abort code,
  // also those that would not pump.
  if (cancelled_) return RC_ABORT_BY_USER;
  if (count <= 0) return 0;
  // Lets a report through when the count is a multiple of kLoadPumpEvery or when 500 ms have
  // passed since the last pump. The first keeps fast reads cheap, the second keeps the window
  // responsive when objects come in slowly.
  if (count % kLoadPumpEvery != 0 && nowMs() - lastPump_ < kLoadPumpMs) return 0;
  if (!window_) show();
  if (window_) window_->show(name, count);
  // Cancel may be pressed while the window system runs.
  pump();
  return cancelled_ ? RC_ABORT_BY_USER : 0;
}

int guiScanProgress(const char *name, long count, intptr_t user) {
  auto *target = reinterpret_cast<DcgController *>(user);
  // The status text changes at every fifth object only: counts 5 and 10 write it, 6 to 9 do not. A
  // count of -1 is the end of the scan and is handled below.
  if (count > 0 && count % 5 == 0) {
    if (guiWaitCursor()) guiWaitCursor()->Set(1);
    char shortened[GUI_PATH_MAX + 1];
    std::snprintf(shortened, sizeof shortened, "%s", name ? name : "");
    psShortenPath(shortened, kStatusPathMax);
    char text[GUI_MSG_TEXT_MAX + 1];
    // The count grouped as the reading window writes it.
    const std::string grouped = guiFormatGrouped(count);
    const NlArg args[] = {nlArg(static_cast<const char *>(shortened)), nlArg(grouped.c_str())};
    guiFormatMessage(MSG_15782_SCANNING, text, sizeof text, args, 2);
    if (target) target->cgMessage(runcode::kStatusText, reinterpret_cast<intptr_t>(text));
  } else if (count == -1) {
    if (guiWaitCursor()) guiWaitCursor()->Set(0);
    if (target) target->cgMessage(runcode::kStatusText, reinterpret_cast<intptr_t>(guiGetMessageText(kStrScanDone)));
  }
  // Every report goes on to the running load, whatever the count, and its answer becomes the
  // result of the scan. That is how Cancel reaches the reader; with no load active the scan is
  // never stopped from here.
  if (DLoadActivity *load = DLoadActivity::Current()) return load->cgProgress(name, count);
  return 0;
}

// ------------------------------------------------------------ tree base

IMPLEMENT_DYNCREATE(DArrayView, CTreeView)

BEGIN_MESSAGE_MAP(DArrayView, CTreeView)
ON_NOTIFY_REFLECT(TVN_ITEMEXPANDING, OnReflectedNothing)
ON_NOTIFY_REFLECT(TVN_GETDISPINFO, OnReflectedNothing)
END_MESSAGE_MAP()

int DArrayView::toOwner(int code, intptr_t arg) { return owner_ ? owner_->WindowEvent(code, arg) : 0; }

// ------------------------------------------------------------ tree pane

IMPLEMENT_DYNCREATE(DHierArrayView, DArrayView)

BEGIN_MESSAGE_MAP(DHierArrayView, DArrayView)
ON_NOTIFY_REFLECT(TVN_ITEMEXPANDING, OnItemExpanding)
ON_NOTIFY_REFLECT(TVN_GETDISPINFO, OnGetDispInfo)
ON_WM_LBUTTONDOWN()
ON_COMMAND(vcmd::kExpand, OnExpandCaret)
ON_COMMAND(vcmd::kCollapse, OnCollapseCaret)
ON_COMMAND(vcmd::kExpandAll, OnExpandCaretAll)
ON_COMMAND(vcmd::kCollapseAll, OnCollapseCaretAll)
END_MESSAGE_MAP()

TreeNode DHierArrayView::NodeOf(HTREEITEM item) {
  return item ? reinterpret_cast<TreeNode>(GetTreeCtrl().GetItemData(item)) : nullptr;
}

UINT DHierArrayView::cgTreeStateImage(int type) {
  switch (type) {
  case GUI_SEL_NONE: return INDEXTOSTATEIMAGEMASK(3);
  case GUI_SEL_PARTLY: return INDEXTOSTATEIMAGEMASK(2);
  case GUI_SEL_ALL_BELOW: return INDEXTOSTATEIMAGEMASK(4);
  default: return INDEXTOSTATEIMAGEMASK(1);
  }
}

void DHierArrayView::cgFillRoot() {
  if (!model_) return;
  TreeNode root = model_->cgGetRoot();
  if (!root) return;
  CTreeCtrl &tree = GetTreeCtrl();
  TVINSERTSTRUCT ins{TVI_ROOT, TVI_FIRST, {}};
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
  ins.item.pszText = LPSTR_TEXTCALLBACK;
  ins.item.iImage = ins.item.iSelectedImage = I_IMAGECALLBACK;
  ins.item.state = cgTreeStateImage(GUI_SEL_NONE);
  ins.item.stateMask = TVIS_STATEIMAGEMASK;
  // The root gets an expander before anything is known about its children, since opening it is
  // what triggers the first read.
  ins.item.cChildren = 1;
  ins.item.lParam = reinterpret_cast<LPARAM>(root);
  HTREEITEM item = tree.InsertItem(&ins);
  if (!item || !model_->cgIsExpanded(root)) return;
  // The children must be in place before Expand below, because cgOnExpand only sets the flag of a
  // node that was opened before and inserts nothing for it.
  cgInsertChildren(root, item);
  // Expanding the item opens the node again without a reload: it was
  // opened before.
  model_->cgSetExpanded(root, 0);
  tree.Expand(item, TVE_EXPAND);
}

void DHierArrayView::dropExpander(HTREEITEM item) {
  TVITEM none{};
  none.mask = TVIF_CHILDREN | TVIF_HANDLE;
  none.hItem = item;
  none.cChildren = 0;
  GetTreeCtrl().SetItem(&none);
}

void DHierArrayView::cgInsertChildren(TreeNode n, HTREEITEM item) {
  CTreeCtrl &tree = GetTreeCtrl();
  if (!mayHaveSubfolders(model_, n)) {
    dropExpander(item);
    // Marks the node closed again. cgOnExpand has just set it open, and without this a folder
    // without subfolders would keep the open picture and have its next expansion taken for a
    // collapse.
    model_->cgSetExpanded(n, 0);
    return;
  }
  for (TreeNode c = model_->cgGetFirstChild(n); c; c = model_->cgGetNext(c)) {
    if (!model_->cgIsShown(c)) continue;
    DTreeItem *it = model_->cgGetItem(c);
    TVINSERTSTRUCT ins{item, TVI_LAST, {}};
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
    ins.item.pszText = LPSTR_TEXTCALLBACK;
    ins.item.iImage = ins.item.iSelectedImage = I_IMAGECALLBACK;
    ins.item.state = cgTreeStateImage(model_->cgGetSelType(c));
    ins.item.stateMask = TVIS_STATEIMAGEMASK | TVIS_OVERLAYMASK;
    // The overlay bits are added to the state picture in the same field, which is why stateMask
    // names both. File spaces and other kinds get none.
    if (it && it->kind == GUI_ITEM_DIR) ins.item.state |= overlayOf(model_, it);
    ins.item.cChildren = mayHaveSubfolders(model_, c) ? 1 : 0;
    ins.item.lParam = reinterpret_cast<LPARAM>(c);
    HTREEITEM added = tree.InsertItem(&ins);
    // Containers the model already holds as open get their items at once, level by level, since
    // cgOnExpand would not insert them later. Each call sorts its own level only.
    if (added && model_->cgIsExpanded(c)) cgInsertChildren(c, added);
  }
  WaitScope wait;
  sortBlock_ = SortBlock{item, compareNames, this};
  TVSORTCB sort{item, compareNames, reinterpret_cast<LPARAM>(this)};
  tree.SortChildrenCB(&sort);
}

void DHierArrayView::OnGetDispInfo(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  TVITEM &item = reinterpret_cast<TV_DISPINFO *>(hdr)->item;
  auto n = reinterpret_cast<TreeNode>(item.lParam);
  DTreeItem *it = model_ && n ? model_->cgGetItem(n) : nullptr;
  if (!it) return;
  if (item.mask & TVIF_TEXT) {
    if (it->kind == GUI_ITEM_FILESPACE)
      copyText(item.pszText, item.cchTextMax, fileSpaceLabel(model_, it));
    else if (it->kind == GUI_ITEM_DIR)
      copyText(item.pszText, item.cchTextMax, withoutSeparator(it->name));
    else
      copyText(item.pszText, item.cchTextMax, it->name ? it->name : "");
  }
  // Taken from the model at each request and not stored in the item, so a change made by
  // cgSetExpanded shows without touching the item's picture.
  const int image = model_->cgIsExpanded(n) ? 1 : 0;
  if (item.mask & TVIF_IMAGE) item.iImage = image;
  if (item.mask & TVIF_SELECTEDIMAGE) item.iSelectedImage = image;
}

void DHierArrayView::cgOnButtonDown(UINT flags, CPoint point) {
  UINT where = 0;
  HTREEITEM item = GetTreeCtrl().HitTest(point, &where);
  if (item && (where & TVHT_ONITEMSTATEICON))
    cgOnItemAction(item, 1);
  else if (item && (where & (TVHT_ONITEMICON | TVHT_ONITEMLABEL)))
    cgOnItemAction(item, 2);
  // The base handler comes last, for the caret and the expander. By now cgOnItemAction has
  // returned and released the lock, so an expansion that starts in here can take it again.
  CTreeView::OnLButtonDown(flags, point);
}

void DHierArrayView::cgOnItemAction(HTREEITEM item, int action) {
  if (!item || !model_ || model_->cgIsLocked()) return;
  BusyScope busy(model_);
  if (!busy.held()) return;
  TreeNode n = NodeOf(item);
  if (action == 1) {
    cgToggleSelection(item, n, GUI_SEL_NONE, 0);
  } else if (action == 2) {
    cgShowInList(n, item);
    cgShowStatusPath(n);
  }
}

void DHierArrayView::OnItemExpanding(NMHDR *hdr, LRESULT *result) {
  *result = 0;  // always allowed
  cgOnItemExpanding(reinterpret_cast<NM_TREEVIEW *>(hdr)->itemNew.hItem);
}

void DHierArrayView::cgOnItemExpanding(HTREEITEM item) {
  if (!model_ || model_->cgIsLocked()) return;
  BusyScope busy(model_);
  if (!busy.held()) return;
  TreeNode n = NodeOf(item);
  if (!n) return;
  // The direction comes from the model's flag, not from the action the control reports. Whoever
  // opens an item by code has to have that flag closed beforehand, as cgFillRoot does, or the
  // opening is handled as a collapse.
  if (model_->cgIsExpanded(n))
    cgOnCollapse(item, n);
  else
    cgOnExpand(item, n);
  cgShowStatusPath(n);
}

int DHierArrayView::cgOnExpand(HTREEITEM item, TreeNode n) {
  if (model_->cgWasExpanded(n)) {
    model_->cgSetExpanded(n, 1);
    return 0;
  }
  int rc;
  {
    // The inner block ends the activity, and with it the progress window, before any items are
    // inserted.
    DLoadActivity load;
    rc = model_->cgExpand(n, 1, 0);
  }
  // A failed or cancelled load leaves the node unloaded and closed: the
  // next try loads again.
  if (rc != 0) return rc;
  // Must come before the insertion: cgInsertChildren sets the flag back when there turns out to be
  // nothing to open, and the reverse order would leave such a node marked open.
  model_->cgSetExpanded(n, 1);
  cgInsertChildren(n, item);
  return rc;
}

void DHierArrayView::cgOnCollapse(HTREEITEM item, TreeNode n) {
  model_->cgSetExpanded(n, 0);
  // The child items stay in the tree for the next opening. The list moves to the closed container,
  // so it does not go on showing a folder that has just disappeared from view.
  cgShowInList(n, item);
}

int DHierArrayView::cgShowInList(TreeNode n, HTREEITEM item) {
  if (!listPane_) return 0;
  int rc = 0;
  bool read = false;
  if (!model_->cgIsLoaded(n)) {
    DLoadActivity load;
    rc = model_->cgExpand(n, 1, 0);
    read = true;
  }
  // A read that failed or was cancelled shows nothing: the next click
  // reads the folder again and fills the list.
  if (rc != 0) {
    listPane_->cgClearList();
    return rc;
  }
  // Read for the list, a folder without subfolders has nothing to open.
  if (read && item && !mayHaveSubfolders(model_, n)) dropExpander(item);
  // A click on the container already shown costs nothing, unless it was read just now. After a
  // failed read the list has no shown item, so the same container passes this test next time.
  if (read || listPane_->cgGetShownTreeItem() != item) {
    listPane_->cgClearList();
    listPane_->cgFillFromNode(n, item);
  }
  return rc;
}

void DHierArrayView::cgShowStatusPath(TreeNode n) {
  // A null node keeps the last one, which lets a caller have the same path written again.
  if (n) statusNode_ = n;
  if (!statusNode_) return;
  char text[GUI_MSG_TEXT_MAX + 1];
  guiFormatTreeItemProgress(model_, statusNode_, text, sizeof text);
  // The text lies on this function's stack, so the receiver has to use or copy it before it
  // returns.
  toOwner(runcode::kStatusText, reinterpret_cast<intptr_t>(text));
}

void DHierArrayView::cgToggleSelection(HTREEITEM item, TreeNode n, int type, int isExplicit) {
  if (!n) return;
  // A plain click turns a wholly selected node off and any other state, partly selected included,
  // to wholly selected. An explicit call keeps the type it was given.
  if (!isExplicit) type = model_->cgGetSelType(n) == GUI_SEL_WHOLE ? GUI_SEL_NONE : GUI_SEL_WHOLE;
  // The model comes first: the steps after it refill the list and redraw ancestors and rows from
  // what the model now says.
  model_->cgSetSelType(n, type, 1);
  cgSetItemStateImage(item, type);
  cgRefreshAncestors(item);
  if (listControl_)
    for (int i = 0; i < listControl_->GetItemCount(); ++i) {
      auto node = reinterpret_cast<TreeNode>(listControl_->GetItemData(i));
      // Each row is read back from the model instead of being given type, since the rows need not
      // lie below the toggled node. Equal pictures are skipped to save repainting.
      const UINT want = listPane_ ? listPane_->cgListStateImage(model_->cgGetSelType(node)) : 0;
      if (want && listControl_->GetItemState(i, LVIS_STATEIMAGEMASK) != want)
        listControl_->SetItemState(i, want, LVIS_STATEIMAGEMASK);
    }
}

bool DHierArrayView::setStateImage(HTREEITEM item, UINT state) {
  CTreeCtrl &tree = GetTreeCtrl();
  if (tree.GetItemState(item, TVIS_STATEIMAGEMASK) == state) return false;
  tree.SetItemState(item, state, TVIS_STATEIMAGEMASK);
  return true;
}

void DHierArrayView::cgSetItemStateImage(HTREEITEM item, int type) {
  // These two states are worked out from the nodes below and cannot be handed down to children;
  // cgRefreshAncestors draws them from the model.
  if (!item || type == GUI_SEL_PARTLY || type == GUI_SEL_ALL_BELOW) return;
  // An item whose picture matches already has children that match too.
  if (!setStateImage(item, cgTreeStateImage(type))) return;
  if (listPane_ && listPane_->cgGetShownTreeItem() == item) {
    listPane_->cgClearList();
    listPane_->cgFillFromNode(NodeOf(item), item);
  }
  CTreeCtrl &tree = GetTreeCtrl();
  // Reaches only items that exist in the tree. Those inserted later take their picture from the
  // model in cgInsertChildren.
  for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) cgSetItemStateImage(c, type);
}

void DHierArrayView::cgRefreshAncestors(HTREEITEM item) {
  CTreeCtrl &tree = GetTreeCtrl();
  // Starts with the item itself and goes up to the root, because one changed child can turn every
  // container above it to partly selected or back.
  for (HTREEITEM h = item; h; h = tree.GetParentItem(h))
    if (TreeNode n = NodeOf(h)) setStateImage(h, cgTreeStateImage(model_->cgGetSelType(n)));
}

TreeNode DHierArrayView::cgGetFocusedNode() {
  CWnd *focus = CWnd::GetFocus();
  if (focus == this || !listPane_) {
    HTREEITEM caret = GetTreeCtrl().GetSelectedItem();
    return caret ? NodeOf(caret) : nullptr;
  }
  // With the focus anywhere but in the tree, the first selected row counts, even if several are
  // selected; without one the result is null.
  const int index = listPane_->GetListCtrl().GetNextItem(-1, LVNI_SELECTED);
  return index >= 0 ? listPane_->NodeOf(index) : nullptr;
}

int DHierArrayView::cgSetFocusedSelection(int type) {
  HTREEITEM caret = GetTreeCtrl().GetSelectedItem();
  if (!caret) return 0;
  cgToggleSelection(caret, NodeOf(caret), type, 1);
  return 1;
}

void DHierArrayView::cgDeleteAllItems() {
  GetTreeCtrl().DeleteAllItems();
  // The remembered node must go with the items, or cgShowStatusPath with a null node would write
  // the path of an entry no longer shown.
  statusNode_ = nullptr;
}

void DHierArrayView::cgDeleteChildren(TreeNode n, HTREEITEM item) {
  CTreeCtrl &tree = GetTreeCtrl();
  for (TreeNode c = model_->cgGetFirstChild(n); c; c = model_->cgGetNext(c)) {
    if (!model_->cgIsShown(c)) continue;
    // Once the first item is deleted the next one takes its place, so asking for the first child
    // again works through the level. It stops early if the tree has fewer items than the model has
    // shown children.
    HTREEITEM first = tree.GetChildItem(item);
    if (!first) return;
    if (model_->cgIsExpanded(c)) cgDeleteChildren(c, first);
    tree.DeleteItem(first);
  }
}

void DHierArrayView::cgExpandAll(HTREEITEM item, UINT code) {
  CTreeCtrl &tree = GetTreeCtrl();
  if (!item) item = tree.GetRootItem();
  if (!item) return;
  // The item is opened before its children are walked, since they are inserted while it opens. The
  // other way round the walk would end at the first level not yet read.
  tree.Expand(item, code);
  for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) cgExpandAll(c, code);
}

void DHierArrayView::caretCode(UINT code, bool all) {
  HTREEITEM caret = GetTreeCtrl().GetSelectedItem();
  if (!caret) return;
  if (all)
    cgExpandAll(caret, code);
  else
    GetTreeCtrl().Expand(caret, code);
}

HTREEITEM DHierArrayView::cgFindItem(TreeNode n, HTREEITEM from) {
  CTreeCtrl &tree = GetTreeCtrl();
  // Searches depth first below from, or the whole tree when from is null; from itself is not
  // tested. Only inserted items are found, so a node whose parents were never opened gives null.
  for (HTREEITEM h = from ? tree.GetChildItem(from) : tree.GetRootItem(); h; h = tree.GetNextSiblingItem(h)) {
    if (NodeOf(h) == n) return h;
    if (HTREEITEM below = cgFindItem(n, h)) return below;
  }
  return nullptr;
}

// ------------------------------------------------------------ list pane

IMPLEMENT_DYNCREATE(DListArrayView, CListView)

BEGIN_MESSAGE_MAP(DListArrayView, CListView)
ON_NOTIFY_REFLECT(LVN_GETDISPINFO, OnGetDispInfo)
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
ON_WM_LBUTTONDOWN()
ON_WM_RBUTTONDOWN()
ON_COMMAND(vcmd::kSortName, OnSortName)
ON_COMMAND(vcmd::kSortSize, OnSortSize)
ON_COMMAND(vcmd::kSortDate, OnSortDate)
END_MESSAGE_MAP()

TreeNode DListArrayView::NodeOf(int index) const {
  return index >= 0 ? reinterpret_cast<TreeNode>(GetListCtrl().GetItemData(index)) : nullptr;
}

UINT DListArrayView::cgListStateImage(int type) {
  // Each picture number is one higher than the tree's for the same state, so the two panes'
  // numbers must not be exchanged.
  switch (type) {
  case GUI_SEL_NONE: return INDEXTOSTATEIMAGEMASK(4);
  case GUI_SEL_PARTLY: return INDEXTOSTATEIMAGEMASK(3);
  case GUI_SEL_ALL_BELOW: return INDEXTOSTATEIMAGEMASK(5);
  default: return INDEXTOSTATEIMAGEMASK(2);
  }
}

std::vector<TreeNode> DListArrayView::sortedNodes(std::vector<TreeNode> nodes, int column, bool descending) {
  if (column != 0) {
    std::stable_sort(nodes.begin(), nodes.end(), [this, column, descending](TreeNode a, TreeNode b) {
      // Descending swaps the two arguments instead of reversing the result, so rows that compare
      // equal keep their previous order in both directions.
      return descending ? compareNodes(b, a, column) < 0 : compareNodes(a, b, column) < 0;
    });
    return nodes;
  }
  // Names: each folded once, character by character, as the
  // case-insensitive comparison of the string functions folds them, then
  // compared as unsigned bytes.
  const UINT page = GetACP();
  std::vector<std::pair<std::string, TreeNode>> keyed;
  keyed.reserve(nodes.size());
  for (TreeNode n : nodes) {
    DTreeItem *it = model_->cgGetItem(n);
    const char *name = it && it->name ? it->name : "";
    keyed.emplace_back(platFoldCase(page, name, std::strlen(name), false), n);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto &a, const auto &b) {
    return descending ? b.first < a.first : a.first < b.first;
  });
  for (size_t i = 0; i < keyed.size(); ++i) nodes[i] = keyed[i].second;
  return nodes;
}

void DListArrayView::showSortMark() { guiShowSortMark(GetListCtrl(), sortColumn_, sortDescending_); }

// Appends to what is there and does not clear the list, so callers run cgClearList first. Every
// fill goes back to ascending names, whatever order the previous folder was sorted in.
void DListArrayView::cgFillFromNode(TreeNode n, HTREEITEM item) {
  if (!model_ || !n) return;
  CListCtrl &list = GetListCtrl();
  const int columns = columnCount();
  // The rows go in already in the order of the name column: the list never
  // has to move them.
  std::vector<TreeNode> leaves;
  for (TreeNode leaf = model_->cgGetFirstLeaf(n); leaf; leaf = model_->cgGetNext(leaf))
    if (model_->cgIsShown(leaf)) leaves.push_back(leaf);
  WaitScope wait;
  sortColumn_ = 0;
  sortDescending_ = false;
  for (TreeNode leaf : sortedNodes(std::move(leaves), sortColumn_, false)) {
    DTreeItem *it = model_->cgGetItem(leaf);
    LVITEM row{};
    row.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    row.iItem = list.GetItemCount();
    row.pszText = LPSTR_TEXTCALLBACK;
    row.iImage = I_IMAGECALLBACK;
    row.lParam = reinterpret_cast<LPARAM>(leaf);
    row.state = cgListStateImage(model_->cgGetSelType(leaf));
    if (it && it->kind == GUI_ITEM_FILE) row.state |= overlayOf(model_, it);
    row.stateMask = LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK;
    const int at = list.InsertItem(&row);
    // If a row cannot be inserted, the rest is left out and the rows so far stay.
    if (at < 0) break;
    for (int c = 1; c < columns; ++c) list.SetItemText(at, c, LPSTR_TEXTCALLBACK);
  }
  shownTreeItem_ = item;
  showSortMark();
}

void DListArrayView::cgClearList() {
  GetListCtrl().DeleteAllItems();
  // Forgetting the item makes cgShowInList fill the list again even when the same container is
  // clicked.
  shownTreeItem_ = nullptr;
}

void DListArrayView::OnGetDispInfo(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  LVITEM &item = reinterpret_cast<LV_DISPINFO *>(hdr)->item;
  auto n = reinterpret_cast<TreeNode>(item.lParam);
  DTreeItem *it = model_ && n ? model_->cgGetItem(n) : nullptr;
  if (!it) return;
  if (item.mask & LVIF_TEXT) {
    char text[GUI_PATH_MAX + 64] = "";
    switch (item.iSubItem) {
    case 0:
      if (showPaths_) {
        char path[GUI_PATH_MAX + 1] = "";
        model_->cgGetFullPath(n, path, sizeof path);
        // The separator is written here and stripped from the name, so the path "C:\docs" and the
        // name "\a.txt" give "C:\docs\a.txt" with a single backslash.
        std::snprintf(text, sizeof text, "%s\\%s", path, withoutSeparator(it->name));
      } else {
        std::snprintf(text, sizeof text, "%s", withoutSeparator(it->name));
      }
      break;
    case 1:
      if (it->attributes) {
        char size[64];
        std::snprintf(text, sizeof text, "%s", numFormatBytes(it->attributes->size, size, sizeof size, kSizeWidth));
      }
      break;
    case 2:
      if (it->attributes) guiFormatDateTime(fioDepGetTime(it->attributes->dep, kDepWriteTime), text, sizeof text);
      break;
    default: columnText(n, item.iSubItem, text, sizeof text); break;
    }
    copyText(item.pszText, item.cchTextMax, text);
  }
  if (item.mask & LVIF_IMAGE) {
    item.iImage = kListImage;
    const UINT want = cgListStateImage(model_->cgGetSelType(n));
    CListCtrl &list = GetListCtrl();
    // Drawing a row also brings its selection picture in line with the model. The comparison is
    // essential: setting the state repaints the row, which asks for the image again, and without
    // it that would never end.
    if (item.iItem >= 0 && item.iItem < list.GetItemCount() &&
        list.GetItemState(item.iItem, LVIS_STATEIMAGEMASK) != want)
      list.SetItemState(item.iItem, want, LVIS_STATEIMAGEMASK);
  }
}

void DListArrayView::cgOnListClick(UINT flags, CPoint point) {
  UINT where = 0;
  const int index = GetListCtrl().HitTest(point, &where);
  if (index >= 0 && (where & LVHT_ONITEMSTATEICON)) {
    if (!model_ || model_->cgIsLocked()) return;
    BusyScope busy(model_);
    if (busy.held()) cgToggleListSelection(index, NodeOf(index), GUI_SEL_NONE, 0);
    // A click on the state picture ends here, also while the model is busy, so toggling a row does
    // not change which rows are selected.
    return;
  }
  CListView::OnLButtonDown(flags, point);
}

void DListArrayView::cgToggleListSelection(int index, TreeNode n, int type, int isExplicit) {
  if (!model_ || !n) return;
  if (!isExplicit) type = model_->cgGetSelType(n) == GUI_SEL_WHOLE ? GUI_SEL_NONE : GUI_SEL_WHOLE;
  model_->cgSetSelType(n, type, 1);
  cgSetListItemImage(index, type);
  // The container of the listed rows and its ancestors follow at once; refreshMirror then sees to
  // the other list and the tree items from the first visible one down.
  cgRefreshTree();
  refreshMirror();
}

void DListArrayView::refreshMirror() {
  if (mirrorList_)
    for (int i = 0; i < mirrorList_->GetItemCount(); ++i) {
      auto node = reinterpret_cast<TreeNode>(mirrorList_->GetItemData(i));
      const UINT want = cgListStateImage(model_->cgGetSelType(node));
      if (mirrorList_->GetItemState(i, LVIS_STATEIMAGEMASK) != want)
        mirrorList_->SetItemState(i, want, LVIS_STATEIMAGEMASK);
    }
  if (!treePane_) return;
  CTreeCtrl &tree = treePane_->GetTreeCtrl();
  for (HTREEITEM h = tree.GetFirstVisibleItem(); h; h = tree.GetNextVisibleItem(h))
    if (TreeNode node = treePane_->NodeOf(h)) {
      const UINT want = treePane_->cgTreeStateImage(model_->cgGetSelType(node));
      if (tree.GetItemState(h, TVIS_STATEIMAGEMASK) != want) tree.SetItemState(h, want, TVIS_STATEIMAGEMASK);
    }
}

void DListArrayView::cgSetListItemImage(int index, int type) {
  if (type == GUI_SEL_PARTLY || type == GUI_SEL_ALL_BELOW) return;
  CListCtrl &list = GetListCtrl();
  const UINT want = cgListStateImage(type);
  if (list.GetItemState(index, LVIS_STATEIMAGEMASK) != want) list.SetItemState(index, want, LVIS_STATEIMAGEMASK);
}

void DListArrayView::cgRefreshTree() {
  if (treePane_ && shownTreeItem_) treePane_->cgRefreshAncestors(shownTreeItem_);
}

int DListArrayView::cgApplyToSelectedItems(int type) {
  CListCtrl &list = GetListCtrl();
  // Acts only while the list has the focus and a row is selected; 0 tells the caller that nothing
  // was changed.
  if (CWnd::GetFocus() != this || list.GetSelectedCount() == 0) return 0;
  WaitScope wait;
  // Walking by the selected state while changing rows works because the toggle touches the state
  // picture only, not the selection.
  for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
    cgToggleListSelection(i, NodeOf(i), type, 1);
  return 1;
}

int DListArrayView::compareNodes(TreeNode a, TreeNode b, int column) {
  DTreeItem *x = model_->cgGetItem(a), *y = model_->cgGetItem(b);
  if (column == 0) return caseCompare(x ? x->name : "", y ? y->name : "");
  const FioAttrib *fa = x ? x->attributes : nullptr, *fb = y ? y->attributes : nullptr;
  // Nodes without attributes come after all others in ascending order: with a missing the result
  // is 1 - 0 = 1, with b missing 0 - 1 = -1, with both missing 0.
  if (!fa || !fb) return (fa ? 0 : 1) - (fb ? 0 : 1);
  if (column == 1) {
    const uint64_t sa = Num64ToU64(fa->size), sb = Num64ToU64(fb->size);
    // Compared and not subtracted, since the difference of two 64-bit sizes does not fit the int
    // result.
    return sa < sb ? -1 : sa > sb ? 1 : 0;
  }
  if (column == 2) {
    const FILETIME ta = fioDepGetTime(fa->dep, kDepWriteTime), tb = fioDepGetTime(fb->dep, kDepWriteTime);
    // The high half has to weigh more: high 1 with low 0 is 4294967296 and so later than high 0
    // with the largest low half, 4294967295.
    const uint64_t va = (static_cast<uint64_t>(ta.dwHighDateTime) << 32) | ta.dwLowDateTime;
    const uint64_t vb = (static_cast<uint64_t>(tb.dwHighDateTime) << 32) | tb.dwLowDateTime;
    return va < vb ? -1 : va > vb ? 1 : 0;
  }
  return 0;
}

void DListArrayView::cgSortByColumn(int column) {
  sortColumn_ = column;
  CListCtrl &list = GetListCtrl();
  std::vector<TreeNode> rows;
  rows.reserve(static_cast<size_t>(list.GetItemCount()));
  for (int i = 0; i < list.GetItemCount(); ++i) rows.push_back(NodeOf(i));
  // The order is worked out once on the model's records. Each row then
  // carries its place in it for the list's own sort, which compares two
  // numbers; the rows get their nodes back in the new order.
  std::unordered_map<TreeNode, int> place;
  place.reserve(rows.size());
  const std::vector<TreeNode> sorted = sortedNodes(std::move(rows), column, sortDescending_);
  for (size_t i = 0; i < sorted.size(); ++i) place.emplace(sorted[i], static_cast<int>(i));
  const int count = list.GetItemCount();
  for (int i = 0; i < count; ++i) {
    const auto it = place.find(NodeOf(i));
    // From here to the last loop the row data is a number and no node, so nothing in between may
    // call NodeOf or use it as a pointer. Rows B, C, A get 1, 2, 0, are sorted to 0, 1, 2, and
    // receive the nodes A, B, C.
    list.SetItemData(i, static_cast<DWORD_PTR>(it != place.end() ? it->second : count));
  }
  list.SortItems([](LPARAM a, LPARAM b, LPARAM) { return a < b ? -1 : a > b ? 1 : 0; }, 0);
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<size_t>(list.GetItemData(i));
    list.SetItemData(i, reinterpret_cast<DWORD_PTR>(at < sorted.size() ? sorted[at] : nullptr));
  }
  showSortMark();
}

void DListArrayView::OnColumnClick(NMHDR *hdr, LRESULT *result) {
  *result = 0;
  const int column = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
  // Only name, size and date can be sorted, the columns compareNodes knows; it treats rows as
  // equal in any other.
  if (column < 0 || column > 2) return;
  WaitScope wait;
  // Has to run before the sort, which overwrites sortColumn_, the value the click is compared
  // with.
  orderForHeaderClick(column);
  cgSortByColumn(column);
}

void DListArrayView::orderForHeaderClick(int column) {
  // The first click on a column sorts ascending, a second on the same one descending, a third
  // ascending again. Changing to another column always starts ascending.
  sortDescending_ = column == sortColumn_ && !sortDescending_;
}

// The menu's sort commands sort ascending.
void DListArrayView::sortCommand(int column) {
  BusyScope busy(model_);
  if (!busy.held()) return;
  sortDescending_ = false;
  cgSortByColumn(column);
}

void DListArrayView::OnRButtonDown(UINT flags, CPoint point) {
  CListCtrl &list = GetListCtrl();
  const int hit = list.HitTest(point);
  if (hit < 0) {
    CListView::OnRButtonDown(flags, point);
    return;
  }
  // With Shift or Ctrl held the selection is left as it is, and with nothing selected there is
  // nothing a menu could act on.
  if ((flags & (MK_SHIFT | MK_CONTROL)) && list.GetSelectedCount() == 0) return;
  if (!(flags & (MK_SHIFT | MK_CONTROL))) {
    SetRedraw(FALSE);
    // A right click on a row already selected or focused keeps a multiple selection, so the menu
    // applies to all of it. On any other row the selection is replaced by that row.
    if (!(list.GetItemState(hit, LVIS_SELECTED | LVIS_FOCUSED) & (LVIS_SELECTED | LVIS_FOCUSED))) {
      for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
        list.SetItemState(i, 0, LVIS_SELECTED);
      list.SetItemState(hit, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    SetRedraw(TRUE);
  }
  CMenu menu;
  if (!menu.LoadMenu(GUI_MENU_LIST_CONTEXT)) return;
  CMenu *popup = menu.GetSubMenu(0);
  if (!popup) return;
  ClientToScreen(&point);
  // The main window owns the menu, so the chosen command is sent there and not to this list.
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, AfxGetMainWnd());
}

namespace {

// Headers of the columns that show a date and time.
constexpr int kDateColumns[] = {15103, 15104, 15107, 15108};
// Room beside a header's text (its edges and the sort mark) and beside a
// cell's text.
constexpr int kHeaderRoom = 28, kCellRoom = 12;

// The widest date and time a cell shows, as the list formats it.
std::string widestDateTime() {
  SYSTEMTIME st{};
  st.wYear = 2088;
  st.wMonth = 12;
  // The value is taken as UTC and shifted to local time when formatted. This late in December the
  // shift leads to the 28th or 29th at most, so month and day keep two digits in every zone.
  st.wDay = 28;
  st.wHour = 20;
  st.wMinute = 58;
  st.wSecond = 58;
  FILETIME ft{};
  char text[64] = "";
  if (SystemTimeToFileTime(&st, &ft)) guiFormatDateTime(ft, text, sizeof text);
  // guiFormatDateTime leaves the buffer alone on failure; still being empty, it then leads to this
  // fixed text, so a date column never shrinks to its header.
  return text[0] ? text : "12/28/2088 20:58:58";
}

}  // namespace

int guiListColumnWidth(CListCtrl &list, int header, int width) {
  CClientDC dc(&list);
  if (CFont *font = list.GetFont()) dc.SelectObject(font);
  const std::string text = guiGetMessageText(header);
  // The width passed in is a minimum. With 80 passed in and a header 70 wide the result is 98; in
  // a date column whose widest text measures 130 it grows to 142.
  width = std::max(width, static_cast<int>(dc.GetTextExtent(text.c_str()).cx) + kHeaderRoom);
  if (std::find(std::begin(kDateColumns), std::end(kDateColumns), header) != std::end(kDateColumns))
    width = std::max(width, static_cast<int>(dc.GetTextExtent(widestDateTime().c_str()).cx) + kCellRoom);
  return width;
}
