// Handshake message formats of SSL 2.0 and SSL 3.0. Builders size the
// message first and write it through a cursor; parsers read through a
// bounded cursor that refuses any length running past the message, so a
// malformed message is -16 and never a read outside it.
#include "sslmsg.h"

#include <cstdlib>
#include <cstring>

#include "der.h"
#include "secport.h"
#include "sslconn.h"

namespace {

// The largest values that fit a three-byte and a two-byte length field. Builders test their
// lengths against these before writing, because u24 and u16 drop higher bits silently and the
// message would then carry a wrong length.
constexpr uint32_t kMax24 = 0xFFFFFF;
constexpr uint32_t kMax16 = 0xFFFF;

// Writing cursor over a buffer sized beforehand.
struct Writer {
  uint8_t *p;
  // The cast keeps only the low eight bits, which u16 and u24 rely on: u16(0x0300) writes 03, then
  // 00.
  void u8(uint32_t v) { *p++ = uint8_t(v); }
  void u16(uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u24(uint32_t v) {
    u8(v >> 16);
    u16(v & 0xFFFF);
  }
  // There is no bounds check here: the length given to start must equal the sum of all later
  // writes. The test for zero lets an empty view with a null pointer pass without reaching memcpy.
  void bytes(const uint8_t *d, uint32_t n) {
    if (n > 0) std::memcpy(p, d, n);
    p += n;
  }
};

// Reading cursor: every read checks what is left; ok turns false for good
// once a read ran past the end.
struct Reader {
  const uint8_t *p;
  uint32_t left;
  bool ok = true;
  // After one failure even need(0) fails, so a parser can read several fields in a row and test ok
  // once at the end. Comparing n with left, instead of adding it to p, keeps a huge length from
  // wrapping.
  bool need(uint32_t n) {
    if (!ok || n > left) ok = false;
    return ok;
  }
  // A failed read gives 0 and moves nothing. That looks the same as a real zero byte, so a value
  // counts only once ok has been checked.
  uint32_t u8() {
    if (!need(1)) return 0;
    left--;
    return *p++;
  }
  uint32_t u16() {
    // The high byte is read in a statement of its own because C++ does not fix which operand of |
    // is evaluated first.
    uint32_t hi = u8();
    return hi << 8 | u8();
  }
  uint32_t u24() {
    uint32_t hi = u8();
    return hi << 16 | u16();
  }
  // The view points into the message and copies nothing, so the message must outlive it. In
  // r.view(r.u16()) a length that cannot be read becomes 0, and the view still comes back null
  // because ok is already false.
  SSL_View view(uint32_t n) {
    if (!need(n)) return SSL_View{nullptr, 0};
    SSL_View v{p, n};
    p += n;
    left -= n;
    return v;
  }
};

int malformed() { return sec_return_error(SSL_ERR_HANDSHAKE); }

// A new buffer of len bytes behind a writer; -10 when memory is out.
int start(SSL_Message *out, uint32_t len, Writer *w) {
  // malloc(0) may return null, so one byte is asked for instead; a null result then means only
  // that memory is out.
  out->data = static_cast<uint8_t *>(std::malloc(len == 0 ? 1 : len));
  out->len = out->data != nullptr ? len : 0;
  if (out->data == nullptr) return sec_return_error(SSL_ERR_IO);
  w->p = out->data;
  return 0;
}

// Starts an SSL 3.0 handshake message of bodyLen bytes.
int start3(SSL_Message *out, uint8_t type, uint32_t bodyLen, Writer *w) {
  // Checked before the header size is added, so the sum cannot wrap. On this path out is not
  // touched at all.
  if (bodyLen > kMax24) return malformed();
  int rc = start(out, SSL3_MSG_HEADER + bodyLen, w);
  if (rc < 0) return rc;
  // Afterwards the cursor stands on the first body byte, and the caller must write exactly bodyLen
  // bytes.
  w->u8(type);
  w->u24(bodyLen);
  return 0;
}

// Refuses both a read past the end and bytes left over, so it suits only formats that allow
// nothing after their last field.
int finish(const Reader &r) { return r.ok && r.left == 0 ? 0 : malformed(); }

} // namespace

// S_Zfree is given the length as well, so len must stay as start set it until the message is
// freed. Clearing both fields leaves an empty message behind.
void SSL_FreeMessage(SSL_Message *m) {
  S_Zfree(m->data, m->len);
  m->data = nullptr;
  m->len = 0;
}

// ---- SSL 3.0 ----

int SSL3_BuildMessage(SSL_Message *out, uint8_t type, const uint8_t *body, uint32_t bodyLen) {
  Writer w{};
  int rc = start3(out, type, bodyLen, &w);
  // The body is written only on success; after an error the cursor is still null.
  if (rc == 0) w.bytes(body, bodyLen);
  return rc;
}

// The input must hold exactly one message: 0E 00 00 02 AA BB gives type 0x0E and the body AA BB,
// while a seventh byte makes it malformed. Both outputs are written even when the result is an
// error.
int SSL3_MessageBody(const uint8_t *msg, uint32_t len, uint8_t *type, SSL_View *body) {
  Reader r{msg, len};
  *type = uint8_t(r.u8());
  *body = r.view(r.u24());
  return finish(r);
}

int SSL3_BuildV2ClientHello(SSL_Message *out, const uint8_t *suites, uint32_t suitesLen,
                            const uint8_t *challenge, uint32_t challengeLen) {
  // Suites are two bytes each, so an odd length would make the copy loop below read past the end
  // of the list.
  if (suitesLen % 2 != 0 || challengeLen < SSL2_CHALLENGE_MIN || challengeLen > SSL2_CHALLENGE_MAX)
    return malformed();
  // Each two-byte suite grows to a three-byte spec, so 4 bytes of suites become 6 bytes of specs.
  uint32_t specs = suitesLen / 2 * 3;
  Writer w{};
  int rc = start(out, SSL2_CLIENT_HELLO_FIXED + specs + challengeLen, &w);
  if (rc < 0) return rc;
  w.u8(SSL2_MT_CLIENT_HELLO);
  w.u16(SSL3_VERSION);
  w.u16(specs);
  // The session ID length is zero: this form of hello offers no session to resume.
  w.u16(0);
  w.u16(challengeLen);
  for (uint32_t i = 0; i < suitesLen; i += 2) {
    // The leading zero marks a 3.0 suite in a 2.0 spec list; SSL3_ParseV2ClientHello keeps only
    // specs that start with it.
    w.u8(0);
    w.bytes(suites + i, 2);
  }
  w.bytes(challenge, challengeLen);
  return 0;
}

// The random and the suites are copied into hello, but the session ID and compression list are
// views into body, which must stay alive as long as they are used.
int SSL3_ParseClientHello(const uint8_t *body, uint32_t len, SSL3_ClientHello *hello) {
  *hello = SSL3_ClientHello{};
  Reader r{body, len};
  hello->version = uint16_t(r.u16());
  SSL_View random = r.view(32);
  hello->sessionId = r.view(r.u8());
  SSL_View suites = r.view(r.u16());
  hello->compression = r.view(r.u8());
  // Later versions may append extensions; they are not read.
  if (!r.ok || hello->sessionId.len > SSL3_SESSION_ID_MAX || suites.len % 2 != 0 ||
      hello->compression.len == 0)
    return malformed();
  // Must come after the check of r.ok, since random.data is null when the body was too short.
  std::memcpy(hello->random, random.data, 32);
  // A list longer than the array is cut to its size, not refused; suites beyond that are ignored.
  hello->suitesLen = suites.len < sizeof hello->suites ? suites.len : uint32_t(sizeof hello->suites);
  std::memcpy(hello->suites, suites.data, hello->suitesLen);
  return 0;
}

// SSL2_ParseClientHello does the bounded reading; this method adds the stricter length rules of
// 3.0 and converts the fields.
int SSL3_ParseV2ClientHello(const uint8_t *msg, uint32_t len, SSL3_ClientHello *hello) {
  SSL2_ClientHello v2{};
  int rc = SSL2_ParseClientHello(msg, len, &v2);
  if (rc < 0) return rc;
  // The upper bound on the challenge also protects the subtraction from 32 below, so
  // SSL2_CHALLENGE_MAX must not exceed 32.
  if (v2.challenge.len < SSL2_CHALLENGE_MIN || v2.challenge.len > SSL2_CHALLENGE_MAX ||
      v2.specs.len % 3 != 0 || v2.sessionId.len > SSL3_SESSION_ID_MAX)
    return malformed();
  *hello = SSL3_ClientHello{};
  hello->version = v2.version;
  // The challenge is right-aligned in the random: 16 bytes land at offsets 16 to 31, and the bytes
  // before them keep their value from the reset above.
  std::memcpy(hello->random + 32 - v2.challenge.len, v2.challenge.data, v2.challenge.len);
  hello->sessionId = v2.sessionId;
  for (uint32_t i = 0; i < v2.specs.len; i += 3) {
    // Specs with a nonzero first byte are 2.0 cipher kinds and are skipped, as are suites that no
    // longer fit. So 00 00 04 adds the suite 00 04, and 01 00 80 adds nothing.
    if (v2.specs.data[i] != 0 || hello->suitesLen + 2 > sizeof hello->suites) continue;
    hello->suites[hello->suitesLen++] = v2.specs.data[i + 1];
    hello->suites[hello->suitesLen++] = v2.specs.data[i + 2];
  }
  return 0;
}

int SSL3_BuildServerHello(SSL_Message *out, const SSL3_ServerHello *hello) {
  if (hello->sessionId.len > SSL3_SESSION_ID_MAX) return malformed();
  Writer w{};
  // The terms follow the writes below: version, random, ID length, ID, suite, compression. An
  // empty session ID gives a body of 38 bytes.
  int rc = start3(out, SSL3_MT_SERVER_HELLO, 2 + 32 + 1 + hello->sessionId.len + 2 + 1, &w);
  if (rc < 0) return rc;
  w.u16(hello->version);
  w.bytes(hello->random, 32);
  w.u8(hello->sessionId.len);
  w.bytes(hello->sessionId.data, hello->sessionId.len);
  w.u16(hello->suite);
  w.u8(hello->compression);
  return 0;
}

int SSL3_ParseServerHello(const uint8_t *body, uint32_t len, SSL3_ServerHello *hello) {
  *hello = SSL3_ServerHello{};
  Reader r{body, len};
  hello->version = uint16_t(r.u16());
  SSL_View random = r.view(32);
  hello->sessionId = r.view(r.u8());
  hello->suite = uint16_t(r.u16());
  hello->compression = uint8_t(r.u8());
  // Only ok is tested, so bytes after the compression method are tolerated. The test must precede
  // the copy, because a short body leaves random.data null.
  if (!r.ok || hello->sessionId.len > SSL3_SESSION_ID_MAX) return malformed();
  std::memcpy(hello->random, random.data, 32);
  return 0;
}

int SSL3_BuildCertificate(SSL_Message *out, const SSL_View *certs, uint32_t count) {
  // Summed in 64 bits so that long certificates cannot wrap the total before it is compared with
  // the limit.
  uint64_t list = 0;
  for (uint32_t i = 0; i < count; i++) list += 3 + uint64_t(certs[i].len);
  // The 3 bytes taken off make room for the list's own length field, which counts towards the
  // body.
  if (list > kMax24 - 3) return malformed();
  Writer w{};
  int rc = start3(out, SSL3_MT_CERTIFICATE, 3 + uint32_t(list), &w);
  if (rc < 0) return rc;
  w.u24(uint32_t(list));
  for (uint32_t i = 0; i < count; i++) {
    w.u24(certs[i].len);
    w.bytes(certs[i].data, certs[i].len);
  }
  return 0;
}

namespace {

// Walks the certificate list; the count, and the index-th certificate.
int walkCertificates(const uint8_t *body, uint32_t len, uint32_t index, SSL_View *cert) {
  Reader r{body, len};
  SSL_View list = r.view(r.u24());
  if (finish(r) < 0) return malformed();
  // A second cursor confined to the list keeps a certificate's length from reaching beyond it. The
  // list 00 00 01 AA 00 00 02 BB CC holds two certificates, of 1 and 2 bytes.
  Reader l{list.data, list.len};
  uint32_t count = 0;
  while (l.ok && l.left > 0) {
    SSL_View c = l.view(l.u24());
    if (!l.ok || c.len == 0) return malformed();
    // The walk goes on after the match so that later entries are checked too; cert may therefore
    // be set although the result is an error.
    if (cert != nullptr && count == index) *cert = c;
    count++;
  }
  // An empty list is valid and gives 0.
  return int(count);
}

} // namespace

int SSL3_CertificateCount(const uint8_t *body, uint32_t len) {
  return walkCertificates(body, len, 0, nullptr);
}

int SSL3_CertificateAt(const uint8_t *body, uint32_t len, uint32_t index, SSL_View *cert) {
  *cert = SSL_View{nullptr, 0};
  int count = walkCertificates(body, len, index, cert);
  if (count < 0) return count;
  // An index past the last certificate is an error, and cert then stays empty.
  return index < uint32_t(count) ? 0 : malformed();
}

int SSL3_BuildServerKeyExchange(SSL_Message *out, const SSL3_ServerKeyExchange *kx) {
  // With each part held to two bytes, the body is at most 6 + 3 * 65535 = 196611 bytes, well
  // within the three-byte limit.
  if (kx->modulus.len > kMax16 || kx->exponent.len > kMax16 || kx->signature.len > kMax16)
    return malformed();
  Writer w{};
  int rc = start3(out, SSL3_MT_SERVER_KEY_EXCHANGE,
                  6 + kx->modulus.len + kx->exponent.len + kx->signature.len, &w);
  if (rc < 0) return rc;
  w.u16(kx->modulus.len);
  w.bytes(kx->modulus.data, kx->modulus.len);
  w.u16(kx->exponent.len);
  w.bytes(kx->exponent.data, kx->exponent.len);
  w.u16(kx->signature.len);
  w.bytes(kx->signature.data, kx->signature.len);
  return 0;
}

int SSL3_ParseServerKeyExchange(const uint8_t *body, uint32_t len, SSL3_ServerKeyExchange *kx) {
  *kx = SSL3_ServerKeyExchange{};
  Reader r{body, len};
  kx->modulus = r.view(r.u16());
  kx->exponent = r.view(r.u16());
  // Must be taken before the signature is read: it measures the leading part of body that the
  // signature covers, length fields included. A 64-byte modulus and a 3-byte exponent give 2 + 64
  // + 2 + 3 = 71.
  kx->paramsLen = len - r.left;
  kx->signature = r.view(r.u16());
  if (finish(r) < 0 || kx->modulus.len == 0 || kx->exponent.len == 0) return malformed();
  return 0;
}

int SSL3_BuildCertificateRequest(SSL_Message *out, const uint8_t *types, uint32_t typesLen,
                                 const SSL_View *names, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (names[i].len > kMax16) return malformed();
    total += 2 + uint64_t(names[i].len);
  }
  // The type count is a single byte and may not be zero, whereas an empty list of names is
  // allowed. The total includes the two length bytes of each name.
  if (typesLen == 0 || typesLen > 0xFF || total > kMax16) return malformed();
  Writer w{};
  int rc = start3(out, SSL3_MT_CERTIFICATE_REQUEST, 1 + typesLen + 2 + uint32_t(total), &w);
  if (rc < 0) return rc;
  w.u8(typesLen);
  w.bytes(types, typesLen);
  w.u16(uint32_t(total));
  for (uint32_t i = 0; i < count; i++) {
    w.u16(names[i].len);
    w.bytes(names[i].data, names[i].len);
  }
  return 0;
}

// names receives the raw list, in which each name still has its two-byte length in front, so a
// caller has to walk it again to separate them.
int SSL3_ParseCertificateRequest(const uint8_t *body, uint32_t len, SSL_View *types,
                                 SSL_View *names) {
  Reader r{body, len};
  *types = r.view(r.u8());
  *names = r.view(r.u16());
  if (finish(r) < 0 || types->len == 0) return malformed();
  // Every name must sit within the list behind its own length.
  Reader n{names->data, names->len};
  while (n.ok && n.left > 0) n.view(n.u16());
  // ok decides, not left: a single stray byte at the end is consumed as half a length, which
  // leaves left at 0 but ok false.
  return n.ok ? 0 : malformed();
}

int SSL3_BuildCertificateVerify(SSL_Message *out, const uint8_t *sig, uint32_t sigLen) {
  if (sigLen > kMax16) return malformed();
  Writer w{};
  int rc = start3(out, SSL3_MT_CERTIFICATE_VERIFY, 2 + sigLen, &w);
  if (rc < 0) return rc;
  w.u16(sigLen);
  w.bytes(sig, sigLen);
  return 0;
}

int SSL3_ParseCertificateVerify(const uint8_t *body, uint32_t len, SSL_View *sig) {
  Reader r{body, len};
  *sig = r.view(r.u16());
  // An empty signature is refused here, although the builder would write one.
  return finish(r) < 0 || sig->len == 0 ? malformed() : 0;
}

// ---- SSL 2.0 ----

int SSL2_BuildClientHello(SSL_Message *out, const SSL2_ClientHello *h) {
  if (h->specs.len > kMax16 || h->sessionId.len > kMax16 || h->challenge.len > kMax16)
    return malformed();
  Writer w{};
  // Nine bytes come before the variable fields: the type, the version and three lengths.
  // SSL2_CLIENT_HELLO_FIXED must match that, here and in SSL3_BuildV2ClientHello.
  int rc = start(out, SSL2_CLIENT_HELLO_FIXED + h->specs.len + h->sessionId.len + h->challenge.len, &w);
  if (rc < 0) return rc;
  w.u8(SSL2_MT_CLIENT_HELLO);
  w.u16(h->version);
  w.u16(h->specs.len);
  w.u16(h->sessionId.len);
  w.u16(h->challenge.len);
  w.bytes(h->specs.data, h->specs.len);
  w.bytes(h->sessionId.data, h->sessionId.len);
  w.bytes(h->challenge.data, h->challenge.len);
  return 0;
}

int SSL2_ParseClientHello(const uint8_t *msg, uint32_t len, SSL2_ClientHello *h) {
  *h = SSL2_ClientHello{};
  Reader r{msg, len};
  if (r.u8() != SSL2_MT_CLIENT_HELLO) return malformed();
  h->version = uint16_t(r.u16());
  // All lengths come before the data they describe. Declarators are initialised from left to
  // right, so this one line reads them in message order.
  uint32_t specs = r.u16(), session = r.u16(), challenge = r.u16();
  h->specs = r.view(specs);
  h->sessionId = r.view(session);
  h->challenge = r.view(challenge);
  // Bytes after the challenge are padding of some clients' hellos; ignored.
  return r.ok ? 0 : malformed();
}

int SSL2_BuildServerHello(SSL_Message *out, const SSL2_ServerHello *h) {
  if (h->certificate.len > kMax16 || h->specs.len > kMax16 || h->connectionId.len > kMax16)
    return malformed();
  Writer w{};
  // The fixed part is three single bytes and four two-byte fields, 11 bytes in all; a field added
  // below must be counted in SSL2_SERVER_HELLO_FIXED too.
  int rc = start(out, SSL2_SERVER_HELLO_FIXED + h->certificate.len + h->specs.len + h->connectionId.len, &w);
  if (rc < 0) return rc;
  w.u8(SSL2_MT_SERVER_HELLO);
  w.u8(h->sessionIdHit);
  w.u8(h->certificateType);
  w.u16(h->version);
  w.u16(h->certificate.len);
  w.u16(h->specs.len);
  w.u16(h->connectionId.len);
  w.bytes(h->certificate.data, h->certificate.len);
  w.bytes(h->specs.data, h->specs.len);
  w.bytes(h->connectionId.data, h->connectionId.len);
  return 0;
}

int SSL2_ParseServerHello(const uint8_t *msg, uint32_t len, SSL2_ServerHello *h) {
  *h = SSL2_ServerHello{};
  Reader r{msg, len};
  if (r.u8() != SSL2_MT_SERVER_HELLO) return malformed();
  h->sessionIdHit = uint8_t(r.u8());
  h->certificateType = uint8_t(r.u8());
  h->version = uint16_t(r.u16());
  uint32_t cert = r.u16(), specs = r.u16(), conn = r.u16();
  h->certificate = r.view(cert);
  h->specs = r.view(specs);
  h->connectionId = r.view(conn);
  // Unlike the client hello, bytes after the last field make this message malformed.
  return finish(r);
}

int SSL2_BuildClientMasterKey(SSL_Message *out, const SSL2_ClientMasterKey *c) {
  if (c->clearKey.len > kMax16 || c->encryptedKey.len > kMax16 || c->keyArg.len > kMax16)
    return malformed();
  Writer w{};
  // The fixed part is the type, three kind bytes and three lengths, 10 bytes together.
  int rc = start(out, SSL2_MASTER_KEY_FIXED + c->clearKey.len + c->encryptedKey.len + c->keyArg.len, &w);
  if (rc < 0) return rc;
  w.u8(SSL2_MT_CLIENT_MASTER_KEY);
  w.bytes(c->kind, 3);
  w.u16(c->clearKey.len);
  w.u16(c->encryptedKey.len);
  w.u16(c->keyArg.len);
  w.bytes(c->clearKey.data, c->clearKey.len);
  w.bytes(c->encryptedKey.data, c->encryptedKey.len);
  w.bytes(c->keyArg.data, c->keyArg.len);
  return 0;
}

int SSL2_ParseClientMasterKey(const uint8_t *msg, uint32_t len, SSL2_ClientMasterKey *c) {
  *c = SSL2_ClientMasterKey{};
  Reader r{msg, len};
  if (r.u8() != SSL2_MT_CLIENT_MASTER_KEY) return malformed();
  SSL_View kind = r.view(3);
  uint32_t clear = r.u16(), encrypted = r.u16(), arg = r.u16();
  c->clearKey = r.view(clear);
  c->encryptedKey = r.view(encrypted);
  c->keyArg = r.view(arg);
  if (finish(r) < 0) return malformed();
  // The kind is copied only after finish has passed, since kind.data is null for a message cut
  // short. The three key fields remain views into msg.
  std::memcpy(c->kind, kind.data, 3);
  return 0;
}

int SSL2_BuildClientCertificate(SSL_Message *out, const SSL2_ClientCertificate *c) {
  if (c->certificate.len > kMax16 || c->response.len > kMax16) return malformed();
  Writer w{};
  // Six bytes precede the certificate: message type, certificate type and two lengths.
  int rc = start(out, SSL2_CLIENT_CERT_FIXED + c->certificate.len + c->response.len, &w);
  if (rc < 0) return rc;
  w.u8(SSL2_MT_CLIENT_CERTIFICATE);
  w.u8(c->certificateType);
  w.u16(c->certificate.len);
  w.u16(c->response.len);
  w.bytes(c->certificate.data, c->certificate.len);
  w.bytes(c->response.data, c->response.len);
  return 0;
}

// Certificate and response are views into msg and may be empty; only their fit within the message
// is checked here.
int SSL2_ParseClientCertificate(const uint8_t *msg, uint32_t len, SSL2_ClientCertificate *c) {
  *c = SSL2_ClientCertificate{};
  Reader r{msg, len};
  if (r.u8() != SSL2_MT_CLIENT_CERTIFICATE) return malformed();
  c->certificateType = uint8_t(r.u8());
  uint32_t cert = r.u16(), response = r.u16();
  c->certificate = r.view(cert);
  c->response = r.view(response);
  return finish(r);
}

// The field carries no length of its own; its size follows from the length of the whole message.
// With len 0 the message is the type byte alone.
int SSL2_BuildSimple(SSL_Message *out, uint8_t type, const uint8_t *field, uint32_t len) {
  Writer w{};
  int rc = start(out, 1 + len, &w);
  if (rc < 0) return rc;
  w.u8(type);
  w.bytes(field, len);
  return 0;
}
