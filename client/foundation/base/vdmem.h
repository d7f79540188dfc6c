// Tracked allocation: the client core's general-purpose allocator. Every call
// names the caller's source file and line. Small and medium requests are cut
// from 64 KB segments (boundary tags; free blocks found through an index by
// exact size, chosen by the rule of 128 size bins); larger ones get direct
// blocks. vdmemTerm frees everything still held at the end.
// Also the process-wide lock wrappers psMutex* and their switch psNoLocking.
#pragma once

#include "winbase.h"

#include <cstddef>
#include <cstdint>

// ---- Lock wrappers ----
typedef CRITICAL_SECTION psMutex;
// 1 from the start and never changed: while it is non-zero the wrappers do
// nothing (the core runs on one thread).
extern int psNoLocking;
// Init, destroy, enter and leave the critical section; always 0.
int psMutexInit(psMutex *mutex, void *unused = nullptr);
int psMutexDestroy(psMutex *mutex);
int psMutexLock(psMutex *mutex);
int psMutexUnlock(psMutex *mutex);

// ---- Allocator constants ----
constexpr long VD_SEG_SIZE = 65384;      // segment payload; larger requests go direct
constexpr uint16_t CB_MAGVAL = 0x3917;   // busy block, end mark, direct tag
constexpr uint16_t FB_MAGVAL = 0x5386;   // free block
constexpr uint32_t EMark = 0x80000000u;  // bSize of the end mark
// Requests are rounded up to a multiple of the pointer width, so every result
// is aligned for any pointer, 64-bit integer or double stored in it. The
// smallest request is 16 bytes: once freed, a block must hold its tag and two
// pointer-sized bin links.
constexpr long VD_ALIGN = 8;
constexpr long VD_MIN_REQUEST = 16;
constexpr int VD_BIN_COUNT = 128;

// ---- Public operations ----
// Starts the allocator (again after vdmemTerm; blocks still held are kept
// when it was not ended); always 0.
int vdmemInit();
// Every block is the caller's until vdmemFree (or vdmemTerm). Alloc and
// Calloc (zero-filled) give null for a size <= 0, a product that overflows
// or memory that stays out after the out-of-memory handler (both logged).
void *vdmemAlloc(long size, const char *file, int line);
void *vdmemCalloc(long count, long size, const char *file, int line);
// A block of the new size with the old contents; the old block is gone
// only on success. Size 0 frees ptr and gives null; a null (or freed) ptr
// acts as vdmemAlloc; an unknown one gives null. All but success are logged.
void *vdmemRealloc(void *ptr, long size, const char *file, int line);
// A copy of str; null for a null str or without memory.
[[nodiscard]] char *vdmemStrdup(const char *str, const char *file, int line);
// Frees a block; null (and, under the memory trace, an unknown or freed
// pointer) is logged and left alone.
void vdmemFree(void *ptr, const char *file, int line);
// Frees every segment and direct block, held or not, and ends the lock.
void vdmemTerm();
// Walks the heap, logging blocks whose tags were overwritten and stopping
// the program on broken segment links; 0.
int vdmemValidate();
// The heap walk of vdmemValidate with hex dumps of busy and/or free blocks
// (written under MEMDETAIL).
int vdmemDumpHeap(int dumpBusy, int dumpFree);

// Out-of-memory hooks of a front end. The handler's result: 1 gives up (null),
// 2 calls the termination function and retries, anything else retries.
typedef int (*VdmemOutOfMemHandler)();
typedef void (*VdmemOutOfMemTerm)();
void vdmemSetOutOfMemHandler(VdmemOutOfMemHandler handler);
void vdmemSetOutOfMemTerm(VdmemOutOfMemTerm term);

// The six counters, in their order. The two totals are computed by
// validation only.
struct VdmemStats {
  long totalAllocated;
  long totalFree;
  long segments;
  long directBlocks;
  long maxSegments;
  long maxDirectBlocks;
};
void vdmemGetStats(VdmemStats *stats);

#define VDMEM_ALLOC(size) vdmemAlloc((long)(size), __FILE__, __LINE__)
#define VDMEM_CALLOC(count, size) vdmemCalloc((long)(count), (long)(size), __FILE__, __LINE__)
#define VDMEM_REALLOC(ptr, size) vdmemRealloc((ptr), (long)(size), __FILE__, __LINE__)
#define VDMEM_STRDUP(str) vdmemStrdup((str), __FILE__, __LINE__)
#define VDMEM_FREE(ptr) vdmemFree((ptr), __FILE__, __LINE__)
