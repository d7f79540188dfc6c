// Network connections as the Windows network provider lists them: the
// enumeration of disk resources that drive letters are connected to, and
// the universal name of a connected path. The connections are the remote
// drives of the drive table (kind=remote, remote=\\server\share); a remote
// drive without a medium is remembered but not connected.
#pragma once

#include "wintypes.h"

constexpr DWORD RESOURCE_CONNECTED = 1;
constexpr DWORD RESOURCE_GLOBALNET = 2;
constexpr DWORD RESOURCE_REMEMBERED = 3;

constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD RESOURCETYPE_DISK = 1;

constexpr DWORD RESOURCEDISPLAYTYPE_SHARE = 3;
constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;

constexpr DWORD UNIVERSAL_NAME_INFO_LEVEL = 1;

constexpr DWORD ERROR_NOT_CONNECTED = 2250;
constexpr DWORD ERROR_CONNECTION_UNAVAIL = 1201;
constexpr DWORD ERROR_NO_NETWORK = 1222;

struct NETRESOURCEA {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPSTR lpLocalName;   // "G:"
  LPSTR lpRemoteName;  // "\\server\share"
  LPSTR lpComment;
  LPSTR lpProvider;
};
typedef NETRESOURCEA *LPNETRESOURCEA;

struct UNIVERSAL_NAME_INFOA {
  LPSTR lpUniversalName;
};

// Opens an enumeration of the connected (1) or remembered (3) resources of
// a type. Returns 0 or a Win32 error; the handle is closed with
// WNetCloseEnum. Other scopes give ERROR_NOT_SUPPORTED.
DWORD WNetOpenEnumA(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEA container,
                    HANDLE *enumHandle);
// Fills the buffer with as many entries as fit (at most *count; 0xFFFFFFFF
// for no limit), their texts stored behind the records in the same buffer.
// *count receives the number filled. ERROR_MORE_DATA (234) with *bufferSize
// set to the size needed when not even one entry fits; ERROR_NO_MORE_ITEMS
// (259) at the end.
DWORD WNetEnumResourceA(HANDLE enumHandle, LPDWORD count, LPVOID buffer, LPDWORD bufferSize);
DWORD WNetCloseEnum(HANDLE enumHandle);

// The network name ("\\server\share") a drive ("G:", or "G:\...") is
// connected to. ERROR_CONNECTION_UNAVAIL with the name filled in when the
// connection is remembered but not made now; ERROR_NOT_CONNECTED for a
// drive that is no network connection; ERROR_MORE_DATA with *length set to
// the size needed (with the terminator) when the buffer is too small.
DWORD WNetGetConnectionA(LPCSTR localName, LPSTR remoteName, LPDWORD length);

// The universal name ("\\server\share\dir") of a path on a connected drive
// ("G:\dir"), as an UNIVERSAL_NAME_INFOA followed by its text. ERROR_NOT_CONNECTED
// for a drive that is not a network connection; ERROR_MORE_DATA with the
// size needed when the buffer is too small.
DWORD WNetGetUniversalNameA(LPCSTR localPath, DWORD infoLevel, LPVOID buffer, LPDWORD bufferSize);
