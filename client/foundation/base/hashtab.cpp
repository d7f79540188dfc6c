// Interning string table over memory pools. Its own pool holds the bucket
// array and every chain entry; the strings go to the caller's pool. Lookups
// and collisions are counted for the statistics written on destroy.

#include "hashtab.h"

#include "mempool.h"
#include "psstr.h"
#include "trace.h"
#include "vdmem.h"

#include <cstring>

// Spreads strings over buckets whose first entry lies in the array itself, so only a second string
// in a bucket needs a chain entry. A null string marks a free bucket. Lookups compare against the
// interned copies, so the callers' pools must outlive the last insert. Nothing here locks the
// table.
uint32_t htHash(uint32_t size, const char *string) {
  if (size == 0 || !string) return 0;
  int32_t sum = 0;
  for (const char *p = string; *p; ++p) sum += static_cast<int8_t>(*p);
  // The sum can be negative, so it is made unsigned before the modulo to give a valid index. With
  // 499 buckets "AB" gives 131, as does "BA", and the single byte 0xE9 (-23) gives 421.
  return static_cast<uint32_t>(sum) % size;
}

HashTab *htCreate(uint32_t size) {
  if (size == 0) size = HT_DEFAULT_SIZE;
  int pool = mempoolCreate(1);
  if (pool == MEMPOOL_INVALID) return nullptr;
  auto *table = static_cast<HashTab *>(VDMEM_ALLOC(sizeof(HashTab)));
  if (!table) {
    mempoolDestroy(pool);
    return nullptr;
  }
  auto bytes = static_cast<long>(sizeof(HashEntry) * size);
  // The default 499 entries of 16 bytes need 7984 bytes, more than an ordinary chunk of this pool
  // holds, so they get a chunk of their own.
  table->buckets = static_cast<HashEntry *>(mempoolAlloc(pool, bytes));
  if (!table->buckets) {
    VDMEM_FREE(table);
    mempoolDestroy(pool);
    return nullptr;
  }
  // Pool memory does not come zeroed, and insert takes any non-null string for a used bucket.
  std::memset(table->buckets, 0, static_cast<size_t>(bytes));
  table->pool = pool;
  table->size = size;
  table->lookups = 0;
  table->collisions = 0;
  return table;
}

const char *htInsertString(HashTab *table, int pool, const char *string, int *inserted) {
  if (inserted) *inserted = 0;
  if (!table || !string) return nullptr;
  ++table->lookups;
  const NlsStrVector *vec = psStrVector();
  HashEntry *bucket = &table->buckets[htHash(table->size, string)];
  HashEntry *last = bucket;
  for (HashEntry *e = bucket; e && e->string; e = e->next) {
    // A match returns the earlier copy, which stays in the pool it was first copied to, whatever
    // pool this call names.
    if (vec->strCmp(e->string, string) == 0) return e->string;
    ++table->collisions;
    last = e;
  }
  HashEntry *slot = bucket;
  if (bucket->string) {
    slot = static_cast<HashEntry *>(mempoolAlloc(table->pool, sizeof(HashEntry)));
    if (!slot) return nullptr;
  }
  // The copy is made before any entry is changed, so a failure leaves the chain as it was.
  char *copy = mempoolStrdup(pool, string);
  if (!copy) return nullptr;  // an unlinked entry stays in the table's pool
  slot->string = copy;
  slot->next = nullptr;
  // In an empty bucket last is the bucket itself, and linking it would make the chain loop.
  if (slot != bucket) last->next = slot;
  if (inserted) *inserted = 1;
  return copy;
}

void htDestroy(HashTab *table) {
  if (!table) return;
  if (TR_MEMORY) {
    trPrintMsg(__FILE__, __LINE__, MSG_HT_STATS, table->size, table->lookups, table->collisions);
    uint32_t empty = 0, longChains = 0;
    for (uint32_t i = 0; i < table->size; ++i) {
      uint32_t length = 0;
      for (HashEntry *e = &table->buckets[i]; e && e->string; e = e->next) ++length;
      if (length == 0) ++empty;
      if (length > 5) ++longChains;
      trPrintMsg(__FILE__, __LINE__, MSG_HT_BUCKET, i, length);
    }
    trPrintMsg(__FILE__, __LINE__, MSG_HT_SUMMARY, empty, 5, longChains);
  }
  // This releases the buckets and chain entries together, so the statistics must be walked before
  // it; the record is a separate allocation.
  mempoolDestroy(table->pool);
  VDMEM_FREE(table);
}
