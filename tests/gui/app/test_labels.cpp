// Words that fit and help that answers: vldgui run against the test server
// under a window manager, on the 1024x768 and the 1920x1080 screen of the
// test display, with the robot opening every window and dialog it can
// reach from the menus (the sign-on, every page of Preferences, the work
// windows, the utilities). In each it measures every label, check box,
// radio button, button and list header against its control, presses F1 on
// every control and its Help button, and looks up every help context asked
// for in the help file. Beside that, every help context the windows' code
// names is looked up in the help file.

#include "app_support.h"
#include "afxcview.h"
#include "afxdlgs.h"
#include "guiprompt.h"
#include "guiwin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

using vldguitest::GuiRun;
using vldguitest::Script;
using vldguitest::WindowManager;

namespace {

constexpr const char *kHelpFile = "vdchenu.hlp";

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

std::string lines(const std::string &log, const std::string &prefix) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out += line + "\n";
  return out;
}

CMDIChildWnd *activeChild() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
  return mdi ? mdi->MDIGetActive() : nullptr;
}

CWnd *hubView() {
  CMDIChildWnd *c = activeChild();
  return c ? c->GetActiveView() : nullptr;
}

// What the robot found in one window: the controls whose text does not fit,
// and how many it measured.
struct Walk {
  std::vector<std::string> misfits;
  int measured = 0;
};

// The column headers of a report list whose text begins within what the
// list shows but ends past its right edge, as "'Header' at L+N>W " each: a
// header read as "Modifie".
std::string cutByTheEdge(CListCtrl &list) {
  constexpr int kTextRoom = 4;  // the header's own edge before its text
  CHeaderCtrl *header = list.GetHeaderCtrl();
  CRect client;
  list.GetClientRect(&client);
  CClientDC dc(&list);
  if (CFont *font = list.GetFont()) dc.SelectObject(font);
  std::string cut;
  int left = 0;
  for (int i = 0; header && i < header->GetItemCount(); ++i) {
    char text[128] = "";
    HDITEM item{};
    item.mask = HDI_WIDTH | HDI_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    if (!header->GetItem(i, &item)) continue;
    const int need = kTextRoom + static_cast<int>(dc.GetTextExtent(text).cx);
    if (left < client.Width() && left + need > client.Width())
      cut += "'" + std::string(text) + "' at " + std::to_string(left) + "+" + std::to_string(need) + ">" +
             std::to_string(client.Width()) + " ";
    left += item.cxy;
  }
  return cut;
}

// Measures every shown control under w (and below it) and presses F1 on
// each; each Help button is pressed too.
void walkControls(CWnd *w, const std::string &where, Walk &walk) {
  for (CWnd *c : w->GetChildren()) {
    if (!c->IsWindowVisible()) continue;
    AfxTextFit fit;
    if (AfxTestTextFit(c, &fit) && !fit.text.empty()) {
      ++walk.measured;
      if (fit.need > fit.have || fit.needHeight > fit.haveHeight)
        walk.misfits.push_back(where + ": " + fit.kind + " " + std::to_string(c->GetDlgCtrlID()) + " '" + fit.text +
                               "' needs " + std::to_string(fit.need) + "x" + std::to_string(fit.needHeight) +
                               " has " + std::to_string(fit.have) + "x" + std::to_string(fit.haveHeight));
    }
    CListCtrl *list = dynamic_cast<CListCtrl *>(c);
    if (auto *view = dynamic_cast<CListView *>(c)) list = &view->GetListCtrl();
    if (list && list->GetHeaderCtrl() && list->GetHeaderCtrl()->GetItemCount() > 0) {
      walk.measured += list->GetHeaderCtrl()->GetItemCount();
      const std::string cut = vldguitest::cutColumns(*list) + cutByTheEdge(*list);
      if (!cut.empty()) walk.misfits.push_back(where + ": list " + std::to_string(c->GetDlgCtrlID()) + " " + cut);
    }
    if (const int id = c->GetDlgCtrlID(); id > 0) {
      HELPINFO info{sizeof(HELPINFO), 0, id, c->GetSafeHwnd(), 0, {0, 0}};
      c->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
      if (fit.kind == "button" && fit.text == "Help") CTestRobot::Click(w, id);
    }
    walkControls(c, where, walk);
  }
}

// Whether every shown control under w has its size.
bool laidOut(CWnd *w) {
  for (CWnd *c : w->GetChildren()) {
    CRect r;
    c->GetClientRect(&r);
    if (c->IsWindowVisible() && (r.Width() <= 0 || !laidOut(c))) return false;
  }
  return true;
}

// A window's layout seen as settled: what shows holds once more after the
// window system's pending work has run. A sheet's buttons can be hidden
// when first looked at and shown with no size by the events still queued
// (seen on a loaded machine): a walk must not measure them in between.
std::function<bool()> settled(std::function<bool()> shows) {
  return [shows]() {
    if (!shows()) return false;
    AfxPumpPending();
    return shows();
  };
}

// The shown button under w whose text is label, or null.
CWnd *buttonShowing(CWnd *w, const std::string &label) {
  for (CWnd *c : w->GetChildren()) {
    AfxTextFit fit;
    if (c->IsWindowVisible() && AfxTestTextFit(c, &fit) && fit.kind == "button" && fit.text == label) return c;
    if (CWnd *found = buttonShowing(c, label)) return found;
  }
  return nullptr;
}

// The window the user sees for the active modal loop: the dialog itself,
// or the work window a modal form of the main window belongs to.
CWnd *shownFor(CWnd *active) {
  if (active && (active->GetStyle() & WS_CHILD))
    if (CMDIChildWnd *c = activeChild()) return c;
  return active;
}

// Closes a modal window as the user does: by its Cancel button, else as
// Escape does.
void cancel(CWnd *w) {
  if (CWnd *button = buttonShowing(shownFor(w), "Cancel"))
    CTestRobot::Click(button->GetParent(), button->GetDlgCtrlID());
  else
    w->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// Walks the window and notes what it found: "MISFIT" per control cut,
// "WALKED name N" with the number measured, and "NO-TOPIC" per help
// context asked for that has no topic in the help file.
void walkAndNote(Script s, CWnd *w, const std::string &where) {
  if (!w) return s.note("MISSING " + where);
  const size_t asked = AfxHelpRecords().size();
  Walk walk;
  walkControls(w, where, walk);
  for (const std::string &m : walk.misfits) s.note("MISFIT " + m);
  s.note("WALKED " + where + " " + std::to_string(walk.measured));
  const std::vector<AfxHelpRecord> &records = AfxHelpRecords();
  std::set<DWORD_PTR> missing;
  for (size_t i = asked; i < records.size(); ++i)
    if (records[i].command == HELP_CONTEXT && AfxHelpTopicTitle(records[i].file.c_str(), records[i].data).empty())
      missing.insert(records[i].data & 0xFFFFu);
  for (DWORD_PTR context : missing) s.note("NO-TOPIC " + std::to_string(context) + " in " + where);
  if (const char *shots = std::getenv("VLD_SHOTS_DIR")) {
    std::string name = where;
    for (char &ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
    AfxSaveWindowPicture(w, (std::string(shots) + "/" + name + ".png").c_str());
  }
}

using Steps = std::shared_ptr<std::vector<std::function<void(std::function<void()>)>>>;

// Runs the steps one after the other: each is given what runs next.
void runSteps(Steps steps, size_t at) {
  if (at < steps->size()) (*steps)[at]([steps, at]() { runSteps(steps, at + 1); });
}

// The control with this id under w, at any depth, or null.
CWnd *control(CWnd *w, int id) {
  for (CWnd *c : w->GetChildren()) {
    if (c->GetDlgCtrlID() == id) return c;
    if (CWnd *found = control(c, id)) return found;
  }
  return nullptr;
}

// The dialog that open shows over the active window: walked once laid
// out, then cancelled; then next.
void walkDialogOpenedBy(Script s, const std::string &name, std::function<void()> open, std::function<void()> next) {
  CWnd *before = CTestRobot::Active();
  s.robot->Then([s, before, name, next]() {
    vldguitest::whenReady(
        s,
        settled([before]() {
          CWnd *a = CTestRobot::Active();
          return a && a != before && a->IsWindowVisible() && laidOut(a);
        }),
        [s, before, name, next]() {
          CWnd *a = CTestRobot::Active();
          if (a == before) {
            s.note("NOT-OPENED " + name);
            return next();
          }
          walkAndNote(s, shownFor(a), name);
          AfxTestHelpKey(VK_ESCAPE);
          cancel(a);
          next();
        },
        name, 15000);
  });
  open();
}

// The dialogs the buttons of a work window open, one after the other.
void walkDialogsOf(Script s, CWnd *window, const std::string &name, std::vector<std::pair<int, std::string>> buttons,
                   size_t at, std::function<void()> next) {
  if (at >= buttons.size()) return next();
  const auto [id, dialog] = buttons[at];
  s.robot->Then([s, window, name, buttons, at, next, id = id, dialog = dialog]() {
    walkDialogOpenedBy(
        s, name + " - " + dialog,
        [window, id]() {
          if (CWnd *button = control(window, id)) CTestRobot::Click(button->GetParent(), id);
        },
        [s, window, name, buttons, at, next]() { walkDialogsOf(s, window, name, buttons, at + 1, next); });
  });
}

// A work window the main window's command opens: walked once shown with
// the dialogs its buttons open, then closed.
std::function<void(std::function<void()>)> child(Script s, UINT command, const std::string &name,
                                                 std::vector<std::pair<int, std::string>> dialogs = {}) {
  return [s, command, name, dialogs](std::function<void()> next) {
    s.robot->Then([s, command, name, dialogs, next]() {
      CTestRobot::Menu(AfxGetMainWnd(), command);
      vldguitest::whenReady(
          s,
          settled([]() {
            CMDIChildWnd *c = activeChild();
            return c && c->GetActiveView() && c->IsWindowVisible() &&
                   !dynamic_cast<DHubNormalView *>(c->GetActiveView()) && laidOut(c);
          }),
          [s, name, dialogs, next]() {
            CMDIChildWnd *c = activeChild();
            if (!c || dynamic_cast<DHubNormalView *>(c->GetActiveView())) {
              s.note("NOT-OPENED " + name);
              return next();
            }
            walkAndNote(s, c, name);
            AfxTestHelpKey(VK_ESCAPE);
            walkDialogsOf(s, c, name, dialogs, 0, [s, next]() {
              s.robot->Then([s, next]() {
                if (CMDIChildWnd *open = activeChild()) open->SendMessage(WM_CLOSE);
                s.robot->Then(next);
              });
            });
          },
          name, 30000);
    });
  };
}

// A modal dialog the main window's command opens: walked once shown, then
// cancelled.
std::function<void(std::function<void()>)> modal(Script s, UINT command, const std::string &name) {
  return [s, command, name](std::function<void()> next) {
    s.robot->Then([s, command, name, next]() {
      walkDialogOpenedBy(s, name, [command]() { CTestRobot::Menu(AfxGetMainWnd(), command); }, next);
    });
  };
}

// Walks the pages of the preferences sheet from page on, each once it and
// the sheet's buttons are laid out, then cancels the sheet.
void walkPages(Script s, CPropertySheet *sheet, int page, std::function<void()> next) {
  if (page >= sheet->GetPageCount()) {
    AfxTestHelpKey(VK_ESCAPE);
    CTestRobot::Click(sheet, IDCANCEL);
    return next();
  }
  sheet->SetActivePage(page);
  vldguitest::whenReady(
      s,
      settled([sheet]() {
        CPropertyPage *p = sheet->GetActivePage();
        return p && p->IsWindowVisible() && laidOut(sheet);
      }),
      [s, sheet, page, next]() {
        CString caption;
        if (CPropertyPage *p = sheet->GetActivePage()) p->GetWindowText(caption);
        walkAndNote(s, sheet, "Preferences " + std::to_string(page) + " " + caption.str());
        AfxTestHelpKey(VK_ESCAPE);
        walkPages(s, sheet, page + 1, next);
      },
      "the preferences page " + std::to_string(page), 15000);
}

// The preferences sheet: every page in turn, with the sheet's buttons.
std::function<void(std::function<void()>)> preferences(Script s) {
  return [s](std::function<void()> next) {
    s.robot->Then([s, next]() {
      s.robot->Then([s, next]() {
        auto *sheet = dynamic_cast<CPropertySheet *>(CTestRobot::Active());
        if (!sheet) {
          s.note("NOT-OPENED Preferences");
          return next();
        }
        walkPages(s, sheet, 0, next);
      });
      CTestRobot::Menu(AfxGetMainWnd(), 32772);
    });
  };
}

class LabelsTest : public ::testing::TestWithParam<int> {
 protected:
  vldguitest::GuiRunner runner;
};

// On either screen, every text of every window the robot reaches fits its
// control, and every help context the windows ask for has its topic.
TEST_P(LabelsTest, EveryTextFitsItsControlAndEveryHelpContextHasATopic) {
  const int screen = GetParam();
  const char *display = std::getenv("DISPLAY");
  ASSERT_TRUE(display);
  const std::string base = display;
  const std::string shown = screen == 0 ? base : base.substr(0, base.find('.', base.find(':'))) + ".1";
  setenv("DISPLAY", shown.c_str(), 1);
  struct Restore {
    std::string display;
    ~Restore() { setenv("DISPLAY", display.c_str(), 1); }
  } restore{base};
  auto server = vldguitest::startTestServer(static_cast<uint16_t>(25100 + 200 * screen));
  ASSERT_TRUE(server);
  runner.writeOptions(vldguitest::serverOptions(*server));
  const std::string drive = runner.file("d");
  std::filesystem::create_directories(drive + "/data");
  vldtest::writeFile(drive + "/data/a file.txt", "a file");
  runner.setEnv("VLDPLAT_DRIVES", "C=" + runner.file("c") + ",label=SYSTEM;D=" + drive + ",type=NTFS,label=DATA");
  std::filesystem::create_directories(runner.file("c"));
  if (const char *shots = std::getenv("VLD_SHOTS_DIR")) {
    const std::string folder = std::string(shots) + "/" + (screen == 0 ? "1024x768" : "1920x1080");
    std::filesystem::create_directories(folder);
    runner.setEnv("VLD_SHOTS_DIR", folder);
  }
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << "openbox is needed on the test's display (scripts/deps installs it)";
  GuiRun run = runner.run({}, [&](Script &s) {
    s.robot->Then([s]() {
      walkAndNote(s, CTestRobot::Active(), "Sign On");
      AfxTestHelpKey(VK_ESCAPE);
      CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, "secret");
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    vldguitest::whenReady(
        s, []() { return dynamic_cast<DHubNormalView *>(hubView()) && hubView()->IsWindowVisible(); },
        [s]() {
          auto steps = std::make_shared<std::vector<std::function<void(std::function<void()>)>>>();
          steps->push_back(preferences(s));
          steps->push_back(child(s, 32825, "Delete Archive Data", {{1752, "Estimate"}}));
          steps->push_back(child(s, 32784, "Backup", {{1165, "Options"}}));
          steps->push_back(child(s, 32787, "Archive", {{1248, "Options"}}));
          steps->push_back(child(s, 32785, "Restore", {{1737, "Point in Time"}, {1282, "Options"}}));
          steps->push_back(child(s, 32788, "Retrieve", {{1525, "Options"}}));
          steps->push_back(child(s, 32790, "Access Authorisation"));
          steps->push_back(child(s, 32792, "Policy Information"));
          steps->push_back(modal(s, 32793, "Delete File Spaces"));
          steps->push_back(modal(s, 32830, "Connection Information"));
          steps->push_back(modal(s, 32789, "Change Password"));
          steps->push_back(modal(s, 32791, "Act on Node"));
          steps->push_back(modal(s, 32826, "Back Up Registry"));
          steps->push_back(modal(s, 32838, "Back Up Event Logs"));
          steps->push_back(modal(s, 32827, "Restore Registry"));
          steps->push_back(modal(s, 32839, "Restore Event Logs"));
          steps->push_back(modal(s, 57664, "About"));
          steps->push_back([s](std::function<void()>) {
            s.robot->Then([]() { CTestRobot::Menu(AfxGetMainWnd(), 57665); });
          });
          walkAndNote(s, AfxGetMainWnd(), "Main");
          AfxTestHelpKey(VK_ESCAPE);
          runSteps(steps, 0);
        },
        "the hub");
  }, {}, 600000);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  for (const char *window : {"Sign On", "Main", "Preferences 3", "Delete Archive Data", "Backup", "Restore",
                             "Access Authorisation"})
    EXPECT_TRUE(has(run.log, std::string("WALKED ") + window + " ")) << window << "\n" << run.log;
  EXPECT_EQ(lines(run.log, "MISFIT "), "") << run.log;
  EXPECT_EQ(lines(run.log, "NO-TOPIC "), "") << run.log;
  EXPECT_FALSE(has(run.log, "GAVE UP")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

INSTANTIATE_TEST_SUITE_P(Screens, LabelsTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return info.param == 0 ? std::string("At1024x768") : std::string("At1920x1080");
                         });

// Every help context the windows' code names (a help id written out, or
// the help bit plus a number) has its topic in the help file.
TEST(HelpContextsTest, EveryContextTheWindowsCodeNamesHasATopic) {
  const char *source = std::getenv("VLD_TEST_SOURCE_DIR");
  const char *binary = std::getenv("VLD_TEST_BINARY_DIR");
  ASSERT_TRUE(source && binary);
  setenv("VLDPLAT_LIBPATH", (std::string(binary) + "/client/gui").c_str(), 1);
  ASSERT_FALSE(AfxHelpTopicTitle(kHelpFile, 0x80000000u).empty()) << "no help file " << kHelpFile;
  const std::regex written(R"(0x8000([0-9A-Fa-f]{4})[uUlL]*\b)");
  const std::regex added(R"(GUI_HELP_BASE\s*[+|]\s*([0-9]+)\b)");
  std::map<unsigned, std::string> contexts;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(std::string(source) + "/client/gui")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), written); it != std::sregex_iterator(); ++it)
      contexts.emplace(static_cast<unsigned>(std::stoul((*it)[1].str(), nullptr, 16)), name);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), added); it != std::sregex_iterator(); ++it)
      contexts.emplace(static_cast<unsigned>(std::stoul((*it)[1].str())) & 0xFFFFu, name);
  }
  EXPECT_GT(contexts.size(), 100u);
  std::string missing;
  for (const auto &[context, file] : contexts)
    if (AfxHelpTopicTitle(kHelpFile, 0x80000000u | context).empty())
      missing += std::to_string(context) + " (" + file + ") ";
  EXPECT_EQ(missing, "");
}

}  // namespace

namespace {

struct Compiled {
  int status = -1;
  std::string errors;
};

// Compiles a help source with the build's help compiler into folder/name.
Compiled compileHelp(const std::string &folder, const std::string &name, const std::string &source) {
  const char *binary = std::getenv("VLD_TEST_BINARY_DIR");
  vldtest::writeFile(folder + "/source.help", source);
  const std::string command = std::string(binary ? binary : ".") + "/client/cli/hlpcomp '" + folder +
                              "/source.help' '" + folder + "/" + name + "' 2>'" + folder + "/errors.txt'";
  Compiled c;
  const int raw = std::system(command.c_str());
  c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  c.errors = vldtest::readFile(folder + "/errors.txt");
  return c;
}

// A topic answers its number and every context it lists (by the low 16
// bits, written in decimal or hex); a context nobody answers has no topic;
// a file without an index by context answers by the topics' numbers alone;
// a context two topics claim is refused with the line of each.
TEST(HelpContextsTest, OneTopicAnswersEveryContextItListsAndNoContextTwoTopics) {
  vldtest::TempDir dir;
  setenv("VLDPLAT_LIBPATH", dir.path().c_str(), 1);
  Compiled c = compileHelp(dir.path(), "many.hlp",
                           "width 20\nindex contexts\ntopic 0 Contents\ntext\n"
                           "topic 1777 Signing on\ncontexts 1000 0x800003ED\ncontexts 1822\ntext\n"
                           "topic 1770 Backup\ntext\n");
  ASSERT_EQ(c.status, 0) << c.errors;
  const struct {
    DWORD_PTR context;
    const char *title;
  } cases[] = {{0x80000000u, "Contents"}, {0x800006F1u, "Signing on"}, {0x800003E8u, "Signing on"},
               {0x800003EDu, "Signing on"}, {0x8000071Eu, "Signing on"}, {0x800006EAu, "Backup"},
               {0x80000700u, ""},           {1005, "Signing on"}};
  for (const auto &k : cases) EXPECT_EQ(AfxHelpTopicTitle("many.hlp", k.context), k.title) << k.context;

  c = compileHelp(dir.path(), "kinds.hlp", "width 20\ntopic 0 Contents\ntext\ntopic 1777 Signing on\ntext\n");
  ASSERT_EQ(c.status, 0) << c.errors;
  EXPECT_EQ(AfxHelpTopicTitle("kinds.hlp", 0x800006F1u), "Signing on");
  EXPECT_EQ(AfxHelpTopicTitle("kinds.hlp", 0x800003EDu), "");

  c = compileHelp(dir.path(), "twice.hlp",
                  "width 20\nindex contexts\ntopic 0 Contents\ncontexts 1005\ntext\n"
                  "topic 1777 Signing on\ncontexts 1000 1005\ntext\n");
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(has(c.errors, "line 7: context 1005 is answered already (line 4)")) << c.errors;
  c = compileHelp(dir.path(), "word.hlp", "width 20\nindex contexts\ntopic 0 Contents\ncontexts 10x5\ntext\n");
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(has(c.errors, "line 4: a context that is not a number")) << c.errors;
}

}  // namespace
