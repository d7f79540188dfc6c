// Date ranges of the find function: the range record, the dialog that edits
// one, the text that describes one, and the date filter that tests an
// object's last-write date against two ranges. The dialog keeps the record
// as it was unless every date field holds a real date.
#pragma once

#include "guiprompt.h"
#include "guitree.h"
#include "vddate.h"
#include "winbase.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Date modes: 1 any date, 2 before, 3 after, 4 on the day, 5 between.
struct DateRangeRecord {
  uint8_t mode;
  ServerDate from;
  ServerDate to;
};

// The date-mode table: the text of each mode and its code.
struct GuiDateMode {
  int32_t stringId;
  uint16_t code;
};
extern const GuiDateMode kGuiDateModes[5];

// The month names of the time locale of the environment, January first;
// built once.
const char *const *dateMonthNames();

// A whole number with the thousands separator of the number format in
// force, without the field's padding.
std::string guiFormatGrouped(long value);
// A number as guiFormatGrouped shows it, back: the separators of the number
// format in force are dropped; any other character that is no digit gives 0.
uint64_t guiParseGrouped(const char *text);

// The object's FILETIME as a local date and time.
void fileTimeToDate(const FILETIME *time, ServerDate *out);

// The text that describes a range; empty for an unknown mode.
std::string guiDateRangeText(const DateRangeRecord &range);

// The date fields of a range are real dates: year 1970 to 2089, month 1 to
// 12, the day within its month, hour 0 to 23, minute 0 to 59.
bool guiDateIsValid(int year, int month, int day, int hour, int minute);

class DDateSelect : public DBaseDialog {
  DECLARE_DYNCREATE(DDateSelect)
 public:
  // Edits the caller's range in place (it must outlive the dialog; null: the
  // dialog shows defaults and changes nothing). OnOK writes mode and both dates
  // only when both are real dates; otherwise it names the first bad field and
  // stays open.
  DDateSelect(DateRangeRecord *range, CWnd *parent);
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  DDateSelect();
  void ShowDate(const ServerDate &d, int year, int month, int day, int hour, int minute);
  // The fields of one date, or false after the box naming the bad one.
  bool ReadDate(ServerDate &out, int year, int month, int day, int hour, int minute);
  DateRangeRecord *range_ = nullptr;
};

// Two ranges and the test of an item's last-write date against both; the
// base's test lets every date pass, the search (DTreeSearch) supplies its
// own.
class DDateFilter {
 public:
  // model (not owned) is the one filtered. Both ranges start as "any date"
  // around now.
  explicit DDateFilter(DTreeDataSource *model);
  virtual ~DDateFilter();
  virtual int DateTest(const ServerDate &date, const ServerDate &from, const ServerDate &to, uint8_t mode);

  // The two ranges as given (GUI_DATE_... modes); the getters copy into the
  // pointers that are not null. IsUnrestricted: 1 when both are "any date".
  void SetDateRange1(const ServerDate &from, const ServerDate &to, uint8_t mode);
  void GetDateRange1(ServerDate *from, ServerDate *to, uint8_t *mode) const;
  void SetDateRange2(const ServerDate &from, const ServerDate &to, uint8_t mode);
  void GetDateRange2(ServerDate *from, ServerDate *to, uint8_t *mode) const;
  int IsUnrestricted() const;
  // Both ranges pass the item's last-write date; an item without its file
  // attributes has no such date and passes only unrestricted ranges.
  int Matches(const DTreeItem *item);
  // Every item passes.
  int MatchesAll(const DTreeItem *) { return 1; }

 protected:
  DTreeDataSource *model_;
  DateRangeRecord range1_{}, range2_{};
};

namespace guiids {
constexpr UINT kDateSelectDlg = 204, kDateMode = 1433;
constexpr UINT kFromYear = 1337, kFromMonth = 1431, kFromDay = 1386, kFromHour = 1335, kFromMinute = 1343;
constexpr UINT kToYear = 1341, kToMonth = 1432, kToDay = 1395, kToHour = 1345, kToMinute = 1339;
}  // namespace guiids
