// The archive and backup run-option dialogs.

#include "guirunopt.h"

#include "guirc.h"
#include "vdmsgnum.h"
#include "vdrc.h"

namespace {

constexpr DWORD kArchiveTopic = 0x80000718u, kBackupTopic = 0x8000071Bu;

// MFC reports a box as 1 when checked, 0 when not and 2 when indeterminate, so the pair writes 0
// or 1 and reads 1 alone as on.
void check(CWnd *dlg, int id, bool on) { dlg->CheckDlgButton(id, on ? 1 : 0); }
bool checked(CWnd *dlg, int id) { return dlg->IsDlgButtonChecked(id) == 1; }
// An id without a control in the template is skipped, not dereferenced.
void enable(CWnd *dlg, int id, bool on) {
  if (CWnd *w = dlg->GetDlgItem(id)) w->EnableWindow(on);
}

// A master box decides whether its dependent box may be used; unchecking
// the master clears the dependent one.
void followMaster(CWnd *dlg, int master, int dependent, bool dependentLocked) {
  // The lock counts only in this branch, because an unchecked master disables the dependent box
  // anyway. Checking the master again does not bring back the dependent's earlier mark, which was
  // cleared when the master went off.
  if (checked(dlg, master)) {
    enable(dlg, dependent, !dependentLocked);
  } else {
    enable(dlg, dependent, false);
    check(dlg, dependent, false);
  }
}

}  // namespace

// --------------------------------------------------------------- archive

IMPLEMENT_DYNCREATE(DArchiveOptionsDialog, CDialog)

DArchiveOptionsDialog::DArchiveOptionsDialog()
    : DBaseDialog(guiids::kArchiveOptionsDlg, nullptr, 1816, kArchiveTopic) {
  const std::pair<UINT, DWORD> help[] = {{1255, 0x800004E7}, {1256, 0x800004E8}, {1257, 0x800004E9},
                                         {1258, 0x800004EA}, {1259, 0x800004EB}, {1814, 0x80000716},
                                         {1815, 0x80000717}, {1816, 0x80000701}};
  for (const auto &[id, topic] : help) help_.AddHelpId(id, topic);
}

// Returns 0 only when the OK button ended the dialog. Cancel, a dialog that could not be created
// and null options all give RC_ABORT_BY_USER. The controls are loaded from copy_, and the caller's
// structure is written only by GetOptions, so after a cancel it is unchanged.
int DArchiveOptionsDialog::RunModal(ArchiveRunOptions *options, CWnd *owner) {
  if (!options) return RC_ABORT_BY_USER;
  DArchiveOptionsDialog dlg;
  dlg.m_pParentWnd = owner;
  dlg.caller_ = options;
  dlg.copy_ = *options;
  return dlg.DoModal() == guiids::kArchiveOk ? 0 : RC_ABORT_BY_USER;
}

BOOL DArchiveOptionsDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetTextById(0, MSG_15277_ARCHIVE_OPTIONS);
  const std::pair<int, int> texts[] = {{1814, 15270}, {1815, 15271}, {1816, 15820}, {1255, 15276},
                                       {1256, 15275}, {1257, 15273}, {1258, 15272}, {1260, 15274}};
  for (const auto &[id, text] : texts) SetTextById(id, text);
  // The controls exist only once the base call above has run, so the options can be shown no
  // earlier than here.
  SetOptions(copy_);
  return 1;
}

// The enabling that follows from the options comes first and the locks of disableMask last, so a
// lock wins. With option1 == 1 and mask 0x2, box 1256 is enabled and then disabled again.
void DArchiveOptionsDialog::SetOptions(const ArchiveRunOptions &o) {
  check(this, 1255, o.option1 == 1);
  enable(this, 1256, o.option1 == 1);
  check(this, 1257, o.option3 == 1);
  check(this, 1256, o.option2 == 1);
  check(this, 1258, o.option4 == 1);
  if (auto *combo = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kArchiveChoice))) {
    combo->ResetContent();
    if (o.choices)
      for (LnkNode *n = o.choices->head; n; n = n->next) combo->AddString(static_cast<const char *>(n->data));
    // A position outside the list, such as the 65535 that GetOptions makes of -1, leaves the combo
    // with no selection.
    combo->SetCurSel(o.selected);
  }
  enable(this, guiids::kArchiveChoice, o.option4 == 1);
  enable(this, 1260, o.option4 == 1);
  if (o.disableMask & 0x1) enable(this, 1255, false);
  if (o.disableMask & 0x2) enable(this, 1256, false);
}

// A disabled box still reports its mark, so locked options come back as they were shown. The list
// position is stored even when 1258 is off.
void DArchiveOptionsDialog::GetOptions() {
  copy_.option1 = checked(this, 1255);
  copy_.option3 = checked(this, 1257);
  copy_.option2 = checked(this, 1256);
  copy_.option4 = checked(this, 1258);
  // Without a selection the list's "none" (-1) is kept in 16 bits.
  auto *combo = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kArchiveChoice));
  copy_.selected = static_cast<uint16_t>(combo ? combo->GetCurSel() : -1);
  *caller_ = copy_;
}

BOOL DArchiveOptionsDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam), code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    switch (id) {
    // The lock is passed again here, since otherwise checking 1255 would enable a 1256 that
    // SetOptions had locked.
    case 1255: followMaster(this, 1255, 1256, (copy_.disableMask & 0x2) != 0); return TRUE;
    case 1258:
      // Only the enabling follows 1258; the selection stays, so switching the box off and on keeps
      // the choice.
      enable(this, guiids::kArchiveChoice, checked(this, 1258));
      enable(this, 1260, checked(this, 1258));
      return TRUE;
    case guiids::kArchiveOk:
      // The values go to the caller before the dialog ends, and the id given to EndDialog is the
      // DoModal result that RunModal compares.
      GetOptions();
      EndDialog(guiids::kArchiveOk);
      return TRUE;
    case guiids::kArchiveCancel: EndDialog(IDCANCEL); return TRUE;
    default: break;
    }
  }
  return DBaseDialog::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------- backup

IMPLEMENT_DYNCREATE(DBackupOptionsDialog, CDialog)

DBackupOptionsDialog::DBackupOptionsDialog() : DBaseDialog(guiids::kBackupOptionsDlg, nullptr, 1819, kBackupTopic) {
  const std::pair<UINT, DWORD> help[] = {{1238, 0x800004D6}, {1240, 0x800004D8}, {1242, 0x800004DA},
                                         {1834, 0x8000072A}, {1817, 0x80000719}, {1818, 0x8000071A},
                                         {1819, 0x80000701}};
  for (const auto &[id, topic] : help) help_.AddHelpId(id, topic);
}

// Works like the archive RunModal: editing happens on copy_, and 0 means that the caller's options
// were updated.
int DBackupOptionsDialog::RunModal(BackupRunOptions *options, CWnd *owner) {
  if (!options) return RC_ABORT_BY_USER;
  DBackupOptionsDialog dlg;
  dlg.m_pParentWnd = owner;
  dlg.caller_ = options;
  dlg.copy_ = *options;
  return dlg.DoModal() == guiids::kBackupOk ? 0 : RC_ABORT_BY_USER;
}

BOOL DBackupOptionsDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetTextById(0, MSG_15292_BACKUP_OPTIONS);
  const std::pair<int, int> texts[] = {{1817, 15290}, {1818, 15291}, {1819, 15820},
                                       {1238, 15293}, {1240, 15294}, {1242, 15295}, {1834, 7770}};
  for (const auto &[id, text] : texts) SetTextById(id, text);
  SetOptions(copy_);
  return 1;
}

void DBackupOptionsDialog::SetOptions(const BackupRunOptions &o) {
  check(this, 1238, o.option1 == 1);
  enable(this, 1240, o.option1 == 1);
  check(this, 1242, o.option3 == 1);
  check(this, 1240, o.option2 == 1);
  // This box is inverted: it is checked for every option5 value except 1.
  check(this, 1834, o.option5 != 1);
  const int boxes[] = {1238, 1240, 1242, 1834};
  // Bit n of the mask locks boxes[n], so the array order matters: mask 0x5 disables 1238 and 1242.
  // The loop must stay after the enabling of 1240 above, which would otherwise undo its lock.
  for (int bit = 0; bit < 4; ++bit)
    if (o.disableMask & (1u << bit)) enable(this, boxes[bit], false);
}

void DBackupOptionsDialog::GetOptions() {
  copy_.option1 = checked(this, 1238);
  copy_.option3 = checked(this, 1242);
  copy_.option2 = checked(this, 1240);
  // Checked stores 0 in both fields and unchecked stores 1. SetOptions reads only option5, so a
  // differing option4 is overwritten on OK, and an option5 of 2 comes back as 0 if the box is left
  // alone.
  copy_.option4 = copy_.option5 = checked(this, 1834) ? 0 : 1;
  *caller_ = copy_;
}

BOOL DBackupOptionsDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam), code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    switch (id) {
    // Bit 0x2 is the lock of 1240, the second entry of boxes in SetOptions.
    case 1238: followMaster(this, 1238, 1240, (copy_.disableMask & 0x2) != 0); return TRUE;
    case guiids::kBackupOk:
      GetOptions();
      EndDialog(guiids::kBackupOk);
      return TRUE;
    case guiids::kBackupCancel: EndDialog(IDCANCEL); return TRUE;
    default: break;
    }
  }
  return DBaseDialog::OnCommand(wParam, lParam);
}
