// Break handling: the signal handlers record the event in an atomic flag and
// do nothing else; every clean-up runs on the main thread when it next
// reaches a safe point. The watchdog thread only ever ends the process
// with _Exit, never touching what the main thread owns.

#include "vdcbreak.h"

#include "codepage.h"
#include "connoecho.h"
#include "console.h"
#include "ntutil.h"
#include "progtext.h"
#include "trace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> g_event{-1};
std::atomic<long long> g_since{0};   // steady-clock milliseconds of the recorded event
std::atomic<bool> g_active{false};
std::atomic<bool> g_watchdog{false};
std::atomic<long long> g_lastSignal{0};  // steady-clock milliseconds of the last signal
std::atomic<bool> g_insist{false};        // a second break: the process ends at once
std::atomic<VdcAtOnceHook> g_atOnce{nullptr};
// The handler wakes the key waits through this pipe and the watchdog
// through the semaphore: neither looks at the clock while nothing happens.
int g_wake[2] = {-1, -1};
sem_t g_watch;
VdcBreakCallback g_callback = nullptr;
int g_runAsService = 0;
bool g_inCore = false;
int g_deferred = 0;
int g_coreWaitOnly = 0;

// Keys of a plain console line.
constexpr int kEnter = 13;
constexpr int kLineFeed = 10;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kEscape = 27;
constexpr int kEndOfInput = 4;  // Ctrl-D on an empty line
constexpr int kBell = 7;
constexpr int kExtendedPrefix = 224;  // also a lead byte of UTF-8

// Where the last character of a line of n bytes in the page starts: a
// double-byte character is taken off whole.
size_t lastCharacter(const char *line, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; i += IsDBCSLeadByte(static_cast<BYTE>(line[i])) && i + 1 < n ? 2 : 1) at = i;
  return at;
}

// Signals this close together are one event: a closed terminal sends
// SIGHUP twice (the shell's and the kernel's), and a Ctrl-C may come with
// the terminal's close.
constexpr long long kTogetherMs = 500;
constexpr int kWatchdogTickMs = 50;

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Async-signal-safe: a byte to the key waits, a post to the watchdog.
void wakeWaiters() {
  const int saved = errno;
  if (g_wake[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(g_wake[1], &byte, 1);  // a full pipe wakes them all the same
    (void)ignored;
  }
  sem_post(&g_watch);
  errno = saved;
}

void drainWake() {
  char bytes[64];
  while (g_wake[0] >= 0 && read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

extern "C" void onSignal(int sig) {
  int event = VDC_EVT_CTRL_C;
  if (sig == SIGTERM) event = VDC_EVT_SHUTDOWN;
#ifdef SIGHUP
  if (sig == SIGHUP) event = VDC_EVT_CLOSE;
#endif
  const long long t = nowMs();
  const long long previous = g_lastSignal.exchange(t);
  int recorded = -1;
  if (g_event.compare_exchange_strong(recorded, event)) {
    g_since.store(t);
    wakeWaiters();
    return;
  }
  // A second break while the first waits for the main thread: the user
  // insists, and the process ends now (on the watchdog thread, which still
  // writes the schedule log's line). A terminal closed again, or a signal
  // that came with the first, asks nothing new.
  if (event == VDC_EVT_CLOSE && recorded == VDC_EVT_CLOSE) return;
  if (t - previous < kTogetherMs) return;
  if (g_active.load()) {
    g_insist.store(true);
    sem_post(&g_watch);
  }
}

// Ends the process at once, its main thread left where it is.
[[noreturn]] void endAtOnce() {
  if (VdcAtOnceHook hook = g_atOnce.load()) hook();
  std::_Exit(VDC_BREAK_EXIT);
}

// Sleeps until a break is recorded, then watches it until it is handled
// (the process ends) or forgotten.
void watchdog() {
  for (;;) {
    while (sem_wait(&g_watch) != 0) {
    }
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWatchdogTickMs));
      if (!g_active.load() || g_event.load() < 0) break;
      if (g_insist.load() || nowMs() - g_since.load() > static_cast<long long>(VDC_BREAK_GRACE_MS)) endAtOnce();
    }
  }
}

const char *eventName(int event) {
  switch (event) {
  case VDC_EVT_CTRL_C: return "Ctrl-C";
  case VDC_EVT_CTRL_BREAK: return "Ctrl-Break";
  case VDC_EVT_CLOSE: return "Close";
  case VDC_EVT_LOGOFF: return "Logoff";
  case VDC_EVT_SHUTDOWN: return "Shutdown";
  default: return "Unknown";
  }
}

} // namespace

int ntInitBreakHandling(int, char **, VdcBreakCallback callback) {
  g_callback = callback;
  g_insist.store(false);
  g_event.store(-1);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
#ifdef SIGHUP
  std::signal(SIGHUP, onSignal);
#endif
  static_cast<void>(SetConsoleTitleA("Intializing ..."));  // the text as the client has always shown it
  g_active.store(true);
  bool started = false;
  if (g_watchdog.compare_exchange_strong(started, true)) {
    sem_init(&g_watch, 0, 0);
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    std::thread(watchdog).detach();
  }
  trSetOutputCallback(psTraceConsoleSink, nullptr);
  return 0;
}

void ntSetBreakCallback(VdcBreakCallback callback) { g_callback = callback; }
void vdcSetBreakAtOnceHook(VdcAtOnceHook hook) { g_atOnce.store(hook); }

void ntRemoveConsoleHandler() {
  g_active.store(false);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
#ifdef SIGHUP
  std::signal(SIGHUP, SIG_DFL);
#endif
}

int vdcBreakPending() { return g_event.load(); }
void vdcBreakClear() {
  g_insist.store(false);
  g_event.store(-1);
}
void vdcSetRunAsService(int on) { g_runAsService = on; }

void vdcCheckBreak() {
  const int event = g_event.load();
  if (event < 0) return;
  if (!g_inCore && trIsActive()) trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Console event: %s\n", eventName(event));
  if (event == VDC_EVT_LOGOFF && g_runAsService) {
    g_event.store(-1);
    return;
  }
  if (!g_inCore && trIsActive()) trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Cleaning up and terminating.\n");
  if (g_callback) g_callback();
  std::_Exit(VDC_BREAK_EXIT);  // the callback ends the process; this is its backstop
}

void vdcCheckBreakInCore() {
  if (g_event.load() < 0) return;
  g_inCore = true;
  vdcCheckBreak();
  g_inCore = false;
}

int vdcBreakInCore() { return g_inCore ? 1 : 0; }
void vdcSetBreakDeferred(int on) { g_deferred = on; }
int vdcBreakDeferred() { return g_deferred; }
void vdcSetCoreWaitOnly(int on) { g_coreWaitOnly = on; }
int vdcCoreWaitOnly() { return g_coreWaitOnly; }

bool vdcAwaitKeyOrBreak() {
  for (;;) {
    if (g_event.load() >= 0) return false;
    const int waited = platWaitForKey(g_wake[0]);
    drainWake();
    if (waited > 0) return true;
    if (waited == 0) continue;
    // No keyboard now (the process runs in the background): looked at
    // again every little while.
    if (_kbhit()) return true;
    psSleepMs(20);
  }
}

int vdcReadTypedCharacter(int first, std::string *page) {
  page->clear();
  if (!platConvertsHostText() || first < 0xC2 || first > 0xF4) return 0;
  const int length = first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
  std::string typed(1, static_cast<char>(first));
  while (static_cast<int>(typed.size()) < length) {
    // The terminal sends a character's bytes together: a byte that is not
    // there yet leaves the character incomplete, never waited for.
    const int next = typed.size() == 1 && first == kExtendedPrefix ? _getch() : _kbhit() ? _getch() : -1;
    if (typed.size() == 1 && first == kExtendedPrefix && (next < 0xA0 || next > 0xBF)) return -1;
    if (next < 0x80 || next > 0xBF) return 1;  // no character: nothing typed
    typed.push_back(static_cast<char>(next));
  }
  // The backslash key of a Japanese keyboard types the yen sign: under 932
  // it is the path separator, the page's 0x5C, as in the window client.
  if (typed == "\xC2\xA5" && GetACP() == 932) {
    page->assign(1, '\\');
    return 1;
  }
  // SUB stands for what the page lacks (one for each half of a character
  // beyond the first 65536).
  const std::string inPage = platHostTextToPage(typed);
  if (inPage.find('\x1a') == std::string::npos && inPage != typed) *page = inPage;
  return 1;
}

char *vdcReadConsoleLine(char *buf, size_t size) {
  if (!buf || size < 2) return nullptr;
  ConsoleNoEcho keys;
  if (!keys.active()) {
    // A redirected input is the host's text: in the page, as the
    // arguments are. The page's text is never longer than its UTF-8.
    if (!std::fgets(buf, static_cast<int>(size), stdin)) return nullptr;
    const std::string inPage = platHostTextToPage(buf);
    std::snprintf(buf, size, "%s", inPage.c_str());
    return buf;
  }
  size_t n = 0;
  for (;;) {
    while (!vdcAwaitKeyOrBreak()) vdcCheckBreak();
    const int c = _getch();
    if (c < 0 || (c == kEndOfInput && n == 0)) {
      std::fflush(stdout);
      return nullptr;
    }
    if (c == kEnter || c == kLineFeed) break;
    std::string character;
    if (const int typed = vdcReadTypedCharacter(c, &character); typed > 0) {
      // A character of the terminal's UTF-8, taken in the page; one the
      // page lacks is refused with the bell, so the line shown is the line
      // that runs.
      if (character.empty() || n + character.size() + 1 >= size) {
        std::fputc(kBell, stdout);
      } else {
        for (char b : character) buf[n++] = b;
        std::fputs(character.c_str(), stdout);
      }
      std::fflush(stdout);
      continue;
    } else if (typed < 0) {
      continue;  // an extended key, its code read: no place in a plain line
    }
    if (c == 0 || c == kExtendedPrefix) {
      (void)_getch();  // an extended key has no place in a plain line
      continue;
    }
    if (c == kBackspace || c == kDelete) {
      if (n > 0) {
        // A double-byte character is two bytes and two columns wide.
        const size_t width = n - lastCharacter(buf, n);
        n -= width;
        const std::string back(width, '\b'), blank(width, ' ');
        std::fputs((back + blank + back).c_str(), stdout);
        std::fflush(stdout);
      }
      continue;
    }
    if (n + 2 < size && (c >= 32 || c == kEscape || c == '\t')) {
      buf[n++] = static_cast<char>(c);
      if (c != kEscape) std::fputc(c, stdout);
      std::fflush(stdout);
    }
  }
  buf[n++] = '\n';
  buf[n] = '\0';
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return buf;
}
