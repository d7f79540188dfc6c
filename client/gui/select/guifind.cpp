// The find dialog and the rows and status line of its results.

#include "guifind.h"

#include "guihooks.h"
#include "guirc.h"
#include "guiview.h"
#include "psstr.h"
#include "vddate.h"
#include "vdmsgnum.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int kStrAnyDate = 15703;
constexpr size_t kLookInMax = 1023;

// Position plus one is the search's code: ShowCriteria subtracts 1 to select a line and
// ReadCriteria adds it back, so reordering the lines would change what they mean. The same holds
// for kSizeModes.
constexpr int kNameModes[] = {15694, 15695, 15696, 15697, 15698, 15699};  // codes 1 to 6
constexpr int kSizeModes[] = {15700, 15701, 15702};                       // codes 1 to 3

std::string fullPath(DTreeDataSource *model, TreeNode n) {
  char path[GUI_PATH_MAX + 1] = "";
  if (model && n) model->cgGetFullPath(n, path, sizeof path);
  return path;
}

// Only leaves become rows; marked folders are just the way down to them. A folder's own leaves
// come before those of its subfolders, which is the order the results show until they are sorted.
// Nothing below an unmarked folder is collected.
void collectFound(DTreeDataSource *model, TreeNode n, std::vector<TreeNode> &rows) {
  for (TreeNode l = model->cgGetFirstLeaf(n); l; l = model->cgGetNext(l))
    if (model->cgIsFound(l)) rows.push_back(l);
  for (TreeNode c = model->cgGetFirstChild(n); c; c = model->cgGetNext(c))
    if (model->cgIsFound(c)) collectFound(model, c, rows);
}

}  // namespace

std::vector<TreeNode> guiFindResultNodes(DTreeDataSource *model, TreeNode start) {
  std::vector<TreeNode> rows;
  if (model && start) collectFound(model, start, rows);
  return rows;
}

std::string guiFindStatusText(DTreeDataSource *model, TreeNode start, size_t rows) {
  char text[GUI_MSG_TEXT_MAX + 1] = "";
  const std::string path = fullPath(model, start);
  if (rows == 1)
    nlSprintf(text, sizeof text, MSG_15804_ONE_OBJECT_FOUND_IN, path.c_str());
  else
    nlSprintf(text, sizeof text, MSG_15805_OBJECTS_FOUND_IN, static_cast<long>(rows), path.c_str());
  return text;
}

// ---------------------------------------------------------- the progress

DSearchActivity::DSearchActivity(DFindDialog *finder)
    : DBaseDialog(guiids::kSearchActivityDlg, finder, 1787, GUI_HELP_BASE + 1787), finder_(finder) {
  help_.AddHelpId(guiids::kActivityStop, 66959);
  help_.AddHelpId(1787, GUI_HELP_BASE + 1787);
}

BOOL DSearchActivity::OnInitDialog() {
  CDialog::OnInitDialog();
  const std::pair<int, int> texts[] = {{0, 15713},    {guiids::kActivityStop, 15712}, {1787, 15820},
                                       {1424, 15714}, {1428, 15716},                  {1426, 15715}};
  for (const auto &[id, text] : texts) SetTextById(id, text);
  if (CWnd *help = GetDlgItem(1787)) help->ShowWindow(SW_HIDE);
  return 1;
}

void DSearchActivity::cgShowSearchProgress(const char *path, long tested, long found) {
  SetDlgItemText(guiids::kActivityPath, path ? path : "");
  SetDlgItemText(guiids::kActivityTested, guiFormatGrouped(tested).c_str());
  SetDlgItemText(guiids::kActivityFound, guiFormatGrouped(found).c_str());
  // The pump may run Stop, which ends this dialog: nothing of it is used
  // afterwards.
  psYieldGui(1);
}

// Clearing the finder's activity_ is the stop signal: cgSearchProgress sees it and answers 0. The
// test against this leaves the pointer alone when the finder has already let go of this dialog or
// opened another.
void DSearchActivity::stop() {
  if (finder_ && finder_->activity_ == this) finder_->activity_ = nullptr;
  finder_ = nullptr;
  DestroyWindow();
}

void DSearchActivity::OnCancel() { stop(); }

BOOL DSearchActivity::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == guiids::kActivityStop && HIWORD(wParam) == BN_CLICKED) {
    stop();
    return TRUE;
  }
  return DBaseDialog::OnCommand(wParam, lParam);
}

// The answer tells the search whether to go on: 1 while the progress dialog is open, 0 once it is
// gone. Activity() is read again after the counts are shown, because the messages pumped in
// between can run Stop, which sets it to null; a copy of the pointer taken earlier would be stale.
int cgSearchProgress(const char *path, long tested, long found, intptr_t finder) {
  auto *dlg = reinterpret_cast<DFindDialog *>(finder);
  if (!dlg || !dlg->Activity()) return 0;
  dlg->Activity()->cgShowSearchProgress(path, tested, found);
  return dlg->Activity() != nullptr;
}

// ------------------------------------------------------------ the dialog

IMPLEMENT_DYNCREATE(DFindDialog, CDialog)

DFindDialog::DFindDialog() : DBaseDialog(guiids::kFindDlg, nullptr, 1418, 0x8000058Au) {
  const std::pair<UINT, DWORD> help[] = {{1422, 0x8000058E}, {1330, 0x80000532}, {1329, 0x80000531},
                                         {1416, 0x80000588}, {1417, 0x80000589}, {1346, 0x80000542},
                                         {1347, 0x80000543}, {1382, 0x80000566}, {1375, 0x8000055F},
                                         {1378, 0x80000562}, {2, 0x80000700},    {1418, 0x80000701}};
  for (const auto &[id, topic] : help) help_.AddHelpId(id, topic);
}

DFindDialog *DFindDialog::Create(DcgController *owner, DTreeSearch *windowSearch, CWnd *parent) {
  auto *dlg = new DFindDialog;
  dlg->owner_ = owner;
  dlg->window_ = windowSearch;
  ServerDate now{};
  dateNow(&now);
  dlg->range1_ = dlg->range2_ = dlg->server_ = {GUI_DATE_ANY, now, now};
  // OnInitDialog runs inside Create and reads window_ and the ranges, so they are set beforehand.
  // When Create fails the dialog is deleted here; after a success PostNcDestroy does it.
  if (!dlg->CDialog::Create(guiids::kFindDlg, parent)) {
    delete dlg;
    return nullptr;
  }
  dlg->ShowWindow(SW_SHOW);
  return dlg;
}

DFindDialog::~DFindDialog() { delete own_; }

int DFindDialog::Kind() const {
  DTreeDataSource *model = window_ ? window_->cgGetModel() : nullptr;
  return model ? model->cgGetKind() : 0;
}

BOOL DFindDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  const int kind = Kind();
  const bool server = kind == GUI_MODEL_RESTORE || kind == GUI_MODEL_RETRIEVE;
  const int title = kind == GUI_MODEL_ARCHIVE          ? 15710
                    : kind == GUI_MODEL_ARCHIVE_DELETE ? 15743
                    : kind == GUI_MODEL_RESTORE        ? 15709
                    : kind == GUI_MODEL_RETRIEVE       ? 15711
                                                       : 15708;
  SetTextById(0, title);
  SetTextById(1413, title);
  SetTextById(1334, kind == GUI_MODEL_RETRIEVE ? MSG_15682_ARCHIVED : MSG_15683_BACKED_UP);
  const std::pair<int, int> texts[] = {{1382, 15730}, {1378, 15730}, {1375, 15730}, {1346, 15684},
                                       {1347, 15685}, {2, 15686},    {1418, 15687}, {1327, 15741},
                                       {1414, 15688}, {1328, 15689}, {1415, 15690}, {1331, 15680},
                                       {1380, 15681}};
  for (const auto &[id, text] : texts) SetTextById(id, text);
  for (UINT id : {guiids::kFindServerDate, 1334u, guiids::kFindServerDateText})
    if (CWnd *w = GetDlgItem(static_cast<int>(id))) w->ShowWindow(server ? SW_SHOW : SW_HIDE);
  if (server) SetDlgItemText(guiids::kFindServerDateText, guiGetMessageText(kStrAnyDate));
  ShowCriteria();
  return 1;
}

void DFindDialog::Describe(UINT staticId, const DateRangeRecord &range) {
  SetDlgItemText(static_cast<int>(staticId), guiDateRangeText(range).c_str());
}

void DFindDialog::ShowCriteria() {
  DTreeSearch *s = own_ ? own_ : window_;
  if (!s) return;
  uint8_t mode = GUI_PAT_ALL;
  const char *pattern = s->cgGetPattern(&mode);
  if (auto *modes = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kFindMode))) {
    modes->ResetContent();
    for (int id : kNameModes) modes->AddString(guiGetMessageText(id));
    modes->SetCurSel(mode >= 1 && mode <= 6 ? mode - 1 : 0);
  }
  SetDlgItemText(guiids::kFindPattern, pattern ? pattern : "");
  uint64_t size = 0;
  uint8_t comparison = GUI_SIZE_AT_LEAST;
  s->cgGetSizeFilter(&size, &comparison);
  if (auto *sizes = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kFindSizeMode))) {
    sizes->ResetContent();
    for (int id : kSizeModes) sizes->AddString(guiGetMessageText(id));
    sizes->SetCurSel(comparison >= 1 && comparison <= 3 ? comparison - 1 : 0);
  }
  SetDlgItemText(guiids::kFindSize, guiFormatGrouped(static_cast<uint32_t>(size)).c_str());
  s->GetDateRange1(&range1_.from, &range1_.to, &range1_.mode);
  s->GetDateRange2(&range2_.from, &range2_.to, &range2_.mode);
  Describe(guiids::kFindDate1Text, range1_);
  Describe(guiids::kFindDate2Text, range2_);
  const int kind = Kind();
  if (kind == GUI_MODEL_RESTORE || kind == GUI_MODEL_RETRIEVE) {
    // A search without a server range has cleared dates: the dialog keeps
    // its own then, so that the range dialog starts from real ones.
    uint8_t serverMode = GUI_DATE_ANY;
    s->cgGetServerDateRange(nullptr, nullptr, &serverMode);
    if (serverMode != GUI_DATE_ANY) s->cgGetServerDateRange(&server_.from, &server_.to, &server_.mode);
    else server_.mode = GUI_DATE_ANY;
    Describe(guiids::kFindServerDateText, server_);
  }
}

void DFindDialog::ReadCriteria(DTreeSearch *search) {
  CString pattern, size;
  GetDlgItemText(guiids::kFindPattern, pattern);
  GetDlgItemText(guiids::kFindSize, size);
  auto *modes = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kFindMode));
  auto *sizes = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kFindSizeMode));
  const int mode = modes ? modes->GetCurSel() + 1 : GUI_PAT_ALL;
  const int comparison = sizes ? sizes->GetCurSel() + 1 : GUI_SIZE_AT_LEAST;
  search->cgSetPattern(pattern, static_cast<uint8_t>(mode >= 1 ? mode : GUI_PAT_ALL));
  search->cgSetSizeFilter(guiParseGrouped(size), static_cast<uint8_t>(comparison >= 1 ? comparison : 1));
  search->SetDateRange1(range1_.from, range1_.to, range1_.mode);
  search->SetDateRange2(range2_.from, range2_.to, range2_.mode);
  const int kind = Kind();
  if (kind == GUI_MODEL_RESTORE || kind == GUI_MODEL_RETRIEVE)
    search->cgSetServerDateRange(server_.from, server_.to, server_.mode);
}

// The typed text is cut to 1023 characters and made upper case before the lookup. On success the
// window's search gets the node as well, so both start from the same folder; on failure neither
// search has changed.
bool DFindDialog::ResolveLookIn(DTreeSearch *search) {
  CString text;
  GetDlgItemText(guiids::kFindLookIn, text);
  std::string path = text.str().substr(0, kLookInMax);
  psStrVector()->strUpr(path.data());
  DTreeDataSource *model = search->cgGetModel();
  TreeNode n = model ? model->cgFindByPath(path.c_str(), search->cgGetCurrentNode()) : nullptr;
  if (!n) return false;
  search->cgSetCurrentNode(n);
  if (window_) window_->cgSetCurrentNode(n);
  return true;
}

void DFindDialog::SetStartNode(TreeNode node) {
  if (!window_) return;
  // Only the window's search takes the node directly. The dialog's own search follows through the
  // text: Find calls ResolveLookIn, which reads this field again.
  window_->cgSetCurrentNode(node);
  SetDlgItemText(guiids::kFindLookIn, fullPath(window_->cgGetModel(), node).c_str());
}

// The range's address decides which text is refreshed, and anything but range1_ and range2_ counts
// as the server range, so callers must pass one of the dialog's own records and not a copy. The
// text is rewritten however the date dialog ended.
void DFindDialog::EditDateRange(DateRangeRecord *range) {
  lastEdited_ = range;
  DDateSelect(range, this).DoModal();
  const UINT shown = range == &range1_ ? guiids::kFindDate1Text
                     : range == &range2_ ? guiids::kFindDate2Text
                                         : guiids::kFindServerDateText;
  Describe(shown, *lastEdited_);
}

void DFindDialog::Find() {
  // searching_ blocks a second find: showing progress pumps messages, so a click on Find can
  // arrive while cgFindFirst is still running.
  if (!window_ || searching_) return;
  DWaitCursor *wait = guiWaitCursor();
  if (wait) wait->Set(1);
  if (!own_) own_ = new DTreeSearch(window_->cgGetModel());
  if (!ResolveLookIn(own_)) {
    if (wait) wait->Set(0);
    guiMessageBox(MSG_15717_FOLDER_TO_LOOK_IN, GUI_MB_INFO);
    return;
  }
  ReadCriteria(own_);
  OpenProgress();
  // The callback gets this dialog as its argument and is taken away after the walk, so that this
  // search does not report to the dialog outside a find.
  own_->cgSetProgressCallback(cgSearchProgress, reinterpret_cast<intptr_t>(this));
  searching_ = true;
  const long found = own_->cgFindFirst();
  searching_ = false;
  own_->cgSetProgressCallback(nullptr, 0);
  CloseProgress();
  if (wait) wait->Set(0);
  if (found > 0) {
    // This call may delete the dialog: if no results were open, DcgFindParts opens them and then
    // closes the dialog. No member may be used after it.
    if (owner_) owner_->cgMessage(GUI_FIND_SHOW_RESULTS, reinterpret_cast<intptr_t>(this));
  } else {
    guiMessageBox(MSG_15721_NO_OBJECT_MATCHES_CRITERIA, GUI_MB_INFO);
  }
}

// Unlike Find, this works on the window's search itself, so the criteria stay in force there after
// the dialog closes.
void DFindDialog::ApplyFilter() {
  if (!window_) return;
  DWaitCursor *wait = guiWaitCursor();
  if (wait) wait->Set(1);
  if (!ResolveLookIn(window_)) {
    if (wait) wait->Set(0);
    guiMessageBox(MSG_15717_FOLDER_TO_LOOK_IN, GUI_MB_INFO);
    return;
  }
  DTreeDataSource *model = window_->cgGetModel();
  // Asked before ReadCriteria, so that a No leaves the window's criteria as they were; only the
  // start node has been set by then.
  if (model && model->cgGetSelType(model->cgGetRoot()) != 0 && !guiMessageBox(MSG_15719_OBJECTS_ARE_SELECTED_ALREADY, GUI_MB_YESNO)) {
    if (wait) wait->Set(0);
    return;
  }
  ReadCriteria(window_);
  // The list pane shows its folder again once the filter has run.
  DListArrayView *list = tree_ ? tree_->ListPane() : nullptr;
  HTREEITEM shown = nullptr;
  if (list) {
    CTreeCtrl &tree = tree_->GetTreeCtrl();
    // Three places are tried for the folder to show again: the list's own, the selected tree item,
    // then the first visible one. The choice is made before cgClearList empties the list.
    shown = list->cgGetShownTreeItem();
    if (!shown) shown = tree.GetSelectedItem();
    if (!shown) shown = tree.GetFirstVisibleItem();
    list->cgClearList();
  }
  TreeNode n = window_->cgGetCurrentNode();
  // A start folder that is already expanded is handed to cgFindNext; for any other, cgExpand is
  // called instead. The node is the one ResolveLookIn has just set.
  if (model && model->cgIsExpanded(n))
    window_->cgFindNext(n);
  else if (model)
    model->cgExpand(n, 1, 0);
  if (list && shown) list->cgFillFromNode(tree_->NodeOf(shown), shown);
  if (wait) wait->Set(0);
}

void DFindDialog::SetTreeContext(DHierArrayView *tree, int listRow) {
  tree_ = tree;
  listRow_ = listRow;
}

void DFindDialog::OpenProgress() {
  CloseProgress();
  activity_ = new DSearchActivity(this);
  if (!activity_->Create(guiids::kSearchActivityDlg, this)) {
    delete activity_;
    activity_ = nullptr;
    return;
  }
  activity_->ShowWindow(SW_SHOW);
}

void DFindDialog::CloseProgress() {
  // The pointer is cleared before the window goes, so whatever runs during DestroyWindow finds no
  // activity. After Stop it is null already and nothing happens.
  DSearchActivity *a = activity_;
  activity_ = nullptr;
  if (a) a->DestroyWindow();
}

// DestroyWindow comes last because it leads to PostNcDestroy, which deletes this object. The
// progress dialog goes first, as it points back to this one.
void DFindDialog::Close() {
  CloseProgress();
  delete own_;
  own_ = nullptr;
  DestroyWindow();
}

void DFindDialog::OnCancel() {
  // The walk uses the dialog's search: Stop ends it first.
  if (searching_) return;
  // With an owner the close goes through GUI_FIND_CLOSE, so that DcgFindParts also drops its
  // pointer; calling Close() directly would leave that pointer stale. CDialog's own OnCancel is
  // not used, since it is meant for modal dialogs and would only hide this one.
  if (owner_) owner_->cgMessage(GUI_FIND_CLOSE, reinterpret_cast<intptr_t>(this));
  else Close();
}

// The dialog goes with its window.
void DFindDialog::PostNcDestroy() { delete this; }

BOOL DFindDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
    // Returns at once, because a successful find may have deleted the dialog by then.
    case guiids::kFindButton: Find(); return TRUE;
    case guiids::kFilterButton: ApplyFilter(); return TRUE;
    case guiids::kFindDate1: EditDateRange(&range1_); return TRUE;
    case guiids::kFindDate2: EditDateRange(&range2_); return TRUE;
    case guiids::kFindServerDate: EditDateRange(&server_); return TRUE;
    default: break;
    }
  }
  return DBaseDialog::OnCommand(wParam, lParam);
}
