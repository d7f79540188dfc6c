// Base64 and PEM text routines: encoders (one line, broken text, stream),
// the decoder, header-line matching and the readers and writers of armoured
// certificates and MIC-ONLY messages. Keeps no state; decoders never return
// partial output and never read past the length they are given.
#include "pem.h"

#include <cstdlib>
#include <cstring>

#include "der.h"
#include "pkcs1.h"
#include "x509.h"
#include "x509trust.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A character's code is its index here: "=" is 0, values are shifted by one.
constexpr char kDecodeTable[] = "=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Sixteen groups of four characters make a line of 64, which holds 48 bytes of data.
constexpr int kGroupsPerLine = 16;
constexpr char kLinePrefix = ' ';
constexpr size_t kMaxLine = 1999;

// n is the number of bytes left for this group, at least 1, since in[0] is read regardless.
// Missing bytes count as zero bits and '=' fills their places: the single byte 0x4D gives the
// indexes 19 and 16, so TQ==.
void encodeGroup(const uint8_t *in, uint32_t n, char out[4]) {
  uint8_t b1 = in[0];
  uint8_t b2 = n > 1 ? in[1] : 0;
  uint8_t b3 = n > 2 ? in[2] : 0;
  out[0] = kAlphabet[b1 >> 2];
  out[1] = kAlphabet[((b1 & 3) << 4) | (b2 >> 4)];
  out[2] = n > 1 ? kAlphabet[((b2 & 15) << 2) | (b3 >> 6)] : '=';
  out[3] = n > 2 ? kAlphabet[b3 & 63] : '=';
}

uint32_t groupCount(uint32_t len) { return (len + 2) / 3; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// True when text starts with the lower-case prefix, A to Z taken as a to z.
bool startsFolded(const char *text, const char *prefix) {
  for (; *prefix; text++, prefix++)
    if (*text == '\0' || foldCase(*text) != *prefix) return false;
  return true;
}

// Decodes base64 into a new buffer; shared by S_Base64Decode and certdearmor.
int decodeText(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen) {
  *out = nullptr;
  *outLen = 0;
  if (text == nullptr && textLen != 0) return -1;
  uint32_t cap = (textLen / 4) * 3;
  // malloc(0) may return NULL, which would look like lack of memory, so at least one byte is asked
  // for.
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(cap ? cap : 1));
  if (buf == nullptr) return -1;
  if (textLen == 0) {
    *out = buf;
    return 0;
  }
  const char *cur = text;
  uint32_t rem = textLen;
  uint32_t n = 0;
  for (;;) {
    int c1 = S_Base64Value(&cur, &rem);
    // The first two codes must be values, so a pad (0) fails here; the last two may be pads and
    // fail only when negative.
    if (c1 < 1) break;
    int c2 = S_Base64Value(&cur, &rem);
    if (c2 < 1) break;
    int c3 = S_Base64Value(&cur, &rem);
    if (c3 < 0) break;
    int c4 = S_Base64Value(&cur, &rem);
    if (c4 < 0) break;
    if (n + 3 > cap) break;  // cannot happen: four codes need four characters
    // Codes are value plus one, hence the subtractions. TQ== arrives as 20, 17, 0, 0 and gives 19
    // << 2 | 16 >> 4 = 77, the byte 0x4D, and nothing more.
    buf[n++] = uint8_t(((c1 - 1) << 2) | (((c2 - 1) >> 4) & 3));
    if (c3 > 0) {
      buf[n++] = uint8_t(((c2 - 1) << 4) | (((c3 - 1) >> 2) & 15));
      if (c4 > 0) buf[n++] = uint8_t(((c3 - 1) << 6) | (c4 - 1));
    }
    // Success needs the text to end exactly with a group. A line feed left after the last group
    // sends the loop round again and the next fetch returns -1, so trailing white space must be
    // stripped beforehand, as ExtractCertReq does.
    if (rem == 0) {
      *out = buf;
      *outLen = n;
      return 0;
    }
  }
  S_Zfree(buf, cap);
  return -1;
}

} // namespace

void S_Base64Encode(char **out, const uint8_t *data, uint32_t len) {
  *out = nullptr;
  if (data == nullptr || len == 0) return;
  uint32_t groups = groupCount(len);
  char *text = static_cast<char *>(std::malloc(size_t(groups) * 4 + 1));
  if (text == nullptr) return;
  for (uint32_t g = 0; g < groups; g++) {
    uint32_t off = g * 3;
    encodeGroup(data + off, len - off < 3 ? len - off : 3, text + g * 4);
  }
  text[groups * 4] = '\0';
  *out = text;
}

char *S_Base64Text(const uint8_t *data, uint32_t len) {
  if (data == nullptr) len = 0;
  uint32_t groups = groupCount(len);
  uint32_t lines = (groups + kGroupsPerLine - 1) / kGroupsPerLine;
  // Two extra characters per line are the blank and the line feed; the final 2 cover the NUL and
  // the lone blank that empty data still gets.
  size_t size = size_t(groups) * 4 + size_t(lines) * 2 + 2;
  char *text = static_cast<char *>(std::malloc(size));
  if (text == nullptr) return nullptr;
  size_t w = 0;
  text[w++] = kLinePrefix;
  int onLine = 0;
  for (uint32_t g = 0; g < groups; g++) {
    // The break comes before the next group, not after the sixteenth, so 48 bytes end with one
    // line feed and no empty prefixed line.
    if (onLine == kGroupsPerLine) {
      text[w++] = '\n';
      text[w++] = kLinePrefix;
      onLine = 0;
    }
    uint32_t off = g * 3;
    encodeGroup(data + off, len - off < 3 ? len - off : 3, text + w);
    w += 4;
    onLine++;
  }
  if (onLine > 0) text[w++] = '\n';
  text[w] = '\0';
  return text;
}

int S_WriteBase64(FILE *out, const uint8_t *data, uint32_t len, int prefix) {
  if (data == nullptr) len = 0;
  int rc = 0;
  if (prefix) rc = std::fputc(kLinePrefix, out) == EOF ? -1 : 1;
  uint32_t groups = groupCount(len);
  int onLine = 0;
  for (uint32_t g = 0; g < groups; g++) {
    if (onLine == kGroupsPerLine) {
      rc = std::fputc('\n', out) == EOF ? -1 : 1;
      if (prefix) rc = std::fputc(kLinePrefix, out) == EOF ? -1 : 1;
      onLine = 0;
    }
    char group[4];
    uint32_t off = g * 3;
    encodeGroup(data + off, len - off < 3 ? len - off : 3, group);
    rc = std::fwrite(group, 1, 4, out) == 4 ? 4 : -1;
    onLine++;
  }
  if (onLine > 0) rc = std::fputc('\n', out) == EOF ? -1 : 1;
  return rc;
}

// Cursor and count move together, also over a rejected character, so a caller that goes on after
// -1 starts behind it.
int S_Base64Value(const char **cursor, uint32_t *remaining) {
  while (*remaining > 0) {
    char c = **cursor;
    (*cursor)++;
    (*remaining)--;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // strchr also finds the terminating NUL of the table, so without this test a NUL in the text
    // would come back as code 65.
    if (c == '\0') return -1;
    const char *hit = std::strchr(kDecodeTable, c);
    return hit ? int(hit - kDecodeTable) : -1;
  }
  return -1;
}

int S_Base64Decode(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen) {
  return decodeText(out, outLen, text, textLen);
}

int certdearmor(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen) {
  if (decodeText(out, outLen, text, textLen) != 0) return -1;
  // The bytes stay in *out whatever the check returns, so the caller has a buffer to free also on
  // a nonzero result.
  return X509_VerifyCertificate(nullptr, *out, *outLen, 0);
}

void S_StripLineEnd(char *text) {
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
}

// Takes over text: it is reallocated or, when memory runs out, freed, so only the returned pointer
// may be used afterwards. addition must not point into text, since it is read after the
// reallocation.
char *S_AppendText(char *text, const char *addition) {
  size_t have = text ? std::strlen(text) : 0;
  size_t add = addition ? std::strlen(addition) : 0;
  char *grown = static_cast<char *>(std::realloc(text, have + add + 1));
  if (grown == nullptr) {
    std::free(text);
    return nullptr;
  }
  if (add) std::memcpy(grown + have, addition, add);
  grown[have + add] = '\0';
  return grown;
}

void S_Text::append(const char *addition) {
  // Stays shut after a failure, so that no text with a piece missing from its middle can be built.
  if (failed) return;
  size_t add = addition ? std::strlen(addition) : 0;
  if (text == nullptr || len + add + 1 > cap) {
    // The room starts at 64 bytes and doubles until the NUL fits too: 60 characters plus 10 need
    // 71 bytes, so 64 becomes 128.
    size_t want = cap < 64 ? 64 : cap;
    while (want < len + add + 1) want *= 2;
    char *grown = static_cast<char *>(std::malloc(want));
    if (grown == nullptr) {
      release();
      failed = true;
      return;
    }
    if (text != nullptr) std::memcpy(grown, text, len);
    // The old room is wiped as it goes: collected texts may be key material.
    S_Zfree(text, cap);
    text = grown;
    cap = want;
  }
  if (add) std::memcpy(text + len, addition, add);
  len += add;
  text[len] = '\0';
}

void S_Text::release() {
  S_Zfree(text, cap);
  text = nullptr;
  len = cap = 0;
}

// Compares like strcmp, with blanks skipped on both sides and case folded. count runs over pattern
// characters, its blanks included: a count equal to the pattern's length matches a prefix of text,
// while one that takes in the NUL requires text to end there too.
int S_HeaderMatch(const char *text, const char *pattern, int count) {
  int used = 0;
  while (used < count) {
    while (isBlank(*text)) text++;
    while (isBlank(*pattern) && used < count) {
      pattern++;
      used++;
    }
    if (used >= count) return 0;
    if (*text == '\0' && *pattern == '\0') return 0;
    if (*text == '\0') return -1;
    if (*pattern == '\0') return 1;
    int d = int(uint8_t(foldCase(*text))) - int(uint8_t(foldCase(*pattern)));
    if (d != 0) return d;
    text++;
    pattern++;
    used++;
  }
  return 0;
}

int S_ReadCertificate(uint8_t **out, uint32_t *outLen, FILE *in) {
  enum { Looking, Message, Originator, Armoured } state = Looking;
  *out = nullptr;
  *outLen = 0;
  char line[kMaxLine + 1];
  S_Text collected;
  bool complete = false;
  while (!complete && !collected.failed && std::fgets(line, sizeof line, in) != nullptr) {
    S_StripLineEnd(line);
    switch (state) {
    case Looking:
      if (std::strcmp(line, "-----BEGIN PRIVACY-ENHANCED MESSAGE-----") == 0)
        state = Message;
      else if (std::strcmp(line, "-----BEGIN CERTIFICATE-----") == 0 ||
               std::strcmp(line, "-----BEGIN NEW CERTIFICATE REQUEST-----") == 0)
        state = Armoured;
      break;
    case Message:
      if (startsFolded(line, "originator-certificate:")) {
        const char *colon = std::strchr(line, ':');
        // The value may begin on the header line itself; the blanks collected with it and with the
        // lines below are skipped by the decoder.
        collected.append(colon ? colon + 1 : "");
        state = Originator;
      }
      break;
    case Originator:
      if (isBlank(line[0])) {
        collected.append(line);
      } else {
        complete = true;
      }
      break;
    case Armoured:
      if (std::strcmp(line, "-----END CERTIFICATE-----") == 0 ||
          std::strcmp(line, "-----END NEW CERTIFICATE REQUEST-----") == 0) {
        complete = true;
      } else {
        collected.append(line);
      }
      break;
    }
  }
  // Stands when no closing line was met, when an armoured block held no lines or when the
  // collector ran out of memory.
  int rc = -15;
  // A certificate read to be received into a key ring: a self-signed one that
  // is not yet a root comes back as such, for the caller to offer as a root.
  if (complete && collected.text != nullptr)
    rc = collected.len > UINT32_MAX || decodeText(out, outLen, collected.text, uint32_t(collected.len)) != 0
             ? -1
             : X509_VerifyToReceive(*out, *outLen);
  collected.release();
  return rc;
}

int WriteOutput(FILE *out, const uint8_t *cert, uint32_t certLen, const char *text, int unused,
                PKCS1_KeyCell *key) {
  (void)unused;
  uint32_t textLen = text ? uint32_t(std::strlen(text)) : 0;
  uint8_t *sig = nullptr;
  uint32_t sigLen = 0;
  // The signature covers the plain text, not the base64 form written below.
  PKCS1_Sign(PKCS1_SIG_MD5, &sig, &sigLen, reinterpret_cast<const uint8_t *>(text), textLen, key);
  bool ok = sig != nullptr;
  auto fixed = [&](const char *s) {
    if (ok) ok = std::fputs(s, out) >= 0;
  };
  auto block = [&](const uint8_t *d, uint32_t n, int prefix) {
    if (S_WriteBase64(out, d, n, prefix) < 0) ok = false;
  };
  fixed("\n-----BEGIN PRIVACY-ENHANCED MESSAGE-----\n");
  fixed("Proc-Type: 4,MIC-ONLY\n");
  fixed("Content-Domain: RFC822\n");
  fixed("Originator-Certificate:\n");
  // Prefixed lines read as continuations of the header field above; the body further down goes
  // without prefix after an empty line.
  block(cert, certLen, 1);
  fixed("MIC-Info: RSA-MD5,RSA,\n");
  block(sig, sigLen, 1);
  fixed("\n");
  block(reinterpret_cast<const uint8_t *>(text), textLen, 0);
  fixed("-----END PRIVACY-ENHANCED MESSAGE-----\n");
  std::free(sig);
  return ok ? 0 : -1;
}
