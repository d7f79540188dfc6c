// The key ring file reader and writer, their record reader and writer over
// an 8000-byte record stream, and the safe replacement of a file. Every
// length read from a file is checked before use; a failed read leaves the
// key database empty, a failed write leaves the old file as it was.

#include "keyring.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ctoolkit.h"
#include "der.h"
#include "drivetable.h"
#include "pbe.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "sechash.h"
#include "secport.h"
#include "secrng.h"

namespace {

// Loads the key database from a stdio stream or saves it to one, with an MD5 running over the
// bytes as they pass. Reading goes from webdb_read through webdb_read_stream and readRing to one
// kyr_read_record call per record; writing goes from webdb_write through writeRing to
// kyr_write_record, then commits or abandons the temporary file. The key ring lock is taken first
// and the toolkit lock inside it, by secretCipher, so no path may take them the other way round.
// In memory the secret key field is clear text, while the private key field stays encrypted.
constexpr mode_t kOwnerOnlyMode = 0600;  // a key ring or stash holds secrets

uint16_t get16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
uint32_t get32(const uint8_t *p) {
  // The top byte is widened before the shift, because an int shifted by 24 could reach the sign
  // bit. Bytes 00 01 51 80 give 86400.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put32(uint8_t *p, uint32_t v) {
  // put16 keeps the low 16 bits of what it is given, so the lower half needs no mask: 0x00012345
  // is stored as 00 01 23 45.
  put16(p, v >> 16);
  put16(p + 2, v);
}

// NULL counts as empty text, so a digest for a ring without a password starts with no password
// bytes instead of failing.
uint32_t textLen(const char *text) { return text ? uint32_t(std::strlen(text)) : 0; }

// The keyed MD5 of the file: fed the password first, then every block.
class FileDigest {
 public:
  // The context may come back NULL. feed then does nothing, and final must not be reached, so
  // users test ok() first.
  explicit FileDigest(const char *password) : ctx_(HASH_CreateContext(HASH_MD5)) {
    feed(password, textLen(password));
  }
  ~FileDigest() { RNG_DestroyContext(ctx_); }
  FileDigest(const FileDigest &) = delete;
  FileDigest &operator=(const FileDigest &) = delete;
  bool ok() const { return ctx_ != nullptr; }
  void feed(const void *data, uint32_t n) {
    if (ctx_ != nullptr && n != 0) HASH_Update(ctx_, static_cast<const unsigned char *>(data), n);
  }
  void final(uint8_t out[16]) {
    uint32_t n = 0;
    HASH_Final16(ctx_, out, &n);
  }

 private:
  RNG_Context *ctx_;
};

// The header's verifier: MD5(password, header bytes 0 to 7), first 8 bytes.
void verifier(const char *password, const uint8_t *header, uint8_t out[KYR_VERIFIER_SIZE]) {
  FileDigest d(password);
  // KYR_VERIFIER is the verifier's offset and so also the number of bytes before it. The expiry
  // time lies in those 8 bytes, so a new expiry gives a new verifier.
  d.feed(header, KYR_VERIFIER);
  uint8_t md[16] = {};
  if (d.ok()) d.final(md);
  std::memcpy(out, md, KYR_VERIFIER_SIZE);
}

// Runs the secret key field's cipher over in; the toolkit code of the
// first failing step (0 when all worked). out holds in + 8 bytes.
uint32_t secretCipher(bool encrypt, const char *password, const uint8_t *in, uint32_t inLen,
                      uint8_t *out, uint32_t *outLen) {
  *outLen = 0;
  // The cipher takes the password with its NUL ("abc" is 4 bytes), whereas FileDigest hashes it
  // without. A NULL password must not get here: both callers refuse it first.
  CT_Item pw{reinterpret_cast<unsigned char *>(const_cast<char *>(password)), textLen(password) + 1};
  CT_PBEInfo info{const_cast<unsigned char *>(KYR_SECRET_SALT), KYR_SECRET_ITERATIONS};
  // Held until the function returns, so that the destroy calls at the end also run under the
  // toolkit lock.
  SecLock toolkit(sec_toolkit_mtx);
  CT_KeyObject *key = nullptr;
  CT_AlgObject *alg = nullptr;
  uint32_t rc = CT_CreateKeyObject(&key);
  if (rc == CT_OK) rc = CT_SetKeyInfo(key, CT_KeyBytes, &pw);
  if (rc == CT_OK) rc = CT_CreateAlgObject(&alg);
  if (rc == CT_OK) rc = CT_SetAlgInfo(alg, CT_AlgPBEWithMD5DESCBC, &info);
  if (rc == CT_OK)
    rc = encrypt ? CT_EncryptInit(alg, key, CT_PasswordChooser, nullptr)
                 : CT_DecryptInit(alg, key, CT_PasswordChooser, nullptr);
  // Padding adds 1 to 8 bytes when encrypting: 20 bytes become 24, and 24 become 32. The final
  // call is offered just the room that the update left.
  uint32_t n1 = 0, n2 = 0, cap = inLen + PBE_BLOCK_SIZE;
  if (rc == CT_OK)
    rc = encrypt ? CT_EncryptUpdate(alg, out, &n1, cap, in, inLen, nullptr, nullptr)
                 : CT_DecryptUpdate(alg, out, &n1, cap, in, inLen, nullptr, nullptr);
  if (rc == CT_OK)
    rc = encrypt ? CT_EncryptFinal(alg, out + n1, &n2, cap - n1, nullptr, nullptr)
                 : CT_DecryptFinal(alg, out + n1, &n2, cap - n1, nullptr, nullptr);
  // Set after both steps have worked; on a failure the caller sees length 0, whatever was written
  // to out.
  if (rc == CT_OK) *outLen = n1 + n2;
  CT_DestroyAlgObject(&alg);
  CT_DestroyKeyObject(&key);
  return rc;
}

// Decrypts the entry's secret key field in place of its ciphertext.
int decryptSecret(webdb_entry *e, const char *password) {
  webdb_field &f = e->field[WEBDB_SECRET];
  // An entry without a secret key is valid and needs no password.
  if (f.len == 0) return 0;
  if (password == nullptr) return WEBDB_BAD_PASSWORD;
  auto *clear = static_cast<uint8_t *>(std::malloc(size_t(f.len) + PBE_BLOCK_SIZE));
  if (clear == nullptr) return WEBDB_NO_MEMORY;
  uint32_t n = 0;
  uint32_t rc = secretCipher(false, password, f.data, f.len, clear, &n);
  // From here the entry holds clear text, which kyr_write_record encrypts again on the way out.
  if (rc == CT_OK && !webdb_setfield(e, WEBDB_SECRET, clear, n)) rc = WEBDB_NO_MEMORY;
  S_Zfree(clear, size_t(f.len) + PBE_BLOCK_SIZE);
  return int(rc);
}

// Checks that the private key decrypts with password; with newPassword it
// is replaced by its encryption under that one.
int checkPrivate(webdb_entry *e, const char *newPassword, const char *password) {
  webdb_field &f = e->field[WEBDB_PRIVATE];
  if (f.len == 0) return 0;
  if (password == nullptr) return WEBDB_BAD_PASSWORD;
  PKCS1_KeyCell *key = PKCS8_DecodePrivateKey(f.data, f.len, password);
  // Any failure to decode is reported as a wrong password, since a damaged field cannot be told
  // apart from one here.
  if (key == nullptr) return WEBDB_BAD_PASSWORD;
  int rc = 0;
  // Without a new password the decoded key was just a test, and the stored ciphertext stays as it
  // is.
  if (newPassword != nullptr) {
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    if (PKCS8_EncodePrivateKey(&der, &derLen, newPassword, key) != 0 ||
        !webdb_setfield(e, WEBDB_PRIVATE, der, derLen))
      rc = WEBDB_NO_MEMORY;
    S_Zfree(der, derLen);
  }
  PKCS1_DestroyKey(key);
  return rc;
}

// ---- reading -------------------------------------------------------------

struct Reader {
  FILE *in;
  FileDigest *digest;
  // Reads up to n bytes, feeding what was asked for to the digest as the
  // format does; returns the count read.
  uint32_t read(void *out, uint32_t n) {
    size_t got = std::fread(out, 1, n, in);
    // After a short read the digest gets the bytes that arrived, not the n requested.
    digest->feed(out, uint32_t(got));
    return uint32_t(got);
  }
};

bool isEndMarker(const uint8_t *h) {
  // Looks at all 16 bytes of h, so callers compare the read count first; after a short read the
  // rest of the block is left over from before.
  for (uint32_t i = 0; i < KYR_END_MARKER_SIZE; ++i)
    if (h[i] != 0) return false;
  return true;
}

// One record after its header: the fields into a stream, then the entry.
unsigned readOneRecord(Reader *r, const uint8_t *header, const char *password) {
  uint32_t total = 0;
  // All seven lengths are checked and added up before anything is allocated. The sum must fit the
  // 8000-byte stream buffer, since that many bytes are read into it below.
  for (int f = 0; f < WEBDB_FIELDS; ++f) {
    uint16_t len = get16(header + 2 * f);
    if (len > WEBDB_FIELD_MAX) return WEBDB_BAD_FORMAT;  // the file's lengths are signed
    total += len;
  }
  if (total > KYR_RECORD_MAX) return WEBDB_INPUT_ERROR;
  webdb_entry *e = webdb_newentry();
  // The entry joins the database before it is filled. Once appended it is not freed here, even on
  // failure: webdb_read_stream empties the whole database when a read fails.
  if (e == nullptr || !webdb_append(e)) {
    webdb_freewebdb(e);
    return WEBDB_NO_MEMORY;
  }
  auto *stream = static_cast<KYR_RecordStream *>(std::calloc(1, sizeof(KYR_RecordStream)));
  if (stream == nullptr) return WEBDB_NO_MEMORY;
  // Read through the Reader, so that the field bytes also enter the file digest.
  stream->size = r->read(stream->buf, total);
  int rc = stream->size < total ? int(WEBDB_INPUT_ERROR)
                                : kyr_read_record(e, header, stream, nullptr, password);
  // The buffer held key material, so it is wiped before it is freed.
  kyr_stream_clear(stream);
  std::free(stream);
  return unsigned(rc);
}

unsigned readRing(FILE *in, const char *password) {
  FileDigest digest(password);
  if (!digest.ok()) return WEBDB_NO_MEMORY;
  Reader r{in, &digest};
  // One buffer serves the file header, the record headers and the end marker, which are all 16
  // bytes long.
  uint8_t block[KYR_HEADER_SIZE];
  if (r.read(block, KYR_HEADER_SIZE) < KYR_HEADER_SIZE) return WEBDB_INPUT_ERROR;
  // Format comes before password: a file that is no key ring is reported as such and not as a
  // wrong password.
  if (block[KYR_VERSION1] != KYR_VERSION || block[KYR_VERSION2] != KYR_VERSION ||
      std::memcmp(block + KYR_MAGIC, KYR_MAGIC_BYTES, 2) != 0)
    return WEBDB_BAD_FORMAT;
  uint8_t expect[KYR_VERIFIER_SIZE];
  verifier(password, block, expect);
  if (std::memcmp(expect, block + KYR_VERIFIER, KYR_VERIFIER_SIZE) != 0) return WEBDB_BAD_PASSWORD;
  // Stored before the records and the trailer have been checked; if one of them fails,
  // webdb_read_stream sets the expiry back to 0.
  webdb_setexpiry_locked(get32(block + KYR_EXPIRY));

  uint32_t got = r.read(block, KYR_RECORD_HEADER_SIZE);
  while (got == KYR_RECORD_HEADER_SIZE && !isEndMarker(block)) {
    unsigned rc = readOneRecord(&r, block, password);
    if (rc != WEBDB_OK) return rc;
    got = r.read(block, KYR_RECORD_HEADER_SIZE);
  }
  // The loop also ends on a short read. A file cut off after a complete record gives a count of 0
  // here and is refused, because the marker is missing.
  if (got != KYR_END_MARKER_SIZE || !isEndMarker(block)) return WEBDB_BAD_FORMAT;
  uint8_t want[16], trailer[KYR_TRAILER_SIZE];
  // The digest is closed before the trailer is read, and the trailer is read with plain fread,
  // because it does not cover itself.
  digest.final(want);
  if (std::fread(trailer, 1, KYR_TRAILER_SIZE, in) != KYR_TRAILER_SIZE ||
      std::memcmp(want, trailer, KYR_TRAILER_SIZE) != 0)
    return WEBDB_BAD_FORMAT;
  return WEBDB_OK;
}

// ---- writing -------------------------------------------------------------

struct Writer {
  FILE *out;
  FileDigest *digest;
  bool write(const void *data, uint32_t n) {
    // Bytes are fed in the order they are written, the same order in which Reader feeds them, so
    // both sides reach the same digest.
    digest->feed(data, n);
    return std::fwrite(data, 1, n, out) == n;
  }
};

unsigned writeRing(FILE *out, const char *password) {
  FileDigest digest(password);
  if (!digest.ok()) return WEBDB_NO_MEMORY;
  Writer w{out, &digest};
  uint8_t header[KYR_HEADER_SIZE] = {};
  std::memcpy(header + KYR_MAGIC, KYR_MAGIC_BYTES, 2);
  header[KYR_VERSION1] = KYR_VERSION;
  header[KYR_VERSION2] = KYR_VERSION;
  put32(header + KYR_EXPIRY, webdb_qpasswdexpire());
  // Must come after the magic, versions and expiry are in place, because it hashes those first 8
  // bytes.
  verifier(password, header, header + KYR_VERIFIER);
  if (!w.write(header, KYR_HEADER_SIZE)) return WEBDB_OUTPUT_ERROR;

  auto *stream = static_cast<KYR_RecordStream *>(std::calloc(1, sizeof(KYR_RecordStream)));
  if (stream == nullptr) return WEBDB_NO_MEMORY;
  unsigned rc = WEBDB_OK;
  for (webdb_node *n = webdb_head(); n != nullptr && rc == WEBDB_OK; n = webdb_nextnode(n)) {
    // kyr_stream_write appends at size, so without this each record would be written out again in
    // front of the next.
    kyr_stream_clear(stream);
    // No decrypt password is given: the private keys are already under the ring password and are
    // copied as they stand.
    rc = unsigned(kyr_write_record(webdb_nodeentry(n), stream, nullptr, password));
    if (rc == WEBDB_OK && !w.write(stream->buf, stream->size)) rc = WEBDB_OUTPUT_ERROR;
  }
  kyr_stream_clear(stream);
  std::free(stream);
  if (rc != WEBDB_OK) return rc;
  const uint8_t end[KYR_END_MARKER_SIZE] = {};
  if (!w.write(end, KYR_END_MARKER_SIZE)) return WEBDB_OUTPUT_ERROR;
  uint8_t trailer[KYR_TRAILER_SIZE];
  // Covers the password, header, records and end marker. The trailer itself then goes out with
  // plain fwrite.
  digest.final(trailer);
  return std::fwrite(trailer, 1, KYR_TRAILER_SIZE, out) == KYR_TRAILER_SIZE ? WEBDB_OK
                                                                              : WEBDB_OUTPUT_ERROR;
}

}  // namespace

// ---- record stream -------------------------------------------------------

uint32_t kyr_stream_read(KYR_RecordStream *s, void *out, uint32_t n) {
  // Relies on pos never exceeding size, as the unsigned difference would otherwise wrap. With size
  // 100 and pos 90, a request for 20 gives 10.
  uint32_t left = s->size - s->pos;
  if (n > left) n = left;
  if (n != 0) std::memcpy(out, s->buf + s->pos, n);
  s->pos += n;
  return n;
}

uint32_t kyr_stream_write(KYR_RecordStream *s, const void *in, uint32_t n) {
  // May store just a part: with 7990 bytes filled, a 16-byte write stores 10. Callers compare the
  // count with what they asked for.
  uint32_t room = KYR_RECORD_MAX - s->size;
  if (n > room) n = room;
  // The guard matters for empty fields, whose data pointer may be NULL; kyr_write_record passes
  // one for a missing secret key.
  if (n != 0) std::memcpy(s->buf + s->size, in, n);
  s->size += n;
  return n;
}

void kyr_stream_clear(KYR_RecordStream *s) {
  // Clears the whole buffer and not just size bytes, so nothing of a longer earlier record
  // remains.
  CT_Wipe(s->buf, sizeof s->buf);
  s->size = 0;
  s->pos = 0;
}

// ---- record reader and writer --------------------------------------------

int kyr_read_record(webdb_entry *entry, const uint8_t header[KYR_RECORD_HEADER_SIZE],
                    KYR_RecordStream *stream, const char *newPassword, const char *password) {
  entry->flags = header[KYR_RECORD_FLAGS];
  for (int f = 0; f < WEBDB_FIELDS; ++f) {
    // The lengths are checked here again, so this reader does not depend on its caller having done
    // so. With 10 bytes left in the stream, a field of 12 is a bad format.
    uint32_t len = get16(header + 2 * f);
    if (len > WEBDB_FIELD_MAX) return sec_return_error(int(WEBDB_BAD_FORMAT));
    if (stream->size - stream->pos < len) return sec_return_error(int(WEBDB_BAD_FORMAT));
    if (!webdb_setfield(entry, f, stream->buf + stream->pos, len))
      return sec_return_error(int(WEBDB_NO_MEMORY));
    stream->pos += len;
  }
  // The private key is checked first: a wrong password then reads as one
  // (4), not as whatever the secret key's cipher makes of it.
  int rc = checkPrivate(entry, newPassword, password);
  if (rc == 0) rc = decryptSecret(entry, password);
  // The fields must use up the stream exactly. On any error the entry may be partly filled, and
  // the caller has to discard it.
  if (rc == 0 && stream->pos != stream->size) rc = int(WEBDB_INPUT_ERROR);
  return rc == 0 ? 0 : sec_return_error(rc);
}

int kyr_write_record(webdb_entry *entry, KYR_RecordStream *stream, const char *decryptPassword,
                     const char *password) {
  if (decryptPassword != nullptr) {
    // With a NULL password this just tests that decryptPassword opens the private key and
    // re-encrypts nothing.
    int rc = checkPrivate(entry, password, decryptPassword);
    if (rc != 0) return sec_return_error(rc);
  }
  const webdb_field &secret = entry->field[WEBDB_SECRET];
  uint8_t *sealed = nullptr;
  uint32_t sealedLen = 0;
  // The ciphertext goes into a buffer of its own, so the entry's secret key stays usable in memory
  // after a save.
  if (secret.len != 0) {
    if (password == nullptr) return sec_return_error(int(WEBDB_BAD_PASSWORD));
    sealed = static_cast<uint8_t *>(std::malloc(size_t(secret.len) + PBE_BLOCK_SIZE));
    if (sealed == nullptr) return sec_return_error(int(WEBDB_NO_MEMORY));
    uint32_t rc = secretCipher(true, password, secret.data, secret.len, sealed, &sealedLen);
    if (rc != CT_OK) {
      std::free(sealed);
      return sec_return_error(int(rc));
    }
  }
  uint8_t header[KYR_RECORD_HEADER_SIZE] = {};
  // The header must carry the encrypted length of the secret key: 20 clear bytes are recorded as
  // 24.
  for (int f = 0; f < WEBDB_FIELDS; ++f)
    put16(header + 2 * f, f == WEBDB_SECRET ? sealedLen : entry->field[f].len);
  header[KYR_RECORD_FLAGS] = entry->flags;
  // The header shares the 8000 bytes, which leaves 7984 for the fields. When they do not fit, part
  // of the record stays in the stream, and the caller must not write it out.
  bool fits = kyr_stream_write(stream, header, KYR_RECORD_HEADER_SIZE) == KYR_RECORD_HEADER_SIZE;
  for (int f = 0; f < WEBDB_FIELDS && fits; ++f) {
    const uint8_t *data = f == WEBDB_SECRET ? sealed : entry->field[f].data;
    uint32_t len = f == WEBDB_SECRET ? sealedLen : entry->field[f].len;
    fits = kyr_stream_write(stream, data, len) == len;
  }
  std::free(sealed);  // ciphertext only
  return fits ? 0 : sec_return_error(int(WEBDB_OUTPUT_ERROR));
}

// ---- files ---------------------------------------------------------------

unsigned webdb_read_stream(FILE *in, const char *password) {
  unsigned rc;
  {
    // One lock spans emptying, setting the password and reading, so nobody else holding this lock
    // sees a half-loaded database.
    SecLock lock(sec_keyring_mtx);
    webdb_deletewholedb();
    rc = webdb_setpassword_locked(password) ? readRing(in, password) : WEBDB_NO_MEMORY;
    if (rc != WEBDB_OK) {
      webdb_deletewholedb();
      webdb_setexpiry_locked(0);
    }
  }
  return rc == WEBDB_OK ? rc : unsigned(sec_return_error(int(rc)));
}

unsigned webdb_read(const char *path, const char *password) {
  if (path == nullptr) return unsigned(sec_return_error(int(WEBDB_OPEN_ERROR)));
  FILE *in = platFopen(path, "rb");
  // A file that cannot be opened empties the database just as a failed read does; a NULL path
  // returns earlier and leaves it alone.
  if (in == nullptr) {
    SecLock lock(sec_keyring_mtx);
    webdb_deletewholedb();
    webdb_setexpiry_locked(0);
    return unsigned(sec_return_error(int(WEBDB_OPEN_ERROR)));
  }
  // Called without the key ring lock, which webdb_read_stream takes itself.
  unsigned rc = webdb_read_stream(in, password);
  std::fclose(in);
  // Creates the random generator now, so that it is seeded from the key
  // ring while its entries are present (outside the key ring lock).
  webdb_register_seed_source();
  unsigned char one = 0;
  // The byte is thrown away; asking for it is what matters. This also runs when the read failed.
  RNG_ProtectedGenRanBytes(&one, 1);
  return rc;
}

unsigned webdb_write(const char *path, const char *password) {
  SecLock lock(sec_keyring_mtx);  // before the file or the digest is touched
  const char *ring = webdb_password_locked();
  // With no ring password yet, the given one becomes it. If both are NULL the file is written
  // without one, and an entry that has a secret key makes the save fail.
  if (ring == nullptr) {
    if (password != nullptr && !webdb_setpassword_locked(password))
      return unsigned(sec_return_error(int(WEBDB_NO_MEMORY)));
  } else if (password != nullptr && std::strcmp(password, ring) != 0) {
    // The entries are encrypted under the ring password: a file under any
    // other password could not be read. Passwords change with webdb_setpasswd.
    return unsigned(sec_return_error(int(WEBDB_BAD_PASSWORD)));
  }
  KYR_SafeFile sf{};
  if (!kyr_safe_open(&sf, path)) return unsigned(sec_return_error(int(WEBDB_OPEN_ERROR)));
  // The password is fetched again because ring is still NULL when it was set just above.
  unsigned rc = writeRing(sf.file, webdb_password_locked());
  if (rc != WEBDB_OK) {
    kyr_safe_abandon(&sf);
    return unsigned(sec_return_error(int(rc)));
  }
  if (!kyr_safe_commit(&sf)) return unsigned(sec_return_error(int(WEBDB_OUTPUT_ERROR)));
  return WEBDB_OK;
}

// ---- safe replacement ----------------------------------------------------

bool kyr_safe_open(KYR_SafeFile *sf, const char *clientPath) {
  *sf = {};
  if (clientPath == nullptr || *clientPath == '\0') return false;
  auto host = platToHostPath(clientPath);
  if (!host) return false;
  if (platReplaceOpen(&sf->replace, *host, kOwnerOnlyMode, kPlatReplaceOwnerOnly) != 0) return false;
  sf->file = platReplaceStream(&sf->replace);
  // A failed open cleans up after itself, so the caller must neither commit nor abandon it.
  if (sf->file == nullptr) {
    platReplaceAbandon(&sf->replace);
    return false;
  }
  return true;
}

bool kyr_safe_commit(KYR_SafeFile *sf) {
  // The handle is reset on success and failure alike; after a commit that failed there is nothing
  // left to abandon.
  const bool ok = platReplaceCommit(&sf->replace) == 0;
  *sf = {};
  return ok;
}

void kyr_safe_abandon(KYR_SafeFile *sf) {
  platReplaceAbandon(&sf->replace);
  *sf = {};
}
