// The restore destination and options dialogs.

#include "restdlg.h"

#include "guiprompt.h"
#include "guirc.h"
#include "restprmt.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// This text stands in the path field while no directory is chosen. The dialog compares the field
// with it to tell a real path from none.
constexpr int kTextNoDirectory = 15509;
// The label over the chosen directory.
constexpr int kTextDirectoryLabel = 15554;
// Null until guiSetBrowseDirectory is called; the browse button does nothing until then.
GuiBrowseDirectoryFn g_browse = nullptr;

// A control missing from the dialog is passed over, so callers need not check which ones exist.
void enable(CWnd *dlg, UINT id, bool on) {
  if (CWnd *w = dlg->GetDlgItem(static_cast<int>(id))) w->EnableWindow(on ? TRUE : FALSE);
}

// ------------------------------------------------------------ destination

class DRestoreDestinationDialog : public DBaseDialog {
 public:
  // The record is borrowed and has to outlive the dialog. Only ok() writes to it, after its checks
  // have passed.
  explicit DRestoreDestinationDialog(DcgRestoreDestination *d)
      : DBaseDialog(restids::kDestDlg, nullptr, 1783, d->runKind == GUI_RUN_RESTORE ? 0x800006F7u : 0x80000729u),
        d_(d) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    const bool restore = d_->runKind == GUI_RUN_RESTORE;
    // Each row holds a control number, its text for a restore and its text for a retrieve; rows
    // with the same number twice read alike in both.
    const int texts[][3] = {{0, 15500, 15520},    {1304, 15503, 15522}, {1305, 15504, 15523},
                            {1306, 15505, 15505}, {1307, 15506, 15506}, {1313, 15509, 15509},
                            {1308, kTextDirectoryLabel, kTextDirectoryLabel}, {1309, 15508, 15508}, {1310, 15516, 15524},
                            {1311, 15517, 15525}, {1896, 15540, 15541}, {1312, 15518, 15518},
                            {1314, 15501, 15521}, {2, 15515, 15515},    {1783, 15820, 15820}};
    for (const auto &t : texts) SetTextById(t[0], restore ? t[1] : t[2]);
    // Has to follow the loop, which has just given control 1306 its usual text.
    if (d_->labelVariant != 0) SetTextById(1306, MSG_15499_ORIGINAL_LOCATION_OF_EACH);
    guiMakeHeadingFont(heading_);
    if (CWnd *w = GetDlgItem(1304)) w->SetFont(&heading_);
    CheckDlgButton(restids::kDestInPlace, d_->inPlace == 1 ? 1 : 0);
    CheckDlgButton(restids::kDestOther, d_->inPlace == 1 ? 0 : 1);
    // Another location without a directory cannot be confirmed, so OK stays grey until browse() or
    // a switch to the original location enables it.
    if (d_->inPlace != 1 && !d_->path[0]) enable(this, restids::kDestOk, false);
    CheckDlgButton(restids::kDestComplete, d_->completePath == 1);
    CheckDlgButton(restids::kDestSubtree, d_->subtreePath == 1);
    CheckDlgButton(restids::kDestNoBase, d_->noBase == 1);
    CheckDlgButton(restids::kDestFlatten, d_->flatten == 1);
    // Comes after the boxes are ticked, because pathControls reads their state to decide what to
    // grey.
    pathControls(d_->inPlace != 1);
    // An empty path is not written, which leaves the text for no directory in the field.
    if (d_->path[0]) SetDlgItemText(restids::kDestPath, d_->path);
    const DWORD base = 0x80000000u;
    help_.AddHelpId(1306, 0x8000051Au);
    help_.AddHelpId(1307, 0x8000051Bu);
    // These help numbers are the control number with the high bit set: 1310 is 0x51E and gives
    // 0x8000051E.
    for (UINT id : {1310u, 1311u, 1312u, 1309u}) help_.AddHelpId(id, base + id);
    help_.AddHelpId(2, 0x80000700u);
    help_.AddHelpId(1783, GUI_HELP_BUTTON);
    help_.AddHelpId(1314, restore ? 0x80000522u : 0x80000722u);
    return TRUE;
  }

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    switch (LOWORD(wParam)) {
    case restids::kDestInPlace:
      pathControls(false);
      enable(this, restids::kDestOk, true);
      return TRUE;
    case restids::kDestOther: {
      pathControls(true);
      CString shown;
      GetDlgItemText(restids::kDestPath, shown);
      // Going back to another location enables OK only if the field holds a real directory.
      enable(this, restids::kDestOk, shown.str() != guiGetMessageText(kTextNoDirectory));
      return TRUE;
    }
    case restids::kDestComplete:
    case restids::kDestSubtree:
      // The ticks have changed, so the greying is worked out again; with the original location
      // chosen the group stays off.
      pathControls(IsDlgButtonChecked(restids::kDestOther) == 1);
      return TRUE;
    case restids::kDestBrowse: browse(); return TRUE;
    case restids::kDestOk:
    case IDOK: ok(); return TRUE;
    default: break;
    }
    return DBaseDialog::OnCommand(wParam, lParam);
  }

 private:
  // The path choices in the order the restore reads them: the complete
  // path wins over the path from the selected folder on, which wins over
  // leaving out the base folder; a choice that a ticked one above it
  // overrules is greyed, so that the window shows the one that applies.
  void pathControls(bool on) {
    // The group is switched as a whole first, and the two lines at the end then narrow it. Greying
    // does not clear a tick: with complete and no base both ticked, both are stored, and
    // guiPreservePath settles it by giving PP_COMPLETE.
    for (UINT id : {1308u, 1310u, 1312u, 1309u, 1313u}) enable(this, id, on);
    const bool complete = IsDlgButtonChecked(restids::kDestComplete) == 1;
    const bool subtree = IsDlgButtonChecked(restids::kDestSubtree) == 1;
    enable(this, restids::kDestSubtree, on && !complete);
    enable(this, restids::kDestNoBase, on && !complete && !subtree);
  }

  void browse() {
    char chosen[1793] = "";
    const char *title = guiGetMessageText(d_->runKind == GUI_RUN_RESTORE ? MSG_7702_CHOOSE_DIRECTORY_TO_RESTORE : MSG_7703_CHOOSE_DIRECTORY_TO_RETRIEVE);
    const std::string t = title ? title : "";
    // A nonzero result from the chooser leaves the shown path and the OK button as they were.
    if (!g_browse || g_browse(t.c_str(), chosen, sizeof chosen) != 0) return;
    SetDlgItemText(restids::kDestPath, chosen);
    enable(this, restids::kDestOk, true);
  }

  // Checks everything before it stores anything, so an early return leaves the record unchanged
  // and the dialog open.
  void ok() {
    const int inPlace = IsDlgButtonChecked(restids::kDestInPlace) == 1 ? 1 : 0;
    std::string path;
    if (!inPlace) {
      CString shown;
      GetDlgItemText(restids::kDestPath, shown);
      path = shown.str();
      if (path.empty() || path == guiGetMessageText(kTextNoDirectory)) return;
      // One trailing backslash is dropped: "C:\data\" is stored as "C:\data".
      if (path.back() == '\\') path.pop_back();
      // A path exactly as long as the field is refused too, since the closing zero needs a place.
      if (path.size() >= sizeof d_->path) {
        guiMessageBox(guiRcToMessage(113), GUI_MB_ERROR);
        return;
      }
    }
    d_->inPlace = inPlace;
    d_->completePath = IsDlgButtonChecked(restids::kDestComplete) == 1;
    d_->subtreePath = IsDlgButtonChecked(restids::kDestSubtree) == 1;
    d_->noBase = IsDlgButtonChecked(restids::kDestNoBase) == 1;
    d_->flatten = IsDlgButtonChecked(restids::kDestFlatten) == 1;
    // For the original location the old path is kept, so the directory chosen earlier is shown
    // again the next time.
    if (!inPlace) std::snprintf(d_->path, sizeof d_->path, "%s", path.c_str());
    EndDialog(IDOK);
  }

  DcgRestoreDestination *d_;
  CFont heading_;
};

// ---------------------------------------------------------------- options

class DRestoreOptionsDialog : public DBaseDialog {
 public:
  // The dialog edits its own copy of the options, so a cancel needs no undoing. Mode 1 is the
  // restore; other modes get the retrieve texts.
  DRestoreOptionsDialog(const DcgRestoreOptions &o, int mode)
      : DBaseDialog(restids::kOptDlg, nullptr, 1810, 0x80000712u), o_(o), mode_(mode) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    const bool restore = mode_ == 1;
    const int texts[][3] = {{0, 15470, 15483},    {1292, 15471, 15484}, {1293, 15474, 15485},
                            {1297, 15478, 15478}, {1294, 15475, 15475}, {1295, 15476, 15476},
                            {1296, 15477, 15477}, {1298, 15479, 15479}, {1807, 15480, 15480},
                            {1299, 15588, 15588}, {1301, 15481, 15481}, {1806, 15486, 15486},
                            {1835, 7771, 7771},   {1808, 15472, 15472}, {1809, 15473, 15473},
                            {1810, 15820, 15820}};
    for (const auto &t : texts) SetTextById(t[0], restore ? t[1] : t[2]);
    if (!restore)
      if (CWnd *w = GetDlgItem(restids::kOptNtSecurity)) w->ShowWindow(SW_HIDE);
    guiMakeHeadingFont(heading_);
    if (CWnd *w = GetDlgItem(1292)) w->SetFont(&heading_);
    CheckDlgButton(restids::kOptFirst, o_.firstChoice == 1);
    CheckDlgButton(restids::kOptFilesOnly, o_.filesOnly == 1);
    CheckDlgButton(restids::kOptDirsOnly, o_.dirsOnly == 1);
    CheckDlgButton(restids::kOptReplaceAll, o_.replaceAll == 1);
    CheckDlgButton(restids::kOptIfNewer, o_.ifNewer == 1);
    // The box has the opposite sense of the field: ticked means that NT permissions are not
    // skipped.
    CheckDlgButton(restids::kOptNtSecurity, o_.skipNtPermissions == 0);
    const bool yes = o_.replaceYes == 1;
    CheckDlgButton(restids::kOptReplaceYes, yes);
    // Just one of the three replace buttons is ticked. Yes wins over prompt, and with neither set
    // the choice is No.
    CheckDlgButton(restids::kOptReplacePrompt, !yes && o_.replacePrompt == 1);
    CheckDlgButton(restids::kOptReplaceNo, !yes && o_.replacePrompt != 1);
    enable(this, restids::kOptReplaceAll, yes);
    // The server-forced choices are greyed after the line that enables replace-all, which would
    // otherwise switch that box on again.
    if (o_.forcedMask & GUI_FORCED_SKIPNTPERM) enable(this, restids::kOptNtSecurity, false);
    if (o_.forcedMask & GUI_FORCED_REPLACE)
      for (UINT id : {restids::kOptReplaceYes, restids::kOptReplaceNo, restids::kOptReplacePrompt,
                      restids::kOptReplaceAll})
        enable(this, id, false);
    if (o_.forcedMask & GUI_FORCED_IFNEWER) enable(this, restids::kOptIfNewer, false);
    for (UINT id : {1294u, 1295u, 1296u, 1298u, 1299u, 1301u}) help_.AddHelpId(id, 0x80000000u + id);
    help_.AddHelpId(1835, 0x8000072Bu);
    help_.AddHelpId(1806, 0x8000070Eu);
    help_.AddHelpId(1808, 0x80000710u);
    help_.AddHelpId(1809, 0x80000711u);
    help_.AddHelpId(1810, GUI_HELP_BUTTON);
    return TRUE;
  }

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    switch (LOWORD(wParam)) {
    // Replace-all has a meaning only beside Yes, so it is enabled and greyed along with that
    // choice.
    case restids::kOptReplaceYes: enable(this, restids::kOptReplaceAll, true); return TRUE;
    case restids::kOptReplaceNo:
    case restids::kOptReplacePrompt: enable(this, restids::kOptReplaceAll, false); return TRUE;
    case restids::kOptOk:
    case IDOK: ok(); return TRUE;
    case restids::kOptCancel:
    // Both ways of cancelling end with the same code, which the caller tells from kOptOk.
    case IDCANCEL: EndDialog(restids::kOptCancel); return TRUE;
    default: break;
    }
    return DBaseDialog::OnCommand(wParam, lParam);
  }

  // Public because cgRunRestoreOptionsDialog reads the result here once the dialog has ended.
  DcgRestoreOptions o_;

 private:
  void ok() {
    o_.firstChoice = IsDlgButtonChecked(restids::kOptFirst) == 1;
    o_.filesOnly = IsDlgButtonChecked(restids::kOptFilesOnly) == 1;
    o_.dirsOnly = IsDlgButtonChecked(restids::kOptDirsOnly) == 1;
    // A greyed box is read as well, so replaceAll may be 1 without Yes; guiReplaceFromOptions
    // ignores it then.
    o_.replaceAll = IsDlgButtonChecked(restids::kOptReplaceAll) == 1;
    o_.ifNewer = IsDlgButtonChecked(restids::kOptIfNewer) == 1;
    o_.replaceYes = IsDlgButtonChecked(restids::kOptReplaceYes) == 1;
    o_.replacePrompt = IsDlgButtonChecked(restids::kOptReplacePrompt) == 1;
    // One box sets both fields, in the opposite sense: ticked stores 0 in each, unticked 1.
    const uint32_t skip = IsDlgButtonChecked(restids::kOptNtSecurity) == 1 ? 0 : 1;
    o_.skipNtPermissions = o_.skipNtSecurityCrc = skip;
    EndDialog(restids::kOptOk);
  }

  int mode_;
  CFont heading_;
};

}  // namespace

void guiSetBrowseDirectory(GuiBrowseDirectoryFn chooser) { g_browse = chooser; }

// Returns 0 only when the dialog was confirmed. The user edits a copy, so any other end leaves the
// caller's record as it was; a null record is answered like a cancel.
int cgRunRestoreDestinationDialog(DcgRestoreDestination *destination, CWnd *, CWnd *) {
  if (!destination) return RC_ABORT_BY_USER;
  DcgRestoreDestination edited = *destination;
  DRestoreDestinationDialog dlg(&edited);
  // ok() ends the dialog with IDOK for either of its two button codes, so this one test covers
  // both.
  if (dlg.DoModal() != IDOK) return RC_ABORT_BY_USER;
  *destination = edited;
  return 0;
}

int cgRunRestoreOptionsDialog(DcgRestoreOptions *options, CWnd *, int mode) {
  if (!options) return RC_ABORT_BY_USER;
  DRestoreOptionsDialog dlg(*options, mode);
  if (dlg.DoModal() != restids::kOptOk) return RC_ABORT_BY_USER;
  // A choice the server fixes keeps its value, whatever the dialog showed.
  DcgRestoreOptions result = dlg.o_;
  // The replace choice is spread over three fields that are read together, so all three are put
  // back as a set.
  if (options->forcedMask & GUI_FORCED_REPLACE) {
    result.replaceYes = options->replaceYes;
    result.replacePrompt = options->replacePrompt;
    result.replaceAll = options->replaceAll;
  }
  if (options->forcedMask & GUI_FORCED_IFNEWER) result.ifNewer = options->ifNewer;
  if (options->forcedMask & GUI_FORCED_SKIPNTPERM) {
    result.skipNtPermissions = options->skipNtPermissions;
    result.skipNtSecurityCrc = options->skipNtSecurityCrc;
  }
  // The NT security box is hidden here, yet ok() still reads it and sets both fields alike. Stored
  // values of 0 for permissions and 1 for the CRC would come back as 0 and 0, so the caller's own
  // are put back.
  if (mode != 1) {
    result.skipNtPermissions = options->skipNtPermissions;
    result.skipNtSecurityCrc = options->skipNtSecurityCrc;
  }
  *options = result;
  return 0;
}
