// Small helpers of the graphical client's windows: the table of control ids
// and their help ids for F1 help.
#pragma once

#include "afxwin.h"
#include "afxcmn.h"
#include "fmname.h"
#include "guirc.h"
#include "veqnls.h"

#include <cstdio>
#include <memory>

#include <string>
#include <vector>

class DHelpIdMap {
 public:
  // 0 when added; non-zero when the control id is there already.
  int AddHelpId(UINT controlId, DWORD helpId);
  BOOL LookupHelpId(UINT controlId, DWORD *helpId) const;
  void RemoveAll() { pairs_.clear(); }

 private:
  std::vector<std::pair<UINT, DWORD>> pairs_;
};

// Draws the pictures of the language library in the colours of their own
// colour tables.
class DIfcBmpClient : public CWnd {
 public:
  // The picture centred in window's client rectangle, drawn into dc; 1 when
  // drawn, 0 when the library has no such picture.
  virtual int DrawBitmapCentered(UINT pictureId, CWnd *window, CDC *dc);
  // The picture with its top-left corner at x, y of dc.
  virtual int DrawBitmapAt(UINT pictureId, CWnd *window, int x, int y, CDC *dc);
};

// Help ids are this bit plus a topic or control id.
constexpr DWORD GUI_HELP_BASE = 0x80000000u;
// The topic shared by every help button.
constexpr DWORD GUI_HELP_BUTTON = 0x80000701u;

// GUI-only helpers of the core's kind.
#include <cstdint>

#include "numutils.h"

// Shortens path in place to at most maximum characters where it can: the
// part up to the first ":" (or the first backslash after the first
// character), "...", and the longest run of final components that fits.
// A last component too long on its own is kept whole.
void psShortenPath(char *path, size_t maximum);
// The 64-bit number with the message module's thousands separator; null
// when it and its terminator do not fit size bytes.
char *numFormatThousands(uint32_t high, uint32_t low, char *buffer, size_t size);
// Kilobytes per second; 0 when no time passed.
double guiTransferRate(uint32_t high, uint32_t low, double elapsedMicroseconds);
// The shortest time a rate is shown for: the hundredth of a second the
// elapsed and transfer times are shown in. A rate over less time than that
// is noise (a few bytes in a few microseconds), not a speed.
constexpr double GUI_RATE_MIN_MICROSECONDS = 10000.0;
// The rate in kilobytes per second as the windows and the statistics show
// it: grouped, two decimals, without padding; empty when the time behind it
// is shorter than GUI_RATE_MIN_MICROSECONDS.
std::string guiRateText(Num64 bytes, double microseconds);
// The rate as the progress windows show it: guiRateText, or "-" while the
// time behind it is too short to give one (an empty field reads as a
// fault).
std::string guiShownRate(Num64 bytes, double microseconds);
// Digits read from the last character backwards; any character that is not
// a digit below base makes the whole value 0.
uint64_t psParseDigits64(const char *text, int base);
// 0 and the language's id (ameng 0 ... ptb 10; the name is lower-cased in
// place); 109 without a name or out pointer; an unknown name gives id 0 and
// 0 when allowDefault is 1, else 400.
int optGetLanguageId(char *name, int *id, int allowDefault);
// 0 when the first n characters of text equal other, ignoring case.
int psComparePrefix(const char *text, const char *other, size_t n);
// Removes trailing white space in place.
void strTrimTrailingSpace(char *text);

// Ends tracing for good: every flag off, the trace file closed, the lock
// gone, and no output callback left behind.
void trTerminate();

// ---- Fixed text fields ----
// Copies text (null: empty) into the array, cut to fit.
template <size_t N>
void guiCopyText(char (&out)[N], const char *text) {
  std::snprintf(out, N, "%s", text ? text : "");
}
// Formats message number with the inserts into the array (guiFormatMessage).
template <size_t N, typename... A>
void guiMessageText(char (&out)[N], int number, A... inserts) {
  const NlArg v[] = {nlArg(inserts)..., NlArg{}};
  guiFormatMessage(number, out, N, v, sizeof...(A));
}
// The same as a string.
template <typename... A>
std::string guiMessageString(int number, A... inserts) {
  char out[GUI_MSG_TEXT_MAX + 1];
  guiMessageText(out, number, inserts...);
  return out;
}

// ---- Owned core objects ----
struct GuiSpecDeleter {
  void operator()(FileSpec *spec) const { fmDeleteFileSpec(spec); }
};
// A FileSpec of fmNewFileSpec that goes with the scope.
using GuiSpecPtr = std::unique_ptr<FileSpec, GuiSpecDeleter>;
// The engines' run objects the controllers make for one run.
struct restObj;
struct ctObject;
struct IncrDriver;
struct GuiRestCtxDeleter {
  void operator()(restObj *ctx) const;  // restFreeCtx
};
struct GuiServerTableDeleter {
  void operator()(ctObject *table) const;  // ctFreeServerTable
};
struct GuiDriverDeleter {
  void operator()(IncrDriver *driver) const;  // incrFreeDriver
};

// ---- Control helpers ----
void guiEnableWindow(CWnd *control, int on);
// Checks the button when value is 1, else unchecks it.
void guiSetCheck(CButton *button, int value);
// 1 when the button is exactly checked.
int guiGetCheck(CButton *button);
// Empties the combo box, adds the texts of the string ids in order and
// selects entry selection-1.
void guiFillComboFromIds(CComboBox *combo, const int *ids, int count, int selection);
int guiSetWindowText(CWnd *window, const char *text);
// At most 1024 characters and the terminator into buffer.
void guiGetWindowText(CWnd *window, char *buffer);
void guiShowWindow(CWnd *window, int showCommand);
void guiSetFrameTitle(CWnd *window, const char *text);
// The repository's text of the message number as the window's text (id 0)
// or its control's.
void guiSetMessageText(CWnd *window, int id, int number);
// The control in the bold heading font (made in font on first use).
void guiSetBoldFont(CWnd *window, int id, CFont *font);
// The header of column shows the mark of its order (descending or
// ascending), every other header none; column -1 marks none.
void guiShowSortMark(CListCtrl &list, int column, bool descending);

// ---- Dates ----
struct ServerDate;
struct SYSTEMTIME;
// The host date value: year, month, day, hour, minute, second in host order.
struct GuiDate {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};
void dateFromWire(const ServerDate *wire, GuiDate *out);
void dateToWire(const GuiDate *date, ServerDate *out);
