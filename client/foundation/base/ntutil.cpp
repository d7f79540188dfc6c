// OS detection, console-aware text I/O, big-endian store and load, the
// text-file copy, the keyboard poll and sleeps. The OS facts are decided on
// first use and never change; nothing else keeps state.

#include "ntutil.h"

#include "codepage.h"
#include "console.h"
#include "drivetable.h"
#include "pshooks.h"
#include "psstr.h"
#include "winbase.h"

#include <cstring>
#include <string>

namespace {

// Caches the Windows version and steers text input and output by it and by the code-page flags.
// Each OS query calls psDetectOS first, which fills the shared g_os once, so callers need no
// start-up order. psFgets converts what fgets reads to the ANSI page, psFputs converts back when
// the flags ask for it, and psCopyTextFile chains the two. The byte-order, key and sleep helpers
// do not touch that state.
struct OsFacts {
  bool done = false;
  uint16_t major = 0;
  uint16_t minor = 0;
  int code = PS_OS_WINNT;
  const char *name = "WinNT";
  bool win95 = false, win98 = false, winNT = false;
};

OsFacts g_os;

// Size of the stack line in psFgets; larger requests are cut to it so that fgets cannot overrun
// the array.
constexpr int kLineMax = 1024;

} // namespace

void psDetectOS() {
  if (g_os.done) return;
  DWORD v = GetVersion();
  g_os.major = static_cast<uint16_t>(v & 0xFF);
  g_os.minor = static_cast<uint16_t>((v >> 8) & 0xFF);
  // The top bit of GetVersion is clear on the NT family. When it is set, major and minor decide:
  // 0x80000A04 gives major 4 and minor 10, hence Win98.
  if (!(v & 0x80000000u)) {
    g_os.code = PS_OS_WINNT;
    g_os.name = "WinNT";
  } else if (g_os.major <= 3) {
    g_os.code = PS_OS_WIN32S;
    g_os.name = "Windows";
  } else if (g_os.minor > 9) {
    g_os.code = PS_OS_WIN98;
    g_os.name = "Win98";
  } else {
    g_os.code = PS_OS_WIN95;
    g_os.name = "Win95";
  }
  g_os.win95 = g_os.code == PS_OS_WIN95;
  g_os.win98 = g_os.code == PS_OS_WIN98;
  g_os.winNT = g_os.code == PS_OS_WINNT;
  g_os.done = true;
}

int psGetOSVersion(uint16_t *major, uint16_t *minor) {
  psDetectOS();
  if (major) *major = g_os.major;
  if (minor) *minor = g_os.minor;
  return g_os.code;
}

const char *psGetOSName() {
  psDetectOS();
  return g_os.name;
}

int psIsWin9x() {
  psDetectOS();
  return g_os.win95 || g_os.win98;
}

int psIsWin98() {
  psDetectOS();
  return g_os.win98;
}

int psIsWinNT() {
  psDetectOS();
  return g_os.winNT;
}

void SetTwo(uint8_t *p, unsigned value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

uint16_t GetTwo(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void SetFour(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

uint32_t GetFour(const uint8_t *p) {
  // Each byte is widened before the shift, since a promoted int shifted by 24 could reach the sign
  // bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

int psFputs(char *text, FILE *stream) {
  if (!text || !stream) return EOF;
  const NlsCodePageFlags &flags = psCodePageFlags();
  bool console = stream == stdout || stream == stderr;
  // The conversion rewrites the caller's buffer, so text must be writable and may hold OEM
  // characters afterwards.
  if (console ? flags.displayInOem : flags.filesInOem) psStrToOem(text);
  return std::fputs(text, stream);
}

char *psFgets(char *buffer, int size, FILE *stream) {
  if (!buffer || size <= 0 || !stream) return nullptr;
  if (size > kLineMax) size = kLineMax;
  if (psIsWin9x() && stream == stdin) {
    // Key by key, without the console's line editing.
    int n = 0;
    while (n < size - 1) {
      int k = _getche();
      // End of input after some characters still returns them, as a line without a newline; null
      // means nothing was read.
      if (k < 0) {
        if (n == 0) return nullptr;
        break;
      }
      if (k == '\r' || k == '\n') {
        std::fputc('\n', stdout);
        buffer[n++] = '\n';
        break;
      }
      buffer[n++] = static_cast<char>(k);
    }
    buffer[n] = 0;
    return buffer;
  }
  char line[kLineMax];
  if (!std::fgets(line, size, stream)) return nullptr;
  psOemToAnsi(buffer, line);
  return buffer;
}

int psCopyTextFile(const char *source, const char *target) {
  if (!source || !target) return 0;
  FILE *in = platFopen(source, "r");
  if (!in) return 0;
  FILE *out = platFopen(target, "w");
  if (!out) {
    std::fclose(in);
    return 0;
  }
  char line[512];
  // A line over 511 characters arrives in several pieces; psFputs adds no newline, so they join up
  // again in the target.
  while (psFgets(line, sizeof line, in)) {
    psFputs(line, out);
    psYield();
  }
  std::fflush(out);
  std::fclose(out);
  std::fclose(in);
  return 1;
}

int psKeyPressed(int *key) {
  // _getch would wait if no key were there, so the poll comes first.
  if (!_kbhit()) return 0;
  int k = _getch();
  if (key) *key = k;
  return 1;
}

void psSleepSeconds(unsigned seconds) { Sleep(seconds * 1000); }
void psSleepMs(unsigned milliseconds) { Sleep(milliseconds); }
