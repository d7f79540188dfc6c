// PKCS #8 encrypted private keys: builds EncryptedPrivateKeyInfo {
// {pbeWithMD2AndDES-CBC, {salt, count}}, encryptedData } around a
// PrivateKeyInfo holding the RSAPrivateKey DER, and takes it apart again.
// Owns nothing after a call; clear key material (DER, plaintext, item
// tables, PBE key records) is wiped before it is released.
#include "pkcs8.h"

#include <cstdlib>
#include <cstring>

#include "ctoolkit.h"
#include "der.h"
#include "pbe.h"
#include "pkcs1.h"
#include "secrng.h"

namespace {

// OBJECT IDENTIFIER elements, tag and length included.
constexpr uint8_t kOidPbeMd2Des[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                     0xF7, 0x0D, 0x01, 0x05, 0x01};
// The algorithm named inside the PrivateKeyInfo. The encoder writes it there and the decoder
// refuses a key of any other algorithm.
constexpr uint8_t kOidRsaEncryption[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                         0xF7, 0x0D, 0x01, 0x01, 0x01};
// The parameters element written after the rsaEncryption OID. algorithmIs compares the OID alone,
// so this element is not compared when a key is read back.
constexpr uint8_t kNull[] = {0x05, 0x00};

// True when the AlgorithmIdentifier's first child is exactly this OID.
bool algorithmIs(const DER_TemplateEntry &algId, const uint8_t *oid, uint32_t oidLen) {
  DER_TemplateEntry t[1] = {{DER_TAG_OID, nullptr, 0}};
  if (DER_DecodeSequence(t, 1, 0, algId.element, algId.length) != 0) return false;
  // Both sides are whole elements, header included. The length is compared first, so memcmp cannot
  // read past a shorter OID.
  return t[0].length == oidLen && std::memcmp(t[0].element, oid, oidLen) == 0;
}

// The PBE parameters of the algorithm identifier: salt (exactly 8 bytes)
// and iteration count.
bool pbeParams(const DER_TemplateEntry &algId, const uint8_t **salt, int32_t *count) {
  // Two nested sequences are opened in turn: {OID, parameters}, then {salt, count} inside the
  // parameters. The salt is handed back as a pointer to the element's content and not as a copy,
  // so the encoded input must stay alive until the key has been derived.
  DER_TemplateEntry a[2] = {{DER_TAG_OID, nullptr, 0}, {DER_TAG_SEQUENCE, nullptr, 0}};
  if (DER_DecodeSequence(a, 2, 0, algId.element, algId.length) != 0) return false;
  DER_TemplateEntry p[2] = {{DER_TAG_OCTET_STRING, nullptr, 0}, {DER_TAG_INTEGER, nullptr, 0}};
  if (DER_DecodeSequence(p, 2, 0, a[1].element, a[1].length) != 0) return false;
  uint32_t saltLen = 0;
  if (!BER_ElementContent(p[0].element, p[0].length, salt, &saltLen) ||
      saltLen != PBE_SALT_SIZE)
    return false;
  *count = DER_DecodeSmallInteger(p[1].element, p[1].length);
  // The count is taken from the data, so a key written with another count than PKCS8_ITERATIONS
  // can be read too. Zero and negative values are refused.
  return *count >= 1;
}

// The RSAPrivateKey inside a decrypted PrivateKeyInfo, as a key cell.
PKCS1_KeyCell *keyFromPrivateKeyInfo(const uint8_t *plain, uint32_t plainLen) {
  // The PrivateKeyInfo is {version, algorithm, OCTET STRING}, and the octets hold a second DER
  // sequence with the RSA integers. A wrong password that slips through decryption normally fails
  // at one of these structure checks.
  DER_TemplateEntry info[3] = {{DER_TAG_INTEGER, nullptr, 0},
                               {DER_TAG_SEQUENCE, nullptr, 0},
                               {DER_TAG_OCTET_STRING, nullptr, 0}};
  if (DER_DecodeSequence(info, 3, 0, plain, plainLen) != 0) return nullptr;
  // Version 0 is exactly the three bytes 02 01 00. Testing the element length as well keeps out a
  // longer encoding of zero.
  if (info[0].length != 3 || DER_DecodeSmallInteger(info[0].element, info[0].length) != 0)
    return nullptr;
  if (!algorithmIs(info[1], kOidRsaEncryption, sizeof kOidRsaEncryption)) return nullptr;
  const uint8_t *rsa;
  uint32_t rsaLen;
  if (!BER_ElementContent(info[2].element, info[2].length, &rsa, &rsaLen)) return nullptr;

  // PKCS #1 order: version, modulus, public exponent, private exponent, two primes, two CRT
  // exponents and the coefficient.
  constexpr int kInts = 9;
  DER_TemplateEntry ints[kInts];
  for (DER_TemplateEntry &e : ints) e = {DER_TAG_INTEGER, nullptr, 0};
  PKCS1_KeyCell *cell = nullptr;
  CT_Item items[kInts - 1] = {};
  bool ok = DER_DecodeSequence(ints, kInts, 0, rsa, rsaLen) == 0;
  // Starts at 1 because the version is not part of the key, so ints[1], the modulus, becomes
  // items[0]. The loop stops at the first integer without readable content, and then no cell is
  // made.
  for (int i = 1; i < kInts && ok; i++) {
    const uint8_t *c = nullptr;
    uint32_t cl = 0;
    ok = BER_ElementContent(ints[i].element, ints[i].length, &c, &cl);
    items[i - 1] = {const_cast<unsigned char *>(c), cl};
  }
  // The items refer to the clear plaintext, which PKCS8_DecodePrivateKey wipes and frees right
  // after this function returns. They serve only as input for building the cell.
  if (ok) {
    CT_RSAPrivateCRTKey key{items[0], items[1], items[2], items[3],
                            items[4], items[5], items[6], items[7]};
    cell = PKCS1_MakePrivateKey(&key);
    CT_Wipe(&key, sizeof key);
  }
  // The tables are wiped on the failure path too, since they tell where the secret integers lie
  // and how long they are.
  CT_Wipe(items, sizeof items);
  CT_Wipe(ints, sizeof ints);
  return cell;
}

} // namespace

int PKCS8_EncodePrivateKey(uint8_t **der, uint32_t *derLen, const char *password,
                           PKCS1_KeyCell *key) {
  *der = nullptr;
  *derLen = 0;
  // Both outputs are already NULL and 0 here, so a caller can test or free them after any failure.
  if (password == nullptr || key == nullptr) return -1;
  uint8_t salt[PBE_SALT_SIZE];
  RNG_ProtectedGenRanBytes(salt, sizeof salt);
  PBE_Key *pbe = PBE_MD2DeriveKey(password, salt, PKCS8_ITERATIONS);
  // The local copy is no longer needed: the parameters written later are encoded from the PBE key
  // record.
  CT_Wipe(salt, sizeof salt);
  if (pbe == nullptr) return -1;

  uint8_t *rsa = nullptr, *octets = nullptr, *version = nullptr, *algId = nullptr, *info = nullptr;
  uint8_t *cipher = nullptr, *encrypted = nullptr, *params = nullptr, *pbeAlg = nullptr;
  uint32_t rsaLen = 0, octetsLen = 0, versionLen = 0, algIdLen = 0, infoLen = 0, cipherLen = 0;
  uint32_t encryptedLen = 0, paramsLen = 0, pbeAlgLen = 0;
  // From here each step runs only while rc is 0, and all buffers start as NULL. A failure
  // therefore falls through to the one release block at the end, whichever step it came from.
  int rc = PKCS1_EncodePrivateKey(&rsa, &rsaLen, key);
  if (rc == 0) rc = DER_EncodeElement(&octets, &octetsLen, DER_TAG_OCTET_STRING, rsa, rsaLen);
  if (rc == 0) rc = DER_EncodeInteger(&version, &versionLen, DER_TAG_INTEGER, 0);
  if (rc == 0)
    rc = DER_EncodeConstructed(&algId, &algIdLen, 0,
                               {{kOidRsaEncryption, sizeof kOidRsaEncryption}, {kNull, 2}});
  if (rc == 0)
    rc = DER_EncodeConstructed(&info, &infoLen, 0,
                               {{version, versionLen}, {algId, algIdLen}, {octets, octetsLen}});
  if (rc == 0) {
    // Room for one extra block, because CBC padding lengthens the text by 1 to 8 bytes: an info of
    // 344 bytes becomes 352, and so does one of 345.
    cipher = static_cast<uint8_t *>(std::malloc(size_t(infoLen) + PBE_BLOCK_SIZE));
    rc = cipher ? PBE_EncryptDESCBC(pbe, info, &cipherLen, cipher, infoLen) : -1;
  }
  if (rc == 0)
    rc = DER_EncodeElement(&encrypted, &encryptedLen, DER_TAG_OCTET_STRING, cipher, cipherLen);
  if (rc == 0) rc = PBE_EncodeParams(pbe, &params, &paramsLen);
  if (rc == 0)
    rc = DER_EncodeConstructed(&pbeAlg, &pbeAlgLen, 0,
                               {{kOidPbeMd2Des, sizeof kOidPbeMd2Des}, {params, paramsLen}});
  if (rc == 0)
    rc = DER_EncodeConstructed(der, derLen, 0, {{pbeAlg, pbeAlgLen}, {encrypted, encryptedLen}});

  // These three hold the private key in clear, so they are wiped over their length. The buffers
  // after them hold only public structure or ciphertext and are simply freed.
  S_Zfree(rsa, rsaLen);
  S_Zfree(octets, octetsLen);
  S_Zfree(info, infoLen);
  std::free(version);
  std::free(algId);
  std::free(cipher);
  std::free(encrypted);
  std::free(params);
  std::free(pbeAlg);
  PBE_FreeKey(pbe);
  return rc == 0 ? 0 : -1;
}

PKCS1_KeyCell *PKCS8_DecodePrivateKey(const uint8_t *der, uint32_t derLen, const char *password) {
  if (der == nullptr || password == nullptr) return nullptr;
  DER_TemplateEntry outer[2] = {{DER_TAG_SEQUENCE, nullptr, 0},
                                {DER_TAG_OCTET_STRING, nullptr, 0}};
  if (DER_DecodeSequence(outer, 2, 0, der, derLen) != 0) return nullptr;
  // Any other encryption scheme is refused before the password is used.
  if (!algorithmIs(outer[0], kOidPbeMd2Des, sizeof kOidPbeMd2Des)) return nullptr;
  const uint8_t *salt;
  int32_t count;
  if (!pbeParams(outer[0], &salt, &count)) return nullptr;
  const uint8_t *data;
  uint32_t dataLen;
  if (!BER_ElementContent(outer[1].element, outer[1].length, &data, &dataLen) || dataLen == 0)
    return nullptr;

  PBE_Key *pbe = PBE_MD2DeriveKey(password, salt, count);
  if (pbe == nullptr) return nullptr;
  PKCS1_KeyCell *cell = nullptr;
  uint8_t *plain = static_cast<uint8_t *>(std::malloc(dataLen));
  uint32_t plainLen = 0;
  // The plaintext is no longer than the ciphertext, so dataLen bytes are enough. A failed
  // decryption and an unusable PrivateKeyInfo both leave cell NULL.
  if (plain != nullptr && PBE_DecryptDESCBC(pbe, plain, &plainLen, data, dataLen) == 0)
    cell = keyFromPrivateKeyInfo(plain, plainLen);
  // Wiped over the full dataLen and not plainLen, so that padding and the remains of a failed
  // decryption go as well.
  S_Zfree(plain, dataLen);
  PBE_FreeKey(pbe);
  return cell;
}
