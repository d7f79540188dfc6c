// Threads sharing the library: the process random generator and locked
// digest contexts used from several threads at once, with the toolkit lock
// also taken directly. Built and run under ThreadSanitizer by scripts/test.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "sechash.h"
#include "secport.h"
#include "secrng.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

TEST(Threads, RandomGeneratorAndLockedDigestsShareTheToolkit) {
  constexpr int kThreads = 8, kRounds = 150;
  std::vector<std::vector<Bytes>> drawn(kThreads);
  std::atomic<int> badDigests{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &drawn, &badDigests] {
      for (int i = 0; i < kRounds; ++i) {
        Bytes r(24);
        RNG_ProtectedGenRanBytes(r.data(), 24);
        drawn[size_t(t)].push_back(r);
        int type = 1 + (i + t) % 3;
        RNG_Context *h = HASH_CreateContext(type);
        if (h == nullptr) {
          ++badDigests;
          continue;
        }
        HASH_Update(h, reinterpret_cast<const unsigned char *>("abc"), 3);
        unsigned char out[20];
        uint32_t len = 0;
        HASH_Final(h, out, &len, 20);
        RNG_DestroyContext(h);
        static const char *expected[] = {"da853b0d3f88d99b30283a69e6ded6bb",
                                         "900150983cd24fb0d6963f7d28e17f72",
                                         "a9993e364706816aba3e25717850c26c9cd0d89d"};
        if (toHex(Bytes(out, out + len)) != expected[type - 1]) ++badDigests;
        if (i % 10 == 0) {
          SecLock toolkit(sec_toolkit_mtx);
          RNG_Context *own = RNG_CreateContext();
          RNG_DestroyContext(own);
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(badDigests.load(), 0);
  // No two draws from the shared generator are the same.
  std::set<Bytes> all;
  for (auto &v : drawn) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kRounds));
}

}  // namespace
