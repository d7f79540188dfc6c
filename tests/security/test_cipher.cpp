// Symmetric ciphers: published vectors for DES-CBC, RC2 and RC4, agreement
// with OpenSSL on random keys and messages, the CBC buffering and hold-back
// rules, key parity and the length checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cthandler.h"
#include "toolkit_support.h"

using namespace sectest;

namespace {

// One-shot DES-CBC in either direction. The key's real length is passed on, not a fixed 8, so that
// the length test can offer seven bytes; the outcome arrives in rc. The casts are there because
// CT_Item holds a non-const pointer.
Bytes desCbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt, uint32_t *rc) {
  CT_Item keyItem{const_cast<unsigned char *>(key.data()), uint32_t(key.size())};
  return toolkitCipher(CT_AlgDESCBC, iv.data(), CT_KeyBytes, &keyItem, CT_DESChooser, encrypt, in,
                       rc);
}

// The effective key size in bits travels with the vector in the algorithm info, apart from the
// byte length of the key, so a test can vary either alone.
Bytes rc2Cbc(const Bytes &key, uint32_t bits, const Bytes &iv, const Bytes &in, bool encrypt,
             uint32_t *rc) {
  CT_RC2CBCInfo info{bits, const_cast<unsigned char *>(iv.data())};
  CT_Item keyItem{const_cast<unsigned char *>(key.data()), uint32_t(key.size())};
  return toolkitCipher(CT_AlgRC2CBC, &info, CT_KeyBytes, &keyItem, CT_RC2Chooser, encrypt, in, rc);
}

// RC4 has no vector, hence the null info. It XORs a keystream into the data, so encrypting and
// decrypting are the same operation and no direction is needed.
Bytes rc4(const Bytes &key, const Bytes &in, uint32_t *rc) {
  CT_Item keyItem{const_cast<unsigned char *>(key.data()), uint32_t(key.size())};
  return toolkitCipher(CT_AlgRC4, nullptr, CT_KeyBytes, &keyItem, CT_RC4Chooser, true, in, rc);
}

// Gives a the DES-CBC algorithm over iv and k the 8-byte key.
void setDesCbc(AlgObj &a, KeyObj &k, Bytes &key, Bytes &iv) {
  CT_Item item{key.data(), 8};
  CT_SetAlgInfo(a.obj, CT_AlgDESCBC, iv.data());
  CT_SetKeyInfo(k.key, CT_KeyBytes, &item);
}

TEST(Des, PublishedVectors) {
  uint32_t rc = 0;
  // The CBC example of FIPS PUB 81.
  Bytes ct = desCbc(fromHex("0123456789abcdef"), fromHex("1234567890abcdef"),
                    ascii("Now is the time for all "), true, &rc);
  // The 24 characters are exactly three blocks, and the expected ciphertext is 24 bytes too: no
  // padding is added.
  ASSERT_EQ(rc, CT_OK);
  EXPECT_EQ(toHex(ct), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  Bytes pt = desCbc(fromHex("0123456789abcdef"), fromHex("1234567890abcdef"), ct, false, &rc);
  EXPECT_EQ(pt, ascii("Now is the time for all "));
  // A single block with a zero vector is plain DES.
  EXPECT_EQ(toHex(desCbc(fromHex("133457799bbcdff1"), Bytes(8, 0), fromHex("0123456789abcdef"),
                         true, &rc)),
            "85e813540f0ab405");
  // NIST variable-plaintext known answers (key 0101..01).
  EXPECT_EQ(toHex(desCbc(fromHex("0101010101010101"), Bytes(8, 0), fromHex("8000000000000000"),
                         true, &rc)),
            "95f8a5e5dd31d900");
  // Sets the last of the 64 plaintext bits, where the vector before sets the first, so a reversed
  // bit or byte order would show.
  EXPECT_EQ(toHex(desCbc(fromHex("0101010101010101"), Bytes(8, 0), fromHex("0000000000000001"),
                         true, &rc)),
            "166b40b44aba4bd6");
}

TEST(Des, AgreesWithOpenSSL) {
  // The fixed seed makes every run draw the same keys and messages, so a failure can be
  // reproduced.
  std::mt19937 rng(11);
  for (int i = 0; i < 100; ++i) {
    Bytes key = randomBytes(rng, 8), iv = randomBytes(rng, 8);
    // Whole blocks from 0 to 312 bytes, because the final call refuses a partial one. The empty
    // message is among the possible lengths.
    Bytes msg = randomBytes(rng, 8 * (rng() % 40));
    uint32_t rc = 0;
    Bytes ours = desCbc(key, iv, msg, true, &rc);
    ASSERT_EQ(rc, CT_OK);
    // The random keys are not adjusted for parity, so agreement here also covers keys with wrong
    // parity bits.
    ASSERT_EQ(ours, opensslCipher("DES-CBC", key, iv, msg, true, false));
    ASSERT_EQ(desCbc(key, iv, ours, false, &rc), msg);
  }
}

TEST(Rc2, PublishedVectors) {
  // Key length and effective bits are independent: the same 16-byte key gives different
  // ciphertexts at 64 and 128 bits, and a single byte works at 64. The rows with 63 and 129 cover
  // sizes that are not a whole number of bytes.
  struct {
    const char *key;
    uint32_t bits;
    const char *plain, *cipher;
  } vectors[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
       "0000000000000000", "5b78d3a43dfff1f1"},
  };
  for (const auto &v : vectors) {
    uint32_t rc = 0;
    Bytes ct = rc2Cbc(fromHex(v.key), v.bits, Bytes(8, 0), fromHex(v.plain), true, &rc);
    ASSERT_EQ(rc, CT_OK);
    EXPECT_EQ(toHex(ct), v.cipher) << v.key << " " << v.bits;
    EXPECT_EQ(toHex(rc2Cbc(fromHex(v.key), v.bits, Bytes(8, 0), ct, false, &rc)), v.plain);
  }
}

TEST(Rc2, AgreesWithOpenSSL) {
  std::mt19937 rng(12);
  for (int i = 0; i < 100; ++i) {
    // Covers the full accepted range, keys of 1 to 128 bytes and 1 to 1024 effective bits, drawn
    // separately so that the bits may exceed or fall short of the key's own length.
    Bytes key = randomBytes(rng, 1 + rng() % 128), iv = randomBytes(rng, 8);
    uint32_t bits = 1 + rng() % 1024;
    Bytes msg = randomBytes(rng, 8 * (rng() % 20));
    uint32_t rc = 0;
    Bytes ours = rc2Cbc(key, bits, iv, msg, true, &rc);
    ASSERT_EQ(rc, CT_OK);
    ASSERT_EQ(ours, opensslCipher("RC2-CBC", key, iv, msg, true, false, int(bits))) << bits;
    ASSERT_EQ(rc2Cbc(key, bits, iv, ours, false, &rc), msg);
  }
}

TEST(Rc4, PublishedKeystreams) {
  uint32_t rc = 0;
  // XOR with zeros leaves the keystream itself, so the output can be compared directly with
  // published keystreams.
  Bytes zeros(32, 0);
  EXPECT_EQ(toHex(rc4(fromHex("0102030405"), zeros, &rc)),
            "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
  EXPECT_EQ(toHex(rc4(fromHex("0102030405060708090a0b0c0d0e0f10"), zeros, &rc)),
            "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c");
}

TEST(Rc4, AgreesWithOpenSSLAndKeyLengthLimits) {
  std::mt19937 rng(13);
  // 1 and 256 are the shortest and longest keys accepted; the calls after the loop go one step
  // past each end.
  for (size_t keyLen : {1, 5, 16, 100, 256}) {
    // 777 is no multiple of 8: a stream cipher takes any length.
    Bytes key = randomBytes(rng, keyLen), msg = randomBytes(rng, 777);
    uint32_t rc = 0;
    ASSERT_EQ(rc4(key, msg, &rc), opensslCipher("RC4", key, {}, msg, true, false)) << keyLen;
    EXPECT_EQ(rc, CT_OK);
  }
  uint32_t rc = 0;
  // The ciphertext is ignored and rc alone is checked. Each call overwrites rc, so it has to be
  // tested before the next one.
  rc4(Bytes(257, 1), Bytes(8, 0), &rc);
  EXPECT_EQ(rc, CT_ERR_RC4_KEY_LEN);
  rc4(Bytes(), Bytes(8, 0), &rc);
  EXPECT_EQ(rc, CT_ERR_RC4_KEY_LEN);
}

// The keystream runs on across updates of any length, and the output may be
// the input buffer itself: random pieces, encrypted in place, give the same
// bytes as one call in OpenSSL.
TEST(Rc4, PiecesInPlaceMatchOneCall) {
  std::mt19937 rng(14);
  for (int round = 0; round < 20; ++round) {
    Bytes key = randomBytes(rng, 1 + rng() % 256), msg = randomBytes(rng, 1 + rng() % 3000);
    AlgObj a;
    KeyObj k;
    CT_Item item{key.data(), uint32_t(key.size())};
    ASSERT_EQ(CT_SetAlgInfo(a.obj, CT_AlgRC4, nullptr), CT_OK);
    ASSERT_EQ(CT_SetKeyInfo(k.key, CT_KeyBytes, &item), CT_OK);
    ASSERT_EQ(CT_EncryptInit(a.obj, k.key, CT_RC4Chooser, nullptr), CT_OK);
    // The work is done on a copy because the original message is still needed for the OpenSSL
    // comparison.
    Bytes buf = msg;
    for (size_t at = 0; at < buf.size();) {
      // Pieces are 0 to 39 bytes, cut to what remains: with 12 left and 30 drawn, the piece is 12.
      // A zero piece leaves the position unchanged and the loop draws again, which also exercises
      // empty updates.
      uint32_t piece = uint32_t(std::min<size_t>(buf.size() - at, rng() % 40));
      uint32_t len = 0;
      // Input and output are the same address, and the room given is exactly the piece, so one
      // byte of output too many would be refused.
      ASSERT_EQ(CT_EncryptUpdate(a.obj, buf.data() + at, &len, piece, buf.data() + at, piece,
                                 nullptr, nullptr),
                CT_OK);
      ASSERT_EQ(len, piece);
      at += piece;
    }
    ASSERT_EQ(buf, opensslCipher("RC4", key, {}, msg, true, false)) << round;
  }
}

TEST(Rc4, UnusableAfterFinalUntilNewInit) {
  AlgObj a;
  KeyObj k;
  Bytes key = fromHex("0102030405");
  CT_Item item{key.data(), 5};
  ASSERT_EQ(CT_SetAlgInfo(a.obj, CT_AlgRC4, nullptr), CT_OK);
  ASSERT_EQ(CT_SetKeyInfo(k.key, CT_KeyBytes, &item), CT_OK);
  ASSERT_EQ(CT_EncryptInit(a.obj, k.key, CT_RC4Chooser, nullptr), CT_OK);
  unsigned char buf[4] = {0}, out[4];
  uint32_t len = 0;
  // Final succeeds with no data processed, and it ends the operation: both calls after it must
  // fail with a state error.
  ASSERT_EQ(CT_EncryptFinal(a.obj, out, &len, 4, nullptr, nullptr), CT_OK);
  EXPECT_EQ(CT_EncryptUpdate(a.obj, out, &len, 4, buf, 4, nullptr, nullptr), CT_ERR_STATE);
  EXPECT_EQ(CT_EncryptFinal(a.obj, out, &len, 4, nullptr, nullptr), CT_ERR_STATE);
  // A new init with the same objects starts the keystream over. The four zero bytes therefore
  // yield b2396305, the beginning of the published keystream for this key.
  ASSERT_EQ(CT_EncryptInit(a.obj, k.key, CT_RC4Chooser, nullptr), CT_OK);
  EXPECT_EQ(CT_EncryptUpdate(a.obj, out, &len, 4, buf, 4, nullptr, nullptr), CT_OK);
  EXPECT_EQ(toHex(Bytes(out, out + 4)), "b2396305");
}

// Feeding the message in uneven pieces gives the same ciphertext, and the
// final restarts the chain from the vector.
TEST(Cbc, PiecesAndRestartAfterFinal) {
  Bytes key = fromHex("0123456789abcdef"), iv = fromHex("1234567890abcdef");
  Bytes msg = ascii("Now is the time for all ");
  uint32_t rc = 0;
  Bytes whole = desCbc(key, iv, msg, true, &rc);
  AlgObj a;
  KeyObj k;
  setDesCbc(a, k, key, iv);
  ASSERT_EQ(CT_EncryptInit(a.obj, k.key, CT_DESChooser, nullptr), CT_OK);
  // There is no init between the rounds, so the second one matches only if the final call put the
  // vector back and left no bytes buffered.
  for (int round = 0; round < 2; ++round) {
    Bytes out;
    size_t pos = 0;
    // The pieces add up to 24 and never line up with the blocks until the end. Bytes pending grow
    // 3, 4, 13; one block leaves and 5 stay; the empty piece changes nothing; 5 + 11 = 16
    // completes the last two blocks.
    for (size_t piece : {3u, 1u, 9u, 0u, 11u}) {
      unsigned char buf[32];
      uint32_t len = 0;
      ASSERT_EQ(CT_EncryptUpdate(a.obj, buf, &len, 32, msg.data() + pos, uint32_t(piece), nullptr,
                                 nullptr),
                CT_OK);
      out.insert(out.end(), buf, buf + len);
      pos += piece;
    }
    uint32_t len = 0;
    // A null buffer with no room is enough, because every block has already been written and
    // nothing is pending.
    ASSERT_EQ(CT_EncryptFinal(a.obj, nullptr, &len, 0, nullptr, nullptr), CT_OK);
    EXPECT_EQ(out, whole) << "round " << round;
  }
}

TEST(Cbc, PartialBlocksAndSmallOutput) {
  Bytes key = fromHex("0123456789abcdef"), iv(8, 0);
  AlgObj a;
  KeyObj k;
  setDesCbc(a, k, key, iv);
  ASSERT_EQ(CT_EncryptInit(a.obj, k.key, CT_DESChooser, nullptr), CT_OK);
  unsigned char in[16] = {0}, out[16];
  uint32_t len = 0;
  // Nothing at all is fine.
  EXPECT_EQ(CT_EncryptFinal(a.obj, out, &len, 16, nullptr, nullptr), CT_OK);
  EXPECT_EQ(len, 0u);
  // Room for less than the whole blocks: nothing is consumed.
  EXPECT_EQ(CT_EncryptUpdate(a.obj, out, &len, 7, in, 15, nullptr, nullptr), CT_ERR_OUTPUT_LEN);
  EXPECT_EQ(CT_EncryptUpdate(a.obj, out, &len, 16, in, 15, nullptr, nullptr), CT_OK);
  // Of 15 bytes one block is written and 7 are kept. Had the refused call before kept its input,
  // 30 bytes would be pending and 24 would need room, more than the 16 offered.
  EXPECT_EQ(len, 8u);
  // The 7 bytes still pending cannot form a block, and no padding is made up for them.
  EXPECT_EQ(CT_EncryptFinal(a.obj, out, &len, 16, nullptr, nullptr), CT_ERR_INPUT_LEN);
  // The failed final reset the chain: the next message starts afresh.
  ASSERT_EQ(CT_EncryptUpdate(a.obj, out, &len, 16, in, 8, nullptr, nullptr), CT_OK);
  uint32_t rc = 0;
  // The same zero block encrypted on its own from the same vector: equality shows that neither the
  // 7 old bytes nor the previous ciphertext block took part.
  EXPECT_EQ(Bytes(out, out + 8), desCbc(key, iv, Bytes(8, 0), true, &rc));
}

TEST(Cbc, HoldBackModes) {
  Bytes key = fromHex("0123456789abcdef"), iv(8, 0);
  uint32_t rc = 0;
  Bytes ct = desCbc(key, iv, Bytes(16, 0x5a), true, &rc);
  for (uint32_t mode : {0u, 1u}) {
    AlgObj a;
    KeyObj k;
    setDesCbc(a, k, key, iv);
    // Set on the handler directly, after the algorithm is chosen and before the init. In mode 0
    // the update delivers all 16 bytes and the final none; in mode 1 the last block stays back, so
    // each delivers 8.
    a.obj->handler->holdBack = mode;
    ASSERT_EQ(CT_DecryptInit(a.obj, k.key, CT_DESChooser, nullptr), CT_OK);
    unsigned char out[16];
    uint32_t len = 0, tail = 0;
    ASSERT_EQ(CT_DecryptUpdate(a.obj, out, &len, 16, ct.data(), 16, nullptr, nullptr), CT_OK);
    // The tail goes right behind what the update wrote, into the 8 or 0 bytes left, so the joined
    // plaintext can be compared the same way in both modes.
    ASSERT_EQ(CT_DecryptFinal(a.obj, out + len, &tail, 16 - len, nullptr, nullptr), CT_OK);
    EXPECT_EQ(len, mode == 0 ? 16u : 8u);
    EXPECT_EQ(tail, mode == 0 ? 0u : 8u);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0x5a));
  }
}

TEST(Cbc, DecryptFinalRefusesPartialBlock) {
  Bytes key = fromHex("0123456789abcdef"), iv(8, 0);
  AlgObj a;
  KeyObj k;
  setDesCbc(a, k, key, iv);
  ASSERT_EQ(CT_DecryptInit(a.obj, k.key, CT_DESChooser, nullptr), CT_OK);
  unsigned char in[5] = {1, 2, 3, 4, 5}, out[16];
  uint32_t len = 0;
  // The update accepts five bytes and merely buffers them, since more could follow. The missing
  // rest becomes an error when the message is closed.
  ASSERT_EQ(CT_DecryptUpdate(a.obj, out, &len, 16, in, 5, nullptr, nullptr), CT_OK);
  EXPECT_EQ(CT_DecryptFinal(a.obj, out, &len, 16, nullptr, nullptr), CT_ERR_INPUT_LEN);
}

TEST(DesKey, ParityAndLengthRules) {
  KeyObj k;
  // Four pairs that differ in the lowest bit alone, which is the parity bit of a DES key byte.
  // Both halves of a pair must come out alike: 02 already has an odd number of ones and stays, 03
  // has two and becomes 02.
  unsigned char raw[8] = {0x00, 0x01, 0x02, 0x03, 0xfe, 0xff, 0x10, 0x11};
  ASSERT_EQ(CT_SetKeyInfo(k.key, CT_KeyDES, raw), CT_OK);
  void *info = nullptr;
  // Stored in the DES form and read back as a byte string, so the conversion between key forms is
  // what shows the corrected parity.
  ASSERT_EQ(CT_GetKeyInfo(&info, k.key, CT_KeyBytes), CT_OK);
  auto *item = static_cast<CT_Item *>(info);
  // 0x00 gains its parity bit, 0x01 already has odd parity, 0xff loses one.
  EXPECT_EQ(toHex(Bytes(item->data, item->data + item->len)), "01010202fefe1010");

  // Wrong parity as a byte string: DES ignores parity, the DES form refuses.
  KeyObj bytesKey;
  Bytes even = fromHex("0000000000000000");
  CT_Item evenItem{even.data(), 8};
  ASSERT_EQ(CT_SetKeyInfo(bytesKey.key, CT_KeyBytes, &evenItem), CT_OK);
  uint32_t rc = 0;
  Bytes viaBytes = desCbc(even, Bytes(8, 0), Bytes(8, 0), true, &rc);
  EXPECT_EQ(rc, CT_OK);
  // Bytes 00 and 01 differ in the parity bit alone, which DES leaves out of its key schedule, so
  // both keys must give the same block.
  EXPECT_EQ(viaBytes, desCbc(fromHex("0101010101010101"), Bytes(8, 0), Bytes(8, 0), true, &rc));
  EXPECT_EQ(CT_GetKeyInfo(&info, bytesKey.key, CT_KeyDES), CT_ERR_KEY_INFO);

  // Seven bytes cannot serve DES.
  desCbc(fromHex("01020304050607"), Bytes(8, 0), Bytes(8, 0), true, &rc);
  EXPECT_EQ(rc, CT_ERR_KEY_INFO);
}

TEST(Rc2, EffectiveBitsAndKeyLimits) {
  Bytes iv(8, 0);
  uint32_t rc = 0;
  AlgObj a;
  // One above the limit of 1024 effective bits, and refused as soon as the info is set, before a
  // key is involved.
  CT_RC2CBCInfo info{1025, iv.data()};
  EXPECT_EQ(CT_SetAlgInfo(a.obj, CT_AlgRC2CBC, &info), CT_ERR_BAD_ALG_INFO);
  // Zero effective bits and, below, a key of 129 bytes are reported with the same code.
  rc2Cbc(Bytes(8, 1), 0, iv, Bytes(8, 0), true, &rc);
  EXPECT_EQ(rc, CT_ERR_NO_INFO);
  rc2Cbc(Bytes(129, 1), 64, iv, Bytes(8, 0), true, &rc);
  EXPECT_EQ(rc, CT_ERR_NO_INFO);
  // Both limits at once, 128 bytes and 1024 bits, are still accepted.
  rc2Cbc(Bytes(128, 1), 1024, iv, Bytes(8, 0), true, &rc);
  EXPECT_EQ(rc, CT_OK);
}

}  // namespace
