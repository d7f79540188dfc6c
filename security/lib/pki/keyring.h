// The key ring file: the key database stored between runs under the ring
// password (a verifier in the header, encrypted secret keys, a keyed MD5
// trailer over the whole file). The reader takes hostile bytes and refuses
// anything that does not add up; the writer never harms the existing file:
// it writes an owner-only temporary file beside it, syncs it and renames it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platreplace.h"
#include "webdb.h"

// File layout; all numbers big-endian.
constexpr uint32_t KYR_HEADER_SIZE = 16;
constexpr uint32_t KYR_MAGIC = 0;         // "7H"
constexpr uint32_t KYR_VERSION1 = 2;      // 1
constexpr uint32_t KYR_VERSION2 = 3;      // 1
constexpr uint32_t KYR_EXPIRY = 4;        // 4 bytes, seconds since 1970, 0 = none
constexpr uint32_t KYR_VERIFIER = 8;      // 8 bytes of MD5(password, header bytes 0 to 7)
constexpr uint32_t KYR_VERIFIER_SIZE = 8;
constexpr uint8_t KYR_MAGIC_BYTES[2] = {'7', 'H'};
constexpr uint8_t KYR_VERSION = 1;

// Record header: seven 16-bit field lengths, the flags byte and a zero.
constexpr uint32_t KYR_RECORD_HEADER_SIZE = 16;
constexpr uint32_t KYR_RECORD_FLAGS = 14;
constexpr uint32_t KYR_RECORD_MAX = 8000;  // record buffer: the reader's fields, the writer's whole record
constexpr uint32_t KYR_END_MARKER_SIZE = 16;  // zero bytes
constexpr uint32_t KYR_TRAILER_SIZE = 16;     // MD5(password, every byte before the trailer)
static_assert(KYR_RECORD_HEADER_SIZE == 2 * WEBDB_FIELDS + 2, "seven lengths, flags and a zero");

// The secret key field: pbeWithMD5AndDES-CBC under the password with its
// NUL, with this fixed salt and iteration count (both part of the format).
constexpr uint8_t KYR_SECRET_SALT[8] = {0x56, 0x45, 0x4C, 0x44, 0x6B, 0x79, 0x72, 0x21};
constexpr uint32_t KYR_SECRET_ITERATIONS = 5;

// An 8000-byte record buffer with its fill size and read position.
struct KYR_RecordStream {
  uint8_t buf[KYR_RECORD_MAX];
  uint32_t size;
  uint32_t pos;
};
// Move at most what fits or what is left; return the count moved.
uint32_t kyr_stream_read(KYR_RecordStream *s, void *out, uint32_t n);
uint32_t kyr_stream_write(KYR_RecordStream *s, const void *in, uint32_t n);
void kyr_stream_clear(KYR_RecordStream *s);  // wiped, empty

// The record reader: fills entry from the fields in the stream after its
// header; decrypts the secret key and checks the private key with password,
// re-encrypting the private key under newPassword when that is given.
// 0, 1 (bytes left over), 3, 4, 5 or a toolkit code.
int kyr_read_record(webdb_entry *entry, const uint8_t header[KYR_RECORD_HEADER_SIZE],
                    KYR_RecordStream *stream, const char *newPassword, const char *password);
// The record writer: header and fields of entry into the stream, the secret
// key encrypted under password; with decryptPassword the private key is
// moved from it to password first (entry then holds the new ciphertext).
// 0, 4, 7 or a toolkit code.
int kyr_write_record(webdb_entry *entry, KYR_RecordStream *stream, const char *decryptPassword,
                     const char *password);

unsigned webdb_read(const char *path, const char *password);
unsigned webdb_write(const char *path, const char *password);
// webdb_read on an open stream (the file reader and the fuzz target).
unsigned webdb_read_stream(FILE *in, const char *password);

// Replaces a file by writing an owner-only temporary file in its folder and
// renaming it over the target once it is complete and synced (the
// platform's file replacement, which syncs the folder after the rename).
struct KYR_SafeFile {
  FILE *file = nullptr;  // writes the temporary file
  PlatReplace replace;
};
// false when the client path cannot be translated or the file not made.
bool kyr_safe_open(KYR_SafeFile *sf, const char *clientPath);
// Flush, sync, rename; false (and the temporary file removed) on failure.
bool kyr_safe_commit(KYR_SafeFile *sf);
void kyr_safe_abandon(KYR_SafeFile *sf);
