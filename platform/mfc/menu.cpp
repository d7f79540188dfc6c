// Menus over the toolkit's menu bars and menus. A frame's bar gets one CMenu
// for its life; submenus are wrapped on demand and owned by their parent
// wrapper. An MDI frame's bar shows the menus of the active child's
// template in place of its own. Command ids travel in the toolkit's id
// range (see mfcimpl.h).
#include <dlfcn.h>

#include <map>
#include <memory>

#include <wx/mdi.h>

#include "afxres.h"
#include "afxtest.h"
#include "mfcimpl.h"

namespace {

std::map<wxMenuBar *, std::unique_ptr<CMenu>> g_bars;

wxMenu *buildPopup(const std::vector<AfxMenuItem> &items);

// A top-level menu of a bar with its label and state, while another
// menu's are shown.
struct ParkedTop {
  wxMenu *menu;
  wxString label;
  bool enabled;
};

// An MDI frame keeps one bar and shows on it the menus of one resource at
// a time; the others wait here, edits and all, until they are shown again.
struct SharedBar {
  UINT shown = 0;
  std::map<UINT, std::vector<ParkedTop>> parked;
};
std::map<wxMenuBar *, SharedBar> g_shared;

}  // namespace

void mfcimpl::forgetMenuBar(wxMenuBar *bar) {
  if (!bar) return;
  g_bars.erase(bar);
  auto it = g_shared.find(bar);
  if (it == g_shared.end()) return;
  for (auto &[id, tops] : it->second.parked)
    for (ParkedTop &t : tops) delete t.menu;
  g_shared.erase(it);
}

bool mfcimpl::showBarMenu(wxMenuBar *bar, UINT ownId, UINT wantId) {
  if (!bar) return false;
  SharedBar &shared = g_shared[bar];
  if (shared.shown == 0) shared.shown = ownId;
  if (shared.shown == wantId) return false;
  std::vector<ParkedTop> wanted;
  if (auto it = shared.parked.find(wantId); it != shared.parked.end()) {
    wanted = std::move(it->second);
    shared.parked.erase(it);
  } else {
    CResourceModule *m = AfxGetResourceModule();
    const std::vector<AfxMenuItem> *items = m ? m->FindMenu(wantId) : nullptr;
    if (!items) return false;
    for (const AfxMenuItem &top : *items)
      if (!top.separator) wanted.push_back({buildPopup(top.items), mfcimpl::hostText(top.text), true});
  }
  std::vector<ParkedTop> &old = shared.parked[shared.shown];
  while (bar->GetMenuCount() > 0) {
    old.push_back({bar->GetMenu(0), bar->GetMenuLabel(0), bar->IsEnabledTop(0)});
    bar->Remove(0);
  }
  for (ParkedTop &t : wanted) {
    bar->Append(t.menu, t.label);
    if (!t.enabled) bar->EnableTop(bar->GetMenuCount() - 1, false);
  }
  shared.shown = wantId;
  return true;
}

CMenu *CMenu::FromBar(wxMenuBar *bar) {
  if (!bar) return nullptr;
  auto &slot = g_bars[bar];
  if (!slot) {
    slot = std::make_unique<CMenu>();
    slot->bar_ = bar;
  }
  return slot.get();
}

CMenu::~CMenu() {
  for (CMenu *s : subs_) delete s;
  if (owned_) delete bar_;
}

CMenu *CWnd::GetMenu() const {
  auto *frame = dynamic_cast<wxFrame *>(m_pNative);
  return frame ? CMenu::FromBar(frame->GetMenuBar()) : nullptr;
}

void CWnd::DrawMenuBar() {
  if (auto *frame = dynamic_cast<wxFrame *>(m_pNative))
    if (wxMenuBar *bar = frame->GetMenuBar()) bar->Refresh();
}

BOOL CMenu::LoadMenu(UINT id) {
  CResourceModule *m = AfxGetResourceModule();
  const std::vector<AfxMenuItem> *items = m ? m->FindMenu(id) : nullptr;
  if (!items || bar_ || menu_) return FALSE;
  bar_ = new wxMenuBar;
  owned_ = true;
  for (const AfxMenuItem &top : *items)
    if (!top.separator) bar_->Append(buildPopup(top.items), mfcimpl::hostText(top.text));
  return TRUE;
}

BOOL CMenu::DestroyMenu() {
  if (!owned_) return FALSE;
  for (CMenu *s : subs_) delete s;
  subs_.clear();
  delete bar_;
  bar_ = nullptr;
  owned_ = false;
  return TRUE;
}

int CMenu::GetMenuItemCount() const {
  if (bar_) return static_cast<int>(bar_->GetMenuCount());
  return menu_ ? static_cast<int>(menu_->GetMenuItemCount()) : -1;
}

CMenu *CMenu::GetSubMenu(int pos) {
  wxMenu *sub = nullptr;
  if (bar_ && pos >= 0 && pos < static_cast<int>(bar_->GetMenuCount())) sub = bar_->GetMenu(static_cast<size_t>(pos));
  if (menu_ && pos >= 0 && pos < static_cast<int>(menu_->GetMenuItemCount()))
    sub = menu_->FindItemByPosition(static_cast<size_t>(pos))->GetSubMenu();
  if (!sub) return nullptr;
  for (CMenu *s : subs_)
    if (s->menu_ == sub) return s;
  auto *s = new CMenu;
  s->menu_ = sub;
  subs_.push_back(s);
  return s;
}

namespace {

wxMenu *buildPopup(const std::vector<AfxMenuItem> &items) {
  auto *menu = new wxMenu;
  for (const AfxMenuItem &i : items) {
    if (i.separator) {
      menu->AppendSeparator();
    } else if (!i.items.empty() || i.id == 0) {
      menu->AppendSubMenu(buildPopup(i.items), mfcimpl::hostText(i.text));
    } else {
      // A plain item draws no check box; it becomes a check item the first
      // time a mark is put on it (checkable()).
      wxMenuItem *item = i.checked ? menu->AppendCheckItem(mfcimpl::nativeCommandId(i.id), mfcimpl::hostText(i.text))
                                   : menu->Append(mfcimpl::nativeCommandId(i.id), mfcimpl::hostText(i.text));
      if (i.checked) item->Check(true);
      if (i.grayed) item->Enable(false);
    }
  }
  return menu;
}

// The item as a check item: a plain command item is replaced in its place
// by a check item with the same command, text and state.
wxMenuItem *checkable(wxMenuItem *i) {
  if (!i || i->IsCheckable() || i->IsSeparator() || i->IsSubMenu()) return i;
  wxMenu *menu = i->GetMenu();
  if (!menu) return i;
  size_t pos = 0;
  if (!menu->FindChildItem(i->GetId(), &pos)) return i;
  const bool enabled = i->IsEnabled();
  const wxString label = i->GetItemLabel(), help = i->GetHelp();
  const int id = i->GetId();
  menu->Destroy(i);
  wxMenuItem *check = menu->InsertCheckItem(pos, id, label, help);
  check->Enable(enabled);
  return check;
}

// The item addressed by command id (searched through submenus) or by
// position in a popup; null when there is none.
wxMenuItem *findItem(wxMenuBar *bar, wxMenu *menu, UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) {
    if (!menu || item >= menu->GetMenuItemCount()) return nullptr;
    return menu->FindItemByPosition(item);
  }
  int id = mfcimpl::nativeCommandId(item);
  if (bar) return bar->FindItem(id);
  return menu ? menu->FindItem(id) : nullptr;
}

constexpr UINT kNoItem = 0xFFFFFFFFu;

}  // namespace

wxMenu *AfxBuildPopupMenu(const std::vector<AfxMenuItem> &items) { return buildPopup(items); }

UINT CMenu::GetMenuItemID(int pos) const {
  if (!menu_ || pos < 0 || pos >= static_cast<int>(menu_->GetMenuItemCount())) return kNoItem;
  wxMenuItem *i = menu_->FindItemByPosition(static_cast<size_t>(pos));
  if (i->IsSubMenu()) return kNoItem;
  return i->IsSeparator() ? 0 : mfcimpl::commandOf(i->GetId());
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
  if (bar_ && (flags & MF_BYPOSITION)) {
    if (item >= bar_->GetMenuCount()) return kNoItem;
    return (bar_->IsEnabledTop(item) ? MF_ENABLED : MF_GRAYED) | MF_POPUP;
  }
  wxMenuItem *i = findItem(bar_, menu_, item, flags);
  if (!i) return kNoItem;
  UINT state = i->IsEnabled() ? MF_ENABLED : MF_GRAYED;
  if (i->IsCheckable() && i->IsChecked()) state |= MF_CHECKED;
  if (i->IsSeparator()) state |= MF_SEPARATOR;
  if (i->IsSubMenu()) state |= MF_POPUP;
  return state;
}

UINT CMenu::EnableMenuItem(UINT item, UINT flags) {
  UINT old = GetMenuState(item, flags & MF_BYPOSITION);
  if (old == kNoItem) return kNoItem;
  bool enable = (flags & (MF_GRAYED | MF_DISABLED)) == 0;
  if (bar_ && (flags & MF_BYPOSITION))
    bar_->EnableTop(item, enable);
  else
    findItem(bar_, menu_, item, flags)->Enable(enable);
  return old & (MF_GRAYED | MF_DISABLED);
}

UINT CMenu::CheckMenuItem(UINT item, UINT flags) {
  wxMenuItem *i = findItem(bar_, menu_, item, flags);
  if (!i || i->IsSeparator() || i->IsSubMenu()) return kNoItem;
  UINT old = i->IsCheckable() && i->IsChecked() ? MF_CHECKED : MF_UNCHECKED;
  if (flags & MF_CHECKED) i = checkable(i);
  if (i->IsCheckable()) i->Check((flags & MF_CHECKED) != 0);
  return old;
}

BOOL CMenu::ModifyMenu(UINT item, UINT flags, UINT_PTR newId, LPCTSTR text) {
  wxString label = mfcimpl::hostText(text ? text : "");
  if (bar_ && (flags & MF_BYPOSITION)) {
    if (item >= bar_->GetMenuCount()) return FALSE;
    bar_->SetMenuLabel(item, label);
    return TRUE;
  }
  wxMenuItem *i = findItem(bar_, menu_, item, flags);
  if (!i) return FALSE;
  i->SetItemLabel(label);
  if (newId && !i->IsSubMenu()) i->SetId(mfcimpl::nativeCommandId(static_cast<UINT>(newId)));
  return TRUE;
}

BOOL CMenu::DeleteMenu(UINT item, UINT flags) {
  if (bar_ && (flags & MF_BYPOSITION)) {
    if (item >= bar_->GetMenuCount()) return FALSE;
    delete bar_->Remove(item);
    return TRUE;
  }
  wxMenuItem *i = findItem(bar_, menu_, item, flags);
  if (!i) return FALSE;
  i->GetMenu()->Destroy(i);
  return TRUE;
}

int CMenu::GetMenuString(UINT item, CString &text, UINT flags) const {
  if (bar_ && (flags & MF_BYPOSITION)) {
    if (item >= bar_->GetMenuCount()) return 0;
    text = CString(mfcimpl::clientText(bar_->GetMenuLabel(item)));
    return text.GetLength();
  }
  wxMenuItem *i = findItem(bar_, menu_, item, flags);
  if (!i) return 0;
  text = CString(mfcimpl::clientText(i->GetItemLabel()));
  return text.GetLength();
}

namespace {

// The command state of a menu item.
class MenuCmdUI : public CCmdUI {
 public:
  wxMenuItem *item = nullptr;
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    item->Enable(on != FALSE);
  }
  void SetCheck(int check) override {
    if (check) item = checkable(item);
    if (item->IsCheckable()) item->Check(check != 0);
  }
  void SetText(LPCTSTR text) override { item->SetItemLabel(mfcimpl::hostText(text ? text : "")); }
};

}  // namespace

// A menu of the frame's bar about to open asks the frame for the state of
// each of its commands; a command nobody handles is disabled. Submenus are
// asked when they open themselves. Popup menus are left as their owners
// made them: the frame routes to its active view, which need not be the
// window that shows the popup.
void mfcimpl::updateMenuCommands(CFrameWnd *frame, wxMenu *menu) {
  if (!frame || !menu) return;
  wxMenu *top = menu;
  while (top->GetParent()) top = top->GetParent();
  if (!top->GetMenuBar()) return;
  HWND self = frame->GetSafeHwnd();
  const wxMenuItemList &items = menu->GetMenuItems();
  std::vector<wxMenuItem *> commands(items.begin(), items.end());
  UINT index = 0;
  for (wxMenuItem *i : commands) {
    UINT id = i->IsSeparator() || i->IsSubMenu() ? 0 : mfcimpl::commandOf(i->GetId());
    if (id != 0) {
      MenuCmdUI ui;
      ui.item = i;
      ui.m_nID = id;
      ui.m_nIndex = index;
      ui.DoUpdate(frame, TRUE);
      // A handler may have closed the frame, and its menus with it.
      if (!CWnd::FromHandle(self)) return;
    }
    ++index;
  }
}

namespace {

CTestPopupMenus *g_popups = nullptr;

void listItems(wxMenu *menu, std::vector<std::pair<UINT, std::string>> &out) {
  for (wxMenuItem *i : menu->GetMenuItems()) {
    if (i->IsSubMenu())
      listItems(i->GetSubMenu(), out);
    else if (!i->IsSeparator())
      out.emplace_back(mfcimpl::commandOf(i->GetId()), mfcimpl::clientText(i->GetItemLabel()));
  }
}

}  // namespace

CTestPopupMenus::CTestPopupMenus() { g_popups = this; }
CTestPopupMenus::~CTestPopupMenus() {
  if (g_popups == this) g_popups = nullptr;
}
UINT CTestPopupMenus::Take(AfxPopupMenuRecord asked) {
  asked.answer = answers_.empty() ? 0 : answers_.front();
  if (!answers_.empty()) answers_.pop_front();
  records_.push_back(asked);
  return asked.answer;
}

namespace {

// Popup menus shown now (each runs a loop of its own until it closes).
int g_popupsShown = 0;

}  // namespace

bool mfcimpl::menuShownOver(wxWindow *top) {
  if (g_popupsShown > 0) return true;
  using MappedFn = int (*)(void *);
  static auto mapped = reinterpret_cast<MappedFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  if (auto *child = dynamic_cast<wxMDIChildFrame *>(top)) top = child->GetMDIParent();
  auto *frame = dynamic_cast<wxFrame *>(top);
  wxMenuBar *bar = frame ? frame->GetMenuBar() : nullptr;
  if (!bar || !mapped) return false;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i)
    if (wxMenu *m = bar->GetMenu(i); m && m->m_menu && mapped(m->m_menu)) return true;
  return false;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd *wnd, LPCRECT) {
  if (!menu_ || !wnd || !wnd->Native()) return FALSE;
  UINT chosen = 0;
  if (g_popups) {
    AfxPopupMenuRecord asked{{}, 0};
    listItems(menu_, asked.items);
    chosen = g_popups->Take(asked);
  } else {
    wxPoint at = wnd->Native()->ScreenToClient(wxPoint(x, y));
    ++g_popupsShown;
    int id = wnd->Native()->GetPopupMenuSelectionFromUser(*menu_, at);
    --g_popupsShown;
    chosen = id == wxID_NONE ? 0 : mfcimpl::commandOf(id);
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Only a command of the menu can be chosen; a disabled one cannot.
  wxMenuItem *item = chosen ? menu_->FindItem(mfcimpl::nativeCommandId(chosen)) : nullptr;
  if (!item || !item->IsEnabled()) return TRUE;
  if (!(flags & TPM_NONOTIFY)) wnd->PostMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}
