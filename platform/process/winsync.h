// Event objects: CreateEventA, SetEvent and ResetEvent, waited for with
// WaitForSingleObject (winproc.h). Events are unnamed and live in this
// process; a manual-reset event stays signalled until it is reset, an
// automatic-reset one releases one wait and is cleared by it.
#pragma once

#include "winhandle.h"
#include "wintypes.h"

// A new event, or null (a name is refused: ERROR_INVALID_PARAMETER).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// The wait of WaitForSingleObject on an event: WAIT_OBJECT_0 when it was
// signalled within the milliseconds (INFINITE waits without limit),
// WAIT_TIMEOUT otherwise; WAIT_FAILED (ERROR_INVALID_HANDLE) when the
// handle is not an event.
DWORD platWaitEvent(HANDLE event, DWORD milliseconds);
// True when the handle names a live event.
bool platIsEvent(HANDLE h);
