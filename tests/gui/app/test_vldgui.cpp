// vldgui as a user runs it, under Xvfb against the test server: the splash
// with its progress texts, the sign-on dialog answered by the robot, the
// hub, the About box, Exit; a wrong password, a failed sign-on, expired and
// changed passwords, and an unknown option.

#include "app_support.h"
#include "guiapp.h"
#include "guihooks.h"
#include "guiprompt.h"
#include "guitrace.h"
#include "guiwin.h"
#include "selwin.h"
#include "afxdlgs.h"
#include "procopts.h"
#include "session.h"
#include "testserver.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>
#include <thread>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <unistd.h>

using vldguitest::GuiRun;
using vldguitest::Script;
using vldguitest::serverOptions;
using vldguitest::startTestServer;

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// The main frame, once the application loop runs.
CWnd *mainFrame() { return AfxGetMainWnd(); }

// Notes the sign-on dialog's node name and what the splash shows behind it.
void noteSplash(Script &s) {
  s.note("SIGNON-DIALOG node=" + vldguitest::dialogText(guiids::kNodeEdit));
  CString text;
  if (CWnd *line = guiSplash() ? CTestRobot::Find(guiSplash(), guiids::kAboutText) : nullptr) line->GetWindowText(text);
  s.note("SPLASH " + text.str());
}

void signOn(Script &s, const char *password) {
  s.robot->Then([s, password]() mutable {
    noteSplash(s);
    CTestRobot::Type(CTestRobot::Active(), guiids::kPasswordEdit, password);
    CTestRobot::Click(CTestRobot::Active(), IDOK);
  });
}

void exitByMenu(Script &s) {
  s.robot->Then([s]() { CTestRobot::Menu(mainFrame(), 57665); });
}

// In the About box: notes its version line, closes it and leaves by the
// File menu.
void aboutThenExit(Script s) {
  s.robot->Then([s]() {
    CWnd *active = CTestRobot::Active();
    if (!dynamic_cast<DAboutDialog *>(active)) {
      s.note("ABOUT missing");
      return;
    }
    s.note("ABOUT " + vldguitest::dialogText(guiids::kAboutText));
    CTestRobot::Click(active, IDOK);
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 57665); });
  });
}

// Each pump of start-up notes the splash's text when it changed: the texts
// the user sees while the program comes up, in their order, and whether the
// splash is visible. With clickAt, the user clicks the splash once that text
// shows.
void noteSplashTexts(Script &s, const char *clickAt = nullptr) {
  static const char *click;
  click = clickAt;
  static std::function<void(const std::string &)> note;
  static std::string last;
  note = s.note;
  guiSetYieldSeams({nullptr,
                    []() -> int {
                      CString text;
                      if (CWnd *line = guiSplash() ? CTestRobot::Find(guiSplash(), guiids::kAboutText) : nullptr)
                        line->GetWindowText(text);
                      if (guiSplash() && text.str() != last) {
                        last = text.str();
                        note("SPLASH-TEXT " + last + (guiSplash()->IsWindowVisible() ? "" : " (hidden)"));
                        if (click && last == click) {
                          // On the splash's picture, which leaves the click to the splash.
                          CRect r;
                          if (CWnd *picture = CTestRobot::Find(guiSplash(), 1288)) picture->GetWindowRect(&r);
                          CPoint centre(r.left + r.Width() / 2, r.top + r.Height() / 2);
                          guiSplash()->ScreenToClient(&centre);
                          CTestRobot::ClickAt(guiSplash(), centre);
                        }
                      }
                      return AfxHasPendingMessage() ? 1 : 0;
                    },
                    nullptr});
}

// The first line of what the help window shows (the topic's title), or
// "none" when it is not shown.
std::string shownHelp() {
  const std::string text = AfxShownHelp();
  return text.empty() ? std::string("none") : text.substr(0, text.find('\n'));
}

class VldguiTest : public ::testing::Test {
 protected:
  vldguitest::GuiRunner runner;
};

TEST_F(VldguiTest, SignsOnShowsTheHubAndAboutAndExitsWithZero) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  const std::string picture = runner.file("hub.png");
  GuiRun run = runner.run({}, [&](Script &s) {
    noteSplashTexts(s);
    signOn(s, "secret");
    s.robot->Then([s, picture]() {
      CWnd *main = mainFrame();
      CString title;
      main->GetWindowText(title);
      s.note("MAIN " + title.str());
      s.note(std::string("SPLASH-GONE ") + (guiSplash() ? "no" : "yes"));
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(main);
      CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
      CView *view = child ? child->GetActiveView() : nullptr;
      s.note(std::string("HUB ") + (view ? view->GetRuntimeClass()->m_lpszClassName : "none") + " " +
             (child && child->IsWindowVisible() ? "visible" : "hidden"));
      if (view && CTestRobot::Find(view, guiids::kHubBackup)) s.note("HUB-BUTTONS");
      AfxSaveWindowPicture(main, picture.c_str());
      // The menu command runs the About box at once; its loop plays the
      // steps queued before it.
      aboutThenExit(s);
      CTestRobot::Menu(main, 57664);
    });

  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "SIGNON-DIALOG node=NODE1")) << run.log;
  EXPECT_TRUE(has(run.log, "SPLASH Connecting to the Server...")) << run.log;
  EXPECT_TRUE(has(run.log, "SPLASH-TEXT Starting Up...\nSPLASH-TEXT Reading Options...\nSPLASH-TEXT Connecting to "
                           "the Server...\n"))
      << run.log;
  EXPECT_TRUE(has(run.log, "SPLASH-GONE yes")) << run.log;
  EXPECT_TRUE(has(run.log, "MAIN Backup-Archive Client")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB DHubNormalView visible")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB-BUTTONS")) << run.log;
  EXPECT_TRUE(has(run.log, "ABOUT Version 3, Release 1, Level 0.6Q")) << run.log;
  EXPECT_FALSE(has(run.log, "BOX")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
  EXPECT_EQ(server->authFailures(), 0);
  EXPECT_FALSE(has(run.stderrText, "secret"));
  if (const char *keep = std::getenv("VLDGUI_HUB_PICTURE")) {
    std::string cmd = "cp '" + picture + "' '" + keep + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

// A click on the splash hides it; start-up goes on and its later texts
// still go to the hidden splash, which is gone once the hub is up.
TEST_F(VldguiTest, ClickedSplashHidesAndStartUpGoesOn) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    noteSplashTexts(s, "Starting Up...");
    signOn(s, "secret");
    s.robot->Then([s]() {
      s.note(std::string("SPLASH-GONE ") + (guiSplash() ? "no" : "yes"));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "SPLASH-TEXT Starting Up...\nSPLASH-TEXT Reading Options... (hidden)\n"
                           "SPLASH-TEXT Connecting to the Server... (hidden)\n"))
      << run.log;
  EXPECT_TRUE(has(run.log, "SPLASH Connecting to the Server...")) << run.log;
  EXPECT_TRUE(has(run.log, "SPLASH-GONE yes")) << run.log;
}

// A wrong password is asked again, in the dialog of the password alone;
// after the last try the box of the sign-on's return code shows, and the
// hub comes up all the same.
TEST_F(VldguiTest, WrongPasswordAsksAgainThenShowsTheFailureAndStillTheHub) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "wrong");
    for (int i = 0; i < 2; ++i)
      s.robot->Then([s]() {
        s.note("PROMPT " + std::to_string(CTestRobot::Find(CTestRobot::Active(), guiids::kPromptEdit) != nullptr));
        CTestRobot::Type(CTestRobot::Active(), guiids::kPromptEdit, "wrong");
        CTestRobot::Click(CTestRobot::Active(), IDOK);
      });
    s.robot->Then([s]() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
      CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
      s.note(std::string("HUB ") + (child && child->IsWindowVisible() ? "visible" : "missing"));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "PROMPT 1\nPROMPT 1")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB visible")) << run.log;
  // Each refused try is told (the core's wrong-password notice), and the
  // sign-on's own failure once more at the end.
  size_t boxes = 0;
  for (size_t at = run.log.find("VEQ5085E"); at != std::string::npos; at = run.log.find("VEQ5085E", at + 1)) ++boxes;
  EXPECT_EQ(boxes, 4u) << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ5085E The password is not correct")) << run.log;
  EXPECT_EQ(server->authFailures(), 3);
}

// Escape in the help window closes the help window only; the sign-on
// dialog stays, and the field it opened on has the focus again, also when
// the help came from its Help button: the password typed next signs on.
TEST_F(VldguiTest, EscapeInTheHelpWindowClosesTheHelpOnlyAndTheFocusReturnsToThePassword) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    s.robot->Then([s]() {
      CWnd *dlg = CTestRobot::Active();
      CTestRobot::Key(CTestRobot::Find(dlg, guiids::kPasswordEdit), VK_F1);
      s.note("F1 " + shownHelp());
      AfxTestHelpKey(VK_ESCAPE);
      s.note("ESCAPE " + shownHelp());
      s.note(std::string("DIALOG ") + (CTestRobot::Active() == dlg ? "stays" : "gone"));
      CWnd *helpButton = CTestRobot::Find(dlg, 1777);
      helpButton->SetFocus();
      CTestRobot::Click(dlg, 1777);
      s.note("BUTTON " + shownHelp());
      AfxTestHelpKey(VK_ESCAPE);
      CWnd *focus = CWnd::GetFocus();
      s.note("FOCUS " + std::to_string(focus ? focus->GetDlgCtrlID() : 0));
      // Enter on the focused Help button is the Help button's, not Sign On's.
      helpButton->SetFocus();
      CTestRobot::Key(helpButton, VK_RETURN);
      s.note("ENTER-ON-HELP " + shownHelp() + (CTestRobot::Active() == dlg ? " dialog stays" : " dialog gone"));
      AfxTestHelpKey(VK_ESCAPE);
      CTestRobot::Type(dlg, guiids::kPasswordEdit, "secret");
      CTestRobot::Key(CWnd::GetFocus(), VK_RETURN);
    });
    s.robot->Then([s]() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
      s.note(std::string("HUB ") + (mdi && mdi->MDIGetActive() ? "shown" : "missing"));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "F1 none")) << run.log;
  EXPECT_TRUE(has(run.log, "ESCAPE none\nDIALOG stays\n")) << run.log;
  EXPECT_TRUE(has(run.log, "BUTTON Signing on")) << run.log;
  EXPECT_TRUE(has(run.log, "ENTER-ON-HELP Signing on dialog stays\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FOCUS " + std::to_string(guiids::kPasswordEdit) + "\n")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB shown")) << run.log;
  EXPECT_FALSE(has(run.log, "BOX ")) << run.log;
  EXPECT_EQ(server->authFailures(), 0);
}

// The help window over the Sign On dialog does not take the keyboard from
// it (the dialog is modal): Escape pressed in the dialog while the help
// shows closes the help only, and the dialog stays to sign on.
TEST_F(VldguiTest, EscapeInTheSignOnWhileTheHelpShowsClosesTheHelpOnly) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    s.robot->Then([s]() {
      CWnd *dlg = CTestRobot::Active();
      CWnd *password = CTestRobot::Find(dlg, guiids::kPasswordEdit);
      CTestRobot::Key(password, VK_F1);
      s.note("F1 " + shownHelp());
      CTestRobot::Key(password, VK_ESCAPE);
      s.note("ESCAPE " + shownHelp());
      s.note(std::string("DIALOG ") + (CTestRobot::Active() == dlg ? "stays" : "gone"));
      CTestRobot::Type(dlg, guiids::kPasswordEdit, "secret");
      CTestRobot::Key(password, VK_RETURN);
    });
    s.robot->Then([s]() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
      s.note(std::string("HUB ") + (mdi && mdi->MDIGetActive() ? "shown" : "missing"));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "F1 none")) << run.log;
  EXPECT_TRUE(has(run.log, "ESCAPE none\nDIALOG stays\n")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB shown")) << run.log;
  EXPECT_FALSE(has(run.log, "BOX ")) << run.log;
  EXPECT_EQ(server->authFailures(), 0);
}

// Help > Online Books with a BOOKS option whose program is missing: the
// box names the program and the option it comes from.
TEST_F(VldguiTest, OnlineBooksThatCannotRunNameTheProgramAndTheOption) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  const std::string books = runner.file("no-books-here");
  runner.writeOptions(serverOptions(*server) + "BOOKS " + books + "\n");
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32833); });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "VEQ5055E The file was not found.")) << run.log;
  EXPECT_TRUE(has(run.log, "The BOOKS option names \"" + books + "\".")) << run.log;
}

// Cancelling the sign-on: the box of return code 101 and the hub.
TEST_F(VldguiTest, CancelledSignOnStillShowsTheHub) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    s.robot->Then([]() { CTestRobot::Click(CTestRobot::Active(), IDCANCEL); });
    s.robot->Then([s]() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
      s.note(std::string("HUB ") + (mdi && mdi->MDIGetActive() ? "shown" : "missing"));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "HUB shown")) << run.log;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ5053E")) << run.log;
}

TEST_F(VldguiTest, UnknownOptionEndsWithTheBoxOfItsCodeAndStatus109) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({"-nosuchoption=1"}, [](Script &) {});
  EXPECT_EQ(run.exitCode, 109) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.stderrText, "The command-line argument")) << run.stderrText;
  EXPECT_TRUE(has(run.stderrText, "-nosuchoption=1")) << run.stderrText;
  EXPECT_TRUE(has(run.log, "BOX Backup-Archive Client|VEQ5060E An option or an argument is not valid.")) << run.log;
  EXPECT_EQ(server->connectionsServed(), 0);
}

// An argument longer than the work buffer is refused whole, never cut.
TEST_F(VldguiTest, OverlongArgumentIsRefused) {
  runner.writeOptions("LANGUAGE AMENG\n");
  GuiRun run = runner.run({"-nodename=" + std::string(80, 'N')}, [](Script &) {});
  EXPECT_EQ(run.exitCode, 400 & 0xFF) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.stderrText, "The command-line argument")) << run.stderrText;
}

// The command line on its own: a password is taken (from an abbreviation
// of three letters) and wiped from the process's arguments; -NOT turns the
// trace off while -NO is an option name for the parser; an argument without
// a dash is refused with 400; OPTFILE is kept for the caller to read; the
// language library's code of each language name.
TEST_F(VldguiTest, CommandLineArguments) {
  GuiRun run = runner.runDialogs([](Script &s) {
    if (trInit() != 0) return;
    optionObject *o = new_optionObject(ctGUIBackup, nullptr);
    optSetCurrentObj(o);
    struct Case {
      std::vector<std::string> args;
    };
    const Case cases[] = {{{"-pas=Topsecret"}}, {{"-NOT"}}, {{"-NO"}}, {{"nodash"}},
                          {{"-nodename=node7", "-optfile=other.opt"}}};
    for (const Case &c : cases) {
      std::vector<std::string> copies = c.args;
      copies.insert(copies.begin(), "vldgui");
      std::vector<char *> argv;
      for (std::string &a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::string optFile = "-";
      const int rc = guiParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), &optFile);
      std::string line = "ARGS";
      for (size_t i = 1; i + 1 < argv.size(); ++i) line += std::string(" ") + argv[i];
      s.note(line + " rc=" + std::to_string(rc) + " optfile=" + optFile);
    }
    s.note(std::string("VALUES password=") + optGetValues(o)->curVerifier + " node=" +
           optGetValues(o)->machineName);
    for (const char *lang : {"ameng", "japan", "sch", "deu"}) s.note(std::string("LANG ") + lang + "=" + guiLanguageCode(lang));
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "ARGS -pas= rc=0 optfile=-")) << run.log;
  EXPECT_TRUE(has(run.log, "ARGS -NOT rc=0")) << run.log;
  EXPECT_FALSE(has(run.log, "ARGS -NO rc=0")) << run.log;
  EXPECT_TRUE(has(run.log, "ARGS nodash rc=400")) << run.log;
  EXPECT_TRUE(has(run.log, "ARGS -nodename=node7 -optfile=other.opt rc=0 optfile=other.opt")) << run.log;
  EXPECT_TRUE(has(run.log, "VALUES password=TOPSECRET node=NODE7")) << run.log;
  EXPECT_TRUE(has(run.stderrText, "nodash")) << run.stderrText;
  EXPECT_TRUE(has(run.stderrText, "-NO")) << run.stderrText;
  EXPECT_TRUE(has(run.log, "LANG ameng=enu\nLANG japan=jpn\nLANG sch=chs\nLANG deu=deu")) << run.log;
}

// Without its message repository the program says so in a box of fixed
// text and leaves with the repository's return code.
TEST_F(VldguiTest, MissingMessageRepositoryIsReportedInABox) {
  runner.writeOptions("LANGUAGE AMENG\n");
  runner.setEnv("VLD_DIR", runner.file("empty"));
  GuiRun run = runner.run({}, [](Script &) {});
  EXPECT_EQ(run.exitCode, 610 & 0xFF) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "The message repository could not be opened")) << run.log;
}

TEST_F(VldguiTest, ExpiredPasswordIsChangedThroughItsDialog) {
  auto server = startTestServer(20000, true);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([s]() {
      s.note("CHANGE " + vldguitest::dialogText(1316));
      CWnd *d = CTestRobot::Active();
      CTestRobot::Type(d, guiids::kCurrentEdit, "secret");
      CTestRobot::Type(d, guiids::kNewEdit, "fresh1");
      CTestRobot::Type(d, guiids::kAgainEdit, "FRESH1");
      CTestRobot::Click(d, IDOK);
    });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "CHANGE Your Password Has Expired")) << run.log;
  EXPECT_TRUE(has(run.log, "The password was changed.")) << run.log;
  auto node = server->store().findNode("NODE1");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->password, "FRESH1");
}

// Change Password from the Utilities menu after sign-on; mismatching new
// passwords keep the dialog open with message 5009.
TEST_F(VldguiTest, ChangePasswordFromTheMenu) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32789); });
    s.robot->Then([s]() {
      s.note("CHANGE " + vldguitest::dialogText(1316));
      CWnd *d = CTestRobot::Active();
      CTestRobot::Type(d, guiids::kCurrentEdit, "secret");
      CTestRobot::Type(d, guiids::kNewEdit, "other2");
      CTestRobot::Type(d, guiids::kAgainEdit, "mismatch");
      CTestRobot::Click(d, IDOK);
    });
    s.robot->Then([s]() {
      CWnd *d = CTestRobot::Active();
      s.note("STILL-OPEN " + std::to_string(CTestRobot::Find(d, guiids::kAgainEdit) != nullptr));
      CTestRobot::Type(d, guiids::kAgainEdit, "other2");
      CTestRobot::Click(d, IDOK);
    });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "CHANGE Change Password")) << run.log;
  EXPECT_TRUE(has(run.log, "STILL-OPEN 1")) << run.log;
  EXPECT_TRUE(has(run.log, "The new passwords do not match")) << run.log;
  EXPECT_TRUE(has(run.log, "The password was changed.")) << run.log;
  auto node = server->store().findNode("NODE1");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->password, "OTHER2");
}

// Where the text (with its terminator) lies on this thread's stack between
// the caller's frame and the stack's start: the copies that the frames
// still running hold. Read byte by byte, past the sanitizer's guards.
__attribute__((no_sanitize_address, noinline)) std::vector<const char *> stackCopies(const char *text) {
  std::vector<const char *> found;
  pthread_attr_t attr;
  void *base = nullptr;
  size_t size = 0;
  if (!text || !*text || pthread_getattr_np(pthread_self(), &attr) != 0) return found;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  const size_t n = std::strlen(text) + 1;
  const char *end = static_cast<const char *>(base) + size;
  for (const char *p = static_cast<const char *>(__builtin_frame_address(0)); p + n <= end; ++p) {
    size_t i = 0;
    while (i < n && p[i] == text[i]) ++i;
    if (i == n) found.push_back(p);
  }
  return found;
}

__attribute__((no_sanitize_address)) bool holds(const char *at, const std::string &text) {
  for (size_t i = 0; i <= text.size(); ++i)
    if (at[i] != text.c_str()[i]) return false;
  return true;
}

// The menu's password change copies the current password for the change;
// once the change is done no copy of it is left where the frames that ran
// the change kept it while the dialog was up.
TEST_F(VldguiTest, PasswordChangeLeavesNoCopyOfTheCurrentPassword) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    static std::vector<const char *> copies;
    static std::string current;
    signOn(s, "secret");
    s.robot->Then([s]() {
      // The dialog comes up inside the change and plays this step.
      s.robot->Then([s]() {
        sessObj *session = guiStatObj() ? guiStatObj()->GetSession() : nullptr;
        const char *pw = session ? session->sessGetPassword(session) : nullptr;
        current = pw ? pw : "";
        copies = stackCopies(current.c_str());
        s.note("COPIES-DURING " + std::to_string(copies.size()));
        CWnd *d = CTestRobot::Active();
        CTestRobot::Type(d, guiids::kCurrentEdit, "secret");
        CTestRobot::Type(d, guiids::kNewEdit, "other2");
        CTestRobot::Type(d, guiids::kAgainEdit, "other2");
        CTestRobot::Click(d, IDOK);
      });
      // The menu item's code, straight to the dispatcher: the places are
      // looked at before any other call can reuse them.
      guiApp()->Dispatcher()->cgMessage(gcode::kChangePassword, 0);
      size_t left = 0;
      for (const char *at : copies) left += holds(at, current) ? 1 : 0;
      s.note("COPIES-LEFT " + std::to_string(left));
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "The password was changed.")) << run.log;
  EXPECT_FALSE(has(run.log, "COPIES-DURING 0\n")) << run.log;
  EXPECT_TRUE(has(run.log, "COPIES-LEFT 0\n")) << run.log;
}

// With the trace file "CONSOLE" the trace goes to the trace window from
// the moment the options name it: the window is up beside the hub with the
// trace's opening lines, the command line and the sign-on's session trace,
// but not the password given on the command line; its button stops the
// trace and says so.
TEST_F(VldguiTest, ConsoleTraceGoesToTheTraceWindow) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server) + "TRACEFILE CONSOLE\nTRACEFLAGS GENERAL SESSION VERBINFO\n");
  const std::string picture = runner.file("trace.png");
  GuiRun run = runner.run({"-pas=secret"}, [&](Script &s) {
    s.robot->Then([s, picture]() {
      DcgTraceCollector *c = guiTraceCollector();
      CWnd *w = c ? reinterpret_cast<CWnd *>(c->Window()) : nullptr;
      if (!w) {
        s.note("TRACE-WINDOW missing");
        CTestRobot::Menu(mainFrame(), 57665);
        return;
      }
      CString title, label;
      w->GetWindowText(title);
      CTestRobot::Find(w, guiids::kTraceToggle)->GetWindowText(label);
      s.note("TRACE-WINDOW " + title.str() + " visible=" + std::to_string(w->IsWindowVisible() != 0) + " button=" +
             label.str());
      auto *list = dynamic_cast<CListBox *>(CTestRobot::Find(w, guiids::kTraceList));
      std::string shown;
      for (int i = 0; list && i < list->GetCount(); ++i) {
        CString line;
        list->GetText(i, line);
        shown += line.str() + "\n";
      }
      std::string kept;
      for (int i = 0; i < c->Lines().Count(); ++i) kept += std::string(c->Lines().Get(i)) + "\n";
      s.note("LIST-BEGIN\n" + shown + "LIST-END");
      s.note("KEPT-BEGIN\n" + kept + "KEPT-END");
      AfxSaveWindowPicture(w, picture.c_str());
      CTestRobot::Click(w, guiids::kTraceToggle);
      CTestRobot::Find(w, guiids::kTraceToggle)->GetWindowText(label);
      s.note("TOGGLED tracing=" + std::to_string(c->IsTracing()) + " enabled=" + std::to_string(trIsEnabled()) +
             " button=" + label.str());
      CTestRobot::Menu(mainFrame(), 57665);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "TRACE-WINDOW Trace visible=1 button=Stop Tracing")) << run.log;
  const size_t listAt = run.log.find("LIST-BEGIN"), keptAt = run.log.find("KEPT-BEGIN");
  ASSERT_NE(listAt, std::string::npos) << run.log;
  ASSERT_NE(keptAt, std::string::npos) << run.log;
  const std::string shown = run.log.substr(listAt, keptAt - listAt), kept = run.log.substr(keptAt);
  EXPECT_TRUE(has(shown, "VELD client trace, version")) << shown;
  EXPECT_TRUE(has(kept, "VELD client trace, version")) << kept;
  // The command line and the session's sign-on were traced into the window.
  EXPECT_TRUE(has(shown, "Argument 1 is: '-PAS'")) << shown;
  EXPECT_TRUE(has(shown, "value: (6 characters)")) << shown;
  EXPECT_TRUE(has(shown, "Sign-on: the server asks for authentication")) << shown;
  EXPECT_FALSE(has(run.log, "secret") || has(run.log, "SECRET")) << run.log;
  EXPECT_EQ(server->authFailures(), 0);
  EXPECT_TRUE(has(run.log, "TOGGLED tracing=0 enabled=0 button=Start Tracing")) << run.log;
  // Nothing of it went to standard error.
  EXPECT_FALSE(has(run.stderrText, "VELD client trace")) << run.stderrText;
  if (const char *keep = std::getenv("VLDGUI_TRACE_PICTURE")) {
    std::string cmd = "cp '" + picture + "' '" + keep + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

// F1 on the hub's Restore button opens its help topic. On Windows 95 and
// 98 the hub takes the event-log items off the main menu; on NT they stay.
CWnd *hubView();

// Whether the main frame's bar has the event-log backup and restore items
// ("1" each), as the bar shows now.
std::string eventLogItems() {
  CMenu *menu = mainFrame() ? mainFrame()->GetMenu() : nullptr;
  if (!menu) return "no-menu";
  return std::to_string(menu->GetMenuState(32838, MF_BYCOMMAND) != 0xFFFFFFFFu) +
         std::to_string(menu->GetMenuState(32839, MF_BYCOMMAND) != 0xFFFFFFFFu);
}

// The class of the active child frame, and closing that child as its
// close box does.
std::string activeFrameClass() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  return child ? child->GetRuntimeClass()->m_lpszClassName : "none";
}
std::string activeViewClass() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  CView *view = child ? child->GetActiveView() : nullptr;
  return view ? view->GetRuntimeClass()->m_lpszClassName : "none";
}
void closeActiveChild() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
  if (CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr) child->SendMessage(WM_CLOSE);
}

// A work window is left by Escape when nothing is ticked in it, as a
// dialog is, and by Window > Close; the Window menu is offered while the
// backup and restore windows are open.
TEST_F(VldguiTest, EscapeAndWindowCloseLeaveTheWorkWindows) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  auto windowMenu = []() {
    CMenu *menu = mainFrame()->GetMenu();
    return std::string(menu && !(menu->GetMenuState(5, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) ? "offered" : "grey");
  };
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32784); });
    s.robot->Then([s, windowMenu]() {
      s.note("BACKUP " + activeViewClass() + " WINDOW-MENU " + windowMenu());
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
      CWnd *focus = CWnd::GetFocus();
      CTestRobot::Key(focus ? focus : mdi->MDIGetActive(), VK_ESCAPE);
    });
    s.robot->Then([s]() {
      s.note("AFTER-ESCAPE " + activeViewClass());
      CTestRobot::Menu(mainFrame(), 32785);
    });
    s.robot->Then([s, windowMenu]() {
      s.note("RESTORE " + activeViewClass() + " WINDOW-MENU " + windowMenu());
      CTestRobot::Menu(mainFrame(), 57602);
    });
    s.robot->Then([s]() { s.note("AFTER-WINDOW-CLOSE " + activeViewClass()); });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BACKUP DBackupListView WINDOW-MENU offered\n")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-ESCAPE DHubNormalView\n")) << run.log;
  EXPECT_TRUE(has(run.log, "RESTORE DRestoreListView WINDOW-MENU offered\n")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-WINDOW-CLOSE DHubNormalView\n")) << run.log;
}

// The access-authorisation window without rules opens with the focus on
// the node field, where the user starts a rule; every field's name ends
// in a colon.
TEST_F(VldguiTest, EmptyAccessWindowOpensOnTheNodeField) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32790); });
    s.robot->Then([s]() {
      CWnd *focus = CWnd::GetFocus();
      s.note("FOCUS " + std::to_string(focus ? focus->GetDlgCtrlID() : 0) + " " + activeViewClass());
      std::string names;
      if (CWnd *form = focus ? focus->GetParent() : nullptr)
        for (int id = 1677; id <= 1682; ++id) {
          CString text;
          form->GetDlgItemText(id, text);
          names += text.str() + " ";
        }
      s.note("NAMES " + names);
      closeActiveChild();
    });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "FOCUS 1667 DAuthorisationAccessWindow\n")) << run.log;
  EXPECT_TRUE(has(run.log, "NAMES Node: Space: Drive: Path: File: Type: \n")) << run.log;
}

// The backup window opens with the focus in its tree, shown: the tree's
// first item is selected there, where the user starts picking what to back
// up, and the keys go to it.
TEST_F(VldguiTest, BackupWindowOpensWithTheFocusShownInItsTree) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  const char *shots = std::getenv("VLDGUI_SHOTS");
  const std::string picture = shots ? std::string(shots) + "backup-window.png" : runner.file("backup-window.png");
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32784); });
    s.robot->Then([s, picture]() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
      auto *frame = mdi ? dynamic_cast<DSelectionTreeFrame *>(mdi->MDIGetActive()) : nullptr;
      if (!frame || !frame->treePane) return s.note("NO-WINDOW");
      CWnd *focus = CWnd::GetFocus();
      std::string where = "elsewhere";
      for (CWnd *w = focus; w; w = w->GetParent())
        if (w == frame->treePane) where = "tree";
        else if (w == frame->listPane) where = "list";
        else if (w == &frame->dialogBar && where == "elsewhere") where = "bar";
      CTreeCtrl &tree = frame->treePane->GetTreeCtrl();
      HTREEITEM selected = tree.GetSelectedItem();
      s.note("FOCUS " + where + (AfxTestShowsFocus(focus) ? " shown" : " not-shown") + " selected " +
             (selected ? tree.GetItemText(selected).str() : std::string("none")));
      s.note(AfxSaveWindowPicture(mainFrame(), picture.c_str()) ? "PICTURE" : "NO-PICTURE");
      closeActiveChild();
    });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "FOCUS tree shown selected ")) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "selected none")) << run.log;
  EXPECT_TRUE(has(run.log, "PICTURE\n")) << run.log;
}

// How the bar between a selection window's tree and list looks on the
// screen: "uniform" when it is one colour, and how many of its pixels still
// show the hub's picture as it was on the screen before the window opened.
struct BarLook {
  bool found = false;
  bool uniform = false;
  int hubPixels = 0;
  std::string text() const {
    return found ? std::string(uniform ? "uniform" : "mixed") + " hub-pixels=" + std::to_string(hubPixels) : "none";
  }
};

BarLook barLook(const CRect &hubRect, const AfxWindowPicture &hub) {
  BarLook look;
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
  auto *frame = mdi ? dynamic_cast<DSelectionTreeFrame *>(mdi->MDIGetActive()) : nullptr;
  if (!frame || !frame->treePane || !frame->listPane) return look;
  CRect tree, list, splitter;
  frame->treePane->GetWindowRect(&tree);
  frame->listPane->GetWindowRect(&list);
  frame->splitter.GetWindowRect(&splitter);
  const RECT bar{tree.right, splitter.top, list.left, splitter.bottom};
  AfxWindowPicture shown;
  if (bar.right <= bar.left || !AfxTestScreenPicture(bar, &shown)) return look;
  look.found = true;
  look.uniform = std::all_of(shown.pixels.begin(), shown.pixels.end(), [&](COLORREF c) { return c == shown.pixels[0]; });
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      const int hx = bar.left + x - hubRect.left, hy = bar.top + y - hubRect.top;
      if (hx < 0 || hy < 0 || hx >= hub.width || hy >= hub.height) continue;
      const COLORREF was = hub.pixels[static_cast<size_t>(hy * hub.width + hx)];
      if (was != shown.pixels[0] && shown.pixels[static_cast<size_t>(y * shown.width + x)] == was) ++look.hubPixels;
    }
  return look;
}

// With the hub on the screen, opens the window of command and notes how
// its bar looks once it is painted (or as it stays), closes it and goes
// on with next.
void noteBar(Script s, UINT command, const std::string &label, std::function<void()> next) {
  auto hubRect = std::make_shared<CRect>();
  auto hub = std::make_shared<AfxWindowPicture>();
  vldguitest::whenReady(
      s,
      [hubRect, hub]() {
        CWnd *view = hubView();
        if (!dynamic_cast<DHubNormalView *>(view) || !view->IsWindowVisible()) return false;
        view->GetWindowRect(hubRect.get());
        // The picture is on the screen: not one colour.
        return AfxTestScreenPicture(*hubRect, hub.get()) &&
               std::any_of(hub->pixels.begin(), hub->pixels.end(), [&](COLORREF c) { return c != hub->pixels[0]; });
      },
      [s, command, label, next, hubRect, hub]() {
        CTestRobot::Menu(mainFrame(), command);
        vldguitest::whenReady(
            s,
            [hubRect, hub]() {
              const BarLook look = barLook(*hubRect, *hub);
              return look.found && look.uniform && look.hubPixels == 0;
            },
            [s, label, next, hubRect, hub]() {
              s.note("BAR " + label + " " + barLook(*hubRect, *hub).text());
              closeActiveChild();
              s.robot->Then(next);
            },
            label + " bar painted", 20000);
      },
      "the hub on the screen");
}

// The bar between the tree and the list of the Backup and Restore windows
// is painted by the window: the screen never keeps a strip of the hub's
// picture there, in a Japanese locale of the page (made with localedef)
// and with the page set in a UTF-8 locale alike.
TEST_F(VldguiTest, TheBarBetweenTreeAndListShowsNoStripOfTheHub) {
  vldtest::TempDir scratch;
  const std::string locales = vldtest::makeShiftJisLocale(scratch.file("locales"));
  ASSERT_FALSE(locales.empty()) << "localedef could not make ja_JP.SJIS";
  const std::vector<std::vector<std::pair<std::string, std::string>>> setups = {
      {{"LOCPATH", locales}, {"LC_ALL", "ja_JP.SJIS"}},
      {{"LC_ALL", "C.UTF-8"}, {"VLDPLAT_CODEPAGE", "932"}},
  };
  for (const auto &setup : setups) {
    SCOPED_TRACE(setup[0].second);
    vldguitest::GuiRunner r;
    auto server = startTestServer(20000);
    ASSERT_TRUE(server);
    r.writeOptions(serverOptions(*server));
    for (const auto &[name, value] : setup) r.setEnv(name, value);
    GuiRun run = r.run({}, [&](Script &s) {
      signOn(s, "secret");
      s.robot->Then([s]() {
        noteBar(s, 32784, "backup", [s]() {
          noteBar(s, 32785, "restore", []() { CTestRobot::Menu(mainFrame(), 57665); });
        });
      });
    });
    EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_TRUE(has(run.log, "BAR backup uniform hub-pixels=0\n")) << run.log;
    EXPECT_TRUE(has(run.log, "BAR restore uniform hub-pixels=0\n")) << run.log;
    EXPECT_FALSE(has(run.log, "GAVE UP")) << run.log;
  }
}

TEST_F(VldguiTest, HubHelpTopicAndTheEventLogItemsOnWindows95) {
  for (const std::string os : {"NT", "95"}) {
    // A server of its own for each run: a child must not be forked while
    // the server thread of an earlier run holds its crypto library state.
    auto server = startTestServer(20000);
    ASSERT_TRUE(server);
    runner.writeOptions(serverOptions(*server));
    runner.setEnv("VLDPLAT_OS", os);
    GuiRun run = runner.run({}, [&](Script &s) {
      signOn(s, "secret");
      s.robot->Then([s]() {
        auto *hub = dynamic_cast<DHubNormalView *>(hubView());
        CMenu *menu = mainFrame()->GetMenu();
        if (!hub || !menu) {
          s.note("HUB missing");
          CTestRobot::Menu(mainFrame(), 57665);
          return;
        }
        AfxClearHelpRecords();
        CTestRobot::Key(CTestRobot::Find(hub, guiids::kHubRestore), VK_F1);
        for (const AfxHelpRecord &h : AfxHelpRecords()) s.note("HELP " + std::to_string(h.data));
        // The Utilities menu's event-log items, gone on Windows 95/98.
        s.note("EVENTLOG-ITEMS " + eventLogItems());
        // The selection windows' own menus, shown on the main frame's bar
        // while each window is open, follow the same rule.
        CTestRobot::Menu(mainFrame(), 32784);
        s.robot->Then([s]() mutable {
          s.note("EVENTLOG-ITEMS " + activeFrameClass() + " " + eventLogItems());
          closeActiveChild();
          s.robot->Then([s]() mutable {
            CTestRobot::Menu(mainFrame(), 32787);
            s.robot->Then([s]() mutable {
              s.note("EVENTLOG-ITEMS " + activeFrameClass() + " " + eventLogItems());
              closeActiveChild();
              s.robot->Then([s]() mutable {
                // Back on the hub, the main menu stays as the hub left it.
                s.note("EVENTLOG-ITEMS again " + eventLogItems());
                CTestRobot::Menu(mainFrame(), 57665);
              });
            });
          });
        });
      });
    });
    EXPECT_EQ(run.exitCode, 0) << os << run.log << run.stderrText;
    EXPECT_FALSE(has(run.log, "ROBOT")) << os << run.log;
    EXPECT_TRUE(has(run.log, "HELP " + std::to_string(0x800003F3u))) << os << run.log;
    const std::string items = os == "95" ? "00" : "11";
    EXPECT_TRUE(has(run.log, "EVENTLOG-ITEMS " + items + "\n")) << os << run.log;
    EXPECT_TRUE(has(run.log, "EVENTLOG-ITEMS DChildBackupTreeFrame " + items + "\n")) << os << run.log;
    EXPECT_TRUE(has(run.log, "EVENTLOG-ITEMS DChildArchiveTreeFrame " + items + "\n")) << os << run.log;
    EXPECT_TRUE(has(run.log, "EVENTLOG-ITEMS again " + items + "\n")) << os << run.log;
  }
}

// A work controller as the dispatcher sees one: notes the codes it gets.
struct NotingController : DcgController {
  static inline std::function<void(const std::string &)> note;
  int cgMessage(int code, intptr_t) override {
    note("CONTROLLER " + std::to_string(code));
    return 0;
  }
  ~NotingController() override { note("CONTROLLER deleted"); }
};

CWnd *hubView() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  return child ? child->GetActiveView() : nullptr;
}

std::string hubState() {
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  return std::string("HUB ") + (child && child->IsWindowVisible() ? "shown" : "hidden");
}

// The hub's Backup button makes the backup controller, sends it its open
// code and hides the hub; the window-closed code deletes the controller and
// brings the hub back. Without a controller the user is told; BOOKS naming a
// program in a folder that does not exist shows the missing-path message.
TEST_F(VldguiTest, DispatcherOpensAndClosesWorkControllersAndNamesWhatIsMissing) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server) + "BOOKS /no/such/folder/books\n");
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    // A work kind without a controller: its button says so.
    s.robot->Then([]() {
      guiRegisterController(GUI_WORK_RETRIEVE, nullptr);
      CTestRobot::Click(hubView(), guiids::kHubRetrieve);
    });
    s.robot->Then([s]() {
      s.note("AFTER-MISSING " + hubState());
      NotingController::note = s.note;
      guiRegisterController(GUI_WORK_BACKUP, [](DcgActionController *, CWinApp *, DBaseWindow *hub, sessObj *session) {
        NotingController::note(std::string("MADE hub=") + (hub ? "1" : "0") + " session=" + (session ? "1" : "0"));
        return static_cast<DcgController *>(new NotingController);
      });
      CTestRobot::Click(hubView(), guiids::kHubBackup);
    });
    s.robot->Then([s]() {
      s.note("AFTER-OPEN " + hubState());
      guiApp()->Dispatcher()->cgMessage(gcode::kBackupClosed, 0);
      s.note("AFTER-CLOSE " + hubState());
    });
    // The main frame's own command, as its menu item sends it.
    s.robot->Then([]() { mainFrame()->SendMessage(WM_COMMAND, MAKEWPARAM(32833, 0), 0); });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "The command Retrieve is not available")) << run.log;
  EXPECT_TRUE(has(run.log, "AFTER-MISSING HUB shown")) << run.log;
  EXPECT_TRUE(has(run.log, "MADE hub=1 session=1\nCONTROLLER 3200\nAFTER-OPEN HUB hidden")) << run.log;
  // The closed controller is deleted once the dispatcher is next entered
  // (it may still be inside its own method when it reports its close).
  const size_t closed = run.log.find("AFTER-CLOSE HUB shown"), deleted = run.log.find("CONTROLLER deleted");
  ASSERT_NE(closed, std::string::npos) << run.log;
  ASSERT_NE(deleted, std::string::npos) << run.log;
  EXPECT_GT(deleted, closed) << run.log;
  EXPECT_TRUE(has(run.log, "VEQ5056E The path was not found")) << run.log;
}

}  // namespace

namespace {

// A listening socket on 127.0.0.1 at the first free port from first on
// (the TCPPORT option's range); -1 when none.
// A socket bound to the first free port from first on, listening or (to
// refuse every connection while no other test can take the port) not.
int listenFrom(int first, int *port, bool listening = true) {
  for (int p = first; p < first + 200; ++p) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && (!listening || listen(fd, 4) == 0)) {
      *port = p;
      return fd;
    }
    close(fd);
  }
  return -1;
}

}  // namespace

// A server that cannot be reached is named in the failure's box with its
// address and port and what went wrong: nothing listening there, a program
// that is not a VELD server, an address that does not resolve.
TEST_F(VldguiTest, ConnectionFailureNamesTheServerAndTheCause) {
  struct Case {
    const char *kind;
    const char *cause;
  };
  const Case cases[] = {
      {"refused", "the connection was refused"},
      {"not a server", "does not answer as a VELD server"},
      {"no name", "the address cannot be resolved"},
  };
  // A peer that hangs up is given up after 200 ms instead of the 10 s the
  // client waits for late data.
  runner.setEnv("VLDPLAT_ZEROREADWAIT", "200");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    int port = 0;
    const bool refused = std::string(c.kind) == "refused";
    int fd = listenFrom(24400, &port, !refused);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread peer;
    std::string address = "127.0.0.1";
    if (refused) {
      // The port stays bound and never listens until the run ends.
    } else if (std::string(c.kind) == "not a server") {
      // Answers every connection with a line of another protocol and hangs up.
      peer = std::thread([fd, &stop]() {
        while (!stop) {
          const int conn = accept(fd, nullptr, nullptr);
          if (conn < 0) break;
          const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
          (void)!write(conn, reply, sizeof reply - 1);
          close(conn);
        }
      });
    } else {
      close(fd);
      fd = -1;
      address = "NO-SUCH-HOST.INVALID";
    }
    runner.writeOptions("LANGUAGE AMENG\nNODENAME node1\nTCPSERVERADDRESS " + address + "\nTCPPORT " +
                        std::to_string(port) + "\nPASSWORDACCESS PROMPT\n");
    GuiRun run = runner.run({}, [&](Script &s) {
      signOn(s, "secret");
      exitByMenu(s);
    });
    if (peer.joinable()) {
      stop = true;
      shutdown(fd, SHUT_RDWR);
      peer.join();
    }
    if (fd >= 0) close(fd);
    EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
    EXPECT_TRUE(has(run.log, "Server " + address + ", port " + std::to_string(port) + ": ")) << run.log;
    EXPECT_TRUE(has(run.log, c.cause)) << run.log;
  }
}

// A connection the server ends after the sign-on is named in the box of the
// next action as the sign-on's failure is: the server's address and port,
// and that the connection was lost. The client is told not to wait to sign
// on again (COMMRESTARTDURATION 0); once the hub is up the server is set to
// end the connection at the client's next verb and at its next sign-on, and
// the robot opens the restore window, which asks for the file spaces.
TEST_F(VldguiTest, ConnectionLostAfterSignOnNamesTheServerAndTheCause) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server) + "PASSWORDACCESS PROMPT\nCOMMRESTARTDURATION 0\n");
  runner.setEnv("VLDPLAT_ZEROREADWAIT", "200");
  // The child says "hub up" on one pipe; the test drops the connection and
  // answers on the other.
  int up[2], dropped[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(dropped), 0);
  std::thread dropper([&]() {
    char c = 0;
    if (read(up[0], &c, 1) == 1 && c == 'u') {
      // The connection goes, without a reply, at the client's next verb,
      // and so does the connection of the sign-on that would take it up.
      const std::vector<vldsrv::RecordedVerb> verbs = server->record();
      auto seen = [&verbs](uint32_t code) {
        return static_cast<int>(std::count_if(verbs.begin(), verbs.end(), [code](const vldsrv::RecordedVerb &v) {
          return v.fromClient && (code == 0 || v.code == code);
        }));
      };
      server->dropAt(0, seen(0) + 1);
      for (uint32_t code : {uint32_t{vldsrv::vSignOn}, uint32_t{vldsrv::vSignOnEnhanced}})
        server->dropAt(code, seen(code) + 1);
    }
    (void)!write(dropped[1], "d", 1);
  });
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([s, &up, &dropped]() {
      vldguitest::whenReady(
          s, []() { return activeViewClass() == "DHubNormalView"; },
          [s, &up, &dropped]() {
            (void)!write(up[1], "u", 1);
            vldguitest::whenReady(
                s,
                [&dropped]() {
                  pollfd p{dropped[0], POLLIN, 0};
                  return poll(&p, 1, 0) == 1;
                },
                [s]() mutable {
                  // The restore window asks the server for the file spaces.
                  CTestRobot::Menu(mainFrame(), 32785);
                  s.note("AFTER-RESTORE " + activeViewClass());
                  exitByMenu(s);
                },
                "the server to end the connection");
          },
          "the hub");
    });
  });
  (void)!write(up[1], "x", 1);
  dropper.join();
  for (int fd : {up[0], up[1], dropped[0], dropped[1]}) close(fd);
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_FALSE(has(run.log, "GAVE UP")) << run.log;
  const std::string where = "Server 127.0.0.1, port " + std::to_string(server->port()) + ": ";
  EXPECT_TRUE(has(run.log, "VEQ5101E")) << run.log << server->lastClose() << " conns " << server->connectionsServed();
  EXPECT_TRUE(has(run.log, where + "the connection to the server was lost")) << run.log;
}

// Connection Information shows the server's date and time in the date and
// time formats the client shows every other date in (here DATEFORMAT 4,
// day.month.year), not in a form of its own, and each server setting under
// its own label.
TEST_F(VldguiTest, ConnectionInformationShowsTheDateInTheClientsFormat) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server) + "DATEFORMAT 4\nTIMEFORMAT 1\n");
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32830); });
    s.robot->Then([s]() {
      s.note("DATE [" + vldguitest::dialogText(1708) + "] LABEL " + vldguitest::dialogText(1707));
      s.note("ARCHIVE-DELETE " + vldguitest::dialogText(1703) + " [" + vldguitest::dialogText(1704) + "]");
      s.note("BACKUP-DELETE " + vldguitest::dialogText(1705) + " [" + vldguitest::dialogText(1706) + "]");
      if (const char *shots = std::getenv("VLD_SHOTS_DIR"))
        AfxSaveWindowPicture(CTestRobot::Active(), (std::string(shots) + "/connection-information.png").c_str());
      CTestRobot::Click(CTestRobot::Active(), IDOK);
    });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  // The test server allows both deletions; its compression setting (the
  // client decides) belongs to neither line.
  EXPECT_TRUE(has(run.log, "ARCHIVE-DELETE Archive delete allowed: [Yes]\n")) << run.log;
  EXPECT_TRUE(has(run.log, "BACKUP-DELETE Backup delete allowed: [Yes]\n")) << run.log;
  const size_t at = run.log.find("DATE [");
  ASSERT_NE(at, std::string::npos) << run.log;
  const std::string date = run.log.substr(at + 6, run.log.find(']', at) - at - 6);
  // dd.mm.yyyy hh:mm:ss
  ASSERT_EQ(date.size(), 19u) << run.log;
  for (size_t i = 0; i < date.size(); ++i) {
    const char want = i == 2 || i == 5 ? '.' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0')
      EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
    else
      EXPECT_EQ(date[i], want) << date;
  }
}

// Preferences opens over the main window it was chosen from: centred on
// it as far as the screen lets it, wherever the main window stands (here
// in the screen's lower right, away from the screen's centre and corner).
TEST_F(VldguiTest, PreferencesOpenOverTheMainWindow) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([]() {
      CRect r;
      mainFrame()->GetWindowRect(&r);
      const int w = 1024, h = 768;  // the test displays' screen
      mainFrame()->MoveWindow(w - r.Width() - 4, h - r.Height() - 4, r.Width(), r.Height());
    });
    s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 32772); });
    s.robot->Then([s]() {
      CWnd *sheet = CTestRobot::Active();
      if (!sheet || sheet == mainFrame()) return s.note("SHEET missing");
      CRect main, own;
      mainFrame()->GetWindowRect(&main);
      sheet->GetWindowRect(&own);
      // Centred on the main window as far as the screen lets it.
      auto centredAt = [](int mainFrom, int mainTo, int size, int screen) {
        return std::clamp((mainFrom + mainTo) / 2 - size / 2, 0, std::max(0, screen - size));
      };
      const int dx = own.left - centredAt(main.left, main.right, own.Width(), 1024);
      const int dy = own.top - centredAt(main.top, main.bottom, own.Height(), 768);
      s.note(std::string("SHEET on-screen ") + (own.left >= 0 && own.right <= 1024 ? "yes" : "no"));
      s.note("SHEET off-centre " + std::string(std::abs(dx) <= 40 && std::abs(dy) <= 40 ? "no" : "yes") + " by " +
             std::to_string(dx) + "," + std::to_string(dy) + " main " + std::to_string(main.left) + "," +
             std::to_string(main.top) + " " + std::to_string(main.Width()) + "x" + std::to_string(main.Height()) +
             " sheet " + std::to_string(own.left) + "," + std::to_string(own.top) + " " + std::to_string(own.Width()) +
             "x" + std::to_string(own.Height()));
      if (const char *shots = std::getenv("VLD_SHOTS_DIR"))
        AfxSaveWindowPicture(sheet, (std::string(shots) + "/preferences-over-main.png").c_str());
      CTestRobot::Click(sheet, IDCANCEL);
    });
    exitByMenu(s);
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "SHEET off-centre no ")) << run.log;
  // Its buttons stay in sight: the sheet is no wider than the screen.
  EXPECT_TRUE(has(run.log, "SHEET on-screen yes\n")) << run.log;
}

// Help answers everywhere: the hub's Help button shows Getting Started,
// the Help menu its topics, F1 on a hub button and the backup window's
// Help button their own topics; a context without a topic shows the
// contents and says so. Each shows in the help window.
TEST_F(VldguiTest, HelpShowsItsTopicInTheHelpWindow) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    // The first line of what the help window shows, or "none".
    s.robot->Then([s]() {
      s.note("BEFORE " + shownHelp());
      CTestRobot::Click(hubView(), guiids::kHubHelp);
      s.note("HUB-BUTTON " + shownHelp());
      CTestRobot::Menu(mainFrame(), 32831);
      s.note("TOPICS " + shownHelp());
      CTestRobot::Menu(mainFrame(), 32835);
      s.note("HOW " + shownHelp());
      AfxGetApp()->WinHelp(0x80000000u | 4242u, HELP_CONTEXT);
      const std::string text = AfxShownHelp();
      s.note(std::string("MISSING ") + (text.find("There is no help topic for this item") != std::string::npos ? "said" : text));
      CTestRobot::Menu(mainFrame(), 32784);
    });
    s.robot->Then([s]() {
      auto *mdi = dynamic_cast<CMDIFrameWnd *>(mainFrame());
      CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
      CControlBar *bar = child ? child->GetControlBar(102) : nullptr;
      if (!bar) return s.note("NO-BAR");
      CTestRobot::Click(bar, 1770);
      s.note("BACKUP-HELP " + shownHelp());
      closeActiveChild();
      s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 57665); });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BEFORE none\n")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB-BUTTON Getting started\n")) << run.log;
  EXPECT_TRUE(has(run.log, "TOPICS Help topics\n")) << run.log;
  EXPECT_TRUE(has(run.log, "HOW How do I...\n")) << run.log;
  EXPECT_TRUE(has(run.log, "MISSING said\n")) << run.log;
  EXPECT_TRUE(has(run.log, "BACKUP-HELP The backup window\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The help window opens wide enough for the help file's lines; narrowed
// by the user, its long lines wrap at its width and none runs past the
// edge.
TEST_F(VldguiTest, LongHelpLinesWrapAtTheWindowsWidth) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([s]() {
      CTestRobot::Key(hubView(), VK_F1);
      s.note("TOPIC " + shownHelp());
      vldguitest::whenReady(s, []() { return AfxShownHelpOverflow() >= 0; }, [s]() {
        s.note("OPENED-OVERFLOW " + std::to_string(AfxShownHelpOverflow()));
        s.note(std::string("RESIZED ") + (AfxResizeShownHelp(320, 300) ? "yes" : "no"));
        vldguitest::whenReady(s, []() { return AfxShownHelpOverflow() == 0; }, [s]() {
          s.note("NARROW-OVERFLOW " + std::to_string(AfxShownHelpOverflow()));
          s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 57665); });
        }, "the narrowed help to wrap", 30000);
      }, "the help window's layout", 30000);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "TOPIC Backup-Archive Client\n")) << run.log;
  EXPECT_TRUE(has(run.log, "OPENED-OVERFLOW 0\n")) << run.log;
  EXPECT_TRUE(has(run.log, "RESIZED yes\n")) << run.log;
  EXPECT_TRUE(has(run.log, "NARROW-OVERFLOW 0\n")) << run.log;
  EXPECT_FALSE(has(run.log, "GAVE UP")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// F1 answers where the user is: on the hub (its frame or the hub view
// itself) the main window's topic, in Preferences on the tabs' sheet the
// preferences topic and on a page's field the topic of its page, each in
// the help window; the help asked from the sheet belongs to the sheet.
TEST_F(VldguiTest, F1ShowsTheHelpOfTheHubAndOfPreferences) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([s]() {
      s.note("BEFORE " + shownHelp());
      // On the frame's status bar, which answers for no control of its own.
      auto *frame = dynamic_cast<DMainFrame *>(mainFrame());
      if (!frame) return s.note("NO-FRAME");
      CTestRobot::Key(&frame->m_wndStatusBar, VK_F1);
      s.note("HUB-FRAME " + shownHelp());
      CTestRobot::Menu(mainFrame(), 32831);  // another topic in between
      CTestRobot::Key(hubView(), VK_F1);
      s.note("HUB-VIEW " + shownHelp());
      CTestRobot::Menu(mainFrame(), 32772);
    });
    s.robot->Then([s]() {
      auto *sheet = dynamic_cast<CPropertySheet *>(CTestRobot::Active());
      if (!sheet) return s.note("NO-SHEET");
      // On the sheet's own OK button: the page's topic.
      CTestRobot::Key(CTestRobot::Find(sheet, IDOK), VK_F1);
      s.note("SHEET " + shownHelp());
      s.note(std::string("OWNER ") + (AfxShownHelpOwner() == sheet ? "sheet" : "other"));
      // On the page's first field, which has a help context of its own:
      // the topic of its page.
      CTestRobot::Menu(mainFrame(), 32831);
      CTestRobot::Key(sheet->GetActivePage(), VK_F1);
      s.note("FIELD " + shownHelp());
      CTestRobot::Click(sheet, IDCANCEL);
      s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 57665); });
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "BEFORE none\n")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB-FRAME Backup-Archive Client\n")) << run.log;
  EXPECT_TRUE(has(run.log, "HUB-VIEW Backup-Archive Client\n")) << run.log;
  EXPECT_TRUE(has(run.log, "SHEET Preferences\n")) << run.log;
  EXPECT_TRUE(has(run.log, "OWNER sheet\n")) << run.log;
  EXPECT_TRUE(has(run.log, "FIELD Preferences: General\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The buttons of the active child's view, and those of them not wholly in
// what the main frame shows of the view, by label.
struct ButtonsInSight {
  int buttons = 0;
  std::string outOfSight;
};
void intersect(CRect &a, const CRect &b) {
  a = CRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
}
ButtonsInSight buttonsInSight() {
  ButtonsInSight r;
  CWnd *main = mainFrame();
  auto *mdi = dynamic_cast<CMDIFrameWnd *>(main);
  CMDIChildWnd *child = mdi ? mdi->MDIGetActive() : nullptr;
  CView *view = child ? child->GetActiveView() : nullptr;
  if (!view) return r;
  CRect seen, part;
  view->GetWindowRect(&seen);
  for (CWnd *w = view->GetParent(); w && w != main; w = w->GetParent()) {
    w->GetWindowRect(&part);
    intersect(seen, part);
  }
  main->GetClientRect(&part);
  POINT origin{0, 0};
  main->ClientToScreen(&origin);
  intersect(seen, CRect(part.left + origin.x, part.top + origin.y, part.right + origin.x, part.bottom + origin.y));
  for (CWnd *c : view->GetChildren())
    if (c->IsKindOf(RUNTIME_CLASS(CButton)) && c->IsWindowVisible()) {
      ++r.buttons;
      CRect b;
      c->GetWindowRect(&b);
      if (b.left < seen.left || b.top < seen.top || b.right > seen.right || b.bottom > seen.bottom) {
        CString label;
        c->GetWindowText(label);
        r.outOfSight += "[" + std::string(label) + "]";
      }
    }
  return r;
}

// A window taller than the main frame's default room makes the frame grow
// on a screen that has room: every button of Access Authorisation is in
// sight, the lower row (OK, Cancel, Help) too.
TEST_F(VldguiTest, AccessAuthorisationShowsEveryButtonAtTheDefaultSize) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  GuiRun run = runner.run({}, [&](Script &s) {
    signOn(s, "secret");
    s.robot->Then([s]() {
      static CRect before;
      mainFrame()->GetWindowRect(&before);
      CTestRobot::Menu(mainFrame(), 32790);
      vldguitest::whenReady(
          s,
          []() {
            return activeViewClass() == "DAuthorisationAccessWindow" && buttonsInSight().buttons > 0 &&
                   buttonsInSight().outOfSight.empty();
          },
          [s]() {
            const ButtonsInSight b = buttonsInSight();
            // The window fits the main window as the user had it.
            AfxPumpPending();
            CRect after;
            mainFrame()->GetWindowRect(&after);
            s.note(std::string("MAIN ") + (after.Width() == before.Width() && after.Height() == before.Height() ? "kept" : "grown") + " " +
                   std::to_string(before.Width()) + "x" + std::to_string(before.Height()) + "->" +
                   std::to_string(after.Width()) + "x" + std::to_string(after.Height()));
            s.note("VIEW " + activeViewClass());
            s.note("BUTTONS " + std::to_string(b.buttons) + " OUT-OF-SIGHT " +
                   (b.outOfSight.empty() ? std::string("none") : b.outOfSight));
            closeActiveChild();
            s.robot->Then([]() { CTestRobot::Menu(mainFrame(), 57665); });
          },
          "every button of Access Authorisation in sight", 30000);
    });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "VIEW DAuthorisationAccessWindow\n")) << run.log;
  EXPECT_TRUE(has(run.log, " OUT-OF-SIGHT none\n")) << run.log;
  EXPECT_TRUE(has(run.log, "MAIN kept ")) << run.log;
  EXPECT_FALSE(has(run.log, "BUTTONS 0 ")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}

// The About box draws its picture on black with the version line in white,
// shows its OK button, and closes by Escape and by Enter.
TEST_F(VldguiTest, AboutShowsItsPictureAndClosesFromTheKeyboard) {
  auto server = startTestServer(20000);
  ASSERT_TRUE(server);
  runner.writeOptions(serverOptions(*server));
  const char *shots = std::getenv("VLD_SHOTS_DIR");
  static std::string picture;
  picture = shots ? std::string(shots) + "/about.png" : std::string();
  GuiRun run = runner.run({}, [&](Script &script) {
    signOn(script, "secret");
    // One round per key: open About, look at it once it shows, press the
    // key; the round ends when the menu command returns.
    static std::function<void(Script, UINT, int)> look;
    static std::function<void(Script, size_t)> round;
    static const UINT keys[] = {VK_ESCAPE, VK_RETURN};
    look = [](Script s, UINT key, int tries) {
      CWnd *about = CTestRobot::Active();
      if (!dynamic_cast<DAboutDialog *>(about)) return s.note("ABOUT missing");
      AfxWindowPicture p;
      // The box is drawn once its loop has shown it.
      if (!AfxTakeWindowPicture(about, &p) && tries > 0) {
        AfxPumpPending();
        s.robot->Then([s, key, tries]() { look(s, key, tries - 1); });
        return;
      }
      size_t black = 0, band = 0;
      for (COLORREF c : p.pixels) {
        black += c == RGB(0, 0, 0);
        band += c == RGB(232, 168, 40);
      }
      s.note(std::string("ABOUT black ") + (black * 2 > p.pixels.size() ? "mostly" : "little") + ", picture " +
             (band > 100 ? "drawn" : "missing"));
      CWnd *ok = CTestRobot::Find(about, IDOK);
      s.note(std::string("ABOUT ok ") + (ok && ok->IsWindowVisible() ? "shown" : "hidden"));
      if (!picture.empty()) AfxSaveWindowPicture(about, picture.c_str());
      CWnd *focus = CWnd::GetFocus();
      CTestRobot::Key(focus ? focus : about, key);
    };
    round = [](Script s, size_t i) {
      if (i == std::size(keys)) return CTestRobot::Menu(mainFrame(), 57665), void();
      s.robot->Then([s, i]() { look(s, keys[i], 1000); });
      CTestRobot::Menu(mainFrame(), 57664);
      s.note("ABOUT closed by " + std::string(keys[i] == VK_ESCAPE ? "Escape" : "Enter"));
      s.robot->Then([s, i]() { round(s, i + 1); });
    };
    script.robot->Then([script]() { round(script, 0); });
  });
  EXPECT_EQ(run.exitCode, 0) << run.log << run.stderrText;
  EXPECT_TRUE(has(run.log, "ABOUT black mostly, picture drawn\nABOUT ok shown\nABOUT closed by Escape\n")) << run.log;
  EXPECT_TRUE(has(run.log, "ABOUT black mostly, picture drawn\nABOUT ok shown\nABOUT closed by Enter\n")) << run.log;
  EXPECT_FALSE(has(run.log, "ROBOT")) << run.log;
}
