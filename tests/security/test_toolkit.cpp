// Toolkit objects and dispatch: the memory routines, liveness checks, the
// order of argument checks and their codes, method selection over choosers,
// result mapping, pools and cancellation.

#include <gtest/gtest.h>

#include <cstring>

#include "cthandler.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

TEST(ToolkitMemory, RoutinesFollowTheirContracts) {
  // A request for zero bytes must still give a usable pointer, so callers may treat null as out of
  // memory. After each CT_Realloc only the returned pointer may be used, which is why one is never
  // freed here.
  void *one = CT_Malloc(0);
  ASSERT_NE(one, nullptr);
  void *kept = CT_Realloc(one, 0);
  ASSERT_NE(kept, nullptr);
  void *grown = CT_Realloc(nullptr, 10);
  ASSERT_NE(grown, nullptr);
  CT_Free(kept);
  CT_Free(grown);

  // The first bytes differ in their top bit, which tells an unsigned comparison from a signed one:
  // 0x80 is 128 and greater than 0x7f, but as a signed char it would be -128 and smaller. A length
  // of 0 compares equal whatever the contents.
  unsigned char a[2] = {0x80, 0x01}, b[2] = {0x7f, 0x01};
  EXPECT_EQ(CT_MemCmp(a, b, 0), 0);
  EXPECT_EQ(CT_MemCmp(a, b, 2), 1);
  EXPECT_EQ(CT_MemCmp(b, a, 2), -1);
  EXPECT_EQ(CT_MemCmp(a, a, 2), 0);
  EXPECT_EQ(CT_StrCmp("abc", "abd"), -1);
  EXPECT_EQ(CT_StrCmp("\x80", "\x7f"), 1);
  EXPECT_EQ(CT_StrCmp("same", "same"), 0);
  // A string that is a prefix of another sorts before it.
  EXPECT_EQ(CT_StrCmp("ab", "abc"), -1);
  EXPECT_EQ(CT_StrLen("hello"), 5u);
}

TEST(ToolkitPool, ResizeKeepsContentsAndEntry) {
  // A zeroed pool is a valid empty one, so no separate set-up call is needed.
  CT_Pool pool{};
  void *block = nullptr;
  ASSERT_EQ(CT_PoolAllocCopy(&pool, &block, "0123456789", 10), CT_OK);
  for (int i = 0; i < 25; ++i) {  // the entry array grows past its first ten
    void *other = nullptr;
    ASSERT_EQ(CT_PoolAlloc(&pool, &other, 4), CT_OK);
  }
  // The block is passed by address because it may move. Its entry must then carry the new address
  // and size, and the count stays at 26, the first block plus 25 others, since a resize adds no
  // entry for a known block.
  ASSERT_EQ(CT_PoolResize(&pool, &block, 100), CT_OK);
  EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
  CT_PoolEntry *entry = CT_PoolFind(&pool, block);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->size, 100u);
  EXPECT_EQ(pool.count, 26u);
  EXPECT_EQ(CT_PoolFind(&pool, nullptr), nullptr);
  // A block the pool does not know is registered by a resize.
  void *outside = nullptr;
  // A null block isn't in the pool, so this acts as a new allocation of 8 bytes, which
  // CT_PoolDestroy then releases with the others.
  ASSERT_EQ(CT_PoolResize(&pool, &outside, 8), CT_OK);
  EXPECT_NE(CT_PoolFind(&pool, outside), nullptr);
  CT_PoolDestroy(&pool);
  EXPECT_EQ(pool.count, 0u);
}

TEST(ToolkitObjects, SetOnceAndWrongKinds) {
  AlgObj a;
  KeyObj k;
  // The refused call must leave the object unset, or the valid one after it would fail with
  // CT_ERR_ALG_SET.
  EXPECT_EQ(CT_SetAlgInfo(a.obj, CT_KeyBytes, nullptr), CT_ERR_KEY_TYPE_TO_ALG);
  ASSERT_EQ(CT_SetAlgInfo(a.obj, CT_AlgMD5, nullptr), CT_OK);
  EXPECT_EQ(CT_SetAlgInfo(a.obj, CT_AlgMD5, nullptr), CT_ERR_ALG_SET);
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CT_Item item{bytes, 8};
  EXPECT_EQ(CT_SetKeyInfo(k.key, CT_AlgMD5, &item), CT_ERR_WRONG_KIND);
  void *info = nullptr;
  // Still no key: the refused CT_SetKeyInfo above left nothing behind.
  EXPECT_EQ(CT_GetKeyInfo(&info, k.key, CT_KeyBytes), CT_ERR_NO_KEY);
  ASSERT_EQ(CT_SetKeyInfo(k.key, CT_KeyBytes, &item), CT_OK);
  EXPECT_EQ(CT_SetKeyInfo(k.key, CT_KeyBytes, &item), CT_ERR_KEY_SET);
  // The object holds a key by now, so this error concerns only the kind asked for.
  EXPECT_EQ(CT_GetKeyInfo(&info, k.key, CT_AlgMD5), CT_ERR_WRONG_KIND);
  EXPECT_EQ(CT_SetKeyInfo(nullptr, CT_KeyBytes, &item), CT_ERR_KEY_OBJECT);
}

TEST(ToolkitObjects, LivenessChecksAndDestroy) {
  EXPECT_EQ(CT_CheckAlgObject(nullptr), CT_ERR_ALG_OBJECT);
  // A null key passes where a null algorithm fails, because some operations, such as CT_DigestInit
  // below, are called without a key.
  EXPECT_EQ(CT_CheckKeyObject(nullptr), CT_OK);
  // A block that merely looks like an object fails: its self pointer and
  // tag are not those of a live object.
  CT_AlgObject fake{};
  fake.self = &fake;
  EXPECT_EQ(CT_CheckAlgObject(&fake), CT_ERR_ALG_OBJECT);
  CT_KeyObject fakeKey{};
  fakeKey.self = &fakeKey;
  EXPECT_EQ(CT_CheckKeyObject(&fakeKey), CT_ERR_KEY_OBJECT);
  EXPECT_EQ(CT_DigestInit(&fake, nullptr, CT_DigestChooser, nullptr), CT_ERR_ALG_OBJECT);
  // The same dead object gets another code here, since the code depends on the role in which the
  // object is passed.
  EXPECT_EQ(CT_RandomInit(&fake, CT_RandomChooser, nullptr), CT_ERR_RANDOM_OBJECT);

  CT_AlgObject *obj = nullptr;
  ASSERT_EQ(CT_CreateAlgObject(&obj), CT_OK);
  CT_SetAlgInfo(obj, CT_AlgSHA1, nullptr);
  // The object is destroyed in the middle of an operation, so the destroy call also has to deal
  // with an initialized digest. It takes the address of the pointer in order to set it to null.
  CT_DigestInit(obj, nullptr, CT_DigestChooser, nullptr);
  CT_DestroyAlgObject(&obj);
  EXPECT_EQ(obj, nullptr);
  CT_DestroyAlgObject(&obj);  // harmless on the cleared cell
  CT_KeyObject *key = nullptr;
  ASSERT_EQ(CT_CreateKeyObject(&key), CT_OK);
  CT_DestroyKeyObject(&key);
  EXPECT_EQ(key, nullptr);
  CT_DestroyKeyObject(&key);
}

// When several things are wrong at once, the first check in a fixed order decides the code, and
// callers may depend on it. The cases below combine faults to pin that order down.
TEST(ToolkitDispatch, CheckOrderAndClassCodes) {
  AlgObj none, digest, random;
  KeyObj key;
  unsigned char buf[32];
  uint32_t len = 0;
  // No algorithm yet.
  EXPECT_EQ(CT_DigestInit(none.obj, nullptr, CT_DigestChooser, nullptr), CT_ERR_NO_ALG);
  EXPECT_EQ(CT_RandomInit(none.obj, CT_RandomChooser, nullptr), CT_ERR_NO_ALG);
  // Updates before an init.
  ASSERT_EQ(CT_SetAlgInfo(digest.obj, CT_AlgMD5, nullptr), CT_OK);
  EXPECT_EQ(CT_DigestUpdate(digest.obj, buf, 1, nullptr), CT_ERR_NOT_INITIALISED);
  EXPECT_EQ(CT_DigestFinal(digest.obj, buf, &len, 32, nullptr), CT_ERR_NOT_INITIALISED);
  ASSERT_EQ(CT_SetAlgInfo(random.obj, CT_AlgMD5Random, nullptr), CT_OK);
  // Random objects have their own code for a missing init, distinct from CT_ERR_NOT_INITIALISED
  // for digests.
  EXPECT_EQ(CT_RandomUpdate(random.obj, buf, 1, nullptr), CT_ERR_RANDOM_INIT);
  EXPECT_EQ(CT_GenerateRandomBytes(random.obj, buf, 1, nullptr), CT_ERR_RANDOM_INIT);
  EXPECT_EQ(CT_GenerateRandomBytes(nullptr, buf, 1, nullptr), CT_ERR_RANDOM_OBJECT);
  // Operations of another class.
  EXPECT_EQ(CT_EncryptInit(digest.obj, nullptr, CT_DESChooser, nullptr), CT_ERR_WRONG_KIND);
  // The key is null here too, yet the class is what gets reported, so the class check comes before
  // the search for a key.
  EXPECT_EQ(CT_SignInit(digest.obj, nullptr, CT_KeyChooser, nullptr), CT_ERR_WRONG_KIND);
  EXPECT_EQ(CT_RandomInit(digest.obj, CT_RandomChooser, nullptr), CT_ERR_WRONG_KIND);
  EXPECT_EQ(CT_GenerateInit(digest.obj, CT_KeyChooser, nullptr), CT_ERR_WRONG_KIND);
  EXPECT_EQ(CT_DigestInit(random.obj, nullptr, CT_DigestChooser, nullptr), CT_ERR_WRONG_KIND);
  // A bad random object is reported before the class.
  CT_AlgObject fake{};
  // The digest object alone would give CT_ERR_WRONG_KIND. The zeroed random object has no valid
  // self pointer or tag, and its error wins.
  EXPECT_EQ(CT_EncryptUpdate(digest.obj, buf, &len, 32, buf, 1, &fake, nullptr),
            CT_ERR_RANDOM_OBJECT);
  // A dead key is reported before the class.
  CT_KeyObject fakeKey{};
  EXPECT_EQ(CT_EncryptInit(digest.obj, &fakeKey, CT_DESChooser, nullptr), CT_ERR_KEY_OBJECT);
}

// A chooser is an array of method records ended by a null pointer. An init looks in it for a
// record that fits both the algorithm and the direction, and only then asks the key for the form
// that record needs.
TEST(ToolkitSelection, ChooserRules) {
  unsigned char iv[8] = {0};
  AlgObj des;
  KeyObj key;
  unsigned char k8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CT_Item item{k8, 8};
  ASSERT_EQ(CT_SetAlgInfo(des.obj, CT_AlgDESCBC, iv), CT_OK);
  ASSERT_EQ(CT_SetKeyInfo(key.key, CT_KeyBytes, &item), CT_OK);
  // No record for the algorithm, an empty chooser, a chooser without the
  // direction.
  EXPECT_EQ(CT_EncryptInit(des.obj, key.key, CT_RC4Chooser, nullptr), CT_ERR_NO_METHOD);
  const CT_MethodRecord *const empty[] = {nullptr};
  EXPECT_EQ(CT_EncryptInit(des.obj, key.key, empty, nullptr), CT_ERR_NO_METHOD);
  const CT_MethodRecord *const decryptOnly[] = {&CT_RecDESDecrypt, nullptr};
  EXPECT_EQ(CT_EncryptInit(des.obj, key.key, decryptOnly, nullptr), CT_ERR_NO_METHOD);
  // The same object initializes normally after three refusals, so a failed init leaves it usable.
  EXPECT_EQ(CT_DecryptInit(des.obj, key.key, decryptOnly, nullptr), CT_OK);
  // The password chooser serves DES as well.
  EXPECT_EQ(CT_EncryptInit(des.obj, key.key, CT_PasswordChooser, nullptr), CT_OK);
  // A key form that cannot be had is reported, not 545.
  KeyObj shortKey;
  // Seven bytes are one short of a DES key. A record for DES is found, so the failure lies in the
  // key and not in the selection.
  CT_Item seven{k8, 7};
  ASSERT_EQ(CT_SetKeyInfo(shortKey.key, CT_KeyBytes, &seven), CT_OK);
  EXPECT_EQ(CT_EncryptInit(des.obj, shortKey.key, CT_DESChooser, nullptr), CT_ERR_KEY_INFO);
  // No key at all for a record that wants one.
  EXPECT_EQ(CT_EncryptInit(des.obj, nullptr, CT_DESChooser, nullptr), CT_ERR_NO_KEY);
}

// A second init must drop everything the first one left behind: the old key, the chaining value
// and any buffered input.
TEST(ToolkitSelection, SecondInitWithNewKeyRestarts) {
  unsigned char iv[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  unsigned char k1[8] = {1, 1, 1, 1, 1, 1, 1, 1}, k2[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  CT_Item i1{k1, 8}, i2{k2, 8};
  Bytes msg(16, 0x33);
  uint32_t rc = 0;
  // The reference encrypts the whole message with the second key in a fresh run.
  Bytes expected = toolkitCipher(CT_AlgDESCBC, iv, CT_KeyBytes, &i2, CT_DESChooser, true, msg, &rc);
  AlgObj a;
  KeyObj key1, key2;
  CT_SetAlgInfo(a.obj, CT_AlgDESCBC, iv);
  CT_SetKeyInfo(key1.key, CT_KeyBytes, &i1);
  CT_SetKeyInfo(key2.key, CT_KeyBytes, &i2);
  unsigned char out[16];
  uint32_t len = 0;
  ASSERT_EQ(CT_EncryptInit(a.obj, key1.key, CT_DESChooser, nullptr), CT_OK);
  // Twelve bytes are one whole DES block and 4 bytes held back. If those 4 bytes or the chaining
  // value survived the next init, the output would differ from the reference.
  ASSERT_EQ(CT_EncryptUpdate(a.obj, out, &len, 16, msg.data(), 12, nullptr, nullptr), CT_OK);
  ASSERT_EQ(CT_EncryptInit(a.obj, key2.key, CT_DESChooser, nullptr), CT_OK);
  ASSERT_EQ(CT_EncryptUpdate(a.obj, out, &len, 16, msg.data(), 16, nullptr, nullptr), CT_OK);
  EXPECT_EQ(Bytes(out, out + len), expected);
}

// Leading zeros are removed from each integer: 0, 0, 1, 2 becomes 1, 2 with length 2, and an
// integer of zeros only becomes empty.
TEST(ToolkitObjects, IntegerItemsLoseLeadingZeros) {
  CT_Pool pool{};
  unsigned char a[] = {0, 0, 1, 2}, zero[] = {0, 0};
  // The third item claims 5 bytes but has no data. It must come out with length 0, without its
  // pointer being followed.
  CT_Item src[3] = {{a, 4}, {zero, 2}, {nullptr, 5}}, dst[3];
  ASSERT_EQ(CT_CopyIntegerItems(dst, src, 3, &pool), CT_OK);
  EXPECT_EQ(dst[0].len, 2u);
  EXPECT_EQ(dst[0].data[0], 1);
  EXPECT_NE(dst[0].data, a + 2);  // a copy in the pool
  EXPECT_EQ(dst[1].len, 0u);
  EXPECT_EQ(dst[2].len, 0u);
  CT_PoolDestroy(&pool);
}

// Several internal results share one public code: 2, 8 and 14 all become 520, and so does 999,
// which stands for a value without an entry of its own. The mapping can't be reversed.
TEST(ToolkitResults, MapError) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0, 0},     {1, 519},  {2, 520},  {3, 521},  {4, 522},  {5, 524},   {6, 525},
      {7, 533},   {8, 520},  {9, 535},  {10, 536}, {11, 534}, {12, 528},  {13, 527},
      {14, 520},  {15, 513}, {128, 518}, {999, 520}};
  for (auto [internal, code] : table) EXPECT_EQ(CT_MapError(internal), code) << internal;
}

TEST(ToolkitCancel, SurrenderStopsKeyGeneration) {
  AlgObj gen;
  RandomObj random;
  unsigned char e[3] = {1, 0, 1};
  // The public exponent is big-endian: the bytes 1, 0, 1 are 65537. The modulus is kept to 512
  // bits.
  CT_RSAKeyGenInfo info{512, {e, 3}};
  ASSERT_EQ(CT_SetAlgInfo(gen.obj, CT_AlgRSAKeyPairGen, &info), CT_OK);
  ASSERT_EQ(CT_GenerateInit(gen.obj, CT_KeyChooser, nullptr), CT_OK);
  int calls = 0;
  // The callback counts its calls through the handle and asks to stop from the fourth on.
  // Generation must therefore poll it repeatedly, not just once at the start.
  CT_Surrender stop{[](void *h) { return ++*static_cast<int *>(h) > 3 ? 1 : 0; }, &calls};
  KeyObj pub, priv;
  EXPECT_EQ(CT_GenerateKeypair(gen.obj, pub.key, priv.key, random.alg.obj, &stop),
            CT_ERR_CANCELLED);
  EXPECT_GT(calls, 3);
  void *nothing = nullptr;
  // A cancelled run must leave no partial key: the private key object still counts as empty.
  EXPECT_EQ(CT_GetKeyInfo(&nothing, priv.key, CT_KeyRSAPrivateCRT), CT_ERR_NO_KEY);
}

}  // namespace
