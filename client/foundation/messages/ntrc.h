// Win32 error codes to client return codes (the one translation the core
// uses), UTF-16/UTF-8 name conversion, and the thin registry layer the stored password, the file-system
// enumerator and the share-information stream stand on.
#pragma once

#include "winapi.h"

// Translates a Win32 error code into a client return code (default 131) and
// writes the diagnostic lines; where names the failing call, "Func(): Call".
[[nodiscard]] int TransWin32RC(DWORD win32rc, const char *where);

// UTF-16 and UTF-8 names for the file layer's wide-character calls.
// psWideToUtf8: size in bytes; the text with its terminator, or null when it
// does not fit. psUtf8ToWide: size in 16-bit units; always returns out, cut
// to fit and terminated.
char *psWideToUtf8(char *out, const WCHAR *wide, size_t size);
WCHAR *psUtf8ToWide(WCHAR *out, const char *utf8, size_t size);

// Registry helpers: 1 on success, 0 on failure with the Win32 code of the
// failing call in *win32rc. Keys handed out are closed by the caller.
constexpr REGSAM NT_REG_ACCESS = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS |
                                 KEY_NOTIFY | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr size_t NT_REG_MAX_PATH = 495;       // key path text
constexpr size_t NT_REG_MAX_COMPONENT = 255;  // one key name
constexpr DWORD NT_REG_MAX_VALUE = 255;       // value bytes getRegValue reads

// Open (Create: making the missing keys) a "\"-separated path below root,
// key by key, closing each step behind it. A null path or one over its
// limits fails with ERROR_INVALID_PARAMETER.
[[nodiscard]] int RegCreatePathEx(HKEY root, const char *path, HKEY *result, DWORD *win32rc);
[[nodiscard]] int RegOpenPathEx(HKEY root, const char *path, HKEY *result, DWORD *win32rc);
[[nodiscard]] int RegOpenSubKey(HKEY key, const char *subKey, HKEY *result, DWORD *win32rc);
// buffer holds NT_REG_MAX_VALUE bytes. An empty text value counts as none:
// 0 with ERROR_SUCCESS and length 0.
[[nodiscard]] int getRegValue(HKEY key, const char *name, unsigned char *buffer, DWORD *type, DWORD *length,
                DWORD *win32rc);
int setRegValue(HKEY key, const char *name, const void *data, DWORD type, DWORD length,
                DWORD *win32rc);
[[nodiscard]] int deleteRegKey(HKEY key, const char *subKey, DWORD *win32rc);
[[nodiscard]] int RegConnectRoot(const char *computer, HKEY root, HKEY *result, DWORD *win32rc);
