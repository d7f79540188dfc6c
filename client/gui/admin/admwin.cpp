// The access-authorisation and policy-information views, the object
// information dialog, and the installation of every administrative window
// and dialog behind its controller's hook.

#include "admwin.h"

#include "fsdelcont.h"
#include "fsdelwin.h"
#include "guirc.h"
#include "guitree.h"
#include "guiutil.h"
#include "guiview.h"
#include "ntfileio.h"
#include "ntutil.h"
#include "restdlg.h"
#include "syscont.h"
#include "sysdlgs.h"
#include "vdmsgnum.h"
#include "veqnls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <strings.h>

namespace {

constexpr int kAccessTitle = 15843, kPolicyTitle = 15130;
constexpr size_t kFieldMax = 255, kLineMax = 255;
// Room beside a cell's text: its margins and the row's picture.
constexpr int kCellRoom = 16;

// Created once by guiInstallAdminWindows. Until then both Open methods return null.
CDocTemplate *g_accessTemplate = nullptr, *g_policyTemplate = nullptr;

void waitCursor(int on) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(on);
}

// Disabling the opener's frame makes the new window behave as modal towards it. A null opener, or
// one without a frame, is ignored.
void enableFrame(CWnd *opener, BOOL on) {
  if (CFrameWnd *f = opener ? opener->GetParentFrame() : nullptr) f->EnableWindow(on);
}

// ---------------------------------------------------- access rules

// The text of a rule's column; a missing text shows nothing.
std::string columnText(const DcgAccessRule &r, int column) {
  auto of = [](const std::optional<std::string> &s) { return s ? *s : std::string(); };
  // The numbers follow the order of kColumns in OnInitialUpdate. Drawing, sorting and width
  // fitting all read their text here, so a new column must be added in both places, and the column
  // counts of 6 changed with it.
  switch (column) {
  case 0:
    return r.kind == GUI_RULE_BACKUP    ? guiGetMessageText(MSG_15838_BACKUP)
           : r.kind == GUI_RULE_ARCHIVE ? guiGetMessageText(MSG_15839_ARCHIVE)
                                        : "";
  case 1: return of(r.node);
  case 2: return of(r.filespaceName);
  case 3: return of(r.filespace);
  case 4: return of(r.path);
  case 5: return of(r.fileName);
  default: return "";
  }
}

// The sort's data: the column, with kDescending added for the reverse order.
constexpr LPARAM kDescending = 0x100;

// The list passes the lParam values of two rows, which FillList set to rule pointers, not row
// numbers. With data 0x102, column 2 is compared in descending order; case is ignored.
int compareRules(LPARAM a, LPARAM b, LPARAM data) {
  const auto *ra = reinterpret_cast<const DcgAccessRule *>(a);
  const auto *rb = reinterpret_cast<const DcgAccessRule *>(b);
  const int column = static_cast<int>(data & ~kDescending);
  const std::string ta = columnText(*ra, column), tb = columnText(*rb, column);
  const int order = strcasecmp(ta.c_str(), tb.c_str());
  return (data & kDescending) ? -order : order;
}

// The window behind the controller's hook; deleting it closes the window.
class AccessWindowHandle : public DAccessWindowIfc {
 public:
  // The handle and the view can end in either order. The view keeps a pointer to this flag and
  // sets it in OnDestroy, and from then on the handle must not touch view_.
  explicit AccessWindowHandle(DAuthorisationAccessWindow *view) : view_(view) { view->gone_ = &gone_; }
  ~AccessWindowHandle() override {
    if (gone_) return;
    // Both links are cut before the frame is destroyed. Otherwise OnDestroy would write into a
    // handle that is itself being destroyed, and closing could still send messages to the
    // controller.
    view_->gone_ = nullptr;
    view_->controller_ = nullptr;
    if (CFrameWnd *f = view_->GetParentFrame()) f->DestroyWindow();
  }
  void BringToTop() override {
    if (!gone_) view_->BringToTop();
  }

 private:
  DAuthorisationAccessWindow *view_;
  bool gone_ = false;
};

// The caller receives a new handle and ends the window by deleting it. The controller is set after
// Open returns, so the view's OnInitialUpdate cannot count on it.
DAccessWindowIfc *openAccessWindow(DcgAuthorisationAccessController *controller, CWinApp *, DBaseWindow *hubView) {
  DAuthorisationAccessWindow *view = DAuthorisationAccessWindow::Open(hubView);
  if (!view) return nullptr;
  view->controller_ = controller;
  return new AccessWindowHandle(view);
}

// ------------------------------------------------------ policy view

class PolicyViewHandle : public DPolicyInfoIfc {
 public:
  // Same arrangement as AccessWindowHandle: the view's OnDestroy sets the flag, after which Show,
  // Fill and the destructor do nothing.
  explicit PolicyViewHandle(DPolicyInfo *view) : view_(view) { view->gone_ = &gone_; }
  ~PolicyViewHandle() override {
    if (gone_) return;
    // Cut before ClosePolicyView, because that call destroys the frame and leads to the view's
    // OnDestroy.
    view_->gone_ = nullptr;
    view_->controller_ = nullptr;
    view_->ClosePolicyView();
  }
  void Show() override {
    if (!gone_) view_->Show();
  }
  void Fill() override {
    if (!gone_) view_->FillPolicyView();
  }

 private:
  DPolicyInfo *view_;
  bool gone_ = false;
};

// Opening leaves the window without policy data; Fill has to follow, since it reads everything
// through the controller set here.
DPolicyInfoIfc *openPolicyView(DcgMgmtClassController *controller, CWinApp *, DBaseWindow *hubView) {
  DPolicyInfo *view = DPolicyInfo::Open(hubView);
  if (!view) return nullptr;
  view->controller_ = controller;
  return new PolicyViewHandle(view);
}

// Installed by address, so it has static lifetime. The entries are matched by position, and their
// order must stay that of the structure's members.
const GuiSysObjDialogs kSysObjDialogs{
    [](uint32_t *keys) { return DBackupRegistry::RunModal(nullptr, keys); },
    [](uint32_t *keys) { return DBackup95Registry::RunModal(nullptr, keys); },
    [](uint32_t *logs) { return DBackupEventLog::RunModal(nullptr, logs); },
    cgRunRestoreRegistryDialog,
    cgRunRestore95RegistryDialog,
    cgRunRestoreEventLogDialog,
    // Restored event logs go where the restore windows' destination dialog
    // says.
    [](DcgRestoreDestination *destination) { return cgRunRestoreDestinationDialog(destination); },
};

}  // namespace

// ------------------------------------------------------- installation

void guiInstallAdminWindows() {
  guiSetSysObjDialogs(&kSysObjDialogs);
  guiSetNodeNameDialog(cgRunNodeNameDialog);
  guiSetAccessWindowFactory(openAccessWindow);
  guiSetPolicyViewFactory(openPolicyView);
  guiSetFsDeleteDialog([](DcgFilespaceDeleteController *controller, DServerTreeData *model, CWinApp *,
                          DBaseWindow *hubView) { return cgRunFilespaceDeleteWindow(controller, model, hubView); });
  guiFsDeleteTemplate(AfxGetApp());
  // The one test guards both templates, so a second call does not register them again. The
  // application deletes the templates it has been given, which is why there is no delete here.
  if (CWinApp *app = AfxGetApp(); app && !g_accessTemplate) {
    g_accessTemplate = new CMultiDocTemplate(3053, RUNTIME_CLASS(DBaseDocument),
                                             RUNTIME_CLASS(DChildAuthorisationAccessWindowFrame),
                                             RUNTIME_CLASS(DAuthorisationAccessWindow));
    g_policyTemplate = new CMultiDocTemplate(3050, RUNTIME_CLASS(DBaseDocument), RUNTIME_CLASS(DChildPolicyInfoFrame),
                                             RUNTIME_CLASS(DPolicyInfo));
    app->AddDocTemplate(g_accessTemplate);
    app->AddDocTemplate(g_policyTemplate);
  }
}

// ------------------------------------------------- the access window

BEGIN_MESSAGE_MAP(DAccessRuleListCtrl, CListCtrl)
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

void DAccessRuleListCtrl::OnLButtonDown(UINT, CPoint point) {
  // The base handler is not called, so this method does the selecting itself: it drops the old
  // selection, selects and focuses the clicked row, and copies its rule into the fields. A click
  // beside the rows changes nothing.
  const int item = HitTest(point);
  if (item < 0) return;
  // The search goes on from row i after that row has been cleared, so changing the selection does
  // not disturb the walk.
  for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
    SetItemState(i, 0, LVIS_SELECTED);
  SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  if (auto *view = dynamic_cast<DAuthorisationAccessWindow *>(GetParent())) view->ShowRule(item);
}

IMPLEMENT_DYNCREATE(DAuthorisationAccessWindow, DBaseWindow)
IMPLEMENT_DYNCREATE(DChildAuthorisationAccessWindowFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DAuthorisationAccessWindow, DBaseWindow)
ON_BN_CLICKED(guiids::kAccessAdd, OnAdd)
ON_BN_CLICKED(guiids::kAccessReplace, OnReplace)
ON_BN_CLICKED(guiids::kAccessRemove, OnRemove)
ON_BN_CLICKED(guiids::kAccessCommit, OnCommit)
ON_BN_CLICKED(guiids::kAccessCancel, OnCancel)
ON_BN_CLICKED(1664, OnHelpButton)
ON_NOTIFY(LVN_GETDISPINFO, guiids::kAccessList, OnGetDispInfo)
ON_NOTIFY(LVN_COLUMNCLICK, guiids::kAccessList, OnColumnClick)
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(DChildAuthorisationAccessWindowFrame, DBaseChildFrame)
ON_WM_CLOSE()
END_MESSAGE_MAP()

void DChildAuthorisationAccessWindowFrame::OnClose() {
  // The base OnClose is not called: the frame stays until the controller answers the close
  // message. view_ is null once the view has been destroyed.
  if (view_) view_->CloseWindow(false);
}

// The window owns the rule list. The rows hold bare pointers into it, so they are valid only as
// long as it is.
DAuthorisationAccessWindow::~DAuthorisationAccessWindow() { delete rules_; }

// Returns null before the templates are installed or when no view can be made. The opener is
// disabled last, so a failed open never leaves it locked; CloseWindow and OnDestroy enable it
// again.
DAuthorisationAccessWindow *DAuthorisationAccessWindow::Open(CWnd *opener) {
  DClientAppBase *app = guiApp();
  if (!app || !g_accessTemplate) return nullptr;
  auto *view = dynamic_cast<DAuthorisationAccessWindow *>(
      app->OpenView(g_accessTemplate, RUNTIME_CLASS(DAuthorisationAccessWindow)));
  if (!view) return nullptr;
  view->opener_ = opener;
  // The frame needs this link for its own close button and for HasUnsavedInput; OnDestroy takes it
  // back.
  if (auto *f = dynamic_cast<DChildAuthorisationAccessWindowFrame *>(view->GetParentFrame())) f->view_ = view;
  enableFrame(opener, FALSE);
  return view;
}

void DAuthorisationAccessWindow::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  if (CFrameWnd *f = GetParentFrame()) f->SetActiveView(this);
  // Must come before list_ is used. Subclassing also routes mouse clicks to DAccessRuleListCtrl.
  list_.SubclassDlgItem(guiids::kAccessList, this);
  guiSetFrameTitle(this, guiGetMessageText(kAccessTitle));
  static const std::pair<int, int> kTexts[] = {{guiids::kAccessAdd, 15840},    {guiids::kAccessReplace, 15841},
                                               {guiids::kAccessRemove, 15842}, {guiids::kAccessCommit, 15830},
                                               {guiids::kAccessCancel, 15831}, {1664, 15820}};
  for (const auto &t : kTexts) guiSetMessageText(this, t.first, t.second);
  // The node, file and type fields are named by the list's column headings,
  // with the colon the other field names have.
  static const std::pair<int, int> kFieldNames[] = {{1677, 15833}, {1681, 15836}, {1682, 15837}};
  for (const auto &t : kFieldNames) SetDlgItemText(t.first, (guiGetMessageText(t.second) + std::string(":")).c_str());
  // Control ids and help contexts run in step: the control two after kAccessNode gets 0x80000685.
  // Inserting an id into this range shifts the help of those behind it.
  for (UINT id = guiids::kAccessNode; id <= guiids::kAccessRemove; ++id)
    help_.AddHelpId(id, 0x80000683 + (id - guiids::kAccessNode));
  help_.AddHelpId(guiids::kAccessCommit, 0x80000693);
  help_.AddHelpId(guiids::kAccessCancel, 0x800006D4);
  help_.AddHelpId(1664, 0x80000680);
  // Frees the list of an earlier run, should the view be initialised again; deleting null does
  // nothing.
  delete rules_;
  rules_ = new DcgAccessRuleList();
  waitCursor(1);
  const int rc = rules_->cgQueryServer();
  waitCursor(0);
  // A failed query is reported but does not stop the window: the columns are still built and the
  // list shows whatever rules were read.
  if (rc != 0) guiRcMessageBox(rc);
  // Each pair is the heading's message number and the width handed to guiListColumnWidth. The
  // order is the one columnText uses.
  static const std::pair<int, int> kColumns[] = {{15837, 85}, {15833, 75}, {15848, 40},
                                                 {15829, 75}, {15834, 150}, {15836, 75}};
  for (int c = 0; c < 6; ++c) {
    const std::string heading = guiGetMessageText(kColumns[c].first);
    const int width = guiListColumnWidth(list_, kColumns[c].first, kColumns[c].second);
    if (list_.InsertColumn(c, heading.c_str(), LVCFMT_LEFT, width) < 0) break;
  }
  FillList();
  // Selecting by code does not pass through OnLButtonDown, so the fields have to be filled by a
  // call to ShowRule.
  if (list_.GetItemCount() > 0) {
    list_.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ShowRule(0);
  } else if (CWnd *node = GetDlgItem(guiids::kAccessNode)) {
    // Nothing to pick in the list: the user starts with a rule's node,
    // which the form gives the focus once it is shown.
    m_hWndFocus = node->GetSafeHwnd();
    node->SetFocus();
  }
}

// Input counts as unsaved when a rule has been removed or when at least one rule in the list is
// not on the server. Without a view or a rule list there is nothing to lose.
BOOL DChildAuthorisationAccessWindowFrame::HasUnsavedInput() {
  DcgAccessRuleList *rules = view_ ? view_->rules_ : nullptr;
  if (!rules) return FALSE;
  if (rules->cgRemovedCount() > 0) return TRUE;
  for (int i = 0; i < rules->cgCount(); ++i)
    if (!rules->cgGetRule(i)->onServer) return TRUE;
  return FALSE;
}

void DAuthorisationAccessWindow::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate) guiSetFrameTitle(this, guiGetMessageText(kAccessTitle));
}

// Rebuilds the rows from the rule list. It has to run after each change to that list, because the
// rows keep pointers to rules that may be gone. The text is not stored: the list asks
// OnGetDispInfo for it when drawing.
void DAuthorisationAccessWindow::FillList() {
  list_.DeleteAllItems();
  if (!rules_) return;
  for (int i = 0; i < rules_->cgCount(); ++i) {
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = i;
    item.pszText = LPSTR_TEXTCALLBACK;
    // The pointer identifies the rule once sorting has moved the row away from its index in
    // rules_.
    item.lParam = reinterpret_cast<LPARAM>(rules_->cgGetRule(i));
    const int row = list_.InsertItem(&item);
    if (row < 0) break;
    for (int c = 1; c < 6; ++c) list_.SetItemText(row, c, LPSTR_TEXTCALLBACK);
  }
  waitCursor(1);
  // A refill returns to column 0 ascending, whatever order the user had chosen. Sorting comes
  // after the insertions because it compares the lParam of rows already there.
  SortBy(0);
  waitCursor(0);
  FitColumns();
}

// A column narrower than a text it shows is widened to it (never made
// narrower than its header needs).
void DAuthorisationAccessWindow::FitColumns() {
  CHeaderCtrl *header = list_.GetHeaderCtrl();
  if (!header || !rules_) return;
  CClientDC dc(&list_);
  // Text is measured in the list's own font; the device context's default font would give other
  // widths.
  if (CFont *font = list_.GetFont()) dc.SelectObject(font);
  for (int c = 0; c < header->GetItemCount(); ++c) {
    HDITEM h{};
    h.mask = HDI_WIDTH;
    if (!header->GetItem(c, &h)) continue;
    // Starts from the present width, so a column can only grow. At 150 wide, a text of 120 needs
    // 136 and changes nothing, while one of 170 widens the column to 186.
    int need = h.cxy;
    for (int i = 0; i < rules_->cgCount(); ++i)
      need = std::max(need, static_cast<int>(dc.GetTextExtent(columnText(*rules_->cgGetRule(i), c).c_str()).cx) +
                                kCellRoom);
    if (need == h.cxy) continue;
    h.cxy = need;
    header->SetItem(c, &h);
  }
}

// Packs column and direction into one number for compareRules, for example 0x102 for column 2
// descending. The two members are kept so that OnColumnClick can tell a second click on the same
// column.
void DAuthorisationAccessWindow::SortBy(int column, bool descending) {
  sortColumn_ = column;
  sortDescending_ = descending;
  list_.SortItems(compareRules, static_cast<DWORD_PTR>(column | (descending ? kDescending : 0)));
  guiShowSortMark(list_, column, descending);
}

// Supplies the text of one cell on request. The rule comes from the row's lParam, so the answer
// stays right after sorting.
void DAuthorisationAccessWindow::OnGetDispInfo(NMHDR *hdr, LRESULT *result) {
  auto *info = reinterpret_cast<NMLVDISPINFO *>(hdr);
  const auto *rule = reinterpret_cast<const DcgAccessRule *>(info->item.lParam);
  if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
    const std::string text = rule ? columnText(*rule, info->item.iSubItem) : "";
    // Cuts the text to the list's buffer and always terminates it. The "%s" keeps percent signs in
    // a rule from being read as formats.
    std::snprintf(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), "%s", text.c_str());
  }
  if (result) *result = 0;
}

void DAuthorisationAccessWindow::OnColumnClick(NMHDR *hdr, LRESULT *result) {
  const auto *nm = reinterpret_cast<const NM_LISTVIEW *>(hdr);
  if (nm->iSubItem >= 0 && nm->iSubItem < 6) {
    waitCursor(1);
    // A second click on the sort column turns the order over.
    SortBy(nm->iSubItem, nm->iSubItem == sortColumn_ && !sortDescending_);
    waitCursor(0);
  }
  if (result) *result = 0;
}

// Turns the selected row into an index in rules_. Row numbers follow the sort order, so the row's
// rule pointer is searched for in the list. Returns -1 when no row is selected or there is no rule
// list; callers must test for that before changing a rule.
int DAuthorisationAccessWindow::SelectedRuleIndex() {
  const int row = list_.GetNextItem(-1, LVNI_SELECTED);
  if (row < 0 || !rules_) return -1;
  const auto *rule = reinterpret_cast<const DcgAccessRule *>(list_.GetItemData(row));
  for (int i = 0; i < rules_->cgCount(); ++i)
    if (rules_->cgGetRule(i) == rule) return i;
  return 0;
}

void DAuthorisationAccessWindow::ShowRule(int row) {
  if (row < 0) return;
  const auto *rule = reinterpret_cast<const DcgAccessRule *>(list_.GetItemData(row));
  if (!rule) return;
  // The result points into the rule's own string, so the rule must stay alive while the fields are
  // filled; a missing text clears its field.
  auto of = [](const std::optional<std::string> &s) { return s ? s->c_str() : ""; };
  SetDlgItemText(guiids::kAccessNode, of(rule->node));
  SetDlgItemText(guiids::kAccessFs, of(rule->filespaceName));
  SetDlgItemText(guiids::kAccessDrive, of(rule->filespace));
  SetDlgItemText(guiids::kAccessPath, of(rule->path));
  SetDlgItemText(guiids::kAccessFile, of(rule->fileName));
  // CheckDlgButton changes one button and leaves its partner alone, so both are set. A rule of
  // neither kind leaves the buttons as they were.
  if (rule->kind == GUI_RULE_BACKUP) {
    CheckDlgButton(guiids::kAccessBackup, BST_CHECKED);
    CheckDlgButton(guiids::kAccessArchive, BST_UNCHECKED);
  } else if (rule->kind == GUI_RULE_ARCHIVE) {
    CheckDlgButton(guiids::kAccessArchive, BST_CHECKED);
    CheckDlgButton(guiids::kAccessBackup, BST_UNCHECKED);
  }
}

// Builds a new rule from the form for OnAdd and OnReplace, which hand it on to the rule list. When
// neither button is checked, the kind keeps the value the constructor gave it.
DcgAccessRule *DAuthorisationAccessWindow::RuleFromFields() {
  auto *rule = new DcgAccessRule();
  auto field = [this](int id) {
    CString text;
    GetDlgItemText(id, text);
    std::string s = text.str();
    // Longer input is cut without a message: 300 bytes become 255.
    if (s.size() > kFieldMax) s.resize(kFieldMax);
    return s;
  };
  rule->cgSetNode(field(guiids::kAccessNode).c_str());
  // Space names the file space ({'name'} in the rule's specification),
  // Drive the drive letter the client resolves to its file space.
  rule->cgSetDriveName(field(guiids::kAccessFs).c_str());
  rule->cgSetFilespace(field(guiids::kAccessDrive).c_str());
  rule->cgSetPath(field(guiids::kAccessPath).c_str());
  rule->cgSetFileName(field(guiids::kAccessFile).c_str());
  if (IsDlgButtonChecked(guiids::kAccessBackup) == BST_CHECKED) rule->kind = GUI_RULE_BACKUP;
  else if (IsDlgButtonChecked(guiids::kAccessArchive) == BST_CHECKED) rule->kind = GUI_RULE_ARCHIVE;
  return rule;
}

void DAuthorisationAccessWindow::OnAdd() {
  if (!rules_) return;
  rules_->cgAdd(RuleFromFields(), 1);
  FillList();
}

void DAuthorisationAccessWindow::OnReplace() {
  // Taken before the list changes, since the search compares the row's pointer with the rules
  // still in rules_.
  const int index = SelectedRuleIndex();
  if (index < 0 || !rules_) return;
  // The replacement has no user of its own: the list keeps the one the
  // replaced rule was granted to.
  rules_->cgReplace(index, RuleFromFields());
  FillList();
}

void DAuthorisationAccessWindow::OnRemove() {
  const int index = SelectedRuleIndex();
  if (index < 0 || !rules_) return;
  // The removed rule's row still carries its pointer, so FillList must follow before the list is
  // drawn again.
  rules_->cgRemove(index);
  FillList();
}

void DAuthorisationAccessWindow::CloseWindow(bool withView) {
  // Done first, because the message below can destroy this object and opener_ with it.
  enableFrame(opener_, TRUE);
  // The controller destroys this window: nothing may follow.
  if (DcgAuthorisationAccessController *c = controller_)
    c->cgMessage(GUI_CODE_CLOSE_ACCESS, withView ? reinterpret_cast<intptr_t>(this) : 0);
}

// Sends the edited rules to the server and closes the window only if that succeeds. On failure the
// window stays open with a refilled list, so the user can correct a rule and try again.
void DAuthorisationAccessWindow::OnCommit() {
  if (rules_) {
    waitCursor(1);
    const int rc = rules_->cgCommit();
    waitCursor(0);
    // Read after the commit, which determines it. An unknown node gets a message naming the rule;
    // other failures, or that code without a rule, get the general one.
    const DcgAccessRule *refused = rules_->cgRefusedRule();
    if (rc == RC_AUTH_UNKNOWN_NODE && refused) {
      // As the console says it: the rule's kind and the node it names.
      guiMessageBox(MSG_1132_ACCESS_WAS_NOT_SET, GUI_MB_ERROR, nullptr, refused->kind == GUI_RULE_ARCHIVE ? "Archive" : "Backup",
                    refused->node ? refused->node->c_str() : "");
      // The rows are rebuilt here too, so that they match the rule list as the commit left it.
      FillList();
      return;
    }
    if (rc != 0) {
      guiRcMessageBox(rc);
      FillList();
      return;
    }
  }
  if (controller_) CloseWindow(true);
}

void DAuthorisationAccessWindow::OnCancel() {
  // Leaves without cgCommit; edits not yet committed go when the destructor deletes rules_.
  if (controller_) CloseWindow(true);
}

void DAuthorisationAccessWindow::OnHelpButton() { AfxGetApp()->WinHelp(0x80000680, HELP_CONTEXT); }

// Passes no view pointer, as the frame's close does, whereas the two buttons pass the view.
void DAuthorisationAccessWindow::OnClose() { CloseWindow(false); }

// Runs however the window ends, so the links others hold to this view are undone here: the
// handle's flag, the frame's view_ and the disabled opener.
void DAuthorisationAccessWindow::OnDestroy() {
  if (gone_) *gone_ = true;
  gone_ = nullptr;
  // Looked up while the window still has its parent. With view_ null, a later close or
  // HasUnsavedInput on the frame does nothing harmful with a dead view.
  if (auto *f = dynamic_cast<DChildAuthorisationAccessWindowFrame *>(GetParentFrame())) f->view_ = nullptr;
  help_.RemoveAll();
  // Needed when the handle's destructor closes the window, since that path does not go through
  // CloseWindow. Enabling a frame twice has no further effect.
  enableFrame(opener_, TRUE);
  DBaseWindow::OnDestroy();
}

// Help is looked up by the control's id. A control without an entry opens nothing, and the request
// still counts as handled.
BOOL DAuthorisationAccessWindow::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) AfxGetApp()->WinHelp(id, HELP_CONTEXT);
  return TRUE;
}

// ---------------------------------------------- the policy window

IMPLEMENT_DYNCREATE(DPolicyInfo, DBaseWindow)
IMPLEMENT_DYNCREATE(DChildPolicyInfoFrame, DBaseChildFrame)

BEGIN_MESSAGE_MAP(DPolicyInfo, DBaseWindow)
ON_CBN_SELCHANGE(guiids::kPolicyClasses, OnClassChange)
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(DChildPolicyInfoFrame, DBaseChildFrame)
ON_WM_CLOSE()
END_MESSAGE_MAP()

void DChildPolicyInfoFrame::OnClose() {
  // The controller closes the window: nothing may follow.
  if (view_ && view_->controller_) view_->controller_->cgMessage(GUI_CODE_CLOSE_POLICY, 0);
}

// Follows the same order as the access window: open, link the frame to the view, and disable the
// opener last so that a failure leaves it usable.
DPolicyInfo *DPolicyInfo::Open(CWnd *opener) {
  DClientAppBase *app = guiApp();
  if (!app || !g_policyTemplate) return nullptr;
  auto *view = dynamic_cast<DPolicyInfo *>(app->OpenView(g_policyTemplate, RUNTIME_CLASS(DPolicyInfo)));
  if (!view) return nullptr;
  view->opener_ = opener;
  if (auto *f = dynamic_cast<DChildPolicyInfoFrame *>(view->GetParentFrame())) f->view_ = view;
  guiSetFrameTitle(view, guiGetMessageText(kPolicyTitle));
  enableFrame(opener, FALSE);
  return view;
}

// Sets up labels and help only. The controller is attached after Open returns, so the policy data
// waits for FillPolicyView.
void DPolicyInfo::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  if (CFrameWnd *f = GetParentFrame()) f->SetActiveView(this);
  guiSetMessageText(this, 1620, MSG_15131_POLICY_SERVER_SET_FOR);
  guiSetMessageText(this, guiids::kPolicyServer, MSG_15130_POLICY_INFORMATION);
  static const std::pair<int, int> kLabels[] = {{1624, 15134}, {1626, 15135}, {1628, 15136}, {1630, 15137},
                                                {1632, 15138}};
  for (const auto &l : kLabels) guiSetMessageText(this, l.first, l.second);
  // The font is kept in a member because a control does not own the font it is given; it has to
  // outlive the label.
  guiSetBoldFont(this, 1620, &bold_);
  help_.AddHelpId(guiids::kPolicyClasses, 0x80000656);
  help_.AddHelpId(guiids::kPolicyLines, 0x80000657);
}

void DPolicyInfo::OnActivateView(BOOL activate, CView *activated, CView *deactivated) {
  DBaseWindow::OnActivateView(activate, activated, deactivated);
  if (activate) guiSetFrameTitle(this, guiGetMessageText(kPolicyTitle));
}

// The opener is enabled while opener_ can still be read; destroying the frame ends this view as
// well.
int DPolicyInfo::ClosePolicyView() {
  enableFrame(opener_, TRUE);
  if (CFrameWnd *f = GetParentFrame()) f->DestroyWindow();
  return 1;
}

// Loads the policy through the controller and shows it, ending with the lines of the default
// class. Returns -1 without a controller, otherwise the query's code; the fields are filled even
// when that code reports a failure.
int DPolicyInfo::FillPolicyView() {
  if (auto *lines = dynamic_cast<CListBox *>(GetDlgItem(guiids::kPolicyLines))) {
    // ShowClass puts a tab between label and value; this stop lines the values up in a column.
    lines->SetTabStops(100);
  }
  if (!controller_) return -1;
  const int rc = controller_->cgGetPolicyInfo();
  SetDlgItemText(guiids::kPolicyServer, controller_->serverText.c_str());
  SetDlgItemText(guiids::kPolicyDomain, controller_->domainName.c_str());
  SetDlgItemText(guiids::kPolicySet, controller_->policySetName.c_str());
  SetDlgItemText(guiids::kPolicyActivated, controller_->activationText.c_str());
  SetDlgItemText(guiids::kPolicyDefault, controller_->defaultClassName.c_str());
  if (auto *combo = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kPolicyClasses))) {
    combo->ResetContent();
    for (const std::string &name : controller_->classNames) combo->AddString(name.c_str());
    combo->SetCurSel(controller_->defaultIndex);
  }
  // SetCurSel sends no selection-change notification, so the default class has to be shown by a
  // direct call.
  ShowClass(controller_->defaultIndex);
  return rc;
}

// The list is emptied before the index is checked, so an invalid index leaves it blank instead of
// showing the previous class. This also covers the -1 that GetCurSel returns when nothing is
// selected.
void DPolicyInfo::ShowClass(int index) {
  auto *lines = dynamic_cast<CListBox *>(GetDlgItem(guiids::kPolicyLines));
  if (!lines) return;
  lines->ResetContent();
  if (!controller_ || index < 0 || index >= static_cast<int>(controller_->classNames.size())) return;
  // Must precede the loop, which reads the lines the controller holds for this class.
  controller_->cgGetMgmtClassInfo(index);
  for (const auto &[label, value] : controller_->classLines) {
    std::string line = label + "\t" + value;
    // The limit covers label, tab and value together, so a long value loses its end.
    if (line.size() > kLineMax) line.resize(kLineMax);
    lines->AddString(line.c_str());
  }
}

void DPolicyInfo::OnClassChange() {
  if (auto *combo = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kPolicyClasses))) ShowClass(combo->GetCurSel());
}

void DPolicyInfo::OnClose() {
  // The controller closes the window: nothing may follow.
  if (controller_) controller_->cgMessage(GUI_CODE_CLOSE_POLICY, reinterpret_cast<intptr_t>(this));
}

// Counterpart of the access window's OnDestroy: the handle learns that the view is gone, and the
// frame drops its pointer before the base class finishes.
void DPolicyInfo::OnDestroy() {
  if (gone_) *gone_ = true;
  gone_ = nullptr;
  if (auto *f = dynamic_cast<DChildPolicyInfoFrame *>(GetParentFrame())) f->view_ = nullptr;
  help_.RemoveAll();
  enableFrame(opener_, TRUE);
  DBaseWindow::OnDestroy();
}

BOOL DPolicyInfo::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) AfxGetApp()->WinHelp(id, HELP_CONTEXT);
  return TRUE;
}
