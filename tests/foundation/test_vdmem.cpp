// Tracked allocator: sizes and where they come from, splitting and merging,
// segment release, reallocation paths, the checks that catch bad frees and
// overruns, the end-of-run sweep, the out-of-memory hooks, and a random
// workload checked against a simple model.

#include "trace.h"
#include "trace_capture.h"
#include "vdmem.h"
#include "vdpoison.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#ifdef VD_ASAN
#include <sanitizer/lsan_interface.h>
// Huge requests must come back as null, not stop the test.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using vldtest::TraceCapture;

constexpr long kSegFree = VD_SEG_SIZE + 8;  // the free block of a new segment

VdmemStats stats() {
  vdmemValidate();
  VdmemStats s;
  vdmemGetStats(&s);
  return s;
}

class VdmemTest : public ::testing::Test {
 protected:
  void SetUp() override { vdmemInit(); }
  void TearDown() override {
    vdmemSetOutOfMemHandler(nullptr);
    vdmemSetOutOfMemTerm(nullptr);
    vdmemTerm();
  }
  TraceCapture trace;
};

// Writes past the end of a block the way a faulty caller would, without the
// sanitizer stopping the test first: the allocator's own checks must find it.
VD_NOASAN void scribble(void *p, long offset, unsigned char value, long count) {
  auto *b = static_cast<unsigned char *>(p);
  for (long i = 0; i < count; i++) b[offset + i] = value;
}

TEST_F(VdmemTest, RequestsAreRoundedAndPlacedBySize) {
  struct Case {
    long request;
    long segments;
    long direct;
    long allocated;  // busy bytes with their tags, or the direct area
  };
  const Case cases[] = {
      {1, 1, 0, 24},                           // 16 data + 8 tag: room for two links once free
      {16, 1, 0, 24},
      {17, 1, 0, 32},                          // rounded to the pointer width
      {100, 1, 0, 112},
      {VD_SEG_SIZE, 1, 0, kSegFree},           // the largest segment request
      {VD_SEG_SIZE + 1, 0, 1, 65392 + 40},     // direct: rounded request + header
      {1000000, 0, 1, 1000000 + 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    void *p = vdmemAlloc(c.request, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % VD_ALIGN, 0u);
    std::memset(p, 0x5A, static_cast<size_t>(c.request));
    VdmemStats s = stats();
    EXPECT_EQ(s.segments, c.segments);
    EXPECT_EQ(s.directBlocks, c.direct);
    EXPECT_EQ(s.totalAllocated, c.allocated);
    vdmemFree(p, __FILE__, __LINE__);
    s = stats();
    EXPECT_EQ(s.segments, 0);  // the sole segment goes back when emptied
    EXPECT_EQ(s.directBlocks, 0);
    EXPECT_EQ(s.totalAllocated, 0);
  }
  EXPECT_TRUE(trace.errorLog.empty());
}

TEST_F(VdmemTest, SplitLeavesOnlyUsableFreeRests) {
  // A rest of 16 bytes cannot hold a free block: the whole block is handed
  // out. A rest of 24 stays free.
  void *whole = vdmemAlloc(kSegFree - 16 - 8, __FILE__, __LINE__);
  VdmemStats s = stats();
  EXPECT_EQ(s.totalAllocated, kSegFree);
  EXPECT_EQ(s.totalFree, 0);
  vdmemFree(whole, __FILE__, __LINE__);

  void *split = vdmemAlloc(kSegFree - 24 - 8, __FILE__, __LINE__);
  s = stats();
  EXPECT_EQ(s.totalAllocated, kSegFree - 24);
  EXPECT_EQ(s.totalFree, 24);
  void *small = vdmemAlloc(16, __FILE__, __LINE__);  // takes the rest exactly
  s = stats();
  EXPECT_EQ(s.totalFree, 0);
  EXPECT_EQ(s.segments, 1);
  vdmemFree(small, __FILE__, __LINE__);
  vdmemFree(split, __FILE__, __LINE__);
  EXPECT_EQ(stats().segments, 0);
}

TEST_F(VdmemTest, FreedNeighboursMergeAndSpaceIsReused) {
  void *a = vdmemAlloc(100, __FILE__, __LINE__);
  void *b = vdmemAlloc(100, __FILE__, __LINE__);
  void *c = vdmemAlloc(100, __FILE__, __LINE__);
  void *keep = vdmemAlloc(100, __FILE__, __LINE__);
  vdmemFree(a, __FILE__, __LINE__);
  vdmemFree(c, __FILE__, __LINE__);
  vdmemFree(b, __FILE__, __LINE__);  // joins a and c into one block
  VdmemStats s = stats();
  EXPECT_EQ(s.totalAllocated, 112);
  EXPECT_EQ(s.totalFree, kSegFree - 112);
  // One request of the three blocks' size fits without a new segment.
  void *big = vdmemAlloc(3 * 112 - 8, __FILE__, __LINE__);
  EXPECT_EQ(stats().segments, 1);
  vdmemFree(big, __FILE__, __LINE__);
  vdmemFree(keep, __FILE__, __LINE__);
  EXPECT_TRUE(trace.errorLog.empty());
}

TEST_F(VdmemTest, OnlyASoleEmptySegmentIsReleased) {
  void *first = vdmemAlloc(VD_SEG_SIZE, __FILE__, __LINE__);
  void *second = vdmemAlloc(VD_SEG_SIZE, __FILE__, __LINE__);
  EXPECT_EQ(stats().segments, 2);
  vdmemFree(first, __FILE__, __LINE__);
  EXPECT_EQ(stats().segments, 2);  // kept as one free block
  vdmemFree(second, __FILE__, __LINE__);
  VdmemStats s = stats();
  EXPECT_EQ(s.segments, 2);
  EXPECT_EQ(s.maxSegments, 2);
  EXPECT_EQ(s.totalFree, 2 * kSegFree);
}

TEST_F(VdmemTest, ReallocKeepsContentOnEveryPath) {
  struct Case {
    const char *what;
    long from;
    long to;
    bool samePointer;
  };
  const Case cases[] = {
      {"shrink by less than a free block", 200, 184, true},
      {"shrink leaves a free tail", 200, 100, true},
      {"grow by moving", 100, 400, false},
      {"grow past the segment", 1000, VD_SEG_SIZE + 100, false},
      {"direct grows", VD_SEG_SIZE + 100, VD_SEG_SIZE + 5000, false},
      {"direct shrinks a little", VD_SEG_SIZE + 5000, VD_SEG_SIZE + 4500, true},
      {"direct back into a segment", VD_SEG_SIZE + 5000, 3000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto *p = static_cast<unsigned char *>(vdmemAlloc(c.from, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    for (long i = 0; i < c.from; i++) p[i] = static_cast<unsigned char>(i * 7);
    auto *q = static_cast<unsigned char *>(vdmemRealloc(p, c.to, __FILE__, __LINE__));
    ASSERT_NE(q, nullptr);
    if (c.samePointer) {
      EXPECT_EQ(q, p);
    }
    long keep = c.from < c.to ? c.from : c.to;
    for (long i = 0; i < keep; i++) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
    std::memset(q, 1, static_cast<size_t>(c.to));  // the whole new size is usable
    vdmemFree(q, __FILE__, __LINE__);
    VdmemStats s = stats();
    EXPECT_EQ(s.totalAllocated, 0);
    EXPECT_EQ(s.directBlocks, 0);
  }
  EXPECT_TRUE(trace.errorLog.empty());
}

TEST_F(VdmemTest, GrowInPlaceWhenTheNextBlockIsFree) {
  void *a = vdmemAlloc(64, __FILE__, __LINE__);
  void *b = vdmemAlloc(64, __FILE__, __LINE__);  // cut below a
  void *guard = vdmemAlloc(64, __FILE__, __LINE__);
  (void)guard;
  // Blocks are cut from the end of the free block, so b lies before a.
  ASSERT_LT(b, a);
  vdmemFree(a, __FILE__, __LINE__);
  EXPECT_EQ(vdmemRealloc(b, 120, __FILE__, __LINE__), b);
}

TEST_F(VdmemTest, BadCallsAreReportedAndChangeNothing) {
  void *p = vdmemAlloc(40, __FILE__, __LINE__);
  VdmemStats before = stats();

  EXPECT_EQ(vdmemAlloc(0, "caller.cpp", 11), nullptr);
  EXPECT_TRUE(trace.logged("Wrong Alloc call: Size 0 File caller.cpp Line 11"));
  EXPECT_EQ(vdmemAlloc(-5, "caller.cpp", 12), nullptr);
  EXPECT_EQ(vdmemCalloc(0, 10, "caller.cpp", 13), nullptr);
  EXPECT_TRUE(trace.logged("Wrong Calloc call: Size 10 Count 0 File caller.cpp Line 13"));
  // A product that does not fit is refused, not wrapped into a small block.
  EXPECT_EQ(vdmemCalloc(0x40000000L, 0x400000000L, "caller.cpp", 14), nullptr);
  EXPECT_TRUE(trace.logged("Wrong Calloc call"));
  vdmemFree(nullptr, "caller.cpp", 15);
  EXPECT_TRUE(trace.logged("Attempt to free NULL pointer. File caller.cpp Line 15"));

  long onStack[4] = {0, 0, 0, 0};
  vdmemFree(&onStack[2], "caller.cpp", 16);
  EXPECT_TRUE(trace.logged("Attempt to free unknown pointer."));
  EXPECT_EQ(vdmemRealloc(&onStack[2], 10, "caller.cpp", 17), nullptr);
  EXPECT_TRUE(trace.logged("Attempt to realloc unknown pointer."));

  VdmemStats after = stats();
  EXPECT_EQ(after.totalAllocated, before.totalAllocated);
  EXPECT_EQ(after.totalFree, before.totalFree);
  vdmemFree(p, __FILE__, __LINE__);
}

TEST_F(VdmemTest, DoubleFreeIsRefusedWithAndWithoutChecks) {
  for (int checks = 0; checks < 2; checks++) {
    SCOPED_TRACE(checks);
    trFlags[TF_ERROR] = static_cast<uint8_t>(checks);
    trace.errorLog.clear();
    void *a = vdmemAlloc(32, __FILE__, __LINE__);
    void *b = vdmemAlloc(32, __FILE__, __LINE__);
    void *c = vdmemAlloc(32, __FILE__, __LINE__);
    vdmemFree(b, __FILE__, __LINE__);
    vdmemFree(b, "twice.cpp", 7);
    EXPECT_TRUE(trace.logged(checks ? "Attempt to free pointer to a free block"
                                    : "Attempt to free unknown pointer"));
    // b merged into the free block before it: its old tag must not pass
    // for a busy block any more.
    vdmemFree(c, __FILE__, __LINE__);
    trace.errorLog.clear();
    vdmemFree(c, "twice.cpp", 8);
    EXPECT_TRUE(trace.logged("twice.cpp"));
    vdmemFree(a, __FILE__, __LINE__);
    VdmemStats s = stats();
    EXPECT_EQ(s.totalAllocated, 0);
  }
  trFlags[TF_ERROR] = 0;
}

TEST_F(VdmemTest, ReallocEdgeCalls) {
  void *p = vdmemAlloc(50, __FILE__, __LINE__);
  EXPECT_EQ(vdmemRealloc(p, 0, "caller.cpp", 21), nullptr);
  EXPECT_TRUE(trace.logged("Wrong Realloc call: Size 0 File caller.cpp Line 21"));
  EXPECT_EQ(stats().totalAllocated, 0);  // the block was freed

  void *q = vdmemRealloc(nullptr, 30, "caller.cpp", 22);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(trace.logged("Attempt to realloc NULL pointer. File caller.cpp Line 22"));

  void *keep = vdmemAlloc(30, __FILE__, __LINE__);  // q's free block stays apart
  (void)keep;
  void *r = vdmemAlloc(30, __FILE__, __LINE__);
  vdmemFree(q, __FILE__, __LINE__);
  void *fresh = vdmemRealloc(q, 30, "caller.cpp", 23);
  EXPECT_NE(fresh, nullptr);
  EXPECT_TRUE(trace.logged("Attempt to realloc free pointer."));
  (void)r;
}

TEST_F(VdmemTest, CallocZeroesTheWholeCapacity) {
  void *guard = vdmemAlloc(8, __FILE__, __LINE__);
  auto *dirty = static_cast<unsigned char *>(vdmemAlloc(64, __FILE__, __LINE__));
  std::memset(dirty, 0xAB, 64);
  vdmemFree(dirty, __FILE__, __LINE__);
  auto *z = static_cast<unsigned char *>(vdmemCalloc(3, 20, __FILE__, __LINE__));
  ASSERT_EQ(z, dirty);  // the same place, reused
  for (int i = 0; i < 60; i++) EXPECT_EQ(z[i], 0) << i;
  // The capacity beyond the request is zero too: growing within it keeps
  // the block and shows zeros.
  auto *g = static_cast<unsigned char *>(vdmemRealloc(z, 64, __FILE__, __LINE__));
  EXPECT_EQ(g, z);
  for (int i = 60; i < 64; i++) EXPECT_EQ(g[i], 0) << i;
  vdmemFree(g, __FILE__, __LINE__);
  vdmemFree(guard, __FILE__, __LINE__);
}

TEST_F(VdmemTest, StrdupCopiesEvenTheEmptyString) {
  char *s = vdmemStrdup("backup", __FILE__, __LINE__);
  EXPECT_STREQ(s, "backup");
  trFlags[TF_MEMORY] = 1;
  char *e = vdmemStrdup("", "caller.cpp", 31);
  trFlags[TF_MEMORY] = 0;
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "");
  EXPECT_NE(trace.traceText().find("Wrong Strdup call: String length is 0. File caller.cpp Line 31"),
            std::string::npos);
  vdmemFree(s, __FILE__, __LINE__);
  vdmemFree(e, __FILE__, __LINE__);
}

TEST_F(VdmemTest, OverrunIntoTheNextTagIsFound) {
  void *a = vdmemAlloc(32, __FILE__, __LINE__);
  void *b = vdmemAlloc(32, __FILE__, __LINE__);
  ASSERT_LT(b, a);
  scribble(b, 32, 0xEE, 4);  // over a's tag
  vdmemValidate();
  EXPECT_TRUE(trace.logged("(Magic value overwritten)"));
  // Freeing the block in front of the damaged one stops the program.
  EXPECT_DEATH(vdmemFree(b, __FILE__, __LINE__), "heap check failed");
  // The final sweep frees the segment without walking its blocks.
}

VD_NOASAN void *peekLink(void *p, long offset) {
  void *value;
  std::memcpy(&value, static_cast<char *>(p) + offset, sizeof value);
  return value;
}
VD_NOASAN void pokeLink(void *p, long offset, void *value) {
  std::memcpy(static_cast<char *>(p) + offset, &value, sizeof value);
}

// A free block keeps its list links where its data was (next, then prev).
// Validation reports a link that no longer agrees with its neighbours.
TEST_F(VdmemTest, DamagedFreeListLinksAreReported) {
  struct Case {
    const char *what;
    bool newest;  // the block freed last, first on the list of its size
    long offset;
  };
  const Case cases[] = {
      {"older block, next link", false, 0},
      {"older block, prev link", false, 8},
      {"newest block, next link", true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Two free blocks of one size with busy blocks between them.
    void *older = vdmemAlloc(32, __FILE__, __LINE__);
    void *guard1 = vdmemAlloc(32, __FILE__, __LINE__);
    void *newest = vdmemAlloc(32, __FILE__, __LINE__);
    void *guard2 = vdmemAlloc(32, __FILE__, __LINE__);
    vdmemFree(older, __FILE__, __LINE__);
    vdmemFree(newest, __FILE__, __LINE__);
    size_t from = trace.traceText().size();
    vdmemValidate();
    EXPECT_EQ(trace.traceText().find("(Bad free list links)", from), std::string::npos);
    // The link now points at the block itself: readable, but wrong.
    void *hit = c.newest ? newest : older;
    void *saved = peekLink(hit, c.offset);
    pokeLink(hit, c.offset, hit);
    from = trace.traceText().size();
    vdmemValidate();
    EXPECT_NE(trace.traceText().find("(Bad free list links)", from), std::string::npos);
    pokeLink(hit, c.offset, saved);
    vdmemFree(guard1, __FILE__, __LINE__);
    vdmemFree(guard2, __FILE__, __LINE__);
  }
}

#ifdef VD_ASAN
TEST_F(VdmemTest, SanitizerSeesOverrunsInsideSegments) {
  auto *p = static_cast<char *>(vdmemAlloc(20, __FILE__, __LINE__));
  EXPECT_DEATH(p[20] = 1, "AddressSanitizer");  // slack after the request
  auto *q = static_cast<char *>(vdmemAlloc(24, __FILE__, __LINE__));
  EXPECT_DEATH(q[-1] = 1, "AddressSanitizer");  // its own tag
  vdmemFree(q, __FILE__, __LINE__);
  EXPECT_DEATH(q[0] = 1, "AddressSanitizer");   // freed memory
  vdmemFree(p, __FILE__, __LINE__);
}
#endif

#ifdef VD_ASAN
// Segments and direct blocks the allocator still holds are reachable through
// its lists; the leak checker must see every one of them as such, also the
// ones in the middle of a list of three or more.
TEST_F(VdmemTest, HeldSegmentsAndDirectBlocksAreNotLeaks) {
  std::vector<void *> held;
  for (int i = 0; i < 4; i++) held.push_back(vdmemAlloc(VD_SEG_SIZE - 64, __FILE__, __LINE__));
  for (int i = 0; i < 4; i++) held.push_back(vdmemAlloc(VD_SEG_SIZE + 4096, __FILE__, __LINE__));
  // Direct blocks referred to by the allocator alone (as a caller that keeps
  // only a tagged or offset handle would leave them).
  std::vector<uintptr_t> handles;
  for (size_t i = 4; i < held.size(); i++) {
    handles.push_back(reinterpret_cast<uintptr_t>(held[i]) ^ 1);
    held[i] = nullptr;
  }
  VdmemStats s = stats();
  ASSERT_EQ(s.segments, 4);
  ASSERT_EQ(s.directBlocks, 4);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  // Freed segments stay in the list for reuse: still not leaks.
  for (int i = 0; i < 4; i++) {
    vdmemFree(held[i], __FILE__, __LINE__);
    held[i] = nullptr;  // only the allocator's own lists still lead to them
  }
  EXPECT_GE(stats().segments, 2);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  for (uintptr_t h : handles) vdmemFree(reinterpret_cast<void *>(h ^ 1), __FILE__, __LINE__);
}
#endif

// A second start of the allocator (the core started again without a
// shut-down in between) must not drop what is still held: direct blocks stay
// on their list, free space stays findable and the counters stay true.
TEST_F(VdmemTest, InitAgainKeepsWhatIsHeld) {
  void *small = vdmemAlloc(100, __FILE__, __LINE__);
  void *big = vdmemAlloc(VD_SEG_SIZE + 100, __FILE__, __LINE__);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(big, nullptr);
  vdmemInit();
  VdmemStats s;
  vdmemGetStats(&s);
  EXPECT_EQ(s.segments, 1);
  EXPECT_EQ(s.directBlocks, 1);
  s = stats();
  EXPECT_FALSE(trace.logged("Hash table error"));
  EXPECT_EQ(s.segments, 1);
  EXPECT_EQ(s.directBlocks, 1);
  // The rest of the segment still serves requests.
  void *more = vdmemAlloc(1000, __FILE__, __LINE__);
  EXPECT_EQ(stats().segments, 1);
  vdmemFree(more, __FILE__, __LINE__);
  vdmemFree(small, __FILE__, __LINE__);
  vdmemFree(big, __FILE__, __LINE__);
  EXPECT_EQ(stats().directBlocks, 0);
}

TEST_F(VdmemTest, TermFreesEverythingAndResetsTheCounters) {
  std::vector<void *> held;
  for (int i = 0; i < 3000; i++) held.push_back(vdmemAlloc(1 + (i * 37) % 900, __FILE__, __LINE__));
  held.push_back(vdmemAlloc(200000, __FILE__, __LINE__));
  VdmemStats s = stats();
  EXPECT_GT(s.segments, 1);
  EXPECT_EQ(s.directBlocks, 1);
  vdmemTerm();  // no leak report may follow
  s = stats();
  EXPECT_EQ(s.segments, 0);
  EXPECT_EQ(s.directBlocks, 0);
  EXPECT_EQ(s.maxSegments, 0);
  EXPECT_EQ(s.maxDirectBlocks, 0);
  EXPECT_EQ(s.totalAllocated, 0);
  // The allocator works again afterwards.
  vdmemInit();
  void *p = vdmemAlloc(10, __FILE__, __LINE__);
  EXPECT_NE(p, nullptr);
}

int g_handlerCalls;
int g_termCalls;
std::vector<int> g_decisions;
int handler() { return g_decisions[static_cast<size_t>(g_handlerCalls++)]; }
void termFn() { g_termCalls++; }

TEST_F(VdmemTest, OutOfMemoryHandlerDecides) {
  const long huge = 1L << 46;  // no heap gives this
  g_handlerCalls = g_termCalls = 0;
  EXPECT_EQ(vdmemAlloc(huge, __FILE__, __LINE__), nullptr);  // no handler: null
  vdmemSetOutOfMemHandler(handler);
  vdmemSetOutOfMemTerm(termFn);
  g_decisions = {0, 2, 1};  // retry, terminate and retry, give up
  EXPECT_EQ(vdmemAlloc(huge, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(g_handlerCalls, 3);
  EXPECT_EQ(g_termCalls, 1);
  // A failed grow leaves the old block as it was.
  auto *p = static_cast<char *>(vdmemAlloc(16, __FILE__, __LINE__));
  std::strcpy(p, "still here");
  g_handlerCalls = 0;
  g_decisions = {1};
  EXPECT_EQ(vdmemRealloc(p, huge, "caller.cpp", 41), nullptr);
  EXPECT_TRUE(trace.logged("Realloc failed"));
  EXPECT_STREQ(p, "still here");
  vdmemFree(p, __FILE__, __LINE__);
}

TEST_F(VdmemTest, MemoryTraceLogsEveryCallAndValidates) {
  trFlags[TF_MEMORY] = 1;
  trFlags[TF_MEMDETAIL] = 1;
  void *p = vdmemAlloc(100, "caller.cpp", 51);
  vdmemFree(p, "caller.cpp", 52);
  trFlags[TF_MEMORY] = 0;
  trFlags[TF_MEMDETAIL] = 0;
  std::string text = trace.traceText();
  EXPECT_NE(text.find("VDMEM(+) Addr"), std::string::npos);
  EXPECT_NE(text.find("Size 100 File caller.cpp Line 51"), std::string::npos);
  EXPECT_NE(text.find("VDMEM(-) Addr"), std::string::npos);
  EXPECT_NE(text.find("VDMEM(v) Pool validation started"), std::string::npos);
  EXPECT_NE(text.find("Busy block at"), std::string::npos);
  EXPECT_NE(text.find("  Segments count        : 1\n"), std::string::npos);
  EXPECT_NE(text.find("Max of segments         : 1\n"), std::string::npos);
  EXPECT_EQ(text.find("Hash table error"), std::string::npos);
}

TEST_F(VdmemTest, DumpSkipsRepeatedLines) {
  auto *p = static_cast<char *>(vdmemAlloc(64, __FILE__, __LINE__));
  std::memset(p, 'A', 64);
  trFlags[TF_MEMDETAIL] = 1;
  vdmemDumpHeap(1, 0);
  trFlags[TF_MEMDETAIL] = 0;
  std::string text = trace.traceText();
  std::string hex;
  for (int i = 0; i < 16; i++) hex += "41 ";
  char line[128];
  std::snprintf(line, sizeof line, "%-48s   %s\n", hex.c_str(), "AAAAAAAAAAAAAAAA");
  EXPECT_NE(text.find(line), std::string::npos);
  EXPECT_NE(text.find(" (3 lines [48 bytes] identical to above line skipped)\n"),
            std::string::npos);
  vdmemFree(p, __FILE__, __LINE__);
}

// A random mix of allocations, reallocations and frees against a model of
// what each live block must hold.
TEST_F(VdmemTest, RandomWorkloadMatchesModel) {
  struct Block {
    long size;
    unsigned char fill;
  };
  std::map<unsigned char *, Block> live;
  std::mt19937 rng(20261214);
  auto pickSize = [&]() -> long {
    int k = static_cast<int>(rng() % 100);
    if (k < 60) return 1 + static_cast<long>(rng() % 64);
    if (k < 90) return 65 + static_cast<long>(rng() % 2000);
    if (k < 98) return 2000 + static_cast<long>(rng() % 60000);
    return VD_SEG_SIZE - 100 + static_cast<long>(rng() % 300000);
  };
  auto fill = [](unsigned char *p, long n, unsigned char v) { std::memset(p, v, static_cast<size_t>(n)); };
  auto verify = [](unsigned char *p, const Block &b) {
    for (long i = 0; i < b.size; i++)
      if (p[i] != b.fill) return false;
    return true;
  };
  unsigned char tag = 1;
  for (int step = 0; step < 20000; step++) {
    int op = static_cast<int>(rng() % 10);
    if (op < 4 || live.empty()) {
      long n = pickSize();
      bool zeroed = op == 3;
      auto *p = static_cast<unsigned char *>(zeroed ? vdmemCalloc(1, n, __FILE__, __LINE__)
                                                    : vdmemAlloc(n, __FILE__, __LINE__));
      ASSERT_NE(p, nullptr);
      if (zeroed) {
        ASSERT_TRUE(verify(p, {n, 0}));
      }
      ASSERT_EQ(live.count(p), 0u);
      fill(p, n, ++tag);
      live[p] = {n, tag};
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      unsigned char *p = it->first;
      Block b = it->second;
      ASSERT_TRUE(verify(p, b)) << "block changed behind its owner at step " << step;
      live.erase(it);
      if (op < 7) {
        vdmemFree(p, __FILE__, __LINE__);
      } else {
        long n = pickSize();
        auto *q = static_cast<unsigned char *>(vdmemRealloc(p, n, __FILE__, __LINE__));
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(verify(q, {n < b.size ? n : b.size, b.fill}));
        fill(q, n, ++tag);
        live[q] = {n, tag};
      }
    }
    // No two live blocks overlap.
    if (step % 997 == 0) {
      unsigned char *end = nullptr;
      for (auto &[p, b] : live) {
        ASSERT_TRUE(end == nullptr || p >= end);
        end = p + b.size;
      }
      vdmemValidate();
      ASSERT_TRUE(trace.errorLog.empty()) << trace.errorLog.front();
    }
  }
  for (auto &[p, b] : live) {
    ASSERT_TRUE(verify(p, b));
    vdmemFree(p, __FILE__, __LINE__);
  }
  VdmemStats s = stats();
  EXPECT_EQ(s.totalAllocated, 0);
  EXPECT_EQ(s.directBlocks, 0);
  EXPECT_TRUE(trace.errorLog.empty());
}

}  // namespace
