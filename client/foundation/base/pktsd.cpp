// Keyword and token scanning, case mapping, yes/no words, byte dumps, the
// CRC digest of short texts and the UTF conversions. Blanks, letters and
// character lengths come from the string-function vector. No routine writes
// past the buffer it is given: a token that does not fit is cut and reported.

#include "pktsd.h"

#include "codepage.h"
#include "psstr.h"
#include "vdrc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kYesWords[] = {"YES", "YE", "Y", "YUP", "TRUE", "T", "ON",
                                 "YOUBETCHA", "OUI", "SI", "JA", "1", "COOL",
                                 "AFFIRMATIVE", "10-4", "WAY", "EXCELLENT",
                                 "BODACIOUS", "SURE"};
const char *const kNoWords[] = {"NO", "N", "NOPE", "FALSE", "F", "OFF", "OF",
                                "NOWAYMAN", "NON", "NEIN", "0", "UNCOOL",
                                "NEGATIVE", "BOGUS"};

const uint8_t *g_ebcdicToAscii = nullptr;

bool isBlank(const char *p) { return *p && psStrVector()->isSpace(p); }

int charLength(const char *p) {
  int len = psStrVector()->charLen(p);
  if (len < 1) return 1;
  if (len > 1 && std::strlen(p) < static_cast<size_t>(len)) return 1;  // cut character
  return len;
}

// Appends one character of len bytes to the token if it fits; false once the
// token is full.
bool append(char *token, size_t size, size_t &used, const char *p, int len) {
  if (used + static_cast<size_t>(len) + 1 > size) return false;
  std::memcpy(token + used, p, static_cast<size_t>(len));
  used += static_cast<size_t>(len);
  return true;
}

bool printable(unsigned char c) {
  return std::isalpha(c) || std::isdigit(c) || std::ispunct(c) || c == ' ';
}

// Case by character: a character cut by the end of the run is left as it is.
void caseRun(char *text, size_t length, bool upper) { psCaseText(text, length, upper); }

// The MSB-first CRC-32 register value for one byte placed in the top byte,
// polynomial 0x04C11DB7.
uint32_t crcOfTopByte(uint32_t byte) {
  uint32_t r = byte << 24;
  for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

struct NibbleTables {
  uint32_t low[16];   // nibble in the top byte's low half
  uint32_t high[16];  // nibble in the top byte's high half
  NibbleTables() {
    for (uint32_t n = 0; n < 16; ++n) {
      low[n] = crcOfTopByte(n);
      high[n] = crcOfTopByte(n << 4);
    }
  }
};

} // namespace

int pkAbbrevMatch(const char *input, const char *keyword, int minLength) {
  if (!input || !keyword || !*input) return 0;
  size_t in = std::strlen(input), kw = std::strlen(keyword);
  if (in > kw || std::strncmp(input, keyword, in) != 0) return 0;
  if (minLength < 0 || in >= static_cast<size_t>(minLength)) return 1;
  // A keyword shorter than its minimum matches only when given in full.
  return kw < static_cast<size_t>(minLength) && in == kw;
}

int pkGetToken(const char **cursor, char *token, size_t size) {
  if (!token || size == 0) return RC_STRING_TOO_LONG;
  token[0] = 0;
  if (!cursor || !*cursor) return 0;
  const char *p = *cursor;
  while (isBlank(p)) ++p;
  size_t used = 0;
  bool cut = false;
  while (*p && !isBlank(p)) {
    int len = charLength(p);
    if (!cut && !append(token, size, used, p, len)) cut = true;
    p += len;
  }
  token[used] = 0;
  *cursor = p;
  return cut ? RC_STRING_TOO_LONG : 0;
}

int pkGetQuotedToken(const char **cursor, char *token, size_t size) {
  if (!token || size == 0) return RC_STRING_TOO_LONG;
  token[0] = 0;
  if (!cursor || !*cursor) return 0;
  const char *p = *cursor;
  while (isBlank(p)) ++p;
  char quote = 0;
  if (*p == '"' || *p == '\'') quote = *p++;
  bool open = quote != 0;
  size_t used = 0;
  bool cut = false;
  while (*p) {
    int len = charLength(p);
    if (len == 1) {
      if (quote && *p == quote) {
        ++p;
        open = false;
        break;
      }
      if (!quote && isBlank(p)) break;
      if (!quote && (*p == '"' || *p == '\'')) {
        ++p;
        open = true;  // a quote inside an unquoted token is never closed
        break;
      }
    }
    if (!cut && !append(token, size, used, p, len)) cut = true;
    p += len;
  }
  token[used] = 0;
  *cursor = p;
  if (open) return RC_UNTERMINATED_QUOTE;
  return cut ? RC_STRING_TOO_LONG : 0;
}

int pkGetOptionValue(const char **cursor, char *token, size_t size) {
  if (!token || size == 0) return RC_STRING_TOO_LONG;
  token[0] = 0;
  if (!cursor || !*cursor || **cursor == '\0' || isBlank(*cursor)) return 0;
  return pkGetQuotedToken(cursor, token, size);
}

void pkStrUpperN(char *buffer, size_t length) {
  if (buffer) caseRun(buffer, length, true);
}

void pkStrUpper(char *text) {
  if (text) caseRun(text, std::strlen(text), true);
}

void pkStrLower(char *text) {
  if (text) caseRun(text, std::strlen(text), false);
}

int pkIsEmpty(const char *text) { return !text || !*text; }

int pkYesNoValue(char *word, int yesValue, int noValue) {
  if (!word) return PK_NOT_YES_NO;
  pkStrUpper(word);
  for (const char *w : kYesWords)
    if (std::strcmp(word, w) == 0) return yesValue;
  for (const char *w : kNoWords)
    if (std::strcmp(word, w) == 0) return noValue;
  return PK_NOT_YES_NO;
}

void pkSetEbcdicToAscii(const uint8_t *table256) { g_ebcdicToAscii = table256; }

int pkDumpBytes(FILE *stream, const void *bytes, int count, int mode) {
  if (count <= 0 || !stream || !bytes) return count;
  const auto *b = static_cast<const unsigned char *>(bytes);
  if (mode == 4) {
    mode = 1;
    for (int i = 0; i < count; ++i)
      if (IsDBCSLeadByteEx(psAnsiCodePage ? psAnsiCodePage : GetACP(), b[i])) mode = 2;
  }
  int blanks = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char c = b[i];
    switch (mode) {
    case 0:
      if (g_ebcdicToAscii) c = g_ebcdicToAscii[c];
      std::fputc(printable(c) ? c : '.', stream);
      break;
    case 1:
      std::fputc(printable(c) ? c : '.', stream);
      break;
    case 3:
      if (i > 0 && i % 4 == 0) {
        std::fputc(' ', stream);
        if (++blanks % 8 == 0) std::fputc('\n', stream);
      }
      std::fprintf(stream, "%.2X", c);
      break;
    default:
      std::fprintf(stream, "%.2X", c);
      break;
    }
  }
  return count;
}

void pkTraceDump(const void *data, size_t length, int mode,
                 void (*write)(const char *text, void *ctx), void *ctx) {
  if (!write || !data || length == 0) return;
  char *text = nullptr;
  size_t size = 0;
  FILE *memory = open_memstream(&text, &size);
  if (!memory) return;
  // pkDumpBytes counts in int: very long buffers go in pieces that keep the
  // mode-3 layout (whole lines of 32 bytes).
  const auto *bytes = static_cast<const unsigned char *>(data);
  const size_t kPiece = size_t{1} << 30;
  for (size_t done = 0; done < length; done += kPiece)
    pkDumpBytes(memory, bytes + done, static_cast<int>(std::min(kPiece, length - done)), mode);
  std::fclose(memory);
  if (text) write(text, ctx);
  std::free(text);
}

char *pkCrcDigits(const char *text, char *out) {
  static const NibbleTables tables;
  unsigned char buf[64] = {};
  if (text) std::memcpy(buf, text, std::min<size_t>(std::strlen(text), sizeof buf));
  uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char b : buf) {
    unsigned c = (b ^ (reg >> 24)) & 0xFF;
    unsigned hiNibble = c >> 4;
    // The digest's own rule: a high nibble of 8 or more (a negative byte)
    // selects from the low table. Every client computes it this way, so the
    // names of existing password files stay the same.
    uint32_t hiEntry = hiNibble < 8 ? tables.high[hiNibble] : tables.low[hiNibble];
    reg = (reg << 8) ^ tables.low[c & 0x0F] ^ hiEntry;
  }
  uint32_t value = ~reg;
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out[8] = 0;
  return out;
}

int utf16ToUtf8(const uint16_t **source, const uint16_t *sourceEnd, uint8_t **target,
                uint8_t *targetEnd) {
  const uint16_t *s = *source;
  uint8_t *t = *target;
  int rc = PK_UTF_OK;
  while (s < sourceEnd) {
    const uint16_t *start = s;
    uint32_t ch = *s++;
    if (ch >= 0xD800 && ch <= 0xDBFF && s < sourceEnd && *s >= 0xDC00 && *s <= 0xDFFF) {
      ch = ((ch - 0xD800) << 10) + (*s++ - 0xDC00) + 0x10000;
    }
    int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    if (targetEnd - t < bytes) {
      s = start;
      rc = PK_UTF_TARGET_FULL;
      break;
    }
    static const uint8_t kFirstMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = bytes - 1; i > 0; --i) {
      t[i] = static_cast<uint8_t>((ch & 0x3F) | 0x80);
      ch >>= 6;
    }
    t[0] = static_cast<uint8_t>(ch | kFirstMark[bytes]);
    t += bytes;
  }
  *source = s;
  *target = t;
  return rc;
}

int utf8ToUtf16(const uint8_t **source, const uint8_t *sourceEnd, uint16_t **target,
                uint16_t *targetEnd) {
  static const uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                       0x03C82080u, 0xFA082080u, 0x82082080u};
  const uint8_t *s = *source;
  uint16_t *t = *target;
  int rc = PK_UTF_OK;
  while (s < sourceEnd) {
    uint8_t lead = *s;
    int extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
    if (extra >= sourceEnd - s) {
      rc = PK_UTF_SOURCE_EXHAUSTED;
      break;
    }
    uint32_t ch = 0;
    for (int i = 0; i <= extra; ++i) {
      ch += s[i];
      if (i < extra) ch <<= 6;
    }
    ch -= kOffsets[extra];
    if (ch > 0x10FFFF) ch = 0xFFFD;
    int units = ch > 0xFFFF ? 2 : 1;
    if (targetEnd - t < units) {
      rc = PK_UTF_TARGET_FULL;
      break;
    }
    if (units == 1) {
      *t++ = static_cast<uint16_t>(ch);
    } else {
      ch -= 0x10000;
      *t++ = static_cast<uint16_t>(0xD800 + (ch >> 10));
      *t++ = static_cast<uint16_t>(0xDC00 + (ch & 0x3FF));
    }
    s += extra + 1;
  }
  *source = s;
  *target = t;
  return rc;
}
