// File-space name forms and small platform wrappers. The global-heap calls
// hand memory straight from the Win32 global heap, never from the tracked
// allocator; they never allocate more than asked for, and a count x size
// product that overflows is refused.

#include "psparse.h"

#include "winmem.h"

void *psGlobalAlloc(size_t bytes, const char *, int) { return GlobalAlloc(GMEM_FIXED, bytes); }

void *psGlobalCalloc(size_t count, size_t size, const char *, int) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return GlobalAlloc(GPTR, bytes);
}

void psGlobalFree(void *mem, const char *, int) {
  if (mem) GlobalFree(mem);
}
