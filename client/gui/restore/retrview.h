// The retrieve selection window: the restore window's frame, panes and
// form over the archive model, with the retrieve dialog bar (options,
// retrieve, estimate, help) and without the point in time or the choice
// between active and all versions. Buttons and menu commands become codes
// for the retrieve controller.
#pragma once

#include "restview.h"

// Controls of the retrieve dialog bar (template 3006) and the frame's
// document template.
namespace rtid {
constexpr UINT kTemplate = 3006, kOptions = 1525, kRetrieve = 1527, kEstimate = 1528, kHelp = 1785,
               kDocTemplate = 212;
}  // namespace rtid

class DRetrieveTreeView : public DRestoreTreeView {
  DECLARE_DYNCREATE(DRetrieveTreeView)
};

class DRetrieveListView : public DRestoreListView {
  DECLARE_DYNCREATE(DRetrieveListView)
};

class DChildRetrieveTreeFrame : public DChildRestoreTreeFrame {
  DECLARE_DYNCREATE(DChildRetrieveTreeFrame)

 protected:
  Layout layout() const override;
};

class DRetrieveByTree : public DRestoreByTree {
  DECLARE_DYNCREATE(DRetrieveByTree)
 public:
  DRetrieveByTree();
  // Neither a point in time nor inactive versions are part of archives.
  void cgSetPointInTime(DcgDateTime *, int *, int) override {}
  void cgShowPointInTime() override {}
  void cgChoosePointInTime() override {}
  void cgSetShowInactive(int) override {}
  // The model is always a new one: the panes are owned and the columns
  // made as for a first fill.
  void cgSetDataModel(DTreeDataSource *model, int) override { DRestoreByTree::cgSetDataModel(model, 0); }

 protected:
  void barTexts() override;
  int optionsMode() const override { return 0; }
  int insertDateColumnText() const override { return 15108; }
  UINT helpButton() const override { return rtid::kHelp; }
  DECLARE_MESSAGE_MAP()
};

// Opens a retrieve window through its document template over the hub
// view; null when it cannot be made.
DRestoreByTree *cgOpenRetrieveWindow(CWnd *mainWindow, CWnd *hubView);
