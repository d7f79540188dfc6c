// DER encoding and decoding primitives: one element, small INTEGERs,
// SEQUENCE/SET wrapping, length reading, element measuring (BER indefinite
// lengths included), the content of an element and a template splitter for
// the children of a SEQUENCE or SET. Owns nothing after a call; never reads outside the counts given
// and never follows nesting deeper than BER_MAX_NESTING.
#include "der.h"

#include "ctoolkit.h"

#include <cstdlib>
#include <cstring>

namespace {

// Measures as BER_ElementLength, with the depth of indefinite nesting.
uint32_t measure(const uint8_t *p, uint32_t *contentLen, uint32_t avail, uint32_t *eoc, int depth) {
  *eoc = 0;
  *contentLen = 0;
  uint32_t len = 0;
  uint32_t h = BER_DecodeLength(p, avail, &len);
  if (h == 0) return 0;
  // BER_DecodeLength reports 0 both for an empty element and for the indefinite form, so the
  // length octet decides which one it is.
  if (len != 0 || !BER_IsIndefinite(p, avail)) {
    *contentLen = len;  // definite, zero length included
    return h;
  }
  // From here on, returning h with content length and eoc both 0 means that the end of an
  // indefinite element was not found.
  if (depth >= BER_MAX_NESTING || h + 2 > avail) return h;
  // Indefinite: walk the nested elements up to the end-of-contents octets.
  uint32_t o = 0;
  // For 30 80 02 01 05 00 00 the header is 2; the first round measures the inner INTEGER as 3
  // octets, and the second finds the two zeros, giving content length 3 and eoc 2, 7 octets in
  // all.
  while (h + o + 2 <= avail) {
    const uint8_t *q = p + h + o;
    if (q[0] == 0 && q[1] == 0) {
      *contentLen = o;
      *eoc = 2;
      return h;
    }
    uint32_t innerLen = 0, innerEoc = 0;
    uint32_t ih = measure(q, &innerLen, avail - h - o, &innerEoc, depth + 1);
    if (ih == 0) return h;
    // Summed in 64 bits, because an inner length near 0xFFFFFFFF plus its header would wrap in 32
    // and slip past the bound below.
    uint64_t whole = uint64_t(ih) + innerLen + innerEoc;
    // An empty indefinite element whose end was found reports eoc 2, so two zeros with the
    // indefinite form mean its end is unknown and the walk can't step over it.
    if (innerLen == 0 && innerEoc == 0 && BER_IsIndefinite(q, avail - h - o)) return h;  // unresolved
    if (whole > avail - h - o) return h;
    o += uint32_t(whole);
  }
  return h;
}

// Wipes the tags as well, so after a failed decode the template has to be filled in again before
// it is reused.
void clearFrom(DER_TemplateEntry *tmpl, int from, int count) {
  for (int i = from; i < count; i++) {
    tmpl[i].tag = 0;
    tmpl[i].element = nullptr;
    tmpl[i].length = 0;
  }
}

// Matches the children against the template in one pass, without copying: the entries point into
// elem, which must outlive them. Gives 0 on success, -1 for a wrong outer tag or a mandatory child
// with another tag, and -2 for a bad child or an early end.
int decodeChildren(DER_TemplateEntry *tmpl, int count, uint8_t outerTag, const uint8_t *elem,
                   uint32_t n) {
  if (elem == nullptr || n < 2 || elem[0] != outerTag) return -1;
  uint32_t contentLen = 0, eoc = 0;
  uint32_t h = BER_ElementLength(elem, &contentLen, n, &eoc);
  if (h == 0 || h > n) return -1;
  uint32_t remaining = n - h;
  // The content length only ever narrows the range, so a length claiming more than the buffer
  // holds doesn't extend the walk.
  if (contentLen != 0 && contentLen < remaining) remaining = contentLen;
  const uint8_t *cursor = elem + h;
  uint32_t oddCounter = 0;
  int r = 0;
  int i = 0;
  for (; i < count && r == 0 && remaining > 0; i++) {
    DER_TemplateEntry &e = tmpl[i];
    uint8_t at = *cursor;
    bool optional = (e.tag & DER_OPTIONAL) != 0;
    bool match;
    if (!optional) {
      // Leaves at once: entries matched earlier stay filled and later ones keep what the caller
      // put there, so a template isn't usable after -1.
      if (e.tag != DER_ANY_TAG && uint8_t(e.tag) != at) return -1;
      match = true;
    } else {
      match = uint8_t(e.tag) == at;
      if (!match && (at & 1)) {
        match = oddCounter == uint32_t(at & 0x1F);
        oddCounter++;
      }
    }
    // The cursor stays where it is, so the same child is tried against the next entry.
    if (!match) {
      e.element = nullptr;
      e.length = 0;
      continue;
    }
    uint32_t childLen = 0, childEoc = 0;
    uint32_t ch = BER_ElementLength(cursor, &childLen, remaining, &childEoc);
    uint64_t whole = uint64_t(ch) + childLen + childEoc;
    e.element = cursor;
    // Counts the whole element with header and end-of-contents octets, not just the content. A
    // child 02 01 05 gets length 3.
    e.length = (childLen + childEoc == 0) ? 0 : uint32_t(whole);
    // An unreadable, empty or overlong child stops the walk; its entry keeps the pointer but gets
    // length 0, and all later entries are cleared.
    if (ch == 0 || childLen == 0 || whole > remaining) {
      r = -2;
      clearFrom(tmpl, i + 1, count);
      e.length = 0;
      break;
    }
    cursor += whole;
    remaining -= uint32_t(whole);
  }
  if (r == 0) {
    // Entries left over: optional ones are simply absent, a mandatory one
    // means the element ended too early.
    for (int k = i; k < count; k++) {
      if (tmpl[k].tag & DER_OPTIONAL) {
        tmpl[k].element = nullptr;
        tmpl[k].length = 0;
      } else {
        r = -2;
        clearFrom(tmpl, k, count);
        break;
      }
    }
  }
  return r;
}

// Bit 0x20 of a tag marks content made of further elements. In the low five bits, all ones
// announce a tag number continued in more octets.
constexpr uint8_t kConstructed = 0x20;
constexpr uint8_t kHighTagNumber = 0x1F;

// Every element from p to end strict, constructed ones looked into.
bool strictWithin(const uint8_t *p, const uint8_t *end, int depth) {
  // DER_NextElement moves p and never lets an element pass end, so the loop finishes exactly at
  // end or fails. Empty content is strict.
  while (p < end) {
    uint8_t tag;
    const uint8_t *content;
    uint32_t contentLen;
    if (!DER_NextElement(&p, end, &tag, &content, &contentLen)) return false;
    if ((tag & kConstructed) != 0 &&
        (depth >= BER_MAX_NESTING || !strictWithin(content, content + contentLen, depth + 1)))
      return false;
  }
  return true;
}

} // namespace

// The outputs and *cur are written only on success. False stands for the end of input as well as
// for a malformed element, so a caller that must tell them apart compares *cur with end.
bool DER_NextElement(const uint8_t **cur, const uint8_t *end, uint8_t *tag, const uint8_t **content,
                     uint32_t *contentLen) {
  if (*cur == nullptr || *cur >= end || end - *cur < 2) return false;
  const uint8_t *p = *cur;
  uint32_t avail = uint32_t(end - p);
  // Tag numbers of 31 and above need several octets and are refused, which keeps the tag to the
  // one octet returned.
  if ((p[0] & kHighTagNumber) == kHighTagNumber) return false;
  uint32_t header = 2, len = p[1];
  if (len >= 0x80) {
    // The long form: one to four octets, no leading zero octet, and only
    // for lengths the short form cannot say (0x80 alone is indefinite).
    uint32_t n = len & 0x7F;
    if (n == 0 || n > 4 || avail < 2 + n || p[2] == 0) return false;
    len = 0;
    for (uint32_t k = 0; k < n; k++) len = (len << 8) | p[2 + k];
    // 81 7F is refused because 127 fits the short form, while 81 80 is the smallest long form
    // accepted.
    if (len < 0x80) return false;
    header += n;
  }
  // Added in 64 bits, since a four-octet length plus the header can exceed 32 bits.
  if (uint64_t(header) + len > avail) return false;
  *tag = p[0];
  *content = p + header;
  *contentLen = len;
  *cur = p + header + len;
  return true;
}

// Requires one element that fills len exactly, so 05 00 00 fails on its trailing octet. Only
// constructed elements are looked into; the content of primitive ones, such as an INTEGER's
// padding, isn't judged.
bool DER_IsStrict(const uint8_t *p, uint32_t len) {
  if (p == nullptr) return false;
  const uint8_t *cur = p, *end = p + len, *content;
  uint8_t tag;
  uint32_t contentLen;
  if (!DER_NextElement(&cur, end, &tag, &content, &contentLen) || cur != end) return false;
  return (tag & kConstructed) == 0 || strictWithin(content, content + contentLen, 1);
}

// The buffer must come from malloc, and only the len octets named are wiped, so pass the full size
// of the secret.
void S_Zfree(void *buf, size_t len) {
  if (buf == nullptr) return;
  CT_Wipe(buf, len);
  std::free(buf);
}

// Counts the tag, the first length octet and any further ones: content of 127 needs 2, 128 needs 3
// and 256 needs 4.
uint32_t DER_HeaderSize(uint32_t contentLen) {
  if (contentLen < 0x80) return 2;
  if (contentLen <= 0xFF) return 3;
  if (contentLen <= 0xFFFF) return 4;
  if (contentLen <= 0xFFFFFF) return 5;
  return 6;
}

// The caller provides at least DER_HeaderSize(contentLen) octets at buf; nothing is checked here.
uint32_t DER_WriteHeader(uint8_t *buf, uint8_t tag, uint32_t contentLen) {
  uint32_t h = DER_HeaderSize(contentLen);
  buf[0] = tag;
  if (h == 2) {
    buf[1] = uint8_t(contentLen);
    return h;
  }
  uint32_t n = h - 2;
  buf[1] = uint8_t(0x80 | n);
  // Most significant octet first: 300 is 0x012C, so n is 2 and the length is written as 82 01 2C.
  for (uint32_t k = 0; k < n; k++) buf[2 + k] = uint8_t(contentLen >> (8 * (n - 1 - k)));
  return h;
}

int DER_EncodeElement(uint8_t **out, uint32_t *outLen, uint8_t tag, const uint8_t *content,
                      uint32_t contentLen) {
  *out = nullptr;
  *outLen = 0;
  // NULL content gives an empty element whatever count was passed, so the copy below never reads
  // from NULL.
  if (content == nullptr) contentLen = 0;
  uint32_t h = DER_HeaderSize(contentLen);
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(h) + contentLen));
  if (buf == nullptr) return -1;
  DER_WriteHeader(buf, tag, contentLen);
  if (contentLen) std::memcpy(buf + h, content, contentLen);
  *out = buf;
  *outLen = h + contentLen;
  return 0;
}

int DER_EncodeInteger(uint8_t **out, uint32_t *outLen, uint8_t tag, int32_t value) {
  // Picks the shortest two's complement form: 127 takes one octet, 128 takes two (00 80) because
  // 80 alone would be -128.
  int n;
  if (value >= -128 && value <= 127)
    n = 1;
  else if (value >= -32768 && value <= 32767)
    n = 2;
  else if (value >= -8388608 && value <= 8388607)
    n = 3;
  else
    n = 4;
  uint8_t content[4];
  // The shifts work on the unsigned copy, so negative values split into octets in a well-defined
  // way.
  uint32_t u = uint32_t(value);
  for (int k = 0; k < n; k++) content[k] = uint8_t(u >> (8 * (n - 1 - k)));
  return DER_EncodeElement(out, outLen, tag, content, uint32_t(n));
}

int DER_EncodeConstructed(uint8_t **out, uint32_t *outLen, int kind,
                          std::initializer_list<DER_Part> parts) {
  *out = nullptr;
  *outLen = 0;
  uint64_t total = 0;
  for (const DER_Part &p : parts) {
    // The first NULL part ends the list, and anything after it is left out without an error. The
    // copy loop below must stop at the same part, or the size counted here would no longer fit.
    if (p.data == nullptr) break;
    total += p.length;
  }
  // Keeps total plus the largest header, 6 octets, within the 32 bits of *outLen.
  if (total > 0xFFFFFFF0u) return -1;
  // Kind 1 makes a SET, whose tag is one above that of SEQUENCE; any other kind makes a SEQUENCE.
  // The members of a SET are written in the order given, without sorting.
  uint8_t tag = uint8_t((kind == 1 ? 1 : 0) | DER_TAG_SEQUENCE);
  uint32_t h = DER_HeaderSize(uint32_t(total));
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(h) + size_t(total)));
  if (buf == nullptr) return -1;
  DER_WriteHeader(buf, tag, uint32_t(total));
  uint8_t *w = buf + h;
  for (const DER_Part &p : parts) {
    if (p.data == nullptr) break;
    if (p.length) std::memcpy(w, p.data, p.length);
    w += p.length;
  }
  *out = buf;
  *outLen = h + uint32_t(total);
  return 0;
}

// p points at the tag. Returns the header size with the tag included, or 0 when it can't be read.
// The length itself isn't compared with avail; that is left to the caller.
uint32_t BER_DecodeLength(const uint8_t *p, uint32_t avail, uint32_t *len) {
  *len = 0;
  if (p == nullptr || avail < 2) return 0;
  uint8_t first = p[1];
  if (first < 0x80) {
    *len = first;
    return 2;
  }
  // Leaves the length at 0, so callers need BER_IsIndefinite to tell this from an empty element.
  if (first == 0x80) return 2;
  uint32_t n = first & 0x7F;
  // More than four length octets wouldn't fit the 32-bit result.
  if (n > 4 || avail < 2 + n) return 0;
  uint32_t v = 0;
  for (uint32_t k = 0; k < n; k++) v = (v << 8) | p[2 + k];
  *len = v;
  return 2 + n;
}

bool BER_IsIndefinite(const uint8_t *p, uint32_t avail) {
  return p != nullptr && avail >= 2 && p[1] == 0x80;
}

uint32_t BER_ElementLength(const uint8_t *p, uint32_t *contentLen, uint32_t avail, uint32_t *eoc) {
  return measure(p, contentLen, avail, eoc, 0);
}

// The content returned points into p and excludes the end-of-contents octets of an indefinite
// element.
bool BER_ElementContent(const uint8_t *p, uint32_t len, const uint8_t **content,
                        uint32_t *contentLen) {
  uint32_t cl = 0, eoc = 0;
  uint32_t h = BER_ElementLength(p, &cl, len, &eoc);
  if (h == 0 || uint64_t(h) + cl > len) return false;
  *content = p + h;
  *contentLen = cl;
  return true;
}

int DER_DecodeSequence(DER_TemplateEntry *tmpl, int count, uint8_t baseTag, const uint8_t *elem,
                       uint32_t len) {
  // baseTag supplies extra tag bits; 0 asks for a plain SEQUENCE.
  return decodeChildren(tmpl, count, uint8_t(baseTag | DER_TAG_SEQUENCE), elem, len);
}

int DER_DecodeSet(DER_TemplateEntry *tmpl, int count, uint8_t baseTag, const uint8_t *elem,
                  uint32_t len) {
  return decodeChildren(tmpl, count, uint8_t(baseTag | DER_TAG_SET), elem, len);
}

// Returns 0 for anything it can't read, the same as for a stored zero, so a caller that needs the
// difference must check the element first.
int32_t DER_DecodeSmallInteger(const uint8_t *p, uint32_t avail) {
  if (p == nullptr || avail < 2 || p[0] != DER_TAG_INTEGER) return 0;
  uint32_t n = p[1];
  if (n == 0 || n > 127 || avail < 2 + n) return 0;
  uint32_t v = 0;
  for (uint32_t k = 0; k < n; k++) {
    // A further octet would push significant bits out of v, so the value is pinned instead: 01 00
    // 00 00 00 gives 0x7FFFFFFF. Leading zero octets don't trigger this.
    if ((v >> 24) != 0) return int32_t(v) < 0 ? -1 : 0x7FFFFFFF;
    v = (v << 8) | p[2 + k];
  }
  return int32_t(v);
}
