// The directory chooser over its own template.

#include "guiseldir.h"

#include "guirc.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "winbase.h"
#include "windir.h"
#include "winfile.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {


// Lets the user confirm an existing directory or create a new one, and hands the path back as
// text. guiBrowseDirectory settles the start directory and runs the dialog through DoChoose; OnOK
// then checks or creates the directory and records it. The result travels in chosen_ and
// chosenFlag_, not in the modal return value. The new-directory box decides both whether the path
// field can be edited and which field OnOK reads.
std::string trimmed(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool isDirectory(const std::string &path) {
  // The failure value has every bit set, so it must be ruled out first or a missing path would
  // pass the directory test.
  const DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

IMPLEMENT_DYNAMIC(DSelDirDlg, CFileDialog)

DSelDirDlg::DSelDirDlg(const char *initialDir)
    : CFileDialog(TRUE, nullptr, nullptr, OFN_ENABLEHOOK | OFN_ENABLETEMPLATE, nullptr, nullptr),
      initial_(initialDir ? initialDir : "") {
  // This keeps a pointer into initial_, so the member must stay unchanged while the dialog
  // structure is in use.
  m_ofn.lpstrInitialDir = initial_;
  m_ofn.lpTemplateName = reinterpret_cast<LPCTSTR>(static_cast<uintptr_t>(guiids::kSelDirDlg));
  m_nIDTemplate = guiids::kSelDirDlg;
}

// The chooser is a dialog of its own template; the host's file dialog
// cannot take one.
INT_PTR DSelDirDlg::DoModal() { return CDialog::DoModal(); }

// The flag starts at 0 and only a successful OnOK sets it, so cancelling gives 0.
int DSelDirDlg::DoChoose() {
  DoModal();
  return chosenFlag_;
}

BOOL DSelDirDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The current directory must be in its field before the next call, which may read it back to
  // prefill the new path.
  SetDlgItemText(guiids::kSelDirCurrent, initial_);
  ApplyNewDirectoryState();
  const std::pair<int, int> texts[] = {{guiids::kSelDirNew, MSG_7705_CREATE_NEW_DIRECTORY}, {1803, MSG_7704_CHOOSE_DIRECTORY_OR_CREATE}, {IDOK, MSG_7706_OK},
                                       {IDCANCEL, MSG_7707_CANCEL}, {3, MSG_7705_CREATE_NEW_DIRECTORY}};
  for (const auto &[id, text] : texts) SetDlgItemText(id, guiGetMessageText(text));
  if (CWnd *hidden = GetDlgItem(3)) hidden->ShowWindow(SW_HIDE);
  return 1;
}

void DSelDirDlg::ApplyNewDirectoryState() {
  CWnd *edit = GetDlgItem(guiids::kSelDirNewPath);
  if (!edit) return;
  const bool creating = IsDlgButtonChecked(guiids::kSelDirNew) == 1;
  edit->EnableWindow(creating);
  if (!creating) return;
  CString path;
  edit->GetWindowText(path);
  // Only an empty field is filled, so text already typed survives unchecking and rechecking the
  // box.
  if (path.IsEmpty()) {
    // The current directory with its separator, so that a name typed at the
    // end makes a directory inside it; OK drops one trailing separator, so
    // the text as it stands still names the current directory.
    CString current;
    GetDlgItemText(guiids::kSelDirCurrent, current);
    std::string text = current.str();
    // A forward slash is used only when the path has one and no backslash: "/home/u" becomes
    // "/home/u/", while "C:\a/b" and "C:" get a backslash.
    const char separator = text.find('\\') == std::string::npos && text.find('/') != std::string::npos ? '/' : '\\';
    if (!text.empty() && text.back() != separator) text += separator;
    edit->SetWindowText(text.c_str());
  }
}

BOOL DSelDirDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == guiids::kSelDirNew && HIWORD(wParam) == BN_CLICKED) {
    ApplyNewDirectoryState();
    return TRUE;
  }
  return CFileDialog::OnCommand(wParam, lParam);
}

// Each early return skips EndDialog, so after an error message the dialog stays open for another
// try.
void DSelDirDlg::OnOK() {
  CString current;
  GetDlgItemText(guiids::kSelDirCurrent, current);
  std::string chosen = trimmed(current.str());
  if (IsDlgButtonChecked(guiids::kSelDirNew) == 1) {
    CString typed;
    GetDlgItemText(guiids::kSelDirNewPath, typed);
    chosen = trimmed(typed.str());
    if (chosen.empty()) {
      guiMessageBox(MSG_7700_PLEASE_ENTER_PATH_OF, GUI_MB_ERROR);
      return;
    }
    // The length test keeps a lone "/" from becoming an empty path.
    if (chosen.size() > 1 && (chosen.back() == '\\' || chosen.back() == '/')) chosen.pop_back();
    if (!CreateDirectoryA(chosen.c_str(), nullptr)) {
      guiMessageBox(MSG_7701_DIRECTORY_COULD_NOT_BE, GUI_MB_ERROR, nullptr, chosen.c_str());
      return;
    }
  } else if (!isDirectory(chosen)) {
    // The host's dialog would not let a folder that is not there be chosen.
    guiMessageBox(MSG_7700_PLEASE_ENTER_PATH_OF, GUI_MB_ERROR);
    return;
  }
  chosen_ = chosen.c_str();
  chosenFlag_ = 1;
  EndDialog(IDOK);
}

int guiBrowseDirectory(char *out, size_t size, const char *start) {
  char current[MAX_PATH + 1] = "";
  if (!start || !*start) {
    const DWORD n = GetCurrentDirectoryA(sizeof current, current);
    // A buffer that is too small yields the needed size instead of a path, so both that and 0 fall
    // back to an empty start.
    if (n == 0 || n >= sizeof current) current[0] = '\0';
    start = current;
  }
  DSelDirDlg dlg(start);
  if (!dlg.DoChoose() || !out || size == 0) return RC_ABORT_BY_USER;
  // A path cut to fit still returns 0, so the caller must supply a buffer large enough.
  std::snprintf(out, size, "%s", dlg.Chosen().str().c_str());
  return 0;
}
