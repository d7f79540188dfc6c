// SSL record layer over a socket pair: SSL 3.0 and SSL 2.0 records of every
// cipher kind checked byte for byte against OpenSSL's digests and ciphers in
// both directions, a would-block at every header and body offset, long writes
// cut into records, and the refusals (MAC, version, size, plain records once
// a direction is protected).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "ssl2kind.h"
#include "ssl3suite.h"
#include "ssl_support.h"
#include "sslmsg.h"

using namespace ssltest;
using sectest::Bytes;

namespace {

// Covers both digests without a cipher, the stream cipher and both block ciphers, so padded and
// unpadded records as well as 16- and 20-byte MACs go through each parameterised test.
const uint16_t kSuites[] = {SSL3_RSA_WITH_NULL_MD5, SSL3_RSA_WITH_NULL_SHA,
                            SSL3_RSA_EXPORT_WITH_RC4_40_MD5, SSL3_RSA_EXPORT_WITH_RC2_CBC_40_MD5,
                            SSL3_RSA_WITH_DES_CBC_SHA};
// One stream kind, whose records carry no padding, and two block kinds, whose records switch to
// the three-byte header when padding is needed.
const uint32_t kKinds[] = {SSL2_KIND_RC4_EXPORT, SSL2_KIND_RC2_EXPORT, SSL2_KIND_DES};

// Gives the digest's OpenSSL name. The suite must be one that SSL3_FindSuite knows, as its result
// is used unchecked.
const char *digestName(uint16_t suite) {
  return SSL3_FindSuite(suite)->macDigest == SSL_MAC_MD5 ? "MD5" : "SHA1";
}

// One direction of an SSL 3.0 session as OpenSSL sees it: deciphers (or
// enciphers) the bodies of consecutive records with the chain running on.
struct RefDirection {
  uint16_t suite;
  Bytes mac, key, iv;
  // Goes into each MAC and is advanced by seal and checkRecord, but not by open. It has to stay in
  // step with the connection's own counter or the MACs stop matching.
  uint64_t seq = 0;
  Bytes stream;  // everything enciphered so far, for the running chain
  // Counted in bytes, so it must be a multiple of 8 to keep the body on a block boundary; 8 adds
  // one block too many.
  size_t extraPadding = 0;  // padding beyond the block, in whole blocks
  int cipher() const { return SSL3_FindSuite(suite)->cipher; }
  bool block() const { return cipher() == SSL_CIPHER_RC2 || cipher() == SSL_CIPHER_DES; }

  // Deciphers one record body that follows all earlier ones.
  Bytes open(const Bytes &body) {
    // Without a cipher there is no chain to carry on, so stream stays empty.
    if (cipher() == SSL_CIPHER_NONE) return body;
    // Instead of keeping a cipher context, all bytes since the first record are deciphered anew
    // from the initial IV, and the tail that belongs to this body is cut off. Here stream collects
    // ciphertext, while in seal it collects plaintext, so one object can either open or seal, not
    // both.
    Bytes all = stream;
    all.insert(all.end(), body.begin(), body.end());
    stream = all;
    Bytes plain = sectest::opensslCipher(cipherName(cipher()), key, iv, all, false, false,
                                         cipher() == SSL_CIPHER_RC2 ? 128 : 0);
    return Bytes(plain.end() - long(body.size()), plain.end());
  }

  // Builds a whole record as the standard writes it (padding bytes hold the
  // count, as this library writes them).
  Bytes seal(uint8_t type, const Bytes &data) {
    Bytes body = data;
    // The MAC covers the data alone and is taken before padding and enciphering; the sequence
    // number moves on for the next record.
    Bytes m = ssl3Mac(digestName(suite), mac, seq++, type, data);
    body.insert(body.end(), m.begin(), m.end());
    if (block()) {
      // With 5 data bytes and a 20-byte MAC the size is 25, so pad is 7 - 1 = 6, and six padding
      // bytes plus the count make 32. A size of 24 gives 7, a whole extra block, because the count
      // byte always needs room.
      size_t pad = 7 - body.size() % 8 + extraPadding;
      body.insert(body.end(), pad + 1, uint8_t(pad));
    }
    if (cipher() != SSL_CIPHER_NONE) {
      // The plaintext of all earlier records is enciphered again in front of this one, so that the
      // RC4 key stream or the CBC chain reaches this body in the right state.
      Bytes all = stream;
      all.insert(all.end(), body.begin(), body.end());
      Bytes ct = sectest::opensslCipher(cipherName(cipher()), key, iv, all, true, false,
                                        cipher() == SSL_CIPHER_RC2 ? 128 : 0);
      body.assign(ct.end() - long(body.size()), ct.end());
      stream = all;
    }
    // The header stays in the clear: type, version 3.0 and the big-endian size of the body with
    // MAC and padding.
    Bytes rec = {type, 3, 0, uint8_t(body.size() >> 8), uint8_t(body.size())};
    rec.insert(rec.end(), body.begin(), body.end());
    return rec;
  }
};

// Derives the keys independently of the connection from the same master key and randoms. The
// result starts at sequence number 0 with an empty chain, so it has to see the direction's records
// from the first one on.
RefDirection clientWrites(const Ssl3Pair &p, uint16_t suite) {
  Ssl3Keys k = ssl3Keys(suite, p.master, p.clientRandom, p.serverRandom);
  return RefDirection{suite, k.clientMac, k.clientKey, k.clientIv, 0, {}};
}

RefDirection serverWrites(const Ssl3Pair &p, uint16_t suite) {
  Ssl3Keys k = ssl3Keys(suite, p.master, p.clientRandom, p.serverRandom);
  return RefDirection{suite, k.serverMac, k.serverKey, k.serverIv, 0, {}};
}

// Opens a raw record with the reference and checks padding and MAC; the data.
Bytes checkRecord(RefDirection &ref, const RawRecord &r) {
  // Opening the record moves the cipher chain on, so each record must be passed in exactly once
  // and in the order of the wire.
  Bytes plain = ref.open(r.body);
  size_t macSize = ref.mac.size();
  size_t trailer = macSize;
  if (ref.block()) {
    EXPECT_EQ(plain.size() % 8, 0u);
    // The last byte counts the padding bytes before it, without itself, which is why the loop and
    // the trailer below take pad + 1.
    uint8_t pad = plain.back();
    EXPECT_LT(pad, 8);
    for (size_t i = plain.size() - pad - 1; i < plain.size(); i++) EXPECT_EQ(plain[i], pad);
    trailer += pad + 1u;
  }
  // The expectations above report and carry on, and a fatal ASSERT cannot be used in a function
  // that returns a value, so this return keeps the iterators below from running off the front.
  if (plain.size() < trailer) {
    ADD_FAILURE() << "record shorter than its trailer";
    return {};
  }
  Bytes data(plain.begin(), plain.end() - long(trailer));
  Bytes mac(plain.begin() + long(data.size()), plain.begin() + long(data.size() + macSize));
  // Type and sequence number are not sent with the MAC but go into it, so a record that was
  // reordered or relabelled would fail here.
  EXPECT_EQ(mac, ssl3Mac(digestName(ref.suite), ref.mac, ref.seq++, r.type, data));
  return data;
}

// Anything but application data is returned as it comes, be it an error or another record type.
// Otherwise the buffer is sized to what is left of the record, so one call takes all of it. After
// a would-block the whole function can simply be called again.
int readApp(SSLConnection *c, Bytes &out) {
  int rc = SSL3_ReadRecord(c);
  if (rc != SSL3_CT_APPLICATION_DATA) return rc;
  out.resize(c->recvRemaining);
  return SSL3_ReadAppData(c, out.data(), uint32_t(out.size()));
}

class Ssl3Suites : public ::testing::TestWithParam<uint16_t> {};

TEST_P(Ssl3Suites, WrittenRecordsMatchOpenSsl) {
  uint16_t suite = GetParam();
  Ssl3Pair p(suite);
  RefDirection ref = clientWrites(p, suite);
  // Seeding with the suite gives each one its own data, yet the same data on every run.
  std::mt19937 rng(suite);
  // Lengths around the record limit: 18432 bytes became 16384 + 2048.
  for (size_t len : {size_t(1), size_t(5), size_t(100), size_t(16384), size_t(18432), size_t(40000)}) {
    Bytes msg = sectest::randomBytes(rng, len);
    // The whole message is written before anything is read, so the socket pair must be able to
    // buffer 40000 bytes plus the records' overhead.
    ASSERT_EQ(SSL3_WriteRecords(p.client, SSL3_CT_APPLICATION_DATA, msg.data(), uint32_t(len)), int(len));
    Bytes got;
    std::vector<size_t> sizes;
    while (got.size() < len) {
      RawRecord r = readRecord3(p.sockets.fd[1]);
      ASSERT_EQ(r.type, SSL3_CT_APPLICATION_DATA);
      ASSERT_EQ(r.header[1], 3);
      ASSERT_EQ(r.header[2], 0);
      Bytes data = checkRecord(ref, r);
      sizes.push_back(data.size());
      got.insert(got.end(), data.begin(), data.end());
    }
    EXPECT_EQ(got, msg) << len;
    // Each record is full except the last: 40000 bytes make 16384, 16384 and 7232.
    for (size_t i = 0; i < sizes.size(); i++)
      EXPECT_EQ(sizes[i], i + 1 < sizes.size() ? 16384u : len - 16384 * i) << len;
  }
}

TEST_P(Ssl3Suites, ReadsRecordsSealedByOpenSsl) {
  uint16_t suite = GetParam();
  Ssl3Pair p(suite);
  RefDirection ref = clientWrites(p, suite);
  std::mt19937 rng(suite + 7);
  // Eight bytes with a 16-byte MD5 MAC make 24, the case where padding adds a whole block; 16384
  // is the largest record the writer makes.
  for (size_t len : {size_t(1), size_t(7), size_t(8), size_t(333), size_t(16384)}) {
    Bytes msg = sectest::randomBytes(rng, len);
    // The record goes straight into the client's end of the socket pair, past the client
    // connection. The reference and the server's read state advance together through the loop, so
    // the second and later lengths also test the running chain.
    writeRaw(p.sockets.fd[0], ref.seal(SSL3_CT_APPLICATION_DATA, msg));
    Bytes got;
    ASSERT_EQ(readApp(p.server, got), int(len));
    EXPECT_EQ(got, msg);
  }
}

TEST_P(Ssl3Suites, WouldBlockAtEveryOffsetOfARecord) {
  uint16_t suite = GetParam();
  Ssl3Pair p(suite);
  Bytes msg = sectest::ascii("thirty-seven bytes of application dat");
  // The record's size on the wire.
  uint32_t wire = 5 + 37 + p.client->macSize;
  // Adding 8 before rounding down leaves room for the count byte: 37 + 20 is 57, 65 / 8 is 8, so
  // the body is 64 bytes.
  if (p.client->blockCipher) wire = 5 + (37 + p.client->macSize + 8) / 8 * 8;
  // Both errors have to be reported as a would-block that the caller can repeat.
  for (int err : {EAGAIN, EINTR}) {
    for (uint32_t at = 0; at < wire; at++) {
      // Reading: the first call stops at the offset, the repeat completes.
      ASSERT_EQ(SSL3_WriteRecords(p.client, SSL3_CT_APPLICATION_DATA, msg.data(), 37), 37);
      // Offsets 0 to 4 stop the read inside the header, later ones inside the body, so what was
      // read so far must survive in the connection in both stages.
      scriptBlockRead(at, err);
      Bytes got;
      ASSERT_EQ(readApp(p.server, got), SSL_ERR_WOULD_BLOCK) << at;
      ASSERT_EQ(readApp(p.server, got), 37) << at;
      EXPECT_EQ(got, msg) << at;
      // Writing: the repeat sends the rest of the same records.
      scriptBlockWrite(at, err);
      // The record is already sealed when the write stops. If the repeat sealed it again, sequence
      // number and cipher state would run ahead of the server, and the read below would fail its
      // MAC check.
      ASSERT_EQ(SSL3_WriteRecords(p.client, SSL3_CT_APPLICATION_DATA, msg.data(), 37),
                SSL_ERR_WOULD_BLOCK) << at;
      ASSERT_EQ(SSL3_WriteRecords(p.client, SSL3_CT_APPLICATION_DATA, msg.data(), 37), 37) << at;
      ASSERT_EQ(readApp(p.server, got), 37) << at;
      EXPECT_EQ(got, msg) << at;
    }
  }
}

TEST_P(Ssl3Suites, AlertsAfterChangeCipherSpecAreProtected) {
  uint16_t suite = GetParam();
  Ssl3Pair p(suite);
  RefDirection ref = clientWrites(p, suite);
  ASSERT_EQ(SSL3_SendAlert(p.client, SSL3_ALERT_WARNING, SSL3_AD_NO_CERTIFICATE), 0);
  RawRecord r = readRecord3(p.sockets.fd[1]);
  ASSERT_EQ(r.type, SSL3_CT_ALERT);
  // Even a suite without a cipher adds its MAC, so a protected alert is longer than its two bytes.
  EXPECT_GT(r.body.size(), 2u);
  EXPECT_EQ(checkRecord(ref, r), (Bytes{1, 41}));
  // A protected warning reaches the reader with its two bytes.
  Ssl3Pair q(suite);
  // The first pair's alert was taken off the wire by the raw read above, so its server never sees
  // it; a new pair is needed for the library's own reader.
  ASSERT_EQ(SSL3_SendAlert(q.client, SSL3_ALERT_WARNING, SSL3_AD_NO_CERTIFICATE), 0);
  ASSERT_EQ(SSL3_ReadRecord(q.server), SSL3_CT_ALERT);
  ASSERT_EQ(q.server->recvRemaining, 2u);
  EXPECT_EQ(q.server->recvCursor[1], SSL3_AD_NO_CERTIFICATE);
}

TEST_P(Ssl3Suites, PlainRecordsAfterChangeCipherSpecAreRefused) {
  uint16_t suite = GetParam();
  Ssl3Pair p(suite);
  // An injected plain fatal alert and a plain handshake message.
  for (const Bytes &plain : {Bytes{21, 3, 0, 0, 2, 2, 40}, Bytes{22, 3, 0, 0, 4, 0, 0, 0, 0}}) {
    writeRaw(p.sockets.fd[0], plain);
    // Neither body is long enough to hold a MAC. The error must be the MAC one and not SSL_ERR_IO,
    // which would mean that the fatal alert had been believed.
    EXPECT_EQ(SSL3_ReadRecord(p.server), SSL_ERR_BAD_MAC);
    // The refusal went out as a protected fatal bad_record_mac alert.
    RefDirection ref = serverWrites(p, suite);
    // The server's write counter has already stepped past the alert it sent, so the number under
    // that alert's MAC is one less: 0 in the first round, 1 in the second.
    ref.seq = p.server->seq[0] - 1;
    RawRecord r = readRecord3(p.sockets.fd[0]);
    ASSERT_EQ(r.type, SSL3_CT_ALERT);
    // The reference is made anew each round with an empty chain, so it could not decipher the
    // second alert of a running cipher. The content is therefore compared only for suites without
    // one.
    if (ref.cipher() == SSL_CIPHER_NONE) {
      EXPECT_EQ(checkRecord(ref, r), (Bytes{2, 20}));
    }
  }
}

TEST_P(Ssl3Suites, CloseNotifyIsAnsweredAndEndsTheRead) {
  uint16_t suite = GetParam();
  Ssl3Pair p(suite);
  RefDirection ref = serverWrites(p, suite);
  ASSERT_EQ(SSL3_SendAlert(p.client, SSL3_ALERT_WARNING, SSL3_AD_CLOSE_NOTIFY), 0);
  // The reader handles the warning itself: it sends its own close_notify and ends with an error
  // code, so the caller never gets the alert as a record.
  EXPECT_EQ(SSL3_ReadRecord(p.server), SSL_ERR_IO);
  RawRecord r = readRecord3(p.sockets.fd[0]);
  ASSERT_EQ(r.type, SSL3_CT_ALERT);
  // The answer goes out at the fatal level (2) with description 0, although the alert it answers
  // was a warning.
  EXPECT_EQ(checkRecord(ref, r), (Bytes{2, 0}));
}

TEST_P(Ssl3Suites, WrongMacIsRefusedWithAlert) {
  uint16_t suite = GetParam();
  Ssl3Pair p(suite);
  RefDirection ref = clientWrites(p, suite);
  // One changed bit in the MAC secret gives a record that deciphers and unpads correctly, so the
  // MAC comparison is the only check left to fail.
  ref.mac[0] ^= 1;
  writeRaw(p.sockets.fd[0], ref.seal(SSL3_CT_APPLICATION_DATA, sectest::ascii("hello")));
  Bytes got;
  EXPECT_EQ(readApp(p.server, got), SSL_ERR_BAD_MAC);
  RefDirection back = serverWrites(p, suite);
  // This is the server's first protected record, so a fresh reference at sequence number 0 can
  // verify it for each suite, ciphers included.
  EXPECT_EQ(checkRecord(back, readRecord3(p.sockets.fd[0])), (Bytes{2, 20}));
}

// SSL 3.0 pads a block cipher's record to the block and no further: a
// padding count of a block or more, under a MAC that is right for the data
// before it, is refused as a bad MAC is (the same alert, after the MAC).
TEST(Ssl3Record, PaddingOfABlockOrMoreIsRefusedLikeABadMac) {
  for (uint16_t suite : {SSL3_RSA_WITH_DES_CBC_SHA, SSL3_RSA_EXPORT_WITH_RC2_CBC_40_MD5}) {
    SCOPED_TRACE(suite);
    Ssl3Pair p(suite);
    RefDirection ref = clientWrites(p, suite);
    // For DES with SHA, 5 + 20 bytes take a count of 6 + 8 = 14 and fill 40 bytes. The body is
    // still whole blocks and the padding bytes agree with the count, so only its size breaks the
    // rule.
    ref.extraPadding = 8;
    writeRaw(p.sockets.fd[0], ref.seal(SSL3_CT_APPLICATION_DATA, sectest::ascii("hello")));
    Bytes got;
    EXPECT_EQ(readApp(p.server, got), SSL_ERR_BAD_MAC);
    RefDirection back = serverWrites(p, suite);
    EXPECT_EQ(checkRecord(back, readRecord3(p.sockets.fd[0])), (Bytes{2, 20}));
  }
}

INSTANTIATE_TEST_SUITE_P(Suites, Ssl3Suites, ::testing::ValuesIn(kSuites));

TEST(Ssl3Record, BlockRecordPadsToEightBytes) {
  // 5 data bytes, a 20-byte MAC, 6 padding bytes and the count: 32.
  Ssl3Pair p(SSL3_RSA_WITH_DES_CBC_SHA);
  RefDirection ref = clientWrites(p, SSL3_RSA_WITH_DES_CBC_SHA);
  ASSERT_EQ(SSL3_WriteRecords(p.client, SSL3_CT_APPLICATION_DATA, sectest::ascii("12345").data(), 5), 5);
  RawRecord r = readRecord3(p.sockets.fd[1]);
  ASSERT_EQ(r.body.size(), 32u);
  // open just deciphers, leaving the MAC unchecked, so the padding can be inspected from byte 25
  // on.
  Bytes plain = ref.open(r.body);
  EXPECT_EQ(Bytes(plain.begin() + 25, plain.end()), Bytes(7, 6));
}

TEST(Ssl3Record, ClearRecordsBeforeChangeCipherSpec) {
  SocketPair s;
  scriptReset();
  SSLConnection *c = newConnection(s.fd[0], false);
  SSLConnection *d = newConnection(s.fd[1], true);
  Bytes hello = {1, 0, 0, 2, 0xAB, 0xCD};
  ASSERT_EQ(SSL3_WritePlainHandshake(c, hello.data(), uint32_t(hello.size())), 6);
  RawRecord r = readRecord3(s.fd[1]);
  EXPECT_EQ(r.header, (Bytes{22, 3, 0, 0, 6}));
  EXPECT_EQ(r.body, hello);
  // The change_cipher_spec record itself goes out under the old (clear) state.
  SSL3_SetSuiteParameters(c, SSL3_RSA_WITH_NULL_MD5);
  SSL_SetBytes(&c->masterKey, Bytes(48, 1).data(), 48);
  ASSERT_EQ(SSL3_MakeKeys(c), 0);
  // The new keys already exist at this point, yet the record must show a bare one-byte body, since
  // the reader switches state only after receiving it.
  ASSERT_EQ(SSL3_SendChangeCipherSpec(c), 0);
  r = readRecord3(s.fd[1]);
  EXPECT_EQ(r.header, (Bytes{20, 3, 0, 0, 1}));
  EXPECT_EQ(r.body, Bytes{1});
  // The count starts over with the new state, so neither the clear hello nor this record is
  // counted and the first protected record is number 0.
  EXPECT_EQ(c->seq[0], 0u);
  SSL3_Destroy(c, 1);
  SSL3_Destroy(d, 1);
}

TEST(Ssl3Record, HeaderAndSizeRefusals) {
  // Each case pairs the bytes on the wire with the result of a single read. The header with size
  // 0x4001 (16385) has no body behind it, so its refusal has to come from the header alone;
  // waiting for the body would end in SSL_ERR_IO.
  struct Case {
    Bytes raw;
    int rc;
  } cases[] = {
      {{23, 3, 1, 0, 1, 'x'}, SSL_ERR_PROTOCOL},      // another version
      {{23, 2, 0, 0, 1, 'x'}, SSL_ERR_PROTOCOL},
      {{23, 3, 0, 0x40, 0x01}, SSL_ERR_PROTOCOL},     // clear body over 16384 bytes
      {{23, 3, 0, 0, 0}, SSL_ERR_EMPTY},              // empty record
      {{21, 3, 0, 0, 3, 1, 0, 0}, SSL_ERR_PROTOCOL},  // alert of three bytes
      {{21, 3, 0, 0, 2, 2, 40}, SSL_ERR_IO},          // fatal alert
      {{23, 3, 0}, SSL_ERR_IO},                       // short header, then end of stream
      {{}, 0},                                        // end of stream
  };
  for (const Case &c : cases) {
    SocketPair s;
    scriptReset();
    SSLConnection *conn = newConnection(s.fd[1], true);
    if (!c.raw.empty()) writeRaw(s.fd[0], c.raw);
    // Closing just the sending side gives the reader an end of stream where it would otherwise
    // wait, while its alerts can still be sent back.
    shutdown(s.fd[0], SHUT_WR);
    // An end of stream before the first header byte is 0, an orderly end; after three of the five
    // header bytes it is an error.
    EXPECT_EQ(SSL3_ReadRecord(conn), c.rc) << sectest::toHex(c.raw);
    SSL3_Destroy(conn, 1);
  }
}

TEST(Ssl3Record, HelloInSsl2FormatIsReReadAsAnSsl2Record) {
  SocketPair s;
  scriptReset();
  SSLConnection *conn = newConnection(s.fd[1], true);
  const uint8_t suites[] = {0, 3, 0, 9};
  Bytes challenge(16, 0x3C);
  SSL_Message m{};
  ASSERT_EQ(SSL3_BuildV2ClientHello(&m, suites, 4, challenge.data(), 16), 0);
  Bytes hello(m.data, m.data + m.len);
  SSL_FreeMessage(&m);
  // A two-byte SSL 2.0 header has the top bit set and the length in the other 15 bits: the hello
  // is 9 + 6 + 16 = 31 bytes, so the header is 80 1f.
  Bytes rec = {uint8_t(0x80 | hello.size() >> 8), uint8_t(hello.size())};
  rec.insert(rec.end(), hello.begin(), hello.end());
  writeRaw(s.fd[0], rec);
  // The failed read has consumed five bytes, the two-byte header and the first three bytes of the
  // hello. The connection must keep them, as the re-read below cannot get them from the socket
  // again.
  EXPECT_EQ(SSL3_ReadRecord(conn), SSL_ERR_PROTOCOL);
  scriptBlockRead(4);  // the rest of the record comes after a would-block
  ASSERT_EQ(SSL2_ReadRecordAfterV3Header(conn), SSL_ERR_WOULD_BLOCK);
  ASSERT_EQ(SSL2_ReadRecordAfterV3Header(conn), int(hello.size()));
  // The hello is complete from its type byte on, so the three bytes first taken for part of an SSL
  // 3.0 header were put back in front.
  EXPECT_EQ(Bytes(conn->recvCursor, conn->recvCursor + conn->recvRemaining), hello);
  SSL3_ClientHello parsed{};
  ASSERT_EQ(SSL3_ParseV2ClientHello(conn->recvCursor, conn->recvRemaining, &parsed), 0);
  EXPECT_EQ(Bytes(parsed.random + 16, parsed.random + 32), challenge);
  // A 3-byte SSL 2.0 header cannot carry a hello.
  writeRaw(s.fd[0], {0x00, 0x20, 0x00, 0x01, 0x03});
  // The top bit of the first byte is clear, which marks the three-byte header, so the re-read
  // refuses it.
  EXPECT_EQ(SSL3_ReadRecord(conn), SSL_ERR_PROTOCOL);
  EXPECT_EQ(SSL2_ReadRecordAfterV3Header(conn), SSL_ERR_PROTOCOL);
  SSL3_Destroy(conn, 1);
}

TEST(Ssl3Record, HandshakeMessagesAcrossAndWithinRecords) {
  SocketPair s;
  scriptReset();
  SSLConnection *conn = newConnection(s.fd[1], true);
  Bytes first = {11, 0, 1, 44};  // 300-byte body
  // The length bytes 0, 1, 44 give 256 + 44 = 300, and four header bytes make 304.
  first.resize(304, 0x5A);
  Bytes second = {14, 0, 0, 0};
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  // Records of 100 and 208 bytes: the second holds the tail and all of the next message.
  for (auto [at, n] : {std::pair<size_t, size_t>{0, 100}, {100, 208}}) {
    // The first record ends 100 bytes into the message. The second carries the remaining 204 bytes
    // and then the 4 of the next message.
    Bytes rec = {22, 3, 0, uint8_t(n >> 8), uint8_t(n)};
    rec.insert(rec.end(), stream.begin() + long(at), stream.begin() + long(at + n));
    writeRaw(s.fd[0], rec);
  }
  uint8_t *m = nullptr;
  // The returned length includes the four-byte message header, and the message starts at that
  // header.
  ASSERT_EQ(SSL3_ReadHandshakeMessage(conn, &m), 304);
  EXPECT_EQ(Bytes(m, m + 304), first);
  // The flag says that the record still holds bytes of a further message. A caller has to ask for
  // that one before waiting on the socket, where nothing more may arrive.
  EXPECT_EQ(conn->moreMessages, 1);
  ASSERT_EQ(SSL3_ReadHandshakeMessage(conn, &m), 4);
  EXPECT_EQ(Bytes(m, m + 4), second);
  EXPECT_EQ(conn->moreMessages, 0);
  // An application record in the middle of a message is unexpected.
  writeRaw(s.fd[0], {22, 3, 0, 0, 3, 1, 0, 0});
  writeRaw(s.fd[0], {23, 3, 0, 0, 1, 'x'});
  // Three bytes are less than a message header, so the reader has to fetch another record and
  // meets the application data.
  EXPECT_EQ(SSL3_ReadHandshakeMessage(conn, &m), SSL_ERR_PROTOCOL);
  // A fatal alert (2) with description 10, unexpected_message, sent in the clear because no keys
  // are in use yet.
  EXPECT_EQ(readRecord3(s.fd[0]).body, (Bytes{2, 10}));
  SSL3_Destroy(conn, 1);
}

TEST(Ssl3Record, HandshakeMessageGivesUpAfterFourEmptyRecords) {
  SocketPair s;
  scriptReset();
  SSLConnection *conn = newConnection(s.fd[1], true);
  for (int i = 0; i < 5; i++) writeRaw(s.fd[0], {22, 3, 0, 0, 0});
  uint8_t *m = nullptr;
  // The sending side stays open, so this error has to come from the reader's own limit on empty
  // records and not from an end of stream.
  EXPECT_EQ(SSL3_ReadHandshakeMessage(conn, &m), SSL_ERR_IO);
  SSL3_Destroy(conn, 1);
}

TEST(SslByteLayer, HeldBytesComeFirstAndASmallerRepeatFails) {
  SocketPair s;
  scriptReset();
  SSLConnection *conn = newConnection(s.fd[1], true);
  writeRaw(s.fd[0], sectest::ascii("ABCDEFGHIJ"));
  uint8_t buf[8] = {};
  scriptBlockRead(3);
  ASSERT_EQ(SSL_SockRead(conn, buf, 5), SSL_ERR_WOULD_BLOCK);
  // The repeat reports 5, not the 2 bytes newly read: the three held bytes are counted in and
  // placed first.
  ASSERT_EQ(SSL_SockRead(conn, buf, 5), 5);
  EXPECT_EQ(Bytes(buf, buf + 5), sectest::ascii("ABCDE"));
  // Held bytes are dropped by a repeat with a smaller length.
  scriptBlockRead(2);
  ASSERT_EQ(SSL_SockRead(conn, buf, 5), SSL_ERR_WOULD_BLOCK);
  // The held bytes F and G do not survive the refusal, which is why the next read starts at H.
  EXPECT_EQ(SSL_SockRead(conn, buf, 4), SSL_ERR_IO);
  ASSERT_EQ(SSL_SockRead(conn, buf, 3), 3);
  EXPECT_EQ(Bytes(buf, buf + 3), sectest::ascii("HIJ"));
  // A repeat with a larger length keeps the held bytes in front.
  writeRaw(s.fd[0], sectest::ascii("0123456"));
  scriptBlockRead(2);
  ASSERT_EQ(SSL_SockRead(conn, buf, 4), SSL_ERR_WOULD_BLOCK);
  ASSERT_EQ(SSL_SockRead(conn, buf, 7), 7);
  EXPECT_EQ(Bytes(buf, buf + 7), sectest::ascii("0123456"));
  // A pending write must be repeated with the same length.
  scriptBlockWrite(2);
  // Two of the four bytes are already on the wire, so a repeat with another length could not be
  // the same write and is refused.
  ASSERT_EQ(SSL_SockWrite(conn, buf, 4), SSL_ERR_WOULD_BLOCK);
  EXPECT_EQ(SSL_SockWrite(conn, buf, 5), SSL_ERR_IO);
  // A missing callback is -1; another failure is -10.
  conn->readCallback = nullptr;
  EXPECT_EQ(SSL_SockRead(conn, buf, 1), -1);
  conn->readCallback = scriptedRead;
  scriptBlockRead(0, EBADF);
  EXPECT_EQ(SSL_SockRead(conn, buf, 1), SSL_ERR_IO);
  SSL3_Destroy(conn, 1);
}

// ---- SSL 2.0 ----

struct Ref2 {
  uint32_t kind;
  Bytes secret, key, iv;
  uint32_t seq = 0;
  Bytes stream;
  bool block() const { return kind != SSL2_KIND_RC4_EXPORT; }
  const char *name() const { return kind == SSL2_KIND_DES ? "DES-CBC" : block() ? "RC2-CBC" : "RC4"; }
  // Works as RefDirection does, by running the cipher over everything since the first record and
  // keeping the tail. The stream holds the input of either mode, so one object must stay with
  // enciphering or with deciphering.
  Bytes run(const Bytes &body, bool encrypt) {
    Bytes all = stream;
    all.insert(all.end(), body.begin(), body.end());
    Bytes out = sectest::opensslCipher(name(), key, iv, all, encrypt, false,
                                       kind == SSL2_KIND_RC2_EXPORT ? 128 : 0);
    stream = all;
    return Bytes(out.end() - long(body.size()), out.end());
  }
};

// The client's write direction by the SSL 2.0 formulas.
Ref2 clientWrites2(const Ssl2Pair &p, uint32_t kind) {
  size_t m = p.master.size();
  Bytes km;
  // Each MD5 block gives 16 bytes, so m / 8 blocks give the 2 * m bytes for two keys: two blocks
  // for a 16-byte master key, one for an 8-byte key.
  for (size_t i = 0; i < m / 8; i++) {
    // The block number goes in as an ASCII digit, '0' or '1', not as a binary value.
    Bytes block = md("MD5", {p.master, Bytes{uint8_t('0' + i)}, p.challenge, p.connectionId});
    km.insert(km.end(), block.begin(), block.end());
  }
  // The second half is the client's write key; the first half is the key it reads with.
  Bytes write(km.begin() + long(m), km.begin() + long(2 * m));
  // SSL 2.0 has no separate MAC secret, so the write key serves as both secret and cipher key, and
  // the key argument is the IV.
  return Ref2{kind, write, write, p.keyArg, 0, {}};
}

class Ssl2Kinds : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Ssl2Kinds, WrittenRecordsMatchOpenSsl) {
  uint32_t kind = GetParam();
  Ssl2Pair p(kind);
  Ref2 ref = clientWrites2(p, kind);
  std::mt19937 rng(kind);
  struct Case {
    size_t len;
    // The data sizes expected record by record. A full record has 16359 bytes; with 16 of MAC and
    // one of padding that is 16376, which still fits the 14-bit length of the three-byte header.
    std::vector<size_t> records;
  } cases[] = {{1, {1}}, {8, {8}}, {13, {13}}, {16359, {16359}}, {16360, {16359, 1}}, {20000, {16359, 3641}}};
  for (const Case &c : cases) {
    Bytes msg = sectest::randomBytes(rng, c.len);
    ASSERT_EQ(SSL_Write(p.client, msg.data(), uint32_t(c.len)), int(c.len));
    Bytes got;
    for (size_t n : c.records) {
      // Two bytes are enough to tell the header forms apart: with the top bit set they are the
      // whole header, otherwise a third byte with the padding count follows.
      Bytes h = readRaw(p.sockets.fd[1], 2);
      size_t pad = 0, len;
      if (h[0] & 0x80) {
        len = size_t(h[0] & 0x7F) << 8 | h[1];
      } else {
        pad = readRaw(p.sockets.fd[1], 1)[0];
        // Only 14 bits are length here, because the second-highest bit is the security escape.
        len = size_t(h[0] & 0x3F) << 8 | h[1];
        EXPECT_GT(pad, 0u) << "three-byte header only with padding";
      }
      // The MAC is two whole blocks, so the data alone decides the padding: 13 bytes need 3, 8
      // need none.
      EXPECT_EQ(pad, ref.block() ? (8 - n % 8) % 8 : 0) << c.len;
      Bytes plain = ref.run(readRaw(p.sockets.fd[1], len), false);
      ASSERT_EQ(plain.size(), 16 + n + pad);
      Bytes data(plain.begin() + 16, plain.begin() + 16 + long(n));
      Bytes padded(plain.begin() + 16, plain.end());
      // Unlike in SSL 3.0 the MAC comes first and covers the padding too.
      EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), ssl2Mac(ref.secret, padded, ref.seq++));
      got.insert(got.end(), data.begin(), data.end());
    }
    EXPECT_EQ(got, msg);
  }
}

TEST_P(Ssl2Kinds, ReadsRecordsSealedByOpenSsl) {
  uint32_t kind = GetParam();
  Ssl2Pair p(kind);
  Ref2 ref = clientWrites2(p, kind);
  std::mt19937 rng(kind + 1);
  for (size_t len : {size_t(3), size_t(8), size_t(100), size_t(16359)}) {
    Bytes data = sectest::randomBytes(rng, len);
    size_t pad = ref.block() ? (8 - len % 8) % 8 : 0;
    Bytes padded = data;
    padded.insert(padded.end(), pad, uint8_t(0xEE));  // padding content is the writer's choice
    Bytes body = ssl2Mac(ref.secret, padded, ref.seq++);
    body.insert(body.end(), padded.begin(), padded.end());
    Bytes ct = ref.run(body, true);
    // Three data bytes of a block kind take 5 of padding: 24 bytes behind the header 00 18 05.
    // With RC4 the same data is 19 bytes behind 80 13.
    Bytes rec = pad ? Bytes{uint8_t(ct.size() >> 8), uint8_t(ct.size()), uint8_t(pad)}
                    : Bytes{uint8_t(0x80 | ct.size() >> 8), uint8_t(ct.size())};
    rec.insert(rec.end(), ct.begin(), ct.end());
    writeRaw(p.sockets.fd[0], rec);
    Bytes got(len);
    ASSERT_EQ(SSL_Read(p.server, got.data(), uint32_t(len)), int(len));
    EXPECT_EQ(got, data);
  }
}

TEST_P(Ssl2Kinds, WouldBlockAtEveryOffsetOfARecord) {
  uint32_t kind = GetParam();
  Ssl2Pair p(kind);
  Bytes msg = sectest::ascii("thirteen byte");
  // RC4 has the short header and 13 unpadded bytes; the block kinds pad to 16 and need the
  // three-byte header, so 31 and 35 bytes.
  uint32_t wire = kind == SSL2_KIND_RC4_EXPORT ? 2 + 16 + 13 : 3 + 16 + 16;
  for (uint32_t at = 0; at < wire; at++) {
    ASSERT_EQ(SSL_Write(p.client, msg.data(), 13), 13);
    scriptBlockRead(at);
    Bytes got(13);
    ASSERT_EQ(SSL_Read(p.server, got.data(), 13), SSL_ERR_WOULD_BLOCK) << at;
    ASSERT_EQ(SSL_Read(p.server, got.data(), 13), 13) << at;
    EXPECT_EQ(got, msg) << at;
    // The write is stopped at each offset in turn, and the server's read at the end shows that the
    // repeat finished the old record without sealing a second one.
    scriptBlockWrite(at);
    ASSERT_EQ(SSL_Write(p.client, msg.data(), 13), SSL_ERR_WOULD_BLOCK) << at;
    ASSERT_EQ(SSL_Write(p.client, msg.data(), 13), 13) << at;
    ASSERT_EQ(SSL_Read(p.server, got.data(), 13), 13) << at;
    EXPECT_EQ(got, msg) << at;
  }
}

TEST_P(Ssl2Kinds, ReadReturnsWhatIsCopiedBeforeOpeningTheNextRecord) {
  Ssl2Pair p(GetParam());
  ASSERT_EQ(SSL_Write(p.client, sectest::ascii("abc").data(), 3), 3);
  ASSERT_EQ(SSL_Write(p.client, sectest::ascii("defg").data(), 4), 4);
  uint8_t buf[16];
  ASSERT_EQ(SSL_Read(p.server, buf, 2), 2);
  // A larger buffer does not make the call go on to the second record, which is already waiting: a
  // read never blocks or fails on a later record once it has bytes to return.
  ASSERT_EQ(SSL_Read(p.server, buf, 16), 1);
  EXPECT_EQ(buf[0], 'c');
  ASSERT_EQ(SSL_Read(p.server, buf, 16), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), sectest::ascii("defg"));
}

TEST_P(Ssl2Kinds, DamagedRecordsAreRefused) {
  uint32_t kind = GetParam();
  Ssl2Pair p(kind);
  uint8_t buf[64];
  // A flipped byte: MAC check fails.
  ASSERT_EQ(SSL_Write(p.client, sectest::ascii("0123456789abcdef").data(), 16), 16);
  // Sixteen data bytes need no padding, so for every kind the record is a two-byte header and 16 +
  // 16 bytes.
  Bytes raw = readRaw(p.sockets.fd[1], kind == SSL2_KIND_RC4_EXPORT ? 2 + 32 : 2 + 32);
  // Byte 20 is the 19th of the body, behind the 16-byte MAC. With RC4 it damages one data byte,
  // with a block cipher the whole block it lies in.
  raw[20] ^= 0x01;
  writeRaw(p.sockets.fd[0], raw);
  EXPECT_EQ(SSL_Read(p.server, buf, 64), SSL_ERR_BAD_MAC);
  // Shorter than the MAC and its padding.
  writeRaw(p.sockets.fd[0], {0x00, 0x10, 0x08});
  writeRaw(p.sockets.fd[0], Bytes(16, 0));
  // A body of 16 bytes cannot hold the 16-byte MAC and the 8 padding bytes the header announces,
  // so the size is refused before any MAC check.
  EXPECT_EQ(SSL_Read(p.server, buf, 64), SSL_ERR_PROTOCOL);
  // The security escape.
  writeRaw(p.sockets.fd[0], {0x40, 0x10, 0x00});
  EXPECT_EQ(SSL_Read(p.server, buf, 64), SSL_ERR_VIOLATION);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Ssl2Kinds, ::testing::ValuesIn(kKinds));

TEST(Ssl2Record, ClearRecordsAndErrorMessages) {
  SocketPair s;
  scriptReset();
  SSLConnection *c = newConnection(s.fd[0], false, false);
  SSLConnection *d = newConnection(s.fd[1], true, false);
  ASSERT_EQ(SSL2_SendError(c, 0xFFF0, 0), 0);
  // An unprotected record has no MAC: the length 3 covers the type byte 0 and the two bytes of the
  // error code.
  EXPECT_EQ(readRaw(s.fd[1], 5), (Bytes{0x80, 0x03, 0x00, 0xFF, 0xF0}));
  // Clear records count too, so protection starts at whatever number the handshake has reached,
  // not at zero as in SSL 3.0.
  EXPECT_EQ(c->seq[0], 1u);
  Bytes hello = {1, 0, 2, 0, 3, 0, 0, 0, 16};
  ASSERT_EQ(SSL2_WriteClear(c, hello.data(), uint32_t(hello.size())), int(hello.size()));
  ASSERT_EQ(SSL2_ReadRecord(d), int(hello.size()));
  EXPECT_EQ(Bytes(d->recvCursor, d->recvCursor + d->recvRemaining), hello);
  EXPECT_EQ(d->seq[1], 1u);
  // End of stream on a clear read is -10.
  shutdown(s.fd[0], SHUT_WR);
  // The clear handshake reader treats an end of stream as a failure, even on a record boundary,
  // where SSL3_ReadRecord returns 0.
  EXPECT_EQ(SSL2_ReadRecord(d), SSL_ERR_IO);
  SSL_Destroy(c);
  SSL_Destroy(d);
}

TEST(Ssl2Record, UnprotectedConnectionPassesBytesThrough) {
  SocketPair s;
  scriptReset();
  // The connection is created with flags of 0, so reads and writes go to the socket without
  // header, MAC or cipher. The scripted callbacks have to be set by hand, as newConnection is not
  // used.
  SSLConnection *c = SSL_Create(uint32_t(s.fd[0]), 0);
  c->readCallback = scriptedRead;
  c->writeCallback = scriptedWrite;
  ASSERT_EQ(SSL_Write(c, sectest::ascii("plain").data(), 5), 5);
  EXPECT_EQ(readRaw(s.fd[1], 5), sectest::ascii("plain"));
  writeRaw(s.fd[1], sectest::ascii("xy"));
  uint8_t buf[8];
  // A short read is a success here: the two bytes present are returned without waiting for the
  // buffer to fill.
  EXPECT_EQ(SSL_Read(c, buf, 8), 2);
  SSL_Destroy(c);
}

}  // namespace
