// The prompt dialogs of the user-interaction hook and their dialog base.

#include "guiprompt.h"

#include "guirc.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cstring>
#include <string>

namespace {


// Overwrites a text the dialog held (a password) before it is freed.
void wipe(std::string &s) {
  // Volatile, because plain writes to a string about to be freed may be optimized away. The loop
  // must come before clear, which sets the size to 0.
  volatile char *p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Copies at most limit - 1 characters and always ends the text: with a limit of 5, "secret"
// becomes "secr". A null buffer or a limit of 0 is left untouched.
void copyOut(char *out, uint16_t limit, const std::string &text) {
  if (!out || limit == 0) return;
  const size_t n = std::min<size_t>(text.size(), limit - 1u);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Changes only the letters a to z; other bytes, accented letters included, pass through whatever
// the locale is.
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string textOf(CWnd *dlg, int id) {
  CString s;
  dlg->GetDlgItemText(id, s);
  return s.str();
}

void limit(CWnd *dlg, int id, uint16_t bufferSize) {
  if (CWnd *w = dlg->GetDlgItem(id)) {
    // One less than the buffer leaves room for the terminator, so a 65-byte buffer accepts 64
    // characters and copyOut does not have to cut what was typed.
    if (auto *e = dynamic_cast<CEdit *>(w)) e->LimitText(bufferSize > 0 ? bufferSize - 1 : 0);
  }
}

// The new password typed twice, upper-cased: true and the password when
// both agree and are not empty; otherwise the box of 5009 or 5144.
bool newPasswordTwice(CWnd *dlg, int first, int second, std::string &out) {
  std::string fresh = upper(textOf(dlg, first));
  std::string again = upper(textOf(dlg, second));
  // Compared after upper-casing, so "Abc" and "aBC" agree. The mismatch is tested first: one empty
  // field gives 5009, and only two empty ones give 5144.
  const int refusal = fresh != again ? MSG_5009_NEW_PASSWORDS_DO_NOT : fresh.empty() ? MSG_5144_PASSWORD_IS_EMPTY : 0;
  wipe(again);
  if (refusal) {
    // Wiped before the box opens, because the box may stay up as long as the user likes.
    wipe(fresh);
    guiMessageBox(refusal, GUI_MB_ERROR);
    return false;
  }
  out = std::move(fresh);
  return true;
}

void addHelp(DHelpIdMap &map, std::initializer_list<std::pair<UINT, DWORD>> pairs) {
  for (const auto &p : pairs) map.AddHelpId(p.first, p.second);
}

}  // namespace

// ------------------------------------------------------------ the base

BEGIN_MESSAGE_MAP(DBaseDialog, CDialog)
ON_WM_HELPINFO()
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL DBaseDialog::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  // A control without an entry in the map opens no help.
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    // Puts the dialog back above the help window that has just opened.
    BringWindowToTop();
  }
  return 0;
}

void DBaseDialog::OnHelpButton() {
  CWnd *field = entryField_ ? GetDlgItem(entryField_) : nullptr;
  CWnd *focus = GetFocus();
  // Clicking the help button gives it the focus, so the focus returns to the entry field and
  // typing can go on. A focus on some other control is respected, and a disabled field never
  // receives it.
  if (field && field->IsWindowEnabled() && (!focus || focus == GetDlgItem(helpButton_))) GotoDlgCtrl(field);
  AfxGetApp()->WinHelp(helpTopic_, HELP_CONTEXT);
}

BOOL DBaseDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word of wParam is the control ID. The button is caught here, before the message map
  // sees it; a helpButton_ of 0 turns this off.
  if (helpButton_ && LOWORD(wParam) == helpButton_) {
    OnHelpButton();
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void DBaseDialog::SetTextById(int id, int number) {
  const char *text = guiGetMessageText(number);
  // ID 0 stands for the dialog's own caption, which is how the dialogs below set their titles.
  if (id == 0) SetWindowText(text);
  else SetDlgItemText(id, text);
}

void DBaseDialog::OnDestroy() {
  help_.RemoveAll();
  CDialog::OnDestroy();
}

// ------------------------------------------------------ sign-on (type 1)

namespace {

class DPasswordDialog : public DBaseDialog {
 public:
  // The last two base arguments belong together: 0x800006F1 is 1777, or 0x6F1, with the top bit
  // set. The other dialogs here pair their numbers in the same way.
  DPasswordDialog(const char *node, uint16_t nodeLimit, uint16_t pwLimit, bool wanted)
      : DBaseDialog(guiids::kPasswordDlg, nullptr, 1777, 0x800006F1u), node_(node ? node : ""),
        nodeLimit_(nodeLimit), pwLimit_(pwLimit), wanted_(wanted) {}
  ~DPasswordDialog() override { wipe(password_); }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15340_SIGN_ON);
    SetTextById(1150, MSG_15341_ENTER_YOUR_NODE_NAME);
    SetTextById(1002, MSG_15343_NODE_NAME);
    SetTextById(1291, MSG_15344_PASSWORD);
    SetTextById(IDOK, MSG_15346_SIGN_ON);
    SetTextById(IDCANCEL, MSG_15345_CANCEL);
    SetTextById(1777, MSG_15820_HELP);
    SetDlgItemText(guiids::kNodeEdit, node_.c_str());
    SetDlgItemText(guiids::kPasswordEdit, "");
    limit(this, guiids::kNodeEdit, nodeLimit_);
    limit(this, guiids::kPasswordEdit, pwLimit_);
    // When no password is wanted, its field and label stay visible but cannot be used.
    if (!wanted_) {
      if (CWnd *w = GetDlgItem(guiids::kPasswordEdit)) w->EnableWindow(FALSE);
      if (CWnd *w = GetDlgItem(1291)) w->EnableWindow(FALSE);
    }
    // The focus goes to the first thing still missing: the node name when it is empty or is all
    // that can be entered, otherwise the password.
    entryField_ = node_.empty() || !wanted_ ? guiids::kNodeEdit : guiids::kPasswordEdit;
    if (CWnd *w = GetDlgItem(entryField_)) GotoDlgCtrl(w);
    // Field 1001 maps to 0x3E9, the same number in hexadecimal, with the top bit set. OK and
    // Cancel, IDs 1 and 2, do not follow that pattern.
    addHelp(help_, {{1001, 0x800003E9u}, {1000, 0x800003E8u}, {1005, 0x800003EDu},
                    {1, 0x8000071Eu}, {2, 0x80000700u}, {1777, GUI_HELP_BUTTON}});
    // FALSE tells MFC that the focus has been set here; TRUE would move it to the first control.
    return FALSE;
  }
  // The fields are read before the base call, because the controls no longer exist once DoModal
  // has returned. Unlike the other password dialogs, this one passes on the password as typed.
  void OnOK() override {
    node_ = textOf(this, guiids::kNodeEdit);
    password_ = textOf(this, guiids::kPasswordEdit);
    CDialog::OnOK();
  }

  std::string node_;
  std::string password_;

 private:
  uint16_t nodeLimit_, pwLimit_;
  bool wanted_;
};

// ------------------------------------- changed or expired password (2, 4)

class DChangePasswordDialog : public DBaseDialog {
 public:
  DChangePasswordDialog(const char *node, uint16_t limit, int title)
      : DBaseDialog(guiids::kChangeDlg, nullptr, 1771, 0x800006EBu), node_(node ? node : ""), limit_(limit),
        title_(title) {}
  // Both passwords are wiped on every way out, also when OK was refused and the user then
  // cancelled.
  ~DChangePasswordDialog() override {
    wipe(current_);
    wipe(fresh_);
  }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, title_);
    SetTextById(1316, title_);
    SetTextById(1317, MSG_15304_NODE_NAME);
    SetTextById(1321, MSG_15305_CURRENT_PASSWORD);
    SetTextById(1322, MSG_15306_NEW_PASSWORD);
    SetTextById(1323, MSG_15307_NEW_PASSWORD_AGAIN);
    SetTextById(IDOK, MSG_15300_CHANGE);
    SetTextById(IDCANCEL, MSG_15301_CANCEL);
    SetTextById(1771, MSG_15820_HELP);
    SetDlgItemText(1318, node_.c_str());
    // All three fields share one limit, since the current and the new password go back into
    // buffers of the same size.
    for (UINT id : {guiids::kCurrentEdit, guiids::kNewEdit, guiids::kAgainEdit}) limit(this, id, limit_);
    entryField_ = guiids::kCurrentEdit;
    if (CWnd *w = GetDlgItem(entryField_)) GotoDlgCtrl(w);
    addHelp(help_, {{1319, 0x80000527u}, {1320, 0x80000528u}, {1324, 0x8000052Cu},
                    {1, 0x80000723u}, {2, 0x80000700u}, {1771, GUI_HELP_BUTTON}});
    return FALSE;
  }
  void OnOK() override {
    // A refusal leaves the dialog open with the first new password selected, so typing replaces
    // it.
    if (!newPasswordTwice(this, guiids::kNewEdit, guiids::kAgainEdit, fresh_)) {
      if (auto *e = dynamic_cast<CEdit *>(GetDlgItem(guiids::kNewEdit))) {
        e->SetSel(0, -1);
        GotoDlgCtrl(e);
      }
      return;
    }
    // Upper-cased like the new password, and read only once the new one has been accepted.
    current_ = upper(textOf(this, guiids::kCurrentEdit));
    CDialog::OnOK();
  }

  std::string current_, fresh_;

 private:
  std::string node_;
  uint16_t limit_;
  int title_;
};

// ----------------------------------------------- the password alone (3)

class DPromptStringDialog : public DBaseDialog {
 public:
  DPromptStringDialog(const char *node, uint16_t limit)
      : DBaseDialog(guiids::kPromptDlg, nullptr, 1779, 0x800006F3u), node_(node ? node : ""), limit_(limit) {}
  ~DPromptStringDialog() override { wipe(text_); }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15340_SIGN_ON);
    SetTextById(1151, MSG_15353_ENTER_PASSWORD_OF_NODE);
    SetTextById(1244, MSG_15354_NODE_NAME);
    SetDlgItemText(1152, node_.c_str());
    SetTextById(IDOK, MSG_15346_SIGN_ON);
    SetTextById(IDCANCEL, MSG_15352_CANCEL);
    SetTextById(1779, MSG_15820_HELP);
    SetDlgItemText(guiids::kPromptEdit, "");
    limit(this, guiids::kPromptEdit, limit_);
    entryField_ = guiids::kPromptEdit;
    if (CWnd *w = GetDlgItem(entryField_)) GotoDlgCtrl(w);
    addHelp(help_, {{1153, 0x80000481u}, {1, 0x800006FFu}, {2, 0x80000700u}, {1779, GUI_HELP_BUTTON}});
    return FALSE;
  }
  void OnOK() override {
    // Taken as typed; guiPromptString does the upper-casing and the test for an empty text after
    // the dialog has closed.
    text_ = textOf(this, guiids::kPromptEdit);
    CDialog::OnOK();
  }

  std::string text_;

 private:
  std::string node_;
  uint16_t limit_;
};

// ------------------------------------------------------ registration (5)

class DRegisterNodeDialog : public DBaseDialog {
 public:
  DRegisterNodeDialog(const char *node, uint16_t limit, uint16_t contactLimit)
      : DBaseDialog(guiids::kRegisterDlg, nullptr, 1778, 0x800006F2u), node_(node ? node : ""), limit_(limit),
        contactLimit_(contactLimit) {}
  ~DRegisterNodeDialog() override { wipe(password_); }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15860_REGISTER_NODE);
    SetTextById(1232, MSG_15861_REGISTER_THIS_NODE_WITH);
    SetTextById(1231, MSG_15862_PASSWORD);
    SetTextById(1230, MSG_15863_PASSWORD_AGAIN);
    SetTextById(1234, MSG_15864_CONTACT);
    SetDlgItemText(1465, node_.c_str());
    SetTextById(IDOK, MSG_15021_OK);
    SetTextById(IDCANCEL, MSG_15865_CANCEL);
    SetTextById(1778, MSG_15820_HELP);
    limit(this, guiids::kRegPassword, limit_);
    limit(this, guiids::kRegAgain, limit_);
    limit(this, guiids::kRegContact, contactLimit_);
    // Without a contact buffer there is nothing to enter it into.
    if (contactLimit_ == 0)
      if (CWnd *w = GetDlgItem(guiids::kRegContact)) w->EnableWindow(FALSE);
    addHelp(help_, {{1233, 0x800004D1u}, {1235, 0x800004D3u}, {1236, 0x800004D4u},
                    {1, 0x800006FFu}, {2, 0x80000700u}, {1778, GUI_HELP_BUTTON}});
    // No control was given the focus here, so TRUE leaves that to the dialog manager.
    return TRUE;
  }
  void OnOK() override {
    // The dialog stays open after a refusal, and the contact is not read until both passwords
    // agree.
    if (!newPasswordTwice(this, guiids::kRegPassword, guiids::kRegAgain, password_)) return;
    contact_ = textOf(this, guiids::kRegContact);
    CDialog::OnOK();
  }

  std::string password_, contact_;

 private:
  std::string node_;
  uint16_t limit_, contactLimit_;
};

// ------------------------------------------------ session information (8)

class DConnectionInfoDialog : public DBaseDialog {
 public:
  // Only the pointers are kept, so the texts must outlive the dialog; guiShowServerInfo ensures
  // this by returning only after it has closed.
  DConnectionInfoDialog(const char *const texts[10], const char *setting14)
      : DBaseDialog(guiids::kInfoDlg, nullptr, 1772, 0x800006ECu), texts_(texts), setting14_(setting14) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15121_CONNECTION_INFORMATION);
    SetTextById(IDOK, MSG_15122_OK);
    SetTextById(1772, MSG_15820_HELP);
    SetTextById(1696, MSG_15120_SERVER_AND_SESSION_INFORMATION);
    const int labels[][2] = {{1697, 15110}, {1699, 15111}, {1701, 15112}, {1703, 15113},
                             {1705, 15114}, {1707, 15115}, {1709, 15116}, {1711, 15117}};
    // Each pair is a control and the message number of its label.
    for (const auto &l : labels) SetTextById(l[0], l[1]);
    // "Archive delete allowed:" shows the server's archive-delete setting
    // (setting 13) and "Backup delete allowed:" setting 14: the record's
    // fifth text is the compression setting, which only the console shows.
    const int values[][2] = {{1698, 0}, {1700, 1}, {1702, 2}, {1704, 5}, {1708, 3}, {1710, 6}, {1712, 8}};
    // Each pair is a control and an index into texts_: control 1704 shows texts_[5]. A null text
    // is shown as empty. Control 1706 is not in the table because its value comes from setting14_.
    for (const auto &v : values) SetDlgItemText(v[0], texts_[v[1]] ? texts_[v[1]] : "");
    SetDlgItemText(1706, setting14_ ? setting14_ : "");
    return TRUE;
  }
  // Every way out is the same.
  void OnCancel() override { CDialog::OnOK(); }

 private:
  const char *const *texts_;
  const char *setting14_;
};

}  // namespace

int guiPromptPassword(char *node, uint16_t nodeLimit, char *password, uint16_t passwordLimit, uint32_t wanted) {
  DPasswordDialog dlg(node, nodeLimit, passwordLimit, wanted != 0);
  // On cancel the caller's buffers keep what they held before; the other prompts follow the same
  // rule.
  if (dlg.DoModal() != IDOK) return RC_ABORT_BY_USER;
  copyOut(node, nodeLimit, dlg.node_);
  copyOut(password, passwordLimit, dlg.password_);
  return 0;
}

namespace {
// Serves both password-change prompts, which differ only in the title number they pass. Writes
// both passwords back after OK, each cut to the same limit.
int changePassword(const char *node, char *current, char *fresh, uint16_t limit, int title) {
  DChangePasswordDialog dlg(node, limit, title);
  if (dlg.DoModal() != IDOK) return RC_ABORT_BY_USER;
  copyOut(current, limit, dlg.current_);
  copyOut(fresh, limit, dlg.fresh_);
  return 0;
}
}  // namespace

int guiPromptPasswordChange(const char *node, char *current, char *fresh, uint16_t limit) {
  return changePassword(node, current, fresh, limit, 15303);
}

int guiPromptPasswordChangeAlt(const char *node, char *current, char *fresh, uint16_t limit) {
  return changePassword(node, current, fresh, limit, 15302);
}

int guiPromptString(const char *node, char *password, uint16_t limit) {
  for (;;) {
    // A new dialog for each try, so the field starts empty again. The loop ends only with a
    // password or a cancel.
    DPromptStringDialog dlg(node, limit);
    if (dlg.DoModal() != IDOK) return RC_ABORT_BY_USER;
    std::string text = upper(dlg.text_);
    if (!text.empty()) {
      copyOut(password, limit, text);
      // The upper-cased copy is separate from the dialog's own text, so the dialog's destructor
      // does not clear it.
      wipe(text);
      return 0;
    }
    guiMessageBox(MSG_5144_PASSWORD_IS_EMPTY, GUI_MB_ERROR);
  }
}

int guiPromptTwoStrings(const char *node, char *password, uint16_t limit, char *contact, uint16_t contactLimit) {
  // Without a contact buffer the limit passed is 0, which disables the contact field, and nothing
  // is copied for it afterwards.
  DRegisterNodeDialog dlg(node, limit, contact ? contactLimit : 0);
  if (dlg.DoModal() != IDOK) return RC_ABORT_BY_USER;
  copyOut(password, limit, dlg.password_);
  if (contact) copyOut(contact, contactLimit, dlg.contact_);
  return 0;
}

void guiShowServerInfo(const char *const texts[10], const char *setting14) {
  DConnectionInfoDialog dlg(texts, setting14);
  dlg.DoModal();
}
