// Tree and list controls over the toolkit's tree and report list, and
// image lists. Their notifications (expanding, column click, display
// information) reach the parent as WM_NOTIFY, offered first to the control
// itself (reflection). Tree items are handles of the toolkit's item ids; the
// toolkit's hidden root stands for the several roots a tree may have.
// Callback texts and images are asked of the parent when the control
// paints an item and when an item's text is read, as the system does. A list item
// carries a record of ours (item data, state image, callbacks) as its
// toolkit data; a list shows its state picture and its small picture side
// by side as one combined picture.
#include <map>
#include <memory>
#include <set>

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/spinbutt.h>
#include <wx/treectrl.h>

#include "afxcmn.h"
#include "afxres.h"
#include "afxtest.h"
#include "mfcimpl.h"

// Puts MFC-style tree, list, header and up-down classes on top of wxWidgets controls. A method
// casts the native window to the wx class it needs, gives a failure value if that does not fit,
// and translates masks, flags, texts and rectangles between the two libraries. bindCommonControl
// turns wx events into notifications through sendNotify and has callback fields fetched just
// before a paint. What wx does not hold sits in g_extra, keyed by native window, and in records
// tied to the items. The controls borrow their image lists, so a CImageList detaches itself from
// them before it frees its pictures.
IMPLEMENT_DYNCREATE(CTreeCtrl, CWnd)
IMPLEMENT_DYNCREATE(CListCtrl, CWnd)
IMPLEMENT_DYNCREATE(CSpinButtonCtrl, CWnd)

namespace {

// The last byte is kept for the terminator, so a handler that fills the offered buffer to the end
// has its text cut to 1023 characters.
constexpr size_t kDispText = 1024;  // text room offered to a display-information handler

// Item data and state the toolkit does not keep for us.
class TreeItemData : public wxTreeItemData {
 public:
  // The caller's lParam, handed back by GetItemData and passed to the compare function in
  // SortChildrenCB.
  DWORD_PTR data = 0;
  // The bits as last set through InsertItem or SetItem. The selected and expanded bits in here can
  // be out of date after a user's click, so GetItemState takes those two from the toolkit instead.
  UINT state = 0;
  // While one of these three flags is set, askTreeItem asks the parent for that field. Giving the
  // field a plain value through SetItem clears its flag again.
  bool textCallback = false;
  bool imageCallback = false;
  bool selectedImageCallback = false;
};

// The toolkit's item data holds the address of this record, not the caller's value. When the
// toolkit moves a row in a sort, the record moves with it and nothing here has to be renumbered.
struct ListRecord {
  LPARAM data = 0;
  UINT state = 0;  // state image and overlay bits
  // Index into the caller's small image list, with -1 for none. The toolkit's own image index
  // means something else: a position in the combined list.
  int image = -1;
  bool imageCallback = false;
  std::set<int> textCallbacks;  // columns whose text the parent gives
};

// What a tree or list keeps beside its native control: the image lists it
// was given and, for a list, its item records and combined pictures.
struct ControlExtra {
  // Indexed by the TVSIL_ and LVSIL_ values: normal 0, small 1, state 2. The pointers are
  // borrowed; forgetImageList clears them when a list is deleted.
  CImageList *lists[3] = {nullptr, nullptr, nullptr};
  // Owns the records, keyed by their own address, so that the raw pointer stored in a toolkit item
  // is enough to find and erase the owner.
  std::map<ListRecord *, std::unique_ptr<ListRecord>> records;
  // Owned here, while the list control holds a plain pointer to it. The control must therefore be
  // given a null list before this is reset.
  std::unique_ptr<wxImageList> combined;
  std::map<std::tuple<int, int, int>, int> combinedIndex;  // (state, image, overlay) -> picture
};
// bindCommonControl makes the entry and the destroy event removes it. References into a std::map
// stay valid while other entries come and go, which the functions holding a ControlExtra & rely
// on.
std::map<wxWindow *, ControlExtra> g_extra;
long g_listDisplayRequests = 0;  // display-information requests of lists, for tests
std::map<wxWindow *, wxWindow *> g_buddies;  // up-down control -> buddy

// Copies the position into the buddy, and does nothing for a control without one. A text control
// gets it through SetValue, which unlike ChangeValue also sends a text event, so handlers of the
// edit hear of the change; another window gets it as its label.
void showSpinPosition(wxSpinButton *spin) {
  auto it = g_buddies.find(spin);
  if (it == g_buddies.end()) return;
  wxString text = wxString::Format("%d", spin->GetValue());
  if (auto *edit = dynamic_cast<wxTextCtrl *>(it->second))
    edit->SetValue(text);
  else
    it->second->SetLabel(text);
}

// A handle is the toolkit's item pointer itself, with no table between. It stays good as long as
// the item exists and no longer, and idOf is the exact reverse.
HTREEITEM handleOf(const wxTreeItemId &id) { return static_cast<HTREEITEM>(id.GetID()); }
wxTreeItemId idOf(HTREEITEM h) { return wxTreeItemId(static_cast<void *>(h)); }

// The cast relies on items having been made by CTreeCtrl::InsertItem, which attaches a
// TreeItemData. The hidden root is added without data, so it gives null here and the callers treat
// it as no item.
TreeItemData *dataOf(wxTreeCtrl *t, HTREEITEM h) {
  return t && h ? static_cast<TreeItemData *>(t->GetItemData(idOf(h))) : nullptr;
}

// Fills in the sender's fields, offers the notification to the control and then, if that did not
// handle it, to the parent. The answer of whichever handled it comes back, or 0 when nobody did;
// the callers that can veto read nonzero as a refusal. The caller has to set hdr.code first, and
// hdr must be the first member of its structure, since handlers cast the address to the larger
// type.
LRESULT sendNotify(wxWindow *native, NMHDR &hdr) {
  CWnd *ctl = mfcimpl::windowOf(native);
  // A native control with no CWnd of its own gets a wrapper, so that there is an object to reflect
  // to and to take the id from.
  if (!ctl) ctl = mfcimpl::wrapNative(native);
  hdr.hwndFrom = ctl->GetSafeHwnd();
  hdr.idFrom = static_cast<UINT_PTR>(ctl->GetDlgCtrlID());
  LRESULT result = 0;
  if (ctl->OnChildNotify(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr), &result)) return result;
  if (CWnd *parent = ctl->GetParent())
    result = parent->SendMessage(WM_NOTIFY, static_cast<WPARAM>(hdr.idFrom), reinterpret_cast<LPARAM>(&hdr));
  return result;
}

// The text a display-information handler left: in the offered buffer or
// in a string of its own.
wxString dispText(LPSTR text, char *buffer, size_t size) {
  // A handler that leaves the callback marker in place has given no text. The marker is not a real
  // address and must not be read as a string.
  if (!text || text == LPSTR_TEXTCALLBACK) return wxString();
  // Only our own buffer is cut off here; a string the handler pointed to instead belongs to it and
  // is not written to.
  if (text == buffer) buffer[size - 1] = '\0';
  return mfcimpl::hostText(text);
}

// Bits 12 to 15 hold the state image: 0x2000 gives 2, and 0 means none. The LVIS_ masks have the
// same values, so lists use this function and overlayOf too.
int stateImageOf(UINT state) { return static_cast<int>((state & TVIS_STATEIMAGEMASK) >> 12); }
// Bits 8 to 11 hold the overlay number: 0x0300 gives 3. It is a number for GetOverlayImage, not an
// index into the image list.
int overlayOf(UINT state) { return static_cast<int>((state & TVIS_OVERLAYMASK) >> 8); }

// ------------------------------------------------------------ tree

class LayerTree : public wxTreeCtrl {
 public:
  using wxTreeCtrl::wxTreeCtrl;
  // Set by SortChildrenCB for the length of one sort. While it is null, OnCompareItems falls back
  // to the toolkit's own order.
  PFNTVCOMPARE compare = nullptr;
  LPARAM compareData = 0;

 protected:
  int OnCompareItems(const wxTreeItemId &a, const wxTreeItemId &b) override {
    if (!compare) return wxTreeCtrl::OnCompareItems(a, b);
    auto *x = static_cast<TreeItemData *>(GetItemData(a));
    auto *y = static_cast<TreeItemData *>(GetItemData(b));
    // The application's function expects the lParam values of the two items, not their handles, so
    // they are fetched from the item data here. An item without data counts as 0.
    return compare(x ? static_cast<LPARAM>(x->data) : 0, y ? static_cast<LPARAM>(y->data) : 0, compareData);
  }
};

// Asks the parent for the callback fields of a tree item and shows them.
void askTreeItem(wxTreeCtrl *t, const wxTreeItemId &id) {
  // Runs from the paint handler as well as from InsertItem and SetItem, so an item with no
  // callback field must leave quickly, before a notification is built.
  auto *d = static_cast<TreeItemData *>(t->GetItemData(id));
  if (!d || !(d->textCallback || d->imageCallback || d->selectedImageCallback)) return;
  char buffer[kDispText] = "";
  TV_DISPINFO info{};
  info.hdr.code = TVN_GETDISPINFO;
  // The mask names just the fields the parent is to supply. TVIF_PARAM and TVIF_STATE are added
  // because those fields are filled in for the handler, which commonly finds its own object
  // through lParam.
  info.item.mask = (d->textCallback ? TVIF_TEXT : 0) | (d->imageCallback ? TVIF_IMAGE : 0) |
                   (d->selectedImageCallback ? TVIF_SELECTEDIMAGE : 0) | TVIF_PARAM | TVIF_STATE;
  info.item.hItem = handleOf(id);
  info.item.state = d->state;
  info.item.stateMask = 0xFFFF;
  info.item.lParam = static_cast<LPARAM>(d->data);
  info.item.pszText = buffer;
  info.item.cchTextMax = static_cast<int>(sizeof buffer);
  info.item.iImage = info.item.iSelectedImage = I_IMAGECALLBACK;
  sendNotify(t, info.hdr);
  if (!t->GetItemData(id)) return;  // the handler deleted it
  if (d->textCallback) {
    wxString text = dispText(info.item.pszText, buffer, sizeof buffer);
    // Written only when it differs. Setting a text makes the toolkit redraw the item, and since
    // this runs during a paint, an unconditional write would bring on one paint after another. The
    // image checks below serve the same end.
    if (text != t->GetItemText(id)) t->SetItemText(id, text);
  }
  if (d->imageCallback && info.item.iImage != t->GetItemImage(id, wxTreeItemIcon_Normal))
    t->SetItemImage(id, info.item.iImage, wxTreeItemIcon_Normal);
  if (d->selectedImageCallback && info.item.iSelectedImage != t->GetItemImage(id, wxTreeItemIcon_Selected))
    t->SetItemImage(id, info.item.iSelectedImage, wxTreeItemIcon_Selected);
}

// The items a paint can show: those whose parents are all open.
void askOpenItems(wxTreeCtrl *t, const wxTreeItemId &parent, const wxRect &client) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = t->GetFirstChild(parent, cookie); c.IsOk(); c = t->GetNextChild(parent, cookie)) {
    wxRect r;
    // Items scrolled out of view are not asked about, which spares the parent needless requests in
    // a long tree.
    if (t->GetBoundingRect(c, r) && r.Intersects(client)) askTreeItem(t, c);
    // An open item is descended into even when it is itself out of view, because its children may
    // reach into the window. The hidden root is never tested for being open; the caller passes it
    // as the first parent.
    if (t->IsExpanded(c)) askOpenItems(t, c, client);
  }
}

void showTreeState(wxTreeCtrl *t, const wxTreeItemId &id, UINT state) {
  int image = stateImageOf(state);
  // State image 0 stands for no picture, yet for the toolkit 0 is a valid index, so it becomes
  // wxTREE_ITEMSTATE_NONE. Other numbers pass unchanged: state image 2 shows picture 2 of the
  // state list. An equal state is not set again, which avoids a redraw.
  if (t->GetItemState(id) != (image ? image : wxTREE_ITEMSTATE_NONE))
    t->SetItemState(id, image ? image : wxTREE_ITEMSTATE_NONE);
}

// Translates bit by bit, because the toolkit may report several flags at once. When none is known
// the answer is TVHT_NOWHERE, not 0.
UINT treeHitFlags(int wx) {
  UINT f = 0;
  if (wx & wxTREE_HITTEST_ABOVE) f |= TVHT_ABOVE;
  if (wx & wxTREE_HITTEST_BELOW) f |= TVHT_BELOW;
  if (wx & wxTREE_HITTEST_NOWHERE) f |= TVHT_NOWHERE;
  if (wx & wxTREE_HITTEST_ONITEMBUTTON) f |= TVHT_ONITEMBUTTON;
  if (wx & wxTREE_HITTEST_ONITEMICON) f |= TVHT_ONITEMICON;
  if (wx & wxTREE_HITTEST_ONITEMINDENT) f |= TVHT_ONITEMINDENT;
  if (wx & wxTREE_HITTEST_ONITEMLABEL) f |= TVHT_ONITEMLABEL;
  if (wx & wxTREE_HITTEST_ONITEMRIGHT) f |= TVHT_ONITEMRIGHT;
  if (wx & wxTREE_HITTEST_ONITEMSTATEICON) f |= TVHT_ONITEMSTATEICON;
  if (wx & wxTREE_HITTEST_TOLEFT) f |= TVHT_TOLEFT;
  if (wx & wxTREE_HITTEST_TORIGHT) f |= TVHT_TORIGHT;
  return f ? f : TVHT_NOWHERE;
}

// ------------------------------------------------------------ list

ListRecord *recordOf(wxListCtrl *l, long index) {
  // The range check lets callers pass an index that may have gone stale, for example after a
  // handler removed items; they get null instead of a toolkit error.
  if (!l || index < 0 || index >= l->GetItemCount()) return nullptr;
  return reinterpret_cast<ListRecord *>(l->GetItemData(index));
}

wxSize pictureSize(CImageList *list) {
  int cx = 0, cy = 0;
  if (list) list->GetImageSize(&cx, &cy);
  return wxSize(cx, cy);
}

// The combined picture of a state image, an image and an overlay, made
// once per combination.
int combinedPicture(wxListCtrl *l, ControlExtra &x, int state, int image, int overlay) {
  CImageList *states = x.lists[LVSIL_STATE], *small = x.lists[LVSIL_SMALL];
  if (!states && !small) return -1;
  auto key = std::make_tuple(state, image, overlay);
  if (auto it = x.combinedIndex.find(key); it != x.combinedIndex.end()) return it->second;
  wxSize ss = pictureSize(states), is = pictureSize(small);
  int width = ss.x + is.x, height = std::max(ss.y, is.y);
  if (width <= 0 || height <= 0) return -1;
  // The first picture fixes the size for the whole list. That holds because a change of the state
  // or small list throws the combined list away along with its index.
  if (!x.combined) {
    x.combined = std::make_unique<wxImageList>(width, height, true);
    // SetImageList, unlike AssignImageList, leaves ownership with us; x.combined must outlive its
    // use by the control.
    l->SetImageList(x.combined.get(), wxIMAGE_LIST_SMALL);
  }
  const unsigned char kKey[3] = {1, 2, 3};  // a colour no picture of ours uses, for the transparent part
  wxImage out(width, height);
  // The whole area starts as the mask colour, so whatever no part covers stays transparent.
  out.SetRGB(wxRect(0, 0, width, height), kKey[0], kKey[1], kKey[2]);
  out.SetMaskColour(kKey[0], kKey[1], kKey[2]);
  auto paste = [&out](CImageList *list, int index, int at) {
    // An index out of range pastes nothing. This is how image -1, an unset overlay and a state
    // number beyond the end of the list leave their place empty.
    if (!list || !list->Native() || index < 0 || index >= list->GetImageCount()) return;
    wxImage part = list->Native()->GetBitmap(index).ConvertToImage();
    // The combined list works with a mask colour, so an alpha channel is reduced to a mask first.
    // Masked pixels are skipped by Paste, which lets an overlay leave the image under it visible.
    if (part.HasAlpha()) part.ConvertAlphaToMask();
    out.Paste(part, at, 0);
  };
  if (state > 0) paste(states, state, 0);
  paste(small, image, ss.x);
  // Pasted last and at the same place as the image, so that it lies on top of it.
  if (overlay > 0 && small) paste(small, small->GetOverlayImage(overlay), ss.x);
  int index = x.combined->Add(wxBitmap(out));
  x.combinedIndex[key] = index;
  return index;
}

// Brings the toolkit's picture in line with the record; it is called after a change of the state
// bits, the image or the lists. If the item already shows that picture nothing is set, so that
// calls made during a paint do not cause another one.
void showListPicture(wxListCtrl *l, long index) {
  ListRecord *r = recordOf(l, index);
  if (!r) return;
  ControlExtra &x = g_extra[l];
  int picture = combinedPicture(l, x, stateImageOf(r->state), r->image, overlayOf(r->state));
  wxListItem item;
  item.SetId(index);
  item.SetMask(wxLIST_MASK_IMAGE);
  if (l->GetItem(item) && item.GetImage() == picture) return;
  l->SetItemImage(index, picture);
}

// Asks the parent for the callback fields of a list item and shows them.
void askListItem(wxListCtrl *l, long index) {
  ListRecord *r = recordOf(l, index);
  if (!r || (r->textCallbacks.empty() && !r->imageCallback)) return;
  // A copy, because the handler may call SetItem and change the record's own set while the loop
  // runs over it.
  std::set<int> columns = r->textCallbacks;
  // The image belongs to column 0, so it is asked in the same request as that column's text. With
  // text callbacks in columns 0 and 2 and an image callback, two requests go out: text and image
  // for 0, text for 2.
  if (r->imageCallback) columns.insert(0);
  for (int column : columns) {
    char buffer[kDispText] = "";
    LV_DISPINFO info{};
    info.hdr.code = LVN_GETDISPINFO;
    bool text = r->textCallbacks.count(column) != 0, image = column == 0 && r->imageCallback;
    info.item.mask = (text ? LVIF_TEXT : 0) | (image ? LVIF_IMAGE : 0) | LVIF_PARAM;
    info.item.iItem = static_cast<int>(index);
    info.item.iSubItem = column;
    info.item.lParam = r->data;
    info.item.pszText = buffer;
    info.item.cchTextMax = static_cast<int>(sizeof buffer);
    info.item.iImage = I_IMAGECALLBACK;
    // Counts requests, not items: the item in the example above adds 2.
    ++g_listDisplayRequests;
    sendNotify(l, info.hdr);
    // The handler may have deleted, inserted or sorted items, so that this index now belongs to
    // another record and r may be gone. The pointers are compared before r is used again.
    if (recordOf(l, index) != r) return;  // the handler changed the list
    if (text) {
      wxString shown = dispText(info.item.pszText, buffer, sizeof buffer);
      if (shown != l->GetItemText(index, column)) l->SetItem(index, column, shown);
    }
    // The record starts a callback image at -1, so a first real answer counts as a change. Later
    // equal answers cost nothing.
    if (image && info.item.iImage != r->image) {
      r->image = info.item.iImage;
      showListPicture(l, index);
    }
  }
}

void askVisibleListItems(wxListCtrl *l) {
  long count = l->GetItemCount();
  if (count == 0) return;
  long top = std::max(0L, l->GetTopItem());
  // The range runs a little past a full page to take in a row that is partly shown. With top 10
  // and 20 rows to a page it is 10 to 31, or 10 to 14 in a list of 15 items.
  long last = std::min(count - 1, top + l->GetCountPerPage() + 1);
  for (long i = top; i <= last; ++i) askListItem(l, i);
}

// The window of a list that holds its items (beside the column headers):
// the toolkit's own hit test counts from its corner.
wxWindow *listBody(wxListCtrl *l) {
  // Where the toolkit builds the list from child windows, the one that is not the column titles
  // holds the rows. A list without such children is its own body.
  for (wxWindow *c : l->GetChildren())
    if (c->GetName() != "wxlistctrlcolumntitles") return c;
  return l;
}

// Clears the list from the controls that use it, and there may be several. DeleteImageList calls
// it while the pictures still exist, since the controls hold plain pointers to them.
void forgetImageList(CImageList *list) {
  for (auto &[native, x] : g_extra)
    for (int which = 0; which < 3; ++which)
      if (x.lists[which] == list) {
        // Cleared first, so that the pictures rebuilt below are made without the list that is
        // going away.
        x.lists[which] = nullptr;
        if (auto *t = dynamic_cast<wxTreeCtrl *>(native)) {
          if (which == TVSIL_STATE)
            t->SetStateImageList(nullptr);
          else
            t->SetImageList(nullptr);
        }
        if (auto *l = dynamic_cast<wxListCtrl *>(native)) {
          // The control lets go of the combined list before it is destroyed. The loop after that
          // builds a new one from whatever lists remain; if none do, the items end up with picture
          // -1.
          l->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
          x.combined.reset();
          x.combinedIndex.clear();
          for (long i = 0; i < l->GetItemCount(); ++i) showListPicture(l, i);
        }
      }
}

}  // namespace

namespace mfcimpl {

// Records the pairing and writes nothing to the buddy yet; its text follows at the next SetPos or
// click. A null buddy ends the pairing.
void setSpinBuddy(wxWindow *spin, wxWindow *buddy) {
  if (buddy)
    g_buddies[spin] = buddy;
  else
    g_buddies.erase(spin);
}

// Makes a LayerTree instead of a plain wxTreeCtrl, because SortChildrenCB depends on its compare
// hook and fails on a tree of another class.
wxWindow *newTreeControl(wxWindow *parent, int id, const wxPoint &pos, const wxSize &size, long style) {
  return new LayerTree(parent, id, pos, size, style);
}

// Turns the native notifications of trees and lists into WM_NOTIFY.
void bindCommonControl(wxWindow *native) {
  if (dynamic_cast<wxTreeCtrl *>(native) || dynamic_cast<wxListCtrl *>(native)) {
    // Makes the entry now, so that GetImageList, which only looks entries up, finds one from the
    // start.
    g_extra[native];
    native->Bind(wxEVT_DESTROY, [native](wxWindowDestroyEvent &ev) {
      ev.Skip();
      // Destroy events travel up from child windows, so a list also hears of the end of its header
      // or body. Without this test the records would be dropped while the list still has items
      // that point to them.
      if (ev.GetEventObject() == native) g_extra.erase(native);
    });
  }
  if (auto *spin = dynamic_cast<wxSpinButton *>(native)) {
    spin->Bind(wxEVT_DESTROY, [spin](wxWindowDestroyEvent &ev) {
      ev.Skip();
      if (ev.GetEventObject() == spin) g_buddies.erase(spin);
    });
    // The toolkit has moved to the new position when it asks.
    auto step = [spin](int delta) {
      // Up and down share one handler that differs in delta. Going up from 5 the event says 6, so
      // iPos is 5 and iDelta 1; going down it says 4, and iPos is again 5 with iDelta -1.
      return [spin, delta](wxSpinEvent &ev) {
        NMUPDOWN nm{};
        nm.hdr.code = UDN_DELTAPOS;
        nm.iPos = ev.GetPosition() - delta;
        nm.iDelta = delta;
        // A nonzero answer refuses the step, and the control keeps its old position.
        if (sendNotify(spin, nm.hdr)) ev.Veto();
      };
    };
    spin->Bind(wxEVT_SPIN_UP, step(1));
    spin->Bind(wxEVT_SPIN_DOWN, step(-1));
    // Comes after a step that was not refused, so the buddy shows the position finally reached.
    spin->Bind(wxEVT_SPIN, [spin](wxSpinEvent &ev) {
      ev.Skip();
      showSpinPosition(spin);
    });
  }
  if (auto *tree = dynamic_cast<wxTreeCtrl *>(native)) {
    tree->Bind(wxEVT_TREE_ITEM_EXPANDING, [tree](wxTreeEvent &ev) {
      NM_TREEVIEW nm{};
      nm.hdr.code = TVN_ITEMEXPANDING;
      nm.action = TVE_EXPAND;
      nm.itemNew.mask = TVIF_PARAM | TVIF_STATE;
      nm.itemNew.hItem = handleOf(ev.GetItem());
      // The handler gets lParam and state along with the handle, enough to find its own object and
      // fill in the children before the item opens. A nonzero answer keeps the item closed.
      if (TreeItemData *d = dataOf(tree, nm.itemNew.hItem)) {
        nm.itemNew.lParam = static_cast<LPARAM>(d->data);
        nm.itemNew.state = d->state;
      }
      if (sendNotify(tree, nm.hdr)) ev.Veto();
    });
    tree->Bind(wxEVT_PAINT, [tree](wxPaintEvent &ev) {
      // Skip only marks the event. The toolkit paints after this handler returns, so the fetched
      // texts and images are already in place for that same paint.
      ev.Skip();
      if (tree->GetRootItem().IsOk()) askOpenItems(tree, tree->GetRootItem(), wxRect(tree->GetClientSize()));
    });
  }
  if (auto *list = dynamic_cast<wxListCtrl *>(native)) {
    list->Bind(wxEVT_LIST_COL_CLICK, [list](wxListEvent &ev) {
      NM_LISTVIEW nm{};
      nm.hdr.code = LVN_COLUMNCLICK;
      // A column click concerns no item, which is told by -1. The handler's answer is not used.
      nm.iItem = -1;
      nm.iSubItem = ev.GetColumn();
      sendNotify(list, nm.hdr);
    });
    // The items are painted, and clicked, on the list's inner window.
    if (wxWindow *body = listBody(list)) {
      body->Bind(wxEVT_PAINT, [list, body](wxPaintEvent &ev) {
        // The toolkit paints nothing but the background of an empty list,
        // so a list reached by Tab would show no focus: it gets the focus
        // frame round its inside, as the system's lists draw it.
        const wxWindow *focus = wxWindow::FindFocus();
        if (list->GetItemCount() == 0 && (focus == body || focus == list)) {
          // The event is not skipped on this path, so the handler has to make the paint DC itself;
          // that also marks the area as painted. It then clears the background, since the toolkit
          // will not do so here.
          wxPaintDC dc(body);
          dc.SetBackground(wxBrush(body->GetBackgroundColour()));
          dc.Clear();
          wxRect inside(body->GetClientSize());
          // Keeps the one-pixel frame just inside the edge of the client area.
          inside.Deflate(1);
          dc.SetPen(wxPen(body->GetForegroundColour(), 1, wxPENSTYLE_DOT));
          dc.SetBrush(*wxTRANSPARENT_BRUSH);
          dc.DrawRectangle(inside);
          return;
        }
        ev.Skip();
        askVisibleListItems(list);
      });
      // (With items, the toolkit puts the focus on the first one itself.)
      body->Bind(wxEVT_SET_FOCUS, [body](wxFocusEvent &ev) {
        ev.Skip();
        // Gaining or losing the focus does not by itself repaint the window, and the frame drawn
        // for an empty list has to appear and go with it.
        body->Refresh();
      });
      body->Bind(wxEVT_KILL_FOCUS, [body](wxFocusEvent &ev) {
        ev.Skip();
        body->Refresh();
      });
      mfcimpl::bindMouse(body, list);
    }
  }
}

}  // namespace mfcimpl

// ----------------------------------------------------------- image lists

CImageList::~CImageList() { DeleteImageList(); }

// An object that already holds pictures is refused, not replaced; DeleteImageList has to come
// first. The initial count and growth step are ignored because the toolkit's list grows by itself.
BOOL CImageList::Create(int cx, int cy, UINT flags, int, int) {
  if (images_ || cx <= 0 || cy <= 0) return FALSE;
  images_ = new wxImageList(cx, cy, (flags & ILC_MASK) != 0);
  return TRUE;
}

// Cuts a bitmap strip into pictures cx wide and as high as the strip. It fails without changing
// the object if there is already a list, no bitmap is found or loaded, or the strip is narrower
// than one picture.
BOOL CImageList::Create(UINT bitmapId, int cx, int, COLORREF mask) {
  CResourceModule *m = AfxGetResourceModule();
  std::string path = m ? m->FindBitmap(bitmapId) : std::string();
  wxImage strip;
  if (images_ || cx <= 0 || path.empty() || !strip.LoadFile(mfcimpl::hostText(path)) || strip.GetWidth() < cx)
    return FALSE;
  // Set on the whole strip before it is cut, since the sub-images take the mask colour over from
  // it. CLR_NONE means no transparent colour, and the list is then made without masks.
  if (mask != CLR_NONE) strip.SetMaskColour(GetRValue(mask), GetGValue(mask), GetBValue(mask));
  images_ = new wxImageList(cx, strip.GetHeight(), mask != CLR_NONE);
  // Whole pictures only: a strip 70 wide with cx 16 gives four, at 0, 16, 32 and 48, and the last
  // 6 columns of pixels are left out.
  for (int x = 0; x + cx <= strip.GetWidth(); x += cx)
    images_->Add(wxBitmap(strip.GetSubImage(wxRect(x, 0, cx, strip.GetHeight()))));
  return TRUE;
}

int CImageList::GetImageCount() const { return images_ ? images_->GetImageCount() : 0; }

// Overlay numbers run from 1 to 4 and serve directly as array indexes, so slot 0 stays unused. The
// image must already be in the list.
BOOL CImageList::SetOverlayImage(int image, int overlay) {
  if (!images_ || overlay < 1 || overlay > 4 || image < 0 || image >= images_->GetImageCount()) return FALSE;
  overlays_[overlay] = image;
  return TRUE;
}

// Gives -1 for a number outside 1 to 4, which combinedPicture turns into no overlay.
int CImageList::GetOverlayImage(int overlay) const { return overlay >= 1 && overlay <= 4 ? overlays_[overlay] : -1; }

BOOL CImageList::GetImageSize(int *cx, int *cy) const {
  int w = 0, h = 0;
  // A list with no pictures yet cannot tell the size of picture 0, so the size it was made with is
  // used. Without a list the sizes are 0 and the result is FALSE; either pointer may be null.
  if (!images_ || !images_->GetSize(0, w, h)) {
    wxSize s = images_ ? images_->GetSize() : wxSize(0, 0);
    w = s.x;
    h = s.y;
  }
  if (cx) *cx = w;
  if (cy) *cy = h;
  return images_ != nullptr;
}

BOOL CImageList::DeleteImageList() {
  if (!images_) return FALSE;
  // Must come before the delete: it makes the controls let go of images_ and redo their pictures
  // while the object is still intact.
  forgetImageList(this);
  delete images_;
  images_ = nullptr;
  // The overlay numbers referred to the deleted pictures; left in place, they would point into
  // whatever list Create makes next.
  for (int &o : overlays_) o = -1;
  return TRUE;
}

// ----------------------------------------------------------------- tree

wxWindow *CTreeCtrl::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  wxWindow *t = mfcimpl::newTreeControl(parent, wxID_ANY, wxPoint(cs.x, cs.y), wxSize(cs.cx, cs.cy),
                                        wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT);
  mfcimpl::bindCommonControl(t);
  return t;
}

namespace {
// Adds the hidden root on first use, so the methods that come through here can count on
// GetRootItem being valid. Asking an empty tree a question is enough to create it.
wxTreeCtrl *treeOf(wxWindow *w) {
  auto *t = dynamic_cast<wxTreeCtrl *>(w);
  if (t && !t->GetRootItem().IsOk()) t->AddRoot(wxEmptyString);
  return t;
}
// TVI_ROOT and null both mean the top level, which for the toolkit is the hidden root.
wxTreeItemId parentId(wxTreeCtrl *t, HTREEITEM h) { return h == TVI_ROOT || !h ? t->GetRootItem() : idOf(h); }
}  // namespace

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT *insert) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !insert) return nullptr;
  wxTreeItemId parent = parentId(t, insert->hParent);
  const TVITEM &it = insert->item;
  wxString text;
  // A callback item goes in with an empty text; askTreeItem at the end of this method fetches the
  // real one.
  if ((it.mask & TVIF_TEXT) && it.pszText && it.pszText != LPSTR_TEXTCALLBACK) text = mfcimpl::hostText(it.pszText);
  // The toolkit takes ownership of this object with the insertion and deletes it together with the
  // item.
  auto *data = new TreeItemData;
  if (it.mask & TVIF_PARAM) data->data = static_cast<DWORD_PTR>(it.lParam);
  if (it.mask & TVIF_STATE) data->state = it.state & it.stateMask;
  data->textCallback = (it.mask & TVIF_TEXT) && it.pszText == LPSTR_TEXTCALLBACK;
  data->imageCallback = (it.mask & TVIF_IMAGE) && it.iImage == I_IMAGECALLBACK;
  data->selectedImageCallback = (it.mask & TVIF_SELECTEDIMAGE) && it.iSelectedImage == I_IMAGECALLBACK;
  // -1 means no image for the toolkit. A callback marker must not reach it as an index, so such an
  // item begins without one.
  int image = (it.mask & TVIF_IMAGE) && !data->imageCallback ? it.iImage : -1;
  int selected = (it.mask & TVIF_SELECTEDIMAGE) && !data->selectedImageCallback ? it.iSelectedImage : -1;
  wxTreeItemId id;
  if (insert->hInsertAfter == TVI_FIRST)
    id = t->InsertItem(parent, 0, text, image, selected, data);
  else if (insert->hInsertAfter == TVI_LAST || !insert->hInsertAfter)
    id = t->AppendItem(parent, text, image, selected, data);
  else
    id = t->InsertItem(parent, idOf(insert->hInsertAfter), text, image, selected, data);
  if (!id.IsOk()) return nullptr;
  // Gives the item an expand button though it has no children yet. A handler of TVN_ITEMEXPANDING
  // can then add them when the user first opens it.
  if ((it.mask & TVIF_CHILDREN) && it.cChildren) t->SetItemHasChildren(id, true);
  if (stateImageOf(data->state)) showTreeState(t, id, data->state);
  // Needs the finished item, and so comes last. From then on the paint handler keeps the callback
  // fields up to date.
  askTreeItem(t, id);
  return handleOf(id);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT ins{parent, after, {}};
  ins.item.mask = TVIF_TEXT;
  // Passed on as it is, so LPSTR_TEXTCALLBACK works here as well and makes a callback item.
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

// A handler of TVN_ITEMEXPANDING may refuse the opening. TRUE therefore says that there was a tree
// and an item, not that the item is now open.
BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return FALSE;
  if (code == TVE_EXPAND)
    t->Expand(idOf(item));
  else if (code == TVE_COLLAPSE)
    t->Collapse(idOf(item));
  return TRUE;
}

// The first of the top-level items, which are the children of the hidden root. The others follow
// through GetNextSiblingItem.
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
  // A top-level item has the hidden root as its toolkit parent. That must not get out as a handle,
  // so such an item reports no parent, and the climb in GetNextVisibleItem ends there.
  return p.IsOk() && p != t->GetRootItem() ? handleOf(p) : nullptr;
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t) return nullptr;
  // The toolkit makes its hidden root the current item when it makes it;
  // that is no item of ours.
  wxTreeItemId s = t->GetSelection();
  return s.IsOk() && s != t->GetRootItem() ? handleOf(s) : nullptr;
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
  return CString(mfcimpl::clientText(t->GetItemText(idOf(item))));
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text) {
  TVITEM it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = const_cast<LPSTR>(text ? text : "");
  return SetItem(&it);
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

// Selected and expanded are read from the toolkit, since the user changes them without passing
// through SetItem. The remaining bits, such as state image and overlay, come from the item data.
UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  TreeItemData *d = dataOf(t, item);
  if (!d) return 0;
  UINT state = d->state & ~(TVIS_SELECTED | TVIS_EXPANDED);
  if (t->IsSelected(idOf(item))) state |= TVIS_SELECTED;
  if (t->IsExpanded(idOf(item))) state |= TVIS_EXPANDED;
  return state & mask;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  TVITEM it{};
  it.mask = TVIF_STATE;
  it.hItem = item;
  it.state = state;
  it.stateMask = mask;
  return SetItem(&it);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  return t && item && t->ItemHasChildren(idOf(item));
}

BOOL CTreeCtrl::GetItem(TVITEM *item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  TreeItemData *d = item ? dataOf(t, item->hItem) : nullptr;
  if (!d) return FALSE;
  wxTreeItemId id = idOf(item->hItem);
  if ((item->mask & TVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
    std::string text = mfcimpl::clientText(t->GetItemText(id));
    // Leaves room for the terminator, which std::string::copy does not write: with cchTextMax 5,
    // "Layer 1" comes back as "Laye".
    size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
    text.copy(item->pszText, n);
    item->pszText[n] = '\0';
  }
  if (item->mask & TVIF_IMAGE) item->iImage = t->GetItemImage(id, wxTreeItemIcon_Normal);
  if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = t->GetItemImage(id, wxTreeItemIcon_Selected);
  if (item->mask & TVIF_PARAM) item->lParam = static_cast<LPARAM>(d->data);
  if (item->mask & TVIF_STATE) item->state = GetItemState(item->hItem, item->stateMask);
  if (item->mask & TVIF_CHILDREN) item->cChildren = t->ItemHasChildren(id) ? 1 : 0;
  return TRUE;
}

// SetItemText, SetItemState and SetItemImage all end up here. Only fields named in the mask
// change, and a plain value for text or image also ends its callback.
BOOL CTreeCtrl::SetItem(TVITEM *item) {
  wxTreeCtrl *t = treeOf(m_pNative);
  TreeItemData *d = item ? dataOf(t, item->hItem) : nullptr;
  if (!d) return FALSE;
  wxTreeItemId id = idOf(item->hItem);
  if (item->mask & TVIF_TEXT) {
    d->textCallback = item->pszText == LPSTR_TEXTCALLBACK;
    if (!d->textCallback) t->SetItemText(id, mfcimpl::hostText(item->pszText ? item->pszText : ""));
  }
  if (item->mask & TVIF_IMAGE) {
    d->imageCallback = item->iImage == I_IMAGECALLBACK;
    if (!d->imageCallback) t->SetItemImage(id, item->iImage, wxTreeItemIcon_Normal);
  }
  if (item->mask & TVIF_SELECTEDIMAGE) {
    d->selectedImageCallback = item->iSelectedImage == I_IMAGECALLBACK;
    if (!d->selectedImageCallback) t->SetItemImage(id, item->iSelectedImage, wxTreeItemIcon_Selected);
  }
  if (item->mask & TVIF_PARAM) d->data = static_cast<DWORD_PTR>(item->lParam);
  if (item->mask & TVIF_CHILDREN) t->SetItemHasChildren(id, item->cChildren != 0);
  if (item->mask & TVIF_STATE) {
    // Bits outside stateMask keep their value. With state 0x1100, stateMask 0xF000 and a new state
    // of 0x2000 the result is 0x2100: the state image changes and the overlay stays.
    d->state = (d->state & ~item->stateMask) | (item->state & item->stateMask);
    if (item->stateMask & TVIS_SELECTED) t->SelectItem(id, (item->state & TVIS_SELECTED) != 0);
    if (item->stateMask & TVIS_STATEIMAGEMASK) showTreeState(t, id, d->state);
  }
  // A field that has just become a callback is fetched at once instead of showing its old value
  // until the next paint.
  askTreeItem(t, id);
  return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int &image, int &selectedImage) const {
  TVITEM it{};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = item;
  if (!GetItem(&it)) return FALSE;
  image = it.iImage;
  selectedImage = it.iSelectedImage;
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
  TVITEM it{};
  it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = item;
  it.iImage = image;
  it.iSelectedImage = selectedImage;
  return SetItem(&it);
}

HTREEITEM CTreeCtrl::GetFirstVisibleItem() const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t) return nullptr;
  wxRect client(t->GetClientSize());
  // The first item of the open part of the tree that the window shows.
  for (HTREEITEM h = GetRootItem(); h; h = GetNextVisibleItem(h)) {
    wxRect r;
    // The walk starts at the top of the tree, so the first item whose bottom edge is not above the
    // window is the one wanted. Items that lie wholly above it are passed over.
    if (t->GetBoundingRect(idOf(h), r) && r.GetBottom() >= client.GetTop()) return h;
  }
  return nullptr;
}

// Visible here means inside open branches, not within the window. With A open over a1 and a2,
// followed by B, the order is A, a1, a2, B and then null: a2 has no next sibling, so the loop
// climbs to A and finds B.
HTREEITEM CTreeCtrl::GetNextVisibleItem(HTREEITEM item) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !item) return nullptr;
  // Down into an open item, else on to the next sibling of it or of the
  // nearest ancestor that has one.
  if (t->IsExpanded(idOf(item)))
    if (HTREEITEM child = GetChildItem(item)) return child;
  for (HTREEITEM h = item; h; h = GetParentItem(h))
    if (HTREEITEM next = GetNextSiblingItem(h)) return next;
  return nullptr;
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
  switch (code) {
    case TVGN_ROOT: return GetRootItem();
    case TVGN_NEXT: return GetNextSiblingItem(item);
    case TVGN_PARENT: return GetParentItem(item);
    case TVGN_CHILD: return GetChildItem(item);
    case TVGN_FIRSTVISIBLE: return GetFirstVisibleItem();
    case TVGN_NEXTVISIBLE: return GetNextVisibleItem(item);
    case TVGN_CARET: return GetSelectedItem();
    default: return nullptr;
  }
}

UINT CTreeCtrl::GetCount() const {
  wxTreeCtrl *t = treeOf(m_pNative);
  return t ? static_cast<UINT>(t->GetCount()) : 0;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  wxRect r;
  // Fails too when the toolkit has no rectangle for the item, for instance because a parent is
  // closed.
  if (!t || !item || !rect || !t->GetBoundingRect(idOf(item), r, textOnly != FALSE)) return FALSE;
  *rect = RECT{r.GetLeft(), r.GetTop(), r.GetRight() + 1, r.GetBottom() + 1};
  return TRUE;
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT *flags) const {
  TVHITTESTINFO info{point, 0, nullptr};
  HTREEITEM item = HitTest(&info);
  if (flags) *flags = info.flags;
  return item;
}

HTREEITEM CTreeCtrl::HitTest(TVHITTESTINFO *info) const {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || !info) return nullptr;
  int wxFlags = 0;
  wxTreeItemId id = t->HitTest(wxPoint(info->pt.x, info->pt.y), wxFlags);
  info->flags = treeHitFlags(wxFlags);
  info->hItem = id.IsOk() && id != t->GetRootItem() ? handleOf(id) : nullptr;
  // A hit on the hidden root is reported as no item, so the flags that claim an item was hit are
  // taken away to match.
  if (!info->hItem) info->flags &= ~static_cast<UINT>(TVHT_ONITEM);
  return info->hItem;
}

BOOL CTreeCtrl::SortChildrenCB(LPTVSORTCB sort) {
  // Needs the compare hook, which a plain wxTreeCtrl does not have.
  auto *t = dynamic_cast<LayerTree *>(treeOf(m_pNative));
  if (!t || !sort || !sort->lpfnCompare) return FALSE;
  t->compare = sort->lpfnCompare;
  t->compareData = sort->lParam;
  // Sorts the direct children of hParent and not the levels below. The compare function is called
  // before this returns, which is why the hook can be cleared on the next line.
  t->SortChildren(parentId(t, sort->hParent));
  t->compare = nullptr;
  return TRUE;
}

CImageList *CTreeCtrl::SetImageList(CImageList *list, int which) {
  wxTreeCtrl *t = treeOf(m_pNative);
  if (!t || (which != TVSIL_NORMAL && which != TVSIL_STATE)) return nullptr;
  // Remembered beside the native pointer so that GetImageList can return the caller's object and
  // forgetImageList can find this tree. The tree does not own the list, and the previous one goes
  // back to the caller undeleted.
  ControlExtra &x = g_extra[t];
  CImageList *old = x.lists[which];
  x.lists[which] = list;
  wxImageList *native = list ? list->Native() : nullptr;
  if (which == TVSIL_STATE)
    t->SetStateImageList(native);
  else
    t->SetImageList(native);
  return old;
}

CImageList *CTreeCtrl::GetImageList(UINT which) const {
  // Looks the entry up without creating one, so a window that never had one gives null.
  auto it = g_extra.find(m_pNative);
  return it != g_extra.end() && which <= TVSIL_STATE ? it->second.lists[which] : nullptr;
}

// ----------------------------------------------------------------- list

wxWindow *CListCtrl::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  auto *l = new wxListCtrl(parent, wxID_ANY, wxPoint(cs.x, cs.y), wxSize(cs.cx, cs.cy), wxLC_REPORT);
  mfcimpl::bindCommonControl(l);
  return l;
}

namespace {
wxListCtrl *listOf(wxWindow *w) { return dynamic_cast<wxListCtrl *>(w); }

// The record belongs to g_extra from the start. A caller whose insertion then fails must erase it,
// as InsertItem does.
ListRecord *newRecord(wxListCtrl *l) {
  auto r = std::make_unique<ListRecord>();
  ListRecord *raw = r.get();
  g_extra[l].records[raw] = std::move(r);
  return raw;
}
}  // namespace

int CListCtrl::InsertColumn(int column, LPCTSTR heading, int, int width, int) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || column < 0) return -1;
  long r = l->InsertColumn(column, mfcimpl::hostText(heading ? heading : ""), wxLIST_FORMAT_LEFT, width);
  return r < 0 ? -1 : static_cast<int>(r);
}

int CListCtrl::InsertColumn(int column, const LVCOLUMN *col) {
  if (!col) return -1;
  // Without LVCF_WIDTH the width is -1, which the toolkit knows as wxLIST_AUTOSIZE.
  return InsertColumn(column, (col->mask & LVCF_TEXT) ? col->pszText : "", LVCFMT_LEFT,
                      (col->mask & LVCF_WIDTH) ? col->cx : -1);
}

int CListCtrl::InsertItem(const LVITEM *item) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || !item) return -1;
  wxString text;
  if ((item->mask & LVIF_TEXT) && item->pszText && item->pszText != LPSTR_TEXTCALLBACK)
    text = mfcimpl::hostText(item->pszText);
  // The record and the picture go in with the item in one step: each
  // change of a toolkit item measures it again. Callback texts are asked
  // when the item is drawn or read, not here.
  ListRecord *r = newRecord(l);
  if (item->mask & LVIF_PARAM) r->data = item->lParam;
  if ((item->mask & LVIF_TEXT) && item->pszText == LPSTR_TEXTCALLBACK) r->textCallbacks.insert(0);
  if (item->mask & LVIF_IMAGE) {
    r->imageCallback = item->iImage == I_IMAGECALLBACK;
    r->image = r->imageCallback ? -1 : item->iImage;
  }
  // Only the picture bits are kept in the record. Selection and focus belong to the toolkit and
  // are set below, once the row exists.
  const UINT pictures = (item->mask & LVIF_STATE) ? item->stateMask & (LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK) : 0;
  r->state = item->state & pictures;
  wxListItem native;
  // An index past the end appends: 99 in a list of 3 items becomes 3. A negative one becomes 0.
  native.SetId(std::max(0, std::min(item->iItem, l->GetItemCount())));
  native.SetText(text);
  native.SetImage(combinedPicture(l, g_extra[l], stateImageOf(r->state), r->image, overlayOf(r->state)));
  native.SetData(reinterpret_cast<void *>(r));
  long at = l->InsertItem(native);
  if (at < 0) {
    // No toolkit item points to the record in this case, so nothing else would ever remove it.
    g_extra[l].records.erase(r);
    return -1;
  }
  if ((item->mask & LVIF_STATE) && (item->stateMask & (LVIS_SELECTED | LVIS_FOCUSED)))
    SetItemState(static_cast<int>(at), item->state, item->stateMask & (LVIS_SELECTED | LVIS_FOCUSED));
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
  LVITEM it{};
  it.mask = LVIF_TEXT;
  it.iItem = item;
  it.iSubItem = subItem;
  it.pszText = const_cast<LPSTR>(text ? text : "");
  return SetItem(&it);
}

CString CListCtrl::GetItemText(int item, int subItem) const {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || item < 0 || item >= l->GetItemCount()) return CString();
  // Fetches the callback columns of the whole item, not just the one being read, so one read can
  // bring several requests to the parent.
  askListItem(l, item);
  return CString(mfcimpl::clientText(l->GetItemText(item, subItem)));
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  ListRecord *r = recordOf(listOf(m_pNative), item);
  return r ? static_cast<DWORD_PTR>(r->data) : 0;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  ListRecord *r = recordOf(listOf(m_pNative), item);
  if (!r) return FALSE;
  r->data = static_cast<LPARAM>(data);
  return TRUE;
}

int CListCtrl::GetItemCount() const {
  wxListCtrl *l = listOf(m_pNative);
  return l ? l->GetItemCount() : 0;
}

UINT CListCtrl::GetSelectedCount() const {
  wxListCtrl *l = listOf(m_pNative);
  return l ? static_cast<UINT>(l->GetSelectedItemCount()) : 0;
}

// The search begins after start, so -1 finds the first match. With neither the selected nor the
// focused flag given, the next item of any state is returned.
int CListCtrl::GetNextItem(int start, int flags) const {
  wxListCtrl *l = listOf(m_pNative);
  if (!l) return -1;
  int state = (flags & LVNI_SELECTED ? wxLIST_STATE_SELECTED : 0) | (flags & LVNI_FOCUSED ? wxLIST_STATE_FOCUSED : 0);
  return static_cast<int>(l->GetNextItem(start, wxLIST_NEXT_ALL, state ? state : wxLIST_STATE_DONTCARE));
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  wxListCtrl *l = listOf(m_pNative);
  ListRecord *r = recordOf(l, item);
  if (!r) return 0;
  long s = l->GetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  UINT out = (s & wxLIST_STATE_SELECTED ? LVIS_SELECTED : 0) | (s & wxLIST_STATE_FOCUSED ? LVIS_FOCUSED : 0);
  // The toolkit knows just one combined picture, from which state image and overlay cannot be told
  // apart; they come from the record.
  out |= r->state & (LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
  return out & mask;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  wxListCtrl *l = listOf(m_pNative);
  ListRecord *r = recordOf(l, item);
  if (!r) return FALSE;
  UINT pictures = mask & (LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
  if (pictures) {
    r->state = (r->state & ~pictures) | (state & pictures);
    showListPicture(l, item);
  }
  // m says which bits to change and s what they become: LVIS_SELECTED in the mask but not in the
  // state deselects the item. With neither bit in the mask the toolkit is not called and the
  // result is TRUE.
  long m = (mask & LVIS_SELECTED ? wxLIST_STATE_SELECTED : 0) | (mask & LVIS_FOCUSED ? wxLIST_STATE_FOCUSED : 0);
  long s = (state & LVIS_SELECTED ? wxLIST_STATE_SELECTED : 0) | (state & LVIS_FOCUSED ? wxLIST_STATE_FOCUSED : 0);
  return m == 0 || l->SetItemState(item, s, m);
}

BOOL CListCtrl::GetItem(LVITEM *item) const {
  wxListCtrl *l = listOf(m_pNative);
  ListRecord *r = item ? recordOf(l, item->iItem) : nullptr;
  // Column 0 is accepted even before any column has been inserted, as the item's own text and
  // image live there.
  if (!r || item->iSubItem < 0 || item->iSubItem >= std::max(1, l->GetColumnCount())) return FALSE;
  if ((item->mask & LVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
    askListItem(l, item->iItem);
    // The handler behind askListItem may have deleted or moved items, so the old record pointer is
    // not used again; if the index no longer exists, the call fails.
    r = recordOf(l, item->iItem);
    if (!r) return FALSE;
    std::string text = mfcimpl::clientText(l->GetItemText(item->iItem, item->iSubItem));
    size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
    text.copy(item->pszText, n);
    item->pszText[n] = '\0';
  }
  // From the record, because the toolkit would give an index into the combined list, which means
  // nothing to the caller. For the same reason lParam is not taken from the toolkit's item data.
  if (item->mask & LVIF_IMAGE) item->iImage = r->image;
  if (item->mask & LVIF_PARAM) item->lParam = r->data;
  if (item->mask & LVIF_STATE) item->state = GetItemState(item->iItem, item->stateMask);
  return TRUE;
}

BOOL CListCtrl::SetItem(const LVITEM *item) {
  wxListCtrl *l = listOf(m_pNative);
  ListRecord *r = item ? recordOf(l, item->iItem) : nullptr;
  if (!r || item->iSubItem < 0 || item->iSubItem >= std::max(1, l->GetColumnCount())) return FALSE;
  if (item->mask & LVIF_TEXT) {
    if (item->pszText == LPSTR_TEXTCALLBACK) {
      // Unlike the tree's SetItem, this asks nothing yet; the text is fetched at the next paint or
      // read.
      r->textCallbacks.insert(item->iSubItem);
    } else {
      r->textCallbacks.erase(item->iSubItem);
      l->SetItem(item->iItem, item->iSubItem, mfcimpl::hostText(item->pszText ? item->pszText : ""));
    }
  }
  if (item->mask & LVIF_PARAM) r->data = item->lParam;
  // Images are kept for the first column only, so LVIF_IMAGE on another column is passed over.
  if ((item->mask & LVIF_IMAGE) && item->iSubItem == 0) {
    r->imageCallback = item->iImage == I_IMAGECALLBACK;
    r->image = r->imageCallback ? -1 : item->iImage;
    showListPicture(l, item->iItem);
  }
  if (item->mask & LVIF_STATE) SetItemState(item->iItem, item->state, item->stateMask);
  return TRUE;
}

BOOL CListCtrl::DeleteItem(int item) {
  wxListCtrl *l = listOf(m_pNative);
  ListRecord *r = recordOf(l, item);
  if (!r || !l->DeleteItem(item)) return FALSE;
  // After the toolkit's item is gone, since that item points to the record. If the toolkit refuses
  // the deletion, the record stays with it.
  g_extra[l].records.erase(r);
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || !l->DeleteAllItems()) return FALSE;
  // Drops the records but keeps the image lists and the combined pictures, which the next items
  // can use again.
  g_extra[l].records.clear();
  return TRUE;
}

BOOL CListCtrl::EnsureVisible(int item, BOOL) {
  wxListCtrl *l = listOf(m_pNative);
  return l && item >= 0 && item < l->GetItemCount() && l->EnsureVisible(item);
}

int CListCtrl::HitTest(CPoint point, UINT *flags) const {
  LVHITTESTINFO info{point, 0, -1, 0};
  int item = HitTest(&info);
  if (flags) *flags = info.flags;
  return item;
}

int CListCtrl::HitTest(LVHITTESTINFO *info) const {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || !info) return -1;
  int wxFlags = 0;
  long sub = 0;
  wxWindow *body = listBody(l);
  wxPoint at(info->pt.x, info->pt.y);
  // The caller counts from the corner of the whole control, the toolkit from the body. With the
  // body 24 pixels down, below the headers, a point at y 30 becomes y 6.
  if (body != l) at -= body->GetPosition();
  long item = l->HitTest(at, wxFlags, &sub);
  UINT f = 0;
  if (wxFlags & wxLIST_HITTEST_ABOVE) f |= LVHT_ABOVE;
  if (wxFlags & wxLIST_HITTEST_BELOW) f |= LVHT_BELOW;
  if (wxFlags & wxLIST_HITTEST_TOLEFT) f |= LVHT_TOLEFT;
  if (wxFlags & wxLIST_HITTEST_TORIGHT) f |= LVHT_TORIGHT;
  if (item >= 0 && (wxFlags & wxLIST_HITTEST_ONITEM)) {
    // The combined picture: the state picture on its left, then the image.
    RECT icon;
    auto it = g_extra.find(l);
    // With state pictures 13 wide and an icon rectangle from 4 to 33, x 10 is on the state
    // picture, x 20 on the image and x 40 on the label.
    int stateWidth = it != g_extra.end() ? pictureSize(it->second.lists[LVSIL_STATE]).x : 0;
    // The margin left of the pictures counts as the first of them.
    if (GetItemRect(static_cast<int>(item), &icon, LVIR_ICON) && icon.right > icon.left && info->pt.x < icon.right)
      f |= info->pt.x < icon.left + stateWidth ? LVHT_ONITEMSTATEICON : LVHT_ONITEMICON;
    else
      f |= LVHT_ONITEMLABEL;
  } else {
    // A row number without the on-item flag is no hit, so the caller gets -1 and subitem 0.
    item = -1;
  }
  info->flags = f ? f : LVHT_NOWHERE;
  info->iItem = static_cast<int>(item);
  info->iSubItem = item >= 0 ? static_cast<int>(sub) : 0;
  return info->iItem;
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || !rect || item < 0 || item >= l->GetItemCount()) return FALSE;
  wxRect r;
  int which = code == LVIR_ICON ? wxLIST_RECT_ICON : code == LVIR_LABEL ? wxLIST_RECT_LABEL : wxLIST_RECT_BOUNDS;
  // As in the tree, the far edges gain one pixel below: wxRect counts the last pixel as inside,
  // RECT does not. Left 10 and width 20 give a right edge of 29 there and 30 here.
  if (!l->GetSubItemRect(item, 0, r, which)) return FALSE;
  *rect = RECT{r.GetLeft(), r.GetTop(), r.GetRight() + 1, r.GetBottom() + 1};
  return TRUE;
}

BOOL CListCtrl::RedrawItems(int first, int last) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || first < 0 || last < first) return FALSE;
  // Callback fields are fetched now, before the refresh, so the parent is asked even if the
  // repaint comes later. Rows past the end are left out: 3 to 99 in a list of 10 covers 3 to 9.
  for (long i = first; i <= last && i < l->GetItemCount(); ++i) askListItem(l, i);
  l->RefreshItems(first, std::min<long>(last, l->GetItemCount() - 1));
  return TRUE;
}

BOOL CListCtrl::Update(int item) {
  wxListCtrl *l = listOf(m_pNative);
  if (!RedrawItems(item, item)) return FALSE;
  // Paints at once instead of waiting for the event loop. RedrawItems has already failed if there
  // is no list, so l is not null here.
  l->Update();
  return TRUE;
}

CImageList *CListCtrl::SetImageList(CImageList *list, int which) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || which < LVSIL_NORMAL || which > LVSIL_STATE) return nullptr;
  ControlExtra &x = g_extra[l];
  CImageList *old = x.lists[which];
  x.lists[which] = list;
  // The report view shows small and state pictures, so the normal list goes straight to the
  // toolkit and no pictures have to be rebuilt.
  if (which == LVSIL_NORMAL) {
    l->SetImageList(list ? list->Native() : nullptr, wxIMAGE_LIST_NORMAL);
    return old;
  }
  // The combined pictures are made anew for the new lists.
  l->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
  // Safe to drop only after the control has been given a null list above. The index goes with it,
  // as its numbers refer to the old list; the loop then fills a new one.
  x.combined.reset();
  x.combinedIndex.clear();
  for (long i = 0; i < l->GetItemCount(); ++i) showListPicture(l, i);
  return old;
}

CImageList *CListCtrl::GetImageList(int which) const {
  auto it = g_extra.find(m_pNative);
  return it != g_extra.end() && which >= LVSIL_NORMAL && which <= LVSIL_STATE ? it->second.lists[which] : nullptr;
}

namespace {
// Carries the caller's function and its argument through the single integer the toolkit passes to
// a sort callback.
struct SortCall {
  PFNLVCOMPARE compare;
  DWORD_PTR data;
};
// The toolkit compares by item data, which here are record addresses. They are exchanged for the
// caller's own lParam values before its function is called.
int wxCALLBACK sortThunk(wxIntPtr a, wxIntPtr b, wxIntPtr call) {
  auto *c = reinterpret_cast<SortCall *>(call);
  auto *x = reinterpret_cast<ListRecord *>(a), *y = reinterpret_cast<ListRecord *>(b);
  return c->compare(x ? x->data : 0, y ? y->data : 0, static_cast<LPARAM>(c->data));
}
}  // namespace

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
  wxListCtrl *l = listOf(m_pNative);
  if (!l || !compare) return FALSE;
  // A local is enough, because the sort is finished when SortItems returns.
  SortCall call{compare, data};
  return l->SortItems(sortThunk, reinterpret_cast<wxIntPtr>(&call));
}

long AfxListDisplayRequests() { return g_listDisplayRequests; }

// The header has no native window of its own here; header_ works on the list's columns through
// list_. Without a native list there is none to give out.
CHeaderCtrl *CListCtrl::GetHeaderCtrl() { return listOf(m_pNative) ? &header_ : nullptr; }

int CHeaderCtrl::GetItemCount() const {
  wxListCtrl *l = listOf(list_->Native());
  return l ? l->GetColumnCount() : 0;
}

BOOL CHeaderCtrl::GetItem(int index, HDITEM *item) const {
  wxListCtrl *l = listOf(list_->Native());
  if (!l || !item || index < 0 || index >= l->GetColumnCount()) return FALSE;
  if (item->mask & HDI_WIDTH) item->cxy = l->GetColumnWidth(index);
  if ((item->mask & HDI_TEXT) && item->pszText && item->cchTextMax > 0) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    l->GetColumn(index, column);
    std::string text = mfcimpl::clientText(column.GetText());
    size_t n = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
    text.copy(item->pszText, n);
    item->pszText[n] = '\0';
  }
  if (item->mask & HDI_FORMAT) {
    item->fmt = LVCFMT_LEFT;
    // The arrow is reported for the one column that carries it; the others get the plain left
    // format.
    if (l->GetSortIndicator() == index) item->fmt |= l->IsAscendingSortIndicator() ? HDF_SORTUP : HDF_SORTDOWN;
  }
  return TRUE;
}

BOOL CHeaderCtrl::SetItem(int index, HDITEM *item) {
  wxListCtrl *l = listOf(list_->Native());
  if (!l || !item || index < 0 || index >= l->GetColumnCount()) return FALSE;
  if (item->mask & HDI_WIDTH) l->SetColumnWidth(index, item->cxy);
  if (item->mask & HDI_TEXT) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    column.SetText(mfcimpl::hostText(item->pszText ? item->pszText : ""));
    l->SetColumn(index, column);
  }
  if (item->mask & HDI_FORMAT) {
    // The toolkit shows the arrow on one column at a time, so setting it here takes it from
    // another. If both bits are given, up wins. Clearing the bits removes the arrow only if this
    // column has it, so resetting the other columns in a loop does not disturb the sorted one.
    if (item->fmt & (HDF_SORTUP | HDF_SORTDOWN))
      l->ShowSortIndicator(index, (item->fmt & HDF_SORTUP) != 0);
    else if (l->GetSortIndicator() == index)
      l->RemoveSortIndicator();
  }
  return TRUE;
}

// -------------------------------------------------------------- up-down

wxWindow *CSpinButtonCtrl::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  auto *s = new wxSpinButton(parent, wxID_ANY, wxPoint(cs.x, cs.y), wxSize(cs.cx, cs.cy), wxSP_VERTICAL);
  mfcimpl::bindCommonControl(s);
  return s;
}

void CSpinButtonCtrl::SetRange32(int lower, int upper) {
  // Reversed limits are put in order: 100 and 0 become 0 to 100, and GetRange32 returns them that
  // way. SetPos needs this too, as std::clamp requires the lower bound not to exceed the upper.
  if (auto *s = dynamic_cast<wxSpinButton *>(m_pNative)) s->SetRange(std::min(lower, upper), std::max(lower, upper));
}

void CSpinButtonCtrl::GetRange32(int &lower, int &upper) const {
  auto *s = dynamic_cast<wxSpinButton *>(m_pNative);
  lower = s ? s->GetMin() : 0;
  upper = s ? s->GetMax() : 0;
}

int CSpinButtonCtrl::SetPos(int pos) {
  auto *s = dynamic_cast<wxSpinButton *>(m_pNative);
  if (!s) return 0;
  int old = s->GetValue();
  // A position outside the range moves to the nearer end: 15 in a range of 0 to 10 becomes 10. The
  // buddy is then updated directly, as the wxEVT_SPIN handler does after a click. The return value
  // is the position before the change.
  s->SetValue(std::clamp(pos, s->GetMin(), s->GetMax()));
  showSpinPosition(s);
  return old;
}

int CSpinButtonCtrl::GetPos() const {
  auto *s = dynamic_cast<wxSpinButton *>(m_pNative);
  return s ? s->GetValue() : 0;
}

// Returns the previous buddy, so it has to be read before the new one is recorded. Null ends the
// pairing.
CWnd *CSpinButtonCtrl::SetBuddy(CWnd *buddy) {
  CWnd *old = GetBuddy();
  if (m_pNative) mfcimpl::setSpinBuddy(m_pNative, buddy ? buddy->Native() : nullptr);
  return old;
}

CWnd *CSpinButtonCtrl::GetBuddy() const {
  auto it = g_buddies.find(m_pNative);
  if (it == g_buddies.end()) return nullptr;
  CWnd *w = mfcimpl::windowOf(it->second);
  // A buddy that has no CWnd yet is wrapped, so a recorded native window still comes back as an
  // object.
  return w ? w : mfcimpl::wrapNative(it->second);
}
