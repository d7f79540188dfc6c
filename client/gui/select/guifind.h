// The find dialog of the selection windows and what its results show: the
// criteria (name pattern and mode, size and comparison, date ranges, the
// node to look in), a find with a search state of the dialog's own, a
// filter through the window's search, and the rows and status text of the
// objects found below the start node.
#pragma once

#include "guictl.h"
#include "guidate.h"
#include "guiprompt.h"
#include "guisearch.h"

#include <string>
#include <vector>

// Codes the dialog sends its owner: close me, show the results.
constexpr int GUI_FIND_CLOSE = 3605, GUI_FIND_SHOW_RESULTS = 3607, GUI_FIND_RESULTS_CLOSING = 3608;

// The files found below start, in tree order: the walk goes through the
// folders that carry the found mark.
std::vector<TreeNode> guiFindResultNodes(DTreeDataSource *model, TreeNode start);
// The status line of the results: the found path with one row, else the
// count of rows and the path.
std::string guiFindStatusText(DTreeDataSource *model, TreeNode start, size_t rows);

class DHierArrayView;
class DFindDialog;

// The progress of a find over its find dialog: the folder being walked and
// the objects tested and found so far; Stop ends the walk at the next
// report and closes the progress.
class DSearchActivity : public DBaseDialog {
 public:
  explicit DSearchActivity(DFindDialog *finder);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnCancel() override;
  void PostNcDestroy() override { delete this; }
  // Shows the counts, then lets the window system run once.
  virtual void cgShowSearchProgress(const char *path, long tested, long found);

 private:
  void stop();
  DFindDialog *finder_;
};

// The progress callback of a find (user: its find dialog): 0 once the
// user stopped it.
int cgSearchProgress(const char *path, long tested, long found, intptr_t finder);

class DFindDialog : public DBaseDialog {
  DECLARE_DYNCREATE(DFindDialog)
 public:
  // Creates the modeless dialog over the owner's search state; owner
  // receives 3605 and 3607 (with the dialog as argument).
  static DFindDialog *Create(DcgController *owner, DTreeSearch *windowSearch, CWnd *parent);
  ~DFindDialog() override;

  virtual void Close();
  // The window's tree pane (with its list pane, which Filter refills) and
  // the list row the find started from (-1 for none).
  virtual void SetTreeContext(DHierArrayView *tree, int listRow);
  virtual void SetStartNode(TreeNode node);
  virtual void ShowCriteria();
  virtual void ReadCriteria(DTreeSearch *search);
  virtual bool ResolveLookIn(DTreeSearch *search);
  // The progress while a find runs: made over the dialog, then destroyed.
  virtual void OpenProgress();
  virtual void CloseProgress();
  virtual void ApplyFilter();
  virtual void Find();
  virtual void EditDateRange(DateRangeRecord *range);

  DTreeSearch *OwnSearch() const { return own_; }
  DSearchActivity *Activity() const { return activity_; }
  bool Searching() const { return searching_; }

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnCancel() override;
  void PostNcDestroy() override;

 private:
  DFindDialog();
  int Kind() const;
  void Describe(UINT staticId, const DateRangeRecord &range);

  DcgController *owner_ = nullptr;
  DTreeSearch *window_ = nullptr;
  DTreeSearch *own_ = nullptr;
  DateRangeRecord range1_{}, range2_{}, server_{};
  DateRangeRecord *lastEdited_ = nullptr;
  DHierArrayView *tree_ = nullptr;
  int listRow_ = -1;
  bool searching_ = false;
  DSearchActivity *activity_ = nullptr;
  friend class DSearchActivity;
};

namespace guiids {
constexpr UINT kSearchActivityDlg = 215, kActivityPath = 1425, kActivityTested = 1427, kActivityFound = 1429,
               kActivityStop = 1423;
constexpr UINT kFindDlg = 202, kFindPattern = 1329, kFindMode = 1330, kFindSize = 1417, kFindSizeMode = 1416,
               kFindLookIn = 1422, kFindButton = 1346, kFilterButton = 1347;
constexpr UINT kFindDate1 = 1375, kFindDate1Text = 1419, kFindDate2 = 1378, kFindDate2Text = 1420,
               kFindServerDate = 1382, kFindServerDateText = 1421;
}  // namespace guiids
