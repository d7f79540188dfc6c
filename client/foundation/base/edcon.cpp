// Console primitives of the line editor over the platform console: output to
// standard output, cursor calls on its screen buffer. On redirected output
// the cursor calls fail quietly and only the editor's counters move.

#include "edcon.h"

#include "console.h"

// Writes and moves on the console while the caller keeps the column, which each call updates
// through a pointer. A wrap in edConPutChar adds a line to the shared state and edConCursorUp
// takes one off, so the two must stay paired for lineCount to match the input on screen.
int edConInit(EdConEditor *editor) {
  if (editor) editor->input = stdin;
  return 0;
}

void edConPutChar(int ch, int *column, int lastColumn, int marginColumn, EdConState *state,
                  int padCount) {
  std::fputc(ch, stdout);
  // No newline is written, so the console's own wrap must agree with lastColumn. With lastColumn
  // 79, marginColumn 5 and padCount 5, a character put at 79 leaves *column at 5 after five
  // blanks. The blanks do not move *column, so padCount has to match the margin.
  if (*column == lastColumn) {
    *column = marginColumn;
    if (state) ++state->lineCount;
    for (int i = 0; i < padCount; ++i) std::fputc(' ', stdout);
  } else {
    ++*column;
  }
}

void edConCursorUp(int targetColumn, int *column, EdConState *state) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool known = GetConsoleScreenBufferInfo(out, &info) != 0;
  *column = targetColumn;
  if (state) --state->lineCount;
  // On the top row, or without a console, only the cursor move is skipped; the column and line
  // count above have already changed.
  if (known && info.dwCursorPosition.Y > 0) {
    COORD to = {static_cast<SHORT>(targetColumn), static_cast<SHORT>(info.dwCursorPosition.Y - 1)};
    SetConsoleCursorPosition(out, to);
  }
}

namespace {

void setVisible(bool visible) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_CURSOR_INFO ci;
  // The console sets size and visibility together, so the current record is read first to keep the
  // size.
  if (!GetConsoleCursorInfo(out, &ci)) return;
  ci.bVisible = visible ? TRUE : FALSE;
  SetConsoleCursorInfo(out, &ci);
}

} // namespace

void edConShowCursor() { setVisible(true); }
void edConHideCursor() { setVisible(false); }

void edConGetCursorSize(unsigned char *overtype, unsigned char *insert) {
  // These values stand when the query fails, giving 25 for overtype and 45 for insert.
  CONSOLE_CURSOR_INFO ci = {25, TRUE};
  GetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &ci);
  if (overtype) *overtype = static_cast<unsigned char>(ci.dwSize);
  if (insert) *insert = static_cast<unsigned char>(ci.dwSize + 20);
}

void edConDefaultCursorSize(unsigned char *overtype, unsigned char *insert) {
  if (overtype) *overtype = 12;
  if (insert) *insert = 12;
}

void edConSetCursorSize(int size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_CURSOR_INFO ci;
  if (!GetConsoleCursorInfo(out, &ci)) return;
  ci.dwSize = static_cast<unsigned char>(size);
  SetConsoleCursorInfo(out, &ci);
}

void edConCheckCtrlKey(const EdConEditor *, int key, int *flag) {
  // The flag is never cleared here, so the caller must zero it before the first key.
  if (flag && (key == 4 || key == 12 || key == 18)) *flag = 1;
}

void edConCheckEraseKey(const EdConEditor *editor, int key, int *flag1, int *flag2, int *flag3) {
  if (editor && (key == editor->eraseKey1 || key == editor->eraseKey2)) {
    if (flag1) *flag1 = 1;
    if (flag2) *flag2 = 1;
    return;
  }
  if (flag1) *flag1 = 0;
  if (flag2) *flag2 = 0;
  if (flag3) *flag3 = 0;
}
