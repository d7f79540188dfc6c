// Console primitives of the command-line client's line editor: writing a
// character with wrap-around at the right margin, moving the cursor up one
// line, showing, hiding and sizing the cursor, and classifying keys. The
// editor itself (keys, history, macros) lives with the command-line client.
#pragma once

#include <cstdio>

// What these primitives use of the editor's record and state; the editor
// keeps them among its own fields.
struct EdConEditor {
  FILE *input;          // bound to standard input by edConInit
  int eraseKey1;        // the editor's two configured erase keys
  int eraseKey2;
};

struct EdConState {
  int lineCount;        // screen lines the input occupies below its first
};

// Binds the editor to standard input (null allowed); always 0.
[[nodiscard]] int edConInit(EdConEditor *editor);
// Writes ch to standard output and moves *column on; at lastColumn it wraps
// to marginColumn, counts a line in state (may be null) and writes padCount
// blanks.
void edConPutChar(int ch, int *column, int lastColumn, int marginColumn, EdConState *state,
                  int padCount);
// Moves the cursor one line up to targetColumn (not above the first line)
// and counts the line off in state (may be null).
void edConCursorUp(int targetColumn, int *column, EdConState *state);
// Shows or hides the console's cursor.
void edConShowCursor();
void edConHideCursor();
// Overtype size: the console's cursor size; insert size: 20 more (8-bit).
void edConGetCursorSize(unsigned char *overtype, unsigned char *insert);
// The default sizes: 12 for both. Set: the cursor's size in percent of the
// cell; nothing when the console cannot say its cursor.
void edConDefaultCursorSize(unsigned char *overtype, unsigned char *insert);
void edConSetCursorSize(int size);
// Sets *flag to 1 for Ctrl-D, Ctrl-L and Ctrl-R (4, 12, 18); others leave it.
void edConCheckCtrlKey(const EdConEditor *editor, int key, int *flag);
// An erase key sets the first two flags to 1 and leaves the third; any other
// key clears all three.
void edConCheckEraseKey(const EdConEditor *editor, int key, int *flag1, int *flag2, int *flag3);
