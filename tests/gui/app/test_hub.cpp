// The hub as the user meets it after sign-on: its background picture, the
// bitmap buttons placed on it at their own sizes, a frame that keeps to the
// picture's size, the pressed face of a button, and the Backup button that
// leads to the backup window and back. The bitmap painter and the bitmap
// button on their own.

#include "activwin.h"
#include "afxdlgs.h"
#include "app_support.h"
#include "guiapp.h"
#include "guibackw.h"
#include "guiprompt.h"
#include "guiutil.h"
#include "guiwin.h"
#include "selwin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using vldguitest::GuiRun;
using vldguitest::Script;
using vldguitest::WindowManager;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// An 8-bit picture of the language library read straight from its file:
// the colour of each pixel through the file's colour table.
struct PictureFile {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

uint32_t le32(const std::string &d, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

PictureFile readPicture(const std::string &name) {
  const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/client/gui/pictures/" + name, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PictureFile p;
  if (d.size() < 54 || d[28] != 8) return p;
  const uint32_t offset = le32(d, 10), colours = le32(d, 46);
  p.width = static_cast<int>(le32(d, 18));
  p.height = static_cast<int>(le32(d, 22));
  const size_t stride = (static_cast<size_t>(p.width) + 3) & ~size_t{3};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const auto index = static_cast<uint8_t>(d[offset + static_cast<size_t>(p.height - 1 - y) * stride + x]);
      const size_t entry = 54 + 4u * (index < colours ? index : 0);
      p.pixels.push_back(RGB(static_cast<uint8_t>(d[entry + 2]), static_cast<uint8_t>(d[entry + 1]),
                             static_cast<uint8_t>(d[entry])));
    }
  return p;
}

constexpr COLORREF kMarker = RGB(1, 2, 3);

// A memory surface filled with the marker colour.
struct Surface {
  CDC dc;
  CBitmap bitmap;
  explicit Surface(int w, int h) {
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateCompatibleBitmap(&dc, w, h);
    dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, w, h, kMarker);
  }
};

// "same" when the surface shows picture p from (x, y) on, else the first
// pixel that differs.
std::string compare(const Surface &s, const PictureFile &p, int x, int y) {
  if (p.width == 0) return "no picture";
  for (int py = 0; py < p.height; ++py)
    for (int px = 0; px < p.width; ++px)
      if (s.dc.GetPixel(x + px, y + py) != p.at(px, py))
        return "differs at " + std::to_string(px) + "," + std::to_string(py);
  return "same";
}

class HubTest : public ::testing::Test {
 protected:
  vldguitest::GuiRunner runner;
};

// The painter draws a picture in the colours of its own colour table, at a
// position or centred in a window; a picture the library lacks draws
// nothing. The bitmap button draws its down picture while selected.
TEST_F(HubTest, PainterAndBitmapButtonDrawTheLibrarysPictures) {
  GuiRun run = runner.runDialogs([](Script &s) {
    const PictureFile help = readPicture("hub-help-up.bmp"), background = readPicture("hub-background.bmp");
    DIfcBmpClient painter;
    {
      Surface out(120, 60);
      const int drawn = painter.DrawBitmapAt(198, nullptr, 5, 7, &out.dc);
      s.note("AT " + std::to_string(drawn) + " " + compare(out, help, 5, 7));
      s.note(std::string("AT-EDGE ") + (out.dc.GetPixel(4, 7) == kMarker && out.dc.GetPixel(5, 6) == kMarker ? "untouched"
                                                                                                          : "drawn"));
    }
    {
      CWnd window;
      window.Create(nullptr, "Centre", WS_OVERLAPPEDWINDOW, CRect(0, 0, 520, 420), nullptr, 0);
      CRect client;
      window.GetClientRect(&client);
      Surface out(client.Width(), client.Height());
      const int x = (client.Width() - background.width) / 2, y = (client.Height() - background.height) / 2;
      const int drawn = painter.DrawBitmapCentered(197, &window, &out.dc);
      s.note("CENTRED " + std::to_string(drawn) + " " + compare(out, background, x, y));
      window.DestroyWindow();
    }
    {
      Surface out(40, 40);
      const int drawn = painter.DrawBitmapAt(4711, nullptr, 0, 0, &out.dc);
      s.note("MISSING " + std::to_string(drawn) + " " + (out.dc.GetPixel(0, 0) == kMarker ? "untouched" : "drawn"));
    }
    DBitmapButton button;
    s.note("LOADED " + std::to_string(button.LoadBitmaps(119, 148)));
    for (UINT state : {0u, static_cast<UINT>(ODS_SELECTED), static_cast<UINT>(ODS_FOCUS)}) {
      Surface out(170, 50);
      DRAWITEMSTRUCT dis{ODT_BUTTON, guiids::kHubBackup, 0, ODA_DRAWENTIRE, state, nullptr, out.dc.GetSafeHdc(),
                         {4, 6, 154, 42}, 0};
      button.DrawItem(&dis);
      const bool down = state & ODS_SELECTED;
      s.note("FACE " + std::to_string(state) + " " +
             compare(out, readPicture(down ? "hub-backup-down.bmp" : "hub-backup-up.bmp"), 4, 6));
    }
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "AT 1 same\nAT-EDGE untouched\n")) << run.log;
  EXPECT_TRUE(has(run.log, "CENTRED 1 same\n")) << run.log;
  EXPECT_TRUE(has(run.log, "MISSING 0 untouched\n")) << run.log;
  EXPECT_TRUE(has(run.log, "LOADED 1\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FACE 0 same\nFACE " + std::to_string(ODS_SELECTED) + " same\nFACE " +
                               std::to_string(ODS_FOCUS) + " same\n"))
      << run.log;
}

// The hub's pictures are the library's own: each pressed face looks pressed
// (darker than its up face), every button lies inside the background.
TEST(HubPicturesTest, DownFacesAreDarkerAndButtonsFitTheBackground) {
  const PictureFile background = readPicture("hub-background.bmp");
  ASSERT_GT(background.width, 0);
  const struct {
    const char *up, *down;
    int x, y;
  } buttons[] = {{"hub-backup-up.bmp", "hub-backup-down.bmp", 203, 74},
                 {"hub-restore-up.bmp", "hub-restore-down.bmp", 172, 118},
                 {"hub-archive-up.bmp", "hub-archive-down.bmp", 149, 162},
                 {"hub-retrieve-up.bmp", "hub-retrieve-down.bmp", 131, 206},
                 {"hub-help-up.bmp", "hub-help-down.bmp", 232, 283}};
  auto brightness = [](const PictureFile &p) {
    long sum = 0;
    for (COLORREF c : p.pixels) sum += GetRValue(c) + GetGValue(c) + GetBValue(c);
    return sum;
  };
  for (const auto &b : buttons) {
    const PictureFile up = readPicture(b.up), down = readPicture(b.down);
    ASSERT_GT(up.width, 0) << b.up;
    EXPECT_EQ(up.width, down.width) << b.up;
    EXPECT_EQ(up.height, down.height) << b.up;
    EXPECT_LT(brightness(down), brightness(up)) << b.down;
    EXPECT_LE(b.x + up.width, background.width) << b.up;
    EXPECT_LE(b.y + up.height, background.height) << b.up;
  }
}

CWnd *hubView() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  return child ? child->GetActiveView() : nullptr;
}

// Runs step once the hub is the window in front, shown.
void whenHubShown(Script s, std::function<void()> step, const std::string &what = "the hub") {
  vldguitest::whenReady(
      s, []() { return dynamic_cast<DHubNormalView *>(hubView()) && hubView()->IsWindowVisible(); }, std::move(step),
      what);
}

void signOn(Script &s) {
  s.robot->Then([]() {
    CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
    CTestRobot::Click(CTestRobot::Active(), IDOK);
  });
}

// Pumps until pred holds, at most about ten seconds (a loaded machine can
// be slow to map and draw a window).
bool pumpUntil(const std::function<bool()> &pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) {
    AfxPumpPending();
    usleep(10000);
  }
  return pred();
}

std::string sizeText(const CRect &r) { return std::to_string(r.Width()) + "x" + std::to_string(r.Height()); }

// A button's rectangle in the hub view's client coordinates.
CRect placeOf(CWnd *view, CWnd *button) {
  CRect r;
  button->GetWindowRect(&r);
  CPoint tl(r.left, r.top);
  view->ScreenToClient(&tl);
  return CRect(tl.x, tl.y, tl.x + r.Width(), tl.y + r.Height());
}

// After sign-on: the hub's picture, the buttons at their places and sizes,
// the background drawn centred in the picture's area, a pressed Backup
// button showing its down face, and a frame that does not grow past the
// picture however it is asked to.
TEST_F(HubTest, PicturesAndButtonsInAFrameThatKeepsToThePicture) {
  auto server = vldguitest::startTestServer(24000);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  const char *shots = std::getenv("VLDGUI_SHOTS");
  const std::string picture = shots ? std::string(shots) + "hub.png" : runner.file("hub.png");
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    s.robot->Then([s, picture]() {
      auto *hub = dynamic_cast<DHubNormalView *>(hubView());
      CWnd *area = hub ? hub->GetDlgItem(guiids::kHubPicture) : nullptr;
      if (!area) return s.note("NO-HUB");
      CRect a, v;
      area->GetClientRect(&a);
      hub->GetClientRect(&v);
      s.note("AREA " + sizeText(a) + " VIEW " + sizeText(v));
      const struct {
        UINT id, up;
        int x, y;
      } table[] = {{guiids::kHubBackup, 119, 203, 74},
                   {guiids::kHubRestore, 165, 172, 118},
                   {guiids::kHubArchive, 163, 149, 162},
                   {guiids::kHubRetrieve, 167, 131, 206},
                   {guiids::kHubHelp, 198, 232, 283}};
      for (const auto &b : table) {
        CBitmap up;
        BITMAP info{};
        up.LoadBitmap(b.up);
        up.GetBitmap(&info);
        const CRect want(b.x, b.y, b.x + info.bmWidth, b.y + info.bmHeight);
        const CRect have = placeOf(hub, hub->GetDlgItem(static_cast<int>(b.id)));
        const bool same = info.bmWidth > 0 && want.left == have.left && want.top == have.top &&
                          want.right == have.right && want.bottom == have.bottom;
        s.note("BUTTON " + std::to_string(b.id) + (same ? " in place" : " at " + std::to_string(have.left) + "," +
                                                                              std::to_string(have.top) + " " +
                                                                              sizeText(have)));
      }
      AfxSaveWindowPicture(AfxGetMainWnd(), picture.c_str());
    });
    // The background shows around the buttons, centred in the area.
    s.robot->Then([s]() {
      CWnd *hub = hubView();
      CRect a;
      hub->GetDlgItem(guiids::kHubPicture)->GetClientRect(&a);
      CBitmap bg;
      BITMAP info{};
      bg.LoadBitmap(guiids::kHubBackground);
      bg.GetBitmap(&info);
      CDC memory;
      memory.CreateCompatibleDC(nullptr);
      memory.SelectObject(&bg);
      const int ox = (a.Width() - info.bmWidth) / 2, oy = (a.Height() - info.bmHeight) / 2;
      int same = 0, tried = 0;
      for (CPoint p : {CPoint(20, 20), CPoint(60, 150), CPoint(380, 300), CPoint(10, 320), CPoint(300, 40)}) {
        ++tried;
        if (AfxTestPixel(hub, CPoint(p.x + ox, p.y + oy)) == memory.GetPixel(p.x, p.y)) ++same;
      }
      s.note("BACKGROUND " + std::to_string(same) + "/" + std::to_string(tried));
    });
    // Pressed, the Backup button shows its down face; released outside it,
    // it is up again and nothing opens.
    s.robot->Then([s]() {
      CWnd *button = hubView()->GetDlgItem(guiids::kHubBackup);
      CBitmap up, down;
      up.LoadBitmap(119);
      down.LoadBitmap(148);
      CDC u, d;
      u.CreateCompatibleDC(nullptr);
      d.CreateCompatibleDC(nullptr);
      u.SelectObject(&up);
      d.SelectObject(&down);
      const CPoint at(1, 1);  // the bevel: light when up, shaded when down
      const COLORREF upFace = u.GetPixel(at.x, at.y), downFace = d.GetPixel(at.x, at.y);
      CTestRobot::MouseButton(button, CPoint(20, 10), TRUE);
      const bool pressed = pumpUntil([&] { return AfxTestPixel(button, at) == downFace; });
      CTestRobot::MouseButton(button, CPoint(-100, 10), FALSE);
      const bool released = pumpUntil([&] { return AfxTestPixel(button, at) == upFace; });
      s.note(std::string("PRESSED ") + (pressed && upFace != downFace ? "down" : "not down") + " RELEASED " +
             (released ? "up" : "not up"));
    });
    // Asked to grow, through the window and by its layout, the frame keeps
    // the view at the picture's size.
    s.robot->Then([s]() {
      CWnd *hub = hubView();
      CFrameWnd *frame = hub->GetParentFrame();
      frame->MoveWindow(0, 0, 2000, 1500);
      frame->RecalcLayout();
      AfxGetMainWnd()->MoveWindow(0, 0, 1200, 900);
      AfxPumpPending();
      CRect v;
      hub->GetClientRect(&v);
      s.note("GROWN " + sizeText(v));
      s.note(std::string("OPEN ") + (dynamic_cast<DHubNormalView *>(hubView()) ? "hub" : "other"));
      CTestRobot::Menu(AfxGetMainWnd(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  ASSERT_FALSE(has(run.log, "NO-HUB")) << run.log;
  // The view's client area is the picture's area, and stays so.
  const size_t at = run.log.find("AREA ");
  ASSERT_NE(at, std::string::npos) << run.log;
  std::istringstream line(run.log.substr(at));
  std::string word, area, view;
  line >> word >> area >> word >> view;
  EXPECT_EQ(view, area) << run.log;
  EXPECT_TRUE(has(run.log, "GROWN " + area + "\n")) << run.log;
  for (UINT id : {1007, 1011, 1009, 1013, 1015})
    EXPECT_TRUE(has(run.log, "BUTTON " + std::to_string(id) + " in place\n")) << run.log;
  EXPECT_TRUE(has(run.log, "BACKGROUND 5/5\n")) << run.log;
  EXPECT_TRUE(has(run.log, "PRESSED down RELEASED up\n")) << run.log;
  EXPECT_TRUE(has(run.log, "OPEN hub\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// Starting up to the hub under a window manager, as a user does, the
// toolkit has nothing to complain about on stderr.
TEST_F(HubTest, StartingUpUnderAWindowManagerGivesNoToolkitWarnings) {
  auto server = vldguitest::startTestServer(24400);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    whenHubShown(s, [s]() {
      s.note("HUB");
      CTestRobot::Menu(AfxGetMainWnd(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "HUB\n")) << run.log;
  EXPECT_FALSE(has(run.stderrText, "Gtk-CRITICAL")) << run.stderrText;
  EXPECT_FALSE(has(run.stderrText, "Gtk-WARNING")) << run.stderrText;
}

// The first line of what the help window shows (the topic's title), or
// "none" when it is not shown.
std::string shownHelp() {
  const std::string text = AfxShownHelp();
  return text.empty() ? std::string("none") : text.substr(0, text.find('\n'));
}

CWnd *mainFrame() { return AfxGetMainWnd(); }

// F1 and then Escape at the sign-on dialog, and again at the prompt that
// asks once more after a wrong password: Escape closes the help window and
// the dialog stays. F1 once more and Cancel: the help window goes with the
// dialog, and the boxes of the failed sign-on, shown on the screen while
// the closed dialogs are deleted, belong to no window that goes under
// them. The hub comes up all the same. Under a window manager, which gives
// the focus to the next window when one closes.
TEST_F(HubTest, F1ThenEscapeAtTheSignOnAndAtTheRepromptThenCancelWithoutACrash) {
  auto server = vldguitest::startTestServer(24500);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  auto helpThenEscape = [](Script s, UINT field, const char *what) {
    s.robot->Then([s, field, what]() {
      CWnd *dlg = CTestRobot::Active();
      CTestRobot::Key(CTestRobot::Find(dlg, field), VK_F1);
      s.note(std::string(what) + "-HELP " + shownHelp());
      CTestRobot::Key(CTestRobot::Find(dlg, field), VK_ESCAPE);
      s.note(std::string(what) + "-ESCAPE " + shownHelp() + (CTestRobot::Active() == dlg ? " stays" : " gone"));
      CTestRobot::Key(CTestRobot::Find(dlg, field), VK_F1);
      CTestRobot::Click(dlg, IDCANCEL);
    });
  };
  for (bool reprompt : {false, true}) {
    GuiRun run = runner.run({}, [&](Script &s) {
      s.boxes->ShowOnScreen(TRUE);
      if (reprompt) {
        s.robot->Then([]() {
          CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "wrong");
          CTestRobot::Click(CTestRobot::Active(), IDOK);
        });
        helpThenEscape(s, guiids::kPromptEdit, "PROMPT");
      } else {
        helpThenEscape(s, guiids::kPasswordEdit, "SIGNON");
      }
      s.robot->Then([s]() {
        s.note("AFTER-HELP " + shownHelp());
        auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
        s.note(std::string("HUB ") + (mdi && mdi->MDIGetActive() ? "shown" : "missing"));
        CTestRobot::Menu(mainFrame(), 57665);
      });
    });
    const char *what = reprompt ? "PROMPT" : "SIGNON";
    EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.log << run.stderrText;
    EXPECT_FALSE(has(run.log, std::string(what) + "-HELP none")) << run.log;
    EXPECT_TRUE(has(run.log, std::string(what) + "-ESCAPE none stays\n")) << run.log;
    EXPECT_TRUE(has(run.log, "AFTER-HELP none\n")) << run.log;
    EXPECT_TRUE(has(run.log, "HUB shown")) << run.log;
    EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ5053E")) << run.log;
    EXPECT_FALSE(has(run.stderrText, "Sanitizer")) << run.stderrText;
    EXPECT_FALSE(has(run.stderrText, "wxWidgets check failed")) << run.stderrText;
    EXPECT_FALSE(has(run.stderrText, "CRITICAL")) << run.stderrText;
  }
}

// The item of a tree whose text holds part, below parent.
HTREEITEM childNamed(CTreeCtrl &t, HTREEITEM parent, const std::string &part) {
  for (HTREEITEM h = t.GetChildItem(parent); h; h = t.GetNextSiblingItem(h))
    if (t.GetItemText(h).str().find(part) != std::string::npos) return h;
  return nullptr;
}

template <class T>
T *activeView() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  return child ? dynamic_cast<T *>(child->GetActiveView()) : nullptr;
}

// Under a window manager, the windows a user opens after sign-on and
// closes again (Preferences, the backup window, a backup's Backup Status
// and the hub coming back) leave the toolkit nothing to complain about:
// neither the hub hidden behind the backup window nor the status text
// painted while the new window's tab is laid out.
TEST_F(HubTest, OpeningAndClosingTheWorkWindowsGivesNoToolkitWarnings) {
  auto server = vldguitest::startTestServer(24450);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  const std::string drive = runner.file("d");
  std::filesystem::create_directories(drive + "/data");
  for (int i = 0; i < 5; ++i) vldtest::writeFile(drive + "/data/f" + std::to_string(i) + ".txt", "a file");
  runner.setEnv("VLDPLAT_DRIVES", "C=/,label=SYSTEM;D=" + drive + ",type=NTFS,label=DATA");
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    whenHubShown(
        s,
        [s]() {
          s.note("HUB");
          // The preferences sheet runs its own loop: the step queued here
          // runs in it.
          s.robot->Then([s]() {
            auto *sheet = dynamic_cast<CPropertySheet *>(CTestRobot::Active());
            s.note(sheet ? "PREFERENCES" : "NO-SHEET");
            if (sheet) CTestRobot::Click(sheet, IDCANCEL);
            s.robot->Then([s]() { CTestRobot::Menu(AfxGetMainWnd(), 32784); });
            // The backup window: drive D: ticked, then Backup.
            vldguitest::whenReady(
                s,
                []() {
                  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
                  auto *f = mdi ? dynamic_cast<DChildBackupTreeFrame *>(mdi->MDIGetActive()) : nullptr;
                  return f && f->treePane && f->IsWindowVisible();
                },
                [s]() {
                  auto *f = dynamic_cast<DChildBackupTreeFrame *>(
                      dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd())->MDIGetActive());
                  s.note("BACKUP-WINDOW");
                  CTreeCtrl &t = f->treePane->GetTreeCtrl();
                  HTREEITEM local = childNamed(t, t.GetRootItem(), "Local");
                  if (local) t.Expand(local, TVE_EXPAND);
                  HTREEITEM d = local ? childNamed(t, local, "(D:)") : nullptr;
                  if (!d) return s.note("NO-DRIVE");
                  // A click on the drive's tick box.
                  RECT row{};
                  CPoint box(-1, -1);
                  if (t.GetItemRect(d, &row, FALSE))
                    for (int x = 0; x < row.right && box.x < 0; ++x) {
                      UINT flags = 0;
                      const CPoint p(x, (row.top + row.bottom) / 2);
                      if (t.HitTest(p, &flags) == d && (flags & TVHT_ONITEMSTATEICON)) box = p;
                    }
                  if (box.x < 0) return s.note("NO-TICK-BOX");
                  CTestRobot::ClickAt(f->treePane, box);
                  s.robot->Then([s]() {
                    auto *frame = dynamic_cast<DChildBackupTreeFrame *>(
                        dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd())->MDIGetActive());
                    if (!frame) return s.note("NO-WINDOW");
                    CTestRobot::Click(&frame->dialogBar, bwid::kBackup);
                    // Backup Status, once the run ended: its OK closes it.
                    vldguitest::whenReady(
                        s, []() {
                          auto *v = activeView<DActivityWindow>();
                          return v && v->ended_ && v->IsWindowVisible();
                        },
                        [s]() {
                          s.note("BACKUP-STATUS");
                          CTestRobot::Click(activeView<DActivityWindow>(), 1228);
                          whenHubShown(
                              s,
                              [s]() {
                                s.note("HUB-AGAIN");
                                CTestRobot::Menu(AfxGetMainWnd(), 57665);
                              },
                              "the hub after Backup Status");
                        },
                        "Backup Status");
                  });
                },
                "the backup window");
          });
          CTestRobot::Menu(AfxGetMainWnd(), 32772);
        },
        "the hub");
  }, {IDOK});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "HUB\nPREFERENCES\nBACKUP-WINDOW\nBACKUP-STATUS\nHUB-AGAIN\n")) << run.log;
  EXPECT_FALSE(has(run.log, "GAVE UP")) << run.log;
  EXPECT_FALSE(has(run.stderrText, "Gtk-")) << run.stderrText;
}

// A top-level window's place on the screen as the X server has it (the
// toolkit keeps the place it asked for until the window manager answers):
// "x,y wxh", or "" when there is no window of that title.
std::string screenPlace(const std::string &title) {
  std::string out;
  if (FILE *p = popen(("xwininfo -name '" + title + "' 2>/dev/null").c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, p)) out += line;
    pclose(p);
  }
  auto field = [&](const char *name) {
    const size_t at = out.find(name);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(name));
  };
  const int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
  const int w = field("Width:"), h = field("Height:");
  if (x < 0 || y < 0 || w <= 0 || h <= 0) return "";
  return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
}

// Where Preferences stands over the main window on the screen: "centred",
// or both places.
std::string placementOver() {
  const std::string sheet = screenPlace("Preferences"), main = screenPlace("Backup-Archive Client");
  int sx, sy, sw, sh, mx, my, mw, mh;
  if (std::sscanf(sheet.c_str(), "%d,%d %dx%d", &sx, &sy, &sw, &sh) != 4 ||
      std::sscanf(main.c_str(), "%d,%d %dx%d", &mx, &my, &mw, &mh) != 4)
    return "unknown (" + sheet + " over " + main + ")";
  if (std::abs((2 * sx + sw) - (2 * mx + mw)) <= 8 && std::abs((2 * sy + sh) - (2 * my + mh)) <= 8) return "centred";
  return "at " + sheet + " over " + main;
}

// Once the Preferences sheet stands centred (or after ten seconds), notes
// what and where it is, cancels it and then gives the main window the
// command next. The sheet runs its own loop: the steps queued here run in
// it.
void whenPreferencesShown(Script s, const std::string &what, UINT next) {
  vldguitest::whenReady(
      s,
      []() {
        CWnd *sheet = dynamic_cast<CPropertySheet *>(CTestRobot::Active());
        return sheet && sheet->IsWindowVisible() && placementOver() == "centred";
      },
      [s, what, next]() {
        auto *sheet = dynamic_cast<CPropertySheet *>(CTestRobot::Active());
        s.note(what + " " + placementOver());
        if (sheet) CTestRobot::Click(sheet, IDCANCEL);
        s.robot->Then([next]() { CTestRobot::Menu(AfxGetMainWnd(), next); });
      },
      "the preferences centred", 10000);
}

// Under a window manager, Preferences opened while a work window is open
// stands centred over the main window, as it does over the hub: the
// manager's own placement must not put it at the screen's corner.
TEST_F(HubTest, PreferencesOverAWorkWindowOpensCentredOnTheMainWindow) {
  auto server = vldguitest::startTestServer(24460);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    whenHubShown(s, [s]() {
      // Preferences once over the hub, then over the backup window.
      whenPreferencesShown(s, "HUB-PREFERENCES", 32784);
      CTestRobot::Menu(AfxGetMainWnd(), 32772);
      vldguitest::whenReady(
          s,
          []() {
            auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
            auto *f = mdi ? dynamic_cast<DChildBackupTreeFrame *>(mdi->MDIGetActive()) : nullptr;
            return f && f->treePane && f->IsWindowVisible();
          },
          [s]() {
            s.note("BACKUP-WINDOW");
            whenPreferencesShown(s, "PREFERENCES", 57665);
            CTestRobot::Menu(AfxGetMainWnd(), 32772);
          },
          "the backup window");
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BACKUP-WINDOW\nPREFERENCES centred\n")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB-PREFERENCES centred\n")) << run.log;
}

TEST_F(HubTest, BackupButtonOpensTheBackupWindowAndItsCloseBringsTheHubBack) {
  auto server = vldguitest::startTestServer(24000);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    static CFrameWnd *hubFrame;
    auto state = []() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
      CMDIChildWnd *active = mdi ? mdi->MDIGetActive() : nullptr;
      return std::string("hub ") + (hubFrame && hubFrame->IsWindowVisible() ? "shown" : "hidden") + ", front " +
             (active ? active->GetRuntimeClass()->m_lpszClassName : "none");
    };
    signOn(s);
    s.robot->Then([s, state]() {
      hubFrame = hubView() ? hubView()->GetParentFrame() : nullptr;
      s.note("BEFORE " + state());
      CTestRobot::Click(hubView(), guiids::kHubBackup);
    });
    s.robot->Then([s, state]() {
      s.note("OPEN " + state());
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
      if (CMDIChildWnd *active = mdi->MDIGetActive(); active && active != hubFrame) active->SendMessage(WM_CLOSE);
    });
    s.robot->Then([s, state]() {
      s.note("CLOSED " + state());
      CTestRobot::Menu(AfxGetMainWnd(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BEFORE hub shown, front DBaseChildFrame\n")) << run.log;
  EXPECT_TRUE(has(run.log, "OPEN hub hidden, front DChildBackupTreeFrame\n")) << run.log;
  EXPECT_TRUE(has(run.log, "CLOSED hub shown, front DBaseChildFrame\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

}  // namespace

namespace {

// The state of the main frame after a child closed: which frame is in
// front, whether the hub shows, whether Backup on the Actions menu and on
// the toolbar may be chosen, and whether File > Close is offered.
std::string frontState(CFrameWnd *hubFrame) {
  auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd());
  if (!main) return "no main frame";
  CMDIChildWnd *active = main->MDIGetActive();
  std::string out = std::string("front ") + (active ? active->GetRuntimeClass()->m_lpszClassName : "none") +
                    ", hub " + (hubFrame && hubFrame->IsWindowVisible() ? "shown" : "hidden");
  for (int pos : {0, 2}) CTestRobot::OpenMenu(main, pos);
  CMenu *menu = main->GetMenu();
  auto state = [menu](UINT id) {
    UINT s = menu ? menu->GetMenuState(id, MF_BYCOMMAND) : 0xFFFFFFFFu;
    return s == 0xFFFFFFFFu ? "missing" : (s & MF_GRAYED) ? "grey" : "on";
  };
  return out + ", backup " + state(32784) + ", close " + state(ID_FILE_CLOSE);
}

}  // namespace

// Every child window closes the way the user closes one: Ctrl+F4 and
// File > Close (the Window menu's Close is the same command) close the
// selection windows, the access-authorisation window and the policy
// window, and the hub with its commands comes back each time. The hub
// itself does not close.
TEST_F(HubTest, EveryChildWindowClosesByKeyOrMenuAndTheHubsCommandsComeBack) {
  auto server = vldguitest::startTestServer(24100);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  struct Way {
    UINT open;
    const char *name;
    bool byKey;
  };
  static const Way kWays[] = {
      {32784, "backup", true},  {32787, "archive", false}, {32785, "restore", true},
      {32788, "retrieve", false}, {32790, "access", true},  {32792, "policy", false},
  };
  GuiRun run = runner.run({}, [&](Script &s) {
    static CFrameWnd *hubFrame;
    signOn(s);
    s.robot->Then([s]() {
      hubFrame = hubView() ? hubView()->GetParentFrame() : nullptr;
      s.note("HUB " + frontState(hubFrame));
    });
    for (const Way &w : kWays) {
      s.robot->Then([w]() { CTestRobot::Menu(AfxGetMainWnd(), w.open); });
      s.robot->Then([s, w]() {
        auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
        CMDIChildWnd *active = mdi->MDIGetActive();
        s.note(std::string("OPEN ") + w.name + " " + frontState(hubFrame));
        if (!active || active == hubFrame) return;
        if (w.byKey) {
          CWnd *focus = CWnd::GetFocus();
          CTestRobot::Key(focus ? focus : active, VK_F4, MK_CONTROL);
        } else {
          CTestRobot::Menu(AfxGetMainWnd(), ID_FILE_CLOSE);
        }
      });
      s.robot->Then([s, w]() { s.note(std::string("CLOSED ") + w.name + " " + frontState(hubFrame)); });
    }
    // Ctrl+F4 on the hub leaves it where it is.
    s.robot->Then([]() { CTestRobot::Key(hubView(), VK_F4, MK_CONTROL); });
    // The toolbar's Backup works again.
    s.robot->Then([s]() {
      s.note("HUB AGAIN " + frontState(hubFrame));
      auto *main = dynamic_cast<DMainFrame *>(AfxGetMainWnd());
      // Each work button of the bar carries a tip and the colour of the
      // hub's button for the same work.
      const std::pair<UINT, COLORREF> tools[] = {{32784, RGB(36, 96, 176)},
                                                 {32785, RGB(196, 104, 28)},
                                                 {32787, RGB(40, 136, 72)},
                                                 {32788, RGB(120, 64, 156)}};
      for (const auto &[command, colour] : tools) {
        const COLORREF drawn = AfxTestToolColour(&main->m_wndToolBar, command);
        s.note("TOOLTIP " + std::to_string(command) + " '" + AfxTestToolTip(&main->m_wndToolBar, command) + "' " +
               (drawn == colour ? "hub colour" : "other colour " + std::to_string(drawn)));
      }
      s.note(std::string("TOOL ") + (CTestRobot::PressToolButton(&main->m_wndToolBar, 32784) ? "pressed" : "grey"));
    });
    s.robot->Then([s]() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
      CMDIChildWnd *active = mdi->MDIGetActive();
      s.note(std::string("TOOL OPENED ") + (active ? active->GetRuntimeClass()->m_lpszClassName : "none"));
      CTestRobot::Menu(AfxGetMainWnd(), 57665);
    });
  }, {IDOK});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  const std::string hub = "front DBaseChildFrame, hub shown, backup on, close grey\n";
  EXPECT_TRUE(has(run.log, "HUB " + hub)) << run.log;
  for (const Way &w : kWays) {
    EXPECT_TRUE(has(run.log, std::string("OPEN ") + w.name + " front D")) << run.log;
    EXPECT_TRUE(has(run.log, std::string("CLOSED ") + w.name + " " + hub)) << run.log;
  }
  EXPECT_TRUE(has(run.log, "HUB AGAIN " + hub)) << run.log;
  EXPECT_TRUE(has(run.log, "TOOL pressed\nTOOL OPENED DChildBackupTreeFrame\n")) << run.log;
  for (const char *tip : {"32784 'Backup'", "32785 'Restore'", "32787 'Archive'", "32788 'Retrieve'"})
    EXPECT_TRUE(has(run.log, std::string("TOOLTIP ") + tip + " hub colour")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// Each selection window opens with the keyboard's focus in its tree and an
// item of the tree selected, so arrow keys and Space work at once.
TEST_F(HubTest, EverySelectionWindowOpensWithTheFocusInItsTree) {
  auto server = vldguitest::startTestServer(24100);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  struct Way {
    UINT open;
    const char *name;
  };
  static const Way kWays[] = {{32784, "backup"}, {32787, "archive"}, {32785, "restore"}, {32788, "retrieve"}};
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    for (const Way &w : kWays) {
      s.robot->Then([w]() { CTestRobot::Menu(AfxGetMainWnd(), w.open); });
      s.robot->Then([s, w]() {
        auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
        auto *frame = dynamic_cast<DSelectionTreeFrame *>(mdi ? mdi->MDIGetActive() : nullptr);
        if (!frame || !frame->treePane) return s.note(std::string("FOCUS ") + w.name + " no selection window");
        CWnd *tree = &frame->treePane->GetTreeCtrl();
        bool inTree = false;
        for (CWnd *f = CWnd::GetFocus(); f && !inTree; f = f->GetParent())
          inTree = f == tree || f == frame->treePane;
        const bool caret = frame->treePane->GetTreeCtrl().GetSelectedItem() != nullptr;
        s.note(std::string("FOCUS ") + w.name + (inTree ? " tree" : " elsewhere") + (caret ? " caret" : " no-caret"));
        CTestRobot::Menu(AfxGetMainWnd(), ID_FILE_CLOSE);
      });
    }
    s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
  }, {IDOK});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  for (const Way &w : kWays) EXPECT_TRUE(has(run.log, std::string("FOCUS ") + w.name + " tree caret\n")) << run.log;
}

namespace {

// The position of the menu titled title (without its "&") on frame's bar,
// or -1.
int menuPosition(CWnd *frame, const std::string &title) {
  CMenu *bar = frame ? frame->GetMenu() : nullptr;
  for (int i = 0; bar && i < bar->GetMenuItemCount(); ++i) {
    CString text;
    bar->GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
    std::string plain;
    for (char c : text.str())
      if (c != '&') plain += c;
    if (plain == title) return i;
  }
  return -1;
}

std::string frontName() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  CMDIChildWnd *active = mdi ? mdi->MDIGetActive() : nullptr;
  return active ? active->GetRuntimeClass()->m_lpszClassName : "none";
}

struct EscapeWay {
  UINT open;
  const char *name, *menu;
};
const EscapeWay kEscapeWays[] = {{32784, "backup", "Window"}, {32785, "restore", "View"}};

// Opens the window of way `at` from the hub, opens its menu with the
// pointer and presses Escape twice; then the next way, and File > Exit
// after the last.
void escapeWalk(Script s, size_t at) {
  if (at == std::size(kEscapeWays)) {
    whenHubShown(s, []() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
    return;
  }
  const EscapeWay w = kEscapeWays[at];
  whenHubShown(s, [s, w, at]() {
    CTestRobot::Menu(AfxGetMainWnd(), w.open);
    s.robot->Then([s, w, at]() {
      CWnd *main = AfxGetMainWnd();
      const std::string window = frontName();
      const int pos = menuPosition(main, w.menu);
      const bool clicked = AfxTestHostClickMenu(main, pos);
      pumpUntil([main]() { return AfxTestMenuShown(main) != FALSE; });
      s.note(std::string("OPENED ") + w.name + " " + window + " menu " + w.menu + (clicked ? " clicked" : " not clicked") +
             (AfxTestMenuShown(main) ? " shown" : " not shown"));
      AfxTestHostKey(VK_ESCAPE);
      pumpUntil([main]() { return !AfxTestMenuShown(main); });
      s.note(std::string("FIRST-ESCAPE ") + w.name + " menu " + (AfxTestMenuShown(main) ? "shown" : "closed") +
             " front " + frontName());
      AfxTestHostKey(VK_ESCAPE);
      escapeWalk(s, at + 1);
    });
  });
}

}  // namespace

// With a work window in front, a menu opened from the bar with the pointer
// and Escape pressed on the keyboard (through the display server, as a
// person presses it): the first Escape closes only the menu, the window
// stays; the second closes the window. The backup window with its Window
// menu and the restore window with its View menu.
TEST_F(HubTest, EscapeInAnOpenMenuClosesTheMenuAndNotTheWindowUnderIt) {
  auto server = vldguitest::startTestServer(24600);
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s);
    escapeWalk(s, 0);
  }, {IDOK});
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  // The second Escape closed each window: the hub came back for the next
  // one and for File > Exit.
  EXPECT_TRUE(has(run.log, "OPENED backup DChildBackupTreeFrame menu Window clicked shown\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FIRST-ESCAPE backup menu closed front DChildBackupTreeFrame\n")) << run.log;
  EXPECT_TRUE(has(run.log, "OPENED restore DChildRestoreTreeFrame menu View clicked shown\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FIRST-ESCAPE restore menu closed front DChildRestoreTreeFrame\n")) << run.log;
  EXPECT_FALSE(has(run.log, "GAVE UP WAITING")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}
