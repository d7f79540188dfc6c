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
  // Shows the icon beside the button's text (null: none); returns the
  // icon it had.
  HICON SetIcon(HICON icon);
  HICON GetIcon() const;
  // Paints an owner-drawn button (template flag OWNERDRAW) when its parent
  // leaves WM_DRAWITEM to it.
  virtual void DrawItem(LPDRAWITEMSTRUCT dis);
};

// An owner-drawn button that shows a bitmap per state: up, pressed
// (ODS_SELECTED), focused, disabled; the up face stands in for a missing one.
class CBitmapButton : public CButton {
  DECLARE_DYNCREATE(CBitmapButton)
 public:
  BOOL LoadBitmaps(UINT up, UINT down = 0, UINT focus = 0, UINT disabled = 0);
  // Sizes the button to its up face.
  void SizeToContent();
  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 protected:
  CBitmap m_bitmap, m_bitmapSel, m_bitmapFocus, m_bitmapDisabled;
};

class CStatic : public CWnd {
  DECLARE_DYNCREATE(CStatic)
};

class CEdit : public CWnd {
  DECLARE_DYNCREATE(CEdit)
 public:
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  // The selection (the caret where both are the same).
  void GetSel(int &start, int &end) const;
  // Typed and pasted text stops at max characters (0: the largest limit);
  // SetWindowText is not cut.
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
  // As CEdit::LimitText for the combo box's edit; FALSE for a drop-down list.
  BOOL LimitText(int max);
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

#define UDN_DELTAPOS (0u - 722u)

// UDN_DELTAPOS: the position before the change and the step; a non-zero
// answer refuses the change.
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
typedef NMUPDOWN NM_UPDOWN;

// An up-down control. With a buddy (SetBuddy, or the control before it in
// a template with AUTOBUDDY) each step writes the position into the
// buddy's text; text typed into the buddy is left as it is.
class CSpinButtonCtrl : public CWnd {
  DECLARE_DYNCREATE(CSpinButtonCtrl)
 public:
  void SetRange(short lower, short upper) { SetRange32(lower, upper); }
  void SetRange32(int lower, int upper);
  void GetRange32(int &lower, int &upper) const;
  int SetPos(int pos);
  int GetPos() const;
  CWnd *SetBuddy(CWnd *buddy);
  CWnd *GetBuddy() const;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
};

// ------------------------------------------------------------ image lists

class wxImageList;
typedef struct ImageList_ *HIMAGELIST;

#define ILC_COLOR 0x0000
#define ILC_MASK 0x0001
#define CLR_NONE 0xFFFFFFFFu

// A row of equal-sized pictures addressed by index, with a mask colour
// whose pixels are transparent. Controls show the pictures of the lists
// they are given; the list must outlive them.
class CImageList : public CObject {
 public:
  CImageList() = default;
  ~CImageList() override;
  CImageList(const CImageList &) = delete;
  CImageList &operator=(const CImageList &) = delete;
  // Cuts the resource bitmap into pictures cx pixels wide.
  BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
  // An empty list of cx by cy pictures.
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  int GetImageCount() const;
  // Registers picture image as overlay number overlay (1 to 4).
  BOOL SetOverlayImage(int image, int overlay);
  // The picture of an overlay number, -1 when none is registered.
  int GetOverlayImage(int overlay) const;
  BOOL DeleteImageList();
  HIMAGELIST GetSafeHandle() const { return reinterpret_cast<HIMAGELIST>(images_); }
  BOOL GetImageSize(int *cx, int *cy) const;

  // The layer's native list.
  wxImageList *Native() const { return images_; }

 private:
  wxImageList *images_ = nullptr;
  int overlays_[5] = {-1, -1, -1, -1, -1};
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
#define TVIF_HANDLE 0x0010
#define I_CHILDRENCALLBACK (-1)
#define TVIS_SELECTED 0x0002
#define TVIS_EXPANDED 0x0020
#define TVIS_OVERLAYMASK 0x0F00
#define TVIS_STATEIMAGEMASK 0xF000
#define INDEXTOSTATEIMAGEMASK(i) ((UINT)(i) << 12)
#define INDEXTOOVERLAYMASK(i) ((UINT)(i) << 8)
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_CARET 0x0009
#define TVN_ITEMEXPANDING (0u - 405u)
#define TVN_GETDISPINFO (0u - 410u)
#define TVSIL_NORMAL 0
#define TVSIL_STATE 2
// Where a point lies on a tree (HitTest).
#define TVHT_NOWHERE 0x0001
#define TVHT_ONITEMICON 0x0002
#define TVHT_ONITEMLABEL 0x0004
#define TVHT_ONITEMINDENT 0x0008
#define TVHT_ONITEMBUTTON 0x0010
#define TVHT_ONITEMRIGHT 0x0020
#define TVHT_ONITEMSTATEICON 0x0040
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ABOVE 0x0100
#define TVHT_BELOW 0x0200
#define TVHT_TORIGHT 0x0400
#define TVHT_TOLEFT 0x0800
// Tree and list styles given at creation.
#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_SHOWSELALWAYS 0x0020
#define LVS_REPORT 0x0001
#define LVS_SHOWSELALWAYS 0x0008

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

// TVN_GETDISPINFO: the parent fills the fields item.mask asks for.
struct TV_DISPINFO {
  NMHDR hdr;
  TVITEM item;
};
typedef TV_DISPINFO NMTVDISPINFO;

struct TVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};

typedef int (*PFNTVCOMPARE)(LPARAM, LPARAM, LPARAM);
struct TVSORTCB {
  HTREEITEM hParent;
  PFNTVCOMPARE lpfnCompare;
  LPARAM lParam;
};
typedef TVSORTCB *LPTVSORTCB;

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
  // The fields of item->hItem that item->mask names (text into pszText,
  // at most cchTextMax bytes with the terminator).
  BOOL GetItem(TVITEM *item) const;
  BOOL SetItem(TVITEM *item);
  BOOL GetItemImage(HTREEITEM item, int &image, int &selectedImage) const;
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
  HTREEITEM GetFirstVisibleItem() const;
  HTREEITEM GetNextVisibleItem(HTREEITEM item) const;
  UINT GetCount() const;
  BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const;
  // The item under a point of the client area, with where on it in flags.
  HTREEITEM HitTest(CPoint point, UINT *flags = nullptr) const;
  HTREEITEM HitTest(TVHITTESTINFO *info) const;
  // Orders the children of sort->hParent (TVI_ROOT: the top level) by
  // sort->lpfnCompare on their item data.
  BOOL SortChildrenCB(LPTVSORTCB sort);
  // TVSIL_NORMAL or TVSIL_STATE; the list that was set before.
  CImageList *SetImageList(CImageList *list, int which);
  CImageList *GetImageList(UINT which) const;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;
};

#define LVCFMT_LEFT 0x0000
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2
// Where a point lies on a list (HitTest).
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
#define LVHT_ABOVE 0x0010
#define LVHT_BELOW 0x0020
#define LVHT_TORIGHT 0x0040
#define LVHT_TOLEFT 0x0080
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

// LVN_GETDISPINFO: the parent fills the fields item.mask asks for, for
// item.iItem and column item.iSubItem.
struct LV_DISPINFO {
  NMHDR hdr;
  LVITEM item;
};
typedef LV_DISPINFO NMLVDISPINFO;

struct LVCOLUMN {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
};

struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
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

#define HDI_WIDTH 0x0001
#define HDI_TEXT 0x0002
#define HDI_FORMAT 0x0004
#define HDF_SORTDOWN 0x0200
#define HDF_SORTUP 0x0400

struct HDITEM {
  UINT mask;
  int cxy;
  LPSTR pszText;
  int cchTextMax;
  int fmt;
};

class CListCtrl;

// The column headers of a report list: their widths, texts and the sort
// mark (HDF_SORTUP or HDF_SORTDOWN in fmt; one column at a time shows it).
// Here it is a part of its list, not a window of its own.
class CHeaderCtrl {
 public:
  int GetItemCount() const;
  BOOL GetItem(int index, HDITEM *item) const;
  BOOL SetItem(int index, HDITEM *item);

 private:
  friend class CListCtrl;
  explicit CHeaderCtrl(CListCtrl *list) : list_(list) {}
  CListCtrl *list_;
};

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
  int InsertColumn(int column, const LVCOLUMN *col);
  // The fields of item->iItem (column item->iSubItem) that item->mask names.
  BOOL GetItem(LVITEM *item) const;
  BOOL SetItem(const LVITEM *item);
  BOOL DeleteItem(int item);
  // The item under a point of the client area, with where on it in flags;
  // -1 when there is none.
  int HitTest(CPoint point, UINT *flags = nullptr) const;
  int HitTest(LVHITTESTINFO *info) const;
  BOOL GetItemRect(int item, LPRECT rect, UINT code) const;
  // Asks the parent again for the callback texts and images of the items
  // first to last and shows them at once.
  BOOL RedrawItems(int first, int last);
  BOOL Update(int item);
  // LVSIL_NORMAL, LVSIL_SMALL or LVSIL_STATE; the list set before.
  CImageList *SetImageList(CImageList *list, int which);
  CImageList *GetImageList(int which) const;
  // The column headers; null before the list has a window.
  CHeaderCtrl *GetHeaderCtrl();
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;

 private:
  friend class CHeaderCtrl;
  CHeaderCtrl header_{this};
};

#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
