// Small platform services much of the client calls: which Windows it runs
// on (decided once per process), line input and output that respect the
// console's OEM code page, the big-endian store and load of every verb
// field, a text-file copy, a keyboard poll and two sleeps.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int PS_OS_WINNT = 0;
constexpr int PS_OS_WIN32S = 1;
constexpr int PS_OS_WIN95 = 2;
constexpr int PS_OS_WIN98 = 3;

// Major and minor version through the out-parameters (either may be null);
// returns the platform code. The first call decides.
[[nodiscard]] int psGetOSVersion(uint16_t *major, uint16_t *minor);
// "WinNT", "Windows", "Win95" or "Win98".
[[nodiscard]] const char *psGetOSName();
// Reads the version once; the tests call it themselves.
void psDetectOS();
[[nodiscard]] int psIsWin9x();
[[nodiscard]] int psIsWin98();
[[nodiscard]] int psIsWinNT();

// Big-endian, no alignment needed; the 32-bit forms are unsigned.
void SetTwo(uint8_t *p, unsigned value);
[[nodiscard]] uint16_t GetTwo(const uint8_t *p);
void SetFour(uint8_t *p, uint32_t value);
[[nodiscard]] uint32_t GetFour(const uint8_t *p);

// Writes text to stream, first converting it in place to the OEM page when
// the code-page flags ask for it (display flag for standard output and
// error, files flag for any other stream). Returns fputs's result.
int psFputs(char *text, FILE *stream);
// Reads one line (size at most 1024) and converts it from the OEM to the
// ANSI page; NULL at end of input. On Windows 95/98 standard input is read
// key by key with echo instead.
[[nodiscard]] char *psFgets(char *buffer, int size, FILE *stream);
// Copies a text file line by line (client paths); 1, or 0 when
// either file cannot be opened.
[[nodiscard]] int psCopyTextFile(const char *source, const char *target);
// When a key is waiting, reads it without echo into *key and returns
// nonzero; otherwise returns 0 at once and leaves *key alone.
[[nodiscard]] int psKeyPressed(int *key);
// Blocks the calling thread.
void psSleepSeconds(unsigned seconds);
void psSleepMs(unsigned milliseconds);
