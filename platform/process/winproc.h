// Anonymous pipes, child processes and the standard handles: CreatePipe,
// SetHandleInformation, CreateProcessA, SetStdHandle, WriteFile/ReadFile on
// pipes and standard handles, WaitForSingleObject on a process or an event. Handles made
// here are objects of the layer (winhandle.h); CloseHandle frees them.
#pragma once

#include "console.h"
#include "winerr.h"
#include "winhandle.h"
#include "wintypes.h"

#include <string>

// The host folder of the running program ("" when it cannot be read).
std::string platProgramDirectory();

// An object of the layer that stands for a host descriptor, closed with the
// object. WriteFile and ReadFile work on any of them.
struct PlatFdObject : PlatObject {
  explicit PlatFdObject(int descriptor) : fd(descriptor) {}
  ~PlatFdObject() override;
  // ERROR_SUCCESS when the handle may be read (or written); a file handle
  // opened without that access refuses with ERROR_ACCESS_DENIED.
  virtual DWORD mayTransfer(bool write) const { (void)write; return ERROR_SUCCESS; }
  // A handle with framing of its own (a message-mode pipe end) reads and
  // writes here and returns the call's result; -1 leaves the call to the
  // plain descriptor.
  virtual int readOwn(LPVOID buffer, DWORD bytes, LPDWORD got) { (void)buffer, (void)bytes, (void)got; return -1; }
  virtual int writeOwn(LPCVOID buffer, DWORD bytes, LPDWORD put) { (void)buffer, (void)bytes, (void)put; return -1; }
  int fd;
  bool regularFile = false;  // a write to it cannot raise SIGPIPE
};

constexpr DWORD HANDLE_FLAG_INHERIT = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOA *LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION *LPPROCESS_INFORMATION;

// Both ends are inheritable when sa asks for it.
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES sa, DWORD size);
BOOL SetHandleInformation(HANDLE h, DWORD mask, DWORD flags);

// Starts the program named by the first word of commandLine (or by
// applicationName). A name ending in ".exe" names the program without it. The
// program is looked for in this program's own directory, then on PATH; the
// current directory is not searched. With STARTF_USESTDHANDLES and
// inheritHandles, the given handles become the child's standard handles.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSa,
                    LPSECURITY_ATTRIBUTES threadSa, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInfo);

// The C runtime's stream follows the new handle (the descriptor is replaced).
BOOL SetStdHandle(DWORD which, HANDLE h);

// A broken pipe fails with ERROR_BROKEN_PIPE; the process gets no signal.
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD bytes, LPDWORD written, LPVOID overlapped);
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD bytes, LPDWORD read, LPVOID overlapped);

// Waits for a process to end, or for an event (winsync.h) to be signalled
// (milliseconds or INFINITE).
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
