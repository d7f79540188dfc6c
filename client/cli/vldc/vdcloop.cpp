// The console client's input of command lines: the macro-file stack, the
// console prompt, and the line editor with its history of the last 20
// lines. The editor keeps its line on the prompt's row and refuses a key
// that would run past the console's last column. It never echoes a SET
// PASSWORD line read from a macro file.

#include "vdcloop.h"

#include "connoecho.h"
#include "console.h"
#include "drivetable.h"
#include "edcon.h"
#include "ntutil.h"
#include "pktsd.h"
#include "vdcbreak.h"
#include "vdcctx.h"
#include "vdcmain.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kBell = 7;
constexpr int kEnter = 13;
constexpr int kNewLine = 10;
constexpr int kEscape = 27;
constexpr int kCtrlC = 3;
constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kCtrlD = 4;
constexpr int kCtrlL = 12;
constexpr int kCtrlR = 18;
// Scan codes of extended keys.
constexpr int kF3 = 61;
constexpr int kShiftTab = 15;
constexpr int kHome = 71;
constexpr int kUp = 72;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kEnd = 79;
constexpr int kDown = 80;
constexpr int kInsert = 82;
constexpr int kDelete = 83;
constexpr int kCtrlLeft = 115;
constexpr int kCtrlRight = 116;
constexpr int kCtrlEnd = 147;
constexpr int kTabWidth = 5;
constexpr int kCursorDefault = 12;
constexpr int kExtended = 0x1000;  // marks a key code as extended

// The next key: a plain byte, or kExtended + scan code. A Ctrl-C that
// reached the process as a break counts as the key Ctrl-C here.
int nextKey(const LineEditor *ed) {
  for (;;) {
    while (!vdcAwaitKeyOrBreak()) {
      if (vdcBreakPending() == VDC_EVT_CTRL_C) {
        vdcBreakClear();
        return kCtrlC;
      }
      vdcCheckBreak();
    }
    const int c = _getch();
    if (c < 0) return -1;
    if (c == ed->extPrefix1 || c == ed->extPrefix2) return kExtended + _getch();
    if (c == kCtrlD || c == kCtrlL || c == kCtrlR) return kExtended + c;
    return c;
  }
}

bool isWordChar(char c) { return c != ' ' && c != '\t'; }

struct EditLine {
  char *buf;
  int len = 0;
  int pos = 0;
  int max = 0;  // characters the line may hold
  bool insert = false;

  void out(const char *text, int n) { std::fwrite(text, 1, static_cast<size_t>(n), stdout); }
  void back(int n) {
    for (int i = 0; i < n; ++i) std::fputc('\b', stdout);
  }
  // Rewrites the line from position from (where the console cursor is) and
  // puts the cursor back at pos; oldLen blanks what a shorter line left.
  void redraw(int from, int oldLen) {
    edHide();
    out(buf + from, len - from);
    const int extra = oldLen > len ? oldLen - len : 0;
    for (int i = 0; i < extra; ++i) std::fputc(' ', stdout);
    back(len + extra - pos);
    edShow();
  }
  void moveTo(int target) {
    if (target < pos) back(pos - target);
    else out(buf + pos, target - pos);
    pos = target;
  }
  void replace(const char *text) {
    const int oldLen = len;
    moveTo(0);
    len = static_cast<int>(std::min(std::strlen(text), static_cast<size_t>(max)));
    std::memcpy(buf, text, static_cast<size_t>(len));
    pos = len;
    redraw(0, oldLen);
    pos = len;
  }
  void edHide() {
    std::fflush(stdout);
    edConHideCursor();
  }
  void edShow() {
    std::fflush(stdout);
    edConShowCursor();
  }
};

void bell() { std::fputc(kBell, stdout); }

// True for a SET PASSWORD command line: its operands are never shown.
bool isSetPassword(const char *line) {
  const char *p = line;
  char word[16];
  if (pkGetToken(&p, word, sizeof word) != 0) return false;
  pkStrUpper(word);
  if (!pkAbbrevMatch(word, "SET", 3)) return false;
  if (pkGetToken(&p, word, sizeof word) != 0) return false;
  pkStrUpper(word);
  return pkAbbrevMatch(word, "PASSWORD", 1) != 0;
}

void freeHistory(LineEditor *ed) {
  HistoryEntry *e = ed->newest;
  while (e) {
    HistoryEntry *older = e->previous;
    delete[] e->text;
    delete e;
    e = older;
  }
  ed->newest = ed->cursor = nullptr;
  ed->count = 0;
}

HistoryEntry *newEntry(const char *text) {
  auto *e = new (std::nothrow) HistoryEntry{nullptr, nullptr, nullptr};
  if (!e) return nullptr;
  e->text = new (std::nothrow) char[std::strlen(text) + 1];
  if (!e->text) {
    delete e;
    return nullptr;
  }
  std::strcpy(e->text, text);
  return e;
}

// Adds a finished line below the empty newest entry.
void addHistory(LineEditor *ed, const char *line) {
  if (!ed->newest) ed->newest = newEntry("");
  if (!ed->newest) return;
  HistoryEntry *last = ed->newest->previous;
  // A SET PASSWORD line stays out of the history: it would show its
  // passwords again.
  if (line[0] != '\0' && !(line[0] == kEscape && line[1] == '\0') && !(last && std::strcmp(last->text, line) == 0) &&
      !isSetPassword(line)) {
    HistoryEntry *e = newEntry(line);
    if (!e) {
      freeHistory(ed);  // short of memory: go on without a history
      ed->newest = newEntry("");
      ed->cursor = ed->newest;
      return;
    }
    e->previous = last;
    e->next = ed->newest;
    if (last) last->next = e;
    ed->newest->previous = e;
    if (++ed->count > ed->limit) {
      HistoryEntry *oldest = e;
      while (oldest->previous) oldest = oldest->previous;
      if (oldest->next) oldest->next->previous = nullptr;
      delete[] oldest->text;
      delete oldest;
      --ed->count;
    }
  }
  ed->cursor = ed->newest;
}

int wordLeft(const EditLine &l) {
  int p = l.pos;
  while (p > 0 && !isWordChar(l.buf[p - 1])) --p;
  while (p > 0 && isWordChar(l.buf[p - 1])) --p;
  return p;
}

int wordRight(const EditLine &l) {
  int p = l.pos;
  while (p < l.len && isWordChar(l.buf[p])) ++p;
  while (p < l.len && !isWordChar(l.buf[p])) ++p;
  return p;
}

// Handles one key; true when the entry ends.
bool editKey(LineEditor *ed, EditLine &l, int key) {
  const int oldLen = l.len;
  switch (key) {
  case kEnter:
  case kNewLine:  // Enter, when the terminal turned it into a line feed
    return true;
  case kEscape:
    if (_kbhit()) return false;  // the start of a key the terminal sent
    [[fallthrough]];
  case kExtended + kF3:
    l.buf[0] = static_cast<char>(kEscape);
    l.len = 1;
    return true;
  case kCtrlC:
    std::strcpy(l.buf, "QUIT");
    l.len = 4;
    return true;
  case kBackspace:
    if (l.pos == 0) return false;
    std::memmove(l.buf + l.pos - 1, l.buf + l.pos, static_cast<size_t>(l.len - l.pos));
    --l.len;
    l.back(1);
    --l.pos;
    l.redraw(l.pos, oldLen);
    return false;
  case kExtended + kDelete:
    if (l.pos == l.len) return false;
    std::memmove(l.buf + l.pos, l.buf + l.pos + 1, static_cast<size_t>(l.len - l.pos - 1));
    --l.len;
    l.redraw(l.pos, oldLen);
    return false;
  case kExtended + kCtrlD:
  case kExtended + kCtrlEnd:
    l.len = l.pos;
    l.redraw(l.pos, oldLen);
    return false;
  case kTab: l.moveTo(std::min(l.len, l.pos + kTabWidth)); return false;
  case kExtended + kShiftTab: l.moveTo(std::max(0, l.pos - kTabWidth)); return false;
  case kExtended + kLeft: l.moveTo(std::max(0, l.pos - 1)); return false;
  case kExtended + kRight: l.moveTo(std::min(l.len, l.pos + 1)); return false;
  case kExtended + kHome: l.moveTo(0); return false;
  case kExtended + kEnd: l.moveTo(l.len); return false;
  case kExtended + kCtrlL:
  case kExtended + kCtrlLeft: l.moveTo(wordLeft(l)); return false;
  case kExtended + kCtrlR:
  case kExtended + kCtrlRight: l.moveTo(wordRight(l)); return false;
  case kExtended + kUp:
    if (!ed->cursor || !ed->cursor->previous) return bell(), false;
    ed->cursor = ed->cursor->previous;
    l.replace(ed->cursor->text);
    return false;
  case kExtended + kDown:
    if (!ed->cursor || !ed->cursor->next) return bell(), false;
    ed->cursor = ed->cursor->next;
    l.replace(ed->cursor->text);
    return false;
  case kExtended + kInsert: {
    l.insert = !l.insert;
    unsigned char over = kCursorDefault, ins = kCursorDefault;
    edConGetCursorSize(&over, &ins);
    edConSetCursorSize(l.insert ? ins : kCursorDefault);
    return false;
  }
  default: break;
  }
  if (key < 32 || key > 168) return false;
  const bool grows = l.insert || l.pos == l.len;
  if (grows && l.len >= l.max) return bell(), false;
  if (l.insert) std::memmove(l.buf + l.pos + 1, l.buf + l.pos, static_cast<size_t>(l.len - l.pos));
  l.buf[l.pos] = static_cast<char>(key);
  if (grows) ++l.len;
  l.redraw(l.pos, oldLen);
  l.moveTo(l.pos + 1);
  return false;
}

// A plain line of the console (or of redirected input), without the editor.
char *plainLine(char *buffer, size_t size, FILE *in) {
  return in == stdin ? vdcReadConsoleLine(buffer, size) : std::fgets(buffer, static_cast<int>(size), in);
}

} // namespace

int edCreate(LineEditor **slot, int plainInput) {
  *slot = new (std::nothrow) LineEditor{};
  if (!*slot) return RC_NO_MEMORY;
  LineEditor *ed = *slot;
  ed->limit = ED_HISTORY_LIMIT;
  ed->extPrefix1 = 224;
  ed->extPrefix2 = 0;
  ed->plainInput = plainInput;
  ed->input = stdin;
  ed->newest = newEntry("");
  if (!ed->newest) {
    delete ed;
    *slot = nullptr;
    return RC_NO_MEMORY;
  }
  return 0;
}

void edDestroy(LineEditor *editor) {
  if (!editor) return;
  freeHistory(editor);
  delete editor;
}

char *edReadLine(LineEditor *editor, char *buffer, size_t size, int promptLength) {
  if (!editor || editor->plainInput) return plainLine(buffer, size, stdin);
  int rows = 0, cols = 0;
  vdcConsoleSize(&rows, &cols);
  ConsoleNoEcho raw;
  if (!raw.active()) {
    editor->plainInput = 1;  // no console keyboard: plain lines from now on
    return plainLine(buffer, size, stdin);
  }
  EditLine l;
  l.buf = buffer;
  l.max = std::max(0, std::min(static_cast<int>(size) - 1, cols - promptLength - 1));
  std::memset(buffer, ' ', size);
  edConSetCursorSize(kCursorDefault);
  std::fflush(stdout);
  for (;;) {
    const int key = nextKey(editor);
    if (key < 0) {  // the console's input ended
      std::fputs("\n\r", stdout);
      return nullptr;
    }
    const bool done = editKey(editor, l, key);
    std::fflush(stdout);
    if (done) break;
  }
  buffer[l.len] = '\0';
  l.moveTo(std::min(l.pos, l.len));
  addHistory(editor, buffer);
  std::fputs("\n\r", stdout);
  edConSetCursorSize(kCursorDefault);
  std::fflush(stdout);
  return buffer;
}

int vdcPushMacro(CmdContext *ctx, const char *path) {
  if (ctx->macroDepth >= VDC_MACRO_MAX) {
    nlFprintf(stderr, MSG_1145_TEN_MACRO_FILES_ARE);
    return -1;
  }
  if (!path || !*path) {
    nlFprintf(stderr, MSG_1079_COMMAND_NEEDS_OPERAND);
    return -1;
  }
  FILE *f = platFopen(path, "r");
  if (!f) {
    nlFprintf(stderr, MSG_1146_MACRO_FILE_CANNOT_BE, path);
    return -1;
  }
  ctx->macroFiles[ctx->macroDepth++] = f;
  ctx->input = f;
  return 0;
}

namespace {

void echoMacroLine(const char *line) {
  if (isSetPassword(line)) {
    std::fputs("SET PASSWORD\n", stdout);
  } else {
    std::fputs(line, stdout);
    if (!*line || line[std::strlen(line) - 1] != '\n') std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

} // namespace

int vdcReadLine(char *line) {
  CmdContext *c = vdcContext();
  const bool fromMacro = c->macroDepth > 0;
  const bool console = !ntStdinRedirected();
  if (!fromMacro && console) {
    nlPrintf(MSG_11001_VLDC);
    std::fflush(stdout);
  }
  char buffer[VDC_LINE_SIZE];
  char *got = nullptr;
  if (fromMacro) {
    got = std::fgets(buffer, sizeof buffer, c->input);
  } else {
    const char *prompt = nlGetMsgPtr(MSG_11001_VLDC);
    got = edReadLine(c->editor, buffer, sizeof buffer, prompt ? static_cast<int>(std::strlen(prompt)) : 0);
  }
  vdcCheckBreak();
  if (!got) {
    if (fromMacro) {
      std::fclose(c->macroFiles[--c->macroDepth]);
      c->macroFiles[c->macroDepth] = nullptr;
      c->input = c->macroDepth > 0 ? c->macroFiles[c->macroDepth - 1] : stdin;
      return -1;
    }
    if (console) nlFprintf(stderr, MSG_1116_INPUT_FROM_CONSOLE_FAILED);
    vdcTerm(c);
    ntExitProcess(0);
  }
  std::snprintf(line, VDC_LINE_SIZE, "%s", buffer);
  if (c->verbose && fromMacro) echoMacroLine(line);
  line[std::strcspn(line, "\r\n")] = '\0';
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0') return 1;
  std::memmove(line, p, std::strlen(p) + 1);
  return 0;
}
