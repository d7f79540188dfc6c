// The failed-objects list of a run: one row per failed object, the
// failure's message and the object's name, appended as failures arrive.
// The controller that opened it owns it in name only: it learns of the
// list's end through code 3900 and may close it itself.
#pragma once

#include "guicodes.h"
#include "guictl.h"
#include "guirunrec.h"
#include "guiwin.h"

#include <string>
#include <vector>


class DFailedListView : public DBaseWindow, public DcgFailedListTarget {
  DECLARE_DYNCREATE(DFailedListView)
 public:
  DFailedListView() : DBaseWindow(3901) {}
  void OnInitialUpdate() override;
  void OnActivateView(BOOL, CView *, CView *) override {}

  virtual int cgCloseList();
  // Columns (once) and then the entries of list in order; list may be null.
  virtual int cgFillList(const std::vector<DcgFailedObject> *list);
  virtual int cgAddFailure(const DcgFailedObject &entry);
  virtual void cgBringToTop() { BringToTop(); }

  void cgAddFailed(const DcgFailedObject &entry) override { cgAddFailure(entry); }
  int cgCloseFailedList() override { return cgCloseList(); }
  void cgBringFailedListToTop() override { cgBringToTop(); }

  CListCtrl *List();
  DcgController *owner_ = nullptr;

 protected:
  void OnDestroy();
  // The list fills the window, however the user sizes it.
  void OnSize(UINT type, int cx, int cy);
  // Widens column to the text when it is narrower.
  void fitColumn(int column, const std::string &text);
  CListCtrl list_;
  CImageList images_;
  bool filled_ = false;
  DECLARE_MESSAGE_MAP()
};

// The list's document template: made and added to app on the first call
// that gives an app; null while there is none.
CDocTemplate *guiFailedListTemplate(CWinApp *app);

// Opens (or activates) the list for the controller that owns it (told of
// its end by code 3900): its frame title and columns set. Null when none
// can be made.
DFailedListView *cgOpenFailedList(DcgController *owner);
