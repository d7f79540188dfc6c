// Console password entry over the platform's _getch. The echo never shows a
// typed character: a star stands for each, and editing redraws the stars
// after the cursor. The work buffer is wiped at every start and on request.

#include "pwprompt.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "ctoolkit.h"

namespace {

constexpr int kEnter = 13;
constexpr int kNewLine = 10;  // Enter, when the terminal mapped it before a read
constexpr int kBackspace = 8;
constexpr int kExtendedA = 0;
constexpr int kExtendedB = 224;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kEnd = 79;
constexpr int kNoKeyboard = -1;

char buffer[S_PROMPT_BUFFER];

// Echo and line editing stay off for the whole entry, so that keys typed
// between two reads never show; the mode found is restored.
class EchoOff {
 public:
  EchoOff() : in_(GetStdHandle(STD_INPUT_HANDLE)) {
    on_ = GetConsoleMode(in_, &saved_) &&
          SetConsoleMode(in_, saved_ & ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
  }
  ~EchoOff() {
    if (on_) SetConsoleMode(in_, saved_);
  }
  EchoOff(const EchoOff &) = delete;
  EchoOff &operator=(const EchoOff &) = delete;

 private:
  HANDLE in_;
  DWORD saved_ = 0;
  bool on_ = false;
};

void echo(const char *text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void echoRepeat(char c, size_t n) {
  for (size_t i = 0; i < n; ++i) std::fputc(c, stderr);
  std::fflush(stderr);
}

// The character is inserted at the cursor; what follows moves right (the
// last one dropped beyond the limit) and is redrawn as stars.
void insertAt(size_t *cursor, char c) {
  size_t len = std::strlen(buffer);
  if (len >= S_PROMPT_MAX_TEXT) len = S_PROMPT_MAX_TEXT - 1;
  size_t moved = len - *cursor;
  std::memmove(buffer + *cursor + 1, buffer + *cursor, moved);
  buffer[*cursor] = c;
  buffer[len + 1] = '\0';
  echoRepeat('*', moved + 1);
  echoRepeat('\b', moved);
  ++*cursor;
}

}  // namespace

void S_WipePromptBuffer() { CT_Wipe(buffer, sizeof buffer); }

const char *S_PromptPassword(const char *prompt) {
  S_WipePromptBuffer();
  std::fprintf(stderr, "%s", prompt ? prompt : "");
  std::fflush(stderr);
  EchoOff quiet;
  size_t cursor = 0;
  for (;;) {
    int key = _getch();
    std::fflush(stdout);
    if (key == kNoKeyboard) {
      S_WipePromptBuffer();
      return nullptr;
    }
    if (key == kEnter || key == kNewLine) break;
    bool extended = key == kExtendedA || key == kExtendedB;
    if (extended) key = _getch();
    if (key == kBackspace || (extended && key == kLeft)) {
      if (cursor == 0) continue;
      --cursor;
      std::memset(buffer + cursor, 0, S_PROMPT_MAX_TEXT + 1 - cursor);
      echo("\b \b");
    } else if (extended && key == kRight) {
      if (buffer[cursor] == '\0') continue;
      ++cursor;
      echo("*");
    } else if (extended && key == kEnd) {
      size_t len = std::strlen(buffer);
      echoRepeat('*', len - cursor);
      cursor = len;
    } else if (!extended && key > 0 && key < 256 && cursor < S_PROMPT_MAX_TEXT &&
               (std::isalnum(key) || std::ispunct(key) || key == ' ')) {
      insertAt(&cursor, char(key));
    }
  }
  echo("\n");
  return buffer;
}
