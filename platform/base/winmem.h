// The Win32 global heap over the host's malloc: GlobalAlloc with fixed or
// zero-initialised memory and GlobalFree. Handles are plain pointers (fixed
// memory only). Nothing here tracks allocations; callers own what they get.
#pragma once

#include "wintypes.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Returns the block, or NULL with ERROR_NOT_ENOUGH_MEMORY (also for flags
// other than fixed and zero-init, which this heap does not offer:
// ERROR_INVALID_PARAMETER).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Returns NULL on success, as Win32 does; a NULL handle is accepted.
HGLOBAL GlobalFree(HGLOBAL mem);
