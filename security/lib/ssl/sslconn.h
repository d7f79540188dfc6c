// The SSL engine's connection record and its record layer: the byte layer on
// the caller's read and write callbacks (with would-block resumption), SSL 3.0
// and SSL 2.0 records as written and read, record protection (MAC, padding,
// bulk cipher), SSL 3.0 alerts and the engine's result codes. The engine never
// touches a socket itself; the handle only goes back to the callbacks.
#pragma once

#include <cstdint>

#include "sslcipher.h"

struct PKCS1_KeyCell;
struct CertInfo;

// Result codes of the engine (0 or a positive byte count is success).
constexpr int SSL_ERR_NO_CIPHER = -1;       // no cipher in common, bad suite text
constexpr int SSL_ERR_CERT_TYPE = -6;       // certificate request for another type
constexpr int SSL_ERR_IO = -10;             // I/O failed or short, stream closed, close/fatal alert
constexpr int SSL_ERR_PROTOCOL = -11;       // other version, unexpected message, malformed alert
constexpr int SSL_ERR_BAD_MAC = -12;
constexpr int SSL_ERR_VIOLATION = -13;      // SSL 2.0 security escape, wrong hello values
constexpr int SSL_ERR_VERIFY = -15;         // certificate or signed/encrypted value failed
constexpr int SSL_ERR_HANDSHAKE = -16;      // malformed or unexpected handshake message
constexpr int SSL_ERR_STATE = -21;          // handshake state out of range
constexpr int SSL_ERR_EMPTY = -22;          // empty record
constexpr int SSL_ERR_KEY_TOO_LONG = -26;   // server key over 512 bits offered to a client
constexpr int SSL_ERR_WOULD_BLOCK = -30;    // repeat the same call later
constexpr int SSL_ERR_CLIENT_WITH_ALL = -102;

// modeFlags bit 0: records are protected as negotiated.
constexpr uint32_t SSL_MODE_PROTECT = 1;

// SSL 3.0 record content types.
constexpr uint8_t SSL3_CT_CHANGE_CIPHER_SPEC = 20;
constexpr uint8_t SSL3_CT_ALERT = 21;
constexpr uint8_t SSL3_CT_HANDSHAKE = 22;
constexpr uint8_t SSL3_CT_APPLICATION_DATA = 23;

// SSL 3.0 record header: {type, version major, version minor, length (16)}.
constexpr uint32_t SSL3_HEADER_SIZE = 5;
constexpr uint32_t SSL3_HDR_TYPE = 0;
constexpr uint32_t SSL3_HDR_VERSION = 1;
constexpr uint32_t SSL3_HDR_LENGTH = 3;
constexpr uint8_t SSL3_VERSION_MAJOR = 3;
constexpr uint8_t SSL3_VERSION_MINOR = 0;
// Largest plain fragment of one record (2^14): longer data is cut.
constexpr uint32_t SSL3_MAX_FRAGMENT = 16384;
// Largest body accepted: fragment, MAC, padding and slack as the standard
// allows for compressed and enciphered records (2^14 + 2048).
constexpr uint32_t SSL3_MAX_BODY = 16384 + 2048;
constexpr uint32_t SSL3_BLOCK_SIZE = 8;

// SSL 3.0 alert levels and the descriptions the engine knows.
constexpr uint8_t SSL3_ALERT_WARNING = 1;
constexpr uint8_t SSL3_ALERT_FATAL = 2;
constexpr uint8_t SSL3_AD_CLOSE_NOTIFY = 0;
constexpr uint8_t SSL3_AD_UNEXPECTED_MESSAGE = 10;
constexpr uint8_t SSL3_AD_BAD_RECORD_MAC = 20;
constexpr uint8_t SSL3_AD_HANDSHAKE_FAILURE = 40;
constexpr uint8_t SSL3_AD_NO_CERTIFICATE = 41;
constexpr uint8_t SSL3_AD_BAD_CERTIFICATE = 42;
constexpr uint8_t SSL3_AD_UNSUPPORTED_CERTIFICATE = 43;

// SSL 2.0 records: a 2-byte header (bit 7 set, 15-bit length) or a 3-byte
// header (14-bit length, bit 6 the security escape, third byte the padding).
constexpr uint32_t SSL2_MAC_SIZE = 16;
constexpr uint32_t SSL2_MAX_RECORD_DATA = 16359;
constexpr uint8_t SSL2_LONG_HEADER_BIT = 0x80;
constexpr uint8_t SSL2_ESCAPE_BIT = 0x40;
constexpr uint32_t SSL2_MAX_LENGTH_2 = 0x7FFF;
constexpr uint32_t SSL2_MAX_LENGTH_3 = 0x3FFF;
constexpr uint8_t SSL2_MT_ERROR = 0;

// MAC digests of the cipher parameters.
constexpr uint8_t SSL_MAC_NONE = 0;
constexpr uint8_t SSL_MAC_MD5 = 1;
constexpr uint8_t SSL_MAC_SHA1 = 2;
constexpr uint32_t SSL_MAC_MAX = 20;
constexpr uint32_t SSL_RANDOM_SIZE = 32;

// Read and write callbacks: bytes moved, 0 at end of stream, negative on
// failure with the reason in errno (EINTR and EAGAIN mean "try again").
using SSL_IoCallback = int32_t (*)(uint32_t socket, void *buffer, int32_t length);

// A byte string the connection owns.
struct SSL_Bytes {
  uint8_t *data;
  uint32_t len;
};

// The record protection one direction runs under. It takes the negotiated
// parameters when a change_cipher_spec is sent (write) or received (read);
// until then the direction is clear. Every record of the direction (alerts
// and handshake messages included) is protected while it is active.
struct SSL3_Protection {
  int active;
  uint8_t macDigest;
  uint8_t macSize;
  uint8_t blockCipher;
  uint8_t macSecret[SSL_MAC_MAX];
  SSL_CipherContext *cipher;  // owned; NULL for the null cipher
};

struct SSL3_CacheCopy {
  SSL_Bytes sessionId;
  SSL_Bytes masterSecret;
  SSL_Bytes serverCert;
  SSL_Bytes clientCert;
  uint8_t suite[2];
};

struct SSL2_CacheCopy {
  SSL_Bytes masterKey;
  SSL_Bytes keyArg;
  SSL_Bytes keyMaterial;
  SSL_Bytes peerCert;
  SSL_Bytes sessionId;
  uint8_t kind[3];
};

struct SSLConnection {
  uint32_t socket;
  int server;
  int v2Hello;
  int askClientCert;
  int certRequested;
  uint32_t modeFlags;
  int state;
  uint8_t lastSent;
  uint8_t lastReceived;
  uint8_t *handshakeLog;  // growing buffer: every SSL 3.0 handshake message
  uint32_t handshakeLogLen;
  uint32_t handshakeLogCap;
  int resumed;
  uint8_t clientRandom[SSL_RANDOM_SIZE];
  uint8_t serverRandom[SSL_RANDOM_SIZE];
  PKCS1_KeyCell *peerKey;
  uint32_t seq[4];  // write low, read low, write high, read high
  uint8_t header[SSL3_HEADER_SIZE];  // SSL 2.0 uses the first three bytes
  uint8_t v2Padding;
  uint8_t *recvBase;
  uint8_t *recvCursor;
  uint32_t recvCapacity;
  uint32_t recvRemaining;
  uint8_t *partialBuffer;
  uint32_t partialRequest;
  uint32_t partialHeld;
  uint32_t partialWriteRequest;
  uint32_t partialWritten;
  PKCS1_KeyCell *ownKey;
  PKCS1_KeyCell *tempPrivate;
  PKCS1_KeyCell *tempPublic;
  SSL_Bytes serverCert;
  PKCS1_KeyCell *clientKey;
  SSL_Bytes clientCert;
  SSL_Bytes v2ReadSecret;
  SSL_Bytes v2WriteSecret;
  uint8_t v3ReadMacSecret[SSL_MAC_MAX];
  uint8_t v3WriteMacSecret[SSL_MAC_MAX];
  uint8_t readIV[SSL3_BLOCK_SIZE];
  uint8_t writeIV[SSL3_BLOCK_SIZE];
  SSL_Bytes masterKey;
  uint8_t cipher;       // SSL_CIPHER_*
  uint8_t macDigest;    // SSL_MAC_*
  uint8_t blockCipher;
  uint8_t fullStrength;
  uint8_t macSize;
  uint8_t keySize;
  uint8_t ivSize;
  SSL_Bytes preMaster;
  uint8_t *peerCert;  // points into serverCert or clientCert
  uint32_t peerCertLen;
  uint8_t suite[2];
  SSL_Bytes ownSuites;
  SSL_CipherContext *readContext;   // SSL 2.0; SSL 3.0 keeps the pending pair here
  SSL_CipherContext *writeContext;  // until its change_cipher_spec
  SSL_IoCallback readCallback;
  SSL_IoCallback writeCallback;
  CertInfo *certInfo;
  SSL3_CacheCopy cache3;
  int moreMessages;
  SSL_Bytes challenge;
  SSL_Bytes connectionId;
  SSL_Bytes certChallenge;
  SSL_Bytes sessionId;
  SSL_Bytes keyMaterial;
  uint8_t cipherKind[3];
  SSL_Bytes keyArg;
  SSL2_CacheCopy cache2;
  int useTempKey;
  // Record-layer state that a would-block leaves behind: how far the current
  // record's header got (SSL 2.0: 0 none, 1 two bytes, 2 whole; SSL 3.0: 0 or
  // 2) and the records built for a write that is to be repeated.
  int recordStage;
  uint8_t *pendingOut;
  uint32_t pendingOutLen;
  uint32_t pendingDataLen;
  SSL3_Protection readProtection;
  SSL3_Protection writeProtection;
};

// Connections.
SSLConnection *SSL_Create(uint32_t socket, uint32_t flags);
SSLConnection *SSL3_Create(uint32_t socket, uint32_t flags);
void SSL_Destroy(SSLConnection *conn);
void SSL3_Destroy(SSLConnection *conn, int whole);

// Helpers of the record: free and wipe an owned byte string, replace it
// with a copy.
void SSL_FreeBytes(SSL_Bytes *bytes);
int SSL_SetBytes(SSL_Bytes *bytes, const uint8_t *data, uint32_t len);

// Byte layer: exactly length bytes through the callbacks.
int SSL_SockRead(SSLConnection *conn, uint8_t *buffer, uint32_t length);
int SSL_SockWrite(SSLConnection *conn, const uint8_t *buffer, uint32_t length);

// SSL 3.0 records. SSL3_ReadRecord opens the next record into the receive
// buffer (cursor and remaining describe its data) and returns its content
// type, 0 at end of stream, or a code; alerts are acted on here (a warning
// comes back as type 21 with its two bytes at the cursor). A record that is
// not a handshake record while part of a handshake message waits is refused.
int SSL3_ReadRecordHeader(SSLConnection *conn);
int SSL3_ReadRecord(SSLConnection *conn);
// The next handshake message (header included) at the receive cursor,
// reading and appending records until it is complete: its length, or a code.
int SSL3_ReadHandshakeMessage(SSLConnection *conn, uint8_t **message);
// Copies application data of the current record to the caller.
int SSL3_ReadAppData(SSLConnection *conn, uint8_t *buffer, uint32_t length);
int SSL3_WriteRecords(SSLConnection *conn, uint8_t type, const uint8_t *data, uint32_t length);
int SSL3_WritePlainHandshake(SSLConnection *conn, const uint8_t *data, uint32_t length);
int SSL3_SendAlert(SSLConnection *conn, uint8_t level, uint8_t description);
int SSL3_SendChangeCipherSpec(SSLConnection *conn);
// The pending keys become the active protection of one direction, and the
// direction's sequence number starts again at 0.
int SSL3_ActivateWrite(SSLConnection *conn);
int SSL3_ActivateRead(SSLConnection *conn);
// The SSL 3.0 record MAC of one record.
void SSL3_ComputeMac(uint8_t digest, const uint8_t *secret, uint32_t macSize, uint32_t seqHigh,
                     uint32_t seqLow, uint8_t type, const uint8_t *data, uint32_t length,
                     uint8_t *mac);

// SSL 2.0 records.
int SSL2_ReadRecord(SSLConnection *conn);
// A server that read five bytes as an SSL 3.0 header which turned out to be
// an SSL 2.0 record (a hello in SSL 2.0 format) reads the rest of that record
// as a clear SSL 2.0 record: its data length, or a code.
int SSL2_ReadRecordAfterV3Header(SSLConnection *conn);
int SSL2_ReadSecureRecord(SSLConnection *conn);
int SSL2_WriteClear(SSLConnection *conn, const uint8_t *data, uint32_t length);
int SSL2_WriteSecure(SSLConnection *conn, const uint8_t *data, uint32_t length);
int SSL2_SendError(SSLConnection *conn, uint16_t code, int protectedRecord);
int SSL_Read(SSLConnection *conn, uint8_t *buffer, uint32_t length);
int SSL_Write(SSLConnection *conn, const uint8_t *buffer, uint32_t length);
// The SSL 2.0 record MAC: MD5 over secret, data, padding and sequence number.
void SSL2_ComputeMac(const uint8_t *secret, uint32_t secretLen, const uint8_t *data,
                     uint32_t length, uint32_t seq, uint8_t *mac);
