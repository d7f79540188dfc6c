// The current, Windows and system directories in the client's view: drive
// letters and backslashes, over the host's working directory and the drive
// table.
#pragma once

#include "wintypes.h"

// Current directory in the client's view ("C:\dir\sub"). Returns the length
// written, or the size needed (with the terminator) when the buffer is too
// small, or 0 on failure.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
// "C:\WINNT\system32" on the system drive (the first fixed drive of the table).
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
