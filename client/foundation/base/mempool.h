// Memory pools: arenas addressed by a small integer handle. Callers carve
// many small pieces from a pool and free them all at once with the pool.
// The pool table and the chunks come from the Win32 global heap, not from
// the tracked allocator.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MEMPOOL_INVALID = -1;
constexpr int MEMPOOL_TABLE_ENTRIES = 512;  // entry 0 is never handed out

// Message numbers of this module (texts live in the message repository).
// Their inserts are passed as int, or as const char * for a text.
constexpr int MSG_POOL_TABLE_NO_MEMORY = 21150;
constexpr int MSG_POOL_CREATED = 21151;        // handle, incSize
constexpr int MSG_POOL_TABLE_FULL = 21152;
constexpr int MSG_POOL_BAD_HANDLE = 21153;     // handle
constexpr int MSG_POOL_DESTROYED = 21154;      // handle, 32
constexpr int MSG_POOL_BAD_SIZE = 21155;       // handle
constexpr int MSG_POOL_ALLOC_FAILED = 21157;   // handle, size
constexpr int MSG_POOL_ALLOCATED = 21158;      // size, handle
constexpr int MSG_POOL_STRDUP_FAILED = 21159;  // string, handle
constexpr int MSG_POOL_STATS_HEAD = 21161;     // incSize, 45
constexpr int MSG_POOL_STATS_CHUNK = 21162;    // chunk number, data size, free bytes
constexpr int MSG_POOL_STATS_TOTAL = 21163;    // bytes with headers, data, free, handed out

// One chunk of a pool: a 16-byte header, then the data. Pieces are handed
// out from the front of the data.
struct MemPoolChunk {
  uint32_t handedOut;
  uint32_t freeBytes;
  MemPoolChunk *next;
};

// Starts with no table, forgetting one that exists (its pools are lost,
// not freed: call mempoolDestroyAll first); always 0.
int mempoolInit();
// A new empty pool growing by incrementKB (small values: a default size):
// its handle, or MEMPOOL_INVALID when the table is full, cannot be made, or
// the increment is out of range. The caller destroys it.
[[nodiscard]] int mempoolCreate(int incrementKB);
// Data bytes of the ordinary chunks of destroyed pools kept for the next
// pools of the same increment (mempoolDestroy): enough for the lists of a
// folder of some 20,000 entries, which a walk makes and destroys folder
// after folder.
constexpr long MEMPOOL_SPARE_LIMIT = 8L * 1024 * 1024;

// Frees the pool with every piece carved from it; a bad handle is logged
// and ignored. Up to MEMPOOL_SPARE_LIMIT bytes of ordinary chunks are kept
// for the next pools of the same increment rather than given back to the
// heap.
void mempoolDestroy(int handle);
// Frees every pool, the kept chunks and the table, and ends the lock.
void mempoolDestroyAll();
// A piece of size bytes owned by the pool (never freed alone); null for a
// size <= 0 or without memory. Every call that takes a handle stops the
// program for a handle that is not a live pool.
void *mempoolAlloc(int handle, long size);
// A copy of str in the pool; "" gives one shared static empty string that
// must never be written.
[[nodiscard]] char *mempoolStrdup(int handle, const char *str);
// The pool's shared id and its chunk list (owned by the pool).
[[nodiscard]] int32_t mempoolGetSharedId(int handle);
[[nodiscard]] MemPoolChunk *mempoolGetChunkList(int handle);

// The number of table entries (512 once the table exists, else 0).
[[nodiscard]] int mempoolEntryCount();

// For tests only: the nth request (counted from 1) of exactly size bytes
// from now on fails as though no chunk could be had, and its pool runs out
// as it would. Size 0 turns it off; it also goes off once it has failed one.
void mempoolFailRequest(long size, int nth = 1);
// For tests only: whether the request set with mempoolFailRequest has failed.
[[nodiscard]] bool mempoolRequestFailed();

// The Win32 global heap as the pools use it. The caller's source file and
// line are taken but not used on this platform; a zero-filled block of
// count x size bytes is refused when the product overflows; freeing a null
// pointer does nothing.
void *psGlobalAlloc(size_t bytes, const char *file, int line);
void *psGlobalCalloc(size_t count, size_t size, const char *file, int line);
void psGlobalFree(void *mem, const char *file, int line);
