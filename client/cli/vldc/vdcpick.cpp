// The pick list. Selection lives in the restore list itself (selected =
// not done), so after OK the engine processes just the marked entries.

#include "vdcpick.h"

#include "numutils.h"
#include "psstr.h"
#include "restore.h"
#include "vdcutil.h"
#include "vddate.h"
#include "vdmsgnum.h"
#include "veqnls.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// vdcPickList refuses a console with fewer than 20 columns or with nine rows or fewer, so ten rows
// is the smallest size it draws on.
constexpr int kMinCols = 20;
constexpr int kMinRows = 9;
constexpr int kStep = 20;
constexpr size_t kLineSize = 4096;

// The user's numbers start at 1, the list index at 0. The test for less than 1 comes first, so
// that a negative number never reaches the unsigned comparison.
restEntry *entryAt(restObj *ctx, long number) {
  if (number < 1 || static_cast<uint64_t>(number) > ctx->count) return nullptr;
  return ctx->list[number - 1];
}

void printClipped(const char *text, int width) {
  char buf[kLineSize];
  vdcPickClip(buf, sizeof buf, text, 0, width);
  std::printf("%s\n", buf);
}

// The number after a letter command; fallback when there is none.
long numberAfter(const char *reply, long fallback) {
  // Skips the command letter, so reply must not be empty. "G 12" and "g:12" both give 12; "G"
  // alone or "Gx" gives the fallback.
  const char *p = reply + 1;
  while (*p && std::strchr(" :,\t\n", *p)) ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return fallback;
  return std::strtol(p, nullptr, 10);
}

} // namespace

uint32_t vdcPickInit(restObj *ctx, restRequest *) {
  // The numbers the user types are positions in the sorted list, so the sort has to come before
  // anything is shown or marked.
  restSortList(ctx);
  for (uint32_t i = 0; i < ctx->count; ++i) ctx->list[i]->done = 1;
  return ctx->count;
}

void vdcPickMark(restObj *ctx, long number, int action) {
  restEntry *e = entryAt(ctx, number);
  if (!e) return;
  // done is the reverse of selected: deselecting sets it, selecting clears it, and every other
  // action value flips it.
  e->done = action == 0 ? 1 : action == 1 ? 0 : !e->done;
}

// Writes 14 bytes to out: the number right-aligned in the first twelve columns, the unit in the
// thirteenth, then the terminator. 5000 becomes eight blanks followed by "5000B".
void vdcPickSizeOf(uint64_t bytes, char *out) {
  char field[VDC_PICK_SIZE_FIELD + 1];
  std::memset(field, ' ', VDC_PICK_SIZE_FIELD);
  field[VDC_PICK_SIZE_FIELD] = '\0';
  char unit = 'B';
  std::string digits;
  // All ones in 64 or in 32 bits counts as an unknown size, so exactly 4294967295 bytes shows as
  // UNKNOWN too.
  if (bytes == UINT64_MAX || bytes == 0xFFFFFFFFull) {
    digits = "UNKNOWN";
    unit = ' ';
  } else {
    uint64_t q = bytes;
    // The largest limit is tested first because the first match wins. 200000000 is above 99614720
    // but not above 2^40, so it is divided by 1000 and shown as 200000K.
    if (bytes > (1ull << 56)) q = bytes / 999999999968ull, unit = 'T';
    else if (bytes > (1ull << 46)) q = bytes / 1000000000ull, unit = 'G';
    else if (bytes > (1ull << 40)) q = bytes / 1000000ull, unit = 'M';
    else if (bytes > 99614720ull) q = bytes / 1000ull, unit = 'K';
    digits = std::to_string(q);
  }
  // The last digit is the twelfth character; a long number reaches left.
  const size_t len = std::min(digits.size(), size_t{12});
  // The longest quotient has ten digits (2^40 / 1000 = 1099511627). The limit of twelve keeps 12 -
  // len from wrapping below zero.
  std::memcpy(field + 12 - len, digits.data() + digits.size() - len, len);
  field[12] = unit;
  std::memcpy(out, field, sizeof field);
}

void vdcPickSizeText(restObj *ctx, uint32_t index, char *out) {
  vdcPickSizeOf(index < ctx->count ? Num64ToU64(ctx->list[index]->attrib.size) : 0, out);
}

// offset must not be negative; a negative max counts as 0. With "abcdef", offset 2 and max 3 the
// result is "cde". An offset beyond the text gives one blank, an offset right at its end an empty
// string.
void vdcPickClip(char *out, size_t size, const char *text, int offset, int max) {
  if (!size) return;
  out[0] = '\0';
  if (!text) return;
  const size_t len = std::strlen(text);
  if (len < static_cast<size_t>(offset)) {
    std::snprintf(out, size, " ");
    return;
  }
  const size_t n = std::min({len - static_cast<size_t>(offset), static_cast<size_t>(std::max(max, 0)), size - 1});
  std::memcpy(out, text + offset, n);
  out[n] = '\0';
}

// Formats one row for the list window without its number and mark, which vdcPickShow adds. Mode 0
// alone carries the active/inactive letter, matching its own heading.
int vdcPickLine(restObj *ctx, restRequest *, int mode, char *out, size_t size, const char *fsName, long number) {
  out[0] = '\0';
  const restEntry *e = entryAt(ctx, number);
  if (!e) return 0;
  char date[DATE_TEXT_SIZE] = "", time[DATE_TEXT_SIZE] = "";
  dateFormat(&e->attrib.insDate, date, time);
  char sizeText[VDC_PICK_SIZE_FIELD + 1];
  vdcPickSizeText(ctx, static_cast<uint32_t>(number - 1), sizeText);
  std::string line(kLineSize, '\0');
  if (mode == 0)
    std::snprintf(line.data(), line.size(), "%s %s %13s  %c   %s%s%s", date, time, sizeText, e->active ? 'A' : 'I',
                  fsName ? fsName : "", e->hl ? e->hl : "", e->ll ? e->ll : "");
  else
    std::snprintf(line.data(), line.size(), "%s %s %13s   %s%s%s", date, time, sizeText, fsName ? fsName : "",
                  e->hl ? e->hl : "", e->ll ? e->ll : "");
  std::string oem(line.size(), '\0');
  psAnsiToOem(oem.data(), line.c_str());
  std::snprintf(out, size, "%s", oem.c_str());
  return e->done ? 0 : 1;
}

// Draws the whole screen and returns how many entries it printed; vdcPickList uses that count as
// its page size.
int vdcPickShow(restObj *ctx, restRequest *req, int mode, const char *fsName, long first, int lines, int width,
                int offset) {
  vdcClearScreen();
  char msg[kLineSize], part[kLineSize];
  const int title = mode == 0   ? MSG_11295_RESTORE_PICK_LIST
                    : mode == 1 ? MSG_11296_RETRIEVE_PICK_LIST
                                : MSG_11297_DELETE_ARCHIVE_PICK_LIST;
  nlGetMsg(title, msg, sizeof msg);
  printClipped(msg, width);
  std::printf("\n");
  nlGetMsg(mode == 0 ? MSG_11299_DATE_TIME_SIZE_I : MSG_11298_DATE_TIME_SIZE_FILE, msg, sizeof msg);
  vdcPickClip(part, sizeof part, msg, offset, width - 10);
  std::printf("     #    %s\n", part);
  std::printf("        %s\n", std::string(static_cast<size_t>(std::max(width - 8, 0)), '-').c_str());
  // Nine lines surround the entries: title, blank line, heading, dashes, ruler, three help lines
  // and the prompt.
  const int rows = std::max(lines - 9, 1);
  int shown = 0;
  for (int i = 0; i < rows; ++i) {
    const long n = first + i;
    if (n > static_cast<long>(ctx->count)) {
      // Empty rows fill the frame only when at least five are left. With ten rows and three
      // entries, seven are drawn; with seven entries, none, and the ruler moves up.
      if (rows - i >= 5)
        for (; i < rows; ++i) std::printf("        | \n");
      break;
    }
    const int selected = vdcPickLine(ctx, req, mode, msg, sizeof msg, fsName, n);
    vdcPickClip(part, sizeof part, msg, offset, width - 12);
    std::printf("%c%5ld. | %s\n", selected ? 'x' : ' ', n, part);
    ++shown;
  }
  std::string ruler;
  for (int col = offset; static_cast<int>(ruler.size()) < width - 8; ++col) {
    if (col % 10 == 0 && col > 0) ruler += std::to_string(col);
    else ruler += '-';
  }
  ruler.resize(static_cast<size_t>(std::max(width - 8, 0)));
  std::printf("        %s\n", ruler.c_str());
  for (int m : {11300, 11301, 11302}) {
    nlGetMsg(m, msg, sizeof msg);
    printClipped(msg, width);
  }
  nlPrintf(MSG_11303_PICK);
  // The prompt has to be on the screen before vdcPickList waits for the reply.
  std::fflush(stdout);
  return shown;
}

// For "3:7+" the 3 is followed by a colon and becomes the start, then the 7 with its plus sign
// selects 3 to 7 and clears the start. Signs and colons are also separators, so strtol is never
// handed a leading sign.
void vdcPickParseSelection(restObj *ctx, const char *text) {
  long start = -1;
  const char *p = text;
  while (*p) {
    while (*p && std::strchr(" +-:,\t\n", *p)) ++p;
    if (!*p) break;
    char *end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p) {  // not a number: skip the token
      while (*p && !std::strchr(" +-:,\t\n", *p)) ++p;
      continue;
    }
    p = end;
    const char after = *p;
    if (after == ':') {
      start = n;
    } else if (after == '+' || after == '-') {
      // A start above the end is dropped: "7:3+" selects 3 alone.
      const long from = start >= 0 && n >= start ? start : n;
      for (long i = from; i <= n; ++i) vdcPickMark(ctx, i, after == '+' ? 1 : 0);
      start = -1;
    } else {
      vdcPickMark(ctx, n, 2);
    }
  }
}

// Redraws after each reply until O confirms, or C, Q or a failed read cancels. Cancelling leaves
// the marks as they are, so the caller has to go by the return value.
int vdcPickList(restObj *ctx, restRequest *req, const char *fsName, int mode) {
  const long count = static_cast<long>(vdcPickInit(ctx, req));
  if (count == 0) return 0;
  long first = 1;
  int offset = 0;
  for (;;) {
    int rows = 0, cols = 0;
    // Read again on each pass, so that a resized console takes effect at the next redraw.
    vdcConsoleSize(&rows, &cols);
    if (cols < kMinCols || rows <= kMinRows) {
      nlPrintf(MSG_1828_CONSOLE_IS_TOO_SMALL);
      return 0;
    }
    const long shown = vdcPickShow(ctx, req, mode, fsName, first, rows - 1, cols, offset);
    char reply[81];
    if (vdcReadReply(reply, sizeof reply) < 0) return 0;
    // With 50 entries and 15 shown, first = 36 reaches the end. B jumps to that same place (50 -
    // 15 + 1), and B and D then do nothing more.
    const bool lastShown = first + shown - 1 >= count;
    switch (std::toupper(static_cast<unsigned char>(reply[0]))) {
    case '+': for (long i = 1; i <= count; ++i) vdcPickMark(ctx, i, 1); break;
    case '-': for (long i = 1; i <= count; ++i) vdcPickMark(ctx, i, 0); break;
    case 'B': if (!lastShown) first = count - shown + 1; break;
    case 'C':
    case 'Q': return 0;
    case 'D': if (!lastShown) first += shown; break;
    case 'G': {
      const long n = numberAfter(reply, 0);
      if (n >= 1 && n <= count) first = n;
      break;
    }
    case 'L': offset = std::max(0, offset - static_cast<int>(numberAfter(reply, kStep))); break;
    case 'O': return 1;
    case 'R': offset = static_cast<int>(std::min<long>(VDC_PICK_MAX_OFFSET, offset + numberAfter(reply, kStep))); break;
    case 'T': first = 1; break;
    case 'U': first = first <= shown ? 1 : first - shown; break;
    // Anything that is no command letter is taken as numbers and ranges; an empty reply changes
    // nothing and just redraws.
    default: vdcPickParseSelection(ctx, reply); break;
    }
  }
}
