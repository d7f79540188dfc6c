// Compressor and expander together: every input of the corpus comes back
// unchanged whatever the sizes of the input blocks and output buffers,
// down to the smallest each side takes.

#include "lzw_support.h"

#include <gtest/gtest.h>

using namespace lzwtest;

namespace {

// `bits` goes to the compressor alone; the expander keeps its default width and has to take the
// narrower width from the stream.
void expectRoundTrip(const std::string &name, const Bytes &data, const Sizer &compIn,
                     const Sizer &compOut, const Sizer &expIn, const Sizer &expOut,
                     int bits = 12) {
  Bytes s = compressAll(data, compIn, compOut, bits);
  // Empty data gives a stream of no bytes, without even a header, and the expander must still
  // finish on it.
  if (data.empty()) {
    EXPECT_TRUE(s.empty()) << name;
  }
  Expanded r = expandAll(s, expIn, expOut);
  EXPECT_EQ(r.rc, 121) << name;
  EXPECT_TRUE(r.out == data) << name << ": " << r.out.size() << " of " << data.size()
                             << " bytes";
}

TEST(LzwRoundTrip, RandomBlockAndBufferSizes) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    // Fixed seeds give the same sizes in each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    for (const auto &[name, data] : corpus()) {
      expectRoundTrip(name, data, uniform(rng, 1, 70000), uniform(rng, 12, 70000),
                      uniform(rng, 1, 70000), uniform(rng, 1, 70000));
      // Small sizes make codes and strings break across many more calls than the wide range above
      // does.
      expectRoundTrip(name, data, uniform(rng, 1, 64), uniform(rng, 12, 64), uniform(rng, 1, 64),
                      uniform(rng, 1, 64));
      if (HasFailure()) return;
    }
  }
}

TEST(LzwRoundTrip, SmallestBlocksAndBuffers) {
  for (const auto &[name, data] : corpus()) {
    // The compressor's output buffer starts at 12 bytes, while the expander must manage with a
    // single byte on both sides.
    expectRoundTrip(name, data, fixed(1), fixed(12), fixed(1), fixed(1));
    if (HasFailure()) return;
  }
}

TEST(LzwRoundTrip, OneBlockAndLargeBuffers) {
  for (const auto &[name, data] : corpus())
    expectRoundTrip(name, data, fixed(1u << 30), fixed(1u << 20), fixed(1u << 30),
                    fixed(1u << 20));
}

TEST(LzwRoundTrip, NarrowerCodeWidths) {
  std::mt19937 rng(9);
  for (int bits : {9, 10, 11}) {
    // The width is added to the name because the failure messages show nothing else that tells the
    // three rounds apart.
    for (const auto &[name, data] : corpus())
      expectRoundTrip(name + " at " + std::to_string(bits) + " bits", data, uniform(rng, 1, 5000),
                      uniform(rng, 12, 5000), uniform(rng, 1, 5000), uniform(rng, 1, 5000),
                      bits);
  }
}

}  // namespace
