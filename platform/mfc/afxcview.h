// Control views: a view whose window is a tree control (CTreeView) or a
// report list control (CListView). The view's own message map receives the
// control's reflected notifications (ON_NOTIFY_REFLECT) and its mouse
// buttons; GetTreeCtrl and GetListCtrl give the control's calls on the same
// window. A button message the map takes is handled natively only when the
// map's handler asks for the default handling (Default()).
#pragma once

#include "afxcmn.h"

// The control object of a view: the control's calls on the view's window.
// It never owns the window; the view does.
class CViewTreeCtrl : public CTreeCtrl {
 public:
  ~CViewTreeCtrl() override { Unshare(); }
  void Share(CWnd *view);
  void Unshare();
};

class CViewListCtrl : public CListCtrl {
 public:
  ~CViewListCtrl() override { Unshare(); }
  void Share(CWnd *view);
  void Unshare();
};

class CTreeView : public CView {
  DECLARE_DYNCREATE(CTreeView)
 public:
  ~CTreeView() override;
  CTreeCtrl &GetTreeCtrl() const;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Default button handling: a click on an item's button opens or closes
  // it, a click on the item makes it the caret item; the view takes the
  // focus.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  mutable CViewTreeCtrl tree_;
};

class CListView : public CView {
  DECLARE_DYNCREATE(CListView)
 public:
  ~CListView() override;
  CListCtrl &GetListCtrl() const;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Default button handling: a click on an item selects it alone and
  // focuses it (with Ctrl it toggles the item's selection); the view takes
  // the focus.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  mutable CViewListCtrl list_;
};
