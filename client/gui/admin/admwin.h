// The administrative windows of the graphical client, and the one call that
// puts them behind their controllers' hooks: the access-authorisation and
// policy-information views, the node-name dialog and the registry and event-log choice dialogs. The windows only
// show and collect; the rules, texts and runs live in the controllers.
#pragma once

#include "authcont.h"
#include "guiprompt.h"
#include "guiwin.h"
#include "mgmtcont.h"
#include "objinfo.h"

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
  void FitColumns();
  // The rows in the order of column, its header marked with the order.
  void SortBy(int column, bool descending = false);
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
  bool sortDescending_ = false;
  DAccessRuleListCtrl list_;

 protected:
  DHelpIdMap help_;
  DECLARE_MESSAGE_MAP()
};

class DChildAuthorisationAccessWindowFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildAuthorisationAccessWindowFrame)
 public:
  void OnClose();
  // Rules added, replaced or removed and not committed yet.
  BOOL HasUnsavedInput() override;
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

// Control ids the tests drive.
namespace guiids {
constexpr UINT kAccessList = 1666, kAccessNode = 1667, kAccessFs = 1668, kAccessDrive = 1669, kAccessPath = 1670,
               kAccessFile = 1671, kAccessBackup = 1672, kAccessArchive = 1673, kAccessAdd = 1674,
               kAccessReplace = 1675, kAccessRemove = 1676, kAccessCommit = 1683, kAccessCancel = 1748;
constexpr UINT kPolicyClasses = 1622, kPolicyLines = 1623, kPolicyDomain = 1625, kPolicySet = 1627,
               kPolicyActivated = 1629, kPolicyDefault = 1631, kPolicyServer = 1621;
}  // namespace guiids
