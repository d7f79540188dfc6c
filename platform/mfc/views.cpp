// Tree and list views: views whose native window is the layer's tree or
// report list control. The view object is the window the layer knows, so
// the control's notifications are offered to the view's map first (as
// reflected ones) and its mouse buttons reach the view's map; the control
// object handed out by GetTreeCtrl/GetListCtrl only borrows the window.
#include <wx/treectrl.h>

#include "afxcview.h"

IMPLEMENT_DYNCREATE(CTreeView, CView)
IMPLEMENT_DYNCREATE(CListView, CView)

namespace {

CPoint pointOf(LPARAM lParam) {
  return CPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
}

}  // namespace

// ------------------------------------------------------ borrowed controls

void CViewTreeCtrl::Share(CWnd *view) {
  m_pNative = view ? view->Native() : nullptr;
  m_hWnd = m_pNative ? view->GetSafeHwnd() : nullptr;
  m_nID = m_pNative ? static_cast<UINT>(view->GetDlgCtrlID()) : 0;
  m_dwStyle = m_pNative ? view->GetStyle() : 0;
}

void CViewTreeCtrl::Unshare() { Share(nullptr); }

void CViewListCtrl::Share(CWnd *view) {
  m_pNative = view ? view->Native() : nullptr;
  m_hWnd = m_pNative ? view->GetSafeHwnd() : nullptr;
  m_nID = m_pNative ? static_cast<UINT>(view->GetDlgCtrlID()) : 0;
  m_dwStyle = m_pNative ? view->GetStyle() : 0;
}

void CViewListCtrl::Unshare() { Share(nullptr); }

// --------------------------------------------------------------- tree view

CTreeView::~CTreeView() { tree_.Unshare(); }

CTreeCtrl &CTreeView::GetTreeCtrl() const {
  if (tree_.Native() != Native()) tree_.Share(const_cast<CTreeView *>(this));
  return tree_;
}

// The control tells its parent of an item that opens; the system's tree
// also of one that closes (the same notification with TVE_COLLAPSE), which
// the view's map gets here.
wxWindow *CTreeView::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  wxWindow *native = tree_.CreateNative(parent, cs);
  auto *tree = dynamic_cast<wxTreeCtrl *>(native);
  if (!tree) return native;
  tree->Bind(wxEVT_TREE_ITEM_COLLAPSING, [this](wxTreeEvent &ev) {
    NM_TREEVIEW nm{};
    nm.hdr.hwndFrom = GetSafeHwnd();
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    nm.hdr.code = TVN_ITEMEXPANDING;
    nm.action = TVE_COLLAPSE;
    nm.itemNew.mask = TVIF_PARAM | TVIF_STATE;
    nm.itemNew.hItem = static_cast<HTREEITEM>(ev.GetItem().GetID());
    nm.itemNew.lParam = static_cast<LPARAM>(GetTreeCtrl().GetItemData(nm.itemNew.hItem));
    nm.itemNew.state = GetTreeCtrl().GetItemState(nm.itemNew.hItem, 0xFFFF);
    LRESULT result = 0;
    HWND self = GetSafeHwnd();
    if (!OnChildNotify(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm), &result)) {
      if (CWnd *p = GetParent()) result = p->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    }
    if (CWnd::FromHandle(self) && result) ev.Veto();
  });
  return native;
}

LRESULT CTreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = CView::WindowProc(message, wParam, lParam);
  // The window is about to go: the control object lets go of it first.
  if (message == WM_NCDESTROY) tree_.Unshare();
  return result;
}

LRESULT CTreeView::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_LBUTTONDOWN || !Native()) return CView::DefWindowProc(message, wParam, lParam);
  CTreeCtrl &tree = GetTreeCtrl();
  UINT flags = 0;
  HTREEITEM item = tree.HitTest(pointOf(lParam), &flags);
  if (item && (flags & TVHT_ONITEMBUTTON)) {
    tree.Expand(item, (tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) ? TVE_COLLAPSE : TVE_EXPAND);
  } else if (item && (flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT | TVHT_ONITEMINDENT))) {
    tree.SelectItem(item);
  }
  SetFocus();
  return 0;
}

// --------------------------------------------------------------- list view

CListView::~CListView() { list_.Unshare(); }

CListCtrl &CListView::GetListCtrl() const {
  if (list_.Native() != Native()) list_.Share(const_cast<CListView *>(this));
  return list_;
}

wxWindow *CListView::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  return list_.CreateNative(parent, cs);
}

LRESULT CListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = CView::WindowProc(message, wParam, lParam);
  if (message == WM_NCDESTROY) list_.Unshare();
  return result;
}

LRESULT CListView::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_LBUTTONDOWN || !Native()) return CView::DefWindowProc(message, wParam, lParam);
  CListCtrl &list = GetListCtrl();
  int item = list.HitTest(pointOf(lParam));
  if (item >= 0) {
    if (wParam & MK_CONTROL) {
      UINT selected = list.GetItemState(item, LVIS_SELECTED) & LVIS_SELECTED;
      list.SetItemState(item, (selected ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
      for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
        if (i != item) list.SetItemState(i, 0, LVIS_SELECTED);
      list.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
  }
  SetFocus();
  return 0;
}
