// The dialog base of the graphical client and the prompt dialogs of its
// user-interaction hook: sign-on, changed and expired passwords, the
// password alone, registration, and the session information. Each prompt
// returns 0 when confirmed with OK (outputs copied) and 101 otherwise
// (outputs untouched). A limit is the size of the caller's buffer, its
// terminator included.
#pragma once

#include "afxcmn.h"
#include "guiutil.h"

#include <cstdint>

// Texts by number, F1 help through a help-id table, a help button with the
// dialog's own topic.
class DBaseDialog : public CDialog {
 public:
  DBaseDialog(UINT templateId, CWnd *parent, UINT helpButton, DWORD helpTopic)
      : CDialog(templateId, parent), helpButton_(helpButton), helpTopic_(helpTopic) {}

  BOOL OnHelpInfo(HELPINFO *info);
  void OnHelpButton();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  // Sets the text of control id (0: the caption) to string or message number.
  void SetTextById(int id, int number);
  void OnDestroy();
  DHelpIdMap help_;
  UINT helpButton_;
  DWORD helpTopic_;
  // The field the dialog opened on: the Help button gives it the focus
  // back, so that what is typed after the help is closed goes there.
  UINT entryField_ = 0;
  DECLARE_MESSAGE_MAP()
};

int guiPromptPassword(char *node, uint16_t nodeLimit, char *password, uint16_t passwordLimit, uint32_t wanted);
int guiPromptPasswordChange(const char *node, char *current, char *fresh, uint16_t limit);
int guiPromptPasswordChangeAlt(const char *node, char *current, char *fresh, uint16_t limit);
int guiPromptString(const char *node, char *password, uint16_t limit);
int guiPromptTwoStrings(const char *node, char *password, uint16_t limit, char *contact, uint16_t contactLimit);
// texts: the ten texts of the session-information record; setting14: the
// yes/no text of server setting 14.
void guiShowServerInfo(const char *const texts[10], const char *setting14);

// Template and control ids the tests drive.
namespace guiids {
constexpr UINT kPasswordDlg = 110, kNodeEdit = 1000, kPasswordEdit = 1005;
constexpr UINT kChangeDlg = 201, kCurrentEdit = 1319, kNewEdit = 1320, kAgainEdit = 1324;
constexpr UINT kPromptDlg = 123, kPromptEdit = 1153;
constexpr UINT kRegisterDlg = 142, kRegPassword = 1235, kRegAgain = 1236, kRegContact = 1233;
constexpr UINT kInfoDlg = 3058;
}  // namespace guiids
