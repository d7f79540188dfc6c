/*
 * Draws resource pictures, maps control ids to help ids, shortens paths, turns byte counts into
 * rates, parses options and digits, and wraps common control calls. Both picture methods load the
 * bitmap afresh on each call and share one blit routine. For rates, guiShownRate builds on
 * guiRateText, which leaves the formatting to numFormatRate. Only the help-id map keeps data
 * between calls; the other helpers work on what the caller passes in.
 */
#include "guiutil.h"

// The first registration wins: a second help id for the same control is refused and the stored one
// stays.
int DHelpIdMap::AddHelpId(UINT controlId, DWORD helpId) {
  for (const auto &p : pairs_)
    if (p.first == controlId) return 1;
  pairs_.emplace_back(controlId, helpId);
  return 0;
}

namespace {
// The picture's size; false when the library has no such picture.
bool loadPicture(CBitmap &picture, UINT id, BITMAP &info) {
  return picture.LoadBitmap(id) && picture.GetBitmap(&info) != 0;
}

int drawPicture(CBitmap &picture, const BITMAP &info, int x, int y, CDC *dc) {
  CDC memory;
  if (!dc || !memory.CreateCompatibleDC(dc)) return 0;
  CBitmap *old = memory.SelectObject(&picture);
  dc->BitBlt(x, y, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
  // The old bitmap goes back before either destructor runs, because GDI does not delete a bitmap
  // that is still selected into a device context.
  memory.SelectObject(old);
  return 1;
}
}  // namespace

int DIfcBmpClient::DrawBitmapAt(UINT pictureId, CWnd *, int x, int y, CDC *dc) {
  CBitmap picture;
  BITMAP info{};
  if (!dc || !loadPicture(picture, pictureId, info)) return 0;
  return drawPicture(picture, info, x, y, dc);
}

int DIfcBmpClient::DrawBitmapCentered(UINT pictureId, CWnd *window, CDC *dc) {
  CBitmap picture;
  BITMAP info{};
  if (!dc || !window || !loadPicture(picture, pictureId, info)) return 0;
  CRect area;
  window->GetClientRect(&area);
  // Half the spare space goes on each side: a 120-pixel picture in a 200-pixel area starts at 40.
  // A larger one gets a negative offset, so 260 pixels start at -30 and both edges are cropped
  // alike.
  return drawPicture(picture, info, area.left + (area.Width() - info.bmWidth) / 2,
                     area.top + (area.Height() - info.bmHeight) / 2, dc);
}

// On FALSE *helpId is left untouched, so callers set their own default first. A null helpId just
// asks whether the control is known.
BOOL DHelpIdMap::LookupHelpId(UINT controlId, DWORD *helpId) const {
  for (const auto &p : pairs_)
    if (p.first == controlId) {
      if (helpId) *helpId = p.second;
      return TRUE;
    }
  return FALSE;
}

#include "fmtutil.h"
#include "corrtabs.h"
#include "guirc.h"
#include "incr.h"
#include "restore.h"
#include "trace.h"
#include "vddate.h"
#include "vdrc.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

void psShortenPath(char *path, size_t maximum) {
  if (!path) return;
  const size_t len = std::strlen(path);
  if (len <= maximum) return;
  const char *colon = std::strchr(path, ':');
  size_t headEnd;  // the head is path[0, headEnd)
  if (colon) {
    headEnd = static_cast<size_t>(colon - path) + 1;
  } else {
    // The search starts at the second character so that a leading backslash does not end the head:
    // "\dir\sub\file" keeps "\dir".
    const char *slash = len > 1 ? std::strchr(path + 1, '\\') : nullptr;
    if (!slash) return;
    headEnd = static_cast<size_t>(slash - path);
  }
  const char *last = std::strrchr(path, '\\');
  if (!last) return;
  size_t tail = static_cast<size_t>(last - path);
  // Extend the tail leftwards, component by component, while it fits.
  for (;;) {
    size_t prev = tail;
    while (prev > headEnd && path[prev - 1] != '\\') --prev;
    if (prev <= headEnd) break;
    --prev;  // onto the backslash
    // The 3 is the length of "...". With maximum 17, "C:\aaa\bbb\ccc.txt" (18 characters) has
    // headEnd 2; taking in "\bbb" gives 2 + 3 + 12 = 17 and fits, "\aaa" would give 21, so the
    // result is "C:...\bbb\ccc.txt".
    if (headEnd + 3 + (len - prev) > maximum) break;
    tail = prev;
  }
  // Nothing lies between head and tail to drop, as in "C:\longname.txt", so the path stays whole
  // even when over the maximum.
  if (headEnd >= tail) return;
  std::string shorter = std::string(path, headEnd) + "..." + std::string(path + tail);
  std::memcpy(path, shorter.c_str(), shorter.size() + 1);
}

char *numFormatThousands(uint32_t high, uint32_t low, char *buffer, size_t size) {
  return fmtU64Grouped(high, low, buffer, size);
}

double guiTransferRate(uint32_t high, uint32_t low, double elapsedMicroseconds) {
  if (elapsedMicroseconds == 0) return 0;
  // high counts units of 2^32 bytes. The sum is exact up to 2^53 and rounded beyond that.
  const double bytes = static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
  return bytes / 1024.0 / (elapsedMicroseconds / 1000000.0);
}

std::string guiRateText(Num64 bytes, double microseconds) {
  // Written as a negated >= so that a NaN time is refused along with the short ones.
  if (!(microseconds >= GUI_RATE_MIN_MICROSECONDS)) return "";
  char buffer[NUM_RATE_TEXT_SIZE] = "";
  const char *t = numFormatRate(bytes, microseconds, buffer);
  if (!t) return "";
  while (*t == ' ') ++t;
  return t;
}

std::string guiShownRate(Num64 bytes, double microseconds) {
  const std::string rate = guiRateText(bytes, microseconds);
  return rate.empty() ? "-" : rate;
}

// Weights grow from the last digit: "101" in base 2 gives 1 + 0 + 4 = 5. Values past 64 bits wrap
// silently, and a result of 0 may mean zero, empty text or a bad digit.
uint64_t psParseDigits64(const char *text, int base) {
  if (!text || base < 2 || base > 10) return 0;
  uint64_t value = 0, weight = 1;
  for (size_t i = std::strlen(text); i-- > 0;) {
    const int d = text[i] - '0';
    if (d < 0 || d >= base) return 0;
    value += static_cast<uint64_t>(d) * weight;
    weight *= static_cast<uint64_t>(base);
  }
  return value;
}

int optGetLanguageId(char *name, int *id, int allowDefault) {
  // The position in this table is the language id, so reordering or inserting entries changes the
  // ids callers receive.
  static const char *const kLanguages[] = {"ameng", "deu", "fra", "esp", "ita", "sve",
                                           "japan", "sch",   "cht", "kor", "ptb"};
  if (!name || !id) return RC_INVALID_PARM;
  for (char *p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  for (int i = 0; i < static_cast<int>(sizeof kLanguages / sizeof *kLanguages); ++i)
    if (std::strcmp(name, kLanguages[i]) == 0) {
      *id = i;
      return 0;
    }
  *id = 0;
  return allowDefault == 1 ? 0 : RC_OPT_INVALID;
}

int psComparePrefix(const char *text, const char *other, size_t n) { return strncasecmp(text, other, n); }

void strTrimTrailingSpace(char *text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
}

void trTerminate() {
  // The callback is removed second, so it is still installed while trTerm runs.
  trTerm();
  trSetOutputCallback(nullptr, nullptr);
}

void guiEnableWindow(CWnd *control, int on) {
  if (control) control->EnableWindow(on ? TRUE : FALSE);
}

void guiSetCheck(CButton *button, int value) {
  if (button) button->SetCheck(value == 1 ? BST_CHECKED : BST_UNCHECKED);
}

int guiGetCheck(CButton *button) { return button && button->GetCheck() == BST_CHECKED ? 1 : 0; }

void guiFillComboFromIds(CComboBox *combo, const int *ids, int count, int selection) {
  if (!combo) return;
  combo->ResetContent();
  for (int i = 0; i < count; ++i) combo->AddString(guiGetMessageText(ids[i]));
  // selection counts from 1, so 2 picks index 1; 0 becomes -1, which leaves the combo box with no
  // selection.
  combo->SetCurSel(selection - 1);
}

int guiSetWindowText(CWnd *window, const char *text) {
  if (window) window->SetWindowText(text ? text : "");
  return 0;
}

// Unlike the null-tolerant helpers above, this one needs a real window.
void guiSetMessageText(CWnd *w, int id, int number) {
  const std::string text = guiGetMessageText(number);
  if (id == 0) w->SetWindowText(text.c_str());
  else w->SetDlgItemText(id, text.c_str());
}

void guiSetBoldFont(CWnd *w, int id, CFont *font) {
  CWnd *c = w->GetDlgItem(id);
  if (!c) return;
  // Created once and reused for later controls. The control does not copy the font, so the
  // caller's CFont must outlive it. The negative height asks for a character height of 13 units
  // rather than a cell height.
  if (!font->GetSafeHandle()) font->CreateFont(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "");
  c->SetFont(font);
}

void guiShowSortMark(CListCtrl &list, int column, bool descending) {
  CHeaderCtrl *header = list.GetHeaderCtrl();
  if (!header) return;
  const int mark = descending ? HDF_SORTDOWN : HDF_SORTUP;
  for (int c = 0; c < header->GetItemCount(); ++c) {
    HDITEM h{};
    h.mask = HDI_FORMAT;
    if (!header->GetItem(c, &h)) continue;
    // The other format bits, such as alignment, are carried over. Items whose format would not
    // change are not written back.
    const int want = (h.fmt & ~(HDF_SORTUP | HDF_SORTDOWN)) | (c == column ? mark : 0);
    if (want == h.fmt) continue;
    h.fmt = want;
    header->SetItem(c, &h);
  }
}

void guiGetWindowText(CWnd *window, char *buffer) {
  constexpr int kMaxText = 1024;
  if (!buffer) return;
  buffer[0] = '\0';
  // The count includes the terminator, so buffer must have room for 1025 bytes; its size cannot be
  // checked here.
  if (window) window->GetWindowText(buffer, kMaxText + 1);
}

void guiShowWindow(CWnd *window, int showCommand) {
  if (window) window->ShowWindow(showCommand);
}

void guiSetFrameTitle(CWnd *window, const char *text) {
  if (CFrameWnd *f = window ? window->GetParentFrame() : nullptr) f->SetWindowText(text ? text : "");
}

void dateFromWire(const ServerDate *wire, GuiDate *out) {
  out->year = dateGetYear(wire);
  out->month = wire->month;
  out->day = wire->day;
  out->hour = wire->hour;
  out->minute = wire->minute;
  out->second = wire->second;
}

void dateToWire(const GuiDate *date, ServerDate *out) {
  dateSetYear(out, date->year);
  out->month = date->month;
  out->day = date->day;
  out->hour = date->hour;
  out->minute = date->minute;
  out->second = date->second;
}

// These deleters are defined here because the header only forward-declares the three types. A
// unique_ptr does not call its deleter for a null pointer.
void GuiRestCtxDeleter::operator()(restObj *ctx) const { restFreeCtx(ctx); }
void GuiServerTableDeleter::operator()(ctObject *table) const { ctFreeServerTable(table); }
void GuiDriverDeleter::operator()(IncrDriver *driver) const { incrFreeDriver(driver); }
