// The interning string table: one copy per distinct string, the byte-sum
// hash, collision counting, and many names that share one bucket.

#include "hashtab.h"

#include "mempool.h"
#include "trace.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

struct Pool {
  int handle = mempoolCreate(4);
  ~Pool() { mempoolDestroy(handle); }
};

} // namespace

TEST(HashTab, InternsEachStringOnce) {
  Pool strings;
  HashTab *t = htCreate(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size, HT_DEFAULT_SIZE);
  int inserted = -1;
  const char *first = htInsertString(t, strings.handle, "\\dir\\file.txt", &inserted);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(inserted, 1);
  std::string local = "\\dir\\file.txt";
  const char *again = htInsertString(t, strings.handle, local.c_str(), &inserted);
  EXPECT_EQ(again, first);
  EXPECT_EQ(inserted, 0);
  EXPECT_NE(again, local.c_str());
  EXPECT_EQ(t->lookups, 2u);
  EXPECT_EQ(htInsertString(t, strings.handle, "", &inserted), std::string(""));
  htDestroy(t);
  htDestroy(nullptr);
}

TEST(HashTab, HashIsASignedByteSum) {
  EXPECT_EQ(htHash(499, "ab"), (97u + 98u) % 499);
  EXPECT_EQ(htHash(499, "ab"), htHash(499, "ba"));
  // A byte of 0x80 and above lowers the sum.
  EXPECT_EQ(htHash(499, "\x80"), static_cast<uint32_t>(-128) % 499);
  EXPECT_EQ(htHash(7, "a\xff"), static_cast<uint32_t>(97 - 1) % 7);
}

TEST(HashTab, CollisionsAreCountedAlongTheChain) {
  Pool strings;
  HashTab *t = htCreate(0);
  int inserted;
  EXPECT_NE(nullptr, htInsertString(t, strings.handle, "ab", &inserted));
  EXPECT_EQ(t->collisions, 0u);
  EXPECT_NE(nullptr, htInsertString(t, strings.handle, "ba", &inserted));  // passes "ab"
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(t->collisions, 1u);
  EXPECT_NE(nullptr, htInsertString(t, strings.handle, "ba", &inserted));  // passes "ab" again
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(t->collisions, 2u);
  EXPECT_NE(nullptr, htInsertString(t, strings.handle, "ab", &inserted));  // first in its chain
  EXPECT_EQ(t->collisions, 2u);
  // Same length and byte sum, different text.
  EXPECT_NE(nullptr, htInsertString(t, strings.handle, "ac", &inserted));
  EXPECT_NE(nullptr, htInsertString(t, strings.handle, "bb", &inserted));
  EXPECT_EQ(inserted, 1);
  htDestroy(t);
}

TEST(HashTab, ManyCollidingNamesStayDistinct) {
  Pool strings;
  HashTab *t = htCreate(0);
  // Every permutation of these letters has the same byte sum: one bucket.
  std::string letters = "abcdefg";
  std::vector<std::string> names;
  do names.push_back("\\" + letters); while (std::next_permutation(letters.begin(), letters.end()));
  ASSERT_EQ(names.size(), 5040u);
  std::set<const char *> copies;
  for (const auto &n : names) {
    int inserted = 0;
    const char *c = htInsertString(t, strings.handle, n.c_str(), &inserted);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(inserted, 1) << n;
    ASSERT_EQ(n, c);
    copies.insert(c);
  }
  EXPECT_EQ(copies.size(), names.size());
  for (const auto &n : names) {
    int inserted = 1;
    const char *c = htInsertString(t, strings.handle, n.c_str(), &inserted);
    ASSERT_EQ(inserted, 0);
    ASSERT_TRUE(copies.count(c)) << n;
  }
  uint64_t n = names.size();
  EXPECT_EQ(t->collisions, n * (n - 1) / 2 + n * (n - 1) / 2);
  // The statistics walk under MEMORY goes through every bucket.
  trFlags[TF_MEMORY] = 1;
  htDestroy(t);
  trFlags[TF_MEMORY] = 0;
  // The strings belong to the caller's pool and outlive the table.
  EXPECT_EQ(std::string(*copies.begin()).size(), 8u);
}
