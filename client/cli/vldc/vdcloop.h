// Where the command lines of the loop and of macro files come from: the top
// macro file, or the console through the line editor (with its history) or
// as plain lines. End of a macro file returns to the file below; end of the
// console's input ends the program.
#pragma once

#include <cstddef>
#include <cstdio>

struct CmdContext;

struct HistoryEntry {
  char *text;
  HistoryEntry *next;      // newer
  HistoryEntry *previous;  // older
};

constexpr int ED_HISTORY_LIMIT = 20;

struct LineEditor {
  HistoryEntry *newest;    // the empty entry that stands for the line being typed
  HistoryEntry *cursor;    // null until the first line was entered
  int limit;
  int count;
  unsigned char extPrefix1, extPrefix2;  // 224 and 0
  int plainInput;
  FILE *input;
};

// 0 a line is ready in line, 1 the line was empty, -1 a macro file ended.
int vdcReadLine(char *line);
// 0, or 102 when memory is short (*slot is then null).
int edCreate(LineEditor **slot, int plainInput);
void edDestroy(LineEditor *editor);
// The line typed, in buffer; null when the console could not be prepared.
char *edReadLine(LineEditor *editor, char *buffer, size_t size, int promptLength);
// Opens a macro file on top of the stack: 0, 1 when the stack is full,
// 2 when the file cannot be opened.
int vdcPushMacro(CmdContext *ctx, const char *path);
