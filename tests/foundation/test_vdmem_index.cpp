// Tracked allocator: which block a request gets. The allocator finds free
// blocks through an index by exact size. The model here finds them the plain
// way the choice is defined: one list per bin sorted by size (equal sizes
// newest first) searched from the bin's largest block, then the
// largest-block hint, then the first block of the next bin that is not
// empty. Long random workloads run through both; every address the allocator
// hands out, every segment it takes or gives back and its totals must be the
// model's.

#include "vdmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The allocator's layout on this 64-bit build.
constexpr long kTag = 8;
constexpr long kMinFree = 24;     // a tag and two links
constexpr long kSplitWhole = 16;  // a rest of 16 or less goes with the block
constexpr long kSegHead = 16;     // the segment's two links
constexpr long kSegFree = VD_SEG_SIZE + kTag;
constexpr long kSegArea = kSegHead + kSegFree + kTag;
constexpr long kDirectHead = 40;
constexpr long kDirectShrinkKeep = 1024;
constexpr size_t kReleaseLimit = 2;
static_assert(sizeof(void *) == 8, "the layout above is the 64-bit one");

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

// The heap as the allocator must lay it out. Each operation is given what
// the allocator returned, reports a failure when that is not the predicted
// address (and returns false), and then follows the allocator's steps.
class ModelHeap {
 public:
  bool alloc(long r, uintptr_t got) {
    long n = r + kTag;
    uintptr_t b = find(n);
    if (!b) {
      if (r > VD_SEG_SIZE) return addDirect(r, got);
      // A new segment: its base follows from where the block was cut.
      long cut = kSegFree - n > kSplitWhole ? kSegFree - n : 0;
      if (!newSegment(got - kTag - cut - kSegHead)) return false;
      b = got - kTag - cut;
    }
    Block &blk = blocks_.at(b);
    long size = blk.size;
    uintptr_t busy;
    if (size - n <= kSplitWhole) {
      binRemove(b);
      blk.free = false;
      busy = b;
    } else {
      binRemove(b);
      blk.size = size - n;
      binInsert(b);
      busy = b + static_cast<uintptr_t>(size - n);
      blocks_[busy] = {n, false, blk.seg, {}};
    }
    return expectAt(busy + kTag, got, "allocation");
  }

  void free(uintptr_t p) {
    auto d = direct_.find(p);
    if (d != direct_.end()) {
      direct_.erase(d);
      return;
    }
    auto it = blocks_.find(p - kTag);
    long size = it->second.size;
    uintptr_t seg = it->second.seg;
    uintptr_t m = it->first;
    if (it != blocks_.begin()) {
      auto pv = std::prev(it);
      if (pv->second.free && pv->second.seg == seg) {
        binRemove(pv->first);
        pv->second.size += size;
        blocks_.erase(it);
        m = pv->first;
      }
    }
    if (m == p - kTag) it->second.free = true;
    absorbNext(m);
    binInsert(m);
    if (blocks_.at(m).size == kSegFree && segs_.size() < kReleaseLimit) {
      binRemove(m);
      blocks_.erase(m);
      segs_.erase(seg);
    }
  }

  bool realloc(uintptr_t p, long s, uintptr_t got) {
    auto d = direct_.find(p);
    if (d != direct_.end()) {
      long a = d->second;
      if (s > a || (s - kTag > VD_SEG_SIZE && a - s >= kDirectShrinkKeep)) {
        direct_.erase(d);
        return addDirect(s, got);  // the runtime heap resized it
      }
      if (s - kTag <= VD_SEG_SIZE) {
        if (!alloc(s, got)) return false;
        direct_.erase(p);
        return true;
      }
      return expectAt(p, got, "direct block kept");
    }
    uintptr_t t = p - kTag;
    Block &blk = blocks_.at(t);
    long o = blk.size - kTag;
    if (s <= o) {
      if (o - s < kMinFree) return expectAt(p, got, "small shrink");
      blk.size = s + kTag;
      uintptr_t tail = t + static_cast<uintptr_t>(s + kTag);
      blocks_[tail] = {o - s, true, blk.seg, {}};
      absorbNext(tail);
      binInsert(tail);
      return expectAt(p, got, "shrink");
    }
    if (s > VD_SEG_SIZE) {
      if (!addDirect(s, got)) return false;
      free(p);
      return true;
    }
    uintptr_t nx = t + static_cast<uintptr_t>(blk.size);
    auto next = blocks_.find(nx);
    if (next != blocks_.end() && next->second.free && next->second.seg == blk.seg &&
        o + next->second.size >= s) {
      long nextSize = next->second.size;
      long rest = o + nextSize - s;
      binRemove(nx);
      blocks_.erase(next);
      if (rest > kSplitWhole) {
        blk.size = s + kTag;
        uintptr_t nf = t + static_cast<uintptr_t>(s + kTag);
        blocks_[nf] = {rest, true, blk.seg, {}};
        binInsert(nf);
      } else {
        blk.size = o + kTag + nextSize;
      }
      return expectAt(p, got, "grow in place");
    }
    if (!alloc(s, got)) return false;
    free(p);
    return true;
  }

  size_t segments() const { return segs_.size(); }
  size_t directBlocks() const { return direct_.size(); }

  // The two totals as validation counts them.
  long freeTotal() const {
    long sum = 0;
    for (auto &[tag, b] : blocks_)
      if (b.free) sum += b.size;
    return sum;
  }
  long busyTotal() const {
    long sum = 0;
    for (auto &[tag, b] : blocks_)
      if (!b.free) sum += b.size;
    for (auto &[p, cap] : direct_) sum += cap + kDirectHead;
    return sum;
  }

 private:
  struct Entry {
    long size;
    uintptr_t tag;
  };
  struct Block {
    long size;
    bool free;
    uintptr_t seg;
    std::list<Entry>::iterator pos;  // its place in its bin while free
  };

  // The bins: insertion goes before the first block at least as large.
  void binInsert(uintptr_t b) {
    Block &blk = blocks_.at(b);
    std::list<Entry> &bin = bins_[binIndex(blk.size)];
    auto at = bin.begin();
    while (at != bin.end() && at->size < blk.size) ++at;
    blk.pos = bin.insert(at, {blk.size, b});
    if (blk.size > hintSize()) hint_ = b;
  }

  void binRemove(uintptr_t b) {
    Block &blk = blocks_.at(b);
    bins_[binIndex(blk.size)].erase(blk.pos);
    hint_ = 0;
  }

  long hintSize() const { return hint_ ? blocks_.at(hint_).size : 0; }

  // The search as the bins define it.
  uintptr_t find(long n) const {
    int i = binIndex(n);
    const std::list<Entry> &bin = bins_[i];
    if (!bin.empty() && bin.back().size >= n) {
      auto b = std::prev(bin.end());
      while (b != bin.begin() && std::prev(b)->size >= n) --b;
      return b->tag;
    }
    if (hintSize() >= n) return hint_;
    for (int j = i + 1; j < VD_BIN_COUNT; j++)
      if (!bins_[j].empty()) return bins_[j].front().tag;
    return 0;
  }

  void absorbNext(uintptr_t m) {
    Block &blk = blocks_.at(m);
    auto next = blocks_.find(m + static_cast<uintptr_t>(blk.size));
    if (next == blocks_.end() || !next->second.free || next->second.seg != blk.seg) return;
    binRemove(next->first);
    blk.size += next->second.size;
    blocks_.erase(next);
  }

  bool newSegment(uintptr_t base) {
    auto above = segs_.lower_bound(base);
    bool overlaps = (above != segs_.end() && *above < base + kSegArea) ||
                    (above != segs_.begin() && *std::prev(above) + kSegArea > base);
    if (overlaps) {
      ADD_FAILURE() << "a new segment was expected; the block came from a known one";
      return false;
    }
    segs_.insert(base);
    blocks_[base + kSegHead] = {kSegFree, true, base, {}};
    binInsert(base + kSegHead);
    return true;
  }

  bool addDirect(long cap, uintptr_t got) {
    auto seg = segs_.upper_bound(got);
    if (seg != segs_.begin() && *std::prev(seg) + kSegArea > got) {
      ADD_FAILURE() << "a direct block was expected; the block came from a segment";
      return false;
    }
    direct_[got] = cap;
    return true;
  }

  static bool expectAt(uintptr_t want, uintptr_t got, const char *what) {
    if (want == got) return true;
    ADD_FAILURE() << what << ": expected offset " << static_cast<long>(want - got)
                  << " from the block handed out";
    return false;
  }

  std::map<uintptr_t, Block> blocks_;  // every segment block by tag address
  std::map<uintptr_t, long> direct_;   // direct block data -> capacity
  std::set<uintptr_t> segs_;           // segment bases
  std::list<Entry> bins_[VD_BIN_COUNT];
  uintptr_t hint_ = 0;  // 0: the empty hint
};

uintptr_t addr(void *p) { return reinterpret_cast<uintptr_t>(p); }

struct Live {
  void *p;
  long size;
};

struct Round {
  unsigned seed;
  int steps;
  size_t maxLive;  // the live count wanders between 0 and this
  long maxSize;    // 0: any size
};

void PrintTo(const Round &r, std::ostream *os) {
  *os << "seed " << r.seed << ", " << r.steps << " steps, up to " << r.maxLive << " blocks";
  if (r.maxSize) *os << " of up to " << r.maxSize << " bytes";
}

class VdmemIndexTest : public ::testing::TestWithParam<Round> {
 protected:
  // A heap of its own: nothing from earlier tests is held.
  void SetUp() override {
    vdmemTerm();
    vdmemInit();
  }
  void TearDown() override { vdmemTerm(); }
};

// Sizes that come back again and again pile up equal free blocks, whose
// order decides the choice; the rest spreads over exact and wide bins, the
// segment payload's edge and direct blocks.
long pickSize(std::mt19937 &rng) {
  static const long kCommon[] = {1, 16, 24, 40, 56, 100, 200, 376, 400, 1000, 2040, 4100};
  unsigned k = rng() % 100;
  if (k < 35) return kCommon[rng() % std::size(kCommon)];
  if (k < 60) return 1 + static_cast<long>(rng() % 400);
  if (k < 88) return 400 + static_cast<long>(rng() % 4000);
  if (k < 97) return 4400 + static_cast<long>(rng() % 30000);
  if (k < 99) return VD_SEG_SIZE - 200 + static_cast<long>(rng() % 400);
  return VD_SEG_SIZE + 1 + static_cast<long>(rng() % 100000);
}

// A new size for a block: a little more or less (in place or not), half,
// or anything.
long pickResize(std::mt19937 &rng, long size) {
  switch (rng() % 4) {
    case 0: return size + 1 + static_cast<long>(rng() % 64);
    case 1: return size > 40 ? size - static_cast<long>(rng() % 40) : size;
    case 2: return size / 2 + 1;
    default: return pickSize(rng);
  }
}

long capped(long size, long maxSize) { return maxSize ? 1 + (size - 1) % maxSize : size; }

TEST_P(VdmemIndexTest, EveryRequestGetsTheBlockTheBinsChoose) {
  const Round round = GetParam();
  std::mt19937 rng(round.seed);
  ModelHeap model;
  std::vector<Live> live;
  static const std::string text(300, 'x');
  size_t target = 0;
  for (int step = 0; step < round.steps; step++) {
    if (step % 2000 == 0) target = rng() % (round.maxLive + 1);
    bool grow = live.empty() || (live.size() < target ? rng() % 4 != 0 : rng() % 4 == 0);
    unsigned op = rng() % 10;
    if (grow) {
      long size = capped(pickSize(rng), round.maxSize);
      void *p;
      long rounded;
      if (op == 0) {
        p = vdmemCalloc(1, size, __FILE__, __LINE__);
        rounded = roundRequest(size);
      } else if (op == 1) {
        size = size % static_cast<long>(text.size());
        p = vdmemStrdup(text.c_str() + text.size() - static_cast<size_t>(size), __FILE__,
                        __LINE__);
        rounded = roundRequest(size + 1);
      } else {
        p = vdmemAlloc(size, __FILE__, __LINE__);
        rounded = roundRequest(size);
      }
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(model.alloc(rounded, addr(p))) << "step " << step << ", size " << size;
      live.push_back({p, size});
    } else {
      size_t at = rng() % live.size();
      Live b = live[at];
      if (op < 3) {
        long size = capped(pickResize(rng, b.size), round.maxSize);
        void *q = vdmemRealloc(b.p, size, __FILE__, __LINE__);
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(model.realloc(addr(b.p), roundRequest(size), addr(q)))
            << "step " << step << ", resize " << b.size << " -> " << size;
        live[at] = {q, size};
      } else {
        vdmemFree(b.p, __FILE__, __LINE__);
        model.free(addr(b.p));
        live[at] = live.back();
        live.pop_back();
      }
    }
    VdmemStats s;
    vdmemGetStats(&s);
    ASSERT_EQ(static_cast<size_t>(s.segments), model.segments()) << "step " << step;
    ASSERT_EQ(static_cast<size_t>(s.directBlocks), model.directBlocks()) << "step " << step;
    if (step % 4999 == 0) {
      vdmemValidate();
      vdmemGetStats(&s);
      ASSERT_EQ(s.totalFree, model.freeTotal()) << "step " << step;
      ASSERT_EQ(s.totalAllocated, model.busyTotal()) << "step " << step;
    }
  }
}

// A few small blocks stay in one segment, which is released whenever it
// empties and taken again; larger live sets spread over many segments with
// free space in every bin.
INSTANTIATE_TEST_SUITE_P(Workloads, VdmemIndexTest,
                         ::testing::Values(Round{11, 40000, 24, 2500}, Round{12, 60000, 300, 0},
                                           Round{13, 80000, 3000, 0}, Round{14, 40000, 12000, 0}));

}  // namespace
