// The preferences sheet and its ten pages, and the configuration-information
// dialog. The sheet owns an options editor and the record it loaded; each
// page copies its options out of the record when it is built, shows and
// checks them, and copies them back only when the sheet saves. A value that
// fails its check is refused with a box and the previous value comes back;
// a save that fails keeps every page modified, so nothing typed is lost.
#pragma once

#include "afxcmn.h"
#include "afxdlgs.h"
#include "guiutil.h"
#include "optclass.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OptErrRec;

// The check a page runs on a value when it saves its controls.
// 1 when text is digits only (empty counts as 0) and lies in [lo, hi].
int DcgPrefsCheckRange(const char *text, long lo, long hi);
// 1 when the text's length lies in [lo, hi].
int DcgPrefsCheckLength(const char *text, long lo, long hi);
// 1 when every character is a hexadecimal digit.
int DcgPrefsCheckHex(const char *text);
// The refusal of a value: the box of return code 400 naming the text,
// followed by detail (the field and what it takes) when given.
void DcgPrefsBadValue(const char *text, const std::string &detail = std::string());
// A save-style file dialog with the title of string titleId; the client
// path chosen, or "" (cancelled, or the current directory was lost).
std::string DcgPrefsBrowseFile(int titleId);

// What the ten pages share: their values, each bound to a control and to
// its place in the record, the checks, the enabling rules, the texts, the
// help ids, the up-down controls and the browse buttons.
class DPrefsPage : public CPropertyPage {
  DECLARE_DYNAMIC(DPrefsPage)
 public:
  // Copies the page's values back into the record.
  void StoreToRecord();
  BOOL IsModified() const { return m_bModified; }
  // The enabling rules, applied to the controls as they stand.
  void ApplyRules();

  BOOL OnInitDialog() override;
  BOOL OnKillActive() override;
  BOOL OnSetActive() override;
  void DoDataExchange(CDataExchange *dx) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result) override;
  BOOL OnHelpInfo(HELPINFO *info);
  void OnDestroy();
  void OnShowWindow(BOOL show, UINT status);

 protected:
  enum class Kind { Text, Hex, Number, Flag, Radio, Shown };
  struct Value {
    Value(UINT c, Kind k) : ctl(c), kind(k) {}
    UINT ctl;             // the edit, check box or the group's first radio
    Kind kind;
    CString text;         // texts and numbers
    int flag = 0;         // check boxes and radio groups
    char *recText = nullptr;
    size_t recWidth = 0;  // characters the record's text holds
    int32_t *rec32 = nullptr;
    uint16_t *rec16 = nullptr;
    bool checked = false;  // has a range or length check
    long lo = 0, hi = 0;
    std::vector<UINT> group;  // the radios of a group, in order
    CString shownPath;        // a path as first shown; empty for other texts
  };
  struct Rule {
    std::vector<UINT> ids;
    std::function<bool()> on;
  };
  struct SpinRow {
    UINT spin;
    UINT edit;
    long lo, hi;
  };
  struct BrowseRow {
    UINT button;
    UINT edit;
    int title;
  };

  DPrefsPage(UINT templateId, int captionId, DcgOptionsEditor *editor, DcgOptionsRecord *rec,
             const int *method = nullptr, int pageMethod = -1);
  // Values, in the order the checks run.
  void AddText(UINT ctl, char *text, size_t width, long lo, long hi, bool check = true);
  // A path text: shown in the client's form (drive letter and backslashes)
  // as every other window shows paths; left as the file has it unless the
  // user changes it.
  void AddPath(UINT ctl, char *text, size_t width, long lo, long hi);
  void AddHex(UINT ctl, char *text, size_t width, long lo, long hi);
  void AddNumber(UINT ctl, int32_t *value, long lo, long hi);
  void AddNumber(UINT ctl, uint16_t *value, long lo, long hi);
  void AddFlag(UINT ctl, int32_t *value);
  void AddRadio(std::vector<UINT> group, int32_t *value);
  void AddShown(UINT ctl, const char *text);
  void AddRule(std::vector<UINT> ids, std::function<bool()> on) { rules_.push_back({std::move(ids), std::move(on)}); }
  void AddLogRules(UINT group, std::vector<UINT> nameRow, UINT pruneBox, std::vector<UINT> daysRow,
                   const uint8_t *nameStatus, const uint8_t *retentionStatus);
  void AddLabels(std::initializer_list<std::pair<UINT, int>> labels);
  void AddHelp(std::initializer_list<UINT> ids);
  void AddSpin(UINT spin, UINT edit, long lo, long hi) { spins_.push_back({spin, edit, lo, hi}); }
  void AddBrowse(UINT button, UINT edit, int title) { browses_.push_back({button, edit, title}); }

  static bool Editable(uint8_t status) { return (status & DCG_EDITABLE) != 0; }
  bool Checked(UINT id) const { return IsDlgButtonChecked(static_cast<int>(id)) == 1; }
  // The communication method the rules see: the Comm page's current one.
  bool MethodIs(int index) const { return method_ && *method_ == index; }
  Value *Find(UINT ctl);

  // Hooks of the pages with more to do.
  virtual void InitControls() {}
  virtual void AfterPull() {}
  virtual BOOL OnOtherCommand(UINT, UINT) { return FALSE; }

  DcgOptionsEditor *editor_;
  DcgOptionsRecord *rec_;
  const int *method_;
  int pageMethod_;
  std::vector<Value> values_;

 private:
  // Check boxes and radio groups from the controls into the values.
  void PullFlags();
  void Reload();
  void ShowText(Value &v, const std::string &text);
  void Browse(const BrowseRow &row);
  BOOL Spin(const SpinRow &row, int delta);
  bool CheckValue(const Value &v, const CString &before) const;
  // What a refused value's box adds: the field's label and what it takes.
  std::string RefusalDetail(const Value &v);
  // The text of the label left of control ctl on its row, without its
  // mnemonic and colon ("" when none).
  std::string FieldLabel(UINT ctl);

  std::vector<Rule> rules_;
  std::vector<std::pair<UINT, int>> labels_;
  std::vector<SpinRow> spins_;
  std::vector<BrowseRow> browses_;
  std::vector<UINT> helpIds_;
  DHelpIdMap help_;
  std::string caption_;
  bool loading_ = false;
  bool failed_ = false;
  UINT failedCtl_ = 0;  // the first control whose value was refused
  DECLARE_MESSAGE_MAP()
};

class DPrefsGeneralPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsGeneralPage)
 public:
  DPrefsGeneralPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec);

 private:
  DPrefsGeneralPage();
};

class DPrefsBackupPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsBackupPage)
 public:
  DPrefsBackupPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec);
  // The management class chosen in the list (the record's selected name
  // when the list offers none).
  void StoreDirMc();

 protected:
  void InitControls() override;
  BOOL OnOtherCommand(UINT id, UINT code) override;

 private:
  DPrefsBackupPage();
  int dirMcIndex_ = -1;
};

class DPrefsRestorePage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsRestorePage)
 public:
  DPrefsRestorePage(DcgOptionsEditor *editor, DcgOptionsRecord *rec);

 private:
  DPrefsRestorePage();
};

class DPrefsSchedulerPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsSchedulerPage)
 public:
  DPrefsSchedulerPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec);

 private:
  DPrefsSchedulerPage();
};

class DPrefsCommPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsCommPage)
 public:
  DPrefsCommPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec);
  // The method chosen on this page, which the method pages follow.
  const int *MethodIndex() const { return &selected_; }

 protected:
  void AfterPull() override;

 private:
  DPrefsCommPage();
  int selected_ = 0;
};

class DPrefsTcpipPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsTcpipPage)
 public:
  DPrefsTcpipPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method);

 private:
  DPrefsTcpipPage();
};

class DPrefsSnaPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsSnaPage)
 public:
  DPrefsSnaPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method);

 private:
  DPrefsSnaPage();
};

class DPrefsIpxPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsIpxPage)
 public:
  DPrefsIpxPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method);

 private:
  DPrefsIpxPage();
};

class DPrefsNetBiosPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsNetBiosPage)
 public:
  DPrefsNetBiosPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method);

 private:
  DPrefsNetBiosPage();
};

class DPrefsNlsPage : public DPrefsPage {
  DECLARE_DYNCREATE(DPrefsNlsPage)
 public:
  DPrefsNlsPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec);

 private:
  DPrefsNlsPage();
};

class DPreferencesDialog : public CPropertySheet {
  DECLARE_DYNAMIC(DPreferencesDialog)
 public:
  // mode 0 edits the client options file, 1 also the system file's
  // stanzas; options is handed to the editor, which does not use it.
  DPreferencesDialog(int mode, optionObject *options);
  ~DPreferencesDialog() override;
  DPreferencesDialog(const DPreferencesDialog &) = delete;
  DPreferencesDialog &operator=(const DPreferencesDialog &) = delete;

  // Every page's values into the record, then the changed lines into the
  // files: 0, or 400 after its box.
  int SaveOptions();
  BOOL OnInitDialog() override;

 private:
  void OnApplyPrefs();
  DcgOptionsRecord *rec_ = nullptr;
  DcgOptionsEditor *editor_ = nullptr;
  // In the order the values are saved.
  std::vector<DPrefsPage *> pages_;
  DPrefsBackupPage *backup_ = nullptr;
  DECLARE_MESSAGE_MAP()
};

// The preferences command: runs the sheet and, after OK and a good save,
// says so.
void guiOpenPreferences(optionObject *options);

// Where an options file went wrong: file, option, line, message or return
// code, line number. The result of the dialog's DoModal.
INT_PTR guiShowConfigInfo(const char *file, const char *option, const char *line, const char *message,
                          const char *lineNumber, CWnd *parent);
// An options file's error: its message box (file not found or not
// readable) or the configuration-information dialog.
void guiShowOptionError(const OptErrRec *err);

namespace guiids {
constexpr UINT kConfigInfoDlg = 3005;
constexpr UINT kCfgFile = 1519, kCfgOption = 1522, kCfgLine = 1521, kCfgMessage = 1523, kCfgLineNumber = 1520;
}  // namespace guiids
