// The administrative windows of the graphical client, and the one call that
// puts them behind their controllers' hooks: the access-authorisation and
// policy-information views, the object-information dialog, the node-name
// dialog and the registry and event-log choice dialogs. The windows only
// show and collect; the rules, texts and runs live in the controllers.
#pragma once

#include "authcont.h"
#include "guiprompt.h"
#include "guiwin.h"
#include "mgmtcont.h"

#include <cstdint>
#include <string>

class DHierArrayView;
class DTreeDataSource;
struct DcgTreeNode;

// Installs every window and dialog of this group behind its hook, with its
// document template.
void guiInstallAdminWindows();

// The rule list of the access window: a click on a row selects it and tells
// the window (the list control reports no clicks of its own).
class DAccessRuleListCtrl : public CListCtrl {
 public:
  void OnLButtonDown(UINT flags, CPoint point);

 protected:
  DECLARE_MESSAGE_MAP()
};

class DAuthorisationAccessWindow : public DBaseWindow {
  DECLARE_DYNCREATE(DAuthorisationAccessWindow)
 public:
  DAuthorisationAccessWindow() : DBaseWindow(3053) {}
  ~DAuthorisationAccessWindow() override;
  static DAuthorisationAccessWindow *Open(CWnd *opener);
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;

  // The index in the rule list of the rule of the first selected row, -1
  // when none is selected.
  int SelectedRuleIndex();
  void FillList();
  void SortBy(int column);
  void ShowRule(int row);
  // A rule built from the entry fields (each text up to 255 characters).
  DcgAccessRule *RuleFromFields();
  // The opener enabled again and the controller told the window closes.
  void CloseWindow(bool withView);

  void OnAdd();
  void OnReplace();
  void OnRemove();
  void OnCommit();
  void OnCancel();
  void OnHelpButton();
  void OnGetDispInfo(NMHDR *hdr, LRESULT *result);
  void OnColumnClick(NMHDR *hdr, LRESULT *result);
  void OnClose();
  void OnDestroy();
  BOOL OnHelpInfo(HELPINFO *info);

  DcgAuthorisationAccessController *controller_ = nullptr;
  CWnd *opener_ = nullptr;
  // Set when the window is gone, for whoever still points at it.
  bool *gone_ = nullptr;
  DcgAccessRuleList *rules_ = nullptr;
  int sortColumn_ = 0;
  DAccessRuleListCtrl list_;

 protected:
  DHelpIdMap help_;
  DECLARE_MESSAGE_MAP()
};

class DChildAuthorisationAccessWindowFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildAuthorisationAccessWindowFrame)
 public:
  void OnClose();
  DAuthorisationAccessWindow *view_ = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()
};

class DPolicyInfo : public DBaseWindow {
  DECLARE_DYNCREATE(DPolicyInfo)
 public:
  DPolicyInfo() : DBaseWindow(3050) {}
  static DPolicyInfo *Open(CWnd *opener);
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  // Re-enables the opener's frame and destroys this view's frame; 1.
  virtual int ClosePolicyView();
  // Fills the window from the controller; the controller's result.
  virtual int FillPolicyView();
  void ShowClass(int index);
  void OnClassChange();
  void OnClose();
  void OnDestroy();
  BOOL OnHelpInfo(HELPINFO *info);

  DcgMgmtClassController *controller_ = nullptr;
  CWnd *opener_ = nullptr;
  bool *gone_ = nullptr;

 protected:
  DHelpIdMap help_;
  CFont bold_;
  DECLARE_MESSAGE_MAP()
};

class DChildPolicyInfoFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildPolicyInfoFrame)
 public:
  void OnClose();
  DPolicyInfo *view_ = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()
};

// The details of one tree item, modeless; it deletes itself when its
// window is destroyed. The owner hears 3300 when the user closes it.
class DObjInformation : public CDialog {
 public:
  // Null when the dialog cannot be made.
  static DObjInformation *Create(CWnd *owner);
  BOOL OnInitDialog() override;
  // Shows the item (null: every text "-").
  virtual void Show(DcgTreeNode *item, int position, DTreeDataSource *model);
  void OnClose();
  void PostNcDestroy() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  const std::string &AttributeText() const { return attributes_; }

 protected:
  explicit DObjInformation(CWnd *owner) : CDialog(191, owner), owner_(owner) {}
  DECLARE_MESSAGE_MAP()

 private:
  CWnd *owner_;
  int fileSpace_ = 0;
  std::string attributes_ = "-";
  CFont bold_;
};

// A selection window's object-information dialog: made on first use, shown
// the focused object of the window's panes, refreshed when a pane is
// clicked while it is open, forgotten when the user closes it (3300).
class DcgObjectInfoParts {
 public:
  explicit DcgObjectInfoParts(CWnd *owner) : owner_(owner) {}
  // Shows the focused object (the tree's caret item when the tree has the
  // focus, else the list's first selected item); an empty page when none.
  void cgShow(DHierArrayView *tree, DTreeDataSource *model);
  // A pane was clicked: the open dialog follows the focused object.
  void cgPaneClicked(DHierArrayView *tree, DTreeDataSource *model);
  // The dialog told its owner it was closed.
  void cgForget() { dialog = nullptr; }
  // Destroys the open dialog (the window is closing).
  void cgClose();

  DObjInformation *dialog = nullptr;

 private:
  CWnd *owner_;
};

// The attribute text of Windows attribute bits: archive, hidden, read-only,
// system, each its own text; "-" when none is set; at most 49 characters.
std::string guiAttributeText(uint32_t winAttributes);

// Control ids the tests drive.
namespace guiids {
constexpr UINT kAccessList = 1666, kAccessNode = 1667, kAccessFs = 1668, kAccessDrive = 1669, kAccessPath = 1670,
               kAccessFile = 1671, kAccessBackup = 1672, kAccessArchive = 1673, kAccessAdd = 1674,
               kAccessReplace = 1675, kAccessRemove = 1676, kAccessCommit = 1683, kAccessCancel = 1748;
constexpr UINT kPolicyClasses = 1622, kPolicyLines = 1623, kPolicyDomain = 1625, kPolicySet = 1627,
               kPolicyActivated = 1629, kPolicyDefault = 1631, kPolicyServer = 1621;
constexpr UINT kInfoName = 1742, kInfoType = 1902, kInfoAttributes = 1747, kInfoLabel1 = 1265, kInfoLabel2 = 1900;
}  // namespace guiids
