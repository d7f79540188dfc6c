// Memory pools: chunk sizes, the order in which chunks are used, the table
// limit and handle reuse, bad handles and sizes, the out-of-memory latch,
// the shared empty string, statistics, and a random workload of pieces and
// pool destruction checked against a model.

#include "mempool.h"
#include "testsupport.h"
#include "trace.h"
#include "trace_capture.h"
#include "vdpoison.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef VD_ASAN
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using vldtest::TraceCapture;

class MempoolTest : public ::testing::Test {
 protected:
  void SetUp() override { mempoolInit(); }
  void TearDown() override {
    trFlags[TF_MEMORY] = 0;
    trFlags[TF_GENERAL] = 0;
    mempoolDestroyAll();
  }
  TraceCapture trace;
};

TEST_F(MempoolTest, ChunkSizesFollowTheIncrement) {
  struct Case {
    int increment;
    int incSize;
    int dataSize;
  };
  const Case cases[] = {{0, 2048, 2032}, {1, 2048, 2028}, {2, 2048, 2024}, {40, 40960, 40784}};
  trFlags[TF_MEMORY] = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.increment);
    int h = mempoolCreate(c.increment);
    ASSERT_GE(h, 1);
    ASSERT_NE(mempoolAlloc(h, 1), nullptr);  // the first piece makes the first chunk
    mempoolDestroy(h);
    std::string text = trace.traceText();
    char expect[128];
    std::snprintf(expect, sizeof expect, "Pool %d created, increment %d\n", h, c.incSize);
    EXPECT_NE(text.find(expect), std::string::npos) << text;
    // A 1-byte piece takes one pointer-width unit.
    std::snprintf(expect, sizeof expect, "  chunk 1: size %d free %d\n", c.dataSize, c.dataSize - 8);
    EXPECT_NE(text.find(expect), std::string::npos) << text;
    std::snprintf(expect, sizeof expect, "Destroying pool %d (32)\n", h);
    EXPECT_NE(text.find(expect), std::string::npos);
    std::snprintf(expect, sizeof expect, "Pool statistics: incSize %d (45)\n", c.incSize);
    EXPECT_NE(text.find(expect), std::string::npos);
    std::snprintf(expect, sizeof expect, "  total %d data %d free %d used %d\n", c.dataSize + 16,
                  c.dataSize, c.dataSize - 8, 8);
    EXPECT_NE(text.find(expect), std::string::npos);
  }
}

TEST_F(MempoolTest, PiecesComeFromTheFullestChunkThatFits) {
  int h = mempoolCreate(0);  // 2032 data bytes per chunk
  auto *a = static_cast<char *>(mempoolAlloc(h, 2000));  // chunk A, 32 left
  auto *b = static_cast<char *>(mempoolAlloc(h, 100));   // too big for A: chunk B
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  MemPoolChunk *head = mempoolGetChunkList(h);
  EXPECT_EQ(head->freeBytes, 2032u - 104);  // B, the one with most room, leads
  EXPECT_EQ(head->next->freeBytes, 32u);
  auto *c = static_cast<char *>(mempoolAlloc(h, 24));  // fits A: A is used
  EXPECT_EQ(c, a + 2000);
  EXPECT_EQ(mempoolGetChunkList(h)->next->freeBytes, 8u);
  // A request above the chunk size gets a chunk of exactly its size, which
  // is full at once and goes behind the others.
  auto *big = static_cast<char *>(mempoolAlloc(h, 5000));
  ASSERT_NE(big, nullptr);
  std::memset(big, 7, 5000);
  int count = 0;
  uint32_t last = UINT32_MAX;
  for (MemPoolChunk *k = mempoolGetChunkList(h); k->next; k = k->next) {
    EXPECT_LE(k->freeBytes, last);  // descending free bytes
    last = k->freeBytes;
    count++;
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(last, 0u);
}

TEST_F(MempoolTest, TableHoldsAtMost511PoolsAndReusesTheLastFreed) {
  std::vector<int> handles;
  for (int i = 0; i < 511; i++) {
    int h = mempoolCreate(1);
    ASSERT_GE(h, 1);
    ASSERT_LT(h, MEMPOOL_TABLE_ENTRIES);
    handles.push_back(h);
  }
  trFlags[TF_MEMORY] = 1;
  EXPECT_EQ(mempoolCreate(1), MEMPOOL_INVALID);
  EXPECT_NE(trace.traceText().find("Pool table full"), std::string::npos);
  trFlags[TF_MEMORY] = 0;
  mempoolDestroy(handles[100]);
  mempoolDestroy(handles[7]);
  EXPECT_EQ(mempoolCreate(3), handles[7]);
  EXPECT_EQ(mempoolCreate(3), handles[100]);
  EXPECT_EQ(mempoolCreate(3), MEMPOOL_INVALID);
}

TEST_F(MempoolTest, BadHandlesAndSizesAreReported) {
  int h = mempoolCreate(4);
  mempoolDestroy(0);
  mempoolDestroy(MEMPOOL_TABLE_ENTRIES);
  mempoolDestroy(h + 1);  // never created
  EXPECT_EQ(trace.errorLog.size(), 3u);
  EXPECT_TRUE(trace.logged("Bad pool handle 0"));
  EXPECT_TRUE(trace.logged("Bad pool handle 512"));
  EXPECT_EQ(mempoolAlloc(h, 0), nullptr);
  EXPECT_EQ(mempoolAlloc(h, -3), nullptr);
  EXPECT_TRUE(trace.logged("Bad allocation size for pool"));
  mempoolDestroy(h);
  mempoolDestroy(h);  // twice: reported, nothing else
  EXPECT_EQ(trace.errorLog.size(), 6u);
  // Increments whose chunk sizes do not fit are refused.
  EXPECT_EQ(mempoolCreate(INT32_MAX), MEMPOOL_INVALID);
  EXPECT_EQ(mempoolCreate(INT32_MIN), MEMPOOL_INVALID);
  EXPECT_GE(mempoolCreate(2097151), 1);  // the largest that fits
}

TEST_F(MempoolTest, AllocationFromADeadPoolStopsTheProgram) {
  int h = mempoolCreate(4);
  EXPECT_DEATH(mempoolAlloc(0, 10), "handle >= 1");
  EXPECT_DEATH(mempoolAlloc(MEMPOOL_TABLE_ENTRIES, 10), "handle < PoolEntryCount");
  EXPECT_DEATH(static_cast<void>(mempoolStrdup(h + 1, "x")), "poolP->incSize > 0");
  EXPECT_DEATH(static_cast<void>(mempoolGetChunkList(-1)), "handle >= 1");
  EXPECT_EQ(mempoolGetSharedId(h), 0);
  // A look-up in a pool that is gone stops where it happens, instead of
  // handing its caller the chunks of a pool that no longer owns them.
  const int dead = mempoolCreate(4);
  mempoolDestroy(dead);
  EXPECT_DEATH(static_cast<void>(mempoolGetChunkList(dead)), "poolP->incSize > 0");
  EXPECT_DEATH(static_cast<void>(mempoolGetSharedId(dead)), "poolP->incSize > 0");
}

TEST_F(MempoolTest, OutOfMemoryLatchesUntilAPoolIsDestroyed) {
  int a = mempoolCreate(1);
  int b = mempoolCreate(1);
  int c = mempoolCreate(1);
  trFlags[TF_GENERAL] = 1;
  EXPECT_EQ(mempoolAlloc(a, 1L << 46), nullptr);
  EXPECT_NE(trace.traceText().find("allocation of"), std::string::npos);
  EXPECT_EQ(mempoolAlloc(a, 8), nullptr);  // latched: not even tried
  EXPECT_EQ(mempoolStrdup(a, "secret-pw"), nullptr);
  // The failure is traced with the text's length, never the text: it may be
  // a password.
  EXPECT_NE(trace.traceText().find("Pool strdup of 9 bytes failed"), std::string::npos);
  EXPECT_EQ(trace.traceText().find("secret-pw"), std::string::npos);
  EXPECT_NE(mempoolAlloc(b, 8), nullptr);  // other pools go on
  mempoolDestroy(c);
  EXPECT_NE(mempoolAlloc(a, 8), nullptr);  // memory came back: a tries again
}

// The failure a test asks for: the nth request of that size, in any pool,
// fails as running out would (its pool latches); then the hook is off.
TEST_F(MempoolTest, AFailureOnRequestHitsTheNthOfItsSizeOnce) {
  int a = mempoolCreate(1);
  int b = mempoolCreate(1);
  mempoolFailRequest(24, 2);
  EXPECT_NE(mempoolAlloc(a, 16), nullptr);
  EXPECT_NE(mempoolAlloc(a, 24), nullptr);  // the first of its size passes
  EXPECT_FALSE(mempoolRequestFailed());
  EXPECT_EQ(mempoolStrdup(b, std::string(23, 'x').c_str()), nullptr);  // 24 bytes with its end
  EXPECT_TRUE(mempoolRequestFailed());
  EXPECT_EQ(mempoolAlloc(b, 8), nullptr);  // b ran out
  EXPECT_NE(mempoolAlloc(a, 24), nullptr);  // once only, and a goes on
  mempoolFailRequest(0);
  EXPECT_FALSE(mempoolRequestFailed());
  mempoolFailRequest(8);
  mempoolFailRequest(0);  // turned off before it struck
  EXPECT_NE(mempoolAlloc(a, 8), nullptr);
  EXPECT_FALSE(mempoolRequestFailed());
}

TEST_F(MempoolTest, StrdupOfEmptyStringIsSharedAndCostsNothing) {
  int a = mempoolCreate(1);
  int b = mempoolCreate(1);
  char *e1 = mempoolStrdup(a, "");
  char *e2 = mempoolStrdup(b, "");
  EXPECT_EQ(e1, e2);
  EXPECT_STREQ(e1, "");
  EXPECT_EQ(mempoolGetChunkList(a)->next, nullptr);  // still only the empty list's end
  char *s = mempoolStrdup(a, "C:\\Users\\backup");
  EXPECT_STREQ(s, "C:\\Users\\backup");
  EXPECT_NE(mempoolGetChunkList(a)->next, nullptr);
}

TEST_F(MempoolTest, DestroyAllReleasesEverythingAndStartsOver) {
  for (int i = 0; i < 20; i++) {
    int h = mempoolCreate(i);
    for (int k = 0; k < 50; k++) ASSERT_NE(mempoolAlloc(h, 1 + k * 13), nullptr);
  }
  EXPECT_EQ(mempoolEntryCount(), MEMPOOL_TABLE_ENTRIES);
  mempoolDestroyAll();  // the leak checker sees any chunk left behind
  EXPECT_EQ(mempoolEntryCount(), 0);
  mempoolInit();
  int h = mempoolCreate(2);
  EXPECT_EQ(h, 1);
  EXPECT_NE(mempoolAlloc(h, 10), nullptr);
}

// A walk makes and destroys a pool for every folder: the ordinary chunks
// of a destroyed pool serve the next pool of the same increment instead of
// going back to the heap, up to MEMPOOL_SPARE_LIMIT bytes of them; other
// chunks are freed.
TEST_F(MempoolTest, ADestroyedPoolsChunksServeTheNextPoolsOfItsIncrement) {
  int h = mempoolCreate(32);
  auto *first = static_cast<char *>(mempoolAlloc(h, 100));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x5a, 100);
  mempoolDestroy(h);
  h = mempoolCreate(32);
  auto *again = static_cast<char *>(mempoolAlloc(h, 100));
  EXPECT_EQ(again, first);  // the same chunk, from its start
  EXPECT_EQ(mempoolGetChunkList(h)->handedOut, 104u);
  mempoolDestroy(h);

  // Another increment's pool makes its own chunk; so does a piece larger
  // than an ordinary chunk.
  h = mempoolCreate(16);
  EXPECT_NE(mempoolAlloc(h, 100), first);
  mempoolDestroy(h);
}

TEST_F(MempoolTest, AtMostTheLimitOfDestroyedPoolsChunksIsKept) {
  // More pools of one chunk each than the limit keeps chunks of: only that
  // many of as many pools made next get a kept chunk, and the rest take new
  // chunks from the heap. The heap's growth counts the new ones: the C
  // library may hand a freed chunk's address to the next pool at once, so an
  // address seen again does not tell a kept chunk.
  const int kPools = 300;
  std::vector<int> pools;
  pools.reserve(kPools);
  for (int i = 0; i < kPools; i++) {
    pools.push_back(mempoolCreate(32));
    ASSERT_NE(mempoolAlloc(pools.back(), 8), nullptr);
  }
  const long dataSize = static_cast<long>(mempoolGetChunkList(pools[0])->handedOut) +
                        mempoolGetChunkList(pools[0])->freeBytes;
  for (int handle : pools) mempoolDestroy(handle);
  pools.clear();
  ASSERT_GT(kPools * dataSize, MEMPOOL_SPARE_LIMIT);
  const long kept = MEMPOOL_SPARE_LIMIT / dataSize;
  const size_t before = vldtest::liveHeapBytes();
  for (int i = 0; i < kPools; i++) {
    pools.push_back(mempoolCreate(32));
    ASSERT_NE(mempoolAlloc(pools.back(), 8), nullptr);
  }
  const long grown = static_cast<long>(vldtest::liveHeapBytes()) - static_cast<long>(before);
  // Each new chunk is its data and a header of a few bytes.
  EXPECT_EQ((grown + dataSize / 2) / dataSize, kPools - kept) << grown << " bytes";
  for (int handle : pools) mempoolDestroy(handle);
}

#ifdef VD_ASAN
TEST_F(MempoolTest, SanitizerSeesOverrunsInAKeptChunk) {
  int h = mempoolCreate(1);
  auto *p = static_cast<char *>(mempoolAlloc(h, 100));
  std::memset(p, 1, 100);
  mempoolDestroy(h);
  EXPECT_DEATH(p[0] = 1, "AddressSanitizer");  // kept, but nobody's piece
  h = mempoolCreate(1);
  auto *q = static_cast<char *>(mempoolAlloc(h, 10));
  ASSERT_EQ(q, p);
  q[9] = 1;
  EXPECT_DEATH(q[10] = 1, "AddressSanitizer");
  EXPECT_DEATH(q[40] = 1, "AddressSanitizer");
}

TEST_F(MempoolTest, SanitizerSeesOverrunsPastAPiece) {
  int h = mempoolCreate(1);
  auto *p = static_cast<char *>(mempoolAlloc(h, 10));
  auto *q = static_cast<char *>(mempoolAlloc(h, 10));
  p[9] = 1;
  EXPECT_DEATH(p[10] = 1, "AddressSanitizer");  // the slack behind a piece
  EXPECT_DEATH(q[-1] = 1, "AddressSanitizer");  // reached from the next piece
  EXPECT_DEATH(q[40] = 1, "AddressSanitizer");  // the chunk's free part
}
#endif

// Random pieces across a few pools, with pools destroyed and created again;
// every live piece must keep its bytes until its pool goes.
TEST_F(MempoolTest, RandomWorkloadMatchesModel) {
  struct Piece {
    unsigned char *p;
    long size;
    unsigned char fill;
  };
  std::map<int, std::vector<Piece>> pools;
  std::mt19937 rng(1214);
  unsigned char tag = 0;
  auto verify = [](const Piece &x) {
    for (long i = 0; i < x.size; i++)
      if (x.p[i] != x.fill) return false;
    return true;
  };
  for (int step = 0; step < 20000; step++) {
    int op = static_cast<int>(rng() % 100);
    if (pools.size() < 3 || op < 2) {
      int h = mempoolCreate(static_cast<int>(rng() % 64));
      ASSERT_NE(h, MEMPOOL_INVALID);
      ASSERT_EQ(pools.count(h), 0u);
      pools[h];
    } else if (op < 5) {
      auto it = pools.begin();
      std::advance(it, static_cast<long>(rng() % pools.size()));
      for (const Piece &x : it->second) ASSERT_TRUE(verify(x));
      mempoolDestroy(it->first);
      pools.erase(it);
    } else {
      auto it = pools.begin();
      std::advance(it, static_cast<long>(rng() % pools.size()));
      long size = (rng() % 50 == 0) ? 1 + static_cast<long>(rng() % 200000)
                                     : 1 + static_cast<long>(rng() % 300);
      auto *p = static_cast<unsigned char *>(mempoolAlloc(it->first, size));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
      std::memset(p, ++tag, static_cast<size_t>(size));
      it->second.push_back({p, size, tag});
    }
    if (step % 1000 == 0) {
      std::vector<std::pair<unsigned char *, long>> all;
      for (auto &[h, pieces] : pools)
        for (const Piece &x : pieces) {
          ASSERT_TRUE(verify(x));
          all.push_back({x.p, x.size});
        }
      std::sort(all.begin(), all.end());
      for (size_t i = 1; i < all.size(); i++)
        ASSERT_GE(all[i].first, all[i - 1].first + all[i - 1].second);
    }
  }
  EXPECT_TRUE(trace.errorLog.empty());
}

}  // namespace

TEST(GlobalHeap, CallocZeroFillsAndRefusesAnOverflowingProduct) {
  void *a = psGlobalCalloc(4, 8, __FILE__, __LINE__);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<char *>(a)[31], 0);
  psGlobalFree(a, __FILE__, __LINE__);
  psGlobalFree(nullptr, __FILE__, __LINE__);
  EXPECT_EQ(psGlobalCalloc(SIZE_MAX, 2, __FILE__, __LINE__), nullptr);
}
