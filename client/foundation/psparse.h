// File-space name forms and small platform wrappers. For now: the Win32
// global-heap calls that the memory-pool table and its chunks use.
#pragma once

#include <cstddef>

// Take the caller's source file and line (not used on this platform).
void *psGlobalAlloc(size_t bytes, const char *file, int line);
void *psGlobalCalloc(size_t count, size_t size, const char *file, int line);
// A null pointer is ignored.
void psGlobalFree(void *mem, const char *file, int line);
