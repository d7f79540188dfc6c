// Base64 and PEM text routines: the printable encoding of RFC 1421, the line
// helpers the PEM readers share, reading an armoured certificate from a text
// stream and writing a signed MIC-ONLY message. All texts are NUL-terminated;
// all outputs are new heap buffers that the caller frees.
#pragma once

#include <cstdint>
#include <cstdio>

struct PKCS1_KeyCell;

// One line of base64 without breaks; *out is NULL for no data.
void S_Base64Encode(char **out, const uint8_t *data, uint32_t len);
// Base64 in lines of 64 characters, each line started with one space and
// ended with a line feed. NULL when memory ran out.
char *S_Base64Text(const uint8_t *data, uint32_t len);
// Writes base64 in lines of 64 characters to the stream, each line started
// with one space when prefix is nonzero; returns the last write's result
// (negative when it failed), 0 when nothing was written.
int S_WriteBase64(FILE *out, const uint8_t *data, uint32_t len, int prefix);
// The code (0 = pad, 1 to 64 = value + 1) of the next character that is not
// white space, consumed with the white space before it; -1 at the end or for
// a character outside the alphabet.
int S_Base64Value(const char **cursor, uint32_t *remaining);
// 0 with the bytes (a valid buffer also for no bytes), or -1 with NULL and 0.
int S_Base64Decode(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen);

// Base64 text to DER, then the trust check of the result (X509_VerifyCertificate
// without a connection); -1 when the text does not decode.
int certdearmor(uint8_t **out, uint32_t *outLen, const char *text, uint32_t textLen);
// Reads one armoured certificate or request, or the originator certificate of
// a privacy-enhanced message, to be received into a key ring: the result of
// X509_VerifyToReceive (so -18 for a self-signed certificate whose own key
// verifies it), -1 when the text does not decode, -15 when none was found.
int S_ReadCertificate(uint8_t **out, uint32_t *outLen, FILE *in);
// Writes text as a signed MIC-ONLY privacy-enhanced message; 0 or -1.
int WriteOutput(FILE *out, const uint8_t *cert, uint32_t certLen, const char *text, int unused,
                PKCS1_KeyCell *key);

void S_StripLineEnd(char *text);
// Appends to a heap text by reallocating it to the exact size: for a piece
// or two. Texts collected line by line use S_Text.
char *S_AppendText(char *text, const char *addition);

// A heap text collected piece by piece. Its room doubles as it fills, so
// collecting n bytes costs time in proportion to n however many lines
// bring them. text stays NULL until the first append (even of ""); once
// memory runs out the text is wiped and freed, failed is set and further
// appends do nothing.
struct S_Text {
  char *text = nullptr;
  size_t len = 0;  // characters before the NUL
  size_t cap = 0;  // bytes allocated
  bool failed = false;
  void append(const char *addition);
  // Wipes and frees the text; the object is empty again (failed stays).
  void release();
};
int S_HeaderMatch(const char *text, const char *pattern, int count);
