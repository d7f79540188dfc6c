// The window layer's core under a real display: command routing from the
// view through the document and the frame to the application, posted
// messages and timers through the pump, modal dialogs with data exchange
// and the dialog keys, and an MDI frame with two kinds of children.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gui_support.h"

namespace {

std::vector<std::string> g_trace;

class SampleApp : public CWinApp {
 public:
  void OnAppCommand() { g_trace.push_back("app:32773"); }
  void OnAbout() { g_trace.push_back("app:about"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(SampleApp, CWinApp)
  ON_COMMAND(32773, OnAppCommand)
  ON_COMMAND(32771, OnAbout)  // hidden by the view's handler
END_MESSAGE_MAP()

class SampleDoc : public CDocument {
  DECLARE_DYNCREATE(SampleDoc)
 public:
  void OnDocCommand() { g_trace.push_back("doc:32774"); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(SampleDoc, CDocument)
BEGIN_MESSAGE_MAP(SampleDoc, CDocument)
  ON_COMMAND(32774, OnDocCommand)
END_MESSAGE_MAP()

class SampleView : public CView {
  DECLARE_DYNCREATE(SampleView)
 public:
  int initialUpdates = 0;
  void OnInitialUpdate() override { ++initialUpdates; }
  void OnViewCommand() { g_trace.push_back("view:32771"); }
  LRESULT OnFocusRequest(WPARAM kind, LPARAM extra) {
    g_trace.push_back("posted:" + std::to_string(kind) + "," + std::to_string(extra));
    return 0;
  }
  void OnTimer(UINT_PTR id) { g_trace.push_back("timer:" + std::to_string(id)); }
  // The context menu at the mouse, as the list pane shows it.
  void OnRButtonDown(UINT, CPoint point) {
    CMenu menu;
    if (!menu.LoadMenu(131)) return;
    ClientToScreen(&point);
    menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(SampleView, CView)
BEGIN_MESSAGE_MAP(SampleView, CView)
  ON_WM_RBUTTONDOWN()
  ON_COMMAND(32771, OnViewCommand)
  ON_MESSAGE(WM_USER + 1, OnFocusRequest)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class SampleFrame : public CFrameWnd {
  DECLARE_DYNCREATE(SampleFrame)
 public:
  void OnFrameCommand() { g_trace.push_back("frame:32772"); }
  void OnClose() {
    g_trace.push_back("frame:close");
    CFrameWnd::OnClose();
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(SampleFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(SampleFrame, CFrameWnd)
  ON_COMMAND(32772, OnFrameCommand)
  ON_WM_CLOSE()
END_MESSAGE_MAP()

class WindowsTest : public vldgui::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    g_trace.clear();
  }
  // A frame of frameClass with one document and view, from the sample
  // template; the view, or null.
  SampleView *openFrame(SampleApp &app, const CRuntimeClass *frameClass, UINT resourceId = 128) {
    auto *tmpl = new CMultiDocTemplate(resourceId, RUNTIME_CLASS(SampleDoc), frameClass, RUNTIME_CLASS(SampleView));
    app.AddDocTemplate(tmpl);
    CDocument *doc = tmpl->OpenDocumentFile(nullptr);
    if (!doc) return nullptr;
    POSITION pos = doc->GetFirstViewPosition();
    return static_cast<SampleView *>(doc->GetNextView(pos));
  }
  // An SDI frame with one document and view, as the application's main
  // window.
  SampleView *openSdi(SampleApp &app) {
    SampleView *view = openFrame(app, RUNTIME_CLASS(SampleFrame));
    if (view) app.m_pMainWnd = view->GetParentFrame();
    return view;
  }
};

TEST_F(WindowsTest, MenuCommandsRouteFromViewToDocumentFrameAndApplication) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  CFrameWnd *frame = view->GetParentFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(view->initialUpdates, 1);
  EXPECT_EQ(frame->GetActiveView(), view);
  CString title;
  frame->GetWindowText(title);
  EXPECT_EQ(title, "Sample");

  for (UINT id : {32771u, 32774u, 32772u, 32773u, 32775u}) EXPECT_TRUE(CTestRobot::Menu(frame, id));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"view:32771", "doc:32774", "frame:32772", "app:32773"}));

  // Without a view in front, the frame and the application still answer.
  g_trace.clear();
  frame->SetActiveView(nullptr);
  frame->SendMessage(WM_COMMAND, MAKEWPARAM(32771, 0), 0);
  frame->SendMessage(WM_COMMAND, MAKEWPARAM(32774, 0), 0);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"app:about"}));
}

TEST_F(WindowsTest, CommandUiDisablesCommandsWithoutHandlers) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  struct Probe : CCmdUI {
    BOOL enabled = TRUE;
    void Enable(BOOL on) override {
      CCmdUI::Enable(on);
      enabled = on;
    }
  };
  for (auto [id, handled] : std::vector<std::pair<UINT, BOOL>>{{32771, TRUE}, {32773, TRUE}, {32775, FALSE}}) {
    Probe ui;
    ui.m_nID = id;
    ui.DoUpdate(view->GetParentFrame(), TRUE);
    EXPECT_EQ(ui.enabled, handled) << id;
  }
}

TEST_F(WindowsTest, FrameMenuFollowsTheClientsEdits) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  CMenu *menu = view->GetParentFrame()->GetMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetMenuItemCount(), 2);
  EXPECT_EQ(menu->GetMenuState(32775, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);  // from the template
  EXPECT_EQ(menu->EnableMenuItem(1, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(menu->GetMenuState(1, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(menu->CheckMenuItem(57600, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(menu->GetMenuState(57600, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_TRUE(menu->ModifyMenu(0, MF_BYPOSITION | MF_STRING, 0, "&Datei"));
  EXPECT_TRUE(menu->ModifyMenu(57665, MF_BYCOMMAND | MF_STRING, 57665, "&Beenden"));
  CString text;
  menu->GetMenuString(0, text, MF_BYPOSITION);
  EXPECT_EQ(text, "&Datei");
  menu->GetMenuString(57665, text, MF_BYCOMMAND);
  EXPECT_EQ(text, "&Beenden");
  EXPECT_TRUE(menu->DeleteMenu(32774, MF_BYCOMMAND));
  EXPECT_EQ(menu->GetMenuState(32774, MF_BYCOMMAND), 0xFFFFFFFFu);
  EXPECT_EQ(menu->EnableMenuItem(4711, MF_BYCOMMAND | MF_GRAYED), 0xFFFFFFFFu);
  EXPECT_EQ(menu->GetSubMenu(1)->GetMenuItemID(0), 32771u);
  EXPECT_EQ(view->GetParentFrame()->GetMenu(), menu);  // one wrapper per bar

  CMenu popup;
  EXPECT_FALSE(popup.LoadMenu(4711));
  ASSERT_TRUE(popup.LoadMenu(129));
  ASSERT_NE(popup.GetSubMenu(0), nullptr);
  EXPECT_EQ(popup.GetSubMenu(0)->GetMenuItemID(1), 32781u);
  EXPECT_EQ(popup.GetSubMenu(3), nullptr);
}

TEST_F(WindowsTest, PostedMessagesWaitForThePumpAndDieWithTheirWindow) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->PostMessage(WM_USER + 1, 4, 77));
  EXPECT_TRUE(g_trace.empty());  // nothing runs before the pump
  ASSERT_TRUE(vldgui::pumpUntil([] { return !g_trace.empty(); }));
  EXPECT_EQ(g_trace, (std::vector<std::string>{"posted:4,77"}));

  // A message posted to a window that goes before the pump is dropped, and
  // a dead handle takes no more.
  g_trace.clear();
  HWND h = view->GetSafeHwnd();
  view->PostMessage(WM_USER + 1, 5, 0);
  view->GetParentFrame()->DestroyWindow();
  AfxPumpPending();
  EXPECT_TRUE(g_trace.empty());
  EXPECT_FALSE(PostMessage(h, WM_USER + 1, 6, 0));
  EXPECT_EQ(CWnd::FromHandle(h), nullptr);
  EXPECT_EQ(app.m_pMainWnd, nullptr);  // the main window took the quit with it
}

TEST_F(WindowsTest, ApplicationLoopEndsWhenTheMainWindowCloses) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  view->PostMessage(WM_USER + 1, 1, 2);
  view->GetParentFrame()->PostMessage(WM_CLOSE);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"posted:1,2", "frame:close"}));
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(WindowsTest, TimerTicksUntilKilled) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->SetTimer(1, 20, nullptr), 1u);
  ASSERT_TRUE(vldgui::pumpUntil([] { return g_trace.size() >= 3; }));
  for (const std::string &t : g_trace) EXPECT_EQ(t, "timer:1");
  view->KillTimer(1);
  AfxPumpPending();
  g_trace.clear();
  EXPECT_FALSE(vldgui::pumpUntil([] { return !g_trace.empty(); }, 200));
}

TEST_F(WindowsTest, ContextMenuCommandsGoToTheWindowThatShowedIt) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  CTestPopupMenus popups;
  popups.Answer(32774);  // handled by the document, through the view
  popups.Answer(32775);  // grayed: nothing happens
  ASSERT_TRUE(CTestRobot::ClickAt(view, CPoint(5, 5), TRUE));
  ASSERT_TRUE(CTestRobot::ClickAt(view, CPoint(5, 5), TRUE));
  ASSERT_TRUE(CTestRobot::ClickAt(view, CPoint(5, 5), TRUE));  // dismissed
  AfxPumpPending();
  EXPECT_EQ(g_trace, std::vector<std::string>{"doc:32774"});
  ASSERT_EQ(popups.Records().size(), 3u);
  EXPECT_EQ(popups.Records()[0].items,
            (std::vector<std::pair<UINT, std::string>>{{32771, "&View command"}, {32774, "&Document command"},
                                                       {32775, "&Unhandled command"}}));
  EXPECT_EQ(popups.Records()[2].answer, 0u);

  // With TPM_RETURNCMD the command is handed back, not sent.
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(131));
  popups.Answer(32771);
  EXPECT_EQ(menu.GetSubMenu(0)->TrackPopupMenu(TPM_RETURNCMD, 0, 0, view), 32771);
  AfxPumpPending();
  EXPECT_EQ(g_trace.size(), 1u);
}

TEST_F(WindowsTest, TimersOnTheTestClockFireWhenItPassesTheirPeriod) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  CTestClock clock;
  auto ticks = [] {
    AfxPumpPending();
    size_t n = g_trace.size();
    g_trace.clear();
    return n;
  };
  EXPECT_EQ(view->SetTimer(1, 1500, nullptr), 1u);
  EXPECT_EQ(view->SetTimer(2, 400, nullptr), 2u);
  clock.Advance(399);
  EXPECT_EQ(ticks(), 0u);
  clock.Advance(1);
  AfxPumpPending();
  EXPECT_EQ(g_trace, std::vector<std::string>{"timer:2"});
  g_trace.clear();
  clock.Advance(1100);  // timer 1 is due; timer 2's periods ran out twice and tick once
  AfxPumpPending();
  std::sort(g_trace.begin(), g_trace.end());
  EXPECT_EQ(g_trace, (std::vector<std::string>{"timer:1", "timer:2"}));
  g_trace.clear();
  // Setting a timer again starts its period anew.
  view->SetTimer(1, 1500, nullptr);
  view->KillTimer(2);
  clock.Advance(1499);
  EXPECT_EQ(ticks(), 0u);
  clock.Advance(1);
  EXPECT_EQ(ticks(), 1u);
  // A window that goes takes its timers along.
  view->GetParentFrame()->DestroyWindow();
  AfxPumpPending();
  clock.Advance(10000);
  EXPECT_EQ(ticks(), 0u);
}

class BarFrame : public CFrameWnd {
  DECLARE_DYNCREATE(BarFrame)
 public:
  CDialogBar bar;
  CStatusBar status;
  int OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    static const UINT indicators[] = {32834};
    if (!bar.Create(this, 303, CBRS_TOP, 303) || !status.Create(this) || !status.SetIndicators(indicators, 1))
      return -1;
    status.SetPaneInfo(0, 32834, SBPS_STRETCH, 0);
    return 0;
  }
  void OnBackup() { g_trace.push_back("bar:backup"); }
  // Kept so that the platform leaves the Help button enabled.
  void OnHelpButton() {}
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(BarFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(BarFrame, CFrameWnd)
  ON_WM_CREATE()
  ON_COMMAND(32790, OnBackup)
  ON_COMMAND(32792, OnHelpButton)
END_MESSAGE_MAP()

TEST_F(WindowsTest, DialogBarButtonsReachTheFrameAndThoseWithoutHandlersAreDisabled) {
  SampleApp app;
  CView *view = openFrame(app, RUNTIME_CLASS(BarFrame));
  ASSERT_NE(view, nullptr);
  auto *frame = static_cast<BarFrame *>(view->GetParentFrame());
  AfxPumpPending();
  EXPECT_TRUE(frame->bar.GetDlgItem(32790)->IsWindowEnabled());
  EXPECT_FALSE(frame->bar.GetDlgItem(32791)->IsWindowEnabled());
  EXPECT_TRUE(frame->bar.GetDlgItem(32792)->IsWindowEnabled());
  EXPECT_TRUE(CTestRobot::Click(&frame->bar, 32790));
  EXPECT_FALSE(CTestRobot::Click(&frame->bar, 32791));
  EXPECT_EQ(g_trace, std::vector<std::string>{"bar:backup"});

  // The bar sits above the view.
  RECT barRect, viewRect;
  frame->bar.GetWindowRect(&barRect);
  view->GetWindowRect(&viewRect);
  EXPECT_GE(viewRect.top, barRect.bottom);

  EXPECT_TRUE(frame->status.SetPaneText(0, "Ready"));
  EXPECT_EQ(frame->status.GetPaneText(0), "Ready");
  EXPECT_FALSE(frame->status.SetPaneText(1, "no such pane"));
}

// A frame with a toolbar set up as the client's main frame sets up its own:
// loaded from the resource of the frame's id, tips and fly-by help on, free
// to dock on any edge and docked.
class ToolFrame : public SampleFrame {
  DECLARE_DYNCREATE(ToolFrame)
 public:
  CToolBar tools;
  int OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    if (!tools.Create(this) || !tools.LoadToolBar(128)) return -1;
    tools.SetBarStyle(tools.GetBarStyle() | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC);
    tools.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&tools);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(ToolFrame, SampleFrame)
BEGIN_MESSAGE_MAP(ToolFrame, SampleFrame)
  ON_WM_CREATE()
END_MESSAGE_MAP()

TEST_F(WindowsTest, ToolBarButtonsRouteLikeMenuCommandsAndFollowTheirHandlers) {
  SampleApp app;
  CView *view = openFrame(app, RUNTIME_CLASS(ToolFrame));
  ASSERT_NE(view, nullptr);
  auto *frame = static_cast<ToolFrame *>(view->GetParentFrame());
  CToolBar &tools = frame->tools;
  AfxPumpPending();

  ASSERT_EQ(tools.GetCount(), 5);
  EXPECT_EQ(tools.GetItemID(1), 32772u);
  EXPECT_EQ(tools.CommandToIndex(32775), 4);
  EXPECT_EQ(tools.CommandToIndex(4711), -1);
  EXPECT_EQ(tools.GetButtonStyle(3), TBBS_SEPARATOR);
  EXPECT_EQ(tools.GetButtonStyle(0), TBBS_BUTTON);
  EXPECT_EQ(tools.GetButtonStyle(4), TBBS_BUTTON | TBBS_DISABLED);  // nobody handles 32775
  EXPECT_EQ(tools.GetBarStyle(), CBRS_ALIGN_TOP | 0x34u);

  for (UINT id : {32771u, 32772u, 32774u}) EXPECT_TRUE(CTestRobot::PressToolButton(&tools, id)) << id;
  EXPECT_FALSE(CTestRobot::PressToolButton(&tools, 32775));
  EXPECT_FALSE(CTestRobot::PressToolButton(&tools, 32773));  // not on the bar
  EXPECT_EQ(g_trace, (std::vector<std::string>{"view:32771", "frame:32772", "doc:32774"}));

  // Without a view in front the document's button has no handler; the
  // application still takes 32771.
  frame->SetActiveView(nullptr);
  AfxPumpPending();
  EXPECT_EQ(tools.GetButtonStyle(2), TBBS_BUTTON | TBBS_DISABLED);
  EXPECT_EQ(tools.GetButtonStyle(0), TBBS_BUTTON);
  EXPECT_FALSE(CTestRobot::PressToolButton(&tools, 32774));
  frame->SetActiveView(view);
  AfxPumpPending();
  EXPECT_EQ(tools.GetButtonStyle(2), TBBS_BUTTON);
  if (const char *dir = std::getenv("VLD_GUI_PICTURES"))
    AfxSaveWindowPicture(frame, (std::string(dir) + "/toolbar.png").c_str());

  // Docked at the top, above the view; docked again at the bottom, below.
  RECT barRect, viewRect;
  tools.GetWindowRect(&barRect);
  view->GetWindowRect(&viewRect);
  EXPECT_GT(barRect.bottom, barRect.top);
  EXPECT_LE(barRect.bottom, viewRect.top);
  frame->DockControlBar(&tools, AFX_IDW_DOCKBAR_BOTTOM);
  AfxPumpPending();
  EXPECT_EQ(tools.GetBarStyle() & CBRS_ALIGN_ANY, CBRS_ALIGN_BOTTOM);
  tools.GetWindowRect(&barRect);
  view->GetWindowRect(&viewRect);
  EXPECT_GE(barRect.top, viewRect.bottom);

  // A bar that may not dock on an edge stays where it is.
  tools.EnableDocking(CBRS_ALIGN_TOP);
  frame->DockControlBar(&tools, AFX_IDW_DOCKBAR_LEFT);
  EXPECT_EQ(tools.GetBarStyle() & CBRS_ALIGN_ANY, CBRS_ALIGN_BOTTOM);

  // A bar whose pictures the bitmap cannot hold does not load.
  CToolBar other;
  ASSERT_TRUE(other.Create(frame, WS_CHILD, 4711));
  EXPECT_FALSE(other.LoadToolBar(132));
  EXPECT_FALSE(other.LoadToolBar(4711));
}

// A frame whose commands set their menu items' and buttons' state: 32776 is
// a mode shown checked while on, 32777 is held disabled although it has a
// handler, 32778 names itself after how often it was asked. It has the
// application's toolbar and status bar, which the View menu toggles.
class ToggleFrame : public SampleFrame {
  DECLARE_DYNCREATE(ToggleFrame)
 public:
  CToolBar tools;
  CStatusBar status;
  bool mode = false;
  int labelsAsked = 0;
  int OnCreate(LPCREATESTRUCT cs) {
    static const UINT indicators[] = {0};
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    if (!tools.Create(this) || !tools.LoadToolBar(133)) return -1;
    if (!status.Create(this) || !status.SetIndicators(indicators, 1)) return -1;
    return 0;
  }
  void OnMode() { mode = !mode; }
  void OnUpdateMode(CCmdUI *ui) { ui->SetCheck(mode ? 1 : 0); }
  void OnLocked() { g_trace.push_back("locked ran"); }
  void OnUpdateLocked(CCmdUI *ui) { ui->Enable(FALSE); }
  void OnUpdateLabel(CCmdUI *ui) { ui->SetText(("Label " + std::to_string(++labelsAsked)).c_str()); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(ToggleFrame, SampleFrame)
BEGIN_MESSAGE_MAP(ToggleFrame, SampleFrame)
  ON_WM_CREATE()
  ON_COMMAND(32776, OnMode)
  ON_UPDATE_COMMAND_UI(32776, OnUpdateMode)
  ON_COMMAND(32777, OnLocked)
  ON_UPDATE_COMMAND_UI(32777, OnUpdateLocked)
  ON_UPDATE_COMMAND_UI(32778, OnUpdateLabel)
END_MESSAGE_MAP()

// The state of a menu item: enabled, checked and its text.
struct ItemState {
  bool enabled;
  bool checked;
  std::string text;
  bool operator==(const ItemState &) const = default;
};
std::ostream &operator<<(std::ostream &os, const ItemState &s) {
  return os << (s.enabled ? "enabled" : "grayed") << (s.checked ? " checked " : " ") << s.text;
}
ItemState itemState(CWnd *frame, UINT id) {
  CMenu *bar = frame->GetMenu();
  UINT state = bar->GetMenuState(id, MF_BYCOMMAND);
  CString text;
  bar->GetMenuString(id, text, MF_BYCOMMAND);
  return {(state & MF_GRAYED) == 0, (state & MF_CHECKED) != 0, text.str()};
}

TEST_F(WindowsTest, MenuItemsTakeTheStateOfTheirHandlersWhenTheMenuOpens) {
  SampleApp app;
  SampleView *view = openFrame(app, RUNTIME_CLASS(ToggleFrame), 133);
  ASSERT_NE(view, nullptr);
  auto *frame = static_cast<ToggleFrame *>(view->GetParentFrame());
  // As the template made them, until the menu opens.
  EXPECT_EQ(itemState(frame, 32775), (ItemState{true, false, "&Unhandled command"}));
  EXPECT_EQ(itemState(frame, 59393), (ItemState{false, false, "&Status Bar"}));

  ASSERT_TRUE(CTestRobot::OpenMenu(frame, 0));
  EXPECT_EQ(itemState(frame, 32771), (ItemState{true, false, "&View command"}));
  EXPECT_EQ(itemState(frame, 32775), (ItemState{false, false, "&Unhandled command"}));
  EXPECT_EQ(itemState(frame, 32776), (ItemState{true, false, "&Mode"}));
  EXPECT_EQ(itemState(frame, 32777), (ItemState{false, false, "&Locked"}));
  EXPECT_EQ(itemState(frame, 32778), (ItemState{true, false, "Label 1"}));
  // Only the menu that opens is asked.
  EXPECT_EQ(itemState(frame, 59393).enabled, false);

  EXPECT_TRUE(CTestRobot::Menu(frame, 32776));
  ASSERT_TRUE(CTestRobot::OpenMenu(frame, 0));
  EXPECT_EQ(itemState(frame, 32776), (ItemState{true, true, "&Mode"}));
  EXPECT_EQ(itemState(frame, 32778).text, "Label 2");
  EXPECT_FALSE(CTestRobot::OpenMenu(frame, 2));
}

TEST_F(WindowsTest, ToolBarButtonsShowTheCheckStateTheirHandlersSet) {
  SampleApp app;
  SampleView *view = openFrame(app, RUNTIME_CLASS(ToggleFrame), 133);
  ASSERT_NE(view, nullptr);
  auto *frame = static_cast<ToggleFrame *>(view->GetParentFrame());
  CToolBar &tools = frame->tools;
  AfxPumpPending();
  EXPECT_EQ(tools.GetButtonStyle(0), TBBS_BUTTON);
  EXPECT_EQ(tools.GetButtonStyle(1), TBBS_BUTTON);
  EXPECT_EQ(tools.GetButtonStyle(2), TBBS_BUTTON | TBBS_DISABLED);
  EXPECT_FALSE(CTestRobot::PressToolButton(&tools, 32777));

  // The mode's button is pressed in while the mode is on.
  EXPECT_TRUE(CTestRobot::PressToolButton(&tools, 32776));
  EXPECT_TRUE(frame->mode);
  AfxPumpPending();
  EXPECT_EQ(tools.GetButtonStyle(1), TBBS_BUTTON | TBBS_CHECKED);
  if (const char *dir = std::getenv("VLD_GUI_PICTURES"))
    AfxSaveWindowPicture(frame, (std::string(dir) + "/toolbar-checked.png").c_str());
  EXPECT_TRUE(CTestRobot::Menu(frame, 32776));
  AfxPumpPending();
  EXPECT_EQ(tools.GetButtonStyle(1), TBBS_BUTTON);

  // A press does not turn a button over by itself: one whose handler sets
  // no check state stays out.
  EXPECT_TRUE(CTestRobot::PressToolButton(&tools, 32771));
  EXPECT_EQ(tools.GetButtonStyle(0), TBBS_BUTTON);
  AfxPumpPending();
  EXPECT_EQ(tools.GetButtonStyle(0), TBBS_BUTTON);
  EXPECT_EQ(g_trace, std::vector<std::string>{"view:32771"});
}

// The View menu shows and hides the toolbar and the status bar; the view
// takes over their room, and the items are checked while the bars show.
TEST_F(WindowsTest, ViewMenuTogglesTheToolBarAndStatusBar) {
  SampleApp app;
  SampleView *view = openFrame(app, RUNTIME_CLASS(ToggleFrame), 133);
  ASSERT_NE(view, nullptr);
  auto *frame = static_cast<ToggleFrame *>(view->GetParentFrame());
  AfxPumpPending();
  EXPECT_EQ(frame->GetControlBar(ID_VIEW_TOOLBAR), &frame->tools);
  EXPECT_EQ(frame->GetControlBar(ID_VIEW_STATUS_BAR), &frame->status);
  ASSERT_TRUE(CTestRobot::OpenMenu(frame, 1));
  EXPECT_EQ(itemState(frame, ID_VIEW_TOOLBAR), (ItemState{true, true, "&Toolbar"}));
  EXPECT_EQ(itemState(frame, ID_VIEW_STATUS_BAR), (ItemState{true, true, "&Status Bar"}));

  RECT before, after;
  view->GetWindowRect(&before);
  EXPECT_TRUE(CTestRobot::Menu(frame, ID_VIEW_TOOLBAR));
  AfxPumpPending();
  EXPECT_FALSE(frame->tools.IsWindowVisible());
  view->GetWindowRect(&after);
  EXPECT_LT(after.top, before.top);
  EXPECT_EQ(after.bottom, before.bottom);
  ASSERT_TRUE(CTestRobot::OpenMenu(frame, 1));
  EXPECT_EQ(itemState(frame, ID_VIEW_TOOLBAR), (ItemState{true, false, "&Toolbar"}));

  EXPECT_TRUE(CTestRobot::Menu(frame, ID_VIEW_STATUS_BAR));
  AfxPumpPending();
  EXPECT_FALSE(frame->status.IsWindowVisible());
  RECT without;
  view->GetWindowRect(&without);
  EXPECT_GT(without.bottom, after.bottom);
  ASSERT_TRUE(CTestRobot::OpenMenu(frame, 1));
  EXPECT_EQ(itemState(frame, ID_VIEW_STATUS_BAR), (ItemState{true, false, "&Status Bar"}));

  // Both back: the view has its first place again.
  EXPECT_TRUE(CTestRobot::Menu(frame, ID_VIEW_TOOLBAR));
  EXPECT_TRUE(CTestRobot::Menu(frame, ID_VIEW_STATUS_BAR));
  AfxPumpPending();
  EXPECT_TRUE(frame->tools.IsWindowVisible());
  EXPECT_TRUE(frame->status.IsWindowVisible());
  view->GetWindowRect(&after);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.bottom, before.bottom);

  // A frame without such bars grays the toggles.
  SampleView *plain = openFrame(app, RUNTIME_CLASS(SampleFrame), 133);
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(CTestRobot::OpenMenu(plain->GetParentFrame(), 1));
  EXPECT_EQ(itemState(plain->GetParentFrame(), ID_VIEW_TOOLBAR), (ItemState{false, false, "&Toolbar"}));
}

// The rows of a status bar (in its client coordinates) where a picture of
// its frame differs from another picture, between x0 and x1, as "first-last"
// ("none" when they are the same there).
std::string rowsThatDiffer(CStatusBar &bar, CFrameWnd *frame, const AfxWindowPicture &shown,
                           const AfxWindowPicture &before, int x0, int x1) {
  RECT client, top;
  bar.GetClientRect(&client);
  frame->GetWindowRect(&top);
  POINT origin{0, 0};
  bar.ClientToScreen(&origin);
  int first = -1, last = -1;
  for (int y = client.top; y < client.bottom; ++y)
    for (int x = x0; x < x1; ++x) {
      const int px = origin.x - top.left + x, py = origin.y - top.top + y;
      if (px < 0 || py < 0 || px >= shown.width || py >= shown.height) continue;
      const size_t at = static_cast<size_t>(py) * static_cast<size_t>(shown.width) + static_cast<size_t>(px);
      if (shown.pixels[at] == before.pixels[at]) continue;
      if (first < 0) first = y;
      last = y;
      break;
    }
  return first < 0 ? "none" : std::to_string(first) + "-" + std::to_string(last);
}

// A status text with characters the font has no glyph for (shown as boxes
// taller than the font's letters) keeps its letters where a plain text has
// them, and draws nothing outside its pane: a text drawn below the pane
// would stay on the screen after the next text, which repaints only the
// pane.
TEST_F(WindowsTest, StatusTextKeepsItsPlaceAndItsPaneWhateverItsCharacters) {
  SampleApp app;
  SampleView *view = openFrame(app, RUNTIME_CLASS(ToggleFrame), 133);
  ASSERT_NE(view, nullptr);
  auto *frame = static_cast<ToggleFrame *>(view->GetParentFrame());
  AfxPumpPending();
  RECT pane, bar;
  ASSERT_TRUE(frame->status.GetItemRect(0, &pane));
  frame->status.GetClientRect(&bar);
  ASSERT_LT(pane.top, pane.bottom);
  auto picture = [&](const char *text) {
    frame->status.SetPaneText(0, text);
    AfxPumpPending();
    AfxWindowPicture p;
    EXPECT_TRUE(AfxTakeWindowPicture(frame, &p));
    return p;
  };
  const AfxWindowPicture empty = picture("");
  const AfxWindowPicture plain = picture("Reading D:\\");
  // The columns the plain text's letters cover.
  int lettersEnd = 0;
  for (int x = bar.right; x > 0 && lettersEnd == 0; --x)
    if (rowsThatDiffer(frame->status, frame, plain, empty, x - 1, x) != "none") lettersEnd = x;
  ASSERT_GT(lettersEnd, 0) << "the plain text was not drawn";
  const std::string letters = rowsThatDiffer(frame->status, frame, plain, empty, 0, lettersEnd);
  const std::string inPane = std::to_string(pane.top) + "-" + std::to_string(pane.bottom - 1);
  static const char *const kTexts[] = {
      "Reading D:\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // three CJK characters
      "Reading D:\\\xF3\xB0\x80\x80\xF3\xB0\x80\x81",      // two of a private-use plane
  };
  for (const char *text : kTexts) {
    const AfxWindowPicture shown = picture(text);
    EXPECT_EQ(rowsThatDiffer(frame->status, frame, shown, empty, 0, lettersEnd), letters) << text;
    // Every row drawn lies within the pane.
    const std::string drawn = rowsThatDiffer(frame->status, frame, shown, empty, 0, bar.right);
    int first = 0, last = 0;
    ASSERT_EQ(std::sscanf(drawn.c_str(), "%d-%d", &first, &last), 2) << text;
    EXPECT_GE(first, pane.top) << text << ": drawn " << drawn << ", pane " << inPane;
    EXPECT_LT(last, pane.bottom) << text << ": drawn " << drawn << ", pane " << inPane;
  }
}

// Frames that cannot be made: one whose OnCreate fails after its view was
// made (it deletes itself with its window), one that refuses before it has
// a window at all.
class FailingFrame : public SampleFrame {
  DECLARE_DYNCREATE(FailingFrame)
 public:
  int OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    return -1;
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(FailingFrame, SampleFrame)
BEGIN_MESSAGE_MAP(FailingFrame, SampleFrame)
  ON_WM_CREATE()
END_MESSAGE_MAP()

class RefusingFrame : public SampleFrame {
  DECLARE_DYNCREATE(RefusingFrame)
 public:
  BOOL PreCreateWindow(CREATESTRUCT &) override { return FALSE; }
};
IMPLEMENT_DYNCREATE(RefusingFrame, SampleFrame)

// The template reports the failure and leaves nothing behind: no window, no
// frame object used after it went (the sanitizer watches), no leak, and the
// document of the other frame keeps its view.
TEST_F(WindowsTest, FrameThatFailsToCreateIsGoneAndReportedAsNone) {
  SampleApp app;
  SampleView *view = openSdi(app);
  ASSERT_NE(view, nullptr);
  CDocument *doc = view->GetDocument();
  for (const CRuntimeClass *frameClass : {RUNTIME_CLASS(FailingFrame), RUNTIME_CLASS(RefusingFrame)}) {
    auto *tmpl = new CMultiDocTemplate(128, RUNTIME_CLASS(SampleDoc), frameClass, RUNTIME_CLASS(SampleView));
    app.AddDocTemplate(tmpl);
    EXPECT_EQ(tmpl->CreateNewFrame(doc, nullptr), nullptr) << frameClass->m_lpszClassName;
    EXPECT_EQ(tmpl->OpenDocumentFile(nullptr), nullptr) << frameClass->m_lpszClassName;
    POSITION none = tmpl->GetFirstDocPosition();
    EXPECT_EQ(none, nullptr);
    AfxPumpPending();
  }
  std::vector<CView *> views;
  for (POSITION p = doc->GetFirstViewPosition(); p;) views.push_back(doc->GetNextView(p));
  EXPECT_EQ(views, std::vector<CView *>{view});
}

// ------------------------------------------------------------- dialogs

class KindDialog : public CDialog {
 public:
  KindDialog() : CDialog(300) {}
  int kind = 0;
  CString node = "NODE1";
  int remember = 1;
  bool initSeen = false;
  BOOL OnInitDialog() override {
    initSeen = true;
    return CDialog::OnInitDialog();
  }
  void DoDataExchange(CDataExchange *dx) override {
    DDX_Radio(dx, 1760, kind);
    DDX_Text(dx, 1686, node);
    DDV_MaxChars(dx, node, 8);
    DDX_Check(dx, 1700, remember);
  }
};

TEST_F(WindowsTest, ModalDialogEndsWithTheValuesTheUserSet) {
  CTestRobot robot;
  KindDialog dlg;
  robot.Then([] {
    CWnd *d = CTestRobot::Active();
    ASSERT_NE(d, nullptr);
    // The members reached the controls before the user acts.
    EXPECT_EQ(d->IsDlgButtonChecked(1760), static_cast<UINT>(BST_CHECKED));
    CString text;
    d->GetDlgItemText(1686, text);
    EXPECT_EQ(text, "NODE1");
    EXPECT_TRUE(CTestRobot::Click(d, 1762));
    EXPECT_TRUE(CTestRobot::Type(d, 1686, "NODE2"));
    EXPECT_TRUE(CTestRobot::Click(d, 1700));
    EXPECT_TRUE(CTestRobot::Click(d, IDOK));
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(robot.Failure().empty()) << robot.Failure();
  EXPECT_TRUE(dlg.initSeen);
  EXPECT_EQ(dlg.kind, 2);
  EXPECT_EQ(dlg.node, "NODE2");
  EXPECT_EQ(dlg.remember, 0);
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

// A dialog opened without a parent over another modal dialog stays above
// that one, as one opened from the main window stays above the main window:
// a click on the disabled window below cannot bring it over the dialog the
// user has to answer.
TEST_F(WindowsTest, ADialogWithoutParentStaysAboveTheWindowItWasOpenedOver) {
  SampleApp app;
  CView *view = openFrame(app, RUNTIME_CLASS(SampleFrame));
  ASSERT_NE(view, nullptr);
  CWnd *main = view->GetParentFrame();
  app.m_pMainWnd = main;
  CTestRobot robot;
  KindDialog outer, inner;
  std::string seen;
  robot.Then([&] {
    CWnd *first = CTestRobot::Active();
    seen += std::string("outer over main: ") +
            (first && AfxTestKeptAbove(first) == main ? "yes" : "no");
    robot.Then([&, first] {
      CWnd *second = CTestRobot::Active();
      seen += std::string(", inner over outer: ") +
              (second && second != first && AfxTestKeptAbove(second) == first ? "yes" : "no");
      CTestRobot::Click(second, IDCANCEL);
      robot.Then([first] { CTestRobot::Click(first, IDCANCEL); });
    });
    inner.DoModal();
  });
  EXPECT_EQ(outer.DoModal(), IDCANCEL);
  EXPECT_TRUE(robot.Failure().empty()) << robot.Failure();
  EXPECT_EQ(seen, "outer over main: yes, inner over outer: yes");
}

TEST_F(WindowsTest, DialogKeysCancelOrPressTheDefaultButton) {
  struct Case {
    UINT key;
    int result;
    int kind;
  };
  for (const Case &c : {Case{VK_ESCAPE, IDCANCEL, 0}, Case{VK_RETURN, IDOK, 1}}) {
    CTestRobot robot;
    KindDialog dlg;
    robot.Then([] {
      CWnd *d = CTestRobot::Active();
      ASSERT_NE(d, nullptr);
      CTestRobot::Click(d, 1761);
    });
    robot.Then([&c] { EXPECT_TRUE(CTestRobot::Key(CTestRobot::Find(CTestRobot::Active(), 1686), c.key)); });
    EXPECT_EQ(dlg.DoModal(), c.result) << c.key;
    EXPECT_EQ(dlg.kind, c.kind) << "a cancelled dialog leaves the members as they were";
  }
}

TEST_F(WindowsTest, KeyStateReportsTheModifiersHeldForAKey) {
  // The dialog notes what GetKeyState says while its Tab is handled.
  struct TabDialog : KindDialog {
    std::vector<std::pair<bool, bool>> seen;  // shift down, control down
    BOOL PreTranslateMessage(MSG *msg) override {
      if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
        seen.emplace_back(GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0);
        return TRUE;
      }
      return KindDialog::PreTranslateMessage(msg);
    }
  };
  struct Case {
    UINT modifiers;
    bool shift, control;
  };
  for (const Case &c : {Case{0, false, false}, Case{MK_SHIFT, true, false}, Case{MK_CONTROL, false, true},
                        Case{MK_SHIFT | MK_CONTROL, true, true}}) {
    CTestRobot robot;
    TabDialog dlg;
    robot.Then([&c] {
      EXPECT_TRUE(CTestRobot::Key(CTestRobot::Find(CTestRobot::Active(), 1686), VK_TAB, c.modifiers));
      // Once the key is handled the modifiers are up again.
      EXPECT_GE(GetKeyState(VK_SHIFT), 0);
      EXPECT_GE(GetKeyState(VK_CONTROL), 0);
      EXPECT_EQ(GetKeyState('A'), 0);
      CTestRobot::Key(CTestRobot::Find(CTestRobot::Active(), 1686), VK_ESCAPE);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(dlg.seen.size(), 1u) << c.modifiers;
    EXPECT_EQ(dlg.seen[0].first, c.shift) << c.modifiers;
    EXPECT_EQ(dlg.seen[0].second, c.control) << c.modifiers;
  }
}

TEST_F(WindowsTest, FailedValidationKeepsTheDialogOpen) {
  struct CountDialog : CDialog {
    CountDialog() : CDialog(300) {}
    int count = 3;
    void DoDataExchange(CDataExchange *dx) override { DDX_Text(dx, 1686, count); }
  } dlg;
  CTestMessageBoxes boxes;
  CTestRobot robot;
  robot.Then([] {
    EXPECT_EQ(CTestRobot::Find(CTestRobot::Active(), 1686)->IsWindowVisible(), TRUE);
    CTestRobot::Type(CTestRobot::Active(), 1686, "12x");
    CTestRobot::Click(CTestRobot::Active(), IDOK);
  });
  robot.Then([] {
    EXPECT_NE(CTestRobot::Active(), nullptr);  // still open after the refusal
    CTestRobot::Type(CTestRobot::Active(), 1686, " 42 ");
    CTestRobot::Click(CTestRobot::Active(), IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "Please enter an integer.");
  EXPECT_EQ(dlg.count, 42);
}

TEST_F(WindowsTest, RobotWithNothingLeftEndsTheModalLoopAndSaysWhere) {
  CTestRobot robot;
  KindDialog dlg;
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_NE(robot.Failure().find("a modal loop waits"), std::string::npos);
  EXPECT_NE(robot.Failure().find("id=1686"), std::string::npos) << robot.Failure();
}

class HelpDialog : public KindDialog {
 public:
  BOOL OnHelpInfo(HELPINFO *info) {
    AfxGetApp()->WinHelp(0x80000000u + static_cast<DWORD>(info->iCtrlId), HELP_CONTEXT);
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(HelpDialog, KindDialog)
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

TEST_F(WindowsTest, F1OnAControlReachesTheDialogAndIsRecordedAsHelp) {
  CWinApp app;
  app.m_pszHelpFilePath = "vdchenu.hlp";
  CTestRobot robot;
  HelpDialog dlg;
  robot.Then([] { EXPECT_TRUE(CTestRobot::Key(CTestRobot::Find(CTestRobot::Active(), 1686), VK_F1)); });
  robot.Then([] { CTestRobot::Click(CTestRobot::Active(), IDCANCEL); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ASSERT_EQ(AfxHelpRecords().size(), 1u);
  EXPECT_EQ(AfxHelpRecords()[0].file, "vdchenu.hlp");
  EXPECT_EQ(AfxHelpRecords()[0].command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(AfxHelpRecords()[0].data, 0x80000000u + 1686u);
}

// F1 where no window takes it still shows the help window: the contents
// of the help file, or that the file cannot be read, never nothing.
TEST_F(WindowsTest, F1ThatNoWindowTakesStillShowsHelp) {
  CWinApp app;
  app.m_pszHelpFilePath = "no-topic-here.hlp";
  CTestRobot robot;
  KindDialog dlg;
  std::string shown;
  robot.Then([&] {
    CTestRobot::Key(CTestRobot::Find(CTestRobot::Active(), 1686), VK_F1);
    shown = AfxShownHelp();
    CTestRobot::Click(CTestRobot::Active(), IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL) << robot.Failure();
  EXPECT_NE(shown.find("no-topic-here.hlp"), std::string::npos) << shown;
}

// Help asked from a modal dialog belongs to that dialog and so shows above
// it, also when the help window was open before under the main window; once
// the dialog is gone, help shows under the main window again.
TEST_F(WindowsTest, HelpAskedFromAModalDialogBelongsToTheDialog) {
  CWinApp app;
  app.m_pszHelpFilePath = "vdchenu.hlp";
  CWnd main;
  ASSERT_TRUE(main.Create(nullptr, "Main", WS_OVERLAPPEDWINDOW, CRect(100, 100, 700, 500), nullptr, 0));
  main.ShowWindow(SW_SHOW);
  app.m_pMainWnd = &main;
  app.WinHelp(0x80000000u, HELP_CONTEXT);
  EXPECT_EQ(AfxShownHelpOwner(), &main);
  CTestRobot robot;
  HelpDialog dlg;
  CWnd *owner = nullptr;
  robot.Then([&] {
    CTestRobot::Key(CTestRobot::Find(CTestRobot::Active(), 1686), VK_F1);
    owner = AfxShownHelpOwner();
    CTestRobot::Click(CTestRobot::Active(), IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL) << robot.Failure();
  EXPECT_EQ(owner, &dlg);
  app.WinHelp(0x80000000u, HELP_CONTEXT);
  EXPECT_EQ(AfxShownHelpOwner(), &main);
  app.m_pMainWnd = nullptr;
  main.DestroyWindow();
}

TEST_F(WindowsTest, CloseBoxOfAModelessDialogCancels) {
  struct Modeless : KindDialog {
    int cancels = 0;
    void OnCancel() override {
      ++cancels;
      DestroyWindow();
    }
  } dlg;
  ASSERT_TRUE(dlg.Create(300));
  dlg.ShowWindow(SW_SHOW);
  AfxPumpPending();
  dlg.SendMessage(WM_CLOSE);
  EXPECT_EQ(dlg.cancels, 1);
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

// ------------------------------------------------------------------ MDI

class MainFrame : public CMDIFrameWnd {
  DECLARE_DYNCREATE(MainFrame)
 public:
  void OnMainCommand() { g_trace.push_back("main:32772"); }
  void OnShared() { g_trace.push_back("main:32781"); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(MainFrame, CMDIFrameWnd)
BEGIN_MESSAGE_MAP(MainFrame, CMDIFrameWnd)
  ON_COMMAND(32772, OnMainCommand)
  ON_COMMAND(32781, OnShared)  // the child frame's handler comes first
END_MESSAGE_MAP()

class ChildFrame : public CMDIChildWnd {
  DECLARE_DYNCREATE(ChildFrame)
 public:
  void OnShared() { g_trace.push_back("child:32781"); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(ChildFrame, CMDIChildWnd)
BEGIN_MESSAGE_MAP(ChildFrame, CMDIChildWnd)
  ON_COMMAND(32781, OnShared)
END_MESSAGE_MAP()

class HubView : public CFormView {
  DECLARE_DYNCREATE(HubView)
 public:
  HubView() : CFormView(302) {}
  void OnRefresh() { g_trace.push_back("hub:refresh"); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(HubView, CFormView)
BEGIN_MESSAGE_MAP(HubView, CFormView)
  ON_COMMAND(32782, OnRefresh)
END_MESSAGE_MAP()

class DetailView : public CFormView {
  DECLARE_DYNCREATE(DetailView)
 public:
  DetailView() : CFormView(301) {}
  void OnRefresh() { g_trace.push_back("details:refresh"); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(DetailView, CFormView)
BEGIN_MESSAGE_MAP(DetailView, CFormView)
  ON_COMMAND(32782, OnRefresh)
END_MESSAGE_MAP()

// The application opens a view on the shared document: an open view of the
// class is activated, otherwise the template makes a new child.
class MdiApp : public CWinApp {
 public:
  void OnAppCommand() { g_trace.push_back("app:32773"); }
  CMultiDocTemplate *hub = nullptr;
  CMultiDocTemplate *details = nullptr;
  int framesMade = 0;
  BOOL InitInstance() override {
    hub = new CMultiDocTemplate(129, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(ChildFrame), RUNTIME_CLASS(HubView));
    details =
        new CMultiDocTemplate(130, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(ChildFrame), RUNTIME_CLASS(DetailView));
    AddDocTemplate(hub);
    AddDocTemplate(details);
    auto *main = new MainFrame;
    if (!main->LoadFrame(128)) return FALSE;
    m_pMainWnd = main;
    CCommandLineInfo info;
    ParseCommandLine(info);
    if (!ProcessShellCommand(info)) return FALSE;
    main->ShowWindow(SW_SHOW);
    return TRUE;
  }
  CView *OpenView(CMultiDocTemplate *tmpl, const CRuntimeClass *viewClass) {
    auto *main = static_cast<CMDIFrameWnd *>(m_pMainWnd);
    CDocument *doc = main->MDIGetActive()->GetActiveDocument();
    for (POSITION p = doc->GetFirstViewPosition(); p;) {
      CView *v = doc->GetNextView(p);
      if (v->IsKindOf(viewClass)) {
        main->MDIActivate(v->GetParentFrame());
        return v;
      }
    }
    CFrameWnd *frame = tmpl->CreateNewFrame(doc, nullptr);
    if (!frame) return nullptr;
    ++framesMade;
    tmpl->InitialUpdateFrame(frame, doc, TRUE);
    return frame->GetActiveView();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MdiApp, CWinApp)
  ON_COMMAND(32773, OnAppCommand)
END_MESSAGE_MAP()

TEST_F(WindowsTest, MdiFrameOpensEachChildKindOnceAndActivatesAnOpenOne) {
  MdiApp app;
  ASSERT_TRUE(app.InitInstance());
  auto *main = static_cast<CMDIFrameWnd *>(app.m_pMainWnd);
  AfxPumpPending();
  CMDIChildWnd *hubChild = main->MDIGetActive();
  ASSERT_NE(hubChild, nullptr);
  CDocument *doc = hubChild->GetActiveDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(hubChild->GetActiveView()->IsKindOf(RUNTIME_CLASS(HubView)));

  CView *details = app.OpenView(app.details, RUNTIME_CLASS(DetailView));
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->GetDocument(), doc);
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == details->GetParentFrame(); }));
  CTestRobot::Menu(main, 32782);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"details:refresh"}));

  CView *hubAgain = app.OpenView(app.hub, RUNTIME_CLASS(HubView));
  EXPECT_EQ(hubAgain, hubChild->GetActiveView());
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == hubChild; }));
  EXPECT_EQ(app.OpenView(app.details, RUNTIME_CLASS(DetailView)), details);
  EXPECT_EQ(app.framesMade, 1);
  int views = 0;
  for (POSITION p = doc->GetFirstViewPosition(); p; doc->GetNextView(p)) ++views;
  EXPECT_EQ(views, 2);

  // Closing one child keeps the shared document for the other.
  details->GetParentFrame()->SendMessage(WM_CLOSE);
  AfxPumpPending();
  EXPECT_EQ(main->MDIGetActive(), hubChild);
  EXPECT_EQ(hubChild->GetActiveDocument(), doc);
}

// A form view in a child window has the background of a dialog, as the
// toolkit's dialogs have it, not the white of the tab it sits on.
TEST_F(WindowsTest, FormViewsHaveTheBackgroundOfADialog) {
  MdiApp app;
  ASSERT_TRUE(app.InitInstance());
  auto *main = static_cast<CMDIFrameWnd *>(app.m_pMainWnd);
  AfxPumpPending();
  CMDIChildWnd *child = main->MDIGetActive();
  ASSERT_NE(child, nullptr);
  CView *view = child->GetActiveView();
  ASSERT_NE(view, nullptr);
  CDialog dialog(301);
  ASSERT_TRUE(dialog.Create(301));
  dialog.ShowWindow(SW_SHOW);
  CRect inView, inDialog;
  view->GetClientRect(&inView);
  dialog.GetClientRect(&inDialog);
  COLORREF viewColour = CLR_INVALID, dialogColour = CLR_INVALID;
  // The bottom-right corners hold no control.
  ASSERT_TRUE(vldgui::pumpUntil([&] {
    viewColour = AfxTestPixel(view, CPoint(inView.right - 3, inView.bottom - 3));
    dialogColour = AfxTestPixel(&dialog, CPoint(inDialog.right - 3, inDialog.bottom - 3));
    return viewColour != CLR_INVALID && dialogColour != CLR_INVALID;
  }));
  EXPECT_EQ(viewColour, dialogColour);
  dialog.DestroyWindow();
}

class TallView : public CFormView {
  DECLARE_DYNCREATE(TallView)
 public:
  TallView() : CFormView(310) {}
};
IMPLEMENT_DYNCREATE(TallView, CFormView)

// Whether the whole of control shows in what view shows of its form.
bool inSight(CWnd *view, CWnd *control) {
  CRect shown, r;
  view->GetClientRect(&shown);
  CPoint origin(0, 0);
  view->ClientToScreen(&origin);
  shown = CRect(shown.left + origin.x, shown.top + origin.y, shown.right + origin.x, shown.bottom + origin.y);
  control->GetWindowRect(&r);
  return r.Width() > 0 && r.left >= shown.left && r.top >= shown.top && r.right <= shown.right &&
         r.bottom <= shown.bottom;
}

// The tall test form open in an MDI child, laid out in its window (the
// frame may grow to the screen first): its first edit in sight, its last row,
// lower than the test display's 768 pixels, below what the window shows.
struct TallForm {
  std::unique_ptr<CMultiDocTemplate> tall;  // outlives the application's windows
  MdiApp app;
  CView *view = nullptr;
  CWnd *first = nullptr, *last = nullptr, *button = nullptr;

  void open() {
    ASSERT_TRUE(app.InitInstance());
    tall = std::make_unique<CMultiDocTemplate>(130, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(ChildFrame),
                                               RUNTIME_CLASS(TallView));
    AfxPumpPending();
    view = app.OpenView(tall.get(), RUNTIME_CLASS(TallView));
    ASSERT_NE(view, nullptr);
    first = view->GetDlgItem(1700), last = view->GetDlgItem(1702), button = view->GetDlgItem(1703);
    ASSERT_TRUE(first && last && button);
    ASSERT_TRUE(vldgui::pumpUntil([&] { return inSight(view, first) && !inSight(view, last); }))
        << "the form's last row shows without scrolling";
  }
};

// What GTK says on its log (criticals and warnings) while one lives; the
// layer must give it no cause.
class ToolkitMessages {
 public:
  ToolkitMessages() {
    using SetFn = unsigned (*)(const char *, int, void (*)(const char *, int, const char *, void *), void *);
    static auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "g_log_set_handler"));
    if (set) id_ = set("Gtk", kCritical | kWarning, &ToolkitMessages::take, this);
  }
  ~ToolkitMessages() {
    using RemoveFn = void (*)(const char *, unsigned);
    static auto remove = reinterpret_cast<RemoveFn>(dlsym(RTLD_DEFAULT, "g_log_remove_handler"));
    if (remove && id_) remove("Gtk", id_);
  }
  ToolkitMessages(const ToolkitMessages &) = delete;
  ToolkitMessages &operator=(const ToolkitMessages &) = delete;
  bool listening() const { return id_ != 0; }
  const std::string &text() const { return text_; }

 private:
  static constexpr int kCritical = 1 << 3, kWarning = 1 << 4;  // the log levels
  static void take(const char *, int, const char *message, void *self) {
    static_cast<ToolkitMessages *>(self)->text_ += std::string(message ? message : "") + "\n";
  }
  unsigned id_ = 0;
  std::string text_;
};

// A form higher than the whole screen scrolls, as a form view does: the
// controls below what its window shows are out of sight until the focus
// goes to one of them, which scrolls it into view; the focus back on the
// first control scrolls back up.
TEST_F(WindowsTest, AFormHigherThanTheScreenScrollsToTheControlWithTheFocus) {
  TallForm form;
  ASSERT_NO_FATAL_FAILURE(form.open());
  CWnd *view = form.view, *first = form.first, *last = form.last, *button = form.button;
  last->SetFocus();
  EXPECT_TRUE(vldgui::pumpUntil([&] { return inSight(view, last) && inSight(view, button); }))
      << "the focused control stays out of sight";
  EXPECT_FALSE(inSight(view, first));
  first->SetFocus();
  EXPECT_TRUE(vldgui::pumpUntil([&] { return inSight(view, first); })) << "the form does not scroll back";
  EXPECT_FALSE(inSight(view, last));
}

// A form with a hidden control scrolls without a word from the toolkit
// (whose scroll moves every control, hidden ones too), and the hidden
// control, shown again, is in its place among the others.
TEST_F(WindowsTest, AFormWithAHiddenControlScrollsWithoutToolkitWarnings) {
  TallForm form;
  ASSERT_NO_FATAL_FAILURE(form.open());
  CWnd *view = form.view, *first = form.first, *last = form.last;
  CWnd *middle = view->GetDlgItem(1701);
  ASSERT_NE(middle, nullptr);
  auto below = [first](CWnd *w) {
    CRect a, b;
    first->GetWindowRect(&a);
    w->GetWindowRect(&b);
    return b.top - a.top;
  };
  const int offset = below(middle);
  ToolkitMessages messages;
  ASSERT_TRUE(messages.listening());
  middle->ShowWindow(SW_HIDE);
  last->SetFocus();
  EXPECT_TRUE(vldgui::pumpUntil([&] { return inSight(view, last); })) << "the focused control stays out of sight";
  first->SetFocus();
  EXPECT_TRUE(vldgui::pumpUntil([&] { return inSight(view, first); })) << "the form does not scroll back";
  EXPECT_EQ(messages.text(), "");
  EXPECT_FALSE(middle->IsWindowVisible());
  middle->ShowWindow(SW_SHOW);
  AfxPumpPending();
  EXPECT_EQ(below(middle), offset);
}

class KindView : public CFormView {
  DECLARE_DYNCREATE(KindView)
 public:
  KindView() : CFormView(300) {}
};
IMPLEMENT_DYNCREATE(KindView, CFormView)

// The control id of the focus, "form" for the form's own panel, "-" for a
// window outside the form or none.
std::string focusIdIn(CWnd *view) {
  CWnd *focus = CWnd::GetFocus();
  if (focus == view) return "form";
  for (CWnd *w = focus; w; w = w->GetParent())
    if (w->GetParent() == view) return std::to_string(w->GetDlgCtrlID());
  return "-";
}

// Tab (Shift+Tab) from the focus, n times: the focus after each, and
// whether each control reached showed its focus.
std::string tabs(CWnd *view, int n, UINT modifiers, bool *allShown) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    CWnd *from = CWnd::GetFocus();
    EXPECT_TRUE(CTestRobot::Key(from ? from : view, VK_TAB, modifiers));
    AfxPumpPending();
    out += (out.empty() ? "" : " ") + focusIdIn(view);
    if (allShown && !AfxTestShowsFocus(CWnd::GetFocus())) *allShown = false;
  }
  return out;
}

// Tab and Shift+Tab in a form view go round the controls that take the
// focus in the template's order, as in a dialog: a group of radio buttons
// is one stop (its checked button), labels and group boxes are none, and a
// control disabled or hidden is passed over. The control reached shows its
// focus.
TEST_F(WindowsTest, TabGoesRoundTheControlsOfAFormViewInTheTemplatesOrder) {
  std::unique_ptr<CMultiDocTemplate> kinds;
  MdiApp app;
  ASSERT_TRUE(app.InitInstance());
  kinds = std::make_unique<CMultiDocTemplate>(130, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(ChildFrame),
                                              RUNTIME_CLASS(KindView));
  AfxPumpPending();
  auto *view = static_cast<CFormView *>(app.OpenView(kinds.get(), RUNTIME_CLASS(KindView)));
  ASSERT_NE(view, nullptr);
  view->CheckRadioButton(1760, 1762, 1761);
  AfxPumpPending();
  CWnd *edit = view->GetDlgItem(1686);
  ASSERT_NE(edit, nullptr);
  edit->SetFocus();
  AfxPumpPending();
  bool shown = true;
  EXPECT_EQ(tabs(view, 6, 0, &shown), "1700 1 2 1761 1686 1700");
  EXPECT_EQ(tabs(view, 6, MK_SHIFT, &shown), "1686 1761 2 1 1700 1686");
  EXPECT_TRUE(shown) << "a control reached by Tab does not show its focus";

  // The check box disabled and Cancel hidden are passed over.
  view->GetDlgItem(1700)->EnableWindow(FALSE);
  view->GetDlgItem(2)->ShowWindow(SW_HIDE);
  AfxPumpPending();
  EXPECT_EQ(tabs(view, 4, 0, nullptr), "1 1761 1686 1");
  EXPECT_EQ(tabs(view, 4, MK_SHIFT, nullptr), "1686 1761 1 1686");
}

// Tab through a form higher than the screen scrolls each control it
// reaches into view, and round to the first control scrolls back up.
TEST_F(WindowsTest, TabThroughAFormHigherThanTheScreenScrollsToEachControl) {
  TallForm form;
  ASSERT_NO_FATAL_FAILURE(form.open());
  CView *view = form.view;
  CWnd *first = form.first, *last = form.last, *button = form.button;
  first->SetFocus();
  AfxPumpPending();
  EXPECT_EQ(tabs(view, 2, 0, nullptr), "1701 1702");
  EXPECT_TRUE(vldgui::pumpUntil([&] { return inSight(view, last); })) << "Tab leaves its control out of sight";
  EXPECT_FALSE(inSight(view, first));
  EXPECT_EQ(tabs(view, 2, 0, nullptr), "1703 1700");
  EXPECT_TRUE(vldgui::pumpUntil([&] { return inSight(view, first); })) << "Tab round to the top does not scroll back";
  EXPECT_FALSE(inSight(view, last));
  EXPECT_EQ(tabs(view, 1, MK_SHIFT, nullptr), "1703");
  EXPECT_TRUE(vldgui::pumpUntil([&] { return inSight(view, button); })) << "Shift+Tab round to the end does not scroll";
}

// A form view opens with the focus on the first control of its form that
// takes it, shown, as a form view does when its frame is activated: keys
// typed at once and the first Tab reach the form, not the main frame's tab.
// Back on its tab after another child, the focus returns to the control
// that had it.
TEST_F(WindowsTest, AFormOpensWithTheFocusOnItsFirstControl) {
  std::unique_ptr<CMultiDocTemplate> kinds;
  MdiApp app;
  ASSERT_TRUE(app.InitInstance());
  auto *main = static_cast<CMDIFrameWnd *>(app.m_pMainWnd);
  kinds = std::make_unique<CMultiDocTemplate>(130, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(ChildFrame),
                                              RUNTIME_CLASS(KindView));
  AfxPumpPending();
  ToolkitMessages messages;
  CView *view = app.OpenView(kinds.get(), RUNTIME_CLASS(KindView));
  ASSERT_NE(view, nullptr);
  // No radio button is checked: the group's stop is its first button.
  EXPECT_TRUE(vldgui::pumpUntil([&] { return focusIdIn(view) == "1760"; })) << "the focus is on " << focusIdIn(view);
  EXPECT_TRUE(AfxTestShowsFocus(CWnd::GetFocus())) << "the first control does not show its focus";
  // The robot's steps see the main frame, whose window has the focus.
  EXPECT_EQ(CTestRobot::Active(), main);
  EXPECT_EQ(tabs(view, 2, 0, nullptr), "1686 1700");
  // The user left the edit with the caret inside its text.
  auto *edit = dynamic_cast<CEdit *>(view->GetDlgItem(1686));
  ASSERT_NE(edit, nullptr);
  edit->SetWindowText("node one");
  edit->SetFocus();
  edit->SetSel(4, 4);
  AfxPumpPending();

  // Another form in front takes the focus on its own first control (a
  // tree); the first form back has it on its edit again.
  CView *details = app.OpenView(app.details, RUNTIME_CLASS(DetailView));
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == details->GetParentFrame(); }));
  EXPECT_TRUE(vldgui::pumpUntil([&] { return focusIdIn(details) == "1500"; }))
      << "the focus is on " << focusIdIn(details);
  // Its list reached by Tab keeps the row selected in it (a window that
  // shows the selected row's fields relies on that).
  auto *list = dynamic_cast<CListCtrl *>(details->GetDlgItem(1736));
  ASSERT_NE(list, nullptr);
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 80);
  for (const char *name : {"alpha", "beta", "gamma"}) list->InsertItem(list->GetItemCount(), name);
  list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  auto selected = [list] {
    std::string out;
    for (int i = list->GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list->GetNextItem(i, LVNI_SELECTED))
      out += std::to_string(i);
    return out;
  };
  EXPECT_EQ(tabs(details, 1, 0, nullptr), "1736");
  EXPECT_EQ(selected(), "1");

  EXPECT_EQ(app.OpenView(kinds.get(), RUNTIME_CLASS(KindView)), view);
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == view->GetParentFrame(); }));
  EXPECT_TRUE(vldgui::pumpUntil([&] { return focusIdIn(view) == "1686"; })) << "the focus is on " << focusIdIn(view);
  EXPECT_TRUE(AfxTestShowsFocus(CWnd::GetFocus())) << "the control does not show its focus";
  // Its text is not selected (the next key would replace it): the caret
  // is where it was.
  auto selection = [edit] {
    int start = -1, end = -1;
    edit->GetSel(start, end);
    return std::to_string(start) + "," + std::to_string(end);
  };
  EXPECT_TRUE(vldgui::pumpUntil([&] { return selection() == "4,4"; })) << "the edit's selection is " << selection();
  EXPECT_EQ(focusIdIn(view), "1686");
  EXPECT_EQ(tabs(view, 1, 0, nullptr), "1700");

  // The details back: the focus is on its list again, its row unchanged.
  EXPECT_EQ(app.OpenView(app.details, RUNTIME_CLASS(DetailView)), details);
  EXPECT_TRUE(vldgui::pumpUntil([&] { return focusIdIn(details) == "1736"; }))
      << "the focus is on " << focusIdIn(details);
  EXPECT_EQ(selected(), "1");
  EXPECT_EQ(messages.text(), "");
}

// A menu command while a child is active goes to its view, the child frame,
// the main frame and the application, in that order, whichever frame the
// user (or the robot) has in front.
TEST_F(WindowsTest, MenuCommandsWithAChildActiveReachTheMainFrameAndTheApplication) {
  MdiApp app;
  ASSERT_TRUE(app.InitInstance());
  auto *main = static_cast<CMDIFrameWnd *>(app.m_pMainWnd);
  AfxPumpPending();
  CMDIChildWnd *child = main->MDIGetActive();
  ASSERT_NE(child, nullptr);
  for (CWnd *target : {static_cast<CWnd *>(main), static_cast<CWnd *>(child)}) {
    g_trace.clear();
    for (UINT id : {32782u, 32781u, 32772u, 32773u, 32775u}) EXPECT_TRUE(CTestRobot::Menu(target, id));
    EXPECT_EQ(g_trace, (std::vector<std::string>{"hub:refresh", "child:32781", "main:32772", "app:32773"}))
        << (target == main ? "main" : "child");
  }
  // Without a child the main frame answers on its own.
  child->DestroyWindow();
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == nullptr; }));
  g_trace.clear();
  for (UINT id : {32782u, 32781u, 32772u, 32773u}) CTestRobot::Menu(main, id);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"main:32781", "main:32772", "app:32773"}));
}

// The label of each top-level menu on the frame's bar.
std::vector<std::string> menuLabels(CWnd *frame) {
  std::vector<std::string> out;
  CMenu *bar = frame->GetMenu();
  for (int i = 0; bar && i < bar->GetMenuItemCount(); ++i) {
    CString text;
    bar->GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
    out.push_back(text.str());
  }
  return out;
}

TEST_F(WindowsTest, MdiFrameShowsTheMenuOfTheActiveChildsTemplate) {
  MdiApp app;
  ASSERT_TRUE(app.InitInstance());
  auto *main = static_cast<CMDIFrameWnd *>(app.m_pMainWnd);
  AfxPumpPending();
  CMDIChildWnd *hubChild = main->MDIGetActive();
  ASSERT_NE(hubChild, nullptr);
  // The hub's template brings its own menu; the main frame's waits.
  EXPECT_EQ(menuLabels(main), std::vector<std::string>{"&Window"});
  CMenu *bar = main->GetMenu();
  EXPECT_EQ(bar->GetMenuState(32771, MF_BYCOMMAND), 0xFFFFFFFFu);
  EXPECT_EQ(bar->CheckMenuItem(32780, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);

  CView *details = app.OpenView(app.details, RUNTIME_CLASS(DetailView));
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == details->GetParentFrame(); }));
  EXPECT_EQ(menuLabels(main), std::vector<std::string>{"&Details"});
  EXPECT_EQ(main->GetMenu(), bar);  // one bar all along
  CTestRobot::Menu(main, 32782);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"details:refresh"}));

  // Back on the hub its menu comes back as the client left it.
  app.OpenView(app.hub, RUNTIME_CLASS(HubView));
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == hubChild; }));
  AfxPumpPending();
  EXPECT_EQ(main->MDIGetActive(), hubChild);  // the activation holds
  EXPECT_EQ(menuLabels(main), std::vector<std::string>{"&Window"});
  EXPECT_EQ(bar->GetMenuState(32780, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

  // A child whose template has no menu shows the main frame's.
  auto *plain =
      new CMultiDocTemplate(4711, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(ChildFrame), RUNTIME_CLASS(DetailView));
  app.AddDocTemplate(plain);
  CFrameWnd *plainFrame = plain->CreateNewFrame(hubChild->GetActiveDocument(), nullptr);
  ASSERT_NE(plainFrame, nullptr);
  plain->InitialUpdateFrame(plainFrame, hubChild->GetActiveDocument(), TRUE);
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == plainFrame; }));
  AfxPumpPending();
  EXPECT_EQ(menuLabels(main), (std::vector<std::string>{"&File", "&Actions"}));
  EXPECT_TRUE(bar->ModifyMenu(0, MF_BYPOSITION | MF_STRING, 0, "&Datei"));

  // With every child closed the main frame's menu stays, with its edit.
  for (CFrameWnd *f : {plainFrame, details->GetParentFrame(), static_cast<CFrameWnd *>(hubChild)})
    f->DestroyWindow();
  ASSERT_TRUE(vldgui::pumpUntil([&] { return main->MDIGetActive() == nullptr; }));
  AfxPumpPending();
  EXPECT_EQ(menuLabels(main), (std::vector<std::string>{"&Datei", "&Actions"}));
}

// The View toggles on a child's menu act on the main frame's bars.
TEST_F(WindowsTest, ViewTogglesOnAChildsMenuActOnTheMainFramesBars) {
  MdiApp app;
  ASSERT_TRUE(app.InitInstance());
  auto *main = static_cast<CMDIFrameWnd *>(app.m_pMainWnd);
  CStatusBar status;
  ASSERT_TRUE(status.Create(main));
  AfxPumpPending();
  ASSERT_NE(main->MDIGetActive(), nullptr);
  ASSERT_TRUE(CTestRobot::OpenMenu(main, 0));  // the hub's menu
  EXPECT_EQ(itemState(main, ID_VIEW_STATUS_BAR), (ItemState{true, true, "&Status Bar"}));
  EXPECT_TRUE(CTestRobot::Menu(main, ID_VIEW_STATUS_BAR));
  EXPECT_FALSE(status.IsWindowVisible());
  ASSERT_TRUE(CTestRobot::OpenMenu(main, 0));
  EXPECT_EQ(itemState(main, ID_VIEW_STATUS_BAR), (ItemState{true, false, "&Status Bar"}));
  EXPECT_TRUE(CTestRobot::Menu(main->MDIGetActive(), ID_VIEW_STATUS_BAR));
  EXPECT_TRUE(status.IsWindowVisible());
}

// ---------------------------------------------------------- size limits

// A frame that allows sizes from 200 by 150 to 360 by 240.
class LimitedFrame : public CFrameWnd {
  DECLARE_DYNCREATE(LimitedFrame)
 public:
  void OnGetMinMaxInfo(MINMAXINFO *info) {
    info->ptMinTrackSize = POINT{200, 150};
    info->ptMaxTrackSize = POINT{360, 240};
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(LimitedFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(LimitedFrame, CFrameWnd)
  ON_WM_GETMINMAXINFO()
END_MESSAGE_MAP()

std::string sizeText(int cx, int cy) { return std::to_string(cx) + "x" + std::to_string(cy); }
std::string windowSize(CWnd *w) {
  CRect r;
  w->GetWindowRect(&r);
  return sizeText(r.Width(), r.Height());
}
std::string clientSize(CWnd *w) {
  CRect r;
  w->GetClientRect(&r);
  return sizeText(r.Width(), r.Height());
}

// Neither the client nor the user makes the frame larger or smaller than
// it allows; sizes in between are taken as they are.
TEST_F(WindowsTest, FrameStaysWithinTheSizesItAllows) {
  SampleApp app;
  CView *view = openFrame(app, RUNTIME_CLASS(LimitedFrame));
  ASSERT_NE(view, nullptr);
  CFrameWnd *frame = view->GetParentFrame();
  frame->ShowWindow(SW_SHOW);
  AfxPumpPending();
  const struct {
    bool byUser;
    int cx, cy;
    const char *want;
  } cases[] = {{false, 900, 700, "360x240"}, {false, 50, 40, "200x150"}, {false, 300, 200, "300x200"},
               {true, 1000, 800, "360x240"}, {true, 20, 20, "200x150"},  {true, 250, 180, "250x180"}};
  for (const auto &c : cases) {
    if (c.byUser)
      ASSERT_TRUE(CTestRobot::Resize(frame, c.cx, c.cy));
    else
      frame->MoveWindow(0, 0, c.cx, c.cy);
    vldgui::pumpUntil([&] { return windowSize(frame) == c.want; }, 1000);
    EXPECT_EQ(windowSize(frame), c.want) << (c.byUser ? "user " : "client ") << c.cx << "x" << c.cy;
    CRect client, inner;
    frame->GetClientRect(&client);
    view->GetClientRect(&inner);
    EXPECT_LE(inner.Width(), client.Width());
    EXPECT_LE(inner.Height(), client.Height());
  }
  EXPECT_FALSE(CTestRobot::Resize(view, 500, 500));  // a child is not the user's to drag
}

// An MDI child allowing at most 250 by 120.
class LimitedChild : public CMDIChildWnd {
  DECLARE_DYNCREATE(LimitedChild)
 public:
  void OnGetMinMaxInfo(MINMAXINFO *info) { info->ptMaxTrackSize = POINT{250, 120}; }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(LimitedChild, CMDIChildWnd)
BEGIN_MESSAGE_MAP(LimitedChild, CMDIChildWnd)
  ON_WM_GETMINMAXINFO()
END_MESSAGE_MAP()

// The toolkit shows an MDI child as a tab filling the main frame; a child
// with a largest size keeps its view within it however large the main
// frame grows, and a view of a child without limits fills its tab.
TEST_F(WindowsTest, MdiChildKeepsItsViewWithinItsLargestSize) {
  SampleApp app;
  auto *main = new MainFrame;
  ASSERT_TRUE(main->LoadFrame(128));
  app.m_pMainWnd = main;
  main->ShowWindow(SW_SHOW);
  auto *limited = new CMultiDocTemplate(129, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(LimitedChild),
                                        RUNTIME_CLASS(DetailView));
  auto *free = new CMultiDocTemplate(130, RUNTIME_CLASS(SampleDoc), RUNTIME_CLASS(ChildFrame),
                                     RUNTIME_CLASS(DetailView));
  app.AddDocTemplate(limited);
  app.AddDocTemplate(free);
  ASSERT_NE(limited->OpenDocumentFile(nullptr), nullptr);
  CMDIChildWnd *child = main->MDIGetActive();
  ASSERT_NE(child, nullptr);
  CView *view = child->GetActiveView();
  auto width = [](CWnd *w) {
    CRect r;
    w->GetClientRect(&r);
    return r.Width();
  };
  for (int mainWidth : {800, 1000}) {
    main->MoveWindow(0, 0, mainWidth, mainWidth * 3 / 4);
    // The toolkit lays out the tab and the view in separate steps: wait for both.
    vldgui::pumpUntil([&] { return clientSize(view) == "250x120" && width(child) > 250; }, 5000);
    EXPECT_EQ(clientSize(view), "250x120") << mainWidth;
    EXPECT_GT(width(child), 250) << mainWidth;  // the tab itself is larger
    child->MoveWindow(0, 0, 900, 700);
    AfxPumpPending();
    EXPECT_EQ(clientSize(view), "250x120") << mainWidth;
  }
  ASSERT_NE(free->OpenDocumentFile(nullptr), nullptr);
  CMDIChildWnd *other = main->MDIGetActive();
  ASSERT_NE(other, child);
  vldgui::pumpUntil([&] { return width(other->GetActiveView()) > 250; }, 5000);
  EXPECT_GT(width(other->GetActiveView()), 250);
  EXPECT_EQ(clientSize(other->GetActiveView()), clientSize(other));
}

// ------------------------------------------------------------- statics

// Notes where the left button went down on the dialog itself.
class ClickDialog : public CDialog {
 public:
  ClickDialog() : CDialog(305) {}
  std::vector<std::string> clicks;
  void OnLButtonDown(UINT, CPoint p) { clicks.push_back(std::to_string(p.x) + "," + std::to_string(p.y)); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ClickDialog, CDialog)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

// A click on a static text reaches its dialog at the dialog's point, as if
// the text were not there; a click on a button stays the button's.
TEST_F(WindowsTest, ClickOnAStaticTextIsTheDialogs) {
  ClickDialog dlg;
  ASSERT_TRUE(dlg.Create(305));
  dlg.ShowWindow(SW_SHOW);
  AfxPumpPending();
  auto centreOf = [&](int id) {
    CRect r;
    dlg.GetDlgItem(id)->GetWindowRect(&r);
    CPoint p(r.left + r.Width() / 2, r.top + r.Height() / 2);
    dlg.ScreenToClient(&p);
    return p;
  };
  for (int id : {1290, 1503}) {
    const CPoint at = centreOf(id);
    dlg.clicks.clear();
    ASSERT_TRUE(CTestRobot::ClickAt(&dlg, at));
    EXPECT_EQ(dlg.clicks, std::vector<std::string>{std::to_string(at.x) + "," + std::to_string(at.y)}) << id;
  }
  dlg.clicks.clear();
  ASSERT_TRUE(CTestRobot::ClickAt(&dlg, centreOf(IDOK)));
  EXPECT_TRUE(dlg.clicks.empty());
  dlg.DestroyWindow();
}

}  // namespace
