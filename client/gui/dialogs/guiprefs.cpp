// The preferences sheet, the mechanics its pages share, the ten pages as
// tables of their values, rules and texts, and the configuration-information
// dialog. Values reach the record only in DPreferencesDialog::SaveOptions;
// the editor then writes the lines that changed.

#include "guiprefs.h"

#include "guictl.h"
#include "guiprompt.h"
#include "guirc.h"
#include "opterr.h"
#include "drivetable.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "winbase.h"
#include "windir.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kStrSheetCaption = 15400, kStrHelp = 15401, kStrApply = 15402, kStrCancel = 15403, kStrOk = 15404;
constexpr int kStrSaved = 15858;
// What a refused value's box says the field takes (language library).
constexpr UINT kStrNumberRange = 12300, kStrTextLength = 12301, kStrHexLength = 12302;
// Longest current directory that DcgPrefsBrowseFile can save, without the closing null.
// GetCurrentDirectoryA returns the needed size when its buffer is too small, so a result above
// this value means that nothing was stored.
constexpr size_t kPathRoom = 1024;
constexpr int kLongText = 1280;  // the longest command, help program or log name an edit takes

// Method indices of the communication-method table.
constexpr int kTcpip = 0, kSna = 1, kIpx = 2, kNetBios = 3, kNamedPipes = 4, kSharedMemory = 5;

// The cast to int matches %d and loses nothing here, since long has 32 bits on Windows.
std::string numberText(long value) {
  char text[80];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return text;
}

// An empty text passes, while a sign, a blank or a decimal point fails. DcgPrefsCheckRange
// therefore reads an emptied field as 0: allowed where the range starts at 0, refused where it
// starts at 1.
bool allDigits(const char *text) {
  for (const char *p = text; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

}  // namespace

// Returns 1 when text is a plain decimal number from lo to hi, both included. With 1 to 512, "512"
// passes, while "513", "-5", "+5" and a null pointer give 0.
int DcgPrefsCheckRange(const char *text, long lo, long hi) {
  if (!text || !allDigits(text)) return 0;
  // More digits than any range here allows would overflow the conversion.
  if (std::strlen(text) > 9) return 0;
  // With nine digits at most the largest value is 999999999, which a 32-bit long holds. The limit
  // counts characters, so ten digits are refused even when they are leading zeros.
  const long v = std::strtol(text, nullptr, 10);
  return v >= lo && v <= hi ? 1 : 0;
}

// Counts bytes, not characters, and takes a null pointer as length 0. Both bounds are included, so
// 64 bytes pass a limit of 64 and 65 do not.
int DcgPrefsCheckLength(const char *text, long lo, long hi) {
  const long n = text ? static_cast<long>(std::strlen(text)) : 0;
  return n >= lo && n <= hi ? 1 : 0;
}

// Tests the digits alone: an empty text and an odd number of digits both pass, and the length is
// left to DcgPrefsCheckLength. "0A1b" passes, "0x1F" fails at the x.
int DcgPrefsCheckHex(const char *text) {
  if (!text) return 0;
  for (const char *p = text; *p; ++p)
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return 0;
  return 1;
}

// Shows the invalid-option message with the refused text filled in. A detail, when there is one,
// follows after a blank line; without one the message stands alone. A null text is shown as empty.
void DcgPrefsBadValue(const char *text, const std::string &detail) {
  const NlArg args[] = {nlArg(text ? text : ""), NlArg{}};
  char message[GUI_MSG_TEXT_MAX + 1];
  guiFormatMessage(guiRcToMessage(RC_OPT_INVALID), message, sizeof message, args, 1);
  std::string shown = message;
  if (!detail.empty()) shown += "\n\n" + detail;
  guiMessageBoxText(shown.c_str(), GUI_MB_ERROR);
}

// Returns the chosen path, or an empty string when the user cancels or the current directory
// cannot be read, so callers need just one test for "nothing chosen".
std::string DcgPrefsBrowseFile(int titleId) {
  char saved[kPathRoom + 1] = "";
  // A file dialog can change the current directory of the whole process, which would shift any
  // relative path used later. It is saved here and put back after the dialog closes.
  const DWORD n = GetCurrentDirectoryA(sizeof saved, saved);
  if (n == 0 || n > kPathRoom) {
    guiMessageBox(guiRcToMessage(RC_BAD_COMPONENT), GUI_MB_ERROR);
    return "";
  }
  const std::string title = guiGetMessageText(titleId);
  CFileDialog box(FALSE, nullptr, nullptr, (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST),
                  nullptr, nullptr);
  // lpstrTitle keeps just the pointer, so title must stay alive until DoModal returns.
  box.m_ofn.lpstrTitle = title.c_str();
  std::string chosen;
  if (box.DoModal() == IDOK) chosen = box.GetPathName().str();
  // A failed return to the old directory is reported, but the path the user chose is still handed
  // back.
  if (!SetCurrentDirectoryA(saved)) guiMessageBox(guiRcToMessage(RC_BAD_COMPONENT), GUI_MB_ERROR);
  return chosen;
}

// ------------------------------------------------------------ the page base

IMPLEMENT_DYNAMIC(DPrefsPage, CPropertyPage)

BEGIN_MESSAGE_MAP(DPrefsPage, CPropertyPage)
ON_WM_HELPINFO()
ON_WM_DESTROY()
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

DPrefsPage::DPrefsPage(UINT templateId, int captionId, DcgOptionsEditor *editor, DcgOptionsRecord *rec,
                       const int *method, int pageMethod)
    : CPropertyPage(templateId, 0), editor_(editor), rec_(rec), method_(method), pageMethod_(pageMethod) {
  // With caption id 0 the page keeps the title of its template. Otherwise the text lives in the
  // member caption_, because pszTitle stores a pointer that is read when the sheet is built, after
  // this constructor has ended.
  if (captionId) {
    caption_ = guiGetMessageText(captionId);
    m_psp.dwFlags |= PSP_USETITLE;
    m_psp.pszTitle = caption_.c_str();
  }
}

// Registers an edit whose text is copied now and written back by StoreToRecord. The width leaves
// out the closing null, so the record's buffer must hold width + 1 bytes. The range lo to hi
// counts characters of the text and has no effect when check is false.
void DPrefsPage::AddText(UINT ctl, char *text, size_t width, long lo, long hi, bool check) {
  Value v(ctl, Kind::Text);
  v.text = text;
  v.recText = text;
  v.recWidth = width;
  v.checked = check;
  v.lo = lo;
  v.hi = hi;
  values_.push_back(std::move(v));
}

// Registers a path that may be stored in host form but is shown in the client's form. It goes in
// unchecked, so lo and hi refuse nothing; OnInitDialog limits what can be typed instead.
void DPrefsPage::AddPath(UINT ctl, char *text, size_t width, long lo, long hi) {
  AddText(ctl, text, width, lo, hi, false);
  std::string path = text;
  // Only a path that starts with a slash is taken as a host path. One that starts with a drive
  // letter is shown as it stands.
  if (!path.empty() && path[0] == '/') {
    // A host path, sometimes with a file name joined by a backslash.
    std::replace(path.begin(), path.end(), '\\', '/');
    // When there is no client form for the path, the text with its slashes made uniform is shown.
    if (const auto client = platToClientPath(path)) path = *client;
  }
  values_.back().text = path.c_str();
  // Remembering the shown form lets StoreToRecord tell an untouched path from an edited one.
  // Without it, saving would replace the host path in the record with its translation although the
  // user changed nothing.
  values_.back().shownPath = path.c_str();
}

void DPrefsPage::AddHex(UINT ctl, char *text, size_t width, long lo, long hi) {
  AddText(ctl, text, width, lo, hi);
  // The record pointer, width and length limits stay as AddText set them; the new kind makes
  // CheckValue test for hexadecimal digits too.
  values_.back().kind = Kind::Hex;
}

// The number is held as text, as the edit shows it, and converted in StoreToRecord. This overload
// sets rec32 and the next one rec16; StoreToRecord writes through the pointer that is set.
void DPrefsPage::AddNumber(UINT ctl, int32_t *value, long lo, long hi) {
  Value v(ctl, Kind::Number);
  v.text = numberText(*value).c_str();
  v.rec32 = value;
  v.checked = true;
  v.lo = lo;
  v.hi = hi;
  values_.push_back(std::move(v));
}

// For a 16-bit option hi must not exceed 65535, because StoreToRecord casts the checked number to
// uint16_t and a larger one would lose its upper bits.
void DPrefsPage::AddNumber(UINT ctl, uint16_t *value, long lo, long hi) {
  Value v(ctl, Kind::Number);
  v.text = numberText(*value).c_str();
  v.rec16 = value;
  v.checked = true;
  v.lo = lo;
  v.hi = hi;
  values_.push_back(std::move(v));
}

void DPrefsPage::AddFlag(UINT ctl, int32_t *value) {
  Value v(ctl, Kind::Flag);
  v.flag = *value;
  v.rec32 = value;
  values_.push_back(std::move(v));
}

// The value is the position of the checked button in the group, counted from 0, with a negative
// value for none. The order of the ids therefore decides what is stored, and the group must not be
// empty.
void DPrefsPage::AddRadio(std::vector<UINT> group, int32_t *value) {
  // The first button's id stands for the whole group in DDX_Radio. It is read here, before group
  // is moved into the value below.
  Value v(group.front(), Kind::Radio);
  v.flag = *value;
  v.rec32 = value;
  v.group = std::move(group);
  values_.push_back(std::move(v));
}

// Registers a text for display. It gets no record pointer, and both the pull from the controls and
// StoreToRecord pass over it.
void DPrefsPage::AddShown(UINT ctl, const char *text) {
  Value v(ctl, Kind::Shown);
  v.text = text;
  values_.push_back(std::move(v));
}

// The pairs join a control id and a text id. OnInitDialog sets the texts, and FieldLabel later
// searches the same list for the name of a refused field, so a field missing a label here is
// called "The value".
void DPrefsPage::AddLabels(std::initializer_list<std::pair<UINT, int>> labels) {
  labels_.insert(labels_.end(), labels.begin(), labels.end());
}

void DPrefsPage::AddHelp(std::initializer_list<UINT> ids) {
  helpIds_.insert(helpIds_.end(), ids.begin(), ids.end());
  // The help topic of a control is GUI_HELP_BASE plus its id, so a control's id cannot change
  // without its topic changing too.
  for (UINT id : ids) help_.AddHelpId(id, GUI_HELP_BASE + id);
}

// A log's group: its name row follows the name option, the pruning box the
// retention option, and the days row also needs the box checked.
void DPrefsPage::AddLogRules(UINT group, std::vector<UINT> nameRow, UINT pruneBox, std::vector<UINT> daysRow,
                             const uint8_t *nameStatus, const uint8_t *retentionStatus) {
  // The lambdas hold pointers into the record and read the status each time ApplyRules runs, so
  // the record must outlive the page. The group stays enabled while either of its two options can
  // be edited.
  AddRule({group}, [nameStatus, retentionStatus] { return Editable(*nameStatus) || Editable(*retentionStatus); });
  AddRule(std::move(nameRow), [nameStatus] { return Editable(*nameStatus); });
  AddRule({pruneBox}, [retentionStatus] { return Editable(*retentionStatus); });
  AddRule(std::move(daysRow),
          [this, pruneBox, retentionStatus] { return Editable(*retentionStatus) && Checked(pruneBox); });
}

// Finds the value behind a control, where any button of a radio group leads to the group's one
// entry. Returns null for an unregistered control. The pointer goes stale when another value is
// added, since values_ may move its elements.
DPrefsPage::Value *DPrefsPage::Find(UINT ctl) {
  for (Value &v : values_) {
    if (v.ctl == ctl) return &v;
    for (UINT r : v.group)
      if (r == ctl) return &v;
  }
  return nullptr;
}

// Copies the members, not the controls, into the record, so it also works after the windows are
// gone and for pages that were never opened. It checks nothing: OnKillActive must have pulled and
// checked the values before.
void DPrefsPage::StoreToRecord() {
  for (const Value &v : values_) {
    switch (v.kind) {
    case Kind::Text:
    case Kind::Hex: {
      if (!v.shownPath.IsEmpty() && v.text == v.shownPath) break;  // unchanged: the file's own form stays
      // Unchecked texts can be longer than the record allows, so the copy is cut at the width.
      // With a width of 64, at most 64 bytes are copied and the null goes to index 64.
      const size_t n = std::min(static_cast<size_t>(v.text.GetLength()), v.recWidth);
      std::memcpy(v.recText, v.text.str().data(), n);
      v.recText[n] = '\0';
      break;
    }
    case Kind::Number: {
      // A text that does not start with a number gives 0.
      const long n = std::strtol(v.text, nullptr, 10);
      if (v.rec32) *v.rec32 = static_cast<int32_t>(n);
      if (v.rec16) *v.rec16 = static_cast<uint16_t>(n);
      break;
    }
    case Kind::Flag:
    case Kind::Radio:
      if (v.kind == Kind::Radio && v.flag < 0) break;  // no button of the group checked
      *v.rec32 = v.flag;
      break;
    case Kind::Shown: break;
    }
  }
}

// Tells whether v.text, just pulled from the control, is allowed. The argument before is the text
// from before the pull. Flags, radios and shown texts are not limited.
bool DPrefsPage::CheckValue(const Value &v, const CString &before) const {
  if (!v.checked) return true;
  switch (v.kind) {
  case Kind::Number: return DcgPrefsCheckRange(v.text, v.lo, v.hi) == 1;
  case Kind::Text: return DcgPrefsCheckLength(v.text, v.lo, v.hi) == 1;
  case Kind::Hex:
    // A value that was empty and stays empty passes whatever the lower limit is, so an unset
    // option does not hold the user on the page. It matters for a field whose lo is above 0.
    if (v.text.IsEmpty() && before.IsEmpty()) return true;
    return DcgPrefsCheckLength(v.text, v.lo, v.hi) == 1 && DcgPrefsCheckHex(v.text) == 1;
  default: return true;
  }
}

// Moves the values in table order, both ways. When pulling, a refused value gets its box and its
// former text back, and the loop goes on instead of ending the exchange. The outcome is left in
// failed_, which OnKillActive reads, so two bad values give two boxes.
void DPrefsPage::DoDataExchange(CDataExchange *dx) {
  for (Value &v : values_) {
    // Taken before DDX_Text overwrites the member, as the text to return to when the new one is
    // refused.
    const CString before = v.text;
    switch (v.kind) {
    case Kind::Flag: DDX_Check(dx, static_cast<int>(v.ctl), v.flag); break;
    case Kind::Radio: DDX_Radio(dx, static_cast<int>(v.ctl), v.flag); break;
    case Kind::Shown:
      if (!dx->m_bSaveAndValidate) DDX_Text(dx, static_cast<int>(v.ctl), v.text);
      break;
    default: DDX_Text(dx, static_cast<int>(v.ctl), v.text); break;
    }
    if (!dx->m_bSaveAndValidate || CheckValue(v, before)) continue;
    DcgPrefsBadValue(v.text, RefusalDetail(v));
    v.text = before;
    // Keeps the first field at fault; the focus goes there even when later fields were refused as
    // well.
    if (!failed_) failedCtl_ = v.ctl;
    failed_ = true;
  }
}

// Finds a field's name by position: the nearest registered label to its left on the same row. The
// dialog must be open, as the rectangles come from the windows.
std::string DPrefsPage::FieldLabel(UINT ctl) {
  CWnd *field = GetDlgItem(static_cast<int>(ctl));
  if (!field) return "";
  CRect at;
  field->GetWindowRect(&at);
  std::string best;
  long bestGap = -1;
  for (const auto &[id, textId] : labels_) {
    CWnd *label = GetDlgItem(static_cast<int>(id));
    if (!label) continue;
    CRect r;
    label->GetWindowRect(&r);
    const long middle = (r.top + r.bottom) / 2;
    // A label counts when its middle lies within the field's height and it ends at most 2 pixels
    // past the field's left edge. For a field at left 200, top 100, bottom 120, a label from 102
    // to 116 ending at 190 has its middle at 109 and a gap of 10.
    if (middle < at.top || middle > at.bottom || r.right > at.left + 2) continue;
    const long gap = at.left - r.right;
    // On equal gaps the label registered first is kept.
    if (bestGap >= 0 && gap >= bestGap) continue;
    CString text;
    label->GetWindowText(text);
    best = text.str();
    bestGap = gap;
  }
  // The name is meant for running text, so the mnemonic marks and the closing colon or blanks go:
  // "&Days :" becomes "Days".
  std::string out;
  for (char c : best)
    if (c != '&') out += c;
  while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
  return out;
}

// Builds the sentence that says what the field takes. Each format must expect a string and two
// longs, in that order. When the language library has no such string the result is empty and
// DcgPrefsBadValue shows its message alone.
std::string DPrefsPage::RefusalDetail(const Value &v) {
  const std::string field = FieldLabel(v.ctl);
  const std::string name = field.empty() ? std::string("The value") : "\"" + field + "\"";
  CString format;
  char text[512] = "";
  if (v.kind == Kind::Number && format.LoadString(kStrNumberRange))
    std::snprintf(text, sizeof text, format, name.c_str(), v.lo, v.hi);
  else if (v.kind == Kind::Hex && format.LoadString(kStrHexLength))
    std::snprintf(text, sizeof text, format, name.c_str(), v.lo, v.hi);
  else if (v.kind == Kind::Text && format.LoadString(kStrTextLength))
    std::snprintf(text, sizeof text, format, name.c_str(), v.lo, v.hi);
  return text;
}

// Puts the members back into the controls. Filling an edit sends EN_CHANGE, and loading_ makes
// OnCommand ignore it; otherwise a reload would mark the page as modified.
void DPrefsPage::Reload() {
  loading_ = true;
  UpdateData(FALSE);
  loading_ = false;
  ApplyRules();
}

// Pulls and checks the page when the user leaves it or presses OK or Apply. FALSE keeps the sheet
// on this page.
BOOL DPrefsPage::OnKillActive() {
  failed_ = false;
  failedCtl_ = 0;
  UpdateData(TRUE);
  // Runs even when a value was refused, so that what a page derives from its radios matches the
  // flags before the rules are applied again.
  AfterPull();
  if (!failed_) return TRUE;
  // A refused value is back in its member and the controls show it again.
  // The page stays with the field at fault in the focus, so that OK or a
  // page change never passes over a value the user did not see refused.
  Reload();
  failed_ = false;
  if (CWnd *field = GetDlgItem(static_cast<int>(failedCtl_))) {
    field->SetFocus();
    // The whole text is selected, so that typing replaces the refused value.
    if (auto *edit = dynamic_cast<CEdit *>(field)) edit->SetSel(0, -1);
  }
  return FALSE;
}

BOOL DPrefsPage::OnSetActive() {
  // A rule can depend on a choice made on another page, as those of the method pages do, so the
  // controls are brought up to date whenever the page comes to the front.
  ApplyRules();
  return CPropertyPage::OnSetActive();
}

BOOL DPrefsPage::OnInitDialog() {
  // The base class fills the controls through DoDataExchange, and the edits answer with EN_CHANGE.
  // Without the flag a page would count as modified as soon as it opened.
  loading_ = true;
  CPropertyPage::OnInitDialog();
  loading_ = false;
  for (const auto &[id, text] : labels_) SetDlgItemText(static_cast<int>(id), guiGetMessageText(text));
  // Texts with a length check are refused when too long; the long ones
  // without a check are held to what the record keeps.
  for (const Value &v : values_) {
    // What remains are the paths and the schedule commands, the texts registered without a check.
    if (v.kind != Kind::Text || v.checked) continue;
    if (auto *e = dynamic_cast<CEdit *>(GetDlgItem(static_cast<int>(v.ctl)))) e->LimitText(kLongText);
  }
  for (const SpinRow &s : spins_)
    if (auto *spin = dynamic_cast<CSpinButtonCtrl *>(GetDlgItem(static_cast<int>(s.spin)))) {
      // The arrows take their limits from the spin row, while a typed number is checked against
      // the limits of its AddNumber call. A change of one does not change the other.
      spin->SetRange32(static_cast<int>(s.lo), static_cast<int>(s.hi));
      if (const Value *v = Find(s.edit)) spin->SetPos(std::atoi(v->text));
    }
  loading_ = true;
  // The page's own controls are filled while loading_ is set, for the same reason as the table's.
  InitControls();
  loading_ = false;
  ApplyRules();
  return 1;
}

// Enables or greys the controls of each rule by its current answer. When an id stands in two
// rules, the later one decides. It does nothing before the page has a window, because a sheet
// creates a page's window when the page is first shown.
void DPrefsPage::ApplyRules() {
  if (!GetSafeHwnd()) return;
  for (const Rule &r : rules_) {
    const bool on = r.on();
    for (UINT id : r.ids)
      if (CWnd *w = GetDlgItem(static_cast<int>(id))) w->EnableWindow(on);
  }
}

// Fetches just the check boxes and radio buttons after a click. A full UpdateData would also check
// the edits and show refusal boxes for numbers the user is still typing.
void DPrefsPage::PullFlags() {
  CDataExchange dx(this, TRUE);
  for (Value &v : values_) {
    if (v.kind == Kind::Flag) DDX_Check(&dx, static_cast<int>(v.ctl), v.flag);
    if (v.kind == Kind::Radio) DDX_Radio(&dx, static_cast<int>(v.ctl), v.flag);
  }
  AfterPull();
}

// Shows a new text in one edit, leaving what was typed elsewhere as it is.
void DPrefsPage::ShowText(Value &v, const std::string &text) {
  v.text = text.c_str();
  // With the edit's own notice suppressed, the callers have to mark the page as modified
  // themselves.
  loading_ = true;
  SetDlgItemText(static_cast<int>(v.ctl), v.text);
  loading_ = false;
}

void DPrefsPage::Browse(const BrowseRow &row) {
  const std::string path = DcgPrefsBrowseFile(row.title);
  // Empty means cancelled or failed: the edit and the page's modified state stay as they are.
  if (path.empty()) return;
  if (Value *v = Find(row.edit)) ShowText(*v, path);
  SetModified(TRUE);
}

// An arrow steps the number in the edit; outside the option's range the
// step is refused with the box of 400.
BOOL DPrefsPage::Spin(const SpinRow &row, int delta) {
  Value *v = Find(row.edit);
  if (!v) return FALSE;
  CString typed;
  GetDlgItemText(static_cast<int>(row.edit), typed);
  // Steps from what the edit shows, since v->text may be older than what was typed. A text that is
  // no number counts as 0. With limits 0 to 4, an up step from 4 gives 5, which is refused, and
  // TRUE tells the control to drop the step.
  const long next = std::strtol(typed, nullptr, 10) + delta;
  if (next < row.lo || next > row.hi) {
    char detail[512] = "";
    CString format;
    const std::string field = FieldLabel(row.edit);
    if (format.LoadString(kStrNumberRange))
      std::snprintf(detail, sizeof detail, format, field.empty() ? "The value" : ("\"" + field + "\"").c_str(), row.lo,
                    row.hi);
    DcgPrefsBadValue(numberText(next).c_str(), detail);
    return TRUE;
  }
  ShowText(*v, numberText(next));
  // The arrow control's own position follows the number, which may have been typed since the last
  // step.
  if (auto *spin = dynamic_cast<CSpinButtonCtrl *>(GetDlgItem(static_cast<int>(row.spin))))
    spin->SetPos(static_cast<int>(next));
  SetModified(TRUE);
  return FALSE;
}

// Handles, in this order, the page's Help button, the browse buttons, the page's own controls and
// then the value table. What none of them knows goes to the base class.
BOOL DPrefsPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam), code = HIWORD(wParam);
  // Notices that arrive while the page fills its own controls are dropped here, so they mark
  // nothing as modified.
  if (loading_) return TRUE;
  if (id == IDHELP && code == BN_CLICKED) {
    if (CWinApp *app = AfxGetApp()) app->WinHelp(GUI_HELP_BUTTON, HELP_CONTEXT);
    return TRUE;
  }
  for (const BrowseRow &b : browses_)
    if (b.button == id && code == BN_CLICKED) {
      Browse(b);
      return TRUE;
    }
  // Comes before the table search, so a page can take over a control completely by returning TRUE.
  if (OnOtherCommand(id, code)) return TRUE;
  Value *v = Find(id);
  if (!v) return CPropertyPage::OnCommand(wParam, lParam);
  if (code == BN_CLICKED && (v->kind == Kind::Flag || v->kind == Kind::Radio)) {
    // Flags are pulled at once because the rules read them; ApplyRules must come after the pull or
    // it would follow the old state. Edits just mark the page as modified, and their text is
    // pulled in OnKillActive.
    PullFlags();
    ApplyRules();
    SetModified(TRUE);
  } else if (code == EN_CHANGE && v->kind != Kind::Shown) {
    SetModified(TRUE);
  }
  return TRUE;
}

BOOL DPrefsPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result) {
  auto *hdr = reinterpret_cast<NMHDR *>(lParam);
  if (hdr && hdr->code == UDN_DELTAPOS)
    for (const SpinRow &s : spins_)
      if (s.spin == static_cast<UINT>(hdr->idFrom)) {
        const auto *ud = reinterpret_cast<NMUPDOWN *>(lParam);
        // The layer's up arrow steps by +1: the number goes up with it.
        const BOOL refuse = Spin(s, ud->iDelta);
        // A nonzero result makes the up-down control give up the step, so Spin's answer is passed
        // on unchanged.
        if (result) *result = refuse;
        return TRUE;
      }
  return CPropertyPage::OnNotify(wParam, lParam, result);
}

// F1 on a field shows its help; anywhere else on the page, the page's
// topic, as its Help button does.
BOOL DPrefsPage::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  // The map was filled by AddHelp, so a control not named there falls through to the page's topic.
  if (info && help_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    if (CWinApp *app = AfxGetApp()) app->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  } else if (CWinApp *app = AfxGetApp()) {
    app->WinHelp(GUI_HELP_BUTTON, HELP_CONTEXT);
  }
  return 1;
}

void DPrefsPage::OnDestroy() {
  help_.RemoveAll();
  CPropertyPage::OnDestroy();
}

void DPrefsPage::OnShowWindow(BOOL show, UINT status) {
  CPropertyPage::OnShowWindow(show, status);
  // On a page tied to a communication method the enabled state depends on the communication page,
  // so it is worked out again when the page appears.
  if (show && pageMethod_ >= 0) ApplyRules();
}

// ----------------------------------------------------------------- pages

IMPLEMENT_DYNCREATE(DPrefsGeneralPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsBackupPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsRestorePage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsSchedulerPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsCommPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsTcpipPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsSnaPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsIpxPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsNetBiosPage, DPrefsPage)
IMPLEMENT_DYNCREATE(DPrefsNlsPage, DPrefsPage)

DPrefsGeneralPage::DPrefsGeneralPage() : DPrefsPage(107, 0, nullptr, nullptr) {}
DPrefsGeneralPage::DPrefsGeneralPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec)
    : DPrefsPage(107, 15412, editor, rec) {
  // The rules below capture r and read the record itself each time they run. The sheet must
  // therefore delete its pages before it frees the record.
  DcgOptionsRecord &r = *rec;
  // The order of the Add calls is the order in which values are checked, and so the order of the
  // refusal boxes.
  AddText(1025, r.nodeName.text, 64, 0, 64);
  AddFlag(1027, &r.tapePrompt.value);
  AddPath(1033, r.books.text, kLongText, 0, kLongText);
  AddNumber(1061, &r.txnByteLimit.value, 300, 25600);
  AddPath(1069, r.errorLogName.text, kLongText, 0, kLongText);
  AddFlag(1071, &r.errorLogRetention.pruning);
  AddNumber(1075, &r.errorLogRetention.days, 0, 9999);
  AddFlag(1073, &r.errorLogRetention.save);
  // The arrows use the bounds held in the record, while the typed number is checked against 0 to
  // 9999 above.
  AddSpin(1077, 1075, r.errorLogRetention.minimumDays, r.errorLogRetention.maximumDays);
  AddBrowse(1031, 1033, 15417);
  AddBrowse(1067, 1069, 15421);
  AddLabels({{1023, 15413}, {1027, 15414}, {1029, 15415}, {1031, 15416}, {1059, 15418}, {1063, 15419},
             {1488, 15420}, {1067, 15416}, {1071, 15422}, {1079, 15423}, {1081, 15424}, {1073, 15425}});
  AddHelp({1025, 1027, 1031, 1061, 1067, 1071, 1075, 1073});
  // A label is listed with its field, so both go grey together when the option cannot be edited.
  AddRule({1023, 1025}, [&r] { return Editable(r.nodeName.status); });
  AddRule({1027}, [&r] { return Editable(r.tapePrompt.status); });
  AddRule({1029, 1031, 1033}, [&r] { return Editable(r.books.status); });
  AddRule({1059, 1061}, [&r] { return Editable(r.txnByteLimit.status); });
  AddLogRules(1063, {1488, 1067, 1069}, 1071, {1079, 1075, 1077, 1081, 1073}, &r.errorLogName.status,
              &r.errorLogRetention.status);
}

// Needed by IMPLEMENT_DYNCREATE, which creates objects without arguments. Such a page has no
// record, values, rules or labels.
DPrefsBackupPage::DPrefsBackupPage() : DPrefsPage(104, 0, nullptr, nullptr) {}
DPrefsBackupPage::DPrefsBackupPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec)
    : DPrefsPage(104, 15426, editor, rec) {
  DcgOptionsRecord &r = *rec;
  AddFlag(1239, &r.compression.value);
  AddFlag(1241, &r.compressAlways.value);
  AddFlag(1243, &r.memoryEfficientBackup.value);
  AddNumber(1050, &r.changingRetries.value, 0, 4);
  AddSpin(1052, 1050, r.changingRetries.minimum, r.changingRetries.maximum);
  AddLabels({{1239, 15427}, {1241, 15428}, {1243, 15429}, {1048, 15430}, {1083, 15431}});
  AddHelp({1239, 1241, 1243, 1050, 1085});
  AddRule({1239}, [&r] { return Editable(r.compression.status); });
  // Needs the compression box as well: clearing 1239 greys 1241 at the click, because OnCommand
  // pulls the flags before it applies the rules.
  AddRule({1241}, [this, &r] {
    return Editable(r.compression.status) && Editable(r.compressAlways.status) && Checked(1239);
  });
  AddRule({1243}, [&r] { return Editable(r.memoryEfficientBackup.status); });
  AddRule({1048, 1050, 1052}, [&r] { return Editable(r.changingRetries.status); });
  AddRule({1083, 1085},
          [&r] { return Editable(r.dirMc.status) && r.dirMc.list != nullptr && r.dirMc.list[0] != nullptr; });
  // Looks up the selected class by name, on the first 255 characters, to preselect it in the list.
  // The list ends with a null pointer, and the first match is taken.
  if (r.dirMc.list)
    for (int i = 0; r.dirMc.list[i]; ++i)
      if (r.dirMc.selected && std::strncmp(r.dirMc.list[i], r.dirMc.selected, 255) == 0) {
        dirMcIndex_ = i;
        break;
      }
}

// The list holds the management classes offered; label and list stay
// hidden whatever it holds.
void DPrefsBackupPage::InitControls() {
  auto *combo = dynamic_cast<CComboBox *>(GetDlgItem(1085));
  if (combo) {
    combo->ResetContent();
    if (rec_->dirMc.list)
      for (int i = 0; rec_->dirMc.list[i]; ++i) combo->AddString(rec_->dirMc.list[i]);
    if (dirMcIndex_ >= 0) combo->SetCurSel(dirMcIndex_);
    combo->ShowWindow(SW_HIDE);
  }
  if (CWnd *label = GetDlgItem(1083)) label->ShowWindow(SW_HIDE);
}

BOOL DPrefsBackupPage::OnOtherCommand(UINT id, UINT code) {
  // Notices from the list are claimed here because the list is not in the value table; its
  // position is kept in dirMcIndex_ instead.
  if (id != 1085) return FALSE;
  if (code == CBN_SELCHANGE) {
    if (auto *combo = dynamic_cast<CComboBox *>(GetDlgItem(1085))) dirMcIndex_ = combo->GetCurSel();
    SetModified(TRUE);
  }
  return TRUE;
}

// Does for the class list what StoreToRecord does for the table, so SaveOptions has to call both.
// An index that is negative or past the end leaves the record's selection as it was.
void DPrefsBackupPage::StoreDirMc() {
  const char **list = rec_->dirMc.list;
  if (!list) return;
  int count = 0;
  while (list[count]) ++count;
  if (dirMcIndex_ >= 0 && dirMcIndex_ < count) rec_->dirMc.selected = list[dirMcIndex_];
}

DPrefsRestorePage::DPrefsRestorePage() : DPrefsPage(116, 0, nullptr, nullptr) {}
DPrefsRestorePage::DPrefsRestorePage(DcgOptionsEditor *editor, DcgOptionsRecord *rec)
    : DPrefsPage(116, 15432, editor, rec) {
  DcgOptionsRecord &r = *rec;
  AddRadio({1089, 1091, 1093}, &r.replace.choice);
  AddFlag(1095, &r.replace.all);
  AddLabels({{1087, 15433}, {1089, 15434}, {1091, 15435}, {1093, 15436}, {1095, 15437}});
  AddHelp({1089, 1091, 1093, 1095});
  AddRule({1087, 1089, 1091, 1093}, [&r] { return Editable(r.replace.status); });
  // Usable just while the third button of the group, 1093, is the chosen one.
  AddRule({1095}, [this, &r] { return Editable(r.replace.status) && Checked(1093); });
}

DPrefsSchedulerPage::DPrefsSchedulerPage() : DPrefsPage(120, 0, nullptr, nullptr) {}
DPrefsSchedulerPage::DPrefsSchedulerPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec)
    : DPrefsPage(120, 15438, editor, rec) {
  DcgOptionsRecord &r = *rec;
  // Button 1099 stands for 0 and 1109 for 1 in schedModePrompted. The rules below enable the query
  // period with the first, the client address and port with the second, so the two sets are not
  // usable together.
  AddRadio({1099, 1109}, &r.schedModePrompted.value);
  // The checks run in this order.
  AddText(1113, r.tcpClientAddress.text, 64, 0, 64);
  AddNumber(1117, &r.tcpClientPort.value, 1000, 32767);
  AddNumber(1121, &r.retryPeriod.value, 1, 9999);
  AddNumber(1125, &r.maxCmdRetries.value, 0, 9999);
  AddNumber(1406, &r.schedLogRetention.days, 0, 9999);
  AddNumber(1103, &r.querySchedPeriod.value, 1, 9999);
  // Registered without a check: OnInitDialog limits the typing to kLongText, and StoreToRecord
  // cuts at the same width.
  AddText(1129, r.postScheduleCmd.text, kLongText, 0, kLongText, false);
  AddText(1133, r.preScheduleCmd.text, kLongText, 0, kLongText, false);
  AddPath(1402, r.schedLogName.text, kLongText, 0, kLongText);
  AddFlag(1400, &r.schedLogRetention.pruning);
  AddFlag(1409, &r.schedLogRetention.save);
  AddSpin(1105, 1103, r.querySchedPeriod.minimum, r.querySchedPeriod.maximum);
  AddSpin(1407, 1406, r.schedLogRetention.minimumDays, r.schedLogRetention.maximumDays);
  AddBrowse(1397, 1402, 15453);
  AddLabels({{1097, 15439}, {1099, 15440}, {1109, 15441}, {1101, 15442}, {1107, 15443}, {1111, 15444},
             {1115, 15445}, {1119, 15446}, {1123, 15447}, {1127, 15448}, {1131, 15449}, {1135, 15450},
             {1394, 15451}, {1397, 15452}, {1400, 15422}, {1404, 15423}, {1408, 15424}, {1409, 15425}});
  AddHelp({1099, 1109, 1103, 1113, 1117, 1121, 1125, 1129, 1133, 1397, 1400, 1406, 1409});
  AddRule({1119, 1121}, [&r] { return Editable(r.retryPeriod.status); });
  AddRule({1123, 1125}, [&r] { return Editable(r.maxCmdRetries.status); });
  AddRule({1127, 1129}, [&r] { return Editable(r.postScheduleCmd.status); });
  AddRule({1131, 1133}, [&r] { return Editable(r.preScheduleCmd.status); });
  AddRule({1097, 1099, 1109}, [&r] { return Editable(r.schedModePrompted.status); });
  AddRule({1101, 1107, 1103, 1105}, [this, &r] {
    return Editable(r.schedModePrompted.status) && Checked(1099) && Editable(r.querySchedPeriod.status);
  });
  AddRule({1111, 1113}, [this, &r] {
    return Editable(r.schedModePrompted.status) && Checked(1109) && Editable(r.tcpClientAddress.status);
  });
  AddRule({1115, 1117}, [this, &r] {
    return Editable(r.schedModePrompted.status) && Checked(1109) && Editable(r.tcpClientPort.status);
  });
  AddLogRules(1135, {1394, 1397, 1402}, 1400, {1404, 1406, 1407, 1408, 1409}, &r.schedLogName.status,
              &r.schedLogRetention.status);
}

DPrefsCommPage::DPrefsCommPage() : DPrefsPage(3044, 0, nullptr, nullptr) {}
DPrefsCommPage::DPrefsCommPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec)
    : DPrefsPage(3044, 15380, editor, rec) {
  DcgOptionsRecord &r = *rec;
  // A method this platform does not offer starts the page on TCP/IP.
  const int chosen = r.commMethod.selected;
  // The range is tested before available is indexed, so a selection out of range cannot read past
  // the array.
  selected_ = chosen >= 0 && chosen < DCG_COMM_ROOM && r.commMethod.available[chosen] == 1 ? chosen : kTcpip;
  // The order must match the method indices from kTcpip to kSharedMemory, because the position of
  // the checked button is what goes into the record: 1548 is 0, 1556 is 5.
  static const UINT radios[] = {1548, 1551, 1553, 1554, 1555, 1556};
  AddRadio(std::vector<UINT>(radios, radios + 6), &r.commMethod.selected);
  // AddRadio copied the record's own selection, which may be a method not offered here. The
  // corrected one replaces it, and StoreToRecord will write it even if the user never opens this
  // page.
  values_.back().flag = selected_;
  AddNumber(1483, &r.commRestartDuration.value, 0, 9999);
  AddNumber(1466, &r.commRestartInterval.value, 0, 65535);
  AddText(1471, r.namedPipeName.text, 63, 0, 63);
  AddText(1476, r.shmQueueName.text, 31, 0, 31);
  AddNumber(1480, &r.shmPort.value, 1000, 32767);
  AddFlag(1559, &r.largeCommBuffers.value);
  AddLabels({{1557, 15381}, {1548, 15382}, {1551, 15385}, {1553, 15387}, {1554, 15388}, {1555, 15389},
             {1556, 15390}, {1558, 15391}, {1560, 15392}, {1561, 15393}, {1559, 15394}, {1562, 15395},
             {1564, 15397}, {1563, 15396}});
  AddHelp({1548, 1551, 1553, 1554, 1555, 1556, 1483, 1466, 1559, 1471, 1480, 1476});
  AddRule({1557}, [&r] { return Editable(r.commMethod.status); });
  // Each button is greyed by itself when its method is not available; i is captured by value
  // because the rule runs long after the loop has ended.
  for (int i = 0; i < 6; ++i)
    AddRule({radios[i]}, [&r, i] { return Editable(r.commMethod.status) && r.commMethod.available[i] == 1; });
  AddRule({1558}, [] { return true; });
  AddRule({1560, 1483}, [&r] { return Editable(r.commRestartDuration.status); });
  AddRule({1561, 1466}, [&r] { return Editable(r.commRestartInterval.status); });
  // The box stays grey whatever the record says, but its flag is still written back with the
  // others.
  AddRule({1559}, [] { return false; });
  // The rule reads selected_ when it runs, and AfterPull has brought it up to date by then.
  // Choosing another method greys this row at the click.
  AddRule({1562, 1471}, [this, &r] { return Editable(r.namedPipeName.status) && selected_ == kNamedPipes; });
  AddRule({1564, 1480}, [this, &r] { return Editable(r.shmPort.status) && selected_ == kSharedMemory; });
  AddRule({1563, 1476}, [this, &r] { return Editable(r.shmQueueName.status) && selected_ == kSharedMemory; });
}

// Called after a click and when the page is left. The method pages reach the choice through the
// pointer from MethodIndex, so they see it the next time their rules run. A group without a
// checked button leaves the last choice in place.
void DPrefsCommPage::AfterPull() {
  if (const Value *v = Find(1548); v && v->flag >= 0) selected_ = v->flag;
}

namespace {

// A method page's label and edit pairs: enabled while the page's method is
// chosen and the option may be edited.
struct MethodPair {
  UINT label, edit;
  // Points into the options record, so a rule built from the pair reads the status at the time it
  // runs.
  const uint8_t *status;
};

}  // namespace

// Adds one rule for each label and edit pair. The argument list is variadic because the commas
// inside the braces would otherwise split it into separate macro arguments. The status pointer is
// copied to st, since p is gone by the time the rule runs. It works only inside a page's member
// function, because it uses this.
#define DCG_METHOD_PAIRS(method, ...)                                                   \
  for (const MethodPair &p : std::initializer_list<MethodPair>{__VA_ARGS__}) {          \
    const uint8_t *st = p.status;                                                       \
    AddRule({p.label, p.edit}, [this, st] { return MethodIs(method) && Editable(*st); }); \
  }

DPrefsTcpipPage::DPrefsTcpipPage() : DPrefsPage(3045, 0, nullptr, nullptr) {}
DPrefsTcpipPage::DPrefsTcpipPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method)
    : DPrefsPage(3045, 15454, editor, rec, method, kTcpip) {
  DcgOptionsRecord &r = *rec;
  AddNumber(1484, &r.tcpBuffSize.value, 1, 512);
  AddFlag(1565, &r.tcpNoDelay.value);
  AddNumber(1467, &r.tcpPort.value, 1000, 32767);
  AddText(1472, r.tcpServerAddress.text, 64, 0, 64);
  AddNumber(1477, &r.tcpWindowSize.value, 1, 2048);
  AddLabels({{1566, 15456}, {1565, 15459}, {1567, 15455}, {1568, 15457}, {1569, 15458}});
  AddHelp({1484, 1565, 1467, 1472, 1477});
  // The check box carries its own text, so it has no label to pair with and needs a rule of its
  // own.
  AddRule({1565}, [this, &r] { return MethodIs(kTcpip) && Editable(r.tcpNoDelay.status); });
  DCG_METHOD_PAIRS(kTcpip, {1566, 1484, &r.tcpBuffSize.status}, {1567, 1467, &r.tcpPort.status},
                   {1568, 1472, &r.tcpServerAddress.status}, {1569, 1477, &r.tcpWindowSize.status})
}

DPrefsSnaPage::DPrefsSnaPage() : DPrefsPage(3046, 0, nullptr, nullptr) {}
DPrefsSnaPage::DPrefsSnaPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method)
    : DPrefsPage(3046, 15960, editor, rec, method, kSna) {
  DcgOptionsRecord &r = *rec;
  AddNumber(1485, &r.cpicBufferSize.value, 1, 31);
  AddText(1468, r.cpicModeName.text, 7, 0, 7);
  AddText(1473, r.symbolicDestination.text, 8, 0, 8);
  AddText(1478, r.tpName.text, 64, 0, 64);
  AddText(1481, r.partnerLuName.text, 17, 0, 17);
  AddLabels({{1570, 15961}, {1571, 15962}, {1572, 15963}, {1573, 15964}, {1574, 15965}, {1575, 15966}});
  AddHelp({1485, 1468, 1473, 1478, 1481});
  // This label belongs to no single option, so it follows the method alone.
  AddRule({1570}, [this] { return MethodIs(kSna); });
  DCG_METHOD_PAIRS(kSna, {1571, 1485, &r.cpicBufferSize.status}, {1572, 1468, &r.cpicModeName.status},
                   {1573, 1473, &r.symbolicDestination.status}, {1574, 1478, &r.tpName.status},
                   {1575, 1481, &r.partnerLuName.status})
}

DPrefsIpxPage::DPrefsIpxPage() : DPrefsPage(3047, 0, nullptr, nullptr) {}
DPrefsIpxPage::DPrefsIpxPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method)
    : DPrefsPage(3047, 15460, editor, rec, method, kIpx) {
  DcgOptionsRecord &r = *rec;
  AddNumber(1486, &r.ipxBufferSize.value, 1, 16);
  // Up to 20 hexadecimal digits, without a prefix. An empty field is accepted, as the lower limit
  // is 0.
  AddHex(1469, r.ipxServerAddress.text, 20, 0, 20);
  AddHex(1474, r.ipxSocket.text, 20, 0, 20);
  AddLabels({{1582, 15461}, {1583, 15462}, {1584, 15463}});
  AddHelp({1486, 1469, 1474});
  DCG_METHOD_PAIRS(kIpx, {1582, 1486, &r.ipxBufferSize.status}, {1583, 1469, &r.ipxServerAddress.status},
                   {1584, 1474, &r.ipxSocket.status})
}

DPrefsNetBiosPage::DPrefsNetBiosPage() : DPrefsPage(3048, 0, nullptr, nullptr) {}
DPrefsNetBiosPage::DPrefsNetBiosPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec, const int *method)
    : DPrefsPage(3048, 15464, editor, rec, method, kNetBios) {
  DcgOptionsRecord &r = *rec;
  AddNumber(1487, &r.netbiosBufferSize.value, 1, 31);
  AddText(1470, r.netbiosName.text, 16, 0, 16);
  AddText(1475, r.netbiosServerName.text, 16, 0, 16);
  AddNumber(1479, &r.netbiosTimeout.value, 0, 120);
  AddNumber(1482, &r.lanAdapter.value, 0, 1);
  AddLabels({{1585, 15466}, {1586, 15465}, {1587, 15467}, {1588, 15468}, {1589, 15469}});
  AddHelp({1487, 1470, 1475, 1479, 1482});
  DCG_METHOD_PAIRS(kNetBios, {1585, 1487, &r.netbiosBufferSize.status}, {1586, 1470, &r.netbiosName.status},
                   {1587, 1475, &r.netbiosServerName.status}, {1588, 1479, &r.netbiosTimeout.status},
                   {1589, 1482, &r.lanAdapter.status})
}

#undef DCG_METHOD_PAIRS

DPrefsNlsPage::DPrefsNlsPage() : DPrefsPage(3049, 0, nullptr, nullptr) {}
DPrefsNlsPage::DPrefsNlsPage(DcgOptionsEditor *editor, DcgOptionsRecord *rec)
    : DPrefsPage(3049, 15972, editor, rec) {
  DcgOptionsRecord &r = *rec;
  // The position in this list is the value stored, not the control id. The last three ids are out
  // of sequence but continue the count: 1597 is 7, 1795 is 8 and 1797 is 10. A new language must
  // therefore go at the end.
  const std::vector<UINT> language = {1590, 1591, 1592, 1593, 1594, 1595, 1596, 1597, 1795, 1796, 1797};
  const std::vector<UINT> number = {1613, 1614, 1615, 1616, 1617, 1618};
  const std::vector<UINT> time = {1609, 1610, 1611, 1612};
  const std::vector<UINT> date = {1604, 1605, 1606, 1607, 1608};
  AddRadio(language, &r.languageIndex.value);
  AddRadio(number, &r.numberFormat.value);
  AddRadio(time, &r.timeFormat.value);
  AddRadio(date, &r.dateFormat.value);
  AddShown(1600, r.languagePath.text);
  AddLabels({{1598, 15973}, {1590, 15974}, {1591, 15975}, {1592, 15976}, {1593, 15977}, {1594, 15978},
             {1595, 15979}, {1596, 15980}, {1597, 15981}, {1795, 15959}, {1796, 15958}, {1797, 15957},
             {1599, 15398}, {1601, 15982}, {1602, 15988}, {1603, 15993}});
  // The date texts have consecutive ids in the order of the buttons, so date[2], control 1606,
  // gets text 15985. The time and number loops rely on the same order.
  for (int i = 0; i < 5; ++i) AddLabels({{date[i], 15983 + i}});
  for (int i = 0; i < 4; ++i) AddLabels({{time[i], 15989 + i}});
  for (int i = 0; i < 6; ++i) AddLabels({{number[i], 15994 + i}});
  for (const auto *group : {&language, &number, &time, &date})
    for (UINT id : *group) AddHelp({id});
  // A language that cannot be saved is not offered for a change.
  std::vector<UINT> languageRow = language;
  // The heading is added to a copy of the list: it greys with the buttons but must not become part
  // of the radio group, where it would count as a position.
  languageRow.push_back(1598);
  AddRule(languageRow, [&r] { return Editable(r.languageIndex.status); });
  // The language path is for reading, so it and its label stay grey.
  AddRule({1599, 1600}, [] { return false; });
  std::vector<UINT> dateRow = date, timeRow = time, numberRow = number;
  dateRow.push_back(1601);
  timeRow.push_back(1602);
  numberRow.push_back(1603);
  AddRule(dateRow, [&r] { return Editable(r.dateFormat.status); });
  AddRule(timeRow, [&r] { return Editable(r.timeFormat.status); });
  AddRule(numberRow, [&r] { return Editable(r.numberFormat.status); });
}

// ------------------------------------------------------------- the sheet

IMPLEMENT_DYNAMIC(DPreferencesDialog, CPropertySheet)

BEGIN_MESSAGE_MAP(DPreferencesDialog, CPropertySheet)
ON_COMMAND(ID_APPLY_NOW, OnApplyPrefs)
END_MESSAGE_MAP()

DPreferencesDialog::DPreferencesDialog(int mode, optionObject *options) {
  m_psh.dwFlags |= PSH_HASHELP;
  OptErrRec *err = new_OptErrRec();
  if (!err) {
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return;
  }
  editor_ = new DcgOptionsEditor(mode, options);
  rec_ = editor_->Load(err);
  if (!rec_) {
    // Shown before err is freed, because the box reads its texts from there. The sheet is then
    // left without pages, editor or record, and SaveOptions answers with an error.
    guiShowOptionError(err);
    delete editor_;
    editor_ = nullptr;
    delete_OptErrRec(err);
    return;
  }
  delete_OptErrRec(err);
  DcgOptionsRecord *r = rec_;
  auto *general = new DPrefsGeneralPage(editor_, r);
  backup_ = new DPrefsBackupPage(editor_, r);
  auto *restore = new DPrefsRestorePage(editor_, r);
  auto *scheduler = new DPrefsSchedulerPage(editor_, r);
  auto *comm = new DPrefsCommPage(editor_, r);
  auto *nls = new DPrefsNlsPage(editor_, r);
  // The method pages follow the communication page they belong to; the
  // regional settings come last.
  for (DPrefsPage *p : std::initializer_list<DPrefsPage *>{general, backup_, restore, scheduler, comm})
    AddPage(p);
  // The pointer leads to the communication page's current choice, so that page must live as long
  // as the method pages that hold it.
  const int *method = comm->MethodIndex();
  auto *sna = new DPrefsSnaPage(editor_, r, method);
  auto *ipx = new DPrefsIpxPage(editor_, r, method);
  auto *netbios = new DPrefsNetBiosPage(editor_, r, method);
  auto *tcpip = new DPrefsTcpipPage(editor_, r, method);
  const int32_t *available = r->commMethod.available;
  // The method pages are built in any case, but just those whose method is available get a tab.
  if (available[kTcpip] == 1) AddPage(tcpip);
  if (available[kSna] == 1) AddPage(sna);
  if (available[kIpx] == 1) AddPage(ipx);
  if (available[kNetBios] == 1) AddPage(netbios);
  AddPage(nls);
  // Takes in the pages without a tab as well, since the destructor deletes the pages from this
  // list and SaveOptions stores from it.
  pages_ = {general, backup_, restore, scheduler, comm, tcpip, sna, ipx, netbios, nls};
}

DPreferencesDialog::~DPreferencesDialog() {
  // The pages go first, because their values and rules point into the record; the record follows,
  // and then the editor that loaded it.
  for (DPrefsPage *p : pages_) delete p;
  if (rec_) dcgFreeRecord(rec_);
  delete editor_;
}

BOOL DPreferencesDialog::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  SetWindowText(guiGetMessageText(kStrSheetCaption));
  const std::pair<int, int> buttons[] = {
      {IDOK, kStrOk}, {IDCANCEL, kStrCancel}, {ID_APPLY_NOW, kStrApply}, {IDHELP, kStrHelp}};
  for (const auto &[id, text] : buttons)
    if (CWnd *b = GetDlgItem(id)) b->SetWindowText(guiGetMessageText(text));
  return 1;
}

// Copies the pages into the record and has the editor write it. It returns 0 on success and
// RC_OPT_INVALID when nothing was loaded or the write failed; a failed write is reported here, so
// callers need not show it again.
int DPreferencesDialog::SaveOptions() {
  if (!editor_ || !rec_) return RC_OPT_INVALID;
  for (DPrefsPage *p : pages_) p->StoreToRecord();
  backup_->StoreDirMc();
  if (!editor_->Write(rec_)) {
    guiMessageBox(guiRcToMessage(RC_OPT_INVALID), GUI_MB_ERROR, nullptr, "");
    return RC_OPT_INVALID;
  }
  return 0;
}

// Apply saves at once; pages stay modified when the save fails, so the
// next Apply or OK tries again.
void DPreferencesDialog::OnApplyPrefs() {
  CWnd *apply = GetDlgItem(ID_APPLY_NOW);
  if (!apply || !apply->IsWindowEnabled()) return;
  // Noted before ApplyAll, so that the marks can be put back below if the options cannot be
  // written.
  std::vector<CPropertyPage *> modified;
  for (int i = 0; i < GetPageCount(); ++i)
    if (auto *p = dynamic_cast<DPrefsPage *>(GetPage(i)); p && p->IsModified()) modified.push_back(p);
  // When this fails nothing is saved, and the record keeps its former values.
  if (!ApplyAll()) return;
  if (SaveOptions() == 0) {
    for (DPrefsPage *p : pages_) p->SetModified(FALSE);
    return;
  }
  for (CPropertyPage *p : modified) p->SetModified(TRUE);
}

void guiOpenPreferences(optionObject *options) {
  auto *sheet = new (std::nothrow) DPreferencesDialog(0, options);
  if (!sheet) {
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return;
  }
  // The dialog has closed by the time SaveOptions runs, which works because the pages kept their
  // values in members. Cancel skips the save, but what Apply has already written stays written.
  if (sheet->DoModal() == IDOK && sheet->SaveOptions() == 0) guiMessageBox(kStrSaved, GUI_MB_INFO);
  delete sheet;
}

// ------------------------------------------ configuration information

namespace {

// Shows where an option failed to load: the file, option, line, message and line number, each in
// its own field.
class DConfigInfoDialog : public DBaseDialog {
 public:
  DConfigInfoDialog() : DBaseDialog(guiids::kConfigInfoDlg, nullptr, 1789, GUI_HELP_BASE + 1789) {}
  // The order is fixed by the id list in DoDataExchange and must match the order in which
  // guiShowConfigInfo fills the texts.
  CString texts[5];

  void DoDataExchange(CDataExchange *dx) override {
    const int ids[] = {guiids::kCfgFile, guiids::kCfgOption, guiids::kCfgLine, guiids::kCfgMessage,
                       guiids::kCfgLineNumber};
    for (int i = 0; i < 5; ++i) DDX_Text(dx, ids[i], texts[i]);
  }
  BOOL OnInitDialog() override {
    // Runs the data exchange that puts the texts into the fields, so they must be filled before
    // DoModal.
    CDialog::OnInitDialog();
    SetTextById(0, MSG_15851_CONFIGURATION_INFORMATION);
    SetTextById(1789, MSG_15820_HELP);
    const std::pair<int, int> labels[] = {{1514, 15852}, {1515, 15853}, {1517, 15854}, {1516, 15855}, {1518, 15856}};
    for (const auto &[id, text] : labels) SetTextById(id, text);
    SetTextById(IDOK, kStrOk);
    return 1;
  }
};

}  // namespace

INT_PTR guiShowConfigInfo(const char *file, const char *option, const char *line, const char *message,
                          const char *lineNumber, CWnd *) {
  auto *dlg = new DConfigInfoDialog;
  const char *in[] = {file, option, line, message, lineNumber};
  // A null argument leaves its field empty.
  for (int i = 0; i < 5; ++i) dlg->texts[i] = in[i] ? in[i] : "";
  const INT_PTR result = dlg->DoModal();
  delete dlg;
  return result;
}

// Picks the form of the report: a plain box with the file name when a file was not found, as there
// is no option line to show then, else the dialog with the details. The record must not be null
// and stays the caller's.
void guiShowOptionError(const OptErrRec *err) {
  if (DWaitCursor *w = guiWaitCursor()) w->Set(0);
  const int rc = err->returnCode;
  if (rc == OPT_RC_FILE_NOT_FOUND || rc == OPT_RC_INCLEXCL_NOT_FOUND) {
    guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR, nullptr, err->fileName);
    return;
  }
  // The dialog takes texts, so both numbers are written out first; 80 characters hold any int.
  char code[80], line[80];
  std::snprintf(code, sizeof code, "%d", static_cast<int>(rc));
  std::snprintf(line, sizeof line, "%d", static_cast<int>(err->lineNumber));
  // The return code goes into the message field as a bare number.
  guiShowConfigInfo(err->fileName, err->optionText, err->lineText, code, line, nullptr);
}
