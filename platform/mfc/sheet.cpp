// Property sheets over the toolkit's notebook, and the file dialog over the
// toolkit's (or, under a test, the recorder's answer). Pages are made with
// the sheet and initialised when first shown; leaving a page asks it first,
// and Apply and OK apply every page that was shown.
#include <algorithm>
#include <memory>

#include <wx/display.h>
#include <wx/weakref.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>

#include "afxdlgs.h"
#include "afxres.h"
#include "afxtest.h"
#include "drivetable.h"
#include "mfcimpl.h"

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)
IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

namespace {

CTestFileDialogs *g_fileDialogs = nullptr;

// GTK's notebook puts the tabs that do not fit behind scroll arrows, where
// nobody sees them: the sheet is made wide enough for every tab's label and
// the padding GTK draws around it, as far as the screen has room. A sheet
// wider than the screen would put its buttons out of sight; the arrows are
// the lesser harm.
constexpr int kTabPadding = 44;

void fitTabs(wxNotebook *book, wxWindow *dlg) {
  int wanted = 0;
  for (size_t i = 0; i < book->GetPageCount(); ++i)
    wanted += book->GetTextExtent(book->GetPageText(i).Strip(wxString::both)).x + kTabPadding;
  const int screen = wxDisplay::GetFromWindow(dlg);
  const wxRect area = wxDisplay(screen == wxNOT_FOUND ? 0u : static_cast<unsigned>(screen)).GetClientArea();
  // The sheet's own frame and edges around the notebook.
  const int edges = dlg->GetSize().x - book->GetSize().x;
  wanted = std::min(wanted, area.width - edges);
  const int missing = wanted - book->GetSize().x;
  if (missing <= 0) return;
  book->SetMinSize(wxSize(wanted, book->GetSize().y));
  dlg->SetMinSize(wxDefaultSize);
  dlg->Fit();
}

wxNotebook *notebookOf(wxWindow *sheet) {
  if (!sheet) return nullptr;
  for (wxWindow *c : sheet->GetChildren())
    if (auto *n = dynamic_cast<wxNotebook *>(c)) return n;
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ pages

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), m_nIDCaption(captionId) {}

wxWindow *CPropertyPage::CreateNative(wxWindow *parent, const CREATESTRUCT &cs) {
  return mfcimpl::templatePanel(parent, m_nIDTemplate, cs);
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

void CPropertyPage::SetModified(BOOL changed) {
  m_bModified = changed;
  if (m_pSheet) m_pSheet->UpdateApply();
}

// The sheet owns the dialog keys of its pages.
BOOL CPropertyPage::PreTranslateMessage(MSG *) { return FALSE; }

// ----------------------------------------------------------------- sheets

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
  ON_COMMAND(ID_APPLY_NOW, OnApplyNow)
  ON_COMMAND(IDHELP, OnHelp)
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet(UINT captionId, CWnd *parent, UINT selectPage) : m_pParentWnd(parent) {
  m_strCaption.LoadString(captionId);
  m_psh.nStartPage = selectPage;
}

CPropertySheet::CPropertySheet(LPCTSTR caption, CWnd *parent, UINT selectPage)
    : m_pParentWnd(parent), m_strCaption(caption) {
  m_psh.nStartPage = selectPage;
}

void CPropertySheet::AddPage(CPropertyPage *page) {
  if (!page) return;
  page->m_pSheet = this;
  m_pages.push_back(page);
}

CPropertyPage *CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}
CPropertyPage *CPropertySheet::GetActivePage() const { return GetPage(m_nActive); }
int CPropertySheet::GetActiveIndex() const { return m_nActive; }

void CPropertySheet::SetTitle(LPCTSTR title) {
  m_strCaption = title;
  if (m_pNative) SetWindowText(title);
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

// The page is initialised when first shown, then told it is active.
BOOL CPropertySheet::ActivatePage(int index) {
  CPropertyPage *page = GetPage(index);
  if (!page) return FALSE;
  m_nActive = index;
  if (!page->m_bInitialised) {
    page->m_bInitialised = TRUE;
    page->OnInitDialog();
  }
  return page->OnSetActive();
}

BOOL CPropertySheet::SetActivePage(int index) {
  wxNotebook *book = notebookOf(m_pNative);
  if (!book || !GetPage(index)) return FALSE;
  if (index == m_nActive) return TRUE;
  // The leaving page is asked here, not through the toolkit's veto: a
  // vetoed change would leave the toolkit's notebook refusing the next one.
  CPropertyPage *leaving = GetActivePage();
  if (leaving && !leaving->OnKillActive()) return FALSE;
  book->ChangeSelection(static_cast<size_t>(index));
  ActivatePage(index);
  return m_nActive == index;
}

void CPropertySheet::UpdateApply() {
  CWnd *apply = m_pNative ? GetDlgItem(ID_APPLY_NOW) : nullptr;
  if (!apply) return;
  BOOL any = FALSE;
  for (CPropertyPage *p : m_pages) any |= p->m_bModified;
  apply->EnableWindow(any);
}

INT_PTR CPropertySheet::DoModal() {
  if (m_pNative || m_pages.empty()) return -1;
  // A sheet given no parent belongs to the main window, as a modal sheet
  // does on Windows: it opens over it, not wherever the screen puts it.
  CWnd *owner = m_pParentWnd;
  if (!owner) {
    CWnd *main = AfxGetMainWnd();
    if (main && main->GetSafeHwnd() && main->IsWindowVisible()) owner = main;
  }
  wxWindow *parent = owner ? owner->Native() : nullptr;
  auto *dlg = new wxDialog(parent, wxID_ANY, mfcimpl::hostText(m_strCaption.str()), wxDefaultPosition,
                           wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
  AttachNative(dlg, 0, WS_POPUP | WS_CAPTION | WS_SYSMENU);
  HWND self = m_hWnd;
  auto *book = new wxNotebook(dlg, wxID_ANY);
  for (CPropertyPage *p : m_pages) {
    CREATESTRUCT cs{};
    wxWindow *panel = p->CreateNative(book, cs);
    if (!panel) continue;
    p->AttachNative(panel, 0, WS_CHILD);
    p->m_bInitialised = FALSE;
    p->m_bModified = FALSE;
    CString title;
    CResourceModule *m = AfxGetResourceModule();
    const AfxDialogTemplate *t = m ? m->FindDialog(p->m_nIDTemplate) : nullptr;
    if ((p->m_psp.dwFlags & PSP_USETITLE) && p->m_psp.pszTitle)
      title = p->m_psp.pszTitle;
    else if (!p->m_nIDCaption || !title.LoadString(p->m_nIDCaption))
      title = t ? t->caption.c_str() : "";
    book->AddPage(panel, mfcimpl::hostText(title.str()));
  }
  auto *buttons = new wxBoxSizer(wxHORIZONTAL);
  auto addButton = [&](UINT id, const char *label) {
    auto *b = new wxButton(dlg, mfcimpl::nativeCommandId(id), label);
    buttons->Add(b, 0, wxLEFT, 6);
    return b;
  };
  addButton(IDOK, "OK")->SetDefault();
  addButton(IDCANCEL, "Cancel");
  if (!(m_psh.dwFlags & PSH_NOAPPLYNOW)) addButton(ID_APPLY_NOW, "&Apply")->Disable();
  if (m_psh.dwFlags & PSH_HASHELP) addButton(IDHELP, "Help");
  auto *column = new wxBoxSizer(wxVERTICAL);
  column->Add(book, 1, wxEXPAND | wxALL, 7);
  column->Add(buttons, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 7);
  dlg->SetSizerAndFit(column);

  book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [this](wxBookCtrlEvent &ev) {
    CPropertyPage *leaving = GetActivePage();
    if (leaving && !leaving->OnKillActive()) ev.Veto();
  });
  book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent &ev) { ActivatePage(ev.GetSelection()); });

  m_nModalResult = -1;
  int start = static_cast<int>(m_psh.nStartPage) < GetPageCount() ? static_cast<int>(m_psh.nStartPage) : 0;
  book->ChangeSelection(static_cast<size_t>(start));
  OnInitDialog();
  if (FromHandle(self)) fitTabs(book, dlg);
  // Placed once its size is final: centred on its parent (or the screen),
  // so a sheet widened for its tabs keeps its buttons in sight.
  if (FromHandle(self)) dlg->CentreOnParent();
  // A window manager may still put the sheet where its own placement likes
  // when the sheet is first shown (openbox puts it at the screen's top-left
  // when a work window is open): once shown, and once the toolkit has its
  // size again (right after the manager shows it, it may know only a stub
  // size), it is centred anew.
  const int placedWidth = dlg->GetSize().GetWidth();
  dlg->Bind(wxEVT_SHOW, [dlg, placedWidth](wxShowEvent &ev) {
    ev.Skip();
    if (!ev.IsShown()) return;
    if (dlg->GetSize().GetWidth() >= placedWidth / 2) {
      dlg->CentreOnParent();
      return;
    }
    auto waiting = std::make_shared<bool>(true);
    dlg->Bind(wxEVT_SIZE, [dlg, placedWidth, waiting](wxSizeEvent &sized) {
      sized.Skip();
      if (!*waiting || sized.GetSize().GetWidth() < placedWidth / 2) return;
      *waiting = false;
      wxWeakRef<wxWindow> alive(dlg);
      dlg->CallAfter([alive]() {
        if (alive) alive->CentreOnParent();
      });
    });
  });
  if (FromHandle(self)) ActivatePage(start);
  if (FromHandle(self)) {
    wxWindowDisabler others(m_pNative);
    RunModalLoop(MLF_SHOWONIDLE);
  }
  if (FromHandle(self)) DestroyWindow();
  m_nActive = -1;
  return m_nModalResult;
}

void CPropertySheet::EndDialog(int result) {
  m_nModalResult = result;
  EndModalLoop(result);
}

BOOL CPropertySheet::ApplyAll() {
  CPropertyPage *active = GetActivePage();
  if (active && !active->OnKillActive()) return FALSE;
  for (CPropertyPage *p : m_pages)
    if (p->m_bInitialised && !p->OnApply()) return FALSE;
  for (CPropertyPage *p : m_pages) p->m_bModified = FALSE;
  UpdateApply();
  return TRUE;
}

void CPropertySheet::OnOK() {
  if (ApplyAll()) EndDialog(IDOK);
}

void CPropertySheet::OnApplyNow() {
  CWnd *apply = GetDlgItem(ID_APPLY_NOW);
  if (apply && apply->IsWindowEnabled()) ApplyAll();
}

void CPropertySheet::OnCancel() {
  CPropertyPage *active = GetActivePage();
  if (active && !active->OnQueryCancel()) return;
  for (CPropertyPage *p : m_pages)
    if (p->m_bInitialised) p->OnReset();
  EndDialog(IDCANCEL);
}

// Help goes to the active page, as the page's own Help button would.
void CPropertySheet::OnHelp() {
  if (CPropertyPage *p = GetActivePage()) p->SendMessage(WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 0);
}

BOOL CPropertySheet::PreTranslateMessage(MSG *msg) { return mfcimpl::dialogKeys(this, msg); }

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_HELP) {
    // F1 on the tabs or the sheet's buttons goes to the active page, as the
    // Help button does; a page that passes it back up ends here.
    static bool passing = false;
    CPropertyPage *page = GetActivePage();
    if (!page || passing) return 0;
    passing = true;
    const LRESULT r = page->SendMessage(WM_HELP, wParam, lParam);
    passing = false;
    return r;
  }
  if (message == WM_CLOSE) {
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

// ------------------------------------------------------------ file dialog

CFileDialog::CFileDialog(BOOL openFileDialog, LPCTSTR defExt, LPCTSTR fileName, DWORD flags, LPCTSTR filter,
                         CWnd *parent)
    : CDialog(0, parent), m_bOpenFileDialog(openFileDialog) {
  if (filter) m_filter = filter;
  if (fileName) m_fileName = fileName;
  if (defExt) m_defExt = defExt;
  m_ofn.lStructSize = sizeof(OPENFILENAME);
  m_ofn.Flags = flags;
  m_ofn.lpstrDefExt = defExt;
  m_ofn.lpstrFilter = nullptr;
}

namespace {

// "Text (*.txt)|*.txt|All (*.*)|*.*||": the toolkit's form has no end mark.
std::string toolkitFilter(std::string filter) {
  while (!filter.empty() && filter.back() == '|') filter.pop_back();
  return filter;
}

}  // namespace

INT_PTR CFileDialog::DoModal() {
  AfxFileDialogRecord asked{m_bOpenFileDialog != FALSE, m_ofn.lpstrTitle ? m_ofn.lpstrTitle : "",
                            m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : "", m_fileName, m_filter, m_ofn.Flags,
                            0, ""};
  if (g_fileDialogs) {
    AfxFileDialogRecord answered = g_fileDialogs->Take(asked);
    if (answered.result == IDOK) m_strPath = answered.path.c_str();
    return answered.result;
  }
  long style = m_bOpenFileDialog ? wxFD_OPEN : wxFD_SAVE;
  if (m_ofn.Flags & OFN_FILEMUSTEXIST) style |= wxFD_FILE_MUST_EXIST;
  if (!m_bOpenFileDialog && (m_ofn.Flags & OFN_OVERWRITEPROMPT)) style |= wxFD_OVERWRITE_PROMPT;
  std::string filter = toolkitFilter(m_filter);
  wxWindow *parent = m_pParentWnd ? m_pParentWnd->Native() : nullptr;
  std::string folder = platToHostPath(asked.initialDir).value_or(std::string());
  wxFileDialog box(parent, mfcimpl::hostText(asked.title), mfcimpl::hostText(folder),
                   mfcimpl::hostText(m_fileName), filter.empty() ? wxString(wxFileSelectorDefaultWildcardStr)
                                                                    : mfcimpl::hostText(filter),
                   style);
  if (box.ShowModal() != wxID_OK) return IDCANCEL;
  std::string host = box.GetPath().ToStdString(wxConvUTF8);
  // The client works with its own names; a host file outside every drive
  // cannot be named to it.
  std::optional<std::string> client = platToClientPath(host);
  if (!client) {
    AfxMessageBox(("The file " + host + " is not on a drive of this client.").c_str(), MB_ICONEXCLAMATION);
    return IDCANCEL;
  }
  m_strPath = client->c_str();
  return IDOK;
}

CString CFileDialog::GetFileName() const {
  const std::string &p = m_strPath.str();
  size_t cut = p.find_last_of("\\/:");
  return CString(cut == std::string::npos ? p : p.substr(cut + 1));
}

CString CFileDialog::GetFileExt() const {
  std::string name = GetFileName().str();
  size_t dot = name.rfind('.');
  return CString(dot == std::string::npos ? std::string() : name.substr(dot + 1));
}

// --------------------------------------------------------------- recorder

CTestFileDialogs::CTestFileDialogs() { g_fileDialogs = this; }
CTestFileDialogs::~CTestFileDialogs() {
  if (g_fileDialogs == this) g_fileDialogs = nullptr;
}

AfxFileDialogRecord CTestFileDialogs::Take(const AfxFileDialogRecord &asked) {
  AfxFileDialogRecord r = asked;
  if (answers_.empty()) {
    r.result = IDCANCEL;
  } else {
    r.result = answers_.front().first;
    r.path = answers_.front().second;
    answers_.pop_front();
  }
  records_.push_back(r);
  return r;
}
