// Libraries loaded by name at run time: SearchPathA, LoadLibraryA,
// GetProcAddress and FreeLibrary over the host's dynamic loader. A Windows
// library name stands for a shared object of the project ("ploxstub.dll" is
// "libploxstub.so"); the library search path is the folders named in
// VLDPLAT_LIBPATH (separated by colons, read at each call so that tests can
// set it), then the running program's folder. Paths handed out are host
// paths. Failures set the Win32 last error.
#pragma once

#include "wintypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The library search path as host folders: those VLDPLAT_LIBPATH names
// (read now), then the running program's folder. Help files are looked up
// on the same path.
std::vector<std::string> platLibrarySearchFolders();

// The layer's calls that a loaded library makes on handles of this process,
// as a Windows library calls the system's: the library has no copy of the
// layer's handle table, so LoadLibraryA hands it these when it exports
// platLibraryAttach (a PlatLibraryAttachFn), before the load returns.
struct PlatLibraryServices {
  uint32_t size;  // of this record, for later additions
  BOOL (*setEvent)(HANDLE event);
};
typedef void (*PlatLibraryAttachFn)(const PlatLibraryServices *services);

// Looks for fileName on the library search path (path must be null: only
// the standard search is offered). The length of the found path, with the
// path in buffer; the needed size (with its terminator) when buffer is too
// small; 0 and ERROR_FILE_NOT_FOUND when it is nowhere, ERROR_INVALID_PARAMETER
// for a search path given by the caller. extension, when not null, is
// added to a name that has none.
DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                  LPSTR *filePart);
// Loads a library: a bare name through the library search path, a name
// with a slash as that host path. Null with ERROR_MOD_NOT_FOUND when it is
// missing or cannot be loaded.
HMODULE LoadLibraryA(LPCSTR name);
// The address of an exported name; null with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
