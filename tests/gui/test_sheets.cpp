// Property sheets as the preferences use them (pages initialised when
// first shown, leaving a page saves and validates it, Apply and OK apply
// every shown page), up-down controls with a buddy and a handler that may
// refuse a step, and the file dialog answered by the test.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "afxdlgs.h"
#include "gui_support.h"

namespace {

// Drives property sheets, an up-down control and file dialogs the way a user would, and checks
// what the client code sees. Two sample pages append their callbacks to this log, which the
// fixture empties before each test, so a test can compare the exact order of initialising,
// activating, applying and resetting. DoModal does not return until the sheet closes, so the
// user's actions are queued on a CTestRobot beforehand and run while the sheet is open. The final
// test pictures dialogs and sheet pages and compares the pixels.
std::vector<std::string> g_events;

class GeneralPage : public CPropertyPage {
 public:
  GeneralPage() : CPropertyPage(306) {}
  CString node = "NODE1";
  int retries = 3;
  // The same exchange fills the edits from the members and reads them back. Reading back is where
  // validation happens: text in 1687 that is not an integer fails the exchange and keeps the page
  // from being left.
  void DoDataExchange(CDataExchange *dx) override {
    DDX_Text(dx, 1686, node);
    DDX_Text(dx, 1687, retries);
  }
  // Stays false while the base OnInitDialog fills the edits. Without it, the change notification
  // from that filling would mark the page modified and enable Apply before the user typed
  // anything.
  bool ready = false;
  BOOL OnInitDialog() override {
    g_events.push_back("general:init");
    CPropertyPage::OnInitDialog();
    ready = true;  // the edit's text set from the member changes it too
    return TRUE;
  }
  BOOL OnApply() override {
    // The member already holds the edited text here, because the page's data is saved before it is
    // applied; the log therefore shows NODE2, not NODE1.
    g_events.push_back("general:apply " + node.str());
    return CPropertyPage::OnApply();
  }
  void OnReset() override { g_events.push_back("general:reset"); }
  void OnChanged() {
    if (ready) SetModified(TRUE);
  }
  DECLARE_MESSAGE_MAP()
};
// Only edit 1686 is mapped, so typing in 1687 does not mark the page as modified.
BEGIN_MESSAGE_MAP(GeneralPage, CPropertyPage)
  ON_EN_CHANGE(1686, OnChanged)
END_MESSAGE_MAP()

class TracePage : public CPropertyPage {
 public:
  TracePage() : CPropertyPage(307) {}
  CSpinButtonCtrl spin;
  int size = 2;
  std::vector<int> asked;
  void DoDataExchange(CDataExchange *dx) override {
    // Attaches the spin member to the control during the base OnInitDialog, so the range and
    // position can be set only after that call.
    DDX_Control(dx, 1711, spin);
    DDX_Text(dx, 1710, size);
  }
  BOOL OnInitDialog() override {
    g_events.push_back("trace:init");
    CPropertyPage::OnInitDialog();
    // The range reaches 9, beyond the 5 that OnDeltaPos allows, so a stop at 5 is the handler's
    // refusal and not the end of the range.
    spin.SetRange(0, 9);
    spin.SetPos(size);
    return TRUE;
  }
  BOOL OnSetActive() override {
    g_events.push_back("trace:active");
    return CPropertyPage::OnSetActive();
  }
  BOOL OnApply() override {
    g_events.push_back("trace:apply " + std::to_string(size));
    return CPropertyPage::OnApply();
  }
  // Refuses to go above 5.
  void OnDeltaPos(NMHDR *hdr, LRESULT *result) {
    auto *nm = reinterpret_cast<NMUPDOWN *>(hdr);
    // The notification arrives before the position changes, so the sum is the proposed value. From
    // 4 a step up proposes 5 and the result is 0, which lets it happen; from 5 it proposes 6 and
    // the nonzero result blocks it. Refused proposals are recorded too.
    asked.push_back(nm->iPos + nm->iDelta);
    *result = nm->iPos + nm->iDelta > 5;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TracePage, CPropertyPage)
  ON_NOTIFY(UDN_DELTAPOS, 1711, OnDeltaPos)
END_MESSAGE_MAP()

class SheetsTest : public vldgui::GuiTest {
 protected:
  void SetUp() override {
    vldgui::GuiTest::SetUp();
    g_events.clear();
  }
};

TEST_F(SheetsTest, ApplyAndOkApplyEveryShownPage) {
  CTestRobot robot;
  GeneralPage general;
  TracePage trace;
  // The title is used only when this flag is set; otherwise the tab takes the caption of the
  // page's template.
  trace.m_psp.dwFlags |= PSP_USETITLE;
  trace.m_psp.pszTitle = "Tracing";
  CPropertySheet sheet("Preferences");
  sheet.AddPage(&general);
  sheet.AddPage(&trace);
  // Each flag starts as the opposite of what is expected, so a robot step that never runs fails
  // the test.
  bool applyAtStart = true, applyAfterEdit = false, applyAfterApply = true;
  robot.Then([&] {
    CWnd *s = CTestRobot::Active();
    EXPECT_EQ(s, &sheet);
    applyAtStart = CTestRobot::Find(s, ID_APPLY_NOW)->IsWindowEnabled();
    CTestRobot::Type(s, 1686, "NODE2");
    applyAfterEdit = CTestRobot::Find(s, ID_APPLY_NOW)->IsWindowEnabled();
    CTestRobot::Click(s, ID_APPLY_NOW);
    applyAfterApply = CTestRobot::Find(s, ID_APPLY_NOW)->IsWindowEnabled();
    EXPECT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.GetActivePage(), &trace);
  });
  robot.Then([&] {
    // Two steps up from the initial 2 give 4, which is still within the handler's limit.
    EXPECT_TRUE(CTestRobot::Spin(&sheet, 1711, 2));
    CTestRobot::Click(&sheet, IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK) << robot.Failure();
  EXPECT_FALSE(applyAtStart);
  EXPECT_TRUE(applyAfterEdit);
  EXPECT_FALSE(applyAfterApply);
  EXPECT_EQ(general.node, "NODE2");
  EXPECT_EQ(trace.size, 4);
  // Apply reaches only the general page, as the trace page has not been shown yet. OK then applies
  // both, the general page a second time although nothing changed on it since.
  EXPECT_EQ(g_events, (std::vector<std::string>{"general:init", "general:apply NODE2", "trace:init", "trace:active",
                                                "general:apply NODE2", "trace:apply 4"}));
}

TEST_F(SheetsTest, APageThatFailsValidationIsNotLeftAndEscapeCancels) {
  CTestRobot robot;
  CTestMessageBoxes boxes;
  GeneralPage general;
  TracePage trace;
  CPropertySheet sheet("Preferences", nullptr, 0);
  sheet.AddPage(&general);
  sheet.AddPage(&trace);
  robot.Then([&] {
    // "many" is no integer, so both the page change and OK below are refused, each with its own
    // message box; that makes the two records checked at the end.
    CTestRobot::Type(&sheet, 1687, "many");
    EXPECT_FALSE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    CTestRobot::Click(&sheet, IDOK);  // refused the same way
    CTestRobot::Key(CTestRobot::Find(&sheet, 1686), VK_ESCAPE);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL) << robot.Failure();
  ASSERT_EQ(boxes.Records().size(), 2u);
  EXPECT_EQ(boxes.Records()[0].text, "Please enter an integer.");
  // No trace event appears because the second page was never shown, and no apply event because
  // validation failed before OnApply could run.
  EXPECT_EQ(g_events, (std::vector<std::string>{"general:init", "general:reset"}));
  EXPECT_EQ(general.retries, 3);
}

// A sheet, widened so that every tab shows, opens centred on its parent
// window, so its buttons stay in sight.
TEST_F(SheetsTest, SheetOpensCentredOnItsParent) {
  CWnd owner;
  ASSERT_TRUE(owner.Create(nullptr, "Owner", WS_OVERLAPPEDWINDOW, CRect(300, 200, 1000, 700), nullptr, 0));
  owner.ShowWindow(SW_SHOW);
  CTestRobot robot;
  GeneralPage general;
  TracePage trace;
  CPropertySheet sheet("Preferences", &owner, 0);
  sheet.AddPage(&general);
  sheet.AddPage(&trace);
  CRect ownerRect, sheetRect;
  // The rectangles are taken while the sheet is open, since its window is gone once DoModal
  // returns.
  robot.Then([&] {
    owner.GetWindowRect(&ownerRect);
    sheet.GetWindowRect(&sheetRect);
    CTestRobot::Click(&sheet, IDCANCEL);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL) << robot.Failure();
  // Left plus right is twice the centre, which avoids halving. A difference of 4 in the sums
  // allows the centres to be 2 pixels apart.
  EXPECT_NEAR(sheetRect.left + sheetRect.right, ownerRect.left + ownerRect.right, 4)
      << sheetRect.left << "-" << sheetRect.right << " over " << ownerRect.left << "-" << ownerRect.right;
  EXPECT_NEAR(sheetRect.top + sheetRect.bottom, ownerRect.top + ownerRect.bottom, 4)
      << sheetRect.top << "-" << sheetRect.bottom << " over " << ownerRect.top << "-" << ownerRect.bottom;
  owner.DestroyWindow();
}

TEST_F(SheetsTest, UpDownStepsWriteTheBuddyAndTheParentMayRefuse) {
  CTestRobot robot;
  TracePage trace;
  CPropertySheet sheet("Preferences", nullptr, 0);
  sheet.AddPage(&trace);
  CString afterThree, afterFive, typed;
  robot.Then([&] {
    CTestRobot::Spin(&sheet, 1711, 3);
    sheet.GetDlgItemText(1710, afterThree);
    // Four more steps are tried from 5, and each one proposes 6 again.
    CTestRobot::Spin(&sheet, 1711, 4);  // stops at 5: the parent refuses 6
    sheet.GetDlgItemText(1710, afterFive);
    EXPECT_EQ(trace.spin.GetPos(), 5);
    EXPECT_EQ(trace.spin.GetBuddy(), sheet.GetDlgItem(1710));
    // 42 lies outside both the range and the handler's limit, yet it must stay in the edit as
    // typed.
    CTestRobot::Type(&sheet, 1710, "42");  // typed text is the user's
    sheet.GetDlgItemText(1710, typed);
    CTestRobot::Click(&sheet, IDCANCEL);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL) << robot.Failure();
  EXPECT_EQ(afterThree, "5");
  EXPECT_EQ(afterFive, "5");
  EXPECT_EQ(typed, "42");
  // Starting from 2, the first three steps propose 3, 4 and 5; the four refused ones follow as 6
  // each.
  EXPECT_EQ(trace.asked, (std::vector<int>{3, 4, 5, 6, 6, 6, 6}));
}

TEST_F(SheetsTest, FileDialogIsAnsweredByTheTestAndNamesTheClientsPath) {
  CTestFileDialogs files;
  // Only one answer is queued, so the second dialog below finds none and returns as cancelled with
  // an empty path.
  files.Answer(IDOK, "C:\\logs\\trace.txt");
  CFileDialog save(FALSE, "txt", "dsmerror.log",
                   OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, "Text (*.txt)|*.txt|All (*.*)|*.*||");
  save.m_ofn.lpstrTitle = "Save the trace";
  save.m_ofn.lpstrInitialDir = "C:\\logs";
  EXPECT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), "C:\\logs\\trace.txt");
  EXPECT_EQ(save.GetFileName(), "trace.txt");
  EXPECT_EQ(save.GetFileExt(), "txt");
  CFileDialog open(TRUE);
  EXPECT_EQ(open.DoModal(), IDCANCEL);  // nothing left to answer
  EXPECT_EQ(open.GetPathName(), "");
  ASSERT_EQ(files.Records().size(), 2u);
  const AfxFileDialogRecord &first = files.Records()[0];
  EXPECT_FALSE(first.open);
  EXPECT_EQ(first.title, "Save the trace");
  EXPECT_EQ(first.initialDir, "C:\\logs");
  // The record keeps the name the client proposed, not the path given as the answer.
  EXPECT_EQ(first.fileName, "dsmerror.log");
  EXPECT_EQ(first.filter, "Text (*.txt)|*.txt|All (*.*)|*.*||");
  EXPECT_EQ(first.flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST));
  EXPECT_TRUE(files.Records()[1].open);
}

// Pictures of windows are what each window shows now: a second window at
// the place of a first, and a sheet after its page changed, are not taken
// for the one before, and none is an empty area. (Looked at by a person
// when VLD_GUI_PICTURES names a folder; never compared with stored files.)
struct Picture {
  std::string name;
  AfxWindowPicture picture;
};

// The number of colours in a picture; an empty area has one or two.
size_t colourCount(const AfxWindowPicture &p) {
  std::vector<COLORREF> seen(p.pixels);
  std::sort(seen.begin(), seen.end());
  return static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

// ASSERT_TRUE returns from this function alone, so a failed picture is not added and the caller
// carries on; the caller's check for four pictures then stops the test. Width and height are
// compared with the whole window rectangle, frame included.
void takePicture(CWnd *w, const std::string &name, std::vector<Picture> &into) {
  Picture p{name, {}};
  ASSERT_TRUE(AfxTakeWindowPicture(w, &p.picture)) << name;
  RECT r;
  w->GetWindowRect(&r);
  EXPECT_EQ(p.picture.width, r.right - r.left) << name;
  EXPECT_EQ(p.picture.height, r.bottom - r.top) << name;
  if (const char *dir = std::getenv("VLD_GUI_PICTURES")) {
    EXPECT_TRUE(AfxSaveWindowPicture(w, (std::string(dir) + "/" + name + ".png").c_str()));
  }
  into.push_back(std::move(p));
}

TEST_F(SheetsTest, PicturesShowEachWindowAndPageAsItIsNow) {
  std::vector<Picture> pictures;
  for (UINT templateId : {306u, 307u}) {
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(templateId));
    dlg.ShowWindow(SW_SHOW);
    takePicture(&dlg, "dialog-" + std::to_string(templateId), pictures);
    // The first dialog is destroyed and its pending messages handled before the next is made, so
    // the next picture cannot show what is left of it.
    dlg.DestroyWindow();
    AfxPumpPending();
  }

  CTestRobot robot;
  GeneralPage general;
  TracePage trace;
  CPropertySheet sheet("Preferences");
  sheet.AddPage(&general);
  sheet.AddPage(&trace);
  robot.Then([&] {
    takePicture(&sheet, "sheet-general", pictures);
    // The page is turned at the end of this step and pictured in the next one, which gives the
    // sheet a chance to redraw in between.
    EXPECT_TRUE(sheet.SetActivePage(1));
  });
  robot.Then([&] {
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_TRUE(trace.IsWindowVisible());
    EXPECT_FALSE(general.IsWindowVisible());
    takePicture(&sheet, "sheet-trace", pictures);
    CTestRobot::Click(&sheet, IDCANCEL);
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL) << robot.Failure();
  // Two dialogs and two sheet pages make four.
  ASSERT_EQ(pictures.size(), 4u);

  for (const Picture &p : pictures) EXPECT_GT(colourCount(p.picture), 8u) << p.name << " is empty";
  // Pictures of the same size must differ by more than an edit's caret.
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j) {
      const AfxWindowPicture &a = pictures[i].picture, &b = pictures[j].picture;
      // Pixels are compared by index, which has a meaning, and stays within both arrays, only when
      // the sizes match.
      if (a.width != b.width || a.height != b.height) continue;
      size_t differ = 0;
      // Each comparison adds 1 for a differing pixel and 0 for an equal one.
      for (size_t k = 0; k < a.pixels.size(); ++k) differ += a.pixels[k] != b.pixels[k];
      EXPECT_GT(differ, 200u) << pictures[i].name << " and " << pictures[j].name << " look the same";
    }
}

}  // namespace
