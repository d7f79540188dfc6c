// The Win32 global heap over malloc/calloc/free. Only fixed memory exists:
// a handle is the block's address. Never hands out memory it did not get from
// the host's heap.

#include "winmem.h"

#include "winerr.h"

#include <cstdlib>

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~GPTR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Win32 hands out a minimal block for zero bytes; so does this heap.
  SIZE_T n = bytes ? bytes : 1;
  void *p = (flags & GMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  std::free(mem);
  return nullptr;
}
