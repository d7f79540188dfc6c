// The file-space delete window: a modal MDI child in three rows (two texts
// on top, the node with its file spaces in the middle, the Delete, Cancel
// and Help buttons below) over the server model of the file-space delete
// controller. The window only collects the ticks: Delete ends its loop and
// has the controller delete the ticked file spaces while the window is
// still up. It never owns the model, and closing its frame does not end it.
#pragma once

#include "afxext.h"
#include "guiutil.h"
#include "guiview.h"
#include "guiwin.h"

class DServerTreeData;
class DcgFilespaceDeleteController;
class DChildDeleteFilespaceDialogFrame;

namespace fsdelids {
constexpr UINT kTopTemplate = 3030, kActionsTemplate = 3064;
// The window's document template: its menu and document strings.
constexpr UINT kDocTemplate = 3081;
constexpr UINT kLabel = 1538, kText = 1537;
constexpr UINT kDelete = 1535, kCancel = 1536, kHelp = 1774;
// Menu commands of the frame: tick every item, clear every tick.
constexpr UINT kSelectAll = 32820, kDeselectAll = 32821;
}  // namespace fsdelids

class DFilespaceDeleteTree : public DHierArrayView {
  DECLARE_DYNCREATE(DFilespaceDeleteTree)
 public:
  BOOL PreTranslateMessage(MSG *msg) override;
  void OnInitialUpdate() override {}
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  CImageList states, objects;
};

class DFilespaceDeleteDialog : public DBaseWindow {
  DECLARE_DYNCREATE(DFilespaceDeleteDialog)
 public:
  DFilespaceDeleteDialog() : DBaseWindow(fsdelids::kTopTemplate) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;

  virtual void cgSetDataModel(DServerTreeData *model);
  virtual void cgSetLabels();
  virtual void cgEndDelete();
  virtual void cgEndCancel();

  void OnDestroy();
  DChildDeleteFilespaceDialogFrame *Frame() const;

  DcgFilespaceDeleteController *controller_ = nullptr;
  DServerTreeData *model_ = nullptr;
  // The model as the runner got it.
  DServerTreeData *handedModel_ = nullptr;
  // The window the controller runs the dialog from; its frame is disabled
  // while this window is up.
  CWnd *owner_ = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()
};

class DFilespaceDeleteActions : public DBaseWindow {
  DECLARE_DYNCREATE(DFilespaceDeleteActions)
 public:
  DFilespaceDeleteActions() : DBaseWindow(fsdelids::kActionsTemplate) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView *activated, CView *deactivated) override;
  BOOL PreTranslateMessage(MSG *msg) override;
  virtual void cgSetTexts();

  void OnDelete();
  void OnCancel();
  void OnHelpButton();
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();

 protected:
  DFilespaceDeleteDialog *topForm() const;
  DHelpIdMap help_;
  DECLARE_MESSAGE_MAP()
};

class DChildDeleteFilespaceDialogFrame : public DBaseChildFrame {
  DECLARE_DYNCREATE(DChildDeleteFilespaceDialogFrame)
 public:
  BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext *context) override;
  void OnClose();
  void OnSize(UINT type, int cx, int cy);
  void OnSelectAll() { applyToTree(GUI_SEL_WHOLE); }
  void OnDeselectAll() { applyToTree(GUI_SEL_NONE); }
  LRESULT OnFocusRequest(WPARAM kind, LPARAM);
  // Escape is the Cancel button, as in a dialog.
  BOOL PreTranslateMessage(MSG *msg) override;

  CSplitterWnd splitter;
  DFilespaceDeleteTree *tree = nullptr;
  DFilespaceDeleteActions *actions = nullptr;
  DFilespaceDeleteDialog *form = nullptr;
  int topHeight = 0, bottomHeight = 0;
  int created = 0;

 protected:
  void applyToTree(int type);
  // Rows at their computed heights; the tree takes the rest.
  void placeRows(int clientHeight);
  DECLARE_MESSAGE_MAP()
};

// Runs the window modally for the controller over its model: 0 when the
// user chose Delete (the controller has deleted by then), 101 otherwise.
// owner: the window the controller runs from (may be null).
int cgRunFilespaceDeleteWindow(DcgFilespaceDeleteController *controller, DServerTreeData *model, CWnd *owner);

// The document template the window opens through; made by the first call.
CDocTemplate *guiFsDeleteTemplate(CWinApp *app);
