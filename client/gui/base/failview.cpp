// The failed-objects list.

#include "failview.h"

#include "guirc.h"
#include "guiutil.h"
#include "vdmsgnum.h"

namespace {
// The frame takes its title from the list.
constexpr UINT kFrameResource = 140, kListId = 1903, kImagesBitmap = 173;
constexpr int kColumnTextWidth = 150, kColumnNameWidth = 300, kFailureImage = 2, kIconRoom = 20, kCellRoom = 16;
CDocTemplate *g_template = nullptr;

}  // namespace

// The document template creates the view from its runtime class, which needs dynamic creation and
// a constructor without arguments.
IMPLEMENT_DYNCREATE(DFailedListView, DBaseWindow)

BEGIN_MESSAGE_MAP(DFailedListView, DBaseWindow)
ON_WM_DESTROY()
ON_WM_SIZE()
END_MESSAGE_MAP()

void DFailedListView::OnInitialUpdate() {
  DBaseWindow::OnInitialUpdate();
  // Attaches list_ to the control from the dialog template, once only, because a window object
  // that already has a handle must not be attached again.
  if (!list_.GetSafeHwnd()) list_.SubclassDlgItem(kListId, this);
  CRect r;
  GetClientRect(&r);
  if (list_.GetSafeHwnd() && r.Width() > 0 && r.Height() > 0) list_.MoveWindow(0, 0, r.Width(), r.Height());
}

void DFailedListView::OnSize(UINT type, int cx, int cy) {
  DBaseWindow::OnSize(type, cx, cy);
  // WM_SIZE can arrive before list_ is attached, and a minimized window reports a size of 0; both
  // are ignored. OnInitialUpdate therefore does the first sizing itself.
  if (list_.GetSafeHwnd() && cx > 0 && cy > 0) list_.MoveWindow(0, 0, cx, cy);
}

void DFailedListView::fitColumn(int column, const std::string &text) {
  CHeaderCtrl *header = list_.GetHeaderCtrl();
  if (!header) return;
  HDITEM item{};
  item.mask = HDI_WIDTH;
  if (!header->GetItem(column, &item)) return;
  CClientDC dc(&list_);
  // A new device context starts with the system font, so the list's own font is selected to
  // measure the width the text really takes.
  if (CFont *font = list_.GetFont()) dc.SelectObject(font);
  // Room for the cell's edges, and in the first column for the picture.
  const int need = static_cast<int>(dc.GetTextExtent(text.c_str()).cx) + (column == 0 ? kIconRoom : 0) + kCellRoom;
  // Columns only grow. A text 200 pixels wide needs 200 + 20 + 16 = 236 in column 0, so the
  // initial 150 is widened; in column 1 it needs 216 and the initial 300 stays.
  if (need <= item.cxy) return;
  item.cxy = need;
  header->SetItem(column, &item);
}

// Null until OnInitialUpdate has attached the control, so the other methods use it as their test
// of whether the list can be filled.
CListCtrl *DFailedListView::List() { return list_.GetSafeHwnd() ? &list_ : nullptr; }

int DFailedListView::cgCloseList() {
  CFrameWnd *f = GetParentFrame();
  // Destroying the frame destroys this view too and runs OnDestroy, so the owner gets code 3900
  // before this returns. No member may be used after the call.
  return f && f->DestroyWindow() ? 1 : 0;
}

int DFailedListView::cgFillList(const std::vector<DcgFailedObject> *list) {
  // filled_ is set only once the control exists, so a call made too early leaves the columns to a
  // later one.
  if (!filled_ && List()) {
    // The pictures are optional: without them the rows carry text only.
    if (images_.GetSafeHandle() || images_.Create(kImagesBitmap, 16, 1, RGB(255, 0, 0))) {
      list_.SetImageList(&images_, LVSIL_NORMAL);
      list_.SetImageList(&images_, LVSIL_SMALL);
    }
    list_.InsertColumn(0, guiGetMessageText(MSG_15902_MESSAGE), LVCFMT_LEFT, kColumnTextWidth);
    list_.InsertColumn(1, guiGetMessageText(MSG_15903_OBJECT), LVCFMT_LEFT, kColumnNameWidth);
    filled_ = true;
  }
  if (list)
    for (const DcgFailedObject &e : *list) cgAddFailure(e);
  return 1;
}

int DFailedListView::cgAddFailure(const DcgFailedObject &entry) {
  if (!List()) return 0;
  LVITEM item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = list_.GetItemCount();
  // LVITEM declares its text pointer without const because it also serves for reading items back;
  // an insertion only reads the text.
  item.pszText = const_cast<char *>(entry.text.c_str());
  item.iImage = kFailureImage;
  const int row = list_.InsertItem(&item);
  if (row < 0) return 0;
  // Uses the row that InsertItem returned, not the requested index, so the name always lands
  // beside its own message.
  list_.SetItemText(row, 1, entry.name.c_str());
  fitColumn(0, entry.text);
  fitColumn(1, entry.name);
  // Paints the new row at once instead of waiting for the next paint message; the FALSE below asks
  // for the whole row to be scrolled into view, not just part of it.
  list_.UpdateWindow();
  list_.EnsureVisible(row, FALSE);
  return 1;
}

void DFailedListView::OnDestroy() {
  // The owner is copied and cleared first, so it can be told only once, and the message goes out
  // last, when this window's own handling is finished.
  DcgController *owner = owner_;
  owner_ = nullptr;
  CWnd::OnDestroy();
  if (owner) owner->cgMessage(runcode::kFailedClosed, 0);
}

// Once made, the template is returned whatever app is, so a later call with null still gets it.
CDocTemplate *guiFailedListTemplate(CWinApp *app) {
  if (!g_template && app) {
    g_template = new CMultiDocTemplate(kFrameResource, RUNTIME_CLASS(DBaseDocument), RUNTIME_CLASS(DBaseMDIWnd),
                                       RUNTIME_CLASS(DFailedListView));
    app->AddDocTemplate(g_template);
  }
  return g_template;
}

DFailedListView *cgOpenFailedList(DcgController *owner) {
  auto *v = dynamic_cast<DFailedListView *>(
      guiOpenWorkView(guiFailedListTemplate(AfxGetApp()), RUNTIME_CLASS(DFailedListView)));
  if (!v) return nullptr;
  guiSetFrameTitle(v, guiGetMessageText(MSG_15900_FAILED_OBJECTS));
  // If the list was already open, it passes to this owner, and code 3900 will go there.
  v->owner_ = owner;
  // With null only the columns are set up; rows already in the list stay.
  v->cgFillList(nullptr);
  return v;
}
