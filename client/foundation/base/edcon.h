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

[[nodiscard]] int edConInit(EdConEditor *editor);
void edConPutChar(int ch, int *column, int lastColumn, int marginColumn, EdConState *state,
                  int padCount);
void edConCursorUp(int targetColumn, int *column, EdConState *state);
void edConShowCursor();
void edConHideCursor();
// Overtype size: the console's cursor size; insert size: 20 more (8-bit).
void edConGetCursorSize(unsigned char *overtype, unsigned char *insert);
void edConDefaultCursorSize(unsigned char *overtype, unsigned char *insert);
void edConSetCursorSize(int size);
// Sets *flag to 1 for Ctrl-D, Ctrl-L and Ctrl-R (4, 12, 18); others leave it.
void edConCheckCtrlKey(const EdConEditor *editor, int key, int *flag);
// An erase key sets the first two flags to 1 and leaves the third; any other
// key clears all three.
void edConCheckEraseKey(const EdConEditor *editor, int key, int *flag1, int *flag2, int *flag3);
