// The replace prompt and the restore-choice (point in time) dialog.

#include "restprmt.h"

#include "guiprompt.h"
#include "guirc.h"
#include "guitree.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The spin range and the check in onOk both use these limits, so a change here moves the two
// together.
constexpr int kFirstYear = 1970, kLastYear = 2089;

// While this is set, guiPromptReplace hands it each question and no dialog is created; null means
// the dialog is used.
GuiReplacePromptFn g_prompt = nullptr;

// ------------------------------------------------------- replace prompt

class DReplaceDialog : public DBaseDialog {
 public:
  // The position in texts is the contract here: entry i is shown in the control at ids[i] in
  // DoDataExchange, so both orders must match guiPromptReplace. A null text becomes an empty one.
  DReplaceDialog(const char *const texts[7], int variant)
      : DBaseDialog(restids::kReplaceDlg, nullptr, 1773, variant == 1 ? 0x8000071Du : 0x800006EDu),
        variant_(variant) {
    for (int i = 0; i < 7; ++i) texts_[i] = texts[i] ? texts[i] : "";
  }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    const int labels[][2] = {{0, 15581},    {1443, 15580}, {1448, 15584}, {1449, 15585}, {1444, 15582},
                             {1446, 15583}, {1450, 15586}, {1452, 15587}, {1462, 15583}, {1454, 15586},
                             {1456, 15587}, {1459, 15589}, {1460, 15588}, {1504, 15590}, {1773, 15820},
                             {1820, 15591}};
    for (const auto &l : labels) SetTextById(l[0], l[1]);
    // Variant 1 reuses the same template and overwrites four of the texts just set, so this block
    // has to come after the loop.
    if (variant_ == 1) {
      SetTextById(0, MSG_15592_ACCESS_DENIED);
      SetTextById(1443, MSG_15593_FILE_CANNOT_BE_WRITTEN);
      SetTextById(1459, MSG_15595_TRY_AGAIN);
      SetTextById(1460, MSG_15594_SKIP);
    }
    guiMakeHeadingFont(heading_);
    if (CWnd *w = GetDlgItem(1443)) w->SetFont(&heading_);
    UpdateData(FALSE);
    return TRUE;
  }

  void DoDataExchange(CDataExchange *dx) override {
    const UINT ids[7] = {restids::kReplaceName,       restids::kReplaceLocalPath,  restids::kReplaceLocalDate,
                         restids::kReplaceLocalSize,  restids::kReplaceServerPath, restids::kReplaceServerDate,
                         restids::kReplaceServerSize};
    // The order of the ids is the order of texts_: name, then path, date and size of the local
    // file, then the same three for the server's copy.
    for (int i = 0; i < 7; ++i) DDX_Text(dx, static_cast<int>(ids[i]), texts_[i]);
    DDX_Check(dx, restids::kApplyAll, applyAll_);
  }

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    const UINT id = LOWORD(wParam);
    if (id == restids::kReplace || id == restids::kSkip) {
      // The check box has to be copied into applyAll_ before the dialog ends, because
      // guiPromptReplace reads that member after DoModal returns. Cancel needs no transfer, as its
      // answer ignores the box.
      UpdateData(TRUE);
      EndDialog(static_cast<int>(id));
      return TRUE;
    }
    if (id == restids::kCancel) {
      EndDialog(restids::kCancel);
      return TRUE;
    }
    return DBaseDialog::OnCommand(wParam, lParam);
  }

  int applyAll_ = 0;

 private:
  int variant_;
  CString texts_[7];
  // SetFont passes only a handle and the control does not own the font, so the font has to live as
  // long as the dialog does.
  CFont heading_;
};

// ------------------------------------------------ restore choice (point in time)

class DRestoreChoiceDialog : public DBaseDialog {
 public:
  DRestoreChoiceDialog(const ServerDate &value, int flag)
      : DBaseDialog(restids::kChoiceDlg, nullptr, 1780, 0x800006F4u), value_(value), flag_(flag) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    const int labels[][2] = {{0, 15141},    {1717, 15142}, {1718, 15143}, {1720, 15147}, {1721, 15148},
                             {1722, 15149}, {1723, 15150}, {1724, 15151}, {1719, 15144}, {1749, 15146},
                             {1750, 15145}, {1780, 15820}};
    for (const auto &l : labels) SetTextById(l[0], l[1]);
    guiMakeHeadingFont(heading_);
    if (CWnd *w = GetDlgItem(1717)) w->SetFont(&heading_);
    if (auto *months = dynamic_cast<CComboBox *>(GetDlgItem(restids::kChoiceMonth))) {
      months->ResetContent();
      for (int m = 0; m < 12; ++m) months->AddString(monthName(m).c_str());
      // Months count from 1 in the date and from 0 in the list: month 3 selects entry 2. A month
      // outside 1 to 12, such as the 0 of an empty date, falls back to the first entry.
      months->SetCurSel(value_.month >= 1 && value_.month <= 12 ? value_.month - 1 : 0);
    }
    const int spins[][3] = {{1731, kFirstYear, kLastYear}, {1730, 1, 31}, {1732, 0, 23}, {1733, 0, 59}};
    for (const auto &s : spins)
      if (auto *spin = dynamic_cast<CSpinButtonCtrl *>(GetDlgItem(s[0]))) spin->SetRange32(s[1], s[2]);
    // The year is held in two bytes, high byte first: 7 and 232 give 7 * 256 + 232 = 2024.
    const int year = value_.year[0] << 8 | value_.year[1];
    SetDlgItemText(restids::kChoiceYear, std::to_string(year).c_str());
    SetDlgItemText(restids::kChoiceDay, std::to_string(value_.day).c_str());
    char number[16];
    SetDlgItemText(restids::kChoiceHour, numFormatLong(value_.hour, number, 3, 0));
    SetDlgItemText(restids::kChoiceMinute, numFormatLong(value_.minute, number, 3, 0));
    CheckDlgButton(restids::kChoiceUse, flag_ == 1 ? 1 : 0);
    // This reads the check box, so it must follow the CheckDlgButton call above.
    enableFields();
    help_.AddHelpId(1719, 0x800006B7u);
    // The five date fields have consecutive control ids and consecutive help ids, so 1727 gets
    // 0x800006BF.
    for (UINT id = 1725; id <= 1729; ++id) help_.AddHelpId(id, 0x800006BDu + (id - 1725));
    help_.AddHelpId(1749, 0x800006FFu);
    help_.AddHelpId(1750, 0x80000700u);
    help_.AddHelpId(1780, GUI_HELP_BUTTON);
    return TRUE;
  }

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    switch (LOWORD(wParam)) {
    case restids::kChoiceUse:
      if (HIWORD(wParam) == BN_CLICKED) enableFields();
      break;
    case restids::kChoiceOk: onOk(); return TRUE;
    // Enter arrives as IDOK. Sending it through onOk gives it the same date check and the same
    // kChoiceOk result, the only one guiRunRestoreChoice accepts.
    case IDOK: onOk(); return TRUE;
    case restids::kChoiceCancel: EndDialog(restids::kChoiceCancel); return TRUE;
    default: break;
    }
    return DBaseDialog::OnCommand(wParam, lParam);
  }

  ServerDate value_;
  int flag_;

 private:
  // The name comes from strftime in the current C locale; the day and year are only there to fill
  // in a plausible date. If strftime returns 0, the month number is shown instead, so month 0
  // becomes "1".
  static std::string monthName(int month) {
    std::tm t{};
    t.tm_mon = month;
    t.tm_mday = 1;
    t.tm_year = 100;
    char text[64];
    return std::strftime(text, sizeof text, "%B", &t) ? text : std::to_string(month + 1);
  }

  // The check box only greys the fields. onOk reads and checks them in either state, and flag_
  // alone records whether the box was set.
  void enableFields() {
    const BOOL on = IsDlgButtonChecked(restids::kChoiceUse) == 1;
    const UINT ids[] = {restids::kChoiceDay, restids::kChoiceYear, restids::kChoiceHour, restids::kChoiceMinute,
                        restids::kChoiceMonth};
    for (UINT id : ids)
      if (CWnd *w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(on);
  }

  // The number an edit holds, or -1 when it holds anything but digits.
  int fieldValue(UINT id) const {
    CString text;
    GetDlgItemText(static_cast<int>(id), text);
    const std::string s = text.str();
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    // A field that is empty or holds only spaces gives -1, which is below every lower limit in
    // onOk. Spaces around a number are dropped, so " 7 " reads as 7.
    if (b == std::string::npos) return -1;
    const std::string digits = s.substr(b, e - b + 1);
    // The limit of five digits keeps atoi within the range of int. A minus sign is not a digit, so
    // a typed number can never be negative.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(digits.c_str());
  }

  // The month must already be 1 to 12, since it indexes the table. February has 29 days in 2000,
  // which is divisible by 400, and 28 in 2023.
  static int daysIn(int month, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
  }

  // The date typed is taken only when it is a real one in the range the
  // server's dates cover; otherwise the user is told and the dialog stays.
  void onOk() {
    const int day = fieldValue(restids::kChoiceDay), year = fieldValue(restids::kChoiceYear),
              hour = fieldValue(restids::kChoiceHour), minute = fieldValue(restids::kChoiceMinute);
    auto *months = dynamic_cast<CComboBox *>(GetDlgItem(restids::kChoiceMonth));
    // With nothing selected GetCurSel returns -1, so the month becomes 0 and the check below
    // refuses it, as it does when there is no combo box.
    const int month = months ? months->GetCurSel() + 1 : 0;
    // The order of the tests matters: the month is checked before daysIn is called, and the &&
    // chain stops at the first failure.
    const bool valid = year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
                       day <= daysIn(month, year) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
    if (!valid) {
      guiMessageBox(GUI_MSG_BAD_DATE, GUI_MB_ERROR);
      return;
    }
    // Starting from an empty date leaves zero in whatever the dialog does not set, rather than a
    // remainder of the old value.
    value_ = ServerDate{};
    // This is the reverse of the split read in OnInitDialog: 2024 is stored as 7 and 232.
    value_.year[0] = static_cast<uint8_t>(year >> 8);
    value_.year[1] = static_cast<uint8_t>(year & 0xff);
    value_.month = static_cast<uint8_t>(month);
    value_.day = static_cast<uint8_t>(day);
    value_.hour = static_cast<uint8_t>(hour);
    value_.minute = static_cast<uint8_t>(minute);
    flag_ = IsDlgButtonChecked(restids::kChoiceUse) == 1 ? 1 : 0;
    EndDialog(restids::kChoiceOk);
  }

  CFont heading_;
};

}  // namespace

void guiMakeHeadingFont(CFont &font) { font.CreateFont(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, ""); }

// Passing null brings the dialog back.
void guiSetReplacePrompt(GuiReplacePromptFn prompt) { g_prompt = prompt; }

int guiPromptReplace(const char *name, const char *localPath, const char *localDate, const char *localSize,
                     const char *serverPath, const char *serverDate, const char *serverSize, int variant) {
  if (g_prompt) return g_prompt(name, localPath, localDate, localSize, serverPath, serverDate, serverSize, variant);
  const char *const texts[7] = {name, localPath, localDate, localSize, serverPath, serverDate, serverSize};
  DReplaceDialog dlg(texts, variant);
  const INT_PTR result = dlg.DoModal();
  // The button gives the action and the box its reach: Skip with the box set returns RST_SKIP_ALL,
  // without it RST_SKIP. Any other way of closing the dialog ends in RC_ABORT_BY_USER.
  if (result == restids::kReplace) return dlg.applyAll_ ? RST_ALL : RST_REPLACE;
  if (result == restids::kSkip) return dlg.applyAll_ ? RST_SKIP_ALL : RST_SKIP;
  return RC_ABORT_BY_USER;
}

int guiRunRestoreChoice(DcgDateTime *value, int *flag) {
  if (!value || !flag) return RC_ABORT_BY_USER;
  ServerDate current{};
  // The dialog works on copies of the date and the flag, which is how a cancelled dialog leaves
  // the caller's values untouched.
  value->cgGetDateTime(&current);
  DRestoreChoiceDialog dlg(current, *flag);
  if (dlg.DoModal() != restids::kChoiceOk) return RC_ABORT_BY_USER;
  value->cgSetDateTime(dlg.value_);
  *flag = dlg.flag_;
  return 0;
}
