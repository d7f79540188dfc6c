// The directory chooser over its own template.

#include "guiseldir.h"

#include "guirc.h"
#include "winbase.h"
#include "winfile.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kMsgNoPath = 7700;
constexpr int kMsgNotCreated = 7701;
constexpr int kMsgPrompt = 7704;
constexpr int kMsgNewDirectory = 7705;
constexpr int kMsgOk = 7706;
constexpr int kMsgCancel = 7707;
constexpr int kRcCancelled = 101;

std::string trimmed(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool isDirectory(const std::string &path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

IMPLEMENT_DYNAMIC(DSelDirDlg, CFileDialog)

DSelDirDlg::DSelDirDlg(const char *initialDir)
    : CFileDialog(TRUE, nullptr, nullptr, OFN_ENABLEHOOK | OFN_ENABLETEMPLATE, nullptr, nullptr),
      initial_(initialDir ? initialDir : "") {
  m_ofn.lpstrInitialDir = initial_;
  m_ofn.lpTemplateName = reinterpret_cast<LPCTSTR>(static_cast<uintptr_t>(guiids::kSelDirDlg));
  m_nIDTemplate = guiids::kSelDirDlg;
}

// The chooser is a dialog of its own template; the host's file dialog
// cannot take one.
INT_PTR DSelDirDlg::DoModal() { return CDialog::DoModal(); }

int DSelDirDlg::DoChoose() {
  DoModal();
  return chosenFlag_;
}

BOOL DSelDirDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(guiids::kSelDirCurrent, initial_);
  ApplyNewDirectoryState();
  const std::pair<int, int> texts[] = {{guiids::kSelDirNew, kMsgNewDirectory}, {1803, kMsgPrompt}, {IDOK, kMsgOk},
                                       {IDCANCEL, kMsgCancel}, {3, kMsgNewDirectory}};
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
  if (path.IsEmpty()) {
    // The current directory with its separator, so that a name typed at the
    // end makes a directory inside it; OK drops one trailing separator, so
    // the text as it stands still names the current directory.
    CString current;
    GetDlgItemText(guiids::kSelDirCurrent, current);
    std::string text = current.str();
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

void DSelDirDlg::OnOK() {
  CString current;
  GetDlgItemText(guiids::kSelDirCurrent, current);
  std::string chosen = trimmed(current.str());
  if (IsDlgButtonChecked(guiids::kSelDirNew) == 1) {
    CString typed;
    GetDlgItemText(guiids::kSelDirNewPath, typed);
    chosen = trimmed(typed.str());
    if (chosen.empty()) {
      guiMessageBox(kMsgNoPath, GUI_MB_ERROR);
      return;
    }
    if (chosen.size() > 1 && (chosen.back() == '\\' || chosen.back() == '/')) chosen.pop_back();
    if (!CreateDirectoryA(chosen.c_str(), nullptr)) {
      guiMessageBox(kMsgNotCreated, GUI_MB_ERROR, nullptr, chosen.c_str());
      return;
    }
  } else if (!isDirectory(chosen)) {
    // The host's dialog would not let a folder that is not there be chosen.
    guiMessageBox(kMsgNoPath, GUI_MB_ERROR);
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
    if (n == 0 || n >= sizeof current) current[0] = '\0';
    start = current;
  }
  DSelDirDlg dlg(start);
  if (!dlg.DoChoose() || !out || size == 0) return kRcCancelled;
  std::snprintf(out, size, "%s", dlg.Chosen().str().c_str());
  return 0;
}
