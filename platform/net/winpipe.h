// Named pipes on Unix-domain sockets. A pipe name (\\.\PIPE\name,
// \\thiscomputer\PIPE\name or \PIPE\name; case does not matter) is a folder
// under the state folder's "pipe" folder; each server instance is a
// sequenced-packet socket in it, so every WriteFile is one message and a
// ReadFile shorter than the message fails with ERROR_MORE_DATA, keeping the
// rest for the next read. Instances whose client is connected take no other
// client: an open then fails with ERROR_PIPE_BUSY, and WaitNamedPipeA waits
// for a free one. Pipes on other computers are not reachable
// (ERROR_BAD_NETPATH). Handles are closed with CloseHandle.
#pragma once

#include "wintypes.h"

constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFFu;

// Makes one server instance of a pipe (message mode only). The instance
// takes a client once ConnectNamedPipe is called; ERROR_PIPE_BUSY when
// maxInstances instances of the name exist already.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outSize,
                        DWORD inSize, DWORD defaultTimeout, LPSECURITY_ATTRIBUTES security);
// Waits until a client opens the instance. FALSE with ERROR_PIPE_CONNECTED
// when one already has. A connected instance given back with
// DisconnectNamedPipe is offered again here.
BOOL ConnectNamedPipe(HANDLE pipe, LPVOID overlapped);
// Cuts the instance's client off: the client's reads and writes fail, and
// reads pending on this end return.
BOOL DisconnectNamedPipe(HANDLE pipe);
// Waits up to timeout milliseconds until an instance of the pipe is free
// (NMPWAIT_USE_DEFAULT_WAIT: the server's default, NMPWAIT_WAIT_FOREVER
// never gives up). FALSE with ERROR_FILE_NOT_FOUND when the pipe does not
// exist, ERROR_SEM_TIMEOUT when the time ran out.
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout);

// For CreateFileA: true when path is a pipe name; the client end of the
// pipe (or INVALID_HANDLE_VALUE with the last error set).
bool platIsPipeName(LPCSTR path);
HANDLE platOpenPipeClient(LPCSTR path);
// Tests: called by a server's ConnectNamedPipe after its instance's socket
// takes connections and before the instance is offered under its name
// (nullptr: nothing).
void platPipeSetBeforeOfferForTest(void (*hook)());
