// The console as the client sees it: the standard handles, the screen
// buffer's size and cursor, the cursor's shape, and raw key reading with the
// 0 and 224 prefix codes of extended keys. On the host this is termios and
// ANSI sequences on a terminal; calls on a handle that is not a terminal
// (redirected output) fail with ERROR_INVALID_HANDLE, as on Windows.
#pragma once

#include "wintypes.h"

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

struct COORD {
  SHORT X;
  SHORT Y;
};

struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};
typedef CONSOLE_SCREEN_BUFFER_INFO *PCONSOLE_SCREEN_BUFFER_INFO;

// dwSize: percent of the character cell the cursor fills, 1 to 100.
struct CONSOLE_CURSOR_INFO {
  DWORD dwSize;
  BOOL bVisible;
};
typedef CONSOLE_CURSOR_INFO *PCONSOLE_CURSOR_INFO;

// A handle for standard input, output or error; INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER for any other value.
HANDLE GetStdHandle(DWORD which);

// Size of the terminal (the window is the whole buffer) and the cursor
// position, asked of the terminal itself. Fails with ERROR_INVALID_HANDLE
// when the handle is not a terminal and ERROR_NOT_READY when the terminal
// does not answer.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);
// The terminal has no cursor size: the size is kept here and reported back;
// visibility is sent to the terminal.
BOOL GetConsoleCursorInfo(HANDLE console, PCONSOLE_CURSOR_INFO info);
BOOL SetConsoleCursorInfo(HANDLE console, const CONSOLE_CURSOR_INFO *info);

// Keyboard of the console (standard input when it is a terminal and this
// process runs in its foreground; a background process has no keyboard).
// _kbhit: nonzero when a key is waiting, never blocks; 0 without a terminal.
// _getch: the next key without echo; an extended key gives 0 or 224 first and
// its scan code on the next call; Enter gives 13, Backspace 8. -1 when there
// is no terminal or its input ended.
// _getche: as _getch, and echoes a plain key on standard output.
int _kbhit();
int _getch();
int _getche();
// Waits, without a time-out and without polling, until a key is waiting
// (1) or `wakeFd` is readable or a signal came (0); -1 when there is no
// keyboard, and at once. `wakeFd` is a descriptor a signal handler writes
// to (-1: none); it is not read here. A single key wakes the wait only
// while line editing is off (SetConsoleMode): the caller sets the mode
// once for all its keys.
int platWaitForKey(int wakeFd);

// Input modes of the console's keyboard: echo and line editing map onto the
// terminal's ECHO and ICANON. Both fail with ERROR_INVALID_HANDLE when the
// handle is not a terminal. _getch keeps the mode it finds between keys, so
// a caller that switches echo off here has none while it reads key by key.
constexpr DWORD ENABLE_PROCESSED_INPUT = 0x0001;
constexpr DWORD ENABLE_LINE_INPUT = 0x0002;
constexpr DWORD ENABLE_ECHO_INPUT = 0x0004;
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
BOOL SetConsoleMode(HANDLE console, DWORD mode);

// The console's title. Kept by the process; when standard output is a
// terminal it also becomes the terminal's window title (the xterm control
// sequence), where a Windows console shows it. A title with a control
// character in it is refused (ERROR_INVALID_PARAMETER): it could end the
// sequence early and reach the terminal as commands.
BOOL SetConsoleTitleA(LPCSTR title);
// Copies the title, cut to size - 1, and gives its length (0 when none).
DWORD GetConsoleTitleA(LPSTR title, DWORD size);

// The host descriptor behind a console handle, or -1.
int platConsoleFd(HANDLE console);
