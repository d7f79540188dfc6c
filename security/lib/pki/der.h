// DER encoding and decoding primitives: the byte-level routines with which
// the certificate, key and name code builds and takes apart its own ASN.1.
// Encoders return new heap buffers the caller frees; decoders only point into
// the caller's bytes and never read past the count they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// ASN.1 tags used by the security library's own structures.
constexpr uint8_t DER_TAG_INTEGER = 0x02;
constexpr uint8_t DER_TAG_BIT_STRING = 0x03;
constexpr uint8_t DER_TAG_OCTET_STRING = 0x04;
constexpr uint8_t DER_TAG_NULL = 0x05;
constexpr uint8_t DER_TAG_OID = 0x06;
constexpr uint8_t DER_TAG_PRINTABLE = 0x13;
constexpr uint8_t DER_TAG_T61 = 0x14;
constexpr uint8_t DER_TAG_UTCTIME = 0x17;
constexpr uint8_t DER_TAG_GENTIME = 0x18;
constexpr uint8_t DER_TAG_SEQUENCE = 0x30;
constexpr uint8_t DER_TAG_SET = 0x31;

// Template entry tag-word flags.
constexpr uint32_t DER_ANY_TAG = 0x100;   // accept whatever tag is at the cursor
constexpr uint32_t DER_OPTIONAL = 0x200;  // the child may be absent

// BER_ElementLength follows nested indefinite lengths at most this deep; a
// deeper element is treated as unresolved. No structure we read comes close.
constexpr int BER_MAX_NESTING = 32;

// One entry of the template decoder: the expected tag (low byte, plus the
// flags above) in, the child found out.
struct DER_TemplateEntry {
  uint32_t tag;
  const uint8_t *element;  // start of the child, header included, or NULL
  uint32_t length;         // header + content (+ end-of-contents), or 0
};

// One already encoded part for DER_EncodeConstructed.
struct DER_Part {
  const uint8_t *data;
  uint32_t length;
};

// Encoders: 0 with a new buffer in *out (caller frees), or -1 with NULL and 0
// when memory ran out.
int DER_EncodeElement(uint8_t **out, uint32_t *outLen, uint8_t tag, const uint8_t *content,
                      uint32_t contentLen);
int DER_EncodeInteger(uint8_t **out, uint32_t *outLen, uint8_t tag, int32_t value);
// kind 0 or 0x20 gives a SEQUENCE, kind 1 a SET. A part with a NULL data
// pointer ends the list, like the terminating NULL of the classic form.
int DER_EncodeConstructed(uint8_t **out, uint32_t *outLen, int kind,
                          std::initializer_list<DER_Part> parts);

uint32_t DER_HeaderSize(uint32_t contentLen);
// Writes tag and length octets; returns the header size.
uint32_t DER_WriteHeader(uint8_t *buf, uint8_t tag, uint32_t contentLen);

// Reads the length octets of the element at p (avail bytes readable from p).
// Returns the header size (2 to 6) with the length in *len (0 for the
// indefinite form), or 0 when the header does not fit or uses more than four
// length octets.
uint32_t BER_DecodeLength(const uint8_t *p, uint32_t avail, uint32_t *len);
// True when the element at p has the indefinite-length form (0x80).
bool BER_IsIndefinite(const uint8_t *p, uint32_t avail);

// Measures the element at p: returns the header size (0 for a bad header),
// the content length in *contentLen and the size of the end-of-contents
// octets (0 or 2) in *eoc. An indefinite length that cannot be resolved
// within avail bytes is reported as content length 0.
uint32_t BER_ElementLength(const uint8_t *p, uint32_t *contentLen, uint32_t avail, uint32_t *eoc);

// The content of the whole element at p (len bytes, header included): false
// when the header is bad or the content runs past len. An indefinite length
// gives the content before its end-of-contents octets.
bool BER_ElementContent(const uint8_t *p, uint32_t len, const uint8_t **content,
                        uint32_t *contentLen);

// Splits the children of a SEQUENCE (or SET) into the template. Returns 0,
// -1 (wrong outer tag, too short, wrong mandatory tag) or -2 (a missing or
// truncated child; the tag words of the entries after it are cleared).
int DER_DecodeSequence(DER_TemplateEntry *tmpl, int count, uint8_t baseTag, const uint8_t *elem,
                       uint32_t len);
int DER_DecodeSet(DER_TemplateEntry *tmpl, int count, uint8_t baseTag, const uint8_t *elem,
                  uint32_t len);

// The DER element at *cur (before end): a one-byte tag and a definite
// length in the fewest octets (at most four). Gives its tag and content and
// moves *cur past it; false when the header is not so or the element runs
// past end.
bool DER_NextElement(const uint8_t **cur, const uint8_t *end, uint8_t *tag, const uint8_t **content,
                     uint32_t *contentLen);
// True when the len bytes at p are exactly one element that DER_NextElement
// takes, and so is every element inside a constructed one, to
// BER_MAX_NESTING levels (deeper nesting is refused).
bool DER_IsStrict(const uint8_t *p, uint32_t len);

// The value of a short INTEGER element; 0 when it is not one.
int32_t DER_DecodeSmallInteger(const uint8_t *p, uint32_t avail);

// Overwrites the buffer with zeros and frees it. NULL is ignored.
void S_Zfree(void *buf, size_t len);
