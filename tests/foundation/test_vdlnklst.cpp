// The linked list object and its invariants, and the list sort: stable and
// equal to std::stable_sort on a million random records, cheap on sorted
// input.

#include "vdlnklst.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Head, tail and count agree with what is reachable from the head.
void expectConsistent(LnkList *list) {
  uint32_t n = 0;
  LnkNode *last = nullptr;
  // Follows the raw next pointers instead of lnkNext, so the links are checked independently of
  // the list's own methods. For an empty list last stays null, which the tail must then be as
  // well.
  for (LnkNode *p = list->head; p; p = p->next, ++n) last = p;
  EXPECT_EQ(n, list->count);
  EXPECT_EQ(last, list->tail);
  EXPECT_EQ(list->head == nullptr, list->count == 0);
}

// Passing null to lnkNext asks for the first node, and null comes back after the last one.
std::vector<intptr_t> contents(LnkList *list) {
  std::vector<intptr_t> out;
  for (LnkNode *p = list->lnkNext(list, nullptr); p; p = list->lnkNext(list, p))
    out.push_back(reinterpret_cast<intptr_t>(list->lnkGetData(list, p)));
  return out;
}

// Packs a small number into the data pointer itself. The list only carries the word, so these
// values must not be dereferenced.
void *item(intptr_t v) { return reinterpret_cast<void *>(v); }

// Records the order of destroy calls. It outlives a single test, so a test that uses it clears it
// first.
std::vector<intptr_t> g_destroyed;
void recordDestroy(void *data) { g_destroyed.push_back(reinterpret_cast<intptr_t>(data)); }

int findEqual(void *data, void *key) { return std::strcmp(static_cast<char *>(data), static_cast<char *>(key)); }

// seq holds the original position of a record; among equal keys it must still ascend after
// sorting, which is how a loss of stability shows.
struct Record {
  Record *next;  // the link word comes first
  uint32_t key;
  uint32_t seq;
};

struct Counter {
  long compares = 0;
};

// Compares instead of subtracting because the keys are unsigned: 3,000,000,000 minus 0 would turn
// negative as an int and reverse the order.
int byKey(void *a, void *b, void *ud) {
  ++static_cast<Counter *>(ud)->compares;
  uint32_t x = static_cast<Record *>(a)->key, y = static_cast<Record *>(b)->key;
  return x > y ? 1 : x < y ? -1 : 0;
}

// Links the records in vector order. The links point into the vector's storage, so it must not
// grow or move while the chain is in use. Writing i + 1 < size keeps the loop from wrapping around
// on an empty vector.
Record *chain(std::vector<Record> &records) {
  for (size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];
  if (!records.empty()) records.back().next = nullptr;
  return records.empty() ? nullptr : &records[0];
}

// Sorts records with the list sort and std::stable_sort and compares both.
void expectSortsLikeStableSort(std::vector<Record> records) {
  // The expected order is taken before sorting. The records arrive by value, so relinking them
  // leaves the caller's vector untouched.
  std::vector<std::pair<uint32_t, uint32_t>> expect;
  for (const auto &r : records) expect.emplace_back(r.key, r.seq);
  std::stable_sort(expect.begin(), expect.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  Counter c;
  auto *p = static_cast<Record *>(sortLinkedList(chain(records), byKey, &c));
  size_t i = 0;
  for (; p; p = p->next, ++i) {
    // Stops when the sorted chain is longer than the input, before expect is read out of range;
    // the count after the loop catches a chain that lost records.
    ASSERT_LT(i, expect.size());
    ASSERT_EQ(p->key, expect[i].first) << "at " << i;
    ASSERT_EQ(p->seq, expect[i].second) << "order of equal keys changed at " << i;
  }
  EXPECT_EQ(i, expect.size());
}

} // namespace

TEST(LnkList, InsertAppendRemoveKeepTheInvariants) {
  g_destroyed.clear();
  LnkList *list = new_LnkList(recordDestroy);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->lnkIsEmpty(list));
  EXPECT_EQ(list->lnkNext(list, nullptr), nullptr);
  LnkNode *two = list->lnkAppend(list, item(2));
  list->lnkInsertFirst(list, item(1));
  LnkNode *three = list->lnkAppend(list, item(3));
  expectConsistent(list);
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(list->lnkNodeAt(list, 0), list->head);
  EXPECT_EQ(list->lnkNodeAt(list, 2), three);
  EXPECT_EQ(list->lnkNodeAt(list, 3), nullptr);
  EXPECT_EQ(list->lnkNodeAt(list, UINT32_MAX), nullptr);

  // Removing the tail makes its predecessor the tail; appending links after it.
  EXPECT_EQ(list->lnkRemove(list, three), 1);
  // The removed node was the last, so the tail has to move back to two; a stale tail would make
  // the next append link behind a node that is gone.
  EXPECT_EQ(list->tail, two);
  list->lnkAppend(list, item(4));
  expectConsistent(list);
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2, 4}));
  EXPECT_EQ(g_destroyed, (std::vector<intptr_t>{3}));

  // A node of another list is not removed and nothing changes.
  LnkList *other = new_LnkList(nullptr);
  // The foreign node is intact and linked, only in another list, so the refusal has to come from
  // not finding it in this one.
  LnkNode *foreign = other->lnkAppend(other, item(9));
  EXPECT_EQ(list->lnkRemove(list, foreign), 0);
  EXPECT_EQ(list->lnkRemove(list, nullptr), 0);
  EXPECT_EQ(list->lnkCount(list), 3u);
  EXPECT_EQ(lnkRemove(nullptr, foreign), 0);
  delete_LnkList(other);

  list->lnkClear(list);
  expectConsistent(list);
  // The 3 comes from the earlier removal; clearing then destroys the rest from head to tail. The 9
  // is absent because the other list was created without a destroy function.
  EXPECT_EQ(g_destroyed, (std::vector<intptr_t>{3, 1, 2, 4}));
  // The only node: removing it empties the list.
  LnkNode *only = list->lnkAppend(list, item(5));
  EXPECT_EQ(list->lnkRemove(list, only), 1);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->count, 0u);
  list->lnkInsertFirst(list, item(6));
  // Inserting at the front of an empty list must set the tail too, though on a filled list it
  // leaves the tail alone.
  EXPECT_EQ(list->tail, list->head);
  delete_LnkList(list);
  EXPECT_EQ(g_destroyed.back(), 6);
  delete_LnkList(nullptr);
}

TEST(LnkList, FindMatchesOnZeroAndSortKeepsTheTail) {
  LnkList *list = new_LnkList(nullptr);
  char a[] = "alpha", b[] = "beta", c[] = "gamma";
  // Appended out of order so that sorting changes both ends of the list: gamma starts as head and
  // ends as tail.
  list->lnkAppend(list, c);
  list->lnkAppend(list, a);
  list->lnkAppend(list, b);
  char key[] = "beta";
  // The key is a separate array with the same text, so the match has to come from the callback's 0
  // and not from equal pointers.
  LnkNode *found = list->lnkFind(list, key, findEqual);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, b);
  char none[] = "delta";
  EXPECT_EQ(list->lnkFind(list, none, findEqual), nullptr);
  // The list sort orders the nodes through the node's data word.
  list->lnkSort(list, [](void *x, void *y, void *) {
    // The sort callback receives nodes, unlike the find callback, which receives the data; hence
    // the extra step through the data member.
    return std::strcmp(static_cast<char *>(static_cast<LnkNode *>(x)->data),
                       static_cast<char *>(static_cast<LnkNode *>(y)->data));
  }, nullptr);
  expectConsistent(list);
  EXPECT_EQ(list->head->data, a);
  EXPECT_EQ(list->tail->data, c);
  list->lnkAppend(list, none);
  // Appending after the sort shows that the tail was updated: a stale one would link the new node
  // into the middle.
  EXPECT_EQ(list->tail->data, none);
  delete_LnkList(list);
}

TEST(ListSort, StableAndEqualToStdStableSortOnAMillionRecords) {
  std::mt19937 rng(1147);
  std::vector<Record> records(1000000);
  // With 50,000 possible keys for a million records, each key occurs about 20 times, which gives
  // the stability check plenty of ties.
  for (uint32_t i = 0; i < records.size(); ++i) records[i] = {nullptr, static_cast<uint32_t>(rng() % 50000), i};
  expectSortsLikeStableSort(records);
}

TEST(ListSort, ShapesOfInput) {
  std::mt19937 rng(9);
  std::vector<std::vector<Record>> shapes;
  // Builds one input of n records whose keys come from keyOf by position. The links stay null here
  // and are set when the records are chained for sorting.
  auto make = [&](size_t n, auto keyOf) {
    std::vector<Record> r(n);
    for (uint32_t i = 0; i < n; ++i) r[i] = {nullptr, keyOf(i), i};
    shapes.push_back(r);
  };
  make(0, [](uint32_t) { return 0u; });
  make(1, [](uint32_t) { return 7u; });
  make(2, [](uint32_t i) { return 2 - i; });
  make(1000, [](uint32_t i) { return 1000 - i; });          // descending
  make(1000, [](uint32_t i) { return i % 2; });             // alternating
  make(1001, [](uint32_t i) { return i % 7; });             // saw teeth
  make(1000, [&](uint32_t) { return static_cast<uint32_t>(rng() % 3); });  // few keys
  // Runs through all lengths from 0 to 199, so odd, even and power-of-two sizes are covered, with
  // ten keys to force ties.
  for (size_t n = 0; n < 200; ++n) make(n, [&](uint32_t) { return static_cast<uint32_t>(rng() % 10); });
  for (const auto &s : shapes) expectSortsLikeStableSort(s);
}

TEST(ListSort, SortedOrEqualInputCostsOneComparisonPerRecord) {
  // The first pass uses ascending keys, the second gives every record the key 3.
  for (uint32_t equalKeys = 0; equalKeys < 2; ++equalKeys) {
    std::vector<Record> r(5000);
    for (uint32_t i = 0; i < r.size(); ++i) r[i] = {nullptr, equalKeys ? 3u : i, i};
    Record *first = chain(r);
    Counter c;
    EXPECT_EQ(sortLinkedList(first, byKey, &c), first);
    // Checking 5000 records that are already in order takes one comparison for each neighbouring
    // pair, 4999 in all; any further merging work would raise the count.
    EXPECT_EQ(c.compares, 4999);
    uint32_t i = 0;
    for (Record *p = first; p; p = p->next) EXPECT_EQ(p->seq, i++);
  }
}
