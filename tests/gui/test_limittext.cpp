// The length limit of edits and of combo boxes' edits: typed text stops at
// the limit, text the program sets is kept whole (as the system does), a
// limit of 0 is the largest one, and a drop-down list has no edit to limit.
// The robot types into an edit and sets a combo box's text; typed text is
// cut at once, set text is whole again once the loop has run.
#include <string>

#include "gui_support.h"

namespace {

using LimitTextTest = vldgui::GuiTest;

std::string textOf(CWnd *w) {
  CString s;
  w->GetWindowText(s);
  return s.str();
}

TEST_F(LimitTextTest, TypedTextStopsAtTheLimitAndSetTextStaysWhole) {
  CDialog dlg(309);
  ASSERT_TRUE(dlg.Create(309));
  dlg.ShowWindow(SW_SHOW);
  auto *edit = dynamic_cast<CEdit *>(dlg.GetDlgItem(1686));
  auto *combo = dynamic_cast<CComboBox *>(dlg.GetDlgItem(1247));
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(combo, nullptr);
  const std::string longText(300, 'x');
  struct Case {
    CWnd *control;
    int limit;
    std::string typed, expected;
  };
  edit->LimitText(5);
  ASSERT_TRUE(combo->LimitText(254));
  const Case typed[] = {
      {edit, 5, "abcdefgh", "abcde"},
      {edit, 5, "abc", "abc"},
      {edit, 5, "vwxyz", "vwxyz"},
  };
  for (const Case &c : typed) {
    SCOPED_TRACE(c.typed + " limit " + std::to_string(c.limit));
    ASSERT_TRUE(CTestRobot::Type(&dlg, c.control->GetDlgCtrlID(), c.typed.c_str()));
    EXPECT_EQ(textOf(c.control), c.expected);
    AfxPumpPending();
    EXPECT_EQ(textOf(c.control), c.expected);
  }

  // Set by the program: kept whole, and later typing is limited again.
  // Also while the control has the focus.
  edit->SetWindowText("0123456789");
  AfxPumpPending();
  EXPECT_EQ(textOf(edit), "0123456789");
  edit->SetFocus();
  edit->SetWindowText("9876543210");
  combo->SetWindowText(longText.c_str());
  AfxPumpPending();
  EXPECT_EQ(textOf(edit), "9876543210");
  EXPECT_EQ(textOf(combo), longText);
  CTestRobot::Type(&dlg, 1686, "klmnopq");
  AfxPumpPending();
  EXPECT_EQ(textOf(edit), "klmno");

  // A new limit replaces the old one; 0 is the largest.
  edit->LimitText(0);
  CTestRobot::Type(&dlg, 1686, longText.c_str());
  AfxPumpPending();
  EXPECT_EQ(textOf(edit), longText);
  edit->LimitText(2);
  CTestRobot::Type(&dlg, 1686, "xyz");
  AfxPumpPending();
  EXPECT_EQ(textOf(edit), "xy");
  dlg.DestroyWindow();
}

TEST_F(LimitTextTest, DropDownListHasNoEditToLimit) {
  CDialog dlg(309);
  ASSERT_TRUE(dlg.Create(309));
  auto *list = dynamic_cast<CComboBox *>(dlg.GetDlgItem(1163));
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->LimitText(10));
  dlg.DestroyWindow();
}

}  // namespace
