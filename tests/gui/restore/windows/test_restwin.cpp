// The restore windows under Xvfb, driven by the robot: the replace prompt
// and its answers, the point-in-time dialog (a date that is not a real one
// keeps it open with a message), the destination and options dialogs, and
// the detailed and summary progress windows fed by the restore statistics
// through their holder. Each window is also saved as a picture.

#include "restdlg.h"
#include "restprmt.h"
#include "restprog.h"

#include "afxres.h"
#include "afxtest.h"
#include "files_support.h"
#include "gui_support.h"
#include "guirc.h"
#include "guitree.h"
#include "restore_support.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using restoretest::messageText;

std::string textOf(CWnd *parent, int id) {
  CString s;
  if (CWnd *w = CTestRobot::Find(parent, id)) w->GetWindowText(s);
  return s.str();
}

bool enabled(CWnd *parent, int id) {
  CWnd *w = CTestRobot::Find(parent, id);
  return w && w->IsWindowEnabled();
}

// The shots go to the folder VLD_SHOTS_DIR names.
// The pump paints the window first; inside a robot's step it may also run
// the steps after it, so a shot is the last thing a script does.
void shoot(CWnd *w, const std::string &name) {
  vldgui::pumpUntil([] { return false; }, 300);
  if (const char *dir = std::getenv("VLD_SHOTS_DIR")) {
    EXPECT_TRUE(AfxSaveWindowPicture(w, (std::string(dir) + "/restore-" + name + ".png").c_str()));
  }
}

class RestoreWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(messages.rc(), 0);
    const char *src = std::getenv("VLD_TEST_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    setenv("VLDPLAT_LIBPATH", (std::string(src) + "/client/gui").c_str(), 1);
    resources_ = AfxLoadResourceLibrary("vdc30enu.dll");
    ASSERT_NE(resources_, nullptr);
    AfxSetResourceHandle(resources_);
  }
  void TearDown() override {
    AfxTestDestroyAllWindows();
    AfxSetResourceHandle(nullptr);
    if (resources_) AfxFreeResourceLibrary(resources_);
    AfxClearHelpRecords();
  }
  restoretest::MessageLayer messages;
  filestest::CurrentOptions options;
  HINSTANCE resources_ = nullptr;
};

// The bars of the restore and retrieve windows start at their left edge
// and keep their buttons together: no hidden control, nor the point-in-time
// text while it is blank, leaves an empty stretch before or between them.
TEST_F(RestoreWindowsTest, SelectionWindowBarsLeaveNoEmptyStretch) {
  CResourceModule *m = AfxGetResourceModule();
  ASSERT_NE(m, nullptr);
  constexpr int kMostRoom = 8;  // dialog units
  for (const UINT bar : {194u, 3006u}) {
    const AfxDialogTemplate *t = m->FindDialog(bar);
    ASSERT_NE(t, nullptr) << bar;
    std::vector<const AfxControlTemplate *> shown;
    for (const AfxControlTemplate &c : t->controls)
      if (!(c.flags & AFXC_HIDDEN) && c.text.find_first_not_of(' ') != std::string::npos) shown.push_back(&c);
    ASSERT_FALSE(shown.empty()) << bar;
    std::sort(shown.begin(), shown.end(), [](auto *a, auto *b) { return a->x < b->x; });
    int end = 0;
    for (const AfxControlTemplate *c : shown) {
      EXPECT_LE(c->x - end, kMostRoom) << "bar " << bar << ": empty before control " << c->id;
      end = c->x + c->cx;
    }
  }
}

// ---------------------------------------------------------- replace prompt

struct ReplaceCase {
  const char *name;
  int variant;
  bool applyAll;
  UINT button;  // 0: Escape
  int result;
};

TEST_F(RestoreWindowsTest, ReplacePromptAnswersByButtonAndApplyToAll) {
  const std::vector<ReplaceCase> cases = {
      {"replace", 0, false, restids::kReplace, 141},   {"replace all", 0, true, restids::kReplace, 904},
      {"skip", 0, false, restids::kSkip, 142},         {"skip all", 0, true, restids::kSkip, 905},
      {"cancel", 0, true, restids::kCancel, 101},      {"escape", 0, true, 0, 101},
      {"denied, retry", 1, false, restids::kReplace, 141}, {"denied, skip all", 1, true, restids::kSkip, 905},
  };
  for (const ReplaceCase &c : cases) {
    SCOPED_TRACE(c.name);
    CTestRobot robot;
    std::string caption, heading, name, serverPath, replaceText;
    robot.Then([&] {
      CWnd *dlg = CTestRobot::Active();
      ASSERT_NE(dlg, nullptr);
      CString cap;
      dlg->GetWindowText(cap);
      caption = cap.str();
      heading = textOf(dlg, 1443);
      name = textOf(dlg, restids::kReplaceName);
      serverPath = textOf(dlg, restids::kReplaceServerPath);
      replaceText = textOf(dlg, restids::kReplace);
      if (c.button == restids::kReplace && !c.applyAll && c.variant == 0) shoot(dlg, "replace");
      if (c.applyAll) CTestRobot::Click(dlg, restids::kApplyAll);
      if (c.button) CTestRobot::Click(dlg, c.button);
      else CTestRobot::Key(dlg, VK_ESCAPE);
    });
    EXPECT_EQ(guiPromptReplace("a.txt", "C:\\docs", "01/02/2024 10:00:00", "11 B", "\\\\pc\\c$\\DOCS",
                               "03/04/2019 09:00:00", "7 B", c.variant),
              c.result);
    EXPECT_EQ(robot.Failure(), "");
    EXPECT_EQ(name, "a.txt");
    EXPECT_EQ(serverPath, "\\\\pc\\c$\\DOCS");
    EXPECT_EQ(caption, messageText(c.variant ? 15592 : 15581));
    EXPECT_EQ(heading, messageText(c.variant ? 15593 : 15580));
    EXPECT_EQ(replaceText, messageText(c.variant ? 15595 : 15589));
  }
}

// --------------------------------------------------------- point in time

TEST_F(RestoreWindowsTest, PointInTimeIsRangeCheckedAndStoredWithItsFlag) {
  DcgDateTime value;
  ServerDate start{};
  start.year[0] = 1999 >> 8;
  start.year[1] = 1999 & 0xff;
  start.month = 12;
  start.day = 31;
  start.hour = 23;
  start.minute = 5;
  value.cgSetDateTime(start);
  int flag = 0;
  CTestMessageBoxes boxes;
  CTestRobot robot;
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(textOf(dlg, restids::kChoiceYear), "1999");
    EXPECT_EQ(textOf(dlg, restids::kChoiceDay), "31");
    EXPECT_FALSE(enabled(dlg, restids::kChoiceDay)) << "the flag is off: the date cannot be edited";
    CTestRobot::Click(dlg, restids::kChoiceUse);
    EXPECT_TRUE(enabled(dlg, restids::kChoiceDay));
    EXPECT_TRUE(enabled(dlg, restids::kChoiceMonth));
  });
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    EXPECT_TRUE(CTestRobot::Type(dlg, restids::kChoiceDay, "45"));
    EXPECT_TRUE(CTestRobot::Click(dlg, restids::kChoiceOk));
  });
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    ASSERT_NE(dlg, nullptr) << "a bad day keeps the dialog open";
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, messageText(GUI_MSG_BAD_DATE));
    CTestRobot::Type(dlg, restids::kChoiceDay, "30");
    CTestRobot::Type(dlg, restids::kChoiceHour, "99");
    CTestRobot::Click(dlg, restids::kChoiceOk);
  });
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    ASSERT_NE(dlg, nullptr) << "hour 99 keeps it open too";
    EXPECT_EQ(boxes.Records().size(), 2u);
    CTestRobot::Type(dlg, restids::kChoiceHour, "7");
    CTestRobot::Select(dlg, restids::kChoiceMonth, 10);  // November has 30 days
    CTestRobot::Click(dlg, restids::kChoiceOk);
  });
  EXPECT_EQ(guiRunRestoreChoice(&value, &flag), 0);
  EXPECT_EQ(robot.Failure(), "");
  EXPECT_EQ(flag, 1);
  ServerDate stored{};
  value.cgGetDateTime(&stored);
  EXPECT_EQ(stored.year[0], 1999 >> 8);
  EXPECT_EQ(stored.year[1], 1999 & 0xff);
  EXPECT_EQ(stored.month, 11);
  EXPECT_EQ(stored.day, 30);
  EXPECT_EQ(stored.hour, 7);
  EXPECT_EQ(stored.minute, 5);

  // Unchecked and OK: the date is stored, the flag goes off; Cancel
  // changes nothing.
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    CTestRobot::Click(dlg, restids::kChoiceUse);
    CTestRobot::Click(dlg, restids::kChoiceOk);
  });
  EXPECT_EQ(guiRunRestoreChoice(&value, &flag), 0);
  EXPECT_EQ(flag, 0);
  robot.Then([&] {
    shoot(CTestRobot::Active(), "point-in-time");
    CTestRobot::Click(CTestRobot::Active(), restids::kChoiceCancel);
  });
  flag = 1;
  EXPECT_EQ(guiRunRestoreChoice(&value, &flag), 101);
  EXPECT_EQ(flag, 1);
}

// ----------------------------------------------------------- destination

int g_browseCalls = 0;
int chooseFolder(const char *, char *out, size_t size) {
  ++g_browseCalls;
  std::snprintf(out, size, "%s", "E:\\restored\\");
  return 0;
}

TEST_F(RestoreWindowsTest, DestinationNeedsAFolderAndStoresItWithoutTheTrailingBackslash) {
  vldtest::ScopedHook hook(guiSetBrowseDirectory, chooseFolder);
  DcgRestoreDestination d{};
  d.runKind = GUI_RUN_RESTORE;
  d.inPlace = 0;
  d.subtreePath = 1;
  CTestRobot robot;
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(enabled(dlg, restids::kDestOk)) << "no folder chosen yet";
    EXPECT_EQ(textOf(dlg, restids::kDestPath), messageText(15509));
    CTestRobot::Click(dlg, restids::kDestInPlace);
    EXPECT_TRUE(enabled(dlg, restids::kDestOk));
    EXPECT_FALSE(enabled(dlg, restids::kDestBrowse));
    CTestRobot::Click(dlg, restids::kDestOther);
    EXPECT_FALSE(enabled(dlg, restids::kDestOk));
    // Enter on the focused Browse button is Browse's, as Space is.
    CTestRobot::Find(dlg, restids::kDestBrowse)->SetFocus();
    CTestRobot::Key(CTestRobot::Find(dlg, restids::kDestBrowse), VK_RETURN);
    EXPECT_EQ(g_browseCalls, 1);
    EXPECT_TRUE(enabled(dlg, restids::kDestOk));
    // Once a folder is chosen no line says that none is.
    EXPECT_EQ(textOf(dlg, restids::kDestPath), "E:\\restored\\");
    for (int id : {1308, 1313}) EXPECT_NE(textOf(dlg, id), messageText(15509)) << id;
    // The path choices: the one a ticked choice above it overrules is grey.
    EXPECT_TRUE(enabled(dlg, restids::kDestSubtree));
    EXPECT_FALSE(enabled(dlg, restids::kDestNoBase)) << "the path from the selected folder on is ticked";
    CTestRobot::Click(dlg, restids::kDestComplete);
    EXPECT_FALSE(enabled(dlg, restids::kDestSubtree)) << "the complete path is kept";
    EXPECT_FALSE(enabled(dlg, restids::kDestNoBase));
    CTestRobot::Click(dlg, restids::kDestComplete);
    CTestRobot::Click(dlg, restids::kDestSubtree);
    EXPECT_TRUE(enabled(dlg, restids::kDestSubtree));
    EXPECT_TRUE(enabled(dlg, restids::kDestNoBase));
    CTestRobot::Click(dlg, restids::kDestSubtree);
    CTestRobot::Click(dlg, restids::kDestComplete);
    shoot(dlg, "destination");
    CTestRobot::Click(dlg, restids::kDestOk);
  });
  EXPECT_EQ(cgRunRestoreDestinationDialog(&d), 0);
  EXPECT_EQ(robot.Failure(), "");
  EXPECT_EQ(g_browseCalls, 1);
  EXPECT_EQ(d.inPlace, 0);
  EXPECT_STREQ(d.path, "E:\\restored");
  EXPECT_EQ(d.completePath, 1);
  EXPECT_EQ(d.subtreePath, 1);

  // Retrieve texts; Cancel leaves the record.
  d.runKind = GUI_RUN_RETRIEVE;
  std::string title;
  robot.Then([&] {
    CString t;
    CTestRobot::Active()->GetWindowText(t);
    title = t.str();
    CTestRobot::Click(CTestRobot::Active(), restids::kDestInPlace);
    CTestRobot::Click(CTestRobot::Active(), IDCANCEL);
  });
  EXPECT_EQ(cgRunRestoreDestinationDialog(&d), 101);
  EXPECT_EQ(title, messageText(15520));
  EXPECT_EQ(d.inPlace, 0);
}

// --------------------------------------------------------------- options

TEST_F(RestoreWindowsTest, OptionsDialogKeepsWhatTheServerForces) {
  DcgRestoreOptions o{};
  o.runKind = GUI_RUN_RESTORE;
  o.replacePrompt = 1;
  o.forcedMask = GUI_FORCED_REPLACE;
  CTestRobot robot;
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(enabled(dlg, restids::kOptReplaceYes));
    EXPECT_FALSE(enabled(dlg, restids::kOptReplaceNo));
    EXPECT_FALSE(enabled(dlg, restids::kOptReplaceAll));
    EXPECT_TRUE(enabled(dlg, restids::kOptIfNewer));
    EXPECT_EQ(dlg->IsDlgButtonChecked(restids::kOptNtSecurity), 1u) << "NT security is kept while not skipped";
    shoot(dlg, "options");
    CTestRobot::Click(dlg, restids::kOptFilesOnly);
    CTestRobot::Click(dlg, restids::kOptNtSecurity);
    CTestRobot::Click(dlg, restids::kOptOk);
  });
  EXPECT_EQ(cgRunRestoreOptionsDialog(&o, nullptr, 1), 0);
  EXPECT_EQ(robot.Failure(), "");
  EXPECT_EQ(o.filesOnly, 1u);
  EXPECT_EQ(o.replacePrompt, 1u) << "the forced choice stays";
  EXPECT_EQ(o.skipNtPermissions, 1u);
  EXPECT_EQ(o.skipNtSecurityCrc, 1u);

  // Retrieve: no NT security box; choosing replace lets "all" be chosen.
  DcgRestoreOptions r{};
  r.runKind = GUI_RUN_RETRIEVE;
  r.replacePrompt = 1;
  bool hidden = false;
  robot.Then([&] {
    CWnd *dlg = CTestRobot::Active();
    CWnd *nt = CTestRobot::Find(dlg, restids::kOptNtSecurity);
    hidden = nt && !nt->IsWindowVisible();
    EXPECT_FALSE(enabled(dlg, restids::kOptReplaceAll));
    CTestRobot::Click(dlg, restids::kOptReplaceYes);
    EXPECT_TRUE(enabled(dlg, restids::kOptReplaceAll));
    CTestRobot::Click(dlg, restids::kOptReplaceAll);
    CTestRobot::Click(dlg, restids::kOptOk);
  });
  EXPECT_EQ(cgRunRestoreOptionsDialog(&r, nullptr, 0), 0);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(guiReplaceFromOptions(r), 4);
}

// ------------------------------------------------------ progress windows

class CodeRecorder : public DcgController {
 public:
  int cgMessage(int code, intptr_t arg) override {
    codes.push_back(code);
    if (code == 3502) skipped.push_back(reinterpret_cast<const char *>(arg));
    if (code == 3505 && stats) stats->cgRefreshDisplay();
    return code == 3502 ? skipReply : 0;
  }
  std::vector<int> codes;
  std::vector<std::string> skipped;
  int skipReply = 159;
  DcgRestoreStats *stats = nullptr;
};

TEST_F(RestoreWindowsTest, ProgressWindowsShowTheRunAndPassTheButtonsOn) {
  CodeRecorder controller;
  DRestoreProgressHolder holder(&controller);
  DcgRestoreStats stats(&controller, nullptr, GUI_RUN_RESTORE, nullptr);
  controller.stats = &stats;
  holder.cgShowRestoreProgress(nullptr);
  ASSERT_NE(holder.View(), nullptr);
  stats.cgInitRestoreStatus(15183);
  stats.cgAttachDisplay(&holder);
  CWnd *view = holder.View();
  CString title;
  view->GetParentFrame()->GetWindowText(title);
  EXPECT_EQ(title.str(), messageText(15564));
  EXPECT_EQ(textOf(view, 1361), messageText(15562));
  EXPECT_FALSE(enabled(view, restids::kHighFailed)) << "no failure yet";

  FioAttrib attrib{};
  attrib.size = U64ToNum64(100000);
  RestoreStatus r{};
  r.fs = "\\\\pc\\c$";
  r.destHl = "\\docs";
  r.destLl = "\\big.bin";
  r.attrib = &attrib;
  auto call = [&](int type, int32_t rc = 0, uint64_t value = 0, int32_t mode = 0) {
    return cgRestoreStatusCallback(type, &r, &stats, rc, U64ToNum64(value), 500000, mode);
  };
  call(cgMsgRestStart);
  call(cgMsgRestoring);
  call(cgMsgWakeup, 0, 50000, 1);
  call(cgMsgRestored);
  AfxPumpPending();
  EXPECT_EQ(textOf(view, 1362), "1");
  EXPECT_EQ(textOf(view, 1360), "1");
  EXPECT_EQ(textOf(view, 1369), "big.bin");
  EXPECT_EQ(textOf(view, 1370), "\\\\pc\\c$\\docs");
  EXPECT_EQ(textOf(view, 1545), messageText(15180));
  auto *bar = dynamic_cast<CProgressCtrl *>(CTestRobot::Find(view, 1371));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetPos(), 50);
  EXPECT_TRUE(enabled(view, restids::kHighSkip));
  call(cgMsgRestFailed, 111);
  AfxPumpPending();
  EXPECT_EQ(textOf(view, 1364), "1");
  EXPECT_TRUE(enabled(view, restids::kHighFailed));
  EXPECT_FALSE(textOf(view, 1503).empty());
  EXPECT_EQ(AfxTestControlColour(CTestRobot::Find(view, 1364), FALSE), RGB(255, 0, 0));
  shoot(view->GetParentFrame(), "progress-detailed");

  // Skip: the window asks the controller with the object's name; the next
  // object puts the buttons back.
  CTestRobot::Click(view, restids::kHighSkip);
  EXPECT_EQ(controller.skipped, std::vector<std::string>{"big.bin"});
  EXPECT_FALSE(enabled(view, restids::kHighSkip));
  EXPECT_EQ(textOf(view, restids::kHighSkip), messageText(15025));
  call(cgMsgRestoring);
  EXPECT_TRUE(enabled(view, restids::kHighSkip));

  // After a wait message the skip button stays off.
  call(cgMsgWaitMsg);
  call(cgMsgRestoring);
  EXPECT_FALSE(enabled(view, restids::kHighSkip));

  // Stop: the next update answers 101.
  CTestRobot::Click(view, restids::kHighStop);
  EXPECT_EQ(call(cgMsgRestored), 101);

  // The summary window takes over, with the run's figures.
  CTestRobot::Click(view, restids::kHighSummary);
  AfxPumpPending();
  CWnd *low = holder.View();
  ASSERT_NE(low, nullptr);
  ASSERT_NE(low, view);
  EXPECT_TRUE(low->GetParentFrame()->IsWindowVisible());
  EXPECT_TRUE(low->IsWindowVisible());
  EXPECT_EQ(controller.codes.back(), 3505);
  EXPECT_EQ(textOf(low, 1888), "1");
  EXPECT_EQ(textOf(low, 1886), "\\\\pc\\c$");
  EXPECT_TRUE(enabled(low, restids::kLowFailed));
  CTestRobot::Click(low, restids::kLowFailed);
  EXPECT_EQ(controller.codes.back(), 3501);

  // The end: the stop button closes, the switch is off; closing sends 3500.
  holder.cgRunEnded();
  EXPECT_EQ(textOf(low, restids::kLowStop), messageText(15021));
  EXPECT_FALSE(enabled(low, restids::kLowDetail));
  CTestRobot::Click(low, restids::kLowStop);
  EXPECT_EQ(controller.codes.back(), 3500);
  low->GetParentFrame()->SendMessage(WM_CLOSE);
  EXPECT_EQ(controller.codes.back(), 3500);
  stats.cgDetachDisplay();
  EXPECT_EQ(holder.View(), nullptr);
}

// Each rate has its own row and label, and shows a figure only over a time
// that can carry it (a hundredth of a second): a few bytes received in a
// microsecond are no speed, shown as "-" rather than an empty field.
TEST_F(RestoreWindowsTest, RatesStandOnTheirOwnLabelledRowsAndNeedATimeBehindThem) {
  CodeRecorder controller;
  DRestoreProgressHolder holder(&controller);
  holder.cgShowRestoreProgress(nullptr);
  auto *view = dynamic_cast<DRestActivityHigh *>(holder.View());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(textOf(view, 1546), messageText(15163));
  EXPECT_EQ(textOf(view, 1549), messageText(15173));
  struct Case {
    uint32_t bytes;
    double network, elapsed;
    const char *net, *all;
  } cases[] = {{932, 1, 500, "-", "-"},
               {932, 9999, 5000000, "-", "0.18"},
               {63000000, 0, 1000000, "-", "61,523.43"},
               {1024000, 20000, 2000000, "50,000.00", "500.00"}};
  for (const Case &c : cases) {
    DcgRestoreDisplay d{};
    d.bytesTransferred = Num64{0, c.bytes};
    d.networkTime = c.network;
    d.elapsedTotal = c.elapsed;
    view->cgUpdate(d, rmask::kRates);
    EXPECT_EQ(textOf(view, 1356), c.net) << c.bytes << " in " << c.network;
    EXPECT_EQ(textOf(view, 1547), c.all) << c.bytes << " in " << c.elapsed;
  }
  shoot(view->GetParentFrame(), "progress-rates");
}

// The window set's parts: the holder opens the detailed window; the
// destination dialog is the one above.
TEST_F(RestoreWindowsTest, WindowPartsMakeTheHolderAndRunTheDestinationDialog) {
  struct Parts : DRestoreWindowParts {
    DcgRestoreWindow *cgOpenRestoreWindow(int, DcgController *) override { return nullptr; }
    void cgEstimate(DcgRestoreWindow *, DTreeDataSource *) override {}
    int cgChooseRestartable(const std::vector<DcgRestartRow> &, uint32_t *) override { return GUI_RESTART_CANCELLED; }
  } parts;
  CodeRecorder controller;
  std::unique_ptr<DcgRestoreHolder> holder(parts.cgNewHolder(&controller));
  holder->cgShowRestoreProgress(nullptr);
  EXPECT_NE(dynamic_cast<DRestActivityHigh *>(static_cast<DRestoreProgressHolder *>(holder.get())->View()), nullptr);
  DcgRestoreDestination d{};
  d.runKind = GUI_RUN_RESTORE;
  d.inPlace = 1;
  CTestRobot robot;
  robot.Then([] { CTestRobot::Click(CTestRobot::Active(), IDCANCEL); });
  EXPECT_EQ(parts.cgRunDestinationDialog(&d), 101);
  EXPECT_EQ(robot.Failure(), "");
}

// The screen of the test display keeps what the first window drew: each
// picture below is of the first window its program shows.
TEST_F(RestoreWindowsTest, AccessDeniedPromptPicture) {
  CTestRobot robot;
  robot.Then([&] {
    shoot(CTestRobot::Active(), "replace-denied");
    CTestRobot::Click(CTestRobot::Active(), restids::kSkip);
  });
  EXPECT_EQ(guiPromptReplace("locked.db", "C:\\data", "01/02/2024 10:00:00", "2.00 MB", "\\\\pc\\c$\\DATA",
                             "03/04/2019 09:00:00", "1.50 MB", 1),
            142);
}

// The texts of a window's shown controls, and the controls that show
// something (a text, or a control that draws more than text) with their
// screen rectangles.
struct ShownControls {
  std::string texts;
  std::vector<std::pair<CRect, std::string>> filled;
};
ShownControls shownControls(CWnd *view) {
  ShownControls r;
  for (CWnd *c : view->GetChildren()) {
    if (!c->IsWindowVisible()) continue;
    CString text;
    c->GetWindowText(text);
    r.texts += text.str() + "|";
    if (text.str().find_first_not_of(' ') == std::string::npos && c->IsKindOf(RUNTIME_CLASS(CStatic))) continue;
    CRect rect;
    c->GetWindowRect(&rect);
    r.filled.emplace_back(rect, std::to_string(c->GetDlgCtrlID()) + " '" + text.str() + "'");
  }
  return r;
}

// The controls whose row starts right of the leftmost control: an empty
// slot (a blank or hidden control) before them.
std::string rowsStartingInside(const ShownControls &shown) {
  int margin = INT_MAX;
  for (const auto &[rect, what] : shown.filled) margin = std::min(margin, static_cast<int>(rect.left));
  std::string late;
  for (const auto &[rect, what] : shown.filled) {
    int rowStart = rect.left;
    for (const auto &[other, name] : shown.filled)
      if (other.top < rect.bottom && rect.top < other.bottom) rowStart = std::min(rowStart, static_cast<int>(other.left));
    if (rowStart > margin + 2) late += what + " ";
  }
  return late;
}

// A retrieve's progress speaks of retrieving in every text, in both
// windows and after switching between them; a restore's of restoring. No
// row of either window starts with an empty slot (the picture that nothing
// sets stays out of the way).
TEST_F(RestoreWindowsTest, ProgressWindowsNameTheirRunAndLeaveNoEmptySlot) {
  const struct {
    int kind;
    const char *counted, *word, *otherWord;
  } runs[] = {{GUI_RUN_RESTORE, "Objects restored:", "Restor", "Retriev"},
              {GUI_RUN_RETRIEVE, "Objects retrieved:", "Retriev", "Restor"}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.word);
    CodeRecorder controller;
    DRestoreProgressHolder holder(&controller);
    DcgRestoreStats stats(&controller, nullptr, run.kind, nullptr);
    controller.stats = &stats;
    holder.cgShowRestoreProgress(nullptr);
    stats.cgInitRestoreStatus(15183);
    stats.cgAttachDisplay(&holder);
    RestoreStatus r{};
    r.fs = "\\\\pc\\d$";
    r.destHl = "\\photos";
    r.destLl = "\\a.jpg";
    cgRestoreStatusCallback(cgMsgRestoring, &r, &stats, 0, Num64{}, 0, 0);
    cgRestoreStatusCallback(cgMsgRestored, &r, &stats, 0, Num64{}, 0, 0);
    // Detailed, summary, detailed again: each window is made anew.
    for (int code : {0, 3202, 3204}) {
      if (code) holder.cgMessage(code, 0);
      AfxPumpPending();
      CWnd *view = holder.View();
      ASSERT_NE(view, nullptr);
      const bool detailed = dynamic_cast<DRestActivityHigh *>(view) != nullptr;
      SCOPED_TRACE(detailed ? "detailed" : "summary");
      CString title;
      view->GetParentFrame()->GetWindowText(title);
      const ShownControls shown = shownControls(view);
      const std::string all = title.str() + "|" + shown.texts;
      EXPECT_NE(all.find(run.word), std::string::npos) << all;
      std::string lower = all, other = run.otherWord;
      for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      for (char &ch : other) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(lower.find(other), std::string::npos) << all;
      if (detailed) {
        EXPECT_EQ(textOf(view, 1359), run.counted);
      }
      EXPECT_EQ(rowsStartingInside(shown), "");
    }
    stats.cgDetachDisplay();
  }
}

TEST_F(RestoreWindowsTest, SummaryWindowAloneShowsPhaseFileSpaceAndFailures) {
  CodeRecorder controller;
  DRestoreProgressHolder holder(&controller);
  DcgRestoreStats stats(&controller, nullptr, GUI_RUN_RETRIEVE, nullptr);
  controller.stats = &stats;
  holder.cgMessage(3202, 0);
  ASSERT_NE(dynamic_cast<DRestActivityLow *>(holder.View()), nullptr);
  stats.cgInitRestoreStatus(15183);
  stats.cgAttachDisplay(&holder);
  RestoreStatus r{};
  r.fs = "\\\\pc\\d$";
  r.destHl = "\\photos";
  r.destLl = "\\a.jpg";
  cgRestoreStatusCallback(cgMsgRestoring, &r, &stats, 0, Num64{}, 0, 0);
  cgRestoreStatusCallback(cgMsgRestFailed, &r, &stats, 106, Num64{}, 0, 0);
  CWnd *low = holder.View();
  CString title;
  low->GetParentFrame()->GetWindowText(title);
  EXPECT_EQ(title.str(), messageText(15571));
  EXPECT_EQ(textOf(low, 1886), "\\\\pc\\d$");
  EXPECT_EQ(textOf(low, 1888), "1");
  AfxPumpPending();
  EXPECT_EQ(AfxTestControlColour(CTestRobot::Find(low, 1888), FALSE), RGB(255, 0, 0));
  shoot(low->GetParentFrame(), "progress-summary");
  stats.cgDetachDisplay();
}

}  // namespace
