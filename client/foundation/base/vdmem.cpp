// Tracked allocation. Owns the segment list, the direct-block list, the
// free-block index, the statistics and the memory lock. Every block inside a
// segment is headed by an 8-byte boundary tag; segments tile exactly and two
// free blocks are never neighbours. Corruption found while allocating or
// freeing stops the program (these checks are never compiled out); bad calls
// from callers are only reported and never touch the heap.

#include "vdmem.h"

#include "trace.h"
#include "vdpoison.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Lock wrappers ----

int psNoLocking = 1;

int psMutexInit(psMutex *mutex, void *) {
  if (!psNoLocking) InitializeCriticalSection(mutex);
  return 0;
}
int psMutexDestroy(psMutex *mutex) {
  if (!psNoLocking) DeleteCriticalSection(mutex);
  return 0;
}
int psMutexLock(psMutex *mutex) {
  if (!psNoLocking) EnterCriticalSection(mutex);
  return 0;
}
int psMutexUnlock(psMutex *mutex) {
  if (!psNoLocking) LeaveCriticalSection(mutex);
  return 0;
}

namespace {

// ---- Layouts ----

// The boundary tag in front of every block of a segment, of the end mark and
// of a direct block's data.
struct CBlkHead {
  uint16_t magic;     // CB_MAGVAL busy, FB_MAGVAL free
  uint16_t prevFree;  // size of the block before when that one is free, else 0
  int32_t bSize;      // free: total size; busy: -total size; direct: 0; end mark: EMark
};
static_assert(sizeof(CBlkHead) == 8, "the boundary tag is 8 bytes");

// The links of a free block on the list of its exact size. A list is
// circular through its head; the first block's prev is left stale.
struct FreeLink {
  FreeLink *next;
  FreeLink *prev;
};

// A free block keeps its list links right after its tag.
struct FreeBlk {
  CBlkHead tag;
  FreeLink link;
};

struct MemSegment {
  MemSegment *next;
  MemSegment *prev;
  // the blocks, then the end mark
};

struct MemDirectBlock {
  uintptr_t lead;  // unused
  size_t total;    // the whole heap area, header included
  MemDirectBlock *next;
  MemDirectBlock *prev;
  CBlkHead tag;    // {CB_MAGVAL, 0, 0}: bSize 0 marks a direct block
};

constexpr long kTag = sizeof(CBlkHead);
// The smallest free block: a tag and two links. A split leaves a free rest
// only when it can hold one; on this 64-bit build that is 24 bytes.
constexpr long kMinFree = sizeof(FreeBlk);
constexpr long kSplitWhole = 16;             // a rest of 16 or less goes with the block
constexpr long kSegHead = sizeof(MemSegment);
constexpr long kSegFree = VD_SEG_SIZE + kTag;  // the single free block of a new segment
constexpr long kSegArea = (kSegHead + kSegFree + kTag + 3) & ~3L;
constexpr long kDirectHead = sizeof(MemDirectBlock);
constexpr long kDirectShrinkKeep = 1024;
constexpr int kReleaseLimit = 2;
// A request above this cannot be rounded and headed without overflow; the
// runtime heap could not give it anyway.
constexpr long kMaxRequest = LONG_MAX / 2;

static_assert(kMinFree == 24, "list links are pointer-sized");
static_assert(kSegHead % VD_ALIGN == 0 && kDirectHead % VD_ALIGN == 0,
              "block data stays aligned");
static_assert(kSegFree <= 0xFFFF, "prevFree holds any segment block size");
static_assert(kSplitWhole + VD_ALIGN >= kMinFree, "a split rest can hold a free block");
static_assert(VD_MIN_REQUEST + kTag >= kMinFree, "every block can become a free block");

// The free-block index. Every size a segment block can have (a multiple of
// VD_ALIGN up to a whole segment) has its own list, newest block first, so
// equal sizes are taken last in, first out. A bit per size says the list is
// not empty, and a summary bit per 64 sizes says that word of bits is not
// zero: the smallest free size at or above any size is found with two or
// three word scans, and inserting or removing a block touches only its list
// neighbours. The 128 bins are no longer lists; they remain the rule that
// decides between the request's own size range, the hint and the next range
// (findBlock).
constexpr int kClassCount = static_cast<int>(kSegFree / VD_ALIGN) + 1;
constexpr int kClassWords = (kClassCount + 63) / 64;
constexpr int kSummaryWords = (kClassWords + 63) / 64;
constexpr int kFirstClass = static_cast<int>(kMinFree / VD_ALIGN);
constexpr int kNoClass = -1;
static_assert(kSegFree % VD_ALIGN == 0 && kMinFree % VD_ALIGN == 0,
              "every segment block size has a list");

// ---- State ----

FreeLink g_lists[kClassCount];     // heads: list k holds the free blocks of size k * VD_ALIGN
uint64_t g_classBits[kClassWords];  // bit k: list k not empty
uint64_t g_summary[kSummaryWords];  // bit w: g_classBits[w] not zero
FreeBlk g_dummy;  // size 0: the hint when there is none
FreeBlk *g_hint = &g_dummy;
MemSegment g_segHead;
MemDirectBlock g_direct;
bool g_headsReady = false;

long g_totalAllocated, g_totalFree, g_segments, g_directBlocks, g_maxSegments, g_maxDirect;
int g_releaseLimit = kReleaseLimit;

const char *g_curFile = "";
int g_curLine = 0;
psMutex g_memLock;

VdmemOutOfMemHandler g_oomHandler = nullptr;
VdmemOutOfMemTerm g_oomTerm = nullptr;

// ---- Corruption checks: stop the program ----

[[noreturn]] void corrupt(const char *what, const char *srcFile, int srcLine) {
  std::fprintf(stderr, "%s:%d: heap check failed: %s (caller %s line %d)\n", srcFile, srcLine,
               what, g_curFile, g_curLine);
  std::fflush(stderr);
  std::abort();
}
#define VD_CHECK(cond) \
  do { \
    if (!(cond)) corrupt(#cond, __FILE__, __LINE__); \
  } while (0)

// ---- Small helpers ----

long roundRequest(long size) {
  if (size < VD_MIN_REQUEST) return VD_MIN_REQUEST;
  return (size + VD_ALIGN - 1) & ~(VD_ALIGN - 1);
}

int binIndex(long s) {
  long i = (s - 4) >> 2;
  if (i >= 96) {
    i = (i >> 9) + 96;
    if (i > 127) i = 127;
  }
  return static_cast<int>(i);
}

inline CBlkHead *tagOf(void *data) {
  return reinterpret_cast<CBlkHead *>(static_cast<char *>(data) - kTag);
}
inline void *dataOf(CBlkHead *tag) { return reinterpret_cast<char *>(tag) + kTag; }
inline CBlkHead *tagAt(void *base, long offset) {
  return reinterpret_cast<CBlkHead *>(static_cast<char *>(base) + offset);
}
inline MemDirectBlock *directOf(void *data) {
  return reinterpret_cast<MemDirectBlock *>(static_cast<char *>(data) - kDirectHead);
}
inline CBlkHead *firstBlock(MemSegment *seg) {
  return reinterpret_cast<CBlkHead *>(reinterpret_cast<char *>(seg) + kSegHead);
}
inline char *segmentEnd(MemSegment *seg) {
  return reinterpret_cast<char *>(seg) + kSegHead + kSegFree;
}

VD_NOASAN void resetBins() {
  for (FreeLink &head : g_lists) head.next = head.prev = &head;
  for (uint64_t &w : g_classBits) w = 0;
  for (uint64_t &w : g_summary) w = 0;
  g_dummy.tag = {0, 0, 0};
  g_dummy.link.next = g_dummy.link.prev = nullptr;
  g_hint = &g_dummy;
}

void resetLists() {
  g_segHead.next = g_segHead.prev = &g_segHead;
  g_direct.lead = 0;
  g_direct.total = 0;
  g_direct.next = g_direct.prev = &g_direct;
  g_direct.tag = {CB_MAGVAL, 0, 0};
}

// An allocator that holds nothing: empty bins and lists, counters at zero.
void startEmpty() {
  resetBins();
  resetLists();
  g_totalAllocated = g_totalFree = g_segments = g_directBlocks = g_maxSegments = g_maxDirect = 0;
  g_releaseLimit = kReleaseLimit;
}

void ensureHeads() {
  if (g_headsReady) return;
  resetBins();
  resetLists();
  g_headsReady = true;
}

// Holds the memory lock and names the caller for the duration of a call.
class MemCall {
 public:
  MemCall(const char *file, int line) {
    psMutexLock(&g_memLock);
    ensureHeads();
    g_curFile = file ? file : "";
    g_curLine = line;
  }
  ~MemCall() {
    g_curFile = "";
    g_curLine = 0;
    psMutexUnlock(&g_memLock);
  }
  MemCall(const MemCall &) = delete;
  MemCall &operator=(const MemCall &) = delete;
};

// ---- Free-block index ----

inline int classOf(long size) {
  return static_cast<int>(static_cast<unsigned long>(size) / VD_ALIGN);
}

inline FreeBlk *blockOf(FreeLink *link) {
  return reinterpret_cast<FreeBlk *>(reinterpret_cast<char *>(link) - offsetof(FreeBlk, link));
}

inline bool classMarked(int k) {
  int w = k >> 6;
  return ((g_summary[w >> 6] >> (w & 63)) & 1u) && ((g_classBits[w] >> (k & 63)) & 1u);
}

inline void markClass(int k) {
  int w = k >> 6;
  g_classBits[w] |= uint64_t{1} << (k & 63);
  g_summary[w >> 6] |= uint64_t{1} << (w & 63);
}

inline void unmarkClass(int k) {
  int w = k >> 6;
  g_classBits[w] &= ~(uint64_t{1} << (k & 63));
  if (!g_classBits[w]) g_summary[w >> 6] &= ~(uint64_t{1} << (w & 63));
}

// The smallest size class at or above k whose list is not empty.
int nextClass(int k) {
  int w = k >> 6;
  uint64_t bits = g_classBits[w] & (~uint64_t{0} << (k & 63));
  if (bits) return (w << 6) + __builtin_ctzll(bits);
  if (++w >= kClassWords) return kNoClass;
  int sw = w >> 6;
  uint64_t words = g_summary[sw] & (~uint64_t{0} << (w & 63));
  while (!words) {
    if (++sw >= kSummaryWords) return kNoClass;
    words = g_summary[sw];
  }
  w = (sw << 6) + __builtin_ctzll(words);
  return (w << 6) + __builtin_ctzll(g_classBits[w]);
}

// Inserting puts the block in front of the blocks of its size, so the newest
// of equal blocks is found first. A block larger than the hint becomes the
// hint.
VD_NOASAN void binInsert(FreeBlk *b) {
  VD_POISON(b, b->tag.bSize);
  int k = classOf(b->tag.bSize);
  FreeLink *head = &g_lists[k];
  FreeLink *first = head->next;
  b->link.next = first;
  b->link.prev = head;
  first->prev = &b->link;
  head->next = &b->link;
  markClass(k);
  if (b->tag.bSize > g_hint->tag.bSize) g_hint = b;
}

// Removal takes the block's size as it was inserted and resets the hint.
// The back link of a list's first block is never read (its list head points
// at it), so taking the first block leaves the next one's back link as it
// is: the commonest removal touches no other block.
VD_NOASAN void binRemove(FreeBlk *b) {
  int k = classOf(b->tag.bSize);
  FreeLink *head = &g_lists[k];
  if (head->next == &b->link) {
    head->next = b->link.next;
    if (head->next == head) unmarkClass(k);
  } else {
    b->link.prev->next = b->link.next;
    b->link.next->prev = b->link.prev;
  }
  g_hint = &g_dummy;
}

// A free block's list links agree with its neighbours: the one after it
// points back at it, and the one before it (or, for the first block, its
// list head) points at it.
VD_NOASAN bool linksAgree(FreeBlk *b, long size) {
  if (size > kSegFree) return false;  // no list holds a block that large
  const FreeLink *head = &g_lists[classOf(size)];
  if (b->link.next->prev != &b->link) return false;
  return head->next == &b->link || b->link.prev->next == &b->link;
}

// A free block of at least n bytes: the smallest one in n's own bin that
// holds n; else the hint when it holds n; else the smallest one of the next
// bin that is not empty. Among blocks of the same size the newest is taken.
// The smallest listed size at or above n answers both the first and the
// last question: any size above n's bin is larger than every size in it.
// The block's size comes with it, from its list, so the caller can reach
// the block's far end without waiting to read its tag.
VD_NOASAN FreeBlk *findBlock(long n, long *size) {
  if (n > kSegFree) return nullptr;  // no segment block is that large
  int k = nextClass(classOf(n));
  *size = static_cast<long>(k) * VD_ALIGN;
  if (k != kNoClass && binIndex(*size) == binIndex(n)) return blockOf(g_lists[k].next);
  if (g_hint->tag.bSize >= n) {
    *size = g_hint->tag.bSize;
    return g_hint;
  }
  if (k == kNoClass) return nullptr;
  return blockOf(g_lists[k].next);
}

// ---- Runtime heap ----

// The runtime heap's realloc (a fresh area when area is null); while it
// fails, the front end's out-of-memory handler decides what happens.
void *runtimeResize(void *area, size_t bytes) {
  for (;;) {
    void *p = std::realloc(area, bytes);
    if (p) return p;
    if (!g_oomHandler) return nullptr;
    int decision = g_oomHandler();
    if (decision == 1) return nullptr;
    if (decision == 2 && g_oomTerm) g_oomTerm();
  }
}

void *runtimeGet(size_t bytes) { return runtimeResize(nullptr, bytes); }

// ---- Segments and direct blocks ----

// The leak checker ignores pointers it finds in poisoned memory. The list
// links in the head of a segment and of a direct block are what make a held
// segment or block reachable (from the third one on, nothing else points at
// it), so they stay unpoisoned; the rest of the area is poisoned as usual.
void poisonSegment(MemSegment *seg) {
  VD_POISON(firstBlock(seg), kSegArea - kSegHead);
  (void)seg;
}

VD_NOASAN void poisonDirect(MemDirectBlock *d, size_t total) {
  VD_POISON(d, total);
  VD_UNPOISON(&d->next, sizeof d->next + sizeof d->prev);
  (void)d;
  (void)total;
}

VD_NOASAN bool newSegment() {
  auto *seg = static_cast<MemSegment *>(runtimeGet(kSegArea));
  if (!seg) return false;
  seg->next = g_segHead.next;
  seg->prev = &g_segHead;
  g_segHead.next->prev = seg;
  g_segHead.next = seg;
  if (++g_segments > g_maxSegments) g_maxSegments = g_segments;
  auto *fb = reinterpret_cast<FreeBlk *>(firstBlock(seg));
  fb->tag = {FB_MAGVAL, 0, static_cast<int32_t>(kSegFree)};
  *tagAt(fb, kSegFree) = {CB_MAGVAL, static_cast<uint16_t>(kSegFree), static_cast<int32_t>(EMark)};
  poisonSegment(seg);
  binInsert(fb);
  return true;
}

VD_NOASAN void unlinkSegment(MemSegment *seg) {
  VD_CHECK(seg->next->prev == seg && seg->prev->next == seg);
  seg->prev->next = seg->next;
  seg->next->prev = seg->prev;
  g_segments--;
}

VD_NOASAN void *directAlloc(long r) {
  size_t total = static_cast<size_t>(r) + kDirectHead;
  auto *d = static_cast<MemDirectBlock *>(runtimeGet(total));
  if (!d) return nullptr;
  d->lead = 0;
  d->total = total;
  d->next = g_direct.next;
  d->prev = &g_direct;
  g_direct.next->prev = d;
  g_direct.next = d;
  d->tag = {CB_MAGVAL, 0, 0};
  if (++g_directBlocks > g_maxDirect) g_maxDirect = g_directBlocks;
  poisonDirect(d, total);
  return d + 1;
}

VD_NOASAN void unlinkDirect(MemDirectBlock *d) {
  VD_CHECK(d->next->prev == d && d->prev->next == d);
  d->prev->next = d->next;
  d->next->prev = d->prev;
  g_directBlocks--;
}

VD_NOASAN void directFree(MemDirectBlock *d) {
  unlinkDirect(d);
  d->tag.magic = 0;  // a second free of the pointer meets no busy tag
  VD_UNPOISON(d, d->total);
  std::free(d);
}

// Resizes a direct block's heap area to hold s data bytes; null leaves the
// block as it was.
VD_NOASAN void *directResize(MemDirectBlock *d, long s) {
  VD_CHECK(d->next->prev == d && d->prev->next == d);
  size_t oldTotal = d->total;
  size_t total = static_cast<size_t>(s) + kDirectHead;
  VD_UNPOISON(d, oldTotal);
  auto *nd = static_cast<MemDirectBlock *>(runtimeResize(d, total));
  if (!nd) {
    poisonDirect(d, oldTotal);
    return nullptr;
  }
  nd->total = total;
  nd->next->prev = nd;
  nd->prev->next = nd;
  poisonDirect(nd, total);
  return nd + 1;
}

// Usable bytes of a busy block.
VD_NOASAN long capacityOf(void *data) {
  CBlkHead *t = tagOf(data);
  if (t->bSize == 0) return static_cast<long>(directOf(data)->total) - kDirectHead;
  return -static_cast<long>(t->bSize) - kTag;
}

// Hands the first `size` bytes of a busy block to the caller; the rest of
// its capacity stays poisoned.
VD_NOASAN void exposeBlock(void *data, long size) {
  VD_POISON(data, capacityOf(data));
  VD_UNPOISON(data, size);
  (void)data;
  (void)size;
}

VD_NOASAN void copyData(void *dst, void *src, long n) {
  VD_UNPOISON(src, n);
  VD_UNPOISON(dst, n);
  std::memcpy(dst, src, static_cast<size_t>(n));
}

// ---- Allocation and free ----

VD_NOASAN void *allocBlock(long r) {
  long n = r + kTag;
  long size = 0;
  FreeBlk *b = findBlock(n, &size);
  if (!b) {
    if (r > VD_SEG_SIZE) return directAlloc(r);
    if (!newSegment()) return nullptr;
    b = reinterpret_cast<FreeBlk *>(firstBlock(g_segHead.next));
    size = kSegFree;
  }
  // The far end is written below; start fetching it alongside the tag.
  __builtin_prefetch(reinterpret_cast<char *>(b) + size - n, 1);
  VD_CHECK(b->tag.magic == FB_MAGVAL && b->tag.bSize == size);
  VD_CHECK(size >= n && size <= kSegFree);
  CBlkHead *busy;
  if (size - n <= kSplitWhole) {
    binRemove(b);
    busy = &b->tag;
    busy->magic = CB_MAGVAL;
    busy->bSize = static_cast<int32_t>(-size);
    tagAt(busy, size)->prevFree = 0;
  } else {
    // Cut the busy block from the end: the free block keeps its place.
    binRemove(b);
    b->tag.bSize = static_cast<int32_t>(size - n);
    binInsert(b);
    busy = tagAt(b, size - n);
    *busy = {CB_MAGVAL, static_cast<uint16_t>(size - n), static_cast<int32_t>(-n)};
    tagAt(busy, n)->prevFree = 0;
  }
  void *data = dataOf(busy);
  VD_CHECK(reinterpret_cast<uintptr_t>(data) % VD_ALIGN == 0);
  return data;
}

VD_NOASAN void freeBlock(void *data) {
  CBlkHead *t = tagOf(data);
  if (t->magic != CB_MAGVAL) {
    trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                "Attempt to free unknown pointer. Addr %p, File %s, Line %d\n", data, g_curFile,
                g_curLine);
    return;
  }
  if (t->bSize == 0) {
    directFree(directOf(data));
    return;
  }
  long size = -static_cast<long>(t->bSize);
  VD_CHECK(size >= 2 * kTag && size <= kSegFree && size % VD_ALIGN == 0);
  VD_POISON(data, size - kTag);
  // The tag of the block after this one is read before anything is
  // written, so that fetching it overlaps fetching the block before.
  CBlkHead *nx = tagAt(t, size);
  const CBlkHead next = *nx;
  FreeBlk *m;
  if (t->prevFree) {
    auto *pb = reinterpret_cast<FreeBlk *>(reinterpret_cast<char *>(t) - t->prevFree);
    VD_CHECK(pb->tag.magic == FB_MAGVAL && pb->tag.bSize == t->prevFree);
    binRemove(pb);
    pb->tag.bSize += static_cast<int32_t>(size);
    t->magic = 0;  // no longer a tag: a second free of this pointer is refused
    m = pb;
  } else {
    t->magic = FB_MAGVAL;
    t->bSize = static_cast<int32_t>(size);
    m = reinterpret_cast<FreeBlk *>(t);
  }
  VD_CHECK(next.magic == CB_MAGVAL || next.magic == FB_MAGVAL);
  if (next.magic == FB_MAGVAL) {
    VD_CHECK(next.bSize > 0 && next.prevFree == 0);
    binRemove(reinterpret_cast<FreeBlk *>(nx));
    m->tag.bSize += next.bSize;
    nx->magic = 0;
  }
  CBlkHead *after = tagAt(m, m->tag.bSize);
  VD_CHECK(after->magic == CB_MAGVAL && after->bSize < 0);
  after->prevFree = static_cast<uint16_t>(m->tag.bSize);
  binInsert(m);
  if (m->tag.bSize == kSegFree && g_segments < g_releaseLimit) {
    binRemove(m);
    auto *seg = reinterpret_cast<MemSegment *>(reinterpret_cast<char *>(m) - kSegHead);
    unlinkSegment(seg);
    VD_UNPOISON(seg, kSegArea);
    std::free(seg);
  }
}

// Reallocates a busy block to rounded size s; null leaves it unchanged.
VD_NOASAN void *reallocBlock(void *data, long s) {
  CBlkHead *t = tagOf(data);
  if (t->bSize == 0) {
    MemDirectBlock *d = directOf(data);
    long a = static_cast<long>(d->total) - kDirectHead;
    if (s > a) return directResize(d, s);
    if (s - kTag <= VD_SEG_SIZE) {
      void *q = allocBlock(s);
      if (!q) return nullptr;
      copyData(q, data, s);
      freeBlock(data);
      return q;
    }
    if (a - s < kDirectShrinkKeep) return data;
    return directResize(d, s);
  }

  long o = -static_cast<long>(t->bSize) - kTag;
  if (s <= o) {
    if (o - s < kMinFree) return data;
    // The tail becomes a free block, merged with a free block behind it.
    CBlkHead *nx = tagAt(t, o + kTag);
    t->bSize = static_cast<int32_t>(-(s + kTag));
    CBlkHead *tail = tagAt(t, s + kTag);
    *tail = {FB_MAGVAL, 0, static_cast<int32_t>(o - s)};
    if (nx->magic == FB_MAGVAL) {
      binRemove(reinterpret_cast<FreeBlk *>(nx));
      tail->bSize += nx->bSize;
      nx->magic = 0;
    }
    CBlkHead *after = tagAt(tail, tail->bSize);
    VD_CHECK(after->magic == CB_MAGVAL && after->bSize < 0);
    after->prevFree = static_cast<uint16_t>(tail->bSize);
    binInsert(reinterpret_cast<FreeBlk *>(tail));
    return data;
  }
  if (s > VD_SEG_SIZE) {
    void *q = directAlloc(s);
    if (!q) return nullptr;
    copyData(q, data, o);
    freeBlock(data);
    return q;
  }
  CBlkHead *nx = tagAt(t, o + kTag);
  if (nx->magic == FB_MAGVAL && o + nx->bSize >= s) {
    long rest = o + nx->bSize - s;
    binRemove(reinterpret_cast<FreeBlk *>(nx));
    nx->magic = 0;
    if (rest > kSplitWhole) {
      t->bSize = static_cast<int32_t>(-(s + kTag));
      CBlkHead *nf = tagAt(t, s + kTag);
      *nf = {FB_MAGVAL, 0, static_cast<int32_t>(rest)};
      tagAt(nf, rest)->prevFree = static_cast<uint16_t>(rest);
      binInsert(reinterpret_cast<FreeBlk *>(nf));
    } else {
      t->bSize = static_cast<int32_t>(-(o + kTag + nx->bSize));
      tagAt(t, -t->bSize)->prevFree = 0;
    }
    return data;
  }
  void *q = allocBlock(s);
  if (!q) return nullptr;
  copyData(q, data, o);
  freeBlock(data);
  return q;
}

// ---- Pointer check: 0 busy or direct, 1 unknown, 2 free ----

VD_NOASAN int checkPointer(void *data) {
  if (!TR_MEMORY && !TR_ERROR) {
    CBlkHead *t = tagOf(data);
    if (t->magic == CB_MAGVAL && t->bSize <= 0) return 0;
    if (t->magic == FB_MAGVAL && t->bSize > 0) return 2;
    return 1;
  }
  for (MemSegment *seg = g_segHead.next; seg != &g_segHead; seg = seg->next) {
    char *end = segmentEnd(seg);
    CBlkHead *b = firstBlock(seg);
    while (reinterpret_cast<char *>(b) < end) {
      if (b->magic != CB_MAGVAL && b->magic != FB_MAGVAL)
        trPrintf(__FILE__, __LINE__, "(Magic value overwritten)\n");
      if (dataOf(b) == data) return b->bSize > 0 ? 2 : 0;
      if (static_cast<char *>(dataOf(b)) > static_cast<char *>(data)) break;
      long size = b->bSize < 0 ? -static_cast<long>(b->bSize) : b->bSize;
      if (size < kTag) break;
      b = tagAt(b, size);
    }
  }
  for (MemDirectBlock *d = g_direct.next; d != &g_direct; d = d->next)
    if (static_cast<void *>(d + 1) == data) return 0;
  return 1;
}

// ---- Heap walk, dump and validation ----

VD_NOASAN bool sameGroup(const unsigned char *a, const unsigned char *b) {
  for (int i = 0; i < 16; i++)
    if (a[i] != b[i]) return false;
  return true;
}

VD_NOASAN void dumpBytes(const unsigned char *p, long n) {
  const unsigned char *prev = nullptr;
  long off = 0;
  while (off < n) {
    long len = n - off < 16 ? n - off : 16;
    char hex[16 * 3 + 1];
    char text[17];
    for (long i = 0; i < len; i++) {
      std::snprintf(hex + i * 3, 4, "%02X ", p[off + i]);
      unsigned char c = p[off + i];
      text[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
    }
    hex[len * 3] = '\0';
    text[len] = '\0';
    trPrintf(__FILE__, __LINE__, "%-48s   %s\n", hex, text);
    prev = p + off;
    off += len;
    // Count the following full groups equal to the one just printed.
    long same = 0;
    while (len == 16 && off + 16 * (same + 1) <= n &&
           sameGroup(prev, p + off + 16 * same))
      same++;
    if (same >= 2) {
      trPrintf(__FILE__, __LINE__, " (%d lines [%d bytes] identical to above line skipped)\n",
               static_cast<int>(same), static_cast<int>(same * 16));
      off += 16 * same;
    }
  }
}

// The index against its lists, reported per bin: "marked" when the index
// shows a size of the bin whose list is empty (or a summary bit stands over
// a zero word), "not marked" when a list of the bin holds blocks the index
// does not show.
VD_NOASAN void checkIndex() {
  bool marked[VD_BIN_COUNT] = {};
  bool unmarked[VD_BIN_COUNT] = {};
  for (int k = kFirstClass; k < kClassCount; k++) {
    bool listed = g_lists[k].next != &g_lists[k];
    bool shown = classMarked(k);
    int bin = binIndex(static_cast<long>(k) * VD_ALIGN);
    if (shown && !listed) marked[bin] = true;
    if (!shown && listed) unmarked[bin] = true;
  }
  for (int w = 0; w < kClassWords; w++) {
    bool summary = (g_summary[w >> 6] >> (w & 63)) & 1u;
    int k = w * 64 < kFirstClass ? kFirstClass : w * 64;
    if (summary && !g_classBits[w]) marked[binIndex(static_cast<long>(k) * VD_ALIGN)] = true;
  }
  for (int i = 0; i < VD_BIN_COUNT; i++) {
    if (marked[i])
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY, "Hash table error: bit %d marked\n", i);
    if (unmarked[i])
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY, "Hash table error: bit %d not marked\n", i);
  }
}

VD_NOASAN int walkHeap(bool dumpBusy, bool dumpFree) {
  MemCall call(__FILE__, __LINE__);
  bool detail = TR_MEMDETAIL;
  if (detail) {
    trPrintf(__FILE__, __LINE__, "VDMEM(v) Pool validation started\n");
    trPrintf(__FILE__, __LINE__, "****    Memory Dump    ****\n");
    trPrintf(__FILE__, __LINE__, "\t\t---- Segments dump ----\n");
  }
  g_totalAllocated = g_totalFree = g_segments = g_directBlocks = 0;
  for (MemSegment *seg = g_segHead.next; seg != &g_segHead; seg = seg->next) {
    if (detail) trPrintf(__FILE__, __LINE__, "\tSegment at %p\n", static_cast<void *>(seg));
    VD_CHECK(seg->next->prev == seg);
    char *end = segmentEnd(seg);
    CBlkHead *b = firstBlock(seg);
    while (reinterpret_cast<char *>(b) < end) {
      bool busy = b->bSize < 0;
      if (b->magic != (busy ? CB_MAGVAL : FB_MAGVAL))
        trLogPrintf(__FILE__, __LINE__, TF_MEMORY, "(Magic value overwritten)\n");
      long size = busy ? -static_cast<long>(b->bSize) : b->bSize;
      if (busy) {
        if (detail)
          trPrintf(__FILE__, __LINE__, "\t\tBusy block at %p(%p): size %6ld bytes.\n", dataOf(b),
                   static_cast<void *>(b), size);
        g_totalAllocated += size;
        if (dumpBusy && detail && size > kTag)
          dumpBytes(static_cast<unsigned char *>(dataOf(b)), size - kTag);
      } else {
        if (detail)
          trPrintf(__FILE__, __LINE__, "\t\tFree block at %p(%p): size %6ld bytes.%s\n",
                   dataOf(b), static_cast<void *>(b), size, "");
        auto *fb = reinterpret_cast<FreeBlk *>(b);
        if (size >= kMinFree && !linksAgree(fb, size))
          trPrintf(__FILE__, __LINE__, "%s\n", "  (Bad free list links)");
        g_totalFree += size;
        if (dumpFree && detail && size > kMinFree)
          dumpBytes(reinterpret_cast<unsigned char *>(fb + 1), size - kMinFree);
      }
      if (size < kTag || reinterpret_cast<char *>(b) + size > end) break;  // cannot walk on
      b = tagAt(b, size);
    }
    g_segments++;
  }
  if (detail) trPrintf(__FILE__, __LINE__, "\t\t---- Direct allocated blocks dump ----\n");
  for (MemDirectBlock *d = g_direct.next; d != &g_direct; d = d->next) {
    if (detail)
      trPrintf(__FILE__, __LINE__, "Direct block at %p(%p),prev %p,next %p,Size %ld\n",
               static_cast<void *>(d + 1), static_cast<void *>(d), static_cast<void *>(d->prev),
               static_cast<void *>(d->next), static_cast<long>(d->total));
    VD_CHECK(d->next->prev == d);
    g_totalAllocated += static_cast<long>(d->total);
    g_directBlocks++;
    if (dumpBusy && detail)
      dumpBytes(reinterpret_cast<unsigned char *>(d + 1),
                static_cast<long>(d->total) - kDirectHead);
  }
  if (detail) trPrintf(__FILE__, __LINE__, "****    End of memory dump    ****\n\n");
  if (g_segments > g_maxSegments) g_maxSegments = g_segments;
  if (g_directBlocks > g_maxDirect) g_maxDirect = g_directBlocks;
  checkIndex();
  if (detail) {
    trPrintf(__FILE__, __LINE__, "VDMEM(v) Pool validation finished. RC = %d\n", 0);
    trPrintf(__FILE__, __LINE__, "VDMEM(v) Memory statistics\n");
    trPrintf(__FILE__, __LINE__, "  Total memory allocated: %ld\n", g_totalAllocated);
    trPrintf(__FILE__, __LINE__, "  Total memory free     : %ld\n", g_totalFree);
    trPrintf(__FILE__, __LINE__, "  Segments count        : %ld\n", g_segments);
    trPrintf(__FILE__, __LINE__, "  Direct blocks count   : %ld\n", g_directBlocks);
    trPrintf(__FILE__, __LINE__, "Max of segments         : %ld\n", g_maxSegments);
    trPrintf(__FILE__, __LINE__, "Max of direct blocks    : %ld\n", g_maxDirect);
  }
  return 0;
}

void validateIfTracing() {
  if (TR_MEMORY) walkHeap(false, false);
}

}  // namespace

// ---- Public operations ----

int vdmemInit() {
  psMutexInit(&g_memLock);
  ensureHeads();
  // Started again while blocks are still held (no vdmemTerm in between):
  // the lists, bins and counters describe them and stay as they are.
  // Clearing them would lose the direct blocks and the free space.
  if (g_segHead.next != &g_segHead || g_direct.next != &g_direct) {
    g_releaseLimit = kReleaseLimit;
    return 0;
  }
  startEmpty();
  return 0;
}

void *vdmemAlloc(long size, const char *file, int line) {
  void *p;
  {
    MemCall call(file, line);
    if (size <= 0) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY, "Wrong Alloc call: Size %ld File %s Line %d\n",
                  size, g_curFile, line);
      return nullptr;
    }
    p = size > kMaxRequest ? nullptr : allocBlock(roundRequest(size));
    if (p) exposeBlock(p, size);
    if (TR_MEMORY) {
      if (p)
        trPrintf(__FILE__, __LINE__, "VDMEM(+) Addr %p Size %ld File %s Line %d\n", p, size,
                 g_curFile, line);
      else
        trPrintf(__FILE__, __LINE__, "Alloc failed: Size %ld File %s Line %d\n", size, g_curFile,
                 line);
    }
  }
  validateIfTracing();
  return p;
}

void *vdmemCalloc(long count, long size, const char *file, int line) {
  void *p;
  {
    MemCall call(file, line);
    long bytes = 0;
    // The product is taken at full width: one that overflows is refused
    // rather than wrapped into a small block.
    if (count <= 0 || size <= 0 || __builtin_mul_overflow(count, size, &bytes)) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                  "Wrong Calloc call: Size %ld Count %ld File %s Line %d\n", size, count,
                  g_curFile, line);
      return nullptr;
    }
    p = bytes > kMaxRequest ? nullptr : allocBlock(roundRequest(bytes));
    if (!p) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY, "Calloc failed: Size %ld File %s Line %d\n",
                  bytes, g_curFile, line);
      return nullptr;
    }
    long cap = capacityOf(p);
    VD_UNPOISON(p, cap);
    std::memset(p, 0, static_cast<size_t>(cap));
    exposeBlock(p, bytes);
    if (TR_MEMORY)
      trPrintf(__FILE__, __LINE__, "VDMEM(c+) Addr %p Size %ld Count %ld File %s Line %d\n", p,
               size, count, g_curFile, line);
  }
  validateIfTracing();
  return p;
}

void *vdmemRealloc(void *ptr, long size, const char *file, int line) {
  void *q;
  {
    MemCall call(file, line);
    if (size <= 0) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY, "Wrong Realloc call: Size %ld File %s Line %d\n",
                  size, g_curFile, line);
      if (size == 0 && ptr) vdmemFree(ptr, file, line);
      return nullptr;
    }
    if (!ptr) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                  "Attempt to realloc NULL pointer. File %s Line %d\n", g_curFile, line);
      return vdmemAlloc(size, file, line);
    }
    int kind = checkPointer(ptr);
    if (kind == 1) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                  "Attempt to realloc unknown pointer. Addr %p, File %s, Line %d\n", ptr,
                  g_curFile, line);
      return nullptr;
    }
    if (kind == 2) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                  "Attempt to realloc free pointer. Addr %p, File %s, Line %d\n", ptr, g_curFile,
                  line);
      return vdmemAlloc(size, file, line);
    }
    q = size > kMaxRequest ? nullptr : reallocBlock(ptr, roundRequest(size));
    if (!q) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                  "Realloc failed: Old addr %p New Size %ld File %s Line %d\n", ptr, size,
                  g_curFile, line);
    } else {
      exposeBlock(q, size);
      if (TR_MEMORY)
        trPrintf(__FILE__, __LINE__, "VDMEM(r+) naddr %p oaddr %p nsize %ld File %s Line %d\n",
                 q, ptr, size, g_curFile, line);
    }
  }
  validateIfTracing();
  return q;
}

char *vdmemStrdup(const char *str, const char *file, int line) {
  char *p;
  {
    MemCall call(file, line);
    long len = str ? static_cast<long>(std::strlen(str)) : 0;
    if (len == 0 && TR_MEMORY)
      trPrintf(__FILE__, __LINE__, "Wrong Strdup call: String length is 0. File %s Line %d\n",
               g_curFile, line);
    p = str ? static_cast<char *>(allocBlock(roundRequest(len + 1))) : nullptr;
    if (!p) {
      if (TR_MEMORY || TR_ERROR)
        trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                    "Strdup fail. Old addr %p Size %ld File %s Line %d\n",
                    static_cast<const void *>(str), len + 1, g_curFile, line);
      return nullptr;
    }
    exposeBlock(p, len + 1);
    std::memcpy(p, str, static_cast<size_t>(len + 1));
    if (TR_MEMORY)
      trPrintf(__FILE__, __LINE__, "VDMEM(s+) addr %p oaddr %p Size %ld File %s Line %d\n",
               static_cast<void *>(p), static_cast<const void *>(str), len + 1, g_curFile, line);
  }
  validateIfTracing();
  return p;
}

void vdmemFree(void *ptr, const char *file, int line) {
  {
    MemCall call(file, line);
    if (!ptr) {
      trLogPrintf(__FILE__, __LINE__, TF_MEMORY, "Attempt to free NULL pointer. File %s Line %d\n",
                  g_curFile, line);
      return;
    }
    if (TR_MEMORY || TR_ERROR) {
      int kind = checkPointer(ptr);
      if (kind == 1) {
        trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                    "Attempt to free unknown pointer. Addr %p, File %s, Line %d\n", ptr,
                    g_curFile, line);
        return;
      }
      if (kind == 2) {
        trLogPrintf(__FILE__, __LINE__, TF_MEMORY,
                    "Attempt to free pointer to a free block. Addr %p, File %s, Line %d\n", ptr,
                    g_curFile, line);
        return;
      }
    }
    freeBlock(ptr);
    if (TR_MEMORY)
      trPrintf(__FILE__, __LINE__, "VDMEM(-) Addr %p File %s Line %d\n", ptr, g_curFile, line);
  }
  validateIfTracing();
}

VD_NOASAN void vdmemTerm() {
  psMutexLock(&g_memLock);
  ensureHeads();
  while (g_segHead.next != &g_segHead) {
    MemSegment *seg = g_segHead.next;
    unlinkSegment(seg);
    VD_UNPOISON(seg, kSegArea);
    std::free(seg);
  }
  while (g_direct.next != &g_direct) directFree(g_direct.next);
  startEmpty();
  psMutexUnlock(&g_memLock);
  psMutexDestroy(&g_memLock);
}

int vdmemValidate() { return walkHeap(false, false); }

int vdmemDumpHeap(int dumpBusy, int dumpFree) { return walkHeap(dumpBusy != 0, dumpFree != 0); }

void vdmemSetOutOfMemHandler(VdmemOutOfMemHandler handler) {
  psMutexLock(&g_memLock);
  g_oomHandler = handler;
  psMutexUnlock(&g_memLock);
}

void vdmemSetOutOfMemTerm(VdmemOutOfMemTerm term) {
  psMutexLock(&g_memLock);
  g_oomTerm = term;
  psMutexUnlock(&g_memLock);
}

void vdmemGetStats(VdmemStats *stats) {
  psMutexLock(&g_memLock);
  *stats = {g_totalAllocated, g_totalFree, g_segments, g_directBlocks, g_maxSegments, g_maxDirect};
  psMutexUnlock(&g_memLock);
}
