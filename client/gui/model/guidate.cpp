// The date-range dialog, the range texts and the date filter of the find
// function.

#include "guidate.h"

#include "guirc.h"
#include "guisearch.h"
#include "guiutil.h"
#include "psstr.h"
#include "ntfileio.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The year arrows and guiDateIsValid both use these bounds. ReadDate writes the same two numbers
// out when it looks for the faulty field, so a new bound has to be entered there too.
constexpr int kYearLowest = 1970, kYearHighest = 2089;
constexpr int kStrAnyDate = 15703;
constexpr size_t kMonthNameSize = 48;
// Room for the longest 64-bit value grouped in threes: a sign, 19 digits and 6 separators make 26
// characters, plus the terminator.
constexpr int kGroupedField = 32;

// The spin controls and the ranges their arrows keep to.
struct SpinRange {
  UINT spin;
  int lo, hi;
};
// These limits bind only the arrows. Text typed into an edit can still be out of range, and the
// day arrows run to 31 whatever the month, so ReadDate checks the finished date.
constexpr SpinRange kSpins[] = {{1384, 1, 31},  {1388, 1, 31},  {1390, 0, 23},           {1405, 0, 23},
                                {1398, 0, 59},  {1403, 0, 59},  {1391, kYearLowest, kYearHighest},
                                {1401, kYearLowest, kYearHighest}};

// The month must already be known to lie in 1..12, because it indexes the table unchecked. Callers
// test it first.
int daysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// A field's number: digits only, at most four of them; -1 otherwise.
int fieldNumber(const CString &text) {
  // The limit of four digits keeps atoi far from overflow. The -1 for empty or non-numeric text
  // lies below the lowest value of each field, so guiDateIsValid refuses it without a separate
  // error path.
  const std::string &s = text.str();
  if (s.empty() || s.size() > 4) return -1;
  for (char c : s)
    if (c < '0' || c > '9') return -1;
  return std::atoi(s.c_str());
}

}  // namespace

// The order matters. OnInitDialog selects row mode - 1 and OnOK takes the code back from the
// picked row, so row i has to hold code i + 1 for a range to reopen in the mode it was saved with.
const GuiDateMode kGuiDateModes[5] = {{15723, GUI_DATE_ANY},
                                      {15724, GUI_DATE_BEFORE},
                                      {15725, GUI_DATE_AFTER},
                                      {15726, GUI_DATE_SAME_DAY},
                                      {15727, GUI_DATE_BETWEEN}};

const char *const *dateMonthNames() {
  static char texts[12][kMonthNameSize];
  static const char *names[12];
  // The initializer of a function-local static runs once, even with concurrent first calls, so the
  // names are built on the first call and the returned pointers stay valid for the life of the
  // process.
  static const bool built = [] {
    // A C program starts in the "C" locale, where %B gives English names. This call changes the
    // time locale of the whole process, not just of this function.
    std::setlocale(LC_TIME, "");
    for (int m = 0; m < 12; ++m) {
      struct tm day {};
      day.tm_year = 100;
      day.tm_mon = m;
      day.tm_mday = 1;
      // strftime returns 0 when the name does not fit and leaves the buffer unspecified, so the
      // month number is written instead, for example "9" for September.
      if (std::strftime(texts[m], sizeof texts[m], "%B", &day) == 0) std::snprintf(texts[m], sizeof texts[m], "%d", m + 1);
      names[m] = texts[m];
    }
    return true;
  }();
  (void)built;
  return names;
}

std::string guiFormatGrouped(long value) {
  char field[kGroupedField];
  const char *text = numFormatLong(value, field, sizeof field, 0);
  // When formatting fails, the plain ungrouped digits are returned, so the caller still gets the
  // value.
  if (!text) return std::to_string(value);
  while (*text == ' ') ++text;
  // The text points into the local field; the conversion to std::string copies it before that
  // buffer goes away.
  return text;
}

// Takes back grouped text by dropping the locale's separator: with a comma as separator,
// "1,234,567" is parsed as "1234567". Null gives 0. Without a locale vector nothing is removed.
uint64_t guiParseGrouped(const char *text) {
  if (!text) return 0;
  const NlsStrVector *vec = psStrVector();
  std::string digits;
  for (const char *p = text; *p; ++p)
    if (!vec || *p != vec->thousandsSep) digits += *p;
  return psParseDigits64(digits.c_str(), 10);
}

void fileTimeToDate(const FILETIME *time, ServerDate *out) {
  // The high half must be widened before the shift, since shifting a 32-bit value by 32 bits is
  // undefined.
  const uint64_t ticks = (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
  const time_t seconds = static_cast<time_t>(platFileTimeToUnix(ticks, nullptr));
  struct tm local {};
  // The result is in local time, so the same file time can give another day or hour under a
  // different time zone.
  localtime_r(&seconds, &local);
  dateFromTm(&local, out);
}

// The modes with a single bound take it from range.from; range.to appears only in the "between"
// text. An unknown mode gives an empty string.
std::string guiDateRangeText(const DateRangeRecord &range) {
  char fromDate[DATE_TEXT_SIZE] = "", fromTime[DATE_TEXT_SIZE] = "";
  char toDate[DATE_TEXT_SIZE] = "", toTime[DATE_TEXT_SIZE] = "";
  dateFormat(&range.from, fromDate, fromTime);
  dateFormat(&range.to, toDate, toTime);
  char text[GUI_MSG_TEXT_MAX + 1] = "";
  switch (range.mode) {
  case GUI_DATE_ANY: return guiGetMessageText(kStrAnyDate);
  case GUI_DATE_BEFORE: nlSprintf(text, sizeof text, MSG_15732_BEFORE, fromDate, fromTime); break;
  case GUI_DATE_AFTER: nlSprintf(text, sizeof text, MSG_15733_AFTER, fromDate, fromTime); break;
  case GUI_DATE_SAME_DAY: nlSprintf(text, sizeof text, MSG_15731_ON, fromDate); break;
  case GUI_DATE_BETWEEN: nlSprintf(text, sizeof text, MSG_15734_BETWEEN_AND, fromDate, fromTime, toDate, toTime); break;
  default: break;
  }
  return text;
}

bool guiDateIsValid(int year, int month, int day, int hour, int minute) {
  // The month test has to come before daysIn, which would otherwise read outside its table. For
  // example, 29 February passes for 2000, which is divisible by 400, but not for 2023.
  if (year < kYearLowest || year > kYearHighest || month < 1 || month > 12) return false;
  return day >= 1 && day <= daysIn(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// ------------------------------------------------------------ the dialog

IMPLEMENT_DYNCREATE(DDateSelect, CDialog)

DDateSelect::DDateSelect() : DBaseDialog(guiids::kDateSelectDlg, nullptr, 1430, 0x80000596u) {}

// Only the pointer is kept, so the caller's record has to outlive the dialog. It is read in
// OnInitDialog and written in OnOK.
DDateSelect::DDateSelect(DateRangeRecord *range, CWnd *parent)
    : DBaseDialog(guiids::kDateSelectDlg, parent, 1430, 0x80000596u), range_(range) {
  const std::pair<UINT, DWORD> help[] = {{1433, 0x80000599}, {1386, 0x8000056A}, {1431, 0x80000597},
                                         {1337, 0x80000539}, {1335, 0x80000537}, {1339, 0x8000053B},
                                         {1395, 0x80000573}, {1432, 0x80000598}, {1341, 0x8000053D},
                                         {1345, 0x80000541}, {1, 0x800006FF},    {2, 0x80000700},
                                         {1430, 0x80000701}};
  for (const auto &[id, topic] : help) help_.AddHelpId(id, topic);
}

BOOL DDateSelect::OnInitDialog() {
  CDialog::OnInitDialog();
  SetTextById(0, MSG_15744_DATE_SELECTION);
  const std::pair<int, int> texts[] = {{1381, 15745}, {1434, 15680}, {1435, 15746}, {1436, 15748},
                                       {1437, 15747}, {1438, 15749}, {1439, 15750}, {1440, 15737},
                                       {1441, 15738}, {IDOK, 15722}, {IDCANCEL, 15642}, {1430, 15820}};
  for (const auto &[id, text] : texts) SetTextById(id, text);
  if (auto *modes = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kDateMode))) {
    modes->ResetContent();
    for (const GuiDateMode &m : kGuiDateModes) modes->AddString(guiGetMessageText(m.stringId));
    modes->SetCurSel(range_ && range_->mode >= 1 && range_->mode <= 5 ? range_->mode - 1 : 0);
  }
  for (UINT id : {guiids::kFromMonth, guiids::kToMonth})
    if (auto *months = dynamic_cast<CComboBox *>(GetDlgItem(static_cast<int>(id)))) {
      months->ResetContent();
      for (int m = 0; m < 12; ++m) months->AddString(dateMonthNames()[m]);
    }
  // The month lists and spin ranges are set up before ShowDate, because a combo box can select
  // only an existing row and a spin control forces its position into its current range.
  for (const SpinRange &s : kSpins)
    if (auto *spin = dynamic_cast<CSpinButtonCtrl *>(GetDlgItem(static_cast<int>(s.spin)))) spin->SetRange32(s.lo, s.hi);
  if (range_) {
    ShowDate(range_->from, guiids::kFromYear, guiids::kFromMonth, guiids::kFromDay, guiids::kFromHour,
             guiids::kFromMinute);
    ShowDate(range_->to, guiids::kToYear, guiids::kToMonth, guiids::kToDay, guiids::kToHour, guiids::kToMinute);
  }
  return 1;
}

void DDateSelect::ShowDate(const ServerDate &d, int year, int month, int day, int hour, int minute) {
  const std::pair<int, int> fields[] = {{year, dateGetYear(&d)}, {day, d.day}, {hour, d.hour}, {minute, d.minute}};
  for (const auto &[id, value] : fields) {
    SetDlgItemText(id, std::to_string(value).c_str());
    // The arrows start from the value shown: each spin follows its edit.
    for (const SpinRange &s : kSpins)
      if (auto *spin = dynamic_cast<CSpinButtonCtrl *>(GetDlgItem(static_cast<int>(s.spin))))
        if (spin->GetBuddy() == GetDlgItem(id)) spin->SetPos(value);
  }
  // A month outside 1..12, as in a zeroed date, selects January.
  if (auto *months = dynamic_cast<CComboBox *>(GetDlgItem(month)))
    months->SetCurSel(d.month >= 1 && d.month <= 12 ? d.month - 1 : 0);
}

// Leaves out untouched unless the whole date is valid. The raw texts are kept beside the numbers
// so that the message can quote what was typed.
bool DDateSelect::ReadDate(ServerDate &out, int year, int month, int day, int hour, int minute) {
  CString texts[4];
  const int ids[4] = {year, day, hour, minute};
  int values[4];
  for (int i = 0; i < 4; ++i) {
    GetDlgItemText(ids[i], texts[i]);
    values[i] = fieldNumber(texts[i]);
  }
  auto *months = dynamic_cast<CComboBox *>(GetDlgItem(month));
  // With nothing selected GetCurSel gives -1, so m becomes 0 and fails the month check.
  const int m = months ? months->GetCurSel() + 1 : 0;
  if (!guiDateIsValid(values[0], m, values[1], values[2], values[3])) {
    // The first field that makes the date impossible is named.
    int bad = 0;
    // bad indexes ids and moves on only while the fields so far are good. For 31 April 2024 the
    // year moves it to 1 and the day, above 30, keeps it there, so the day is named. A missing
    // month also ends at the day, as ids has no month entry.
    if (values[0] >= 1970 && values[0] <= 2089) bad = 1;
    if (bad == 1 && m >= 1 && values[1] >= 1 && values[1] <= daysIn(values[0], m)) bad = 2;
    if (bad == 2 && values[2] >= 0 && values[2] <= 23) bad = 3;
    guiMessageBox(guiRcToMessage(RC_OPT_INVALID), GUI_MB_ERROR, nullptr, texts[bad].str().c_str());
    if (CWnd *w = GetDlgItem(ids[bad])) GotoDlgCtrl(w);
    return false;
  }
  dateSetYear(&out, static_cast<uint16_t>(values[0]));
  out.month = static_cast<uint8_t>(m);
  out.day = static_cast<uint8_t>(values[1]);
  out.hour = static_cast<uint8_t>(values[2]);
  out.minute = static_cast<uint8_t>(values[3]);
  // The dialog has no field for seconds.
  out.second = 0;
  return true;
}

// The record changes only when both dates are real ones; otherwise the
// dialog stays open on the field at fault.
void DDateSelect::OnOK() {
  if (!range_) return EndDialog(IDOK);
  ServerDate from{}, to{};
  // Both dates are checked whatever the mode, and the second is not read once the first has
  // failed, so at most one message appears per attempt.
  if (!ReadDate(from, guiids::kFromYear, guiids::kFromMonth, guiids::kFromDay, guiids::kFromHour,
                guiids::kFromMinute) ||
      !ReadDate(to, guiids::kToYear, guiids::kToMonth, guiids::kToDay, guiids::kToHour, guiids::kToMinute))
    return;
  auto *modes = dynamic_cast<CComboBox *>(GetDlgItem(guiids::kDateMode));
  const int sel = modes ? modes->GetCurSel() : 0;
  // Without a selection the first row's mode is stored.
  range_->mode = static_cast<uint8_t>(kGuiDateModes[sel >= 0 && sel < 5 ? sel : 0].code);
  range_->from = from;
  range_->to = to;
  EndDialog(IDOK);
}

// ------------------------------------------------------------ the filter

DDateFilter::DDateFilter(DTreeDataSource *model) : model_(model) {
  ServerDate now{};
  dateNow(&now);
  // Both ranges start in the unrestricted mode; the current time only gives their dates a real
  // value.
  range1_ = {GUI_DATE_ANY, now, now};
  range2_ = range1_;
}

DDateFilter::~DDateFilter() = default;

int DDateFilter::DateTest(const ServerDate &, const ServerDate &, const ServerDate &, uint8_t) { return 1; }

void DDateFilter::SetDateRange1(const ServerDate &from, const ServerDate &to, uint8_t mode) {
  // The record's order is mode, from, to, unlike the order of the parameters.
  range1_ = {mode, from, to};
}
void DDateFilter::GetDateRange1(ServerDate *from, ServerDate *to, uint8_t *mode) const {
  // Each output is optional; a null pointer skips that value.
  if (from) *from = range1_.from;
  if (to) *to = range1_.to;
  if (mode) *mode = range1_.mode;
}
void DDateFilter::SetDateRange2(const ServerDate &from, const ServerDate &to, uint8_t mode) {
  range2_ = {mode, from, to};
}
void DDateFilter::GetDateRange2(ServerDate *from, ServerDate *to, uint8_t *mode) const {
  if (from) *from = range2_.from;
  if (to) *to = range2_.to;
  if (mode) *mode = range2_.mode;
}

// Only the modes count here; dates stored with GUI_DATE_ANY have no effect.
int DDateFilter::IsUnrestricted() const { return range1_.mode == GUI_DATE_ANY && range2_.mode == GUI_DATE_ANY; }

int DDateFilter::Matches(const DTreeItem *item) {
  // An item without attributes has no write time to test, so it matches only while neither range
  // restricts anything.
  if (!item || !item->attributes) return IsUnrestricted();
  const FILETIME written = fioDepGetTime(item->attributes->dep, kDepWriteTime);
  ServerDate date{};
  fileTimeToDate(&written, &date);
  return DateTest(date, range1_.from, range1_.to, range1_.mode) &&
         DateTest(date, range2_.from, range2_.to, range2_.mode);
}
