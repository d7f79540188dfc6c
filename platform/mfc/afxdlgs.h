// Property sheets and their pages, and the file dialog. A sheet is a modal
// dialog with a tab per page, OK, Cancel, Apply and (on request) Help; a
// page is laid out from its template and initialised when first shown.
#pragma once

#include <string>

#include "afxwin.h"

#define PSP_USETITLE 0x0008u
#define PSH_NOAPPLYNOW 0x0080u
#define PSH_HASHELP 0x0200u

struct PROPSHEETPAGE {
  DWORD dwSize;
  DWORD dwFlags;
  LPCTSTR pszTitle;  // the tab's text with PSP_USETITLE
};

struct PROPSHEETHEADER {
  DWORD dwSize;
  DWORD dwFlags;
  LPCTSTR pszCaption;
  UINT nStartPage;
};

class CPropertySheet;

class CPropertyPage : public CDialog {
  DECLARE_DYNAMIC(CPropertyPage)
 public:
  // The tab's text is the string captionId, else the template's caption,
  // unless m_psp gives one (PSP_USETITLE).
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  // The page becomes the visible one (after OnInitDialog the first time).
  virtual BOOL OnSetActive();
  // The page is left or the sheet applied: FALSE keeps it (the base
  // saves its data and fails when validation does).
  virtual BOOL OnKillActive();
  // The sheet's OK or Apply: the base calls OnOK and agrees.
  virtual BOOL OnApply();
  void OnOK() override;
  void OnCancel() override;
  virtual void OnReset();
  virtual BOOL OnQueryCancel();
  // Marks the page changed: the sheet's Apply is enabled while any is.
  void SetModified(BOOL changed = TRUE);
  BOOL PreTranslateMessage(MSG *msg) override;
  wxWindow *CreateNative(wxWindow *parent, const CREATESTRUCT &cs) override;

  PROPSHEETPAGE m_psp{sizeof(PROPSHEETPAGE), 0, nullptr};
  UINT m_nIDCaption;

 protected:
  friend class CPropertySheet;
  CPropertySheet *m_pSheet = nullptr;
  BOOL m_bModified = FALSE;
  BOOL m_bInitialised = FALSE;
};

class CPropertySheet : public CWnd {
  DECLARE_DYNAMIC(CPropertySheet)
 public:
  CPropertySheet() = default;
  explicit CPropertySheet(UINT captionId, CWnd *parent = nullptr, UINT selectPage = 0);
  explicit CPropertySheet(LPCTSTR caption, CWnd *parent = nullptr, UINT selectPage = 0);
  void AddPage(CPropertyPage *page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage *GetPage(int index) const;
  CPropertyPage *GetActivePage() const;
  int GetActiveIndex() const;
  // Leaves the active page (which may refuse) for page index.
  BOOL SetActivePage(int index);
  void SetTitle(LPCTSTR title);
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  void EndDialog(int result);
  // Escape cancels, Enter is OK.
  BOOL PreTranslateMessage(MSG *msg) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  PROPSHEETHEADER m_psh{sizeof(PROPSHEETHEADER), 0, nullptr, 0};

 protected:
  friend class CPropertyPage;
  void OnOK();
  void OnCancel();
  void OnApplyNow();
  void OnHelp();
  // Applies every page that was shown; FALSE when one refuses.
  BOOL ApplyAll();
  void UpdateApply();
  BOOL ActivatePage(int index);
  std::vector<CPropertyPage *> m_pages;
  CWnd *m_pParentWnd = nullptr;
  CString m_strCaption;
  int m_nActive = -1;
  DECLARE_MESSAGE_MAP()
};

// ----------------------------------------------------------- file dialog

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_ENABLETEMPLATE 0x00000040u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u

struct OPENFILENAME {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCTSTR lpstrFilter;
  LPCTSTR lpstrInitialDir;
  LPCTSTR lpstrTitle;
  DWORD Flags;
  LPCTSTR lpstrDefExt;
  LPCTSTR lpTemplateName;
};

// The system's Open or Save As dialog. Paths are the client's (drive
// letters): the chosen host file is named by the drive table.
class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)
 public:
  CFileDialog(BOOL openFileDialog, LPCTSTR defExt = nullptr, LPCTSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr, CWnd *parent = nullptr);
  INT_PTR DoModal() override;
  CString GetPathName() const { return m_strPath; }
  // The last part of the path, and what follows its last dot.
  CString GetFileName() const;
  CString GetFileExt() const;

  OPENFILENAME m_ofn{};
  BOOL m_bOpenFileDialog;

 protected:
  std::string m_filter, m_fileName, m_defExt;
  CString m_strPath;
};
