// SSL handshake messages: the byte layouts of both versions' messages as
// built, the parsers taking them back apart, and every truncation or length
// that runs past the message refused as malformed (-16).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sslconn.h"
#include "sslmsg.h"
#include "toolkit_support.h"

using sectest::Bytes;
using sectest::fromHex;
using sectest::toHex;

namespace {

// The view borrows the vector's memory, so the Bytes has to outlive it and must not be resized
// while the view is in use.
SSL_View view(const Bytes &b) { return SSL_View{b.data(), uint32_t(b.size())}; }
Bytes bytes(const SSL_View &v) { return Bytes(v.data, v.data + v.len); }

// Copies the built message out and frees it at once, so the same SSL_Message can be handed to the
// next build call without leaking.
Bytes take(SSL_Message &m) {
  Bytes out(m.data, m.data + m.len);
  SSL_FreeMessage(&m);
  return out;
}

// Every proper prefix of a message fails to parse.
void expectTruncationsRefused(const Bytes &msg, const std::function<int(const uint8_t *, uint32_t)> &parse) {
  // The loop stops one short of the full size, because the complete message is the one length that
  // must parse. Each prefix is copied into a vector of exactly n bytes, so a parser that reads
  // past its length leaves the allocation instead of quietly finding the rest of the message.
  for (size_t n = 0; n < msg.size(); n++) {
    Bytes cut(msg.begin(), msg.begin() + long(n));
    EXPECT_EQ(parse(cut.data(), uint32_t(n)), SSL_ERR_HANDSHAKE) << "prefix of " << n;
  }
}

TEST(Ssl3Messages, V2FormatClientHello) {
  const uint8_t suites[] = {0, 3, 0, 9};
  Bytes challenge(16, 0xCC);
  SSL_Message m{};
  ASSERT_EQ(SSL3_BuildV2ClientHello(&m, suites, 4, challenge.data(), 16), 0);
  Bytes msg = take(m);
  // Type 01, version 0300, then the lengths of specs (6), session id (0) and challenge (16). The
  // two-byte suites 0003 and 0009 travel as three-byte specs with a leading zero byte.
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 15)), "010300000600000010000003000009");
  // The server side reads it back: challenge right-aligned in the random.
  SSL3_ClientHello h{};
  ASSERT_EQ(SSL3_ParseV2ClientHello(msg.data(), uint32_t(msg.size()), &h), 0);
  EXPECT_EQ(h.version, SSL3_VERSION);
  EXPECT_EQ(Bytes(h.suites, h.suites + h.suitesLen), (Bytes{0, 3, 0, 9}));
  // A 16-byte challenge fills just the second half of the 32-byte random; the first half must be
  // zeroed, since both ends derive keys from all 32 bytes.
  EXPECT_EQ(Bytes(h.random, h.random + 16), Bytes(16, 0));
  EXPECT_EQ(Bytes(h.random + 16, h.random + 32), challenge);
  // SSL 2.0 kinds among the specs are not SSL 3.0 suites.
  Bytes mixed = fromHex("010300" "0006" "0000" "0010" "020080" "000006");
  mixed.insert(mixed.end(), challenge.begin(), challenge.end());
  ASSERT_EQ(SSL3_ParseV2ClientHello(mixed.data(), uint32_t(mixed.size()), &h), 0);
  // The spec 020080 has a nonzero first byte and is dropped; 000006 loses its zero byte and
  // becomes suite 0006.
  EXPECT_EQ(Bytes(h.suites, h.suites + h.suitesLen), (Bytes{0, 6}));
  expectTruncationsRefused(msg, [&](const uint8_t *p, uint32_t n) { return SSL3_ParseV2ClientHello(p, n, &h); });
  // A challenge shorter than 16 bytes is refused.
  Bytes shortChallenge = fromHex("010300000300000008000003");
  // Eight challenge bytes match the length field of 8, so every length in the message agrees and
  // the minimum of 16 is the only rule broken.
  shortChallenge.resize(shortChallenge.size() + 8, 1);
  EXPECT_EQ(SSL3_ParseV2ClientHello(shortChallenge.data(), uint32_t(shortChallenge.size()), &h), SSL_ERR_HANDSHAKE);
}

TEST(Ssl3Messages, ClientHelloOfVersion3) {
  // The body is put together by hand without the four-byte handshake header: version, random, a
  // two-byte session id, four bytes of suites and one compression method.
  Bytes body = fromHex("0300");
  Bytes random(32, 0x11);
  body.insert(body.end(), random.begin(), random.end());
  Bytes tail = fromHex("02" "abcd" "0004" "00090003" "01" "00");
  body.insert(body.end(), tail.begin(), tail.end());
  SSL3_ClientHello h{};
  ASSERT_EQ(SSL3_ParseClientHello(body.data(), uint32_t(body.size()), &h), 0);
  EXPECT_EQ(bytes(h.sessionId), fromHex("abcd"));
  EXPECT_EQ(Bytes(h.suites, h.suites + h.suitesLen), fromHex("00090003"));
  EXPECT_EQ(Bytes(h.random, h.random + 32), random);
  // Extensions of later versions behind the compression methods are allowed.
  Bytes withExtensions = body;
  // An extension block of four bytes: type ff01 followed by a zero data length.
  withExtensions.insert(withExtensions.end(), {0, 4, 0xff, 0x01, 0, 0});
  EXPECT_EQ(SSL3_ParseClientHello(withExtensions.data(), uint32_t(withExtensions.size()), &h), 0);
  // The message without extensions is used here, because its last byte belongs to a required field
  // and so every shorter prefix is incomplete.
  expectTruncationsRefused(body, [&](const uint8_t *p, uint32_t n) { return SSL3_ParseClientHello(p, n, &h); });
  // An odd suite list, a session id over 32 bytes, no compression method.
  Bytes odd = body;
  // Offset 38 is the low byte of the suite list's length: 2 bytes of version, 32 of random, 3 of
  // session id with its length, then the length's high byte. The list length goes from 4 to 3,
  // which cannot be whole two-byte suites.
  odd[2 + 32 + 3 + 1] = 3;
  EXPECT_EQ(SSL3_ParseClientHello(odd.data(), uint32_t(odd.size()), &h), SSL_ERR_HANDSHAKE);
  Bytes longId = fromHex("0300");
  longId.insert(longId.end(), 32, 0);
  // The id really is 33 bytes long and the fields behind it are well formed, so the refusal comes
  // from the limit of 32 and not from a length running over.
  longId.push_back(33);
  longId.insert(longId.end(), 33, 0);
  longId.insert(longId.end(), {0, 2, 0, 9, 1, 0});
  EXPECT_EQ(SSL3_ParseClientHello(longId.data(), uint32_t(longId.size()), &h), SSL_ERR_HANDSHAKE);
}

TEST(Ssl3Messages, ServerHelloRoundTrip) {
  SSL3_ServerHello out{};
  out.version = SSL3_VERSION;
  for (int i = 0; i < 32; i++) out.random[i] = uint8_t(i);
  Bytes id(32, 0x5A);
  out.sessionId = view(id);
  out.suite = 0x0009;
  SSL_Message m{};
  ASSERT_EQ(SSL3_BuildServerHello(&m, &out), 0);
  Bytes msg = take(m);
  // Four header bytes, then 2 of version, 32 of random, 1 + 32 of session id, 2 of suite and 1 of
  // compression method: 70, the 0x46 in the header below.
  ASSERT_EQ(msg.size(), 4u + 70);
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 6)), "020000460300");
  EXPECT_EQ(toHex(Bytes(msg.end() - 3, msg.end())), "000900");
  uint8_t type = 0;
  SSL_View body{};
  // SSL3_MessageBody strips the type and three-byte length; the SSL 3.0 body parsers start behind
  // them. Only the hello in SSL 2.0 format is parsed from its type byte on.
  ASSERT_EQ(SSL3_MessageBody(msg.data(), uint32_t(msg.size()), &type, &body), 0);
  EXPECT_EQ(type, SSL3_MT_SERVER_HELLO);
  SSL3_ServerHello in{};
  ASSERT_EQ(SSL3_ParseServerHello(body.data, body.len, &in), 0);
  EXPECT_EQ(in.suite, 0x0009);
  EXPECT_EQ(bytes(in.sessionId), id);
  EXPECT_EQ(Bytes(in.random, in.random + 32), Bytes(out.random, out.random + 32));
  expectTruncationsRefused(msg, [&](const uint8_t *p, uint32_t n) { return SSL3_MessageBody(p, n, &type, &body); });
  // The body is read again after the refused calls above were given the same variable, so this
  // counts on a refused call leaving the earlier result in place.
  expectTruncationsRefused(Bytes(body.data, body.data + body.len),
                           [&](const uint8_t *p, uint32_t n) { return SSL3_ParseServerHello(p, n, &in); });
}

TEST(Ssl3Messages, CertificateList) {
  Bytes a = fromHex("3003020101"), b = fromHex("30020500");
  SSL_View certs[] = {view(a), view(b)};
  SSL_Message m{};
  ASSERT_EQ(SSL3_BuildCertificate(&m, certs, 2), 0);
  Bytes msg = take(m);
  // Three nested lengths of three bytes each: the entries take 3 + 5 and 3 + 4 bytes, so the list
  // is 15 (0f) and the message body, with the list's own length field, 18 (12).
  EXPECT_EQ(toHex(msg), "0b00001200000f0000053003020101000004" "30020500");
  Bytes body(msg.begin() + 4, msg.end());
  EXPECT_EQ(SSL3_CertificateCount(body.data(), uint32_t(body.size())), 2);
  SSL_View c{};
  // The index counts from zero, so 1 is the second certificate and 2 is already past the end.
  ASSERT_EQ(SSL3_CertificateAt(body.data(), uint32_t(body.size()), 1, &c), 0);
  EXPECT_EQ(bytes(c), b);
  EXPECT_EQ(SSL3_CertificateAt(body.data(), uint32_t(body.size()), 2, &c), SSL_ERR_HANDSHAKE);
  expectTruncationsRefused(body, [&](const uint8_t *p, uint32_t n) {
    // A successful count is folded to 0 to give the return code shape of the other parsers; an
    // error code passes through unchanged.
    int rc = SSL3_CertificateCount(p, n);
    return rc >= 0 ? 0 : rc;
  });
  // An inner length running past the list, and an empty certificate.
  EXPECT_EQ(SSL3_CertificateCount(fromHex("00000400000930").data(), 7), SSL_ERR_HANDSHAKE);
  // The list length of 3 covers nothing but the entry's length field, which says zero bytes.
  EXPECT_EQ(SSL3_CertificateCount(fromHex("000003000000").data(), 6), SSL_ERR_HANDSHAKE);
  // No certificate at all is a valid (empty) list.
  EXPECT_EQ(SSL3_CertificateCount(fromHex("000000").data(), 3), 0);
}

TEST(Ssl3Messages, KeyExchangeRequestAndVerify) {
  Bytes mod(64, 0xA5), exp = {1, 0, 1}, sig(64, 0x77);
  // The last field, the length of the signed part, is given as 0 for building; the parser reports
  // it for the received body.
  SSL3_ServerKeyExchange kx{view(mod), view(exp), view(sig), 0};
  SSL_Message m{};
  ASSERT_EQ(SSL3_BuildServerKeyExchange(&m, &kx), 0);
  Bytes msg = take(m);
  Bytes body(msg.begin() + 4, msg.end());
  SSL3_ServerKeyExchange in{};
  ASSERT_EQ(SSL3_ParseServerKeyExchange(body.data(), uint32_t(body.size()), &in), 0);
  EXPECT_EQ(bytes(in.modulus), mod);
  EXPECT_EQ(bytes(in.exponent), exp);
  EXPECT_EQ(bytes(in.signature), sig);
  // Both length fields count along with the modulus and exponent, 71 bytes in all; the signature
  // and its length lie outside.
  EXPECT_EQ(in.paramsLen, 2u + 64 + 2 + 3);  // the signed part
  expectTruncationsRefused(body, [&](const uint8_t *p, uint32_t n) { return SSL3_ParseServerKeyExchange(p, n, &in); });

  const uint8_t types[] = {SSL3_CT_RSA_SIGN};
  Bytes n1 = fromHex("3000"), n2 = fromHex("300a310830060603550403");
  SSL_View names[] = {view(n1), view(n2)};
  ASSERT_EQ(SSL3_BuildCertificateRequest(&m, types, 1, names, 2), 0);
  msg = take(m);
  // Body length 0x15, one type (01), then a list of 0x11 bytes: the names take 2 + 2 and 2 + 11
  // bytes, 17 in all, and the first starts with its length 0002.
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 10)), "0d000015010100110002");
  body.assign(msg.begin() + 4, msg.end());
  SSL_View t{}, list{};
  ASSERT_EQ(SSL3_ParseCertificateRequest(body.data(), uint32_t(body.size()), &t, &list), 0);
  EXPECT_EQ(bytes(t), Bytes{1});
  // The returned list still holds the two-byte length in front of each name but not the length of
  // the whole list, so a caller has to walk the entries itself.
  EXPECT_EQ(list.len, 4u + 2 + 11);
  expectTruncationsRefused(body, [&](const uint8_t *p, uint32_t n) { return SSL3_ParseCertificateRequest(p, n, &t, &list); });
  // A name whose length runs past the list.
  Bytes bad = fromHex("0101" "0003" "000530");
  // The list's three bytes are a name length of 5 and a single byte of the name.
  EXPECT_EQ(SSL3_ParseCertificateRequest(bad.data(), uint32_t(bad.size()), &t, &list), SSL_ERR_HANDSHAKE);

  ASSERT_EQ(SSL3_BuildCertificateVerify(&m, sig.data(), uint32_t(sig.size())), 0);
  msg = take(m);
  // The body is 66 bytes (0x42), two for the signature's length and 64 (0x40) for the signature.
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 6)), "0f0000420040");
  SSL_View s{};
  ASSERT_EQ(SSL3_ParseCertificateVerify(msg.data() + 4, uint32_t(msg.size() - 4), &s), 0);
  EXPECT_EQ(bytes(s), sig);
}

TEST(Ssl2Messages, HelloMasterKeyAndCertificate) {
  Bytes specs = fromHex("020080060040"), challenge(16, 0x42), none;
  SSL2_ClientHello ch{SSL2_VERSION, view(specs), view(none), view(challenge)};
  SSL_Message m{};
  ASSERT_EQ(SSL2_BuildClientHello(&m, &ch), 0);
  Bytes msg = take(m);
  // All three lengths come before the data: specs 6, session id 0, challenge 16. The data follows
  // in the same order, so the specs start at byte 9. The SSL 2.0 parsers take the whole message
  // with its type byte, as there is no length header to strip.
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 15)), "010002000600000010020080060040");
  SSL2_ClientHello chIn{};
  ASSERT_EQ(SSL2_ParseClientHello(msg.data(), uint32_t(msg.size()), &chIn), 0);
  EXPECT_EQ(bytes(chIn.specs), specs);
  EXPECT_EQ(bytes(chIn.challenge), challenge);
  EXPECT_EQ(chIn.sessionId.len, 0u);
  expectTruncationsRefused(msg, [&](const uint8_t *p, uint32_t n) { return SSL2_ParseClientHello(p, n, &chIn); });

  Bytes cert = fromHex("3003020101"), conn(16, 0x99);
  SSL2_ServerHello sh{0, SSL2_CT_X509_CERTIFICATE, SSL2_VERSION, view(cert), view(specs), view(conn)};
  ASSERT_EQ(SSL2_BuildServerHello(&m, &sh), 0);
  msg = take(m);
  // Type 04, the zero first field, certificate type 01, version 0002, then the lengths of
  // certificate (5), specs (6) and connection id (16).
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 11)), "0400010002000500060010");
  SSL2_ServerHello shIn{};
  ASSERT_EQ(SSL2_ParseServerHello(msg.data(), uint32_t(msg.size()), &shIn), 0);
  EXPECT_EQ(bytes(shIn.certificate), cert);
  EXPECT_EQ(bytes(shIn.connectionId), conn);
  expectTruncationsRefused(msg, [&](const uint8_t *p, uint32_t n) { return SSL2_ParseServerHello(p, n, &shIn); });

  Bytes clear(11, 1), enc(64, 2), arg(8, 3);
  SSL2_ClientMasterKey cmk{{4, 0, 0x80}, view(clear), view(enc), view(arg)};
  ASSERT_EQ(SSL2_BuildClientMasterKey(&m, &cmk), 0);
  msg = take(m);
  // Type 02 and the three-byte kind, then the lengths of the clear key part (11), the encrypted
  // part (64) and the key argument (8).
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 10)), "02040080000b00400008");
  SSL2_ClientMasterKey cmkIn{};
  ASSERT_EQ(SSL2_ParseClientMasterKey(msg.data(), uint32_t(msg.size()), &cmkIn), 0);
  EXPECT_EQ(bytes(cmkIn.encryptedKey), enc);
  EXPECT_EQ(bytes(cmkIn.keyArg), arg);
  expectTruncationsRefused(msg, [&](const uint8_t *p, uint32_t n) { return SSL2_ParseClientMasterKey(p, n, &cmkIn); });
  // A trailing byte is refused too.
  msg.push_back(0);
  // The three lengths must add up to exactly the rest of the message, so a surplus byte is as
  // wrong as a missing one.
  EXPECT_EQ(SSL2_ParseClientMasterKey(msg.data(), uint32_t(msg.size()), &cmkIn), SSL_ERR_HANDSHAKE);

  Bytes response(64, 5);
  SSL2_ClientCertificate cc{SSL2_CT_X509_CERTIFICATE, view(cert), view(response)};
  ASSERT_EQ(SSL2_BuildClientCertificate(&m, &cc), 0);
  msg = take(m);
  EXPECT_EQ(toHex(Bytes(msg.begin(), msg.begin() + 6)), "080100050040");
  SSL2_ClientCertificate ccIn{};
  ASSERT_EQ(SSL2_ParseClientCertificate(msg.data(), uint32_t(msg.size()), &ccIn), 0);
  EXPECT_EQ(bytes(ccIn.response), response);
  expectTruncationsRefused(msg, [&](const uint8_t *p, uint32_t n) { return SSL2_ParseClientCertificate(p, n, &ccIn); });

  ASSERT_EQ(SSL2_BuildSimple(&m, SSL2_MT_CLIENT_FINISHED, conn.data(), uint32_t(conn.size())), 0);
  msg = take(m);
  // A simple message is the type byte with the 16 payload bytes straight behind it, with no length
  // field; the record's size has to tell where it ends.
  EXPECT_EQ(msg.size(), 17u);
  EXPECT_EQ(msg[0], SSL2_MT_CLIENT_FINISHED);
  // Wrong message types are refused by every parser.
  Bytes wrong = fromHex("05");
  EXPECT_EQ(SSL2_ParseClientHello(wrong.data(), 1, &chIn), SSL_ERR_HANDSHAKE);
  EXPECT_EQ(SSL2_ParseServerHello(wrong.data(), 1, &shIn), SSL_ERR_HANDSHAKE);
}

}  // namespace
