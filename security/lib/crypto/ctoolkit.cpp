// The toolkit's objects: memory routines, wiping memory pools, info lists,
// algorithm and key objects with their liveness checks, and the generic
// operations that check their arguments and dispatch to the handler's class.
// Owns every block an object holds; wipes each one before freeing it. Never
// dispatches to a handler of another class, and keeps no global mutable state.

#include "cthandler.h"

#include <cstdlib>
#include <cstring>

namespace {

// Static markers: their addresses tell algorithm objects from key objects.
const char kAlgMarker = 'A';
// CT_CheckAlgObject and CT_CheckKeyObject compare an object's tag with these addresses and not
// with the characters, so a key object handed in as an algorithm object is refused.
const char kKeyMarker = 'K';

}  // namespace

// ---- memory routines ------------------------------------------------------

void *CT_Malloc(uint32_t count) { return std::malloc(count == 0 ? 1 : count); }

// Unlike std::realloc, a failure frees the old block, so `p = CT_Realloc(p, n)` cannot leak and
// the caller must not touch the old pointer afterwards. CT_ResizeWiped relies on this. A count of
// 0 is raised to 1, because realloc with size 0 may free the block and return null.
void *CT_Realloc(void *block, uint32_t count) {
  if (block == nullptr) return CT_Malloc(count);
  void *grown = std::realloc(block, count == 0 ? 1 : count);
  if (grown == nullptr) std::free(block);
  return grown;
}

void CT_Free(void *block) { std::free(block); }

// The zero test lets callers pass a null pointer with a count of 0, which memcpy itself does not
// allow. The first growth in CT_PoolRegister does so with its null entries table, and
// CT_CopyIntegerItems does so for an absent integer.
void CT_MemCpy(void *dst, const void *src, uint32_t count) {
  if (count != 0) std::memcpy(dst, src, count);
}

void CT_MemMove(void *dst, const void *src, uint32_t count) {
  if (count != 0) std::memmove(dst, src, count);
}

void CT_MemSet(void *block, int value, uint32_t count) {
  if (count != 0) std::memset(block, value, count);
}

// Bytes compare as unsigned values and the first difference decides, so 0x80 against 0x7f gives 1.
// A count of 0 gives 0.
int CT_MemCmp(const void *a, const void *b, uint32_t count) {
  const auto *x = static_cast<const unsigned char *>(a);
  const auto *y = static_cast<const unsigned char *>(b);
  for (uint32_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// The loop stops at the end of a or at the first difference, and the two bytes found there decide.
// For "ab" and "abc" it stops on 0 against 'c' and returns -1, so a prefix sorts first.
int CT_StrCmp(const char *a, const char *b) {
  const auto *x = reinterpret_cast<const unsigned char *>(a);
  const auto *y = reinterpret_cast<const unsigned char *>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  if (*x == *y) return 0;
  return *x < *y ? -1 : 1;
}

uint32_t CT_StrLen(const char *text) { return static_cast<uint32_t>(std::strlen(text)); }

// A null block or a zero count is accepted, so cleanup paths can call this without testing first.
void CT_Wipe(void *block, size_t count) {
  if (block == nullptr || count == 0) return;
  std::memset(block, 0, count);
  // The barrier makes the zeros observable, so the fill is never dropped as
  // a dead store before the memory is released or goes out of scope.
  __asm__ __volatile__("" : : "r"(block) : "memory");
}

// ---- memory pools ---------------------------------------------------------

uint32_t CT_PoolRegister(CT_Pool *pool, void **block, uint32_t size, void (*release)(void *)) {
  // The table grows ten slots at a time into a fresh block. The old table stays in place until the
  // new one exists, so after a failed growth the pool still lists everything it owned before.
  if (pool->count == pool->capacity) {
    uint32_t capacity = pool->capacity + 10;
    auto *grown = static_cast<CT_PoolEntry *>(CT_Malloc(capacity * sizeof(CT_PoolEntry)));
    if (grown == nullptr) {
      // Registration takes ownership even when it fails: the block is wiped and freed here and the
      // caller's pointer is cleared. Callers can simply return the error and must not free the
      // block again.
      CT_Wipe(*block, size);
      CT_Free(*block);
      *block = nullptr;
      return CT_ERR_NO_MEMORY;
    }
    CT_MemCpy(grown, pool->entries, pool->count * sizeof(CT_PoolEntry));
    CT_Free(pool->entries);
    pool->entries = grown;
    pool->capacity = capacity;
  }
  // A null release means CT_PoolRelease wipes and frees the block using this size, so the size
  // must cover everything sensitive in it. With a release routine, the size plays no part in the
  // release.
  pool->entries[pool->count++] = {*block, size, release};
  return CT_OK;
}

// The new block belongs to the pool and its contents are uninitialised. If registration fails,
// *out becomes null; if the first allocation fails, *out is left as it was, so callers must go by
// the result code.
uint32_t CT_PoolAlloc(CT_Pool *pool, void **out, uint32_t size) {
  void *block = CT_Malloc(size);
  if (block == nullptr) return CT_ERR_NO_MEMORY;
  uint32_t rc = CT_PoolRegister(pool, &block, size, nullptr);
  *out = block;
  return rc;
}

uint32_t CT_PoolAllocCopy(CT_Pool *pool, void **out, const void *data, uint32_t size) {
  uint32_t rc = CT_PoolAlloc(pool, out, size);
  if (rc == CT_OK) CT_MemCpy(*out, data, size);
  return rc;
}

// Null is refused up front because a failed CT_PoolResize leaves an entry whose block is null, and
// a search for null would match it. The returned pointer points into the entries table and goes
// stale once a registration grows that table.
CT_PoolEntry *CT_PoolFind(CT_Pool *pool, const void *block) {
  if (block == nullptr) return nullptr;
  for (uint32_t i = 0; i < pool->count; ++i) {
    if (pool->entries[i].block == block) return &pool->entries[i];
  }
  return nullptr;
}

// Pool blocks may hold key material, so a resize moves the contents into a
// new block and wipes the old one rather than letting realloc drop it.
uint32_t CT_PoolResize(CT_Pool *pool, void **block, uint32_t size) {
  // There are three cases: a tracked block, which is moved; a null pointer, which ends as a new
  // registration; and an untracked block, whose size is unknown, so its contents are not carried
  // over.
  CT_PoolEntry *entry = CT_PoolFind(pool, *block);
  uint32_t oldSize = entry != nullptr ? entry->size : 0;
  void *grown = CT_Malloc(size);
  if (grown == nullptr) {
    // On failure the old block is gone too. Its entry stays in the table with a null block, which
    // CT_PoolFind and CT_PoolRelease both pass over, so nothing is freed twice.
    if (entry != nullptr) {
      CT_Wipe(entry->block, entry->size);
      CT_Free(entry->block);
      entry->block = nullptr;
    } else {
      CT_Free(*block);
    }
    *block = nullptr;
    return CT_ERR_NO_MEMORY;
  }
  if (*block != nullptr) {
    if (entry != nullptr) {
      // The smaller of the two sizes is copied: going from 16 to 32 bytes copies 16 and leaves the
      // last 16 uninitialised, while going from 32 to 16 copies the first 16. The whole old block
      // is then wiped.
      CT_MemCpy(grown, *block, oldSize < size ? oldSize : size);
      CT_Wipe(*block, oldSize);
    }
    CT_Free(*block);
  }
  *block = grown;
  // The entry is updated where it stands and keeps its release routine. Any other pointer to the
  // old block is now dangling, so the owner must store the new address from *block.
  if (entry != nullptr) {
    entry->block = grown;
    entry->size = size;
    return CT_OK;
  }
  return CT_PoolRegister(pool, block, size, nullptr);
}

// Blocks go in the order they were registered. A release routine replaces both the wipe and the
// free, so it must do whatever its block needs. Clearing each block and the count makes a second
// call harmless, and the entries table is kept for reuse.
void CT_PoolRelease(CT_Pool *pool) {
  for (uint32_t i = 0; i < pool->count; ++i) {
    CT_PoolEntry &e = pool->entries[i];
    if (e.block == nullptr) continue;
    if (e.release != nullptr) {
      e.release(e.block);
    } else {
      CT_Wipe(e.block, e.size);
      CT_Free(e.block);
    }
    e.block = nullptr;
  }
  pool->count = 0;
}

// The table can go only after CT_PoolRelease has walked it. The pool ends up all zero, the same
// state as in a new object, so destroying it twice does no harm.
void CT_PoolDestroy(CT_Pool *pool) {
  CT_PoolRelease(pool);
  CT_Free(pool->entries);
  pool->entries = nullptr;
  pool->capacity = 0;
}

// ---- info lists -----------------------------------------------------------

uint32_t CT_InfoListAdd(CT_Pool *pool, CT_InfoList *list, const void *type, void *info) {
  // The pair array is itself a pool block and grows by exactly one pair per call. The first call
  // passes null, which makes CT_PoolResize allocate and register it. Duplicates are not checked;
  // CT_InfoListFind returns the earliest match.
  void *pairs = list->pairs;
  uint32_t rc = CT_PoolResize(pool, &pairs, (list->count + 1) * sizeof(CT_InfoPair));
  list->pairs = static_cast<CT_InfoPair *>(pairs);
  // CT_PoolResize has already released the old array and the line above has stored null, so the
  // count must drop to 0 as well, or CT_InfoListFind would read through a null pointer.
  if (rc != CT_OK) {
    list->count = 0;
    return rc;
  }
  list->pairs[list->count++] = {type, info};
  return CT_OK;
}

// Types match by address. A hit may yield a null info, since CT_AddInfoNone stores one, so callers
// must test the result code and not the pointer. On a miss *info is left untouched.
uint32_t CT_InfoListFind(const CT_InfoList *list, const void *type, void **info) {
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->pairs[i].type == type) {
      *info = list->pairs[i].info;
      return CT_OK;
    }
  }
  return CT_ERR_NO_INFO;
}

// An access function writes the address of its type and returns the kind: 0 for an algorithm info
// type, 1 for a key info type. Testing the kind before the cast keeps a key type from being read
// as an algorithm type. A null function also gives null.
const CT_AlgInfoType *CT_AlgTypeOf(CT_InfoTypeFn fn) {
  const void *type = nullptr;
  if (fn == nullptr || fn(&type) != 0) return nullptr;
  return static_cast<const CT_AlgInfoType *>(type);
}

const CT_KeyInfoType *CT_KeyTypeOf(CT_InfoTypeFn fn) {
  const void *type = nullptr;
  if (fn == nullptr || fn(&type) != 1) return nullptr;
  return static_cast<const CT_KeyInfoType *>(type);
}

// ---- objects --------------------------------------------------------------

uint32_t CT_CreateAlgObject(CT_AlgObject **out) {
  auto *obj = static_cast<CT_AlgObject *>(CT_Malloc(sizeof(CT_AlgObject)));
  *out = obj;
  if (obj == nullptr) return CT_ERR_NO_MEMORY;
  // Zeroing gives an empty pool, an empty info list, no handler and a clear initialised bit, which
  // the other routines take as the starting state.
  std::memset(obj, 0, sizeof(*obj));
  obj->tag = &kAlgMarker;
  // The object records its own address, so a bytewise copy at another address fails
  // CT_CheckAlgObject, as does an object whose destruction has begun.
  obj->self = obj;
  return CT_OK;
}

uint32_t CT_CheckAlgObject(const CT_AlgObject *obj) {
  if (obj == nullptr || obj->self != obj || obj->tag != &kAlgMarker) return CT_ERR_ALG_OBJECT;
  return CT_OK;
}

// The caller's cell is cleared before the check, so it ends up null even if the object is refused,
// and a second call with the same cell does nothing because CT_CheckAlgObject rejects null.
void CT_DestroyAlgObject(CT_AlgObject **cell) {
  if (cell == nullptr) return;
  CT_AlgObject *obj = *cell;
  *cell = nullptr;
  if (CT_CheckAlgObject(obj) != CT_OK) return;
  // With self cleared first, any check made on this object during the teardown already fails.
  obj->self = nullptr;
  // The handler goes before the pool, so its destroy routine can still read info blocks that the
  // object owns.
  if (obj->handler != nullptr) {
    // The class table's slot 0 is the handler's own destroy routine.
    auto destroy = *static_cast<const CT_DestroyFn *>(obj->handler->classTable);
    destroy(obj->handler);
    // The destroy routine must release what the handler holds but not the handler block itself,
    // which is freed here.
    CT_Wipe(obj->handler, sizeof(CT_Handler));
    CT_Free(obj->handler);
  }
  CT_PoolDestroy(&obj->pool);
  CT_Wipe(obj, sizeof(*obj));
  CT_Free(obj);
}

// The info pointer is stored as given, without a copy, so it must stay valid as long as the object
// does; a block from the object's own pool meets this.
uint32_t CT_AddAlgInfo(CT_AlgObject *obj, const CT_AlgInfoType *type, void *info) {
  return CT_InfoListAdd(&obj->pool, &obj->infos, type, info);
}

uint32_t CT_SetAlgInfoType(CT_AlgObject *obj, const CT_AlgInfoType *type, const void *info) {
  // An object takes one algorithm in its life: any entry in the info list marks it as set.
  // CT_AlgInfoGet adds further entries, but those are other forms of the same algorithm's info.
  if (obj->infos.count != 0) return CT_ERR_ALG_SET;
  uint32_t rc = type->methods->addInfo(type, obj, info);
  if (rc != CT_OK) return rc;
  // The handler is created after addInfo so that it can draw on the info just stored. A type
  // without createHandler leaves the handler null; such an object can still supply info, but the
  // operations answer CT_ERR_NO_ALG.
  if (type->methods->createHandler != nullptr) {
    obj->handler = type->methods->createHandler(type, obj);
    if (obj->handler == nullptr) return CT_ERR_NO_MEMORY;
  }
  return CT_OK;
}

uint32_t CT_SetAlgInfo(CT_AlgObject *obj, CT_InfoTypeFn fn, const void *info) {
  if (CT_CheckAlgObject(obj) != CT_OK) return CT_ERR_ALG_OBJECT;
  const CT_AlgInfoType *type = CT_AlgTypeOf(fn);
  if (type == nullptr) return CT_ERR_KEY_TYPE_TO_ALG;
  return CT_SetAlgInfoType(obj, type, info);
}

// Forms of the info are derived on demand and cached. If the wanted type is not listed, its
// deriveInfo builds it from what the object holds and the result is added to the list, so the next
// request finds the same pointer. *out is written only on success. The object must already have
// been checked.
uint32_t CT_AlgInfoGet(CT_AlgObject *obj, void **out, const CT_AlgInfoType *type) {
  if (obj->infos.count == 0) return CT_ERR_NO_ALG;
  if (CT_InfoListFind(&obj->infos, type, out) == CT_OK) return CT_OK;
  void *derived = nullptr;
  uint32_t rc = type->methods->deriveInfo(type, &derived, obj);
  if (rc != CT_OK) return rc;
  rc = CT_AddAlgInfo(obj, type, derived);
  if (rc == CT_OK) *out = derived;
  return rc;
}

uint32_t CT_CreateKeyObject(CT_KeyObject **out) {
  auto *key = static_cast<CT_KeyObject *>(CT_Malloc(sizeof(CT_KeyObject)));
  *out = key;
  if (key == nullptr) return CT_ERR_NO_MEMORY;
  std::memset(key, 0, sizeof(*key));
  key->tag = &kKeyMarker;
  key->self = key;
  return CT_OK;
}

// A null key passes, because some operations, such as digests, may be given no key. Code that
// cannot do without one has to test for null itself, as CT_SetKeyInternal and CT_GetKeyInfo do.
uint32_t CT_CheckKeyObject(const CT_KeyObject *key) {
  if (key == nullptr) return CT_OK;
  if (key->self != key || key->tag != &kKeyMarker) return CT_ERR_KEY_OBJECT;
  return CT_OK;
}

void CT_DestroyKeyObject(CT_KeyObject **cell) {
  // The test of *cell is needed here, unlike in CT_DestroyAlgObject, because CT_CheckKeyObject
  // accepts null and the code below would then write through it.
  if (cell == nullptr || *cell == nullptr) return;
  CT_KeyObject *key = *cell;
  *cell = nullptr;
  if (CT_CheckKeyObject(key) != CT_OK) return;
  key->self = nullptr;
  CT_PoolDestroy(&key->pool);
  CT_Wipe(key, sizeof(*key));
  CT_Free(key);
}

uint32_t CT_SetKeyInternal(CT_KeyObject *key, const CT_KeyInfoType *type, const void *info) {
  if (key == nullptr || CT_CheckKeyObject(key) != CT_OK) return CT_ERR_KEY_OBJECT;
  // A key object is set once. The type's set routine is expected to add at least one entry to the
  // info list, since the count is what marks the key as set here and in CT_GetKeyInternal.
  if (key->infos.count != 0) return CT_ERR_KEY_SET;
  return type->set(key, info);
}

uint32_t CT_SetKeyInfo(CT_KeyObject *key, CT_InfoTypeFn fn, const void *info) {
  if (key == nullptr || CT_CheckKeyObject(key) != CT_OK) return CT_ERR_KEY_OBJECT;
  const CT_KeyInfoType *type = CT_KeyTypeOf(fn);
  if (type == nullptr) return CT_ERR_WRONG_KIND;
  return CT_SetKeyInternal(key, type, info);
}

// This works as CT_AlgInfoGet does: look up, otherwise derive and cache. A key set in one form can
// thus be handed to a method that wants another, and the conversion runs once. The key must not be
// null; CT_GetKeyInfo checks that for outside callers.
uint32_t CT_GetKeyInternal(void **out, CT_KeyObject *key, const CT_KeyInfoType *type) {
  if (key->infos.count == 0) return CT_ERR_NO_KEY;
  if (CT_InfoListFind(&key->infos, type, out) == CT_OK) return CT_OK;
  void *derived = nullptr;
  uint32_t rc = type->get(&derived, key);
  if (rc != CT_OK) return rc;
  rc = CT_InfoListAdd(&key->pool, &key->infos, type, derived);
  if (rc == CT_OK) *out = derived;
  return rc;
}

uint32_t CT_GetKeyInfo(void **out, CT_KeyObject *key, CT_InfoTypeFn fn) {
  if (key == nullptr || CT_CheckKeyObject(key) != CT_OK) return CT_ERR_KEY_OBJECT;
  const CT_KeyInfoType *type = CT_KeyTypeOf(fn);
  if (type == nullptr) return CT_ERR_WRONG_KIND;
  return CT_GetKeyInternal(out, key, type);
}

// The item and its bytes are two separate blocks in the key's pool, so the caller may discard data
// afterwards. If a later step fails, the earlier blocks stay in the pool and go when the key is
// destroyed, so no cleanup is needed here.
uint32_t CT_InfoListAddItem(CT_KeyObject *key, const unsigned char *data, uint32_t len) {
  void *copy = nullptr;
  uint32_t rc = CT_PoolAlloc(&key->pool, &copy, sizeof(CT_Item));
  if (rc != CT_OK) return rc;
  auto *item = static_cast<CT_Item *>(copy);
  void *bytes = nullptr;
  rc = CT_PoolAllocCopy(&key->pool, &bytes, data, len);
  if (rc != CT_OK) return rc;
  item->data = static_cast<unsigned char *>(bytes);
  item->len = len;
  return CT_InfoListAdd(&key->pool, &key->infos, &CT_KeyTypeBytes, item);
}

uint32_t CT_CopyIntegerItems(CT_Item *dst, const CT_Item *src, uint32_t count, CT_Pool *pool) {
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *p = src[i].data;
    uint32_t len = p == nullptr ? 0 : src[i].len;
    // Leading zero bytes are dropped so that equal integers get equal lengths: 00 00 01 05 becomes
    // 01 05 with length 2. An integer of zero bytes alone, or a null pointer, ends with length 0
    // and still gets a non-null block, since CT_Malloc allocates at least one byte.
    while (len != 0 && *p == 0) {
      ++p;
      --len;
    }
    void *copy = nullptr;
    uint32_t rc = CT_PoolAllocCopy(pool, &copy, p, len);
    // Items already copied stay in dst and belong to the pool, so the caller just returns the
    // error.
    if (rc != CT_OK) return rc;
    dst[i].data = static_cast<unsigned char *>(copy);
    dst[i].len = len;
  }
  return CT_OK;
}

// For types without parameters. The entry holds a null info but still raises the list count, which
// is what marks the object as set.
uint32_t CT_AddInfoNone(const CT_AlgInfoType *type, CT_AlgObject *obj, const void *) {
  return CT_AddAlgInfo(obj, type, nullptr);
}

// For types that cannot be built from another form: CT_AlgInfoGet gets this error when such a type
// is not in the list already.
uint32_t CT_DeriveNone(const CT_AlgInfoType *, void **, CT_AlgObject *) {
  return CT_ERR_INFO_FORM;
}

// ---- result mapping -------------------------------------------------------

uint32_t CT_MapError(uint32_t internal) {
  // The cases are the CT_INT_ codes of cthandler.h. CT_INT_RETRY (8) has no case and would come
  // out as CT_ERR_INTERNAL, so key-pair code has to deal with it before mapping.
  switch (internal) {
    case 0: return CT_OK;
    case 1: return CT_ERR_CANCELLED;
    case 2: return CT_ERR_INTERNAL;
    case 3: return CT_ERR_EXPONENT_EVEN;
    case 4: return CT_ERR_EXPONENT_LEN;
    case 5: return CT_ERR_BAD_DATA;
    case 6: return CT_ERR_INPUT_LEN;
    case 7: return CT_ERR_SIZE;
    case 9: return CT_ERR_NO_INFO;
    case 10: return CT_ERR_OUTPUT_LEN;
    case 11: return CT_ERR_STATE;
    case 12: return CT_ERR_RC4_KEY_LEN;
    case 13: return CT_ERR_INTERNAL_13;
    case 15: return CT_ERR_BAD_ALG_INFO;
    case 128: return CT_ERR_NO_MEMORY;
    default:
      // Toolkit codes from nested handlers pass as they are.
      if (internal >= CT_ERR_ALG_SET && internal <= CT_ERR_NO_METHOD) return internal;
      return CT_ERR_INTERNAL;
  }
}

// The first of two steps: the result is an internal code that CT_MapError then turns into a
// toolkit code. For example, 258 becomes 5 here and CT_ERR_BAD_DATA there. 263 is left out of the
// bad-data ranges because it reports a size. Other values, 0 included, pass unchanged.
uint32_t MP_MapError(uint32_t mpResult) {
  if (mpResult == 256) return CT_INT_NO_MEMORY;
  if ((mpResult >= 257 && mpResult <= 262) || (mpResult >= 264 && mpResult <= 267))
    return CT_INT_BAD_DATA;
  if (mpResult == 263) return CT_INT_SIZE;
  if (mpResult == 268) return CT_INT_OUTPUT_LEN;
  return mpResult;
}

// ---- operations -----------------------------------------------------------

namespace {

// The class dispatch common to every operation: 515 without a handler, 517
// for a handler of another class, 514 when the operation needs an init.
template <typename Class>
uint32_t classOf(CT_AlgObject *obj, CT_DestroyFn mark, bool needsInit, const Class **out) {
  if (obj->handler == nullptr) return CT_ERR_NO_ALG;
  // The mark must be compared before the class table is cast, because the table is an untyped
  // pointer and a wrong cast would call through slots of another layout.
  if (obj->handler->classMark != mark) return CT_ERR_WRONG_KIND;
  // The bit records that an init succeeded on this object, not which one.
  if (needsInit && (obj->flags & CT_FLAG_INITIALISED) == 0) return CT_ERR_NOT_INITIALISED;
  *out = static_cast<const Class *>(obj->handler->classTable);
  return CT_OK;
}

uint32_t checkRandom(CT_AlgObject *random) {
  if (random != nullptr && CT_CheckAlgObject(random) != CT_OK) return CT_ERR_RANDOM_OBJECT;
  return CT_OK;
}

// The bit is set only on success, so an update after a failed first init gets
// CT_ERR_NOT_INITIALISED. The init's own result is passed through.
uint32_t markInit(CT_AlgObject *obj, uint32_t rc) {
  if (rc == CT_OK) obj->flags |= CT_FLAG_INITIALISED;
  return rc;
}

// The checks in front of an init that takes a key: the object, the key,
// then the class.
template <typename Class>
uint32_t enterWithKey(CT_AlgObject *obj, CT_KeyObject *key, CT_DestroyFn mark, const Class **out) {
  if (CT_CheckAlgObject(obj) != CT_OK) return CT_ERR_ALG_OBJECT;
  if (CT_CheckKeyObject(key) != CT_OK) return CT_ERR_KEY_OBJECT;
  // No earlier init is required, because this call leads to the init itself.
  return classOf(obj, mark, false, out);
}

// The checks in front of an update or final: the object itself, then the
// random object when one is given, then the class and the init.
template <typename Class>
uint32_t enterInitialised(CT_AlgObject *obj, CT_AlgObject *random, CT_DestroyFn mark,
                          const Class **out) {
  // The order decides which code the caller sees when several arguments are wrong, so a dead
  // object is reported before a bad random object, and both before a wrong class.
  if (CT_CheckAlgObject(obj) != CT_OK) return CT_ERR_ALG_OBJECT;
  if (checkRandom(random) != CT_OK) return CT_ERR_RANDOM_OBJECT;
  return classOf(obj, mark, true, out);
}

// The checks in front of a random operation: a dead object and a missing
// init have the random object's own codes.
uint32_t enterRandom(CT_AlgObject *obj, bool needsInit, const CT_RandomClass **out) {
  if (CT_CheckAlgObject(obj) != CT_OK) return CT_ERR_RANDOM_OBJECT;
  uint32_t rc = classOf(obj, CT_RandomClassMark, needsInit, out);
  // Other codes keep their meaning: a random object with no algorithm still gives CT_ERR_NO_ALG,
  // and one of another class CT_ERR_WRONG_KIND.
  return rc == CT_ERR_NOT_INITIALISED ? CT_ERR_RANDOM_INIT : rc;
}

}  // namespace

uint32_t CT_GenerateInit(CT_AlgObject *obj, CT_Chooser chooser, CT_Surrender *s) {
  if (CT_CheckAlgObject(obj) != CT_OK) return CT_ERR_ALG_OBJECT;
  const CT_KeyPairClass *cls = nullptr;
  uint32_t rc = classOf(obj, CT_KeyPairClassMark, false, &cls);
  if (rc != CT_OK) return rc;
  return markInit(obj, cls->init(obj->handler, chooser, s));
}

uint32_t CT_GenerateKeypair(CT_AlgObject *obj, CT_KeyObject *pub, CT_KeyObject *priv,
                            CT_AlgObject *random, CT_Surrender *s) {
  if (CT_CheckAlgObject(obj) != CT_OK) return CT_ERR_ALG_OBJECT;
  // Null key objects pass this check and reach the handler as null.
  if (CT_CheckKeyObject(pub) != CT_OK || CT_CheckKeyObject(priv) != CT_OK)
    return CT_ERR_KEY_OBJECT;
  if (checkRandom(random) != CT_OK) return CT_ERR_RANDOM_OBJECT;
  const CT_KeyPairClass *cls = nullptr;
  uint32_t rc = classOf(obj, CT_KeyPairClassMark, true, &cls);
  if (rc != CT_OK) return rc;
  return cls->generate(obj->handler, pub, priv, random, s);
}

static uint32_t cipherInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser chooser,
                           CT_Surrender *s, bool encrypt) {
  const CT_CipherClass *cls = nullptr;
  uint32_t rc = enterWithKey(obj, key, CT_CipherClassMark, &cls);
  if (rc != CT_OK) return rc;
  // Both directions share one set of checks, and the flag picks the slot. The handler records
  // nothing here about direction, so update and final must be called through the matching pair of
  // entry points.
  auto init = encrypt ? cls->encryptInit : cls->decryptInit;
  return markInit(obj, init(obj->handler, key, chooser, s));
}

uint32_t CT_EncryptInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  return cipherInit(obj, key, c, s, true);
}

uint32_t CT_DecryptInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  return cipherInit(obj, key, c, s, false);
}

static uint32_t cipherUpdate(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen,
                             uint32_t outMax, const unsigned char *in, uint32_t inLen,
                             CT_AlgObject *random, CT_Surrender *s, bool encrypt) {
  const CT_CipherClass *cls = nullptr;
  uint32_t rc = enterInitialised(obj, random, CT_CipherClassMark, &cls);
  if (rc != CT_OK) return rc;
  auto update = encrypt ? cls->encryptUpdate : cls->decryptUpdate;
  // Buffer sizes and lengths are not examined at this level; they go to the handler's slot as the
  // caller gave them.
  return update(obj->handler, out, outLen, outMax, in, inLen, random, s);
}

uint32_t CT_EncryptUpdate(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                          CT_Surrender *s) {
  return cipherUpdate(obj, out, outLen, outMax, in, inLen, random, s, true);
}

uint32_t CT_DecryptUpdate(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                          const unsigned char *in, uint32_t inLen, CT_AlgObject *random,
                          CT_Surrender *s) {
  return cipherUpdate(obj, out, outLen, outMax, in, inLen, random, s, false);
}

static uint32_t cipherFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen,
                            uint32_t outMax, CT_AlgObject *random, CT_Surrender *s, bool encrypt) {
  const CT_CipherClass *cls = nullptr;
  uint32_t rc = enterInitialised(obj, random, CT_CipherClassMark, &cls);
  if (rc != CT_OK) return rc;
  auto final = encrypt ? cls->encryptFinal : cls->decryptFinal;
  return final(obj->handler, out, outLen, outMax, random, s);
}

uint32_t CT_EncryptFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                         CT_AlgObject *random, CT_Surrender *s) {
  return cipherFinal(obj, out, outLen, outMax, random, s, true);
}

uint32_t CT_DecryptFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                         CT_AlgObject *random, CT_Surrender *s) {
  return cipherFinal(obj, out, outLen, outMax, random, s, false);
}

static uint32_t signatureInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser chooser,
                              CT_Surrender *s, bool sign) {
  const CT_SignatureClass *cls = nullptr;
  uint32_t rc = enterWithKey(obj, key, CT_SignatureClassMark, &cls);
  if (rc != CT_OK) return rc;
  auto init = sign ? cls->signInit : cls->verifyInit;
  return markInit(obj, init(obj->handler, key, chooser, s));
}

uint32_t CT_SignInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  return signatureInit(obj, key, c, s, true);
}

uint32_t CT_VerifyInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  return signatureInit(obj, key, c, s, false);
}

uint32_t CT_SignUpdate(CT_AlgObject *obj, const unsigned char *data, uint32_t len,
                       CT_Surrender *s) {
  const CT_SignatureClass *cls = nullptr;
  // Updates take no random object, so null is passed, which checkRandom accepts; the signature
  // finals do take one.
  uint32_t rc = enterInitialised(obj, nullptr, CT_SignatureClassMark, &cls);
  if (rc != CT_OK) return rc;
  return cls->signUpdate(obj->handler, data, len, s);
}

uint32_t CT_VerifyUpdate(CT_AlgObject *obj, const unsigned char *data, uint32_t len,
                         CT_Surrender *s) {
  const CT_SignatureClass *cls = nullptr;
  uint32_t rc = enterInitialised(obj, nullptr, CT_SignatureClassMark, &cls);
  if (rc != CT_OK) return rc;
  return cls->verifyUpdate(obj->handler, data, len, s);
}

uint32_t CT_SignFinal(CT_AlgObject *obj, unsigned char *sig, uint32_t *sigLen, uint32_t sigMax,
                      CT_AlgObject *random, CT_Surrender *s) {
  const CT_SignatureClass *cls = nullptr;
  uint32_t rc = enterInitialised(obj, random, CT_SignatureClassMark, &cls);
  if (rc != CT_OK) return rc;
  return cls->signFinal(obj->handler, sig, sigLen, sigMax, random, s);
}

uint32_t CT_VerifyFinal(CT_AlgObject *obj, const unsigned char *sig, uint32_t sigLen,
                        CT_AlgObject *random, CT_Surrender *s) {
  const CT_SignatureClass *cls = nullptr;
  uint32_t rc = enterInitialised(obj, random, CT_SignatureClassMark, &cls);
  if (rc != CT_OK) return rc;
  return cls->verifyFinal(obj->handler, sig, sigLen, random, s);
}

// The key may be null, since CT_CheckKeyObject lets it through to the handler.
uint32_t CT_DigestInit(CT_AlgObject *obj, CT_KeyObject *key, CT_Chooser c, CT_Surrender *s) {
  const CT_DigestClass *cls = nullptr;
  uint32_t rc = enterWithKey(obj, key, CT_DigestClassMark, &cls);
  if (rc != CT_OK) return rc;
  return markInit(obj, cls->init(obj->handler, key, c, s));
}

uint32_t CT_DigestUpdate(CT_AlgObject *obj, const unsigned char *data, uint32_t len,
                         CT_Surrender *s) {
  const CT_DigestClass *cls = nullptr;
  uint32_t rc = enterInitialised(obj, nullptr, CT_DigestClassMark, &cls);
  if (rc != CT_OK) return rc;
  return cls->update(obj->handler, data, len, s);
}

uint32_t CT_DigestFinal(CT_AlgObject *obj, unsigned char *out, uint32_t *outLen, uint32_t outMax,
                        CT_Surrender *s) {
  const CT_DigestClass *cls = nullptr;
  uint32_t rc = enterInitialised(obj, nullptr, CT_DigestClassMark, &cls);
  if (rc != CT_OK) return rc;
  return cls->final(obj->handler, out, outLen, outMax, s);
}

uint32_t CT_RandomInit(CT_AlgObject *obj, CT_Chooser c, CT_Surrender *s) {
  const CT_RandomClass *cls = nullptr;
  uint32_t rc = enterRandom(obj, false, &cls);
  if (rc != CT_OK) return rc;
  return markInit(obj, cls->init(obj->handler, c, s));
}

// Seeding needs a successful CT_RandomInit first; otherwise the result is CT_ERR_RANDOM_INIT and
// the seed is not used.
uint32_t CT_RandomUpdate(CT_AlgObject *obj, const unsigned char *seed, uint32_t len,
                         CT_Surrender *s) {
  const CT_RandomClass *cls = nullptr;
  uint32_t rc = enterRandom(obj, true, &cls);
  if (rc != CT_OK) return rc;
  return cls->update(obj->handler, seed, len, s);
}

uint32_t CT_GenerateRandomBytes(CT_AlgObject *obj, unsigned char *out, uint32_t count,
                                CT_Surrender *s) {
  const CT_RandomClass *cls = nullptr;
  uint32_t rc = enterRandom(obj, true, &cls);
  if (rc != CT_OK) return rc;
  return cls->generate(obj->handler, out, count, s);
}
