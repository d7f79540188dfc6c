// Console over a terminal: cursor and size through ANSI sequences and the
// terminal's own reports, keys read in non-canonical mode and translated to
// the codes a Windows console gives. The terminal's settings are changed
// only for the duration of one call and always put back.

#include "console.h"

#include "winerr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct StdHandle {
  int fd;
};
StdHandle g_std[3] = {{0}, {1}, {2}};

// The console's title as last set.
std::mutex g_titleLock;
std::string g_title;

// Emulated cursor shape; Windows starts a console with a 25% cursor.
CONSOLE_CURSOR_INFO g_cursor = {25, TRUE};

// Bytes read from the terminal but not yet taken (typed ahead while the
// cursor position was asked), and key codes still to hand out (the scan code
// after a 0 or 224 prefix).
std::deque<unsigned char> g_rawPending;
std::deque<int> g_keysPending;

constexpr int kEscapeWaitMs = 50;    // rest of an escape sequence
constexpr int kReportWaitMs = 1000;  // the terminal's cursor report

bool isTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

// Only the terminal's foreground process may change its settings or read
// from it; a background process would be stopped (SIGTTOU, SIGTTIN).
bool isForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

FILE *streamOf(int fd) {
  if (fd == 1) return stdout;
  if (fd == 2) return stderr;
  return nullptr;
}

// Non-canonical, no echo, while the object lives.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    struct termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode &) = delete;
  RawMode &operator=(const RawMode &) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  struct termios saved_ {};
  bool active_ = false;
};

bool waitReadable(int fd, int timeoutMs) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// One byte from the terminal, from what was typed ahead first. -1 at end of
// input or when nothing came within the time-out (negative: wait for ever).
int readRaw(int fd, int timeoutMs) {
  if (!g_rawPending.empty()) {
    int b = g_rawPending.front();
    g_rawPending.pop_front();
    return b;
  }
  if (timeoutMs >= 0 && !waitReadable(fd, timeoutMs)) return -1;
  unsigned char b;
  for (;;) {
    ssize_t n = read(fd, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int keyboardFd() { return isTerminal(0) && isForeground(0) ? 0 : -1; }

struct Extended {
  const char *sequence;  // after ESC
  int prefix;
  int scan;
};

// The sequences xterm-style terminals send and the codes a Windows console
// gives for the same keys.
const Extended kExtended[] = {
    {"[A", 224, 72}, {"[B", 224, 80}, {"[C", 224, 77}, {"[D", 224, 75},
    {"[H", 224, 71}, {"[F", 224, 79}, {"OA", 224, 72}, {"OB", 224, 80},
    {"OC", 224, 77}, {"OD", 224, 75}, {"OH", 224, 71}, {"OF", 224, 79},
    {"[1~", 224, 71}, {"[2~", 224, 82}, {"[3~", 224, 83}, {"[4~", 224, 79},
    {"[5~", 224, 73}, {"[6~", 224, 81}, {"[7~", 224, 71}, {"[8~", 224, 79},
    {"OP", 0, 59}, {"OQ", 0, 60}, {"OR", 0, 61}, {"OS", 0, 62},
    {"[11~", 0, 59}, {"[12~", 0, 60}, {"[13~", 0, 61}, {"[14~", 0, 62},
    {"[15~", 0, 63}, {"[17~", 0, 64}, {"[18~", 0, 65}, {"[19~", 0, 66},
    {"[20~", 0, 67}, {"[21~", 0, 68}, {"[23~", 224, 133}, {"[24~", 224, 134},
};

// Reads the rest of an escape sequence (ESC already taken) and turns it into
// key codes. A lone ESC is the Escape key; an unknown sequence is handed out
// byte by byte as it came.
int translateEscape(int fd) {
  std::string seq;
  for (;;) {
    int b = readRaw(fd, kEscapeWaitMs);
    if (b < 0) break;
    seq.push_back(static_cast<char>(b));
    if (seq.size() == 1 && b != '[' && b != 'O') break;
    if (seq.size() >= 2 && ((b >= 'A' && b <= 'Z') || b == '~' || (b >= 'a' && b <= 'z'))) break;
    if (seq.size() >= 8) break;
  }
  if (seq.empty()) return 27;
  for (const auto &e : kExtended) {
    if (seq == e.sequence) {
      g_keysPending.push_back(e.scan);
      return e.prefix;
    }
  }
  for (char c : seq) g_keysPending.push_back(static_cast<unsigned char>(c));
  return 27;
}

enum class ReportShape { NotAReport, Valid, OutOfRange };

// Reads one number of a cursor report; false when there are no digits.
// Digits past the first eight still count but do not overflow the value.
bool reportNumber(const std::string &text, size_t *at, long *value) {
  size_t start = *at;
  *value = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    if (*value < 100000000) *value = *value * 10 + (text[*at] - '0');
    ++*at;
  }
  return *at > start;
}

// Checks a cursor report "ESC [ row ; col R". Rows and columns count from 1
// and must fit a console coordinate.
ReportShape parseReport(const std::string &text, int *row, int *col) {
  size_t at = 2;  // past "ESC ["
  long r = 0, c = 0;
  if (!reportNumber(text, &at, &r) || at >= text.size() || text[at] != ';')
    return ReportShape::NotAReport;
  ++at;
  if (!reportNumber(text, &at, &c) || at + 1 != text.size() || text[at] != 'R')
    return ReportShape::NotAReport;
  if (r < 1 || c < 1 || r > 0x7FFF || c > 0x7FFF) return ReportShape::OutOfRange;
  *row = static_cast<int>(r);
  *col = static_cast<int>(c);
  return ReportShape::Valid;
}

// Asks the terminal where its cursor is ("ESC [ 6 n", answered with
// "ESC [ row ; col R"). Keys typed meanwhile are kept for _getch.
bool queryCursor(int outFd, int inFd, int *row, int *col) {
  RawMode raw(inFd);
  if (!raw.active()) return false;
  static const char kAsk[] = "\x1b[6n";
  if (write(outFd, kAsk, sizeof kAsk - 1) != static_cast<ssize_t>(sizeof kAsk - 1)) return false;
  std::string got;
  std::deque<unsigned char> other;
  bool ok = false;
  for (;;) {
    if (!waitReadable(inFd, kReportWaitMs)) break;
    unsigned char b;
    ssize_t n = read(inFd, &b, 1);
    if (n <= 0) break;
    got.push_back(static_cast<char>(b));
    size_t esc = got.rfind("\x1b[");
    if (b == 'R' && esc != std::string::npos) {
      int r = 0, c = 0;
      ReportShape shape = parseReport(got.substr(esc), &r, &c);
      if (shape != ReportShape::NotAReport) {
        // A report with a position no console can have is dropped, not
        // handed out as typed keys.
        for (size_t i = 0; i < esc; ++i) other.push_back(static_cast<unsigned char>(got[i]));
        got.clear();
        if (shape == ReportShape::Valid) {
          *row = r;
          *col = c;
          ok = true;
        }
        break;
      }
    }
    if (got.size() > 64) {  // not a report: keep it as typed keys
      for (char ch : got) other.push_back(static_cast<unsigned char>(ch));
      got.clear();
    }
  }
  if (!ok)
    for (char ch : got) other.push_back(static_cast<unsigned char>(ch));
  for (unsigned char ch : other) g_rawPending.push_back(ch);
  return ok;
}

// The descriptor to read the terminal's answer from: the handle itself when
// it was opened for reading, else standard input when that is the terminal.
int answerFd(int outFd) {
  int flags = fcntl(outFd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return outFd;
  return keyboardFd();
}

bool writeAll(int fd, const std::string &text) {
  if (FILE *f = streamOf(fd)) {
    std::fputs(text.c_str(), f);
    return std::fflush(f) == 0;
  }
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A console handle on a terminal, or -1 with the error set.
int terminalOf(HANDLE console) {
  int fd = platConsoleFd(console);
  if (!isTerminal(fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return fd;
}

} // namespace

int platConsoleFd(HANDLE console) {
  for (auto &h : g_std)
    if (console == static_cast<HANDLE>(&h)) return h.fd;
  return -1;
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  const int fd = terminalOf(console);
  if (fd < 0) return FALSE;
  struct termios t {};
  if (mode == nullptr || tcgetattr(fd, &t) != 0) return platFail(ERROR_INVALID_HANDLE);
  *mode = ENABLE_PROCESSED_INPUT | ((t.c_lflag & ICANON) ? ENABLE_LINE_INPUT : 0u) |
          ((t.c_lflag & ECHO) ? ENABLE_ECHO_INPUT : 0u);
  return TRUE;
}

BOOL SetConsoleTitleA(LPCSTR title) {
  if (!title) return platFail(ERROR_INVALID_PARAMETER);
  for (const char *p = title; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return platFail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard<std::mutex> g(g_titleLock);
    g_title = title;
  }
  if (isatty(g_std[1].fd)) {
    const std::string sequence = std::string("\033]0;") + title + "\007";
    std::fwrite(sequence.data(), 1, sequence.size(), stdout);
    std::fflush(stdout);
  }
  return TRUE;
}

DWORD GetConsoleTitleA(LPSTR title, DWORD size) {
  std::lock_guard<std::mutex> g(g_titleLock);
  if (!title || size == 0) return static_cast<DWORD>(g_title.size());
  const size_t n = std::min<size_t>(g_title.size(), size - 1);
  std::memcpy(title, g_title.data(), n);
  title[n] = '\0';
  return static_cast<DWORD>(n);
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  const int fd = terminalOf(console);
  if (fd < 0) return FALSE;
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return platFail(ERROR_INVALID_HANDLE);
  const tcflag_t bits = ICANON | ECHO;
  t.c_lflag &= ~bits;
  if (mode & ENABLE_LINE_INPUT) t.c_lflag |= ICANON;
  if (mode & ENABLE_ECHO_INPUT) t.c_lflag |= ECHO;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return platFail(ERROR_INVALID_HANDLE);
  return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
  switch (which) {
  case STD_INPUT_HANDLE: return &g_std[0];
  case STD_OUTPUT_HANDLE: return &g_std[1];
  case STD_ERROR_HANDLE: return &g_std[2];
  default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (!info) return platFail(ERROR_INVALID_PARAMETER);
  int fd = terminalOf(console);
  if (fd < 0) return FALSE;
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    ws.ws_col = 80;
    ws.ws_row = 25;
  }
  if (FILE *f = streamOf(fd)) std::fflush(f);
  int inFd = answerFd(fd);
  int row = 0, col = 0;
  if (inFd < 0 || !isForeground(inFd) || !queryCursor(fd, inFd, &row, &col))
    return platFail(ERROR_NOT_READY);
  std::memset(info, 0, sizeof *info);
  info->dwSize = {static_cast<SHORT>(ws.ws_col), static_cast<SHORT>(ws.ws_row)};
  info->dwCursorPosition = {static_cast<SHORT>(col - 1), static_cast<SHORT>(row - 1)};
  info->wAttributes = 0x07;  // light grey on black
  info->srWindow = {0, 0, static_cast<SHORT>(ws.ws_col - 1), static_cast<SHORT>(ws.ws_row - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
  int fd = terminalOf(console);
  if (fd < 0) return FALSE;
  if (position.X < 0 || position.Y < 0) return platFail(ERROR_INVALID_PARAMETER);
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", position.Y + 1, position.X + 1);
  return writeAll(fd, seq) ? TRUE : platFailErrno();
}

BOOL GetConsoleCursorInfo(HANDLE console, PCONSOLE_CURSOR_INFO info) {
  if (!info) return platFail(ERROR_INVALID_PARAMETER);
  if (terminalOf(console) < 0) return FALSE;
  *info = g_cursor;
  return TRUE;
}

BOOL SetConsoleCursorInfo(HANDLE console, const CONSOLE_CURSOR_INFO *info) {
  if (!info || info->dwSize < 1 || info->dwSize > 100) return platFail(ERROR_INVALID_PARAMETER);
  int fd = terminalOf(console);
  if (fd < 0) return FALSE;
  if (!writeAll(fd, info->bVisible ? "\x1b[?25h" : "\x1b[?25l")) return platFailErrno();
  g_cursor.dwSize = info->dwSize;
  g_cursor.bVisible = info->bVisible ? TRUE : FALSE;
  return TRUE;
}

int _kbhit() {
  if (!g_keysPending.empty() || !g_rawPending.empty()) return 1;
  int fd = keyboardFd();
  if (fd < 0) return 0;
  RawMode raw(fd);  // keys count without Enter
  return waitReadable(fd, 0) ? 1 : 0;
}

int platWaitForKey(int wakeFd) {
  if (!g_keysPending.empty() || !g_rawPending.empty()) return 1;
  const int fd = keyboardFd();
  if (fd < 0) return -1;
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int r = poll(p, wakeFd >= 0 ? 2 : 1, -1);
  if (r <= 0) return 0;  // a signal: the caller looks at what it recorded
  if (p[0].revents & POLLNVAL) return -1;
  if (wakeFd >= 0 && (p[1].revents & POLLIN)) return 0;
  return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int _getch() {
  if (!g_keysPending.empty()) {
    int k = g_keysPending.front();
    g_keysPending.pop_front();
    return k;
  }
  int fd = keyboardFd();
  if (fd < 0) return -1;
  RawMode raw(fd);
  int b = readRaw(fd, -1);
  if (b == 27) return translateEscape(fd);
  if (b == 127) return 8;  // the terminal's Backspace
  return b;
}

int _getche() {
  bool extended = !g_keysPending.empty();
  int k = _getch();
  // Extended keys and their scan codes are not characters: no echo.
  if (k > 0 && k != 224 && !extended) {
    std::fputc(k, stdout);
    std::fflush(stdout);
  }
  return k;
}
