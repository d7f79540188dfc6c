// Controls: buttons, statics, edits, combo and list boxes, progress bars,
// up-down controls, tree and list controls with their image lists. Each
// wraps the native control of a dialog template or one it creates itself;
// the members are the ones the client calls.
#pragma once

#include "afxwin.h"

class CButton : public CWnd {
  DECLARE_DYNCREATE(CButton)
 public:
  int GetCheck() const;
  void SetCheck(int check);
};

class CStatic : public CWnd {
  DECLARE_DYNCREATE(CStatic)
};

class CEdit : public CWnd {
  DECLARE_DYNCREATE(CEdit)
 public:
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  void LimitText(int max);
};

class CComboBox : public CWnd {
  DECLARE_DYNCREATE(CComboBox)
 public:
  void ResetContent();
  int AddString(LPCTSTR text);
  int SetCurSel(int index);
  int GetCurSel() const;
  int GetCount() const;
  int GetLBText(int index, CString &text) const;
};

class CListBox : public CWnd {
  DECLARE_DYNCREATE(CListBox)
 public:
  void ResetContent();
  int AddString(LPCTSTR text);
  int GetCount() const;
  int GetText(int index, CString &text) const;
  BOOL SetTabStops(int dialogUnits);
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNCREATE(CProgressCtrl)
 public:
  void SetRange(short lower, short upper);
  int SetPos(int pos);
  int GetPos() const;

 private:
  short lower_ = 0, upper_ = 100;
};

// ------------------------------------------------------ tree and list

typedef struct TreeItem_ *HTREEITEM;
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0xFFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0xFFFE)))
#define LPSTR_TEXTCALLBACK (reinterpret_cast<LPSTR>(static_cast<intptr_t>(-1)))
#define I_IMAGECALLBACK (-1)

#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040
#define TVIS_SELECTED 0x0002
#define TVIS_EXPANDED 0x0020
#define TVIS_OVERLAYMASK 0x0F00
#define TVIS_STATEIMAGEMASK 0xF000
#define INDEXTOSTATEIMAGEMASK(i) ((UINT)(i) << 12)
#define INDEXTOOVERLAYMASK(i) ((UINT)(i) << 8)
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
#define TVGN_ROOT 0x0000
#define TVN_ITEMEXPANDING (0u - 405u)
#define TVN_GETDISPINFO (0u - 410u)

struct TVITEM {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};

struct TVINSERTSTRUCT {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEM item;
};

struct NM_TREEVIEW {
  NMHDR hdr;
  UINT action;
  TVITEM itemOld;
  TVITEM itemNew;
  POINT ptDrag;
};

class CTreeCtrl : public CWnd {
  DECLARE_DYNCREATE(CTreeCtrl)
 public:
  HTREEITEM InsertItem(const TVINSERTSTRUCT *insert);
  HTREEITEM InsertItem(LPCTSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  BOOL DeleteItem(HTREEITEM item);
  BOOL DeleteAllItems();
  BOOL Expand(HTREEITEM item, UINT code);
  HTREEITEM GetRootItem() const;
  HTREEITEM GetChildItem(HTREEITEM item) const;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetParentItem(HTREEITEM item) const;
  HTREEITEM GetSelectedItem() const;
  BOOL SelectItem(HTREEITEM item);
  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, LPCTSTR text);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  BOOL ItemHasChildren(HTREEITEM item) const;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
};

#define LVCFMT_LEFT 0x0000
#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_STATEIMAGEMASK 0xF000
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVN_COLUMNCLICK (0u - 108u)
#define LVN_GETDISPINFO (0u - 150u)

struct LVITEM {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};

struct NM_LISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};

typedef int (*PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);

class CListCtrl : public CWnd {
  DECLARE_DYNCREATE(CListCtrl)
 public:
  // The index of the new column, -1 when it cannot be added.
  int InsertColumn(int column, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  int InsertItem(const LVITEM *item);
  int InsertItem(int index, LPCTSTR text);
  BOOL SetItemText(int item, int subItem, LPCTSTR text);
  CString GetItemText(int item, int subItem) const;
  DWORD_PTR GetItemData(int item) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  int GetItemCount() const;
  UINT GetSelectedCount() const;
  int GetNextItem(int start, int flags) const;
  UINT GetItemState(int item, UINT mask) const;
  BOOL SetItemState(int item, UINT state, UINT mask);
  BOOL DeleteAllItems();
  BOOL EnsureVisible(int item, BOOL partialOk);
  // Orders the items by compare on their item data.
  BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data);
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
};
