// Tree and list controls over the toolkit's tree and report list. Their
// notifications (expanding, column click) reach the parent as WM_NOTIFY,
// offered first to the control itself (reflection). Tree items are handles
// of the toolkit's item ids; the toolkit's hidden root stands for the
// several roots a tree may have. State images are kept as item state.
#include <map>

#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include "afxcmn.h"
#include "mfcimpl.h"

IMPLEMENT_DYNCREATE(CTreeCtrl, CWnd)
IMPLEMENT_DYNCREATE(CListCtrl, CWnd)

namespace {

// Item data and state the toolkit does not keep for us.
class TreeItemData : public wxTreeItemData {
 public:
  DWORD_PTR data = 0;
  UINT state = 0;
};

HTREEITEM handleOf(const wxTreeItemId &id) { return static_cast<HTREEITEM>(id.GetID()); }
wxTreeItemId idOf(HTREEITEM h) { return wxTreeItemId(static_cast<void *>(h)); }

TreeItemData *dataOf(wxTreeCtrl *t, HTREEITEM h) {
  return h ? static_cast<TreeItemData *>(t->GetItemData(idOf(h))) : nullptr;
}

LRESULT sendNotify(wxWindow *native, NMHDR &hdr) {
  CWnd *ctl = mfcimpl::windowOf(native);
  if (!ctl) ctl = mfcimpl::wrapNative(native);
  hdr.hwndFrom = ctl->GetSafeHwnd();
  hdr.idFrom = static_cast<UINT_PTR>(ctl->GetDlgCtrlID());
  LRESULT result = 0;
  if (ctl->OnChildNotify(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr), &result)) return result;
  if (CWnd *parent = ctl->GetParent())
    result = parent->SendMessage(WM_NOTIFY, static_cast<WPARAM>(hdr.idFrom), reinterpret_cast<LPARAM>(&hdr));
  return result;
}

}  // namespace

namespace mfcimpl {

// Turns the native notifications of trees and lists into WM_NOTIFY.
void bindCommonControl(wxWindow *native) {
  if (auto *tree = dynamic_cast<wxTreeCtrl *>(native)) {
    tree->Bind(wxEVT_TREE_ITEM_EXPANDING, [tree](wxTreeEvent &ev) {
      NM_TREEVIEW nm{};
      nm.hdr.code = TVN_ITEMEXPANDING;
      nm.action = TVE_EXPAND;
      nm.itemNew.mask = TVIF_PARAM | TVIF_STATE;
      nm.itemNew.hItem = handleOf(ev.GetItem());
      if (TreeItemData *d = dataOf(tree, nm.itemNew.hItem)) {
        nm.itemNew.lParam = static_cast<LPARAM>(d->data);
        nm.itemNew.state = d->state;
      }
      if (sendNotify(tree, nm.hdr)) ev.Veto();
    });
  }
  if (auto *list = dynamic_cast<wxListCtrl *>(native)) {
    list->Bind(wxEVT_LIST_COL_CLICK, [list](wxListEvent &ev) {
      NM_LISTVIEW nm{};
      nm.hdr.code = LVN_COLUMNCLICK;
      nm.iItem = -1;
      nm.iSubItem = ev.GetColumn();
      sendNotify(list, nm.hdr);
    });
  }
}

}  // namespace mfcimpl

// ----------------------------------------------------------------- tree

wxWindow *CTreeCtrl::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  auto *t = new wxTreeCtrl(parent, wxID_ANY, wxPoint(cs.x, cs.y), wxSize(cs.cx, cs.cy),
                           wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT);
  mfcimpl::bindCommonControl(t);
  return t;
}

namespace {
wxTreeCtrl *treeOf(wxWindow *w) {
  auto *t = dynamic_cast<wxTreeCtrl *>(w);
  if (t && !t->GetRootItem().IsOk()) t->AddRoot(wxEmptyString);
  return t;
}
}  // namespace

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT *insert) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !insert) return nullptr;
  wxTreeItemId parent = insert->hParent == TVI_ROOT || !insert->hParent ? t->GetRootItem() : idOf(insert->hParent);
  const TVITEM &it = insert->item;
  wxString text;
  if ((it.mask & TVIF_TEXT) && it.pszText && it.pszText != LPSTR_TEXTCALLBACK) text = wxString::FromUTF8(it.pszText);
  auto *data = new TreeItemData;
  if (it.mask & TVIF_PARAM) data->data = static_cast<DWORD_PTR>(it.lParam);
  if (it.mask & TVIF_STATE) data->state = it.state & it.stateMask;
  wxTreeItemId id;
  if (insert->hInsertAfter == TVI_FIRST)
    id = t->InsertItem(parent, 0, text, -1, -1, data);
  else if (insert->hInsertAfter == TVI_LAST || !insert->hInsertAfter)
    id = t->AppendItem(parent, text, -1, -1, data);
  else
    id = t->InsertItem(parent, idOf(insert->hInsertAfter), text, -1, -1, data);
  if (!id.IsOk()) return nullptr;
  if ((it.mask & TVIF_CHILDREN) && it.cChildren) t->SetItemHasChildren(id, true);
  if ((it.mask & TVIF_TEXT) && it.pszText == LPSTR_TEXTCALLBACK) {
    // The text comes from the parent, asked once the item exists.
    char buffer[1024] = "";
    struct {
      NMHDR hdr;
      TVITEM item;
    } info{};
    info.hdr.code = TVN_GETDISPINFO;
    info.item = it;
    info.item.mask = TVIF_TEXT;
    info.item.hItem = handleOf(id);
    info.item.pszText = buffer;
    info.item.cchTextMax = sizeof buffer;
    sendNotify(t, info.hdr);
    buffer[sizeof buffer - 1] = '\0';
    t->SetItemText(id, wxString::FromUTF8(info.item.pszText ? info.item.pszText : ""));
  }
  return handleOf(id);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT ins{parent, after, {}};
  ins.item.mask = TVIF_TEXT;
  ins.item.pszText = const_cast<LPSTR>(text);
  return InsertItem(&ins);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return FALSE;
  t->Delete(idOf(item));
  return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t) return FALSE;
  t->DeleteChildren(t->GetRootItem());
  return TRUE;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return FALSE;
  if (code == TVE_EXPAND)
    t->Expand(idOf(item));
  else if (code == TVE_COLLAPSE)
    t->Collapse(idOf(item));
  return TRUE;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t) return nullptr;
  wxTreeItemIdValue cookie;
  wxTreeItemId first = t->GetFirstChild(t->GetRootItem(), cookie);
  return first.IsOk() ? handleOf(first) : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return nullptr;
  wxTreeItemIdValue cookie;
  wxTreeItemId c = t->GetFirstChild(idOf(item), cookie);
  return c.IsOk() ? handleOf(c) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return nullptr;
  wxTreeItemId n = t->GetNextSibling(idOf(item));
  return n.IsOk() ? handleOf(n) : nullptr;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return nullptr;
  wxTreeItemId p = t->GetItemParent(idOf(item));
  return p.IsOk() && p != t->GetRootItem() ? handleOf(p) : nullptr;
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t) return nullptr;
  wxTreeItemId s = t->GetSelection();
  return s.IsOk() ? handleOf(s) : nullptr;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return FALSE;
  t->SelectItem(idOf(item));
  return TRUE;
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return CString();
  return CString(t->GetItemText(idOf(item)).ToStdString(wxConvUTF8));
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return FALSE;
  t->SetItemText(idOf(item), wxString::FromUTF8(text ? text : ""));
  return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  TreeItemData *d = m_pNative ? dataOf(treeOf(m_pNative), item) : nullptr;
  return d ? d->data : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  TreeItemData *d = m_pNative ? dataOf(treeOf(m_pNative), item) : nullptr;
  if (!d) return FALSE;
  d->data = data;
  return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  TreeItemData *d = t ? dataOf(t, item) : nullptr;
  if (!d) return 0;
  UINT state = d->state & ~(TVIS_SELECTED | TVIS_EXPANDED);
  if (t->IsSelected(idOf(item))) state |= TVIS_SELECTED;
  if (t->IsExpanded(idOf(item))) state |= TVIS_EXPANDED;
  return state & mask;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  wxTreeCtrl *t = treeOf(m_pNative);
  TreeItemData *d = t ? dataOf(t, item) : nullptr;
  if (!d) return FALSE;
  d->state = (d->state & ~mask) | (state & mask);
  if (mask & TVIS_SELECTED) t->SelectItem(idOf(item), (state & TVIS_SELECTED) != 0);
  return TRUE;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  return t && item && t->ItemHasChildren(idOf(item));
}

// ----------------------------------------------------------------- list

wxWindow *CListCtrl::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  auto *l = new wxListCtrl(parent, wxID_ANY, wxPoint(cs.x, cs.y), wxSize(cs.cx, cs.cy), wxLC_REPORT);
  mfcimpl::bindCommonControl(l);
  return l;
}

namespace {
wxListCtrl *listOf(wxWindow *w) { return dynamic_cast<wxListCtrl *>(w); }
}  // namespace

int CListCtrl::InsertColumn(int column, LPCTSTR heading, int, int width, int) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || column < 0) return -1;
  long r = l->InsertColumn(column, wxString::FromUTF8(heading ? heading : ""), wxLIST_FORMAT_LEFT, width);
  return r < 0 ? -1 : static_cast<int>(r);
}

int CListCtrl::InsertItem(const LVITEM *item) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || !item) return -1;
  wxString text;
  if ((item->mask & LVIF_TEXT) && item->pszText && item->pszText != LPSTR_TEXTCALLBACK)
    text = wxString::FromUTF8(item->pszText);
  long at = l->InsertItem(std::max(0, std::min(item->iItem, l->GetItemCount())), text);
  if (at < 0) return -1;
  if (item->mask & LVIF_PARAM) l->SetItemPtrData(at, static_cast<wxUIntPtr>(item->lParam));
  if (item->mask & LVIF_STATE) SetItemState(static_cast<int>(at), item->state, item->stateMask);
  return static_cast<int>(at);
}

int CListCtrl::InsertItem(int index, LPCTSTR text) {
  LVITEM item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<LPSTR>(text);
  return InsertItem(&item);
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCTSTR text) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || item < 0 || item >= l->GetItemCount() || subItem < 0 || subItem >= l->GetColumnCount()) return FALSE;
  l->SetItem(item, subItem, wxString::FromUTF8(text ? text : ""));
  return TRUE;
}

CString CListCtrl::GetItemText(int item, int subItem) const {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || item < 0 || item >= l->GetItemCount()) return CString();
  return CString(l->GetItemText(item, subItem).ToStdString(wxConvUTF8));
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  wxListCtrl *l = listOf(m_pNative);
  return l && item >= 0 && item < l->GetItemCount() ? static_cast<DWORD_PTR>(l->GetItemData(item)) : 0;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  wxListCtrl *l = listOf(m_pNative);
  return l && item >= 0 && item < l->GetItemCount() && l->SetItemPtrData(item, static_cast<wxUIntPtr>(data));
}

int CListCtrl::GetItemCount() const {
  wxListCtrl *l = listOf(m_pNative);
  return l ? l->GetItemCount() : 0;
}

UINT CListCtrl::GetSelectedCount() const {
  wxListCtrl *l = listOf(m_pNative);
  return l ? static_cast<UINT>(l->GetSelectedItemCount()) : 0;
}

int CListCtrl::GetNextItem(int start, int flags) const {
  wxListCtrl *l = listOf(m_pNative);
  if (!l) return -1;
  int state = (flags & LVNI_SELECTED ? wxLIST_STATE_SELECTED : 0) | (flags & LVNI_FOCUSED ? wxLIST_STATE_FOCUSED : 0);
  return static_cast<int>(l->GetNextItem(start, wxLIST_NEXT_ALL, state ? state : wxLIST_STATE_DONTCARE));
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || item < 0 || item >= l->GetItemCount()) return 0;
  long s = l->GetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  UINT out = (s & wxLIST_STATE_SELECTED ? LVIS_SELECTED : 0) | (s & wxLIST_STATE_FOCUSED ? LVIS_FOCUSED : 0);
  return out & mask;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || item < 0 || item >= l->GetItemCount()) return FALSE;
  long m = (mask & LVIS_SELECTED ? wxLIST_STATE_SELECTED : 0) | (mask & LVIS_FOCUSED ? wxLIST_STATE_FOCUSED : 0);
  long s = (state & LVIS_SELECTED ? wxLIST_STATE_SELECTED : 0) | (state & LVIS_FOCUSED ? wxLIST_STATE_FOCUSED : 0);
  return m == 0 || l->SetItemState(item, s, m);
}

BOOL CListCtrl::DeleteAllItems() {
  wxListCtrl *l = listOf(m_pNative);
  return l && l->DeleteAllItems();
}

BOOL CListCtrl::EnsureVisible(int item, BOOL) {
  wxListCtrl *l = listOf(m_pNative);
  return l && item >= 0 && item < l->GetItemCount() && l->EnsureVisible(item);
}

namespace {
struct SortCall {
  PFNLVCOMPARE compare;
  DWORD_PTR data;
};
int wxCALLBACK sortThunk(wxIntPtr a, wxIntPtr b, wxIntPtr call) {
  auto *c = reinterpret_cast<SortCall *>(call);
  return c->compare(static_cast<LPARAM>(a), static_cast<LPARAM>(b), static_cast<LPARAM>(c->data));
}
}  // namespace

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || !compare) return FALSE;
  SortCall call{compare, data};
  return l->SortItems(sortThunk, reinterpret_cast<wxIntPtr>(&call));
}
