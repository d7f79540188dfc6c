// SSL cipher suites, kinds and keys: the text forms of both lists, the
// choice of a suite or kind in each role, and the SSL 3.0 master secret, key
// block (export rules included), Finished and CertificateVerify hashes and
// the SSL 2.0 key material, each recomputed with OpenSSL's digests.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ssl2kind.h"
#include "ssl3suite.h"
#include "ssl_support.h"

using namespace ssltest;
using sectest::Bytes;

namespace {

Bytes ownList(const char *text, int *rc) {
  SSLConnection *c = SSL3_Create(0, SSL_MODE_PROTECT);
  *rc = SSL3_SetCipherSuites(c, text);
  // The list is copied out before SSL3_Destroy, because it is read through the connection. The
  // return code travels separately through rc, so a caller can tell a rejected text from an empty
  // list.
  Bytes out(c->ownSuites.data, c->ownSuites.data + c->ownSuites.len);
  SSL3_Destroy(c, 1);
  return out;
}

// Each digit pair becomes one two-byte code in text order, and the return code is the list's
// length in bytes: "0906" gives 0, 9, 0, 6 and 4. A null and an empty text both select the default
// list 3, 6, 9.
TEST(Ssl3Suites, TextFormBuildsTheOwnList) {
  struct Case {
    const char *text;
    int rc;
    Bytes list;
  } cases[] = {
      {"030609", 6, {0, 3, 0, 6, 0, 9}},
      {"0906", 4, {0, 9, 0, 6}},
      {"000102", 6, {0, 0, 0, 1, 0, 2}},
      {nullptr, 6, {0, 3, 0, 6, 0, 9}},
      {"", 6, {0, 3, 0, 6, 0, 9}},
      {"0A04", 0, {}},  // digits without a suite add nothing
      {"13", -1, {}},   // a pair must start with 0
      {"0310", -1, {}},
  };
  for (const Case &c : cases) {
    int rc = 0;
    Bytes list = ownList(c.text, &rc);
    EXPECT_EQ(rc, c.rc) << (c.text ? c.text : "(null)");
    // After a rejected text only the code is checked, and what the list then holds is left open.
    if (c.rc >= 0) {
      EXPECT_EQ(list, c.list) << (c.text ? c.text : "(null)");
    }
  }
}

// The order of the client's offer decides. The server's own text puts 3 before 9, but the offer
// starts with 9, so 0x0009 is chosen.
TEST(Ssl3Suites, ServerTakesTheClientsFirstSuiteItHolds) {
  SSLConnection *server = SSL3_Create(0, SSL_MODE_PROTECT);
  SSL3_SetCipherSuites(server, "0309");
  uint16_t chosen = 0;
  const uint8_t offer[] = {0, 9, 0, 3};
  ASSERT_EQ(SSL3_ChooseSuite(server, offer, sizeof offer, &chosen), 0);
  EXPECT_EQ(chosen, SSL3_RSA_WITH_DES_CBC_SHA);
  // Codes 0x0001 and 0x000A are both outside the server's list of 3 and 9.
  const uint8_t none[] = {0, 1, 0, 0x0A};
  EXPECT_EQ(SSL3_ChooseSuite(server, none, sizeof none, &chosen), SSL_ERR_NO_CIPHER);
  // Three bytes cut the second code in half. The offer is refused as a whole, although its first
  // two bytes name a suite the server holds.
  EXPECT_EQ(SSL3_ChooseSuite(server, offer, 3, &chosen), SSL_ERR_NO_CIPHER);
  SSL3_Destroy(server, 1);
}

// A MAC size of 16 goes with MD5 and 20 with SHA-1. The two rows with full at 0 are those whose
// key has only 5 secret bytes, or 40 bits, while DES uses all 8 bytes of its key.
TEST(Ssl3Suites, ParametersOfEverySuite) {
  struct Case {
    uint16_t suite;
    uint8_t mac, cipher, block, full, key, iv;
  } cases[] = {
      {0x0001, 16, SSL_CIPHER_NONE, 0, 1, 0, 0}, {0x0002, 20, SSL_CIPHER_NONE, 0, 1, 0, 0},
      {0x0003, 16, SSL_CIPHER_RC4, 0, 0, 5, 0},  {0x0006, 16, SSL_CIPHER_RC2, 1, 0, 5, 8},
      {0x0009, 20, SSL_CIPHER_DES, 1, 1, 8, 8},
  };
  for (const Case &c : cases) {
    SSLConnection *conn = SSL3_Create(0, SSL_MODE_PROTECT);
    ASSERT_EQ(SSL3_SetSuiteParameters(conn, c.suite), 0);
    EXPECT_EQ(conn->macSize, c.mac) << c.suite;
    EXPECT_EQ(conn->cipher, c.cipher) << c.suite;
    EXPECT_EQ(conn->blockCipher, c.block) << c.suite;
    EXPECT_EQ(conn->fullStrength, c.full) << c.suite;
    EXPECT_EQ(conn->keySize, c.key) << c.suite;
    EXPECT_EQ(conn->ivSize, c.iv) << c.suite;
    // Choosing a real suite must leave the mode as it was set at creation, even when the suite has
    // no cipher. Only suite 0x0000 below switches protection off.
    EXPECT_EQ(conn->modeFlags, SSL_MODE_PROTECT);
    SSL3_Destroy(conn, 1);
  }
  SSLConnection *conn = SSL3_Create(0, SSL_MODE_PROTECT);
  // The null suite is accepted with code 0, but it clears the protect flag, so a caller can't take
  // success to mean that records will be protected.
  EXPECT_EQ(SSL3_SetSuiteParameters(conn, 0x0000), 0);
  EXPECT_EQ(conn->modeFlags & SSL_MODE_PROTECT, 0u);
  // Suites with parameters in the standard but no bulk cipher here.
  for (uint16_t s : {0x0004, 0x0005, 0x000A}) EXPECT_EQ(SSL3_SetSuiteParameters(conn, s), SSL_ERR_NO_CIPHER);
  SSL3_Destroy(conn, 1);
}

// The pre-master secret is the version bytes 3, 0 followed by 46 random bytes, 48 in all. The
// fixed seed repeats the same inputs on each run.
TEST(Ssl3Keys, MasterSecretAndKeyBlockMatchOpenSsl) {
  std::mt19937 rng(5);
  for (uint16_t suite : {0x0001, 0x0002, 0x0003, 0x0006, 0x0009}) {
    Bytes pre = {3, 0};
    Bytes tail = sectest::randomBytes(rng, 46);
    pre.insert(pre.end(), tail.begin(), tail.end());
    Bytes cr = sectest::randomBytes(rng, 32), sr = sectest::randomBytes(rng, 32);
    Bytes master = ssl3Expand(pre, cr, sr, 48);
    Ssl3Keys ref = ssl3Keys(suite, master, cr, sr);
    // Both roles start from identical secrets and randoms, so one reference serves both. Only the
    // directions swap: what the server writes with is what the client reads with.
    for (int server : {0, 1}) {
      SSLConnection *c = SSL3_Create(0, SSL_MODE_PROTECT);
      c->server = server;
      SSL3_SetSuiteParameters(c, suite);
      SSL_SetBytes(&c->preMaster, pre.data(), 48);
      std::memcpy(c->clientRandom, cr.data(), 32);
      std::memcpy(c->serverRandom, sr.data(), 32);
      // The order matters: the master secret is made from the pre-master secret and both randoms,
      // and SSL3_MakeKeys then expands that master secret for the suite set above.
      ASSERT_EQ(SSL3_MakeMasterSecret(c), 0);
      EXPECT_EQ(Bytes(c->masterKey.data, c->masterKey.data + c->masterKey.len), master);
      ASSERT_EQ(SSL3_MakeKeys(c), 0);
      const Bytes &writeMac = server ? ref.serverMac : ref.clientMac;
      const Bytes &readMac = server ? ref.clientMac : ref.serverMac;
      // The reference sets the compared length, 16 or 20 bytes by suite. Anything in the
      // connection's buffer beyond that length isn't looked at.
      EXPECT_EQ(Bytes(c->v3WriteMacSecret, c->v3WriteMacSecret + writeMac.size()), writeMac) << suite;
      EXPECT_EQ(Bytes(c->v3ReadMacSecret, c->v3ReadMacSecret + readMac.size()), readMac) << suite;
      const Bytes &writeIv = server ? ref.serverIv : ref.clientIv;
      const Bytes &readIv = server ? ref.clientIv : ref.serverIv;
      EXPECT_EQ(Bytes(c->writeIV, c->writeIV + writeIv.size()), writeIv) << suite;
      EXPECT_EQ(Bytes(c->readIV, c->readIV + readIv.size()), readIv) << suite;
      // Suites 1 and 2 only authenticate, so they must leave the write context null, and the
      // encryption check below is then skipped.
      EXPECT_EQ(c->writeContext != nullptr, SSL3_FindSuite(suite)->cipher != SSL_CIPHER_NONE);
      // The write key: one block of known text through the pending context
      // against OpenSSL with the reference key.
      if (c->writeContext != nullptr) {
        // Sixteen bytes are two whole blocks for the 8-byte ciphers DES and RC2, so no padding is
        // needed and the second block also shows the chaining. RC4 takes them as a plain stream.
        Bytes text(16, 0x42), ct(16);
        uint32_t n = 0;
        ASSERT_EQ(SSL3_CipherEncrypt(c, c->writeContext, ct.data(), &n, text.data(), 16), 0);
        int cipher = SSL3_FindSuite(suite)->cipher;
        EXPECT_EQ(ct, sectest::opensslCipher(cipherName(cipher), server ? ref.serverKey : ref.clientKey,
                                             writeIv, text, true, false, cipher == SSL_CIPHER_RC2 ? 128 : 0))
            << suite;
      }
      SSL3_Destroy(c, 1);
    }
  }
}

// These hashes depend only on the master secret and the logged handshake bytes, so both are set
// directly and no handshake is run.
TEST(Ssl3Keys, FinishedAndCertificateVerifyHashesMatchOpenSsl) {
  std::mt19937 rng(9);
  SSLConnection *c = SSL3_Create(0, SSL_MODE_PROTECT);
  Bytes master = sectest::randomBytes(rng, 48);
  SSL_SetBytes(&c->masterKey, master.data(), 48);
  Bytes log;
  for (size_t n : {size_t(60), size_t(1200), size_t(4)}) {  // the log grows past its first block
    Bytes m = sectest::randomBytes(rng, n);
    ASSERT_EQ(SSL3_LogHandshake(c, m.data(), uint32_t(n)), 0);
    log.insert(log.end(), m.begin(), m.end());
  }
  // A null sender selects the CertificateVerify form, which is the same hash without the four
  // sender bytes. All three passes use one connection, so computing a hash must not use up or
  // alter the log.
  for (const char *sender : {"CLNT", "SRVR", static_cast<const char *>(nullptr)}) {
    Bytes s = sender ? sectest::ascii(sender) : Bytes{};
    // The inner digest covers the log, the sender, the master secret and the 0x36 pad; the outer
    // one covers the master secret, the 0x5c pad and the inner result. The pads are 48 bytes for
    // MD5 but 40 for SHA-1. MD5 comes first in the output: 16 + 20 = 36 bytes.
    Bytes expect = md("MD5", {master, Bytes(48, 0x5c), md("MD5", {log, s, master, Bytes(48, 0x36)})});
    Bytes sha = md("SHA1", {master, Bytes(40, 0x5c), md("SHA1", {log, s, master, Bytes(40, 0x36)})});
    expect.insert(expect.end(), sha.begin(), sha.end());
    uint8_t out[SSL3_HASHES_SIZE];
    SSL3_HandshakeHashes(c, sender, out);
    EXPECT_EQ(Bytes(out, out + 36), expect) << (sender ? sender : "verify");
  }
  SSL3_Destroy(c, 1);
}

// ---- SSL 2.0 ----

Bytes kindList() {
  uint32_t len = 0;
  // The kind list belongs to no connection: SSL2_SetCipherKinds replaces it for later calls.
  // Copying it here keeps a result independent of the next change.
  const uint8_t *l = SSL2_KindList(&len);
  return Bytes(l, l + len);
}

// Each accepted digit adds a three-byte spec, so "42" gives six bytes in text order. Unlike the
// SSL 3.0 form, an empty text here means no kinds, and only a null text selects the default.
// Digits that name nothing are skipped and the call still returns 0.
TEST(Ssl2Kinds, TextFormBuildsTheKindList) {
  struct Case {
    const char *text;
    Bytes list;
  } cases[] = {
      {"42", {4, 0, 0x80, 2, 0, 0x80}},
      {nullptr, {2, 0, 0x80, 4, 0, 0x80, 6, 0, 0x40}},
      {"6", {6, 0, 0x40}},
      {"13", {}},
      {"", {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SSL2_SetCipherKinds(c.text), 0);
    EXPECT_EQ(kindList(), c.list) << (c.text ? c.text : "(null)");
  }
  // A text naming kinds without end cannot run past the list.
  std::string many(500, '2');
  SSL2_SetCipherKinds(many.c_str());
  // Repeated digits aren't merged. Without the limit, 500 of them would need 1500 bytes.
  EXPECT_EQ(kindList().size(), SSL2_MAX_KINDS * 3);
}

TEST(Ssl2Kinds, ChoiceInBothRoles) {
  // The list outlives the test that set it, so this test sets its own instead of relying on the
  // default.
  SSL2_SetCipherKinds("246");
  uint8_t kind[3];
  // The client takes the server's first spec that the list holds.
  const uint8_t server[] = {1, 0, 0x80, 2, 0, 0x80, 6, 0, 0x40};
  ASSERT_EQ(SSL2_ChooseKind(server, sizeof server, kind), 0);
  EXPECT_EQ(SSL2_KindCode(kind), SSL2_KIND_RC4_EXPORT);
  // Eight bytes are not a whole number of three-byte specs, which is a malformed message and not a
  // failed match, hence the different code.
  EXPECT_EQ(SSL2_ChooseKind(server, 8, kind), SSL_ERR_HANDSHAKE);
  const uint8_t unknown[] = {1, 0, 0x80, 7, 0, 0xC0};
  EXPECT_EQ(SSL2_ChooseKind(unknown, sizeof unknown, kind), SSL_ERR_NO_CIPHER);
  // The server keeps the client's order.
  const uint8_t client[] = {6, 0, 0x40, 7, 0, 0xC0, 4, 0, 0x80};
  uint8_t out[sizeof client];
  // The result counts bytes: two specs of three bytes are kept and 7, 0, 0xC0 is dropped from
  // between them. The output buffer is as large as the input because every spec may be kept.
  ASSERT_EQ(SSL2_FilterSpecs(client, sizeof client, out), 6u);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{6, 0, 0x40, 4, 0, 0x80}));
}

// The kind is its three spec bytes read as one number, so 6, 0, 0x40 is 0x060040. For the export
// kinds 11 of the 16 master key bytes travel in clear, which leaves 5 secret. The key argument is
// the 8-byte IV of the block ciphers and is absent for RC4.
TEST(Ssl2Kinds, KeySizesOfKnownKinds) {
  struct Case {
    uint32_t kind, master, clear, arg;
  } cases[] = {
      {0x010080, 16, 0, 0}, {0x020080, 16, 11, 0}, {0x030080, 16, 0, 8}, {0x040080, 16, 11, 8},
      {0x050080, 16, 0, 8}, {0x060040, 8, 0, 8},   {0x0700C0, 24, 0, 8},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SSL2_MasterKeyLength(c.kind), c.master) << std::hex << c.kind;
    EXPECT_EQ(SSL2_ClearKeyLength(c.kind), c.clear) << std::hex << c.kind;
    EXPECT_EQ(SSL2_KeyArgLength(c.kind), c.arg) << std::hex << c.kind;
  }
}

TEST(Ssl2Keys, KeyMaterialMatchesOpenSsl) {
  for (uint32_t kind : {SSL2_KIND_RC4_EXPORT, SSL2_KIND_RC2_EXPORT, SSL2_KIND_DES}) {
    Ssl2Pair p(kind, 3);
    size_t m = p.master.size();
    Bytes km;
    // MD5 gives 16 bytes, so m / 8 rounds yield 2m bytes: two digests for a 16-byte master key and
    // one for the 8-byte DES key. The counter is hashed as the ASCII digit '0' or '1', not as a
    // byte of value 0 or 1.
    for (size_t i = 0; i < m / 8; i++) {
      Bytes b = md("MD5", {p.master, Bytes{uint8_t('0' + i)}, p.challenge, p.connectionId});
      km.insert(km.end(), b.begin(), b.end());
    }
    EXPECT_EQ(Bytes(p.client->keyMaterial.data, p.client->keyMaterial.data + p.client->keyMaterial.len), km);
    // The first half is what the client reads with and the second what it writes with. The server
    // must hold the same halves the other way round.
    Bytes clientRead(km.begin(), km.begin() + long(m)), clientWrite(km.begin() + long(m), km.end());
    auto bytes = [](const SSL_Bytes &b) { return Bytes(b.data, b.data + b.len); };
    EXPECT_EQ(bytes(p.client->v2ReadSecret), clientRead);
    EXPECT_EQ(bytes(p.client->v2WriteSecret), clientWrite);
    EXPECT_EQ(bytes(p.server->v2ReadSecret), clientWrite);
    EXPECT_EQ(bytes(p.server->v2WriteSecret), clientRead);
  }
  // A master key of another length has no key material.
  SSLConnection *c = SSL_Create(0, SSL_MODE_PROTECT);
  // Twelve bytes match none of the master key lengths 8, 16 and 24 in the table of kinds.
  SSL_SetBytes(&c->masterKey, Bytes(12, 1).data(), 12);
  EXPECT_EQ(SSL2_MakeKeys(c), SSL_ERR_NO_CIPHER);
  SSL_Destroy(c);
}

}  // namespace
