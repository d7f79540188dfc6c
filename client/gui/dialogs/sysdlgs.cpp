// The registry and event-log choice dialogs and the node-name dialog.

#include "sysdlgs.h"

#include "guictl.h"
#include "guirc.h"
#include "psplatinfo.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// ---- the forms ----

constexpr std::pair<UINT, int> kBackupRegLabels[] = {{1642, 7673}, {0, 0}};
// The bit is what the caller gets back, and it belongs to this table alone: text 7676 stands for
// 0x8000000 here but for 0x400000 in kBackup95RegBoxes. With all six boxes checked the result is
// 0xFC00000.
constexpr DChoiceBox kBackupRegBoxes[] = {
    {1645, 0x8000000, 7676, 0x8000066D}, {1646, 0x4000000, 7677, 0x8000066E}, {1644, 0x2000000, 7675, 0x8000066C},
    {1643, 0x1000000, 7674, 0x8000066B}, {1647, 0x800000, 7678, 0x8000066F},  {1648, 0x400000, 7679, 0x80000670},
};
// The initializers are positional and follow the field order of DChoiceDialogForm. The three zeros
// after the box count are activateId, activateText and activateHelp, so this form has no replace
// box.
constexpr DChoiceDialogForm kBackupRegForm{
    3051, 7670, 7670, 1637, kBackupRegBoxes, std::size(kBackupRegBoxes), 0, 0, 0,
    1635, 1790, 1636, 7680, 7681, 7682, 0x80000663, 0x80000700, 0x80000701, 0x80000664,
    kBackupRegLabels, 1639, 1641};

// The last box has bit 0, so it is shown checked and disabled and adds nothing. All the others
// together give 0xFE80000.
constexpr DChoiceBox kBackup95RegBoxes[] = {
    {1836, 0x8000000, 7724, 0x8000072C}, {1837, 0x4000000, 7725, 0x8000072D}, {1838, 0x2000000, 7726, 0x8000072E},
    {1839, 0x1000000, 7727, 0x8000072F}, {1840, 0x800000, 7728, 0x80000730},  {1841, 0x400000, 7676, 0x80000731},
    {1842, 0x200000, 7677, 0x80000732},  {1843, 0x80000, 7678, 0x80000733},   {1844, 0, 7679, 0x80000734},
};
// Differs from kBackupRegForm only in its template and boxes. It reuses the same label table and
// control ids, so template 3070 has to carry those ids too.
constexpr DChoiceDialogForm kBackup95RegForm{
    3070, 7670, 7670, 1637, kBackup95RegBoxes, std::size(kBackup95RegBoxes), 0, 0, 0,
    1635, 1790, 1636, 7680, 7681, 7682, 0x80000663, 0x80000700, 0x80000701, 0x80000664,
    kBackupRegLabels, 1639, 1641};

constexpr std::pair<UINT, int> kBackupEvtLabels[] = {{1858, 7738}, {0, 0}};
constexpr DChoiceBox kBackupEvtBoxes[] = {
    {1859, 0x8000000, 7739, 0x80000743}, {1860, 0x4000000, 7740, 0x80000744}, {1861, 0x2000000, 7741, 0x80000745}};
// The final 0 is userId: OnInitDialog then fills in the computer name but no user name.
constexpr DChoiceDialogForm kBackupEvtForm{
    3085, 7736, 7736, 1855, kBackupEvtBoxes, std::size(kBackupEvtBoxes), 0, 0, 0,
    1862, 1863, 1864, 7742, 7743, 7744, 0x80000746, 0x80000747, 0x80000748, 0x80000748,
    kBackupEvtLabels, 1857, 0};

// The {0, 0} pair ends the table. OnInitDialog walks it without a count and would run past the
// array if the pair were dropped.
constexpr std::pair<UINT, int> kRestoreRegLabels[] = {{1658, 7671}, {1660, 7672}, {1662, 7673}, {0, 0}};
constexpr DChoiceBox kRestoreRegBoxes[] = {
    {1650, 0x1000000, 7674, 0x80000672}, {1651, 0x2000000, 7675, 0x80000673}, {1652, 0x8000000, 7676, 0x80000674},
    {1653, 0x4000000, 7677, 0x80000675}, {1654, 0x800000, 7678, 0x80000676},  {1655, 0x400000, 7679, 0x80000677},
};
// Here activateId is 1656, so the dialog shows the extra check box and Run can report its state
// through the activate output.
constexpr DChoiceDialogForm kRestoreRegForm{
    3052, 7690, 7690, 1649, kRestoreRegBoxes, std::size(kRestoreRegBoxes), 1656, 7691, 0x80000678,
    1663, 1794, 1657, 7692, 7681, 7682, 0x8000067F, 0x80000702, 0x80000679, 0x80000679,
    kRestoreRegLabels, 1659, 1661};

constexpr DChoiceBox kRestore95RegBoxes[] = {
    {1845, 0x8000000, 7724, 0x80000735}, {1846, 0x4000000, 7725, 0x80000736}, {1847, 0x2000000, 7726, 0x80000737},
    {1848, 0x1000000, 7727, 0x80000738}, {1849, 0x800000, 7728, 0x80000739},  {1850, 0x400000, 7676, 0x8000073A},
    {1851, 0x200000, 7677, 0x8000073B},  {1852, 0x80000, 7678, 0x8000073C},   {1853, 0, 7679, 0x8000073D},
};
constexpr DChoiceDialogForm kRestore95RegForm{
    3069, 7690, 7690, 1649, kRestore95RegBoxes, std::size(kRestore95RegBoxes), 1854, 7691, 0x8000073E,
    1663, 1794, 1657, 7692, 7681, 7682, 0x8000067F, 0x80000702, 0x80000679, 0x80000679,
    kRestoreRegLabels, 1659, 1661};

constexpr std::pair<UINT, int> kRestoreEvtLabels[] = {{1866, 7737}, {1868, 7738}, {0, 0}};
constexpr DChoiceBox kRestoreEvtBoxes[] = {
    {1869, 0x8000000, 7739, 0x8000074D}, {1870, 0x4000000, 7740, 0x8000074E}, {1871, 0x2000000, 7741, 0x8000074F}};
constexpr DChoiceDialogForm kRestoreEvtForm{
    3086, 7745, 7745, 1865, kRestoreEvtBoxes, std::size(kRestoreEvtBoxes), 0, 0, 0,
    1872, 1873, 1874, 7746, 7743, 7744, 0x80000750, 0x80000751, 0x80000752, 0x80000752,
    kRestoreEvtLabels, 1867, 0};

// The caller passes a CFont that lives as long as the dialog, because a control only borrows the
// font it is given. The font is created on the first call and reused after that; a template
// without the heading control is skipped.
void boldHeading(CWnd *dlg, UINT id, CFont *font) {
  CWnd *w = dlg->GetDlgItem(static_cast<int>(id));
  if (!w) return;
  if (!font->GetSafeHandle()) font->CreateFont(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "");
  w->SetFont(font);
}

int runChoice(DChoiceDialog &dlg, uint32_t *choice, uint32_t *activate) { return dlg.Run(choice, activate); }

}  // namespace

// ---------------------------------------------------- the choice dialogs

BOOL DChoiceDialog::OnInitDialog() {
  // Everything that differs between the dialogs is read from form_, so a new choice dialog needs
  // only a new form and box table. Ids of 0 switch off the optional parts.
  CDialog::OnInitDialog();
  SetTextById(0, form_.title);
  SetTextById(static_cast<int>(form_.headingId), form_.heading);
  for (const auto *l = form_.labels; l && l->first; ++l) SetTextById(static_cast<int>(l->first), l->second);
  choice_ = 0;
  // The platform record may be missing; the computer and user fields are then blanked rather than
  // left with the template's text.
  const PlatformInfo *info = psGetPlatformInfo();
  if (form_.computerId) SetDlgItemText(static_cast<int>(form_.computerId), info ? info->computerName : "");
  if (form_.userId) SetDlgItemText(static_cast<int>(form_.userId), info ? info->userName : "");
  // Every box starts checked, so pressing OK at once selects all that the form offers. The help id
  // is registered for disabled boxes as well.
  for (size_t i = 0; i < form_.boxCount; ++i) {
    const DChoiceBox &b = form_.boxes[i];
    SetTextById(static_cast<int>(b.id), b.text);
    CheckDlgButton(static_cast<int>(b.id), BST_CHECKED);
    // A box without a bit is shown for information: checked, never read.
    if (b.bit == 0)
      if (CWnd *w = GetDlgItem(static_cast<int>(b.id))) w->EnableWindow(FALSE);
    help_.AddHelpId(b.id, b.helpId);
  }
  if (form_.activateId) {
    SetTextById(static_cast<int>(form_.activateId), form_.activateText);
    CheckDlgButton(static_cast<int>(form_.activateId), BST_CHECKED);
    help_.AddHelpId(form_.activateId, form_.activateHelp);
  }
  SetTextById(static_cast<int>(form_.okId), form_.okText);
  SetTextById(static_cast<int>(form_.cancelId), form_.cancelText);
  SetTextById(static_cast<int>(form_.helpId), form_.helpText);
  help_.AddHelpId(form_.okId, form_.okHelp);
  help_.AddHelpId(form_.cancelId, form_.cancelHelp);
  help_.AddHelpId(form_.helpId, form_.helpHelp);
  boldHeading(this, form_.headingId, &bold_);
  return TRUE;
}

// The button ids come from the form, so they are compared at run time instead of being listed in a
// message map. Commands other than OK and Cancel, the form's Help button among them, go on to
// DBaseDialog.
BOOL DChoiceDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  if (id == form_.okId) {
    uint32_t set = 0;
    for (size_t i = 0; i < form_.boxCount; ++i)
      if (form_.boxes[i].bit && IsDlgButtonChecked(static_cast<int>(form_.boxes[i].id)) == BST_CHECKED)
        set |= form_.boxes[i].bit;
    // An empty selection is refused: the message appears and the dialog stays open, since
    // EndDialog is not reached. A caller that gets 0 from Run therefore has at least one bit set.
    if (set == 0) {
      guiMessageBox(MSG_7666_SELECT_AT_LEAST_ONE, GUI_MB_ERROR);
      return TRUE;
    }
    // The check boxes must be read before EndDialog, because their windows are gone by the time
    // Run looks at the result. For a form without the extra box activate_ keeps its initial 0.
    choice_ = set;
    if (form_.activateId)
      activate_ = IsDlgButtonChecked(static_cast<int>(form_.activateId)) == BST_CHECKED ? 1 : 0;
    // The button's own control id is the modal result, and Run compares against that same id. With
    // kBackupRegForm, OK ends the dialog with 1635.
    EndDialog(static_cast<int>(form_.okId));
    return TRUE;
  }
  if (id == form_.cancelId) {
    EndDialog(static_cast<int>(form_.cancelId));
    return TRUE;
  }
  return DBaseDialog::OnCommand(wParam, lParam);
}

int DChoiceDialog::Run(uint32_t *choice, uint32_t *activate) {
  // Any result but the OK id counts as an abort, including a dialog that could not be created. The
  // outputs are written only after this check, so an aborted run leaves the caller's values alone.
  if (DoModal() != static_cast<INT_PTR>(form_.okId)) return RC_ABORT_BY_USER;
  if (choice) *choice = choice_;
  if (activate) *activate = activate_;
  return 0;
}

// Each class only picks its form. DChoiceDialog keeps a reference to it, which stays valid because
// the forms are constants with static storage.
DBackupRegistry::DBackupRegistry() : DChoiceDialog(kBackupRegForm) {}
DBackup95Registry::DBackup95Registry() : DChoiceDialog(kBackup95RegForm) {}
DBackupEventLog::DBackupEventLog() : DChoiceDialog(kBackupEvtForm) {}
DRestoreRegistry::DRestoreRegistry() : DChoiceDialog(kRestoreRegForm) {}
DRestore95Registry::DRestore95Registry() : DChoiceDialog(kRestore95RegForm) {}
DRestoreEventLog::DRestoreEventLog() : DChoiceDialog(kRestoreEvtForm) {}

// The owner argument is ignored. Null is passed for activate because the backup forms have no such
// box.
int DBackupRegistry::RunModal(CWnd *, uint32_t *keys) {
  DBackupRegistry d;
  return runChoice(d, keys, nullptr);
}
int DBackup95Registry::RunModal(CWnd *, uint32_t *keys) {
  DBackup95Registry d;
  return runChoice(d, keys, nullptr);
}
int DBackupEventLog::RunModal(CWnd *, uint32_t *logs) {
  DBackupEventLog d;
  return runChoice(d, logs, nullptr);
}
// Both outputs are set on 0: keys receives the bits of the checked boxes, activate 1 or 0 for the
// extra box.
int cgRunRestoreRegistryDialog(uint32_t *keys, uint32_t *activate) {
  DRestoreRegistry d;
  return runChoice(d, keys, activate);
}
int cgRunRestore95RegistryDialog(uint32_t *keys, uint32_t *activate) {
  DRestore95Registry d;
  return runChoice(d, keys, activate);
}
int cgRunRestoreEventLogDialog(uint32_t *logs) {
  DRestoreEventLog d;
  return runChoice(d, logs, nullptr);
}

// ------------------------------------------------------- the node name

namespace {

// Works on its own copy of the name. The id passed to EndDialog tells the runner which button was
// pressed, and only OK replaces the copy with the edited text.
class DNodeNameDialog : public DBaseDialog {
 public:
  // The limit is the full size of the caller's buffer, terminator included. A null name is treated
  // as an empty one.
  DNodeNameDialog(const char *name, size_t limit)
      : DBaseDialog(guiids::kNodeNameDlg, nullptr, 1767, GUI_HELP_BASE + 1767), name_(name ? name : ""),
        limit_(limit) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15050_ACT_ON_ANOTHER_NODE);
    SetTextById(guiids::kNodeNameOk, MSG_15057_OK);
    SetTextById(guiids::kNodeNameOwn, MSG_15056_OWN_NODE);
    SetTextById(guiids::kNodeNameCancel, MSG_15055_CANCEL);
    SetTextById(1767, MSG_15820_HELP);
    SetTextById(1687, MSG_15051_NODE_NAME);
    SetTextById(1688, MSG_15053_NAME_NODE_WHOSE_FILES);
    boldHeading(this, 1687, &bold_);
    for (UINT id : {guiids::kNodeNameEdit, guiids::kNodeNameOk, guiids::kNodeNameOwn})
      help_.AddHelpId(id, GUI_HELP_BASE + id);
    // Cancel and Help do not follow the pattern of the loop above: their help numbers are 1792 and
    // 1793, not their control ids 1734 and 1767.
    help_.AddHelpId(guiids::kNodeNameCancel, GUI_HELP_BASE + 1792);
    help_.AddHelpId(1767, GUI_HELP_BASE + 1793);
    auto *edit = dynamic_cast<CEdit *>(GetDlgItem(guiids::kNodeNameEdit));
    // The edit takes no more than the caller's buffer holds.
    if (edit) edit->LimitText(limit_ > 0 ? static_cast<int>(limit_ - 1) : 0);
    SetDlgItemText(guiids::kNodeNameEdit, name_.c_str());
    if (edit) {
      // The whole name is selected, so the first key typed replaces it.
      edit->SetSel(0, -1);
      GotoDlgCtrl(edit);
    }
    // FALSE tells the dialog manager that the focus has already been set; with TRUE it would move
    // the focus to the first control.
    return FALSE;
  }

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    switch (LOWORD(wParam)) {
    case guiids::kNodeNameOk: {
      // The text is fetched while the edit still exists. The runner calls Name() after the window
      // has been destroyed and can only see this copy.
      CString text;
      GetDlgItemText(guiids::kNodeNameEdit, text);
      name_ = text.str();
      EndDialog(guiids::kNodeNameOk);
      return TRUE;
    }
    case guiids::kNodeNameOwn: EndDialog(guiids::kNodeNameOwn); return TRUE;
    case guiids::kNodeNameCancel: EndDialog(guiids::kNodeNameCancel); return TRUE;
    default: return DBaseDialog::OnCommand(wParam, lParam);
    }
  }

  const std::string &Name() const { return name_; }

 private:
  std::string name_;
  size_t limit_;
  CFont bold_;
};

}  // namespace

int cgRunNodeNameDialog(char *node, size_t nodeSize, const char *) {
  // Without room for even the terminator there is nowhere to put a result, so this counts as a
  // cancel and no dialog appears.
  if (!node || nodeSize == 0) return RC_ABORT_BY_USER;
  DNodeNameDialog dlg(node, nodeSize);
  const INT_PTR r = dlg.DoModal();
  // The own-node answer is told by the return code alone; the buffer keeps the name it came in
  // with.
  if (r == guiids::kNodeNameOwn) return GUI_RC_OWN_NODE;
  if (r != guiids::kNodeNameOk) return RC_ABORT_BY_USER;
  // Never more than the buffer holds, whatever the edit let through.
  const size_t n = std::min(dlg.Name().size(), nodeSize - 1);
  // With a 64-byte buffer and a 70-character name, n is 63: 63 bytes are copied and the zero goes
  // into node[63]. An empty name is accepted and gives an empty string with return code 0.
  std::memcpy(node, dlg.Name().data(), n);
  node[n] = '\0';
  return 0;
}

// ------------------------------------------- the restartable restores

namespace {

// The list control stores no text, only each row's index into rows_ as its item data. Display,
// sorting and the final choice all go through that index, so they still agree after the rows have
// been reordered.
class DRestartableRestoreDialog : public DBaseDialog {
 public:
  explicit DRestartableRestoreDialog(const std::vector<DRestartDialogRow> &rows)
      : DBaseDialog(guiids::kRestartDlg, nullptr, 1782, 0x800006F6), rows_(rows) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15044_RESTARTABLE_RESTORES);
    SetTextById(1692, MSG_15040_INTERRUPTED_RESTORES);
    SetTextById(1693, MSG_15041_CHOOSE_RESTORE_TO_RESTART);
    SetTextById(guiids::kRestartRestart, MSG_15043_RESTART);
    SetTextById(guiids::kRestartClose, MSG_15042_CLOSE);
    SetTextById(1782, MSG_15820_HELP);
    boldHeading(this, 1692, &bold_);
    help_.AddHelpId(guiids::kRestartDelete, 0x8000070D);
    help_.AddHelpId(guiids::kRestartList, 0x800006C8);
    help_.AddHelpId(guiids::kRestartRestart, 0x8000069E);
    help_.AddHelpId(guiids::kRestartClose, 0x800006C7);
    help_.AddHelpId(1782, 0x800006F6);
    CListCtrl *l = list();
    // Without the list control there is nothing to fill or sort; the dialog still opens and its
    // buttons work as if no row were selected.
    if (!l) return TRUE;
    l->DeleteAllItems();
    const std::string source = guiGetMessageText(MSG_15046_SOURCE);
    l->InsertColumn(0, source.c_str(), LVCFMT_LEFT, 250);
    const std::string started = guiGetMessageText(MSG_15048_STARTED);
    l->InsertColumn(1, started.c_str(), LVCFMT_LEFT, 120);
    for (size_t i = 0; i < rows_.size(); ++i) {
      LVITEM item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = static_cast<int>(i);
      // LPSTR_TEXTCALLBACK makes the control ask for the text by LVN_GETDISPINFO whenever it draws
      // the row; OnNotify answers. The second column is set up the same way once the row exists.
      item.pszText = LPSTR_TEXTCALLBACK;
      item.lParam = static_cast<LPARAM>(i);
      const int row = l->InsertItem(&item);
      if (row >= 0) l->SetItemText(row, 1, LPSTR_TEXTCALLBACK);
    }
    sortBy(0);
    return TRUE;
  }

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    const UINT id = LOWORD(wParam);
    // Restart and Delete share this path and differ only in the id they end the dialog with.
    if (id == guiids::kRestartRestart || id == guiids::kRestartDelete) {
      CListCtrl *l = list();
      const int row = l ? l->GetNextItem(-1, LVNI_SELECTED) : -1;
      if (row >= 0) {
        // The row number is a screen position, not an index. If the sources C, A, B are sorted to
        // A, B, C, the item data read 1, 2, 0, so the top row leads to rows_[1].
        chosen_ = rows_[static_cast<size_t>(l->GetItemData(row))].entryIndex;
        EndDialog(static_cast<int>(id));
      } else {
        // Pressing either button with no row selected ends the dialog like Close, so the runner
        // reports an abort and leaves the index untouched.
        EndDialog(guiids::kRestartClose);
      }
      return TRUE;
    }
    if (id == guiids::kRestartClose) {
      EndDialog(guiids::kRestartClose);
      return TRUE;
    }
    return DBaseDialog::OnCommand(wParam, lParam);
  }

  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result) override {
    auto *hdr = reinterpret_cast<NMHDR *>(lParam);
    if (!hdr || hdr->idFrom != guiids::kRestartList) return DBaseDialog::OnNotify(wParam, lParam, result);
    if (hdr->code == LVN_GETDISPINFO) {
      auto *info = reinterpret_cast<NMLVDISPINFO *>(hdr);
      const size_t i = static_cast<size_t>(info->item.lParam);
      // The text is written into the control's own buffer, so a request without a buffer, without
      // the text flag or with an index past the rows is left unanswered.
      if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0 && i < rows_.size()) {
        std::string text = rows_[i].sourceText;
        if (info->item.iSubItem == 1) {
          char date[64] = "";
          dateFormatDateTime(&rows_[i].startDate, date);
          text = date;
        }
        // Text longer than the control's buffer is cut to cchTextMax - 1 characters and still
        // terminated.
        std::snprintf(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), "%s", text.c_str());
      }
      return TRUE;
    }
    if (hdr->code == LVN_COLUMNCLICK) {
      const int column = reinterpret_cast<NM_LISTVIEW *>(hdr)->iSubItem;
      if (column == 0 || column == 1) sortBy(column);
      return TRUE;
    }
    return DBaseDialog::OnNotify(wParam, lParam, result);
  }

  int Chosen() const { return chosen_; }

 private:
  CListCtrl *list() { return dynamic_cast<CListCtrl *>(GetDlgItem(guiids::kRestartList)); }
  // The control calls this with the item data of two rows, meaning indexes into rows_, and with
  // the pointer sortBy supplied. It is static because the control expects a plain function, so the
  // dialog comes in through the third argument.
  static int compare(LPARAM a, LPARAM b, LPARAM self) {
    const auto *d = reinterpret_cast<const DRestartableRestoreDialog *>(self);
    const DRestartDialogRow &ra = d->rows_[static_cast<size_t>(a)], &rb = d->rows_[static_cast<size_t>(b)];
    if (d->sortColumn_ == 1) return dateCompare(&ra.startDate, &rb.startDate);
    // Sources compare byte by byte, so upper-case ASCII letters sort before lower-case ones.
    return std::strcmp(ra.sourceText.c_str(), rb.sourceText.c_str());
  }
  void sortBy(int column) {
    // The column must be stored before SortItems runs, because compare reads it during the sort.
    // The order does not flip when the same heading is clicked again.
    sortColumn_ = column;
    if (DWaitCursor *w = guiWaitCursor()) w->Set(1);
    if (CListCtrl *l = list()) l->SortItems(compare, reinterpret_cast<DWORD_PTR>(this));
    if (DWaitCursor *w = guiWaitCursor()) w->Set(0);
  }

  // A reference to the caller's vector: it must outlive the dialog and keep its order while the
  // dialog is open, as the stored indexes point into it.
  const std::vector<DRestartDialogRow> &rows_;
  int sortColumn_ = 0;
  int chosen_ = -1;
  CFont bold_;
};

}  // namespace

int cgRunRestartableRestoreDialog(CWnd *, CWnd *, const std::vector<DRestartDialogRow> &rows, int *entryIndex) {
  DRestartableRestoreDialog dlg(rows);
  const INT_PTR r = dlg.DoModal();
  // Only these two results come with a chosen row; the return code then tells a restart from a
  // delete.
  if (r != guiids::kRestartRestart && r != guiids::kRestartDelete) return RC_ABORT_BY_USER;
  if (entryIndex) *entryIndex = dlg.Chosen();
  return r == guiids::kRestartRestart ? 0 : GUI_RC_DELETE_CHOSEN;
}
