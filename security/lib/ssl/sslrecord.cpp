// The SSL record layer: the connection record's life, the byte layer on the
// caller's callbacks and the SSL 3.0 and SSL 2.0 records. A would-block
// leaves the bytes read so far, the header stage and the records built for a
// write in the connection, so that repeating the same call goes on where it
// stopped without reading a byte twice or enciphering a record twice. Every
// length read from the peer is checked against the buffer before use.
#include "sslconn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctoolkit.h"
#include "der.h"
#include "pkcs1.h"
#include "sechash.h"
#include "secport.h"
#include "ssl2hs.h"
#include "x509.h"

namespace {

// Largest SSL 3.0 handshake message accepted (certificate lists included).
constexpr uint32_t kMaxHandshakeMessage = 1u << 17;
// One type byte and the 24-bit body length stand in front of every SSL 3.0 handshake body.
constexpr uint32_t kHandshakeHeader = 4;
// One SSL3_ReadHandshakeMessage call skips up to four records without data and fails on the fifth,
// so a run of empty records cannot keep its loop going.
constexpr int kMaxEmptyReads = 4;
// The MAC repeats its pad byte 48 times for MD5 and 40 times for SHA-1; the pad array in
// SSL3_ComputeMac is sized by the larger of the two.
constexpr uint32_t kMd5PadSize = 48;
constexpr uint32_t kShaPadSize = 40;
// The first pad byte goes into the inner hash of the MAC, the second into the outer one.
constexpr uint8_t kPad1 = 0x36;
constexpr uint8_t kPad2 = 0x5c;
// Indexes into conn->seq. SSL 3.0 joins the two words of a direction into a 64-bit counter; the
// SSL 2.0 functions count in the low words alone.
constexpr int kSeqWriteLow = 0, kSeqReadLow = 1, kSeqWriteHigh = 2, kSeqReadHigh = 3;

// The pointer is taken by reference and nulled, so a later cleanup of the same field does not meet
// a stale address. The length has to be the allocated size, not just the used part, for the whole
// block to be covered.
void wipeFree(uint8_t *&p, uint32_t len) {
  S_Zfree(p, len);
  p = nullptr;
}

// partialRequest is both the size of the held buffer and the mark that a read is suspended, so it
// is zeroed only after the buffer has been released with it.
void dropPartialRead(SSLConnection *conn) {
  wipeFree(conn->partialBuffer, conn->partialRequest);
  conn->partialRequest = 0;
  conn->partialHeld = 0;
}

void dropPendingOut(SSLConnection *conn) {
  wipeFree(conn->pendingOut, conn->pendingOutLen);
  conn->pendingOutLen = 0;
  conn->pendingDataLen = 0;
}

// Looks at errno, so it has to be asked right after the callback has failed, before another call
// can change the value.
bool wouldBlock() { return errno == EINTR || errno == EAGAIN; }

void destroyKey(PKCS1_KeyCell *&cell) {
  PKCS1_DestroyKey(cell);
  cell = nullptr;
}

// The cipher context is reachable only through this struct, so it is destroyed before the wipe
// erases the pointer to it.
void destroyProtection(SSLConnection *conn, SSL3_Protection *p) {
  SSL_CipherDestroy(conn, p->cipher);
  CT_Wipe(p, sizeof *p);
}

// Each SSL_FreeBytes leaves its field null with length 0. SSL3_Destroy with whole set relies on
// that, because SSL_Destroy then goes over the same copy again.
void destroyCache3(SSL3_CacheCopy *c) {
  SSL_FreeBytes(&c->sessionId);
  SSL_FreeBytes(&c->masterSecret);
  SSL_FreeBytes(&c->serverCert);
  SSL_FreeBytes(&c->clientCert);
  CT_Wipe(c->suite, sizeof c->suite);
}

void destroyCache2(SSL2_CacheCopy *c) {
  SSL_FreeBytes(&c->masterKey);
  SSL_FreeBytes(&c->keyArg);
  SSL_FreeBytes(&c->keyMaterial);
  SSL_FreeBytes(&c->peerCert);
  SSL_FreeBytes(&c->sessionId);
  CT_Wipe(c->kind, sizeof c->kind);
}

void destroyCertInfo(SSLConnection *conn) {
  if (conn->certInfo == nullptr) return;
  X509_FreeCertInfo(conn->certInfo);
  std::free(conn->certInfo);
  conn->certInfo = nullptr;
}

// Makes room for need bytes in the receive buffer; false when memory is out.
bool reserveReceive(SSLConnection *conn, uint32_t need) {
  if (need <= conn->recvCapacity) return true;
  auto *grown = static_cast<uint8_t *>(std::malloc(need));
  if (grown == nullptr) return false;
  // The cursor is carried over as an offset, because it points into the block that is about to be
  // released. Pointers handed out earlier, such as a message from SSL3_ReadHandshakeMessage, do
  // not survive the move.
  uint32_t offset = uint32_t(conn->recvCursor - conn->recvBase);
  if (conn->recvBase != nullptr) {
    // The old capacity is copied in full rather than just the unread count, so bytes keep their
    // positions relative to the base.
    std::memcpy(grown, conn->recvBase, conn->recvCapacity);
    S_Zfree(conn->recvBase, conn->recvCapacity);
  }
  conn->recvBase = grown;
  conn->recvCursor = grown + offset;
  conn->recvCapacity = need;
  return true;
}

// Moves the unread bytes of the receive buffer to its front.
void compactReceive(SSLConnection *conn) {
  if (conn->recvBase == nullptr || conn->recvCursor == conn->recvBase) return;
  // Source and target may overlap, hence memmove. As with growing, message pointers taken before
  // this no longer show the same bytes.
  std::memmove(conn->recvBase, conn->recvCursor, conn->recvRemaining);
  conn->recvCursor = conn->recvBase;
}

void increment64(uint32_t *low, uint32_t *high) {
  // The low word carries into the high one: after 0xFFFFFFFF it becomes 0 and the high word goes
  // up by one.
  if (++*low == 0) ++*high;
}

// Big-endian; bits above the low 16 are dropped, so lengths passed in must already fit.
void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Sends records that were built for a call of dataLen bytes; on a would-block
// they stay in the connection for the repeated call. dataLen on success.
int sendBuilt(SSLConnection *conn, uint8_t *out, uint32_t outLen, uint32_t dataLen) {
  // From here the connection owns the buffer, and callers must not free it. A would-block keeps
  // it; every other outcome releases it through dropPendingOut.
  conn->pendingOut = out;
  conn->pendingOutLen = outLen;
  conn->pendingDataLen = dataLen;
  int rc = SSL_SockWrite(conn, out, outLen);
  if (rc == SSL_ERR_WOULD_BLOCK) return rc;
  dropPendingOut(conn);
  if (rc < 0) return rc;
  // SSL_SockWrite returns a short count when the callback accepts 0 bytes. Part of a record is of
  // no use to the peer, so that counts as a failure.
  if (uint32_t(rc) != outLen) return sec_return_error(SSL_ERR_IO);
  return int(dataLen);
}

// A repeated call after a would-block: the same length goes on with the
// records already built; another length drops them and fails.
bool resumePending(SSLConnection *conn, uint32_t dataLen, int *rc) {
  if (conn->pendingOut == nullptr) return false;
  // The length compared is that of the caller's data, not of the built records. It is the only
  // thing compared, so a repeated call has to mean the same type and bytes as the first.
  if (dataLen != conn->pendingDataLen) {
    dropPendingOut(conn);
    conn->partialWriteRequest = 0;
    conn->partialWritten = 0;
    *rc = sec_return_error(SSL_ERR_IO);
    return true;
  }
  // The buffer goes back through sendBuilt, which stores it again. SSL_SockWrite then sees the
  // same record length as before and skips the part already sent.
  uint8_t *out = conn->pendingOut;
  conn->pendingOut = nullptr;
  *rc = sendBuilt(conn, out, conn->pendingOutLen, dataLen);
  return true;
}

// ---- SSL 3.0 records ----

uint32_t ssl3BodySize(const SSL3_Protection *p, bool protect, uint32_t fragment) {
  if (!protect) return fragment;
  // With a 16-byte MAC and 5 data bytes the sum is 21, and a block cipher adds 8 - 5 = 3 for a
  // body of 24. A sum that is already a multiple of 8 gains a whole block, since the count byte
  // always needs room.
  uint32_t body = fragment + p->macSize;
  if (p->blockCipher) body += SSL3_BLOCK_SIZE - body % SSL3_BLOCK_SIZE;  // padding and count
  return body;
}

// Builds one record at out; the body is protected when the direction is.
int buildSsl3Record(SSLConnection *conn, bool protect, uint8_t type, const uint8_t *data,
                    uint32_t len, uint8_t *out, uint32_t *outLen) {
  // The caller must provide SSL3_HEADER_SIZE plus ssl3BodySize bytes at out. The steps depend on
  // their order: data, MAC behind it, padding behind that, then encryption of the whole body in
  // place.
  SSL3_Protection *p = &conn->writeProtection;
  uint32_t body = ssl3BodySize(p, protect, len);
  out[SSL3_HDR_TYPE] = type;
  out[SSL3_HDR_VERSION] = SSL3_VERSION_MAJOR;
  out[SSL3_HDR_VERSION + 1] = SSL3_VERSION_MINOR;
  put16(out + SSL3_HDR_LENGTH, body);
  uint8_t *b = out + SSL3_HEADER_SIZE;
  if (len > 0) std::memcpy(b, data, len);
  *outLen = SSL3_HEADER_SIZE + body;
  // A clear record carries no MAC and does not advance the sequence number.
  if (!protect) return 0;
  SSL3_ComputeMac(p->macDigest, p->macSecret, p->macSize, conn->seq[kSeqWriteHigh],
                  conn->seq[kSeqWriteLow], type, b, len, b + len);
  if (p->blockCipher) {
    // All padding bytes and the count byte get the same value. For 5 data bytes, a 16-byte MAC and
    // a body of 24 the count is 2, and three bytes of value 2 are written; openSsl3Body reads the
    // last one.
    uint32_t padCount = body - len - p->macSize - 1;
    std::memset(b + len + p->macSize, int(padCount), padCount + 1);
  }
  // The number has just gone into the MAC, so it moves on once per protected record, also when no
  // cipher is set and the record is only authenticated.
  increment64(&conn->seq[kSeqWriteLow], &conn->seq[kSeqWriteHigh]);
  if (p->cipher == nullptr) return 0;
  uint32_t done = 0;
  if (SSL3_CipherEncrypt(conn, p->cipher, b, &done, b, body) != 0 || done != body)
    return sec_return_error(SSL_ERR_IO);
  return 0;
}

// Protection needs both the connection's mode flag and an activated direction; until
// SSL3_ActivateRead has run, records are taken as clear.
bool readProtected(const SSLConnection *conn) {
  return (conn->modeFlags & SSL_MODE_PROTECT) && conn->readProtection.active;
}

bool writeProtected(const SSLConnection *conn) {
  return (conn->modeFlags & SSL_MODE_PROTECT) && conn->writeProtection.active;
}

// Deciphers and checks the record body at b in place; the data length on
// success.
int openSsl3Body(SSLConnection *conn, uint8_t type, uint8_t *b, uint32_t body) {
  SSL3_Protection *p = &conn->readProtection;
  if (p->cipher != nullptr) {
    // A block cipher can only work on whole blocks, so another length is refused before any byte
    // is deciphered.
    if (p->blockCipher && body % SSL3_BLOCK_SIZE != 0) {
      SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_BAD_RECORD_MAC);
      return sec_return_error(SSL_ERR_BAD_MAC);
    }
    uint32_t done = 0;
    if (SSL3_CipherDecrypt(conn, p->cipher, b, &done, b, body) != 0 || done != body)
      return sec_return_error(SSL_ERR_IO);
  }
  uint32_t trailer = p->macSize;
  // SSL 3.0 pads a block cipher's record to the block and no further: a
  // count of a block or more is a forged or damaged record. It is refused
  // after the MAC, with the bad-MAC alert, so that when and how the record
  // is refused does not tell a bad padding from a bad MAC.
  bool badPadding = false;
  if (p->blockCipher && body > 0) {
    // The last byte counts the padding bytes before it. With a body of 24, a 16-byte MAC and a
    // count of 2 the trailer is 16 + 2 + 1 = 19, which leaves 5 data bytes.
    uint32_t count = b[body - 1];
    badPadding = count >= SSL3_BLOCK_SIZE;
    // A bad count is treated as 0 here, so the MAC is still computed over a length that lies
    // inside the record, and the refusal waits until after it.
    trailer += (badPadding ? 0 : count) + 1;
  }
  // Without this check the subtraction below would wrap to a huge length. It also catches an empty
  // body in a direction that has a MAC.
  if (body < trailer) {
    SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_BAD_RECORD_MAC);
    return sec_return_error(SSL_ERR_BAD_MAC);
  }
  uint32_t len = body - trailer;
  uint8_t mac[SSL_MAC_MAX];
  SSL3_ComputeMac(p->macDigest, p->macSecret, p->macSize, conn->seq[kSeqReadHigh],
                  conn->seq[kSeqReadLow], type, b, len, mac);
  increment64(&conn->seq[kSeqReadLow], &conn->seq[kSeqReadHigh]);
  // Compares through CT_MemCmp rather than memcmp, and the result is only stored, so that both
  // faults leave through the one exit below.
  const bool macBad = CT_MemCmp(mac, b + len, p->macSize) != 0;
  if (macBad || badPadding) {
    SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_BAD_RECORD_MAC);
    return sec_return_error(SSL_ERR_BAD_MAC);
  }
  return int(len);
}

// Acts on an alert record whose two bytes are at the cursor.
int handleAlert(SSLConnection *conn, uint32_t len) {
  // An alert is exactly a level and a description; one split over two records or joined with
  // another is refused.
  if (len != 2) return sec_return_error(SSL_ERR_PROTOCOL);
  const uint8_t *a = conn->recvCursor;
  uint8_t level = a[0], description = a[1];
  // A close is answered with a close of our own, and the caller gets an error code, so reading
  // stops here whatever level the alert had.
  if (description == SSL3_AD_CLOSE_NOTIFY) {
    SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_CLOSE_NOTIFY);
    return sec_return_error(SSL_ERR_IO);
  }
  // A warning is not an error: the record type goes back to the caller, and the two bytes stay at
  // the cursor for it to look at.
  if (level != SSL3_ALERT_WARNING) return sec_return_error(SSL_ERR_IO);
  return SSL3_CT_ALERT;
}

// ---- SSL 2.0 records ----

// Reads the 2- or 3-byte header; the body length, 0 at end of stream, or a
// code. The stage survives a would-block.
int readSsl2Header(SSLConnection *conn, uint32_t *length) {
  uint8_t *h = conn->header;
  // Stage 0 waits for the first two bytes, stage 1 for the padding byte of the 3-byte form, and
  // stage 2 means the header is complete. A repeated call enters at the stage it left, with the
  // earlier bytes still in conn->header.
  if (conn->recordStage == 0) {
    int rc = SSL_SockRead(conn, h, 2);
    if (rc <= 0) return rc;
    if (rc < 2) return sec_return_error(SSL_ERR_IO);
    if (!(h[0] & SSL2_LONG_HEADER_BIT) && (h[0] & SSL2_ESCAPE_BIT))
      return sec_return_error(SSL_ERR_VIOLATION);
    // The 2-byte form has no padding field, so the count of an earlier record must not linger for
    // the functions that read v2Padding later.
    conn->v2Padding = 0;
    conn->recordStage = (h[0] & SSL2_LONG_HEADER_BIT) ? 2 : 1;
  }
  if (conn->recordStage == 1) {
    int rc = SSL_SockRead(conn, h + 2, 1);
    if (rc < 0) return rc;
    if (rc < 1) {
      conn->recordStage = 0;
      return sec_return_error(SSL_ERR_IO);
    }
    conn->v2Padding = h[2];
    conn->recordStage = 2;
  }
  *length = (h[0] & SSL2_LONG_HEADER_BIT) ? ((uint32_t(h[0]) & 0x7F) << 8 | h[1])
                                          : ((uint32_t(h[0]) & 0x3F) << 8 | h[1]);
  // The 1 only says that a header is complete; the length goes out through the pointer. That keeps
  // a record of length 0 apart from the end of the stream.
  return 1;
}

// Reads one SSL 2.0 record body into the receive buffer: its length, or a
// code (end of stream is -10).
int readSsl2Body(SSLConnection *conn) {
  uint32_t len = 0;
  int rc = readSsl2Header(conn, &len);
  if (rc == 0) return sec_return_error(SSL_ERR_IO);
  if (rc < 0) return rc;
  // An empty body still asks for one byte, so that recvBase is a real buffer even if this is the
  // first record.
  if (!reserveReceive(conn, len == 0 ? 1 : len)) return sec_return_error(SSL_ERR_IO);
  conn->recvCursor = conn->recvBase;
  // Unread bytes of the previous record are given up here. The count stays 0 until a caller has
  // accepted the new record, so a refused one leaves nothing to be read.
  conn->recvRemaining = 0;
  if (len > 0) {
    rc = SSL_SockRead(conn, conn->recvBase, len);
    // The stage stays at 2, so the repeated call skips the header and asks SSL_SockRead for the
    // same body again.
    if (rc == SSL_ERR_WOULD_BLOCK) return rc;
    conn->recordStage = 0;
    if (rc < 0) return rc;
    if (uint32_t(rc) != len) return sec_return_error(SSL_ERR_IO);
  }
  conn->recordStage = 0;
  // Clear records are counted too, since the number in the MAC of the first protected record
  // includes them. The increment comes after the full body, so a would-block does not count a
  // record twice.
  conn->seq[kSeqReadLow]++;
  return int(len);
}

// Kinds that start with 0x01 or 0x02 get no padding and no block check; every other kind is
// handled as an 8-byte block cipher.
bool ssl2BlockKind(const SSLConnection *conn) {
  return conn->cipherKind[0] != 0x01 && conn->cipherKind[0] != 0x02;
}

// Padding of len data bytes: block kinds fill to a multiple of 8.
uint32_t ssl2Padding(const SSLConnection *conn, uint32_t len) {
  // The MAC in front is an MD5 value of 16 bytes, so the data length alone decides: 13 bytes get
  // 3, 16 bytes get none. Unlike SSL 3.0, a full block is not added, because the header carries
  // the count.
  return ssl2BlockKind(conn) ? (SSL3_BLOCK_SIZE - len % SSL3_BLOCK_SIZE) % SSL3_BLOCK_SIZE : 0;
}

// Builds one protected SSL 2.0 record of at most SSL2_MAX_RECORD_DATA bytes.
int buildSsl2Record(SSLConnection *conn, const uint8_t *data, uint32_t len, uint8_t *out,
                    uint32_t *outLen) {
  uint32_t pad = ssl2Padding(conn, len);
  uint32_t body = SSL2_MAC_SIZE + len + pad;
  uint32_t head;
  // Only the 3-byte header has a padding field. With 13 data bytes the body is 16 + 13 + 3 = 32
  // and the header is 00 20 03; without padding the 2-byte form with its high bit set is used.
  if (pad > 0) {
    out[0] = uint8_t(body >> 8 & 0x3F);
    out[1] = uint8_t(body);
    out[2] = uint8_t(pad);
    head = 3;
  } else {
    out[0] = uint8_t(SSL2_LONG_HEADER_BIT | (body >> 8 & 0x7F));
    out[1] = uint8_t(body);
    head = 2;
  }
  uint8_t *b = out + head;
  if (len > 0) std::memcpy(b + SSL2_MAC_SIZE, data, len);
  std::memset(b + SSL2_MAC_SIZE + len, int(pad), pad);
  // The MAC stands before the data and covers the padding as well, so the padding has to be in
  // place first. SSL2_ReadSecureRecord checks the same range.
  SSL2_ComputeMac(conn->v2WriteSecret.data, conn->v2WriteSecret.len, b + SSL2_MAC_SIZE, len + pad,
                  conn->seq[kSeqWriteLow], b);
  conn->seq[kSeqWriteLow]++;
  *outLen = head + body;
  uint32_t done = 0;
  if (SSL2_CipherEncrypt(conn, conn->writeContext, b, &done, b, body) != 0 || done != body)
    return sec_return_error(SSL_ERR_IO);
  return 0;
}

// Has to agree with the layout of buildSsl2Record, because SSL2_WriteSecure allocates by this sum
// and then writes without further checks.
uint32_t ssl2RecordSize(const SSLConnection *conn, uint32_t len) {
  uint32_t pad = ssl2Padding(conn, len);
  return (pad > 0 ? 3 : 2) + SSL2_MAC_SIZE + len + pad;
}

} // namespace

// ---- the connection record ----

void SSL_FreeBytes(SSL_Bytes *bytes) {
  S_Zfree(bytes->data, bytes->len);
  bytes->data = nullptr;
  bytes->len = 0;
}

// The old contents are released first, so data must not point into the same SSL_Bytes. With length
// 0, or when memory is out, the field is left empty.
int SSL_SetBytes(SSL_Bytes *bytes, const uint8_t *data, uint32_t len) {
  SSL_FreeBytes(bytes);
  if (len == 0) return 0;
  bytes->data = static_cast<uint8_t *>(std::malloc(len));
  if (bytes->data == nullptr) return sec_return_error(SSL_ERR_IO);
  std::memcpy(bytes->data, data, len);
  bytes->len = len;
  return 0;
}

SSLConnection *SSL_Create(uint32_t socket, uint32_t flags) {
  // The trust module hands keys and certificates to connections through
  // their slots; it learns them before the first connection exists.
  SSL_RegisterWithTrust();
  // The zeroed memory matters: null pointers and zero lengths are what the partial read, pending
  // write and stage checks take as their idle state.
  auto *conn = static_cast<SSLConnection *>(std::calloc(1, sizeof(SSLConnection)));
  if (conn == nullptr) return nullptr;
  conn->socket = socket;
  conn->modeFlags = flags;
  return conn;
}

SSLConnection *SSL3_Create(uint32_t socket, uint32_t flags) {
  SSLConnection *conn = SSL_Create(socket, flags);
  if (conn != nullptr) conn->state = 0;
  return conn;
}

// With whole at 0 this clears the handshake state for another handshake on the same connection.
// The active protections, their sequence numbers and the receive buffer are left alone, so records
// go on under the present keys. Otherwise it ends in SSL_Destroy, and conn is gone.
void SSL3_Destroy(SSLConnection *conn, int whole) {
  if (conn == nullptr) return;
  wipeFree(conn->handshakeLog, conn->handshakeLogCap);
  conn->handshakeLogLen = conn->handshakeLogCap = 0;
  SSL_FreeBytes(&conn->masterKey);
  SSL_FreeBytes(&conn->preMaster);
  CT_Wipe(conn->v3ReadMacSecret, sizeof conn->v3ReadMacSecret);
  CT_Wipe(conn->v3WriteMacSecret, sizeof conn->v3WriteMacSecret);
  CT_Wipe(conn->readIV, sizeof conn->readIV);
  CT_Wipe(conn->writeIV, sizeof conn->writeIV);
  // These are the contexts waiting for activation; the ones in use belong to the protections. They
  // are nulled afterwards because SSL_Destroy would otherwise destroy them a second time.
  SSL_CipherDestroy(conn, conn->readContext);
  SSL_CipherDestroy(conn, conn->writeContext);
  conn->readContext = conn->writeContext = nullptr;
  destroyKey(conn->peerKey);
  // A renegotiation keeps the own certificate of the role it plays.
  if (whole || conn->server) SSL_FreeBytes(&conn->clientCert);
  if (whole || !conn->server) SSL_FreeBytes(&conn->serverCert);
  // This pointer is only cleared, not freed; the connection does not release it here or in
  // SSL_Destroy.
  conn->peerCert = nullptr;
  conn->peerCertLen = 0;
  destroyCache3(&conn->cache3);
  destroyCertInfo(conn);
  if (!whole) {
    conn->resumed = 0;
    conn->askClientCert = 0;
    conn->certRequested = 0;
    conn->state = 0;
    return;
  }
  SSL_Destroy(conn);
}

// Takes a connection at any point of its life, since fields that were never filled are still null
// from SSL_Create. Cipher contexts are destroyed with conn as an argument, so the record itself
// goes last.
void SSL_Destroy(SSLConnection *conn) {
  if (conn == nullptr) return;
  wipeFree(conn->handshakeLog, conn->handshakeLogCap);
  wipeFree(conn->recvBase, conn->recvCapacity);
  dropPartialRead(conn);
  dropPendingOut(conn);
  destroyKey(conn->peerKey);
  destroyKey(conn->ownKey);
  destroyKey(conn->tempPrivate);
  destroyKey(conn->tempPublic);
  destroyKey(conn->clientKey);
  SSL_Bytes *owned[] = {&conn->serverCert,  &conn->clientCert,   &conn->v2ReadSecret,
                        &conn->v2WriteSecret, &conn->masterKey,  &conn->preMaster,
                        &conn->ownSuites,   &conn->challenge,    &conn->connectionId,
                        &conn->certChallenge, &conn->sessionId,  &conn->keyMaterial,
                        &conn->keyArg};
  for (SSL_Bytes *b : owned) SSL_FreeBytes(b);
  SSL_CipherDestroy(conn, conn->readContext);
  SSL_CipherDestroy(conn, conn->writeContext);
  destroyProtection(conn, &conn->readProtection);
  destroyProtection(conn, &conn->writeProtection);
  destroyCache3(&conn->cache3);
  destroyCache2(&conn->cache2);
  destroyCertInfo(conn);
  S_Zfree(conn, sizeof *conn);
}

// ---- byte layer ----

int SSL_SockRead(SSLConnection *conn, uint8_t *buffer, uint32_t length) {
  uint32_t held = 0;
  if (conn->partialRequest != 0) {
    // The held bytes were read for a longer request and might not fit, so a shorter one is refused
    // and the suspended read is dropped.
    if (length < conn->partialRequest) {
      dropPartialRead(conn);
      return sec_return_error(SSL_ERR_IO);
    }
    held = conn->partialHeld;
    if (held > 0) std::memcpy(buffer, conn->partialBuffer, held);
  }
  if (conn->readCallback == nullptr) return sec_return_error(-1);
  uint32_t got = held;
  while (got < length) {
    int32_t n = conn->readCallback(conn->socket, buffer + got, int32_t(length - got));
    if (n == 0) break;
    if (n < 0) {
      if (!wouldBlock()) {
        dropPartialRead(conn);
        return sec_return_error(SSL_ERR_IO);
      }
      // A new holding buffer is needed for the first suspension or when the repeated call asks for
      // more. For example, a request for 5 bytes that gets 2 holds those 2 and records 5; the next
      // call copies them back and asks for the remaining 3.
      if (conn->partialBuffer == nullptr || conn->partialRequest < length) {
        auto *hold = static_cast<uint8_t *>(std::malloc(length));
        if (hold == nullptr) {
          dropPartialRead(conn);
          return sec_return_error(SSL_ERR_IO);
        }
        // Dropping the old buffer loses nothing, since its bytes were copied into the caller's
        // buffer at the top of this call.
        dropPartialRead(conn);
        conn->partialBuffer = hold;
      }
      std::memcpy(conn->partialBuffer, buffer, got);
      conn->partialRequest = length;
      conn->partialHeld = got;
      return sec_return_error(SSL_ERR_WOULD_BLOCK);
    }
    if (uint32_t(n) > length - got) {  // a callback that claims more than it was given
      dropPartialRead(conn);
      return sec_return_error(SSL_ERR_IO);
    }
    got += uint32_t(n);
  }
  dropPartialRead(conn);
  return int(got);
}

// On a repeat the caller passes the whole buffer again with the same length; the bytes already
// sent are skipped by count and not compared. The result covers all calls together, not just the
// last one.
int SSL_SockWrite(SSLConnection *conn, const uint8_t *buffer, uint32_t length) {
  uint32_t done = 0;
  if (conn->partialWriteRequest != 0) {
    if (length != conn->partialWriteRequest) {
      conn->partialWriteRequest = 0;
      conn->partialWritten = 0;
      return sec_return_error(SSL_ERR_IO);
    }
    done = conn->partialWritten;
  }
  if (conn->writeCallback == nullptr) return sec_return_error(-1);
  while (done < length) {
    int32_t n = conn->writeCallback(conn->socket, const_cast<uint8_t *>(buffer) + done,
                                    int32_t(length - done));
    // The callback taking nothing ends the loop without an error code; callers that need
    // everything sent compare the count with the length.
    if (n == 0) break;
    if (n < 0) {
      if (!wouldBlock()) {
        conn->partialWriteRequest = 0;
        conn->partialWritten = 0;
        return sec_return_error(SSL_ERR_IO);
      }
      conn->partialWriteRequest = length;
      conn->partialWritten = done;
      return sec_return_error(SSL_ERR_WOULD_BLOCK);
    }
    if (uint32_t(n) > length - done) {
      conn->partialWriteRequest = 0;
      conn->partialWritten = 0;
      return sec_return_error(SSL_ERR_IO);
    }
    done += uint32_t(n);
  }
  conn->partialWriteRequest = 0;
  conn->partialWritten = 0;
  return int(done);
}

// ---- SSL 3.0 ----

void SSL3_ComputeMac(uint8_t digest, const uint8_t *secret, uint32_t macSize, uint32_t seqHigh,
                     uint32_t seqLow, uint8_t type, const uint8_t *data, uint32_t length,
                     uint8_t *mac) {
  // Without a digest nothing is written to mac, so the caller's buffer keeps what it had.
  if (digest == SSL_MAC_NONE || macSize == 0) return;
  int hashType = digest == SSL_MAC_MD5 ? HASH_MD5 : HASH_SHA1;
  uint32_t padSize = digest == SSL_MAC_MD5 ? kMd5PadSize : kShaPadSize;
  uint8_t pad[kMd5PadSize];
  // Eight bytes of sequence number, the record type and a 2-byte length. The header's version is
  // not part of the MAC.
  uint8_t head[11];
  put32(head, seqHigh);
  put32(head + 4, seqLow);
  head[8] = type;
  put16(head + 9, length);
  uint8_t inner[SSL_MAC_MAX];
  uint32_t innerLen = 0;
  RNG_Context *h = HASH_CreateContext(hashType);
  std::memset(pad, kPad1, padSize);
  // Nested hash: the inner one takes secret, 0x36 pad, head and data; the outer one takes secret,
  // 0x5c pad and the inner result.
  HASH_Update(h, secret, macSize);
  HASH_Update(h, pad, padSize);
  HASH_Update(h, head, sizeof head);
  HASH_Update(h, data, length);
  HASH_Final(h, inner, &innerLen, sizeof inner);
  RNG_DestroyContext(h);
  h = HASH_CreateContext(hashType);
  std::memset(pad, kPad2, padSize);
  HASH_Update(h, secret, macSize);
  HASH_Update(h, pad, padSize);
  HASH_Update(h, inner, innerLen);
  uint32_t outLen = 0;
  // The capacity passed is macSize, which matches the room both callers have reserved for the MAC.
  HASH_Final(h, mac, &outLen, macSize);
  RNG_DestroyContext(h);
  CT_Wipe(inner, sizeof inner);
}

// Returns 0 if the stream ends between records, while an end inside the header is an error. The
// five bytes stay in conn->header even when the version is refused, which is where
// SSL2_ReadRecordAfterV3Header expects them.
int SSL3_ReadRecordHeader(SSLConnection *conn) {
  int rc = SSL_SockRead(conn, conn->header, SSL3_HEADER_SIZE);
  if (rc <= 0) return rc;
  if (uint32_t(rc) < SSL3_HEADER_SIZE) return sec_return_error(SSL_ERR_IO);
  if (conn->header[SSL3_HDR_VERSION] != SSL3_VERSION_MAJOR ||
      conn->header[SSL3_HDR_VERSION + 1] != SSL3_VERSION_MINOR)
    return sec_return_error(SSL_ERR_PROTOCOL);
  return rc;
}

int SSL3_ReadRecord(SSLConnection *conn) {
  // A repeated call after a would-block in the body finds stage 2 and uses the header it already
  // has.
  if (conn->recordStage == 0) {
    int rc = SSL3_ReadRecordHeader(conn);
    if (rc <= 0) return rc;
    conn->recordStage = 2;
  }
  uint8_t type = conn->header[SSL3_HDR_TYPE];
  uint32_t body = uint32_t(conn->header[SSL3_HDR_LENGTH]) << 8 | conn->header[SSL3_HDR_LENGTH + 1];
  // The larger limit leaves room for MAC and padding, so it applies only once reading is
  // protected. The check on the unread bytes bounds how far the buffer can grow while a message is
  // being collected.
  if (body > SSL3_MAX_BODY || (!readProtected(conn) && body > SSL3_MAX_FRAGMENT) ||
      conn->recvRemaining > kMaxHandshakeMessage) {
    conn->recordStage = 0;
    SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_UNEXPECTED_MESSAGE);
    return sec_return_error(SSL_ERR_PROTOCOL);
  }
  // The new record's data goes behind what is still unread (the first part
  // of a handshake message that spans records).
  compactReceive(conn);
  uint32_t kept = conn->recvRemaining;
  if (kept > 0 && type != SSL3_CT_HANDSHAKE) {
    // Only the rest of a handshake message may continue in another record.
    conn->recordStage = 0;
    SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_UNEXPECTED_MESSAGE);
    return sec_return_error(SSL_ERR_PROTOCOL);
  }
  // The extra byte makes the request nonzero, so even an empty first record gets a buffer.
  if (!reserveReceive(conn, kept + body + 1)) return sec_return_error(SSL_ERR_IO);
  uint8_t *b = conn->recvBase + kept;
  if (body > 0) {
    // The count of unread bytes is not changed yet, so after a would-block the next call computes
    // the same position and length.
    int rc = SSL_SockRead(conn, b, body);
    if (rc == SSL_ERR_WOULD_BLOCK) return rc;
    conn->recordStage = 0;
    if (rc < 0) return rc;
    if (uint32_t(rc) != body) return sec_return_error(SSL_ERR_IO);
  }
  // Needed for an empty body, which skips the reset above; otherwise the next call would take the
  // old header for a new record.
  conn->recordStage = 0;
  int len = int(body);
  if (readProtected(conn)) {
    len = openSsl3Body(conn, type, b, body);
    if (len < 0) return len;
  }
  if (len == 0) return sec_return_error(SSL_ERR_EMPTY);
  // Set only after the MAC has been accepted, so bytes of a refused record do not become readable.
  conn->recvRemaining = kept + uint32_t(len);
  if (type == SSL3_CT_ALERT) return handleAlert(conn, uint32_t(len));
  return type;
}

// Hands out a pointer into the receive buffer, not a copy: it is good until the next record is
// read, which may move or replace the buffer. The returned length includes the 4-byte header. When
// the buffered part is incomplete, SSL3_ReadRecord appends the next record behind it.
int SSL3_ReadHandshakeMessage(SSLConnection *conn, uint8_t **message) {
  int empty = 0;
  for (;;) {
    // conn->header still describes the last record read, which keeps leftover bytes of another
    // type from being parsed as a message.
    if (conn->recvRemaining >= kHandshakeHeader && conn->header[SSL3_HDR_TYPE] == SSL3_CT_HANDSHAKE) {
      const uint8_t *m = conn->recvCursor;
      uint32_t len = uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | m[3];
      if (len > kMaxHandshakeMessage) {
        SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_UNEXPECTED_MESSAGE);
        return sec_return_error(SSL_ERR_HANDSHAKE);
      }
      // The length was limited just before, so this sum cannot wrap. Length bytes 00 01 00 mean
      // 256, and the message is taken once 260 bytes are there.
      if (conn->recvRemaining >= kHandshakeHeader + len) {
        *message = conn->recvCursor;
        conn->recvCursor += kHandshakeHeader + len;
        conn->recvRemaining -= kHandshakeHeader + len;
        conn->moreMessages = conn->recvRemaining > 0;
        return int(kHandshakeHeader + len);
      }
    }
    int rc = SSL3_ReadRecord(conn);
    if (rc == SSL_ERR_EMPTY) {
      if (++empty > kMaxEmptyReads) return sec_return_error(SSL_ERR_IO);
      continue;
    }
    if (rc == 0) return sec_return_error(SSL_ERR_IO);
    if (rc < 0) return rc;
    if (rc != SSL3_CT_HANDSHAKE) {
      SSL3_SendAlert(conn, SSL3_ALERT_FATAL, SSL3_AD_UNEXPECTED_MESSAGE);
      return sec_return_error(SSL_ERR_PROTOCOL);
    }
  }
}

// Serves only what SSL3_ReadRecord has already buffered and does not read from the socket; 0 means
// that a new record is needed.
int SSL3_ReadAppData(SSLConnection *conn, uint8_t *buffer, uint32_t length) {
  uint32_t n = length < conn->recvRemaining ? length : conn->recvRemaining;
  if (n > 0) std::memcpy(buffer, conn->recvCursor, n);
  conn->recvCursor += n;
  conn->recvRemaining -= n;
  return int(n);
}

// Data is cut into fragments of at most 16,384 bytes (where the record layer
// as first specified let one reach 18,432 bytes less the MAC): peers refuse
// a longer plain fragment.
int SSL3_WriteRecords(SSLConnection *conn, uint8_t type, const uint8_t *data, uint32_t length) {
  int rc = 0;
  // Comes before anything is built, since building again would encipher the data a second time
  // under new sequence numbers.
  if (resumePending(conn, length, &rc)) return rc;
  if (length == 0) return 0;
  bool protect = writeProtected(conn);
  // Rounds up: 40,000 bytes give three records of 16,384, 16,384 and 7,232 bytes. Both loops have
  // to cut the data the same way, or the allocated total would not match what is written.
  uint32_t records = (length + SSL3_MAX_FRAGMENT - 1) / SSL3_MAX_FRAGMENT;
  uint32_t total = 0;
  for (uint32_t i = 0; i < records; i++) {
    uint32_t frag = i + 1 < records ? SSL3_MAX_FRAGMENT : length - i * SSL3_MAX_FRAGMENT;
    total += SSL3_HEADER_SIZE + ssl3BodySize(&conn->writeProtection, protect, frag);
  }
  auto *out = static_cast<uint8_t *>(std::malloc(total));
  if (out == nullptr) return sec_return_error(SSL_ERR_IO);
  uint32_t at = 0;
  for (uint32_t i = 0; i < records; i++) {
    uint32_t frag = i + 1 < records ? SSL3_MAX_FRAGMENT : length - i * SSL3_MAX_FRAGMENT;
    uint32_t n = 0;
    rc = buildSsl3Record(conn, protect, type, data + i * SSL3_MAX_FRAGMENT, frag, out + at, &n);
    if (rc < 0) {
      S_Zfree(out, total);
      return rc;
    }
    at += n;
  }
  return sendBuilt(conn, out, total, length);
}

int SSL3_WritePlainHandshake(SSLConnection *conn, const uint8_t *data, uint32_t length) {
  return SSL3_WriteRecords(conn, SSL3_CT_HANDSHAKE, data, length);
}

// Once the keys of the write direction are active an alert goes out
// protected like any other record (where the record layer as first
// specified kept alerts in clear): peers refuse a clear record after
// change_cipher_spec.
int SSL3_SendAlert(SSLConnection *conn, uint8_t level, uint8_t description) {
  const uint8_t alert[2] = {level, description};
  int rc = SSL3_WriteRecords(conn, SSL3_CT_ALERT, alert, sizeof alert);
  return rc < 0 ? rc : 0;
}

int SSL3_SendChangeCipherSpec(SSLConnection *conn) {
  const uint8_t one = 1;
  // This record still goes out under the previous protection. The new keys are switched on only
  // after it has been sent completely; on a would-block the switch waits for the repeated call.
  int rc = SSL3_WriteRecords(conn, SSL3_CT_CHANGE_CIPHER_SPEC, &one, 1);
  if (rc < 0) return rc;
  return SSL3_ActivateWrite(conn);
}

namespace {

int activate(SSLConnection *conn, SSL3_Protection *p, SSL_CipherContext **pending,
             const uint8_t *secret) {
  // Checked before the old protection is destroyed, so a missing context leaves the present one in
  // place. Without a cipher a null context is valid, and the direction may still have a MAC.
  if (conn->cipher != SSL_CIPHER_NONE && *pending == nullptr) return sec_return_error(SSL_ERR_NO_CIPHER);
  destroyProtection(conn, p);
  p->active = 1;
  p->macDigest = conn->macDigest;
  // Limited to SSL_MAC_MAX because the size governs the copy into macSecret and the MAC buffer on
  // the reading side.
  p->macSize = conn->macSize > SSL_MAC_MAX ? uint8_t(SSL_MAC_MAX) : conn->macSize;
  p->blockCipher = conn->blockCipher;
  std::memcpy(p->macSecret, secret, p->macSize);
  // Ownership of the context moves from the connection to the protection; the pending pointer is
  // nulled so that it is not destroyed twice.
  p->cipher = *pending;
  *pending = nullptr;
  return 0;
}

} // namespace

int SSL3_ActivateWrite(SSLConnection *conn) {
  // Both ends start a new set of keys at number 0, and a different start would make the first MAC
  // fail.
  conn->seq[kSeqWriteLow] = conn->seq[kSeqWriteHigh] = 0;
  return activate(conn, &conn->writeProtection, &conn->writeContext, conn->v3WriteMacSecret);
}

int SSL3_ActivateRead(SSLConnection *conn) {
  conn->seq[kSeqReadLow] = conn->seq[kSeqReadHigh] = 0;
  return activate(conn, &conn->readProtection, &conn->readContext, conn->v3ReadMacSecret);
}

// ---- SSL 2.0 ----

void SSL2_ComputeMac(const uint8_t *secret, uint32_t secretLen, const uint8_t *data,
                     uint32_t length, uint32_t seq, uint8_t *mac) {
  // The number goes in as four big-endian bytes after the data, unlike SSL 3.0, where it precedes
  // them.
  uint8_t seqBytes[4];
  put32(seqBytes, seq);
  RNG_Context *h = HASH_CreateContext(HASH_MD5);
  HASH_Update(h, secret, secretLen);
  HASH_Update(h, data, length);
  HASH_Update(h, seqBytes, sizeof seqBytes);
  uint32_t outLen = 0;
  HASH_Final16(h, mac, &outLen);
  RNG_DestroyContext(h);
}

int SSL2_ReadRecord(SSLConnection *conn) {
  int len = readSsl2Body(conn);
  if (len < 0) return len;
  uint32_t pad = conn->v2Padding;
  // The count comes from the peer's header, so it is checked before the subtraction, which would
  // otherwise wrap.
  if (pad > uint32_t(len)) return sec_return_error(SSL_ERR_PROTOCOL);
  conn->recvRemaining = uint32_t(len) - pad;
  if (conn->recvRemaining == 0) return sec_return_error(SSL_ERR_EMPTY);
  return int(conn->recvRemaining);
}

// For a connection whose first record was read as an SSL 3.0 header but is an SSL 2.0 hello. A
// would-block leaves conn->header untouched, so the repeated call does the same steps and
// SSL_SockRead continues the rest.
int SSL2_ReadRecordAfterV3Header(SSLConnection *conn) {
  const uint8_t *h = conn->header;
  // Only the 2-byte header form can carry a hello; its length counts the
  // three bytes already read behind the header.
  constexpr uint32_t kHeld = SSL3_HEADER_SIZE - 2;
  if (!(h[0] & SSL2_LONG_HEADER_BIT)) return sec_return_error(SSL_ERR_PROTOCOL);
  uint32_t len = (uint32_t(h[0]) & 0x7F) << 8 | h[1];
  if (len < kHeld) return sec_return_error(SSL_ERR_PROTOCOL);
  if (!reserveReceive(conn, len)) return sec_return_error(SSL_ERR_IO);
  conn->recvCursor = conn->recvBase;
  conn->recvRemaining = 0;
  // The last three header bytes are in fact the start of the body, so they go to its front before
  // the rest is read.
  std::memcpy(conn->recvBase, h + 2, kHeld);
  if (len > kHeld) {
    int rc = SSL_SockRead(conn, conn->recvBase + kHeld, len - kHeld);
    if (rc < 0) return rc;
    if (uint32_t(rc) != len - kHeld) return sec_return_error(SSL_ERR_IO);
  }
  conn->v2Padding = 0;
  conn->seq[kSeqReadLow]++;
  conn->recvRemaining = len;
  return int(len);
}

int SSL2_ReadSecureRecord(SSLConnection *conn) {
  int rc = readSsl2Body(conn);
  if (rc < 0) return rc;
  uint32_t len = uint32_t(rc);
  uint32_t pad = conn->v2Padding;
  // The first test makes sure that the subtractions below stay at 0 or above. A body of 32 with 3
  // padding bytes leaves 32 - 16 - 3 = 13 bytes of data.
  if (len < SSL2_MAC_SIZE + pad || conn->readContext == nullptr ||
      (ssl2BlockKind(conn) && len % SSL3_BLOCK_SIZE != 0))
    return sec_return_error(SSL_ERR_PROTOCOL);
  uint8_t *b = conn->recvBase;
  uint32_t done = 0;
  if (SSL2_CipherDecrypt(conn, conn->readContext, b, &done, b, len) != 0 || done != len)
    return sec_return_error(SSL_ERR_IO);
  uint8_t mac[SSL2_MAC_SIZE];
  // The sequence number was counted when the record was read.
  SSL2_ComputeMac(conn->v2ReadSecret.data, conn->v2ReadSecret.len, b + SSL2_MAC_SIZE,
                  len - SSL2_MAC_SIZE, conn->seq[kSeqReadLow] - 1, mac);
  if (CT_MemCmp(mac, b, SSL2_MAC_SIZE) != 0) return sec_return_error(SSL_ERR_BAD_MAC);
  conn->recvCursor = b + SSL2_MAC_SIZE;
  conn->recvRemaining = len - SSL2_MAC_SIZE - pad;
  if (conn->recvRemaining == 0) return sec_return_error(SSL_ERR_EMPTY);
  return int(conn->recvRemaining);
}

int SSL2_WriteClear(SSLConnection *conn, const uint8_t *data, uint32_t length) {
  int rc = 0;
  if (resumePending(conn, length, &rc)) return rc;
  // The 2-byte header has 15 bits for the length, and clear messages are not split, so a longer
  // one is refused.
  if (length == 0 || length > SSL2_MAX_LENGTH_2) return sec_return_error(SSL_ERR_IO);
  auto *out = static_cast<uint8_t *>(std::malloc(2 + length));
  if (out == nullptr) return sec_return_error(SSL_ERR_IO);
  out[0] = uint8_t(SSL2_LONG_HEADER_BIT | (length >> 8));
  out[1] = uint8_t(length);
  std::memcpy(out + 2, data, length);
  // Counted although no MAC is made, because the reading side counts clear records as well and
  // both must agree once protection starts.
  conn->seq[kSeqWriteLow]++;
  return sendBuilt(conn, out, 2 + length, length);
}

int SSL2_WriteSecure(SSLConnection *conn, const uint8_t *data, uint32_t length) {
  int rc = 0;
  if (resumePending(conn, length, &rc)) return rc;
  if (length == 0) return 0;
  if (conn->writeContext == nullptr) return sec_return_error(SSL_ERR_NO_CIPHER);
  uint32_t total = 0;
  // The first pass adds up the record sizes and the second builds with the same cuts, so all
  // records of a call share one buffer and a would-block can resume them together.
  for (uint32_t at = 0; at < length; at += SSL2_MAX_RECORD_DATA) {
    uint32_t n = length - at > SSL2_MAX_RECORD_DATA ? SSL2_MAX_RECORD_DATA : length - at;
    total += ssl2RecordSize(conn, n);
  }
  auto *out = static_cast<uint8_t *>(std::malloc(total));
  if (out == nullptr) return sec_return_error(SSL_ERR_IO);
  uint32_t pos = 0;
  for (uint32_t at = 0; at < length; at += SSL2_MAX_RECORD_DATA) {
    uint32_t n = length - at > SSL2_MAX_RECORD_DATA ? SSL2_MAX_RECORD_DATA : length - at;
    uint32_t built = 0;
    rc = buildSsl2Record(conn, data + at, n, out + pos, &built);
    if (rc < 0) {
      S_Zfree(out, total);
      return rc;
    }
    pos += built;
  }
  return sendBuilt(conn, out, total, length);
}

int SSL2_SendError(SSLConnection *conn, uint16_t code, int protectedRecord) {
  // The error code goes out high byte first behind the message type.
  const uint8_t msg[3] = {SSL2_MT_ERROR, uint8_t(code >> 8), uint8_t(code)};
  int rc = protectedRecord ? SSL2_WriteSecure(conn, msg, sizeof msg)
                           : SSL2_WriteClear(conn, msg, sizeof msg);
  return rc < 0 ? rc : 0;
}

int SSL_Read(SSLConnection *conn, uint8_t *buffer, uint32_t length) {
  // Without protection this is one plain callback call: nothing is held back, and 0 is the end of
  // the stream.
  if (!(conn->modeFlags & SSL_MODE_PROTECT)) {
    if (conn->readCallback == nullptr) return sec_return_error(-1);
    int32_t n = conn->readCallback(conn->socket, buffer, int32_t(length));
    if (n < 0) return sec_return_error(wouldBlock() ? SSL_ERR_WOULD_BLOCK : SSL_ERR_IO);
    return n;
  }
  uint32_t copied = 0;
  while (copied < length) {
    if (conn->recvRemaining > 0) {
      uint32_t n = length - copied < conn->recvRemaining ? length - copied : conn->recvRemaining;
      std::memcpy(buffer + copied, conn->recvCursor, n);
      conn->recvCursor += n;
      conn->recvRemaining -= n;
      copied += n;
      continue;
    }
    // Once some data has been copied, no further record is read, so the call does not wait or fail
    // with data in hand. With 30 bytes buffered and 100 asked for it returns 30.
    if (copied > 0) break;
    int rc = SSL2_ReadSecureRecord(conn);
    if (rc < 0) return rc;
  }
  return int(copied);
}

int SSL_Write(SSLConnection *conn, const uint8_t *buffer, uint32_t length) {
  if (!(conn->modeFlags & SSL_MODE_PROTECT)) return SSL_SockWrite(conn, buffer, length);
  // A would-block here has to be repeated with the same length, as the records are already built
  // and kept in the connection.
  return SSL2_WriteSecure(conn, buffer, length);
}
