// String table that interns names: each distinct string is stored once, in
// a memory pool the caller names, and found again by a byte-sum hash. The
// table's buckets and chain entries live in its own pool, so destroying it
// is one pool release; the interned strings stay with the caller's pool.
#pragma once

#include <cstdint>

struct HashEntry {
  const char *string;  // NULL in an empty bucket
  HashEntry *next;
};

struct HashTab {
  HashEntry *buckets;   // size entries; each chain starts in the array
  int pool;             // the table's own memory pool
  uint32_t size;        // number of buckets
  uint32_t lookups;     // htInsertString calls
  uint32_t collisions;  // chain entries passed over without a match
};

constexpr uint32_t HT_DEFAULT_SIZE = 499;

// Message numbers of the statistics written on destroy under MEMORY.
constexpr int MSG_HT_STATS = 21650;          // size, lookups, collisions
constexpr int MSG_HT_BUCKET = 21651;         // bucket index, chain length
constexpr int MSG_HT_SUMMARY = 21652;        // empty buckets, 5, chains longer than 5

// size 0 gives HT_DEFAULT_SIZE buckets. NULL when the pool, the record or
// the buckets cannot be had.
[[nodiscard]] HashTab *htCreate(uint32_t size);
// The table's copy of string; *inserted is 1 when it was new and has just
// been copied into pool, 0 when it was there already. NULL when no room.
[[nodiscard]] const char *htInsertString(HashTab *table, int pool, const char *string, int *inserted);
// Frees the table with its pool (and every string in it); null does nothing.
void htDestroy(HashTab *table);
// Sum of the bytes taken as signed 8-bit values, modulo size.
[[nodiscard]] uint32_t htHash(uint32_t size, const char *string);
