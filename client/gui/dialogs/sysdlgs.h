// The small modal dialogs of the administrative work: which registry keys
// or event logs to back up or restore (each returns the bit set the staging
// routines take, and the restore dialogs whether the restored keys replace
// the live ones), and the node the user acts for. Each runner returns 0
// with its outputs set when the dialog ended with its OK button, else 101
// with the outputs untouched.
#pragma once

#include "guiprompt.h"

#include "vddate.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DBaseWindow;

// One check box of a choice dialog and its bit (0: shown checked and
// disabled, never part of the result).
struct DChoiceBox {
  UINT id;
  uint32_t bit;
  int text;
  DWORD helpId;
};

// What sets one choice dialog apart from the others.
struct DChoiceDialogForm {
  UINT templateId;
  int title, heading;
  UINT headingId;
  const DChoiceBox *boxes;
  size_t boxCount;
  UINT activateId;  // the "replace the live keys" box, 0 when none
  int activateText;
  DWORD activateHelp;
  UINT okId, cancelId, helpId;
  int okText, cancelText, helpText;
  DWORD okHelp, cancelHelp, helpHelp, helpTopic;
  // Labels {id, text}, ended by id 0.
  const std::pair<UINT, int> *labels;
  UINT computerId, userId;  // 0 when not shown
};

// The registry and event-log choice dialogs share one body.
class DChoiceDialog : public DBaseDialog {
 public:
  explicit DChoiceDialog(const DChoiceDialogForm &form)
      : DBaseDialog(form.templateId, nullptr, form.helpId, form.helpTopic), form_(form) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  uint32_t Choice() const { return choice_; }
  uint32_t Activate() const { return activate_; }
  // Runs it: 0 with the outputs (activate may be null), else 101.
  int Run(uint32_t *choice, uint32_t *activate);

 private:
  const DChoiceDialogForm &form_;
  uint32_t choice_ = 0, activate_ = 0;
  CFont bold_;
};

class DBackupRegistry : public DChoiceDialog {
 public:
  DBackupRegistry();
  static int RunModal(CWnd *owner, uint32_t *keys);
};
class DBackup95Registry : public DChoiceDialog {
 public:
  DBackup95Registry();
  static int RunModal(CWnd *owner, uint32_t *keys);
};
class DBackupEventLog : public DChoiceDialog {
 public:
  DBackupEventLog();
  static int RunModal(CWnd *owner, uint32_t *logs);
};
class DRestoreRegistry : public DChoiceDialog {
 public:
  DRestoreRegistry();
};
class DRestore95Registry : public DChoiceDialog {
 public:
  DRestore95Registry();
};
class DRestoreEventLog : public DChoiceDialog {
 public:
  DRestoreEventLog();
};

int cgRunRestoreRegistryDialog(uint32_t *keys, uint32_t *activate);
int cgRunRestore95RegistryDialog(uint32_t *keys, uint32_t *activate);
int cgRunRestoreEventLogDialog(uint32_t *logs);

// One interrupted restore the restartable-restore dialog lists.
struct DRestartDialogRow {
  std::string sourceText;
  ServerDate startDate;
  int entryIndex;  // what the dialog gives back for the row
};
// Lists the rows (sorted by source): 0 with the chosen row's entry index
// for Restart, 923 with it for Delete, 101 for Close or either button
// without a chosen row (index untouched).
int cgRunRestartableRestoreDialog(CWnd *, CWnd *, const std::vector<DRestartDialogRow> &rows, int *entryIndex);

// The node-name dialog: edits node (a buffer of nodeSize bytes; the edit
// takes at most nodeSize - 1 characters). 0 accepted (the text copied
// back), 140 the session's own node, 101 cancelled (buffer unchanged). The
// owner is not changed.
int cgRunNodeNameDialog(char *node, size_t nodeSize, const char *owner);

// Template and control ids the tests drive.
namespace guiids {
constexpr UINT kBackupRegDlg = 3051, kBackup95RegDlg = 3070, kBackupEvtDlg = 3085, kRestoreRegDlg = 3052,
               kRestore95RegDlg = 3069, kRestoreEvtDlg = 3086, kNodeNameDlg = 3054, kRestartDlg = 3057;
constexpr UINT kRestartList = 1736, kRestartRestart = 1694, kRestartDelete = 1805, kRestartClose = 1735;
constexpr UINT kNodeNameEdit = 1686, kNodeNameOk = 1689, kNodeNameOwn = 1684, kNodeNameCancel = 1734;
}  // namespace guiids
