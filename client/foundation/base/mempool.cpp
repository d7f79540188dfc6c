// Memory pools. Owns the pool table (512 entries, entry 0 never used), the
// free-entry list, every pool's chunk list, the spare chunks kept from
// destroyed pools and the out-of-memory latch. A
// pool's chunks stay sorted by descending free bytes; pieces are never freed
// one by one, only with the whole pool. A bad handle in an allocation or a
// look-up stops the program; a bad handle in a destroy is only reported.

#include "mempool.h"

#include "trace.h"
#include "vdassert.h"
#include "vdmem.h"
#include "vdpoison.h"
#include "winmem.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct MemPoolEntry {
  int32_t incSize;           // chunk size in bytes; 0 while the entry is free
  int32_t defaultDataSize;   // data bytes of an ordinary chunk
  MemPoolChunk *chunks;      // first chunk (most free bytes), or the sentinel
  MemPoolEntry *nextFree;    // while on the free list
  int32_t sharedId;          // never set here: stays 0 from the zeroed table
  int32_t outOfMemory;       // a chunk could not be had: allocations fail at once
  int32_t handle;            // the entry's own index
};

constexpr long kChunkHead = sizeof(MemPoolChunk);
static_assert(kChunkHead == 16, "chunk data begins 16 bytes into the area");
// Pieces are rounded to the pointer width so that every piece is aligned for
// the records callers keep in it.
constexpr long kPieceAlign = 8;
constexpr int kMinIncrementForKB = 2;
constexpr int32_t kSmallIncSize = 2048;
// A piece must fit a chunk whose sizes are 32-bit counters; a larger request
// is a chunk that cannot be had.
constexpr long kMaxPiece = static_cast<long>(UINT32_MAX) - kChunkHead - kPieceAlign;
// Constant inserts of the destroy and statistics messages.
constexpr int kDestroyInsert = 32;
constexpr int kStatsInsert = 45;

// The request mempoolFailRequest names: its size, how many requests of that
// size are still to pass, and whether it has failed.
long g_failSize = 0;
int g_failCountdown = 0;
bool g_failed = false;

// Ordinary chunks of destroyed pools, kept for the next pool of the same
// increment instead of going back to the heap: a walk makes and destroys
// pools for every folder it lists, and the C library would otherwise give
// the memory back to the kernel at each folder and fault it in again at the
// next. Linked through their headers, at most MEMPOOL_SPARE_LIMIT data
// bytes: a large folder's lists serve the next large folder's, and what is
// kept never takes memory beyond what the largest folder took.
constexpr long kSpareLimit = MEMPOOL_SPARE_LIMIT;
MemPoolChunk *g_spare = nullptr;
long g_spareBytes = 0;

MemPoolEntry *g_table = nullptr;
MemPoolEntry *g_freeList = nullptr;
int PoolEntryCount = 0;
MemPoolChunk g_sentinel = {0, 0, nullptr};
int g_latch = 0;
psMutex g_poolLock;
char g_emptyString[1] = {'\0'};

class PoolLock {
 public:
  PoolLock() { psMutexLock(&g_poolLock); }
  ~PoolLock() { psMutexUnlock(&g_poolLock); }
  PoolLock(const PoolLock &) = delete;
  PoolLock &operator=(const PoolLock &) = delete;
};

// Checked in every build: a piece from a dead pool would be memory nobody
// owns, and a dead pool's chunks are gone.
MemPoolEntry *checkedPool(int handle) {
  VD_CHECK(handle >= 1);
  VD_CHECK(handle < PoolEntryCount);
  MemPoolEntry *poolP = &g_table[handle];
  VD_CHECK(poolP->incSize > 0);
  return poolP;
}

// A kept chunk of exactly dataSize data bytes, taken off the spare list;
// null when there is none. Its data is still poisoned.
VD_NOASAN MemPoolChunk *takeSpare(long dataSize) {
  for (MemPoolChunk **link = &g_spare; *link; link = &(*link)->next) {
    MemPoolChunk *c = *link;
    if (static_cast<long>(c->freeBytes) != dataSize) continue;
    *link = c->next;
    g_spareBytes -= dataSize;
    return c;
  }
  return nullptr;
}

// Keeps an ordinary chunk of a destroyed pool for reuse while the spare
// list has room; false when the caller must free it.
VD_NOASAN bool keepSpare(MemPoolChunk *c, long dataSize) {
  if (g_spareBytes + dataSize > kSpareLimit) return false;
  c->handedOut = 0;
  c->freeBytes = static_cast<uint32_t>(dataSize);
  c->next = g_spare;
  g_spare = c;
  g_spareBytes += dataSize;
  VD_POISON(reinterpret_cast<char *>(c) + kChunkHead, dataSize);
  return true;
}

VD_NOASAN void freeSpares() {
  while (MemPoolChunk *c = g_spare) {
    g_spare = c->next;
    VD_UNPOISON(c, kChunkHead + static_cast<long>(c->freeBytes));
    psGlobalFree(c, __FILE__, __LINE__);
  }
  g_spareBytes = 0;
}

VD_NOASAN MemPoolChunk *newChunk(MemPoolEntry *pool, long n) {
  long dataSize = n >= pool->defaultDataSize ? n : pool->defaultDataSize;
  auto *c = dataSize == pool->defaultDataSize ? takeSpare(dataSize) : nullptr;
  if (!c) c = static_cast<MemPoolChunk *>(psGlobalAlloc(static_cast<size_t>(dataSize + kChunkHead), __FILE__, __LINE__));
  if (!c) return nullptr;
  c->handedOut = 0;
  c->freeBytes = static_cast<uint32_t>(dataSize);
  c->next = pool->chunks;
  pool->chunks = c;
  // The data is poisoned until handed out; the header stays readable, since
  // the chunk list is handed to callers.
  VD_POISON(reinterpret_cast<char *>(c) + kChunkHead, dataSize);
  return c;
}

// Puts the head chunk back into descending order of free bytes after it was
// carved from: behind the last chunk with strictly more free bytes.
VD_NOASAN void resortChunk(MemPoolChunk **link, MemPoolChunk *c) {
  if (!c->next || c->freeBytes >= c->next->freeBytes) return;
  *link = c->next;
  MemPoolChunk *at = c->next;
  while (at->next && at->next->freeBytes > c->freeBytes) at = at->next;
  c->next = at->next;
  at->next = c;
}

// No chunk can be had: the pool fails at once until memory comes back.
void *runOut(MemPoolEntry *pool) {
  pool->outOfMemory = 1;
  g_latch = 1;
  return nullptr;
}

// Whether this request is the one a test asked to fail.
bool failThisRequest(long size) {
  if (g_failSize == 0 || size != g_failSize || --g_failCountdown > 0) return false;
  g_failSize = 0;
  g_failed = true;
  return true;
}

VD_NOASAN void *carve(MemPoolEntry *pool, long size) {
  if (pool->outOfMemory) return nullptr;
  if (failThisRequest(size)) return runOut(pool);
  if (size > kMaxPiece) return runOut(pool);
  long n = size < kPieceAlign ? kPieceAlign : (size + kPieceAlign - 1) & ~(kPieceAlign - 1);
  MemPoolChunk **link = &pool->chunks;
  MemPoolChunk *c = pool->chunks;
  if (c->freeBytes < n) {
    c = newChunk(pool, n);
    if (!c) return runOut(pool);
  } else {
    // The fullest chunk that still fits.
    while (c->next && c->next->freeBytes >= n) {
      link = &c->next;
      c = c->next;
    }
  }
  char *piece = reinterpret_cast<char *>(c) + kChunkHead + c->handedOut;
  c->handedOut += static_cast<uint32_t>(n);
  c->freeBytes -= static_cast<uint32_t>(n);
  resortChunk(link, c);
  VD_UNPOISON(piece, size);
  return piece;
}

VD_NOASAN void writeStats(MemPoolEntry *pool) {
  trPrintMsg(__FILE__, __LINE__, MSG_POOL_STATS_HEAD, static_cast<int>(pool->incSize),
             kStatsInsert);
  long total = 0, data = 0, freeBytes = 0, handed = 0;
  int number = 0;
  for (MemPoolChunk *c = pool->chunks; c != &g_sentinel; c = c->next) {
    long size = static_cast<long>(c->handedOut) + c->freeBytes;
    trPrintMsg(__FILE__, __LINE__, MSG_POOL_STATS_CHUNK, ++number, static_cast<int>(size),
               static_cast<int>(c->freeBytes));
    total += size + kChunkHead;
    data += size;
    freeBytes += c->freeBytes;
    handed += c->handedOut;
  }
  trPrintMsg(__FILE__, __LINE__, MSG_POOL_STATS_TOTAL, static_cast<int>(total),
             static_cast<int>(data), static_cast<int>(freeBytes), static_cast<int>(handed));
}

VD_NOASAN void releasePool(MemPoolEntry *pool) {
  MemPoolChunk *c = pool->chunks;
  while (c != &g_sentinel) {
    MemPoolChunk *next = c->next;
    const long dataSize = static_cast<long>(c->handedOut) + c->freeBytes;
    if (dataSize != pool->defaultDataSize || !keepSpare(c, dataSize)) {
      VD_UNPOISON(c, kChunkHead + dataSize);
      psGlobalFree(c, __FILE__, __LINE__);
    }
    c = next;
  }
  pool->chunks = &g_sentinel;
  pool->incSize = 0;
  pool->defaultDataSize = 0;
  pool->nextFree = g_freeList;
  g_freeList = pool;
  if (g_latch) {
    // Memory came back: every pool that ran out may try again.
    for (int i = 1; i < PoolEntryCount; i++) g_table[i].outOfMemory = 0;
    g_latch = 0;
  }
}

}  // namespace

int mempoolInit() {
  psMutexInit(&g_poolLock);
  g_table = nullptr;
  g_freeList = nullptr;
  PoolEntryCount = 0;
  g_sentinel = {0, 0, nullptr};
  g_latch = 0;
  return 0;
}

int mempoolCreate(int incrementKB) {
  PoolLock lock;
  if (!g_freeList && g_table) {
    if (TR_MEMORY) trPrintMsg(__FILE__, __LINE__, MSG_POOL_TABLE_FULL);
    return MEMPOOL_INVALID;
  }
  // The default data size shrinks by 4 bytes per KB of increment; an
  // increment whose sizes do not fit the entry's 32-bit fields is refused.
  const int64_t incSize = incrementKB >= kMinIncrementForKB ? int64_t{incrementKB} * 1024
                                                            : kSmallIncSize;
  const int64_t dataSize = ((incSize - 13) & ~int64_t{3}) - 4 * int64_t{incrementKB};
  if (incSize > INT32_MAX || dataSize <= 0 || dataSize > INT32_MAX) return MEMPOOL_INVALID;
  if (!g_table) {
    g_table = static_cast<MemPoolEntry *>(
        psGlobalCalloc(MEMPOOL_TABLE_ENTRIES, sizeof(MemPoolEntry), __FILE__, __LINE__));
    if (!g_table) {
      trLogMsg(__FILE__, __LINE__, TF_MEMORY, MSG_POOL_TABLE_NO_MEMORY);
      return MEMPOOL_INVALID;
    }
    PoolEntryCount = MEMPOOL_TABLE_ENTRIES;
    for (int i = 1; i < PoolEntryCount; i++) {
      g_table[i].handle = i;
      g_table[i].chunks = &g_sentinel;
      g_table[i].nextFree = i + 1 < PoolEntryCount ? &g_table[i + 1] : nullptr;
    }
    g_freeList = &g_table[1];
  }
  MemPoolEntry *pool = g_freeList;
  g_freeList = pool->nextFree;
  pool->nextFree = nullptr;
  pool->incSize = static_cast<int32_t>(incSize);
  pool->defaultDataSize = static_cast<int32_t>(dataSize);
  pool->chunks = &g_sentinel;
  pool->outOfMemory = 0;
  if (TR_MEMORY)
    trPrintMsg(__FILE__, __LINE__, MSG_POOL_CREATED, pool->handle, static_cast<int>(pool->incSize));
  return pool->handle;
}

void mempoolDestroy(int handle) {
  PoolLock lock;
  if (handle < 1 || handle >= PoolEntryCount || g_table[handle].incSize <= 0) {
    trLogMsg(__FILE__, __LINE__, TF_MEMORY, MSG_POOL_BAD_HANDLE, handle);
    return;
  }
  MemPoolEntry *pool = &g_table[handle];
  if (TR_MEMORY) {
    trPrintMsg(__FILE__, __LINE__, MSG_POOL_DESTROYED, handle, kDestroyInsert);
    writeStats(pool);
  }
  releasePool(pool);
}

void mempoolDestroyAll() {
  {
    PoolLock lock;
    for (int i = 1; i < PoolEntryCount; i++)
      if (g_table[i].incSize != 0) releasePool(&g_table[i]);
    freeSpares();
    psGlobalFree(g_table, __FILE__, __LINE__);
    g_table = nullptr;
    g_freeList = nullptr;
    PoolEntryCount = 0;
  }
  psMutexDestroy(&g_poolLock);
}

void *mempoolAlloc(int handle, long size) {
  PoolLock lock;
  MemPoolEntry *pool = checkedPool(handle);
  if (size <= 0) {
    trLogMsg(__FILE__, __LINE__, TF_MEMORY, MSG_POOL_BAD_SIZE, handle);
    return nullptr;
  }
  void *piece = carve(pool, size);
  if (piece) {
    if (TR_MEMORY)
      trPrintMsg(__FILE__, __LINE__, MSG_POOL_ALLOCATED, static_cast<int>(size), handle);
  } else if (TR_MEMORY || TR_GENERAL) {
    trPrintMsg(__FILE__, __LINE__, MSG_POOL_ALLOC_FAILED, handle,
               static_cast<int>(size > INT32_MAX ? INT32_MAX : size));
  }
  return piece;
}

char *mempoolStrdup(int handle, const char *str) {
  PoolLock lock;
  MemPoolEntry *pool = checkedPool(handle);
  size_t len = str ? std::strlen(str) : 0;
  if (len == 0) return g_emptyString;
  auto *copy = static_cast<char *>(carve(pool, static_cast<long>(len + 1)));
  if (!copy) {
    if (TR_MEMORY || TR_GENERAL)
      // The text may be a password: only its length reaches the trace.
      trPrintMsg(__FILE__, __LINE__, MSG_POOL_STRDUP_FAILED, static_cast<int>(len), handle);
    return nullptr;
  }
  std::memcpy(copy, str, len + 1);
  return copy;
}

int32_t mempoolGetSharedId(int handle) {
  PoolLock lock;
  return checkedPool(handle)->sharedId;
}

MemPoolChunk *mempoolGetChunkList(int handle) {
  PoolLock lock;
  return checkedPool(handle)->chunks;
}

int mempoolEntryCount() {
  PoolLock lock;
  return PoolEntryCount;
}

void mempoolFailRequest(long size, int nth) {
  PoolLock lock;
  g_failSize = size > 0 && nth > 0 ? size : 0;
  g_failCountdown = nth;
  g_failed = false;
}

bool mempoolRequestFailed() {
  PoolLock lock;
  return g_failed;
}

void *psGlobalAlloc(size_t bytes, const char *, int) { return GlobalAlloc(GMEM_FIXED, bytes); }

void *psGlobalCalloc(size_t count, size_t size, const char *, int) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return GlobalAlloc(GPTR, bytes);
}

void psGlobalFree(void *mem, const char *, int) {
  if (mem) GlobalFree(mem);
}
