// Stash files and armored keys. The stash is written through the key ring's
// safe replacement (owner-only temporary file, synced, renamed); armored
// records go through the key ring's record reader and writer.

#include "stash.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ctoolkit.h"
#include "der.h"
#include "drivetable.h"
#include "keyring.h"
#include "pem.h"
#include "secport.h"

namespace {

// Wide enough for a dot and a three-letter extension, as in ".kyr".
constexpr uint32_t kDotWindow = 4;  // a dot among the last four characters
constexpr char kStashExtension[] = "sth";

// The 129 stash bytes for a password, masked.
void fillStash(uint8_t out[STASH_SIZE], const char *password) {
  // Each byte first gets its own index, so the part after the password's NUL is filled with a
  // fixed sequence. For "abc", bytes 0 to 2 are the letters, byte 3 is 0 and bytes 4 to 128 hold 4
  // to 128. The password may have at most 128 characters, or its NUL would fall outside the array;
  // webdb_stash checks that.
  for (uint32_t i = 0; i < STASH_SIZE; ++i) out[i] = uint8_t(i);
  std::memcpy(out, password, std::strlen(password) + 1);
  for (uint32_t i = 0; i < STASH_SIZE; ++i) out[i] ^= STASH_MASK;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the text at p (n characters left) starts with the marker.
bool startsWith(const char *p, uint32_t n, const char *marker) {
  // The length test comes first, so a marker cut off by the end of the text is never compared
  // beyond it.
  size_t m = std::strlen(marker);
  return n >= m && std::memcmp(p, marker, m) == 0;
}

// Moves the cursor past the marker and the one line-end character after it
// (when there is one).
void skipMarker(char **cursor, uint32_t *remaining, const char *marker) {
  // The caller has just matched the marker, so at least its length remains. ARMOR_BEGIN has 28
  // characters: with 29 or more left the step is 29, with exactly 28 it stays 28 and remaining
  // ends at 0 instead of wrapping.
  uint32_t step = uint32_t(std::strlen(marker));
  if (*remaining > step) ++step;
  *cursor += step;
  *remaining -= step;
}

}  // namespace

char *webdb_stashname(const char *keyRingName) {
  if (keyRingName == nullptr || *keyRingName == '\0') return nullptr;
  std::string name = keyRingName;
  // "key.kyr" has 7 characters, so the window starts at 3, the dot at 3 counts and the result is
  // "key.sth". In "a.html" the window starts at 2, the dot at 1 is too early and the result is
  // "a.html.sth".
  size_t from = name.size() > kDotWindow ? name.size() - kDotWindow : 0;
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot >= from) name.resize(dot + 1);
  else name += '.';
  name += kStashExtension;
  char *out = static_cast<char *>(std::malloc(name.size() + 1));
  if (out != nullptr) std::memcpy(out, name.c_str(), name.size() + 1);
  return out;
}

unsigned webdb_stash(const char *keyRingName, const char *password) {
  char *name = webdb_stashname(keyRingName);
  // The name may be missing while the password is good, or the reverse, so the name is freed on
  // this path whatever the cause.
  if (name == nullptr || password == nullptr || std::strlen(password) > STASH_MAX_PASSWORD) {
    std::free(name);
    return unsigned(sec_return_error(int(WEBDB_INPUT_ERROR)));
  }
  uint8_t bytes[STASH_SIZE];
  fillStash(bytes, password);
  KYR_SafeFile sf{};
  bool ok = kyr_safe_open(&sf, name);
  std::free(name);
  if (ok) {
    // The file is committed only after all 129 bytes were accepted. A short write abandons the new
    // file instead of letting it replace an existing stash.
    if (std::fwrite(bytes, 1, STASH_SIZE, sf.file) == STASH_SIZE) {
      ok = kyr_safe_commit(&sf);
    } else {
      kyr_safe_abandon(&sf);
      ok = false;
    }
  }
  // The mask hides nothing from anyone who knows it, so the masked bytes are wiped like the
  // password itself, also when the file could not be opened.
  CT_Wipe(bytes, sizeof bytes);
  return ok ? WEBDB_OK : unsigned(sec_return_error(int(WEBDB_OUTPUT_ERROR)));
}

char *webdb_recoverstash(const char *keyRingName) {
  char *name = webdb_stashname(keyRingName);
  if (name == nullptr) return nullptr;
  FILE *in = platFopen(name, "rb");
  std::free(name);
  if (in == nullptr) return nullptr;
  // One byte more than the file holds, for the NUL added below.
  uint8_t bytes[STASH_SIZE + 1];
  size_t got = std::fread(bytes, 1, STASH_SIZE, in);
  std::fclose(in);
  char *out = nullptr;
  // A shorter file is not taken for a stash and gives NULL. Of a longer one only the first 129
  // bytes are read.
  if (got == STASH_SIZE) {
    for (uint32_t i = 0; i < STASH_SIZE; ++i) bytes[i] ^= STASH_MASK;
    bytes[STASH_SIZE] = 0;  // a file without a NUL gives at most 129 characters
    size_t n = std::strlen(reinterpret_cast<char *>(bytes)) + 1;
    // The copy holds the password in clear and belongs to the caller.
    out = static_cast<char *>(std::malloc(n));
    if (out != nullptr) std::memcpy(out, bytes, n);
  }
  CT_Wipe(bytes, sizeof bytes);
  return out;
}

unsigned webdb_deletestash(const char *keyRingName) {
  char *name = webdb_stashname(keyRingName);
  if (name == nullptr) return 0;
  auto host = platToHostPath(name);
  // Opened for update without truncation, so that the zeros go over the bytes already in the file.
  FILE *f = platFopen(name, "r+b");
  std::free(name);
  if (f == nullptr || !host) {
    if (f != nullptr) std::fclose(f);
    return 0;
  }
  const uint8_t zeros[STASH_SIZE] = {};
  size_t written = std::fwrite(zeros, 1, STASH_SIZE, f);
  // The zeros are flushed and synced before the name is removed; otherwise the unlink could make
  // the pending write pointless.
  std::fflush(f);
  ::fsync(::fileno(f));
  std::fclose(f);
  // The result is the number of bytes overwritten, 129 (STASH_DELETED) when all went well. It is 0
  // when the file could not be opened or removed.
  return ::unlink(host->c_str()) == 0 ? unsigned(written) : 0;
}

// ---- armored keys --------------------------------------------------------

int armor_base64(char **out, uint32_t *outLen, const uint8_t *data, uint32_t len, int indent) {
  *out = nullptr;
  *outLen = 0;
  char *flat = nullptr;
  S_Base64Encode(&flat, data, len);
  // No text is an error only when there was data; empty input ends as an empty string of length 0.
  if (flat == nullptr && len != 0) return sec_return_error(int(WEBDB_NO_MEMORY));
  size_t flatLen = flat ? std::strlen(flat) : 0;
  // Rounded up to whole lines. For 100 base64 characters there are 2 lines, so 104 bytes with
  // their CR LF pairs, or 106 with a leading space on each.
  size_t lines = (flatLen + ARMOR_LINE - 1) / ARMOR_LINE;
  size_t size = flatLen + lines * (indent ? 3 : 2);
  char *text = static_cast<char *>(std::malloc(size + 1));
  if (text == nullptr) {
    std::free(flat);
    return sec_return_error(int(WEBDB_NO_MEMORY));
  }
  size_t w = 0;
  for (size_t at = 0; at < flatLen; at += ARMOR_LINE) {
    size_t n = flatLen - at < ARMOR_LINE ? flatLen - at : ARMOR_LINE;
    if (indent) text[w++] = ' ';
    std::memcpy(text + w, flat + at, n);
    w += n;
    text[w++] = '\r';
    text[w++] = '\n';
  }
  text[w] = '\0';
  std::free(flat);
  *out = text;
  *outLen = uint32_t(w);
  return 0;
}

int PK_chgpw_and_armor(webdb_entry *entry, char **armored, const char *password,
                       const char *transferPassword) {
  *armored = nullptr;
  if (entry == nullptr) return sec_return_error(int(WEBDB_BAD_FORMAT));
  auto *stream = static_cast<KYR_RecordStream *>(std::calloc(1, sizeof(KYR_RecordStream)));
  if (stream == nullptr) return sec_return_error(int(WEBDB_NO_MEMORY));
  // The record is read with the ring password and written under the transfer password into a
  // memory stream, which then becomes base64 without indent.
  int rc = kyr_write_record(entry, stream, password, transferPassword);
  uint32_t len = 0;
  if (rc == 0) rc = armor_base64(armored, &len, stream->buf, stream->size, 0);
  kyr_stream_clear(stream);
  std::free(stream);
  return rc == 0 ? 0 : sec_return_error(rc);
}

int dearmor_to_bin(const char *text, uint32_t len, uint8_t **out, uint32_t *outLen) {
  *out = nullptr;
  *outLen = 0;
  if (text == nullptr) return sec_return_error(-1);
  while (len > 0 && isBlank(text[len - 1])) --len;
  // Only the blanks at the end were taken off; line ends inside the block are left to the base64
  // decoder.
  if (S_Base64Decode(out, outLen, text, len) != 0) return sec_return_error(-1);
  return 0;
}

int PK_chgpw_and_dearmor(webdb_entry **entry, const char *armored, const char *transferPassword,
                         const char *newPassword) {
  if (entry == nullptr) return sec_return_error(-1);
  *entry = webdb_newentry();
  // From here on the new entry stays in *entry even when a later step fails, so the caller has to
  // free it in both cases.
  if (*entry == nullptr) return sec_return_error(int(WEBDB_NO_MEMORY));
  uint8_t *bin = nullptr;
  uint32_t binLen = 0;
  if (armored == nullptr || dearmor_to_bin(armored, uint32_t(std::strlen(armored)), &bin, &binLen) != 0)
    return sec_return_error(-1);
  auto *stream = static_cast<KYR_RecordStream *>(std::calloc(1, sizeof(KYR_RecordStream)));
  int rc = 0;
  if (stream == nullptr) rc = int(WEBDB_NO_MEMORY);
  else if (kyr_stream_write(stream, bin, binLen) != binLen) rc = int(WEBDB_INPUT_ERROR);
  S_Zfree(bin, binLen);
  uint8_t header[KYR_RECORD_HEADER_SIZE];
  // The record reader takes the header separately, so it is consumed first and the stream then
  // stands at the record's body.
  if (rc == 0 && kyr_stream_read(stream, header, KYR_RECORD_HEADER_SIZE) != KYR_RECORD_HEADER_SIZE)
    rc = int(WEBDB_BAD_FORMAT);
  // The passwords swap roles compared with the export: the record is opened with the transfer
  // password and its key kept under the new one.
  if (rc == 0) rc = kyr_read_record(*entry, header, stream, newPassword, transferPassword);
  if (stream != nullptr) kyr_stream_clear(stream);
  std::free(stream);
  return rc == 0 ? 0 : sec_return_error(rc);
}

int webdb_findarmorstring(char **cursor, uint32_t *remaining, char **block, uint32_t *blockLen) {
  if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || block == nullptr || blockLen == nullptr)
    return sec_return_error(-1);
  *block = nullptr;
  *blockLen = 0;
  // Cursor and remaining move together, so a later call continues behind the previous block and a
  // file with several keys can be walked.
  while (*remaining > 0 && !startsWith(*cursor, *remaining, ARMOR_BEGIN)) {
    ++*cursor;
    --*remaining;
  }
  if (*remaining == 0) return ARMOR_NO_BEGIN;
  skipMarker(cursor, remaining, ARMOR_BEGIN);
  char *start = *cursor;
  uint32_t n = 0;
  while (*remaining > 0 && !startsWith(*cursor, *remaining, ARMOR_END)) {
    ++*cursor;
    --*remaining;
    ++n;
  }
  // Without an end marker the text is left unchanged, but the cursor has reached its end.
  if (*remaining == 0) return ARMOR_NO_END;
  char *endMarker = *cursor;
  // The block is cut out of the caller's own buffer: a NUL replaces the first character of the end
  // marker, so the text must be writable and must outlive the block.
  skipMarker(cursor, remaining, ARMOR_END);
  *endMarker = '\0';
  *block = start;
  *blockLen = n;
  return 0;
}
