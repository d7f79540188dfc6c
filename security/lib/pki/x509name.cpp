// Distinguished names as text: parses RFC 1485 style text into a DER Name
// (last RDN of the text first, AVAs of an RDN ordered by attribute rank),
// writes a Name back as text, and searches a Name for attributes. Owns no
// state; never reads outside the Name it is given, never nests deeper than
// kMaxListDepth and never writes more attribute records than it is allowed.
#include "x509name.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "der.h"

namespace {

struct AttrLabel {
  const char *label;
  uint8_t oidLast;  // OID 2.5.4.x is stored as 55 04 x
  int rank;
  bool t61Allowed;
};

constexpr AttrLabel kLabels[] = {
    {"CN", 3, 1, true}, {"OU", 11, 2, true}, {"O", 10, 3, true}, {"L", 7, 4, true},
    {"PC", 17, 5, true}, {"ST", 8, 6, true}, {"C", 6, 7, false},
};
constexpr uint8_t kOidPrefix0 = 0x55;
constexpr uint8_t kOidPrefix1 = 0x04;
constexpr size_t kCountryMax = 2;
// Nested lists inside an RDN are a curiosity of old encoders; a few levels
// are plenty and bound the recursion on hostile input.
constexpr int kMaxListDepth = 4;

const AttrLabel *labelByText(std::string_view label) {
  for (const AttrLabel &l : kLabels)
    if (label == l.label) return &l;
  return nullptr;
}

// The label of a 2.5.4.x attribute, or NULL for any other OID.
const char *labelByOid(const uint8_t *oid, uint32_t len) {
  if (len != 3 || oid[0] != kOidPrefix0 || oid[1] != kOidPrefix1) return nullptr;
  for (const AttrLabel &l : kLabels)
    if (oid[2] == l.oidLast) return l.label;
  return nullptr;
}

bool isPrintableChar(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr(" '()+,-./:=?", c) != nullptr && c != '\0';
}

bool isPrintable(std::string_view v) {
  for (char c : v)
    if (!isPrintableChar(uint8_t(c))) return false;
  return true;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Length of the next piece of text up to and including the first separator
// that is not between double quotes (or the whole text when there is none).
// 0, or -1 for a quote that is not closed before the separator is reached.
int findSeparator(std::string_view t, char sep, size_t *pieceLen) {
  // One pass: a separator inside a pair of quotes does not count; a quote
  // left open before the first separator that counts is an error.
  bool quoted = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '"') {
      quoted = !quoted;
    } else if (t[i] == sep && !quoted) {
      *pieceLen = i + 1;
      return 0;
    }
  }
  if (quoted) return -1;
  *pieceLen = t.size();
  return 0;
}

// Splits text at unquoted separators; the separators are dropped.
int splitAt(std::string_view t, char sep, std::vector<std::string_view> *pieces) {
  size_t pos = 0;
  do {
    size_t len = 0;
    if (findSeparator(t.substr(pos), sep, &len) != 0) return -1;
    std::string_view piece = t.substr(pos, len);
    if (!piece.empty() && piece.back() == sep) piece.remove_suffix(1);
    pieces->push_back(piece);
    pos += len;
    if (len > 0 && t[pos - 1] == sep && pos == t.size()) pieces->push_back(std::string_view());
  } while (pos < t.size());
  return 0;
}

// An encoded element owned by the lists below.
struct Encoded {
  int rank = 0;
  uint8_t *der = nullptr;
  uint32_t len = 0;
};

struct EncodedList {
  std::vector<Encoded> items;
  ~EncodedList() {
    for (Encoded &e : items) std::free(e.der);
  }
  // Concatenates the items in order and wraps them as SEQUENCE (0) or SET (1).
  int wrap(int kind, uint8_t **out, uint32_t *outLen) const {
    size_t total = 0;
    for (const Encoded &e : items) total += e.len;
    std::vector<uint8_t> body;
    body.reserve(total);
    for (const Encoded &e : items) body.insert(body.end(), e.der, e.der + e.len);
    static const uint8_t kEmpty = 0;
    return DER_EncodeConstructed(out, outLen, kind,
                                 {{body.empty() ? &kEmpty : body.data(), uint32_t(body.size())}});
  }
};

int encodeAva(const AttrLabel &label, std::string_view value, uint8_t **out, uint32_t *outLen) {
  const uint8_t oid[3] = {kOidPrefix0, kOidPrefix1, label.oidLast};
  uint8_t tag = isPrintable(value) ? DER_TAG_PRINTABLE : DER_TAG_T61;
  uint8_t *oidDer = nullptr, *valDer = nullptr;
  uint32_t oidLen = 0, valLen = 0;
  int rc = X509_NAME_NO_MEMORY;
  if (DER_EncodeElement(&oidDer, &oidLen, DER_TAG_OID, oid, 3) == 0 &&
      DER_EncodeElement(&valDer, &valLen, tag, reinterpret_cast<const uint8_t *>(value.data()),
                        uint32_t(value.size())) == 0 &&
      DER_EncodeConstructed(out, outLen, 0, {{oidDer, oidLen}, {valDer, valLen}}) == 0)
    rc = 0;
  std::free(oidDer);
  std::free(valDer);
  return rc;
}

int parseAva(std::string_view text, Encoded *out) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return X509_NAME_NO_EQUALS;
  std::string_view labelText = trimSpaces(text.substr(0, eq));
  std::string value;
  for (char c : trimSpaces(text.substr(eq + 1)))
    if (c != '"') value.push_back(c);  // quotes only group; there is no escape
  const AttrLabel *label = labelByText(labelText);
  if (label == nullptr) return X509_NAME_BAD_QUOTE_SEMI;
  if (!label->t61Allowed && (!isPrintable(value) || value.size() > kCountryMax))
    return X509_NAME_BAD_COUNTRY;
  out->rank = label->rank;
  return encodeAva(*label, value, &out->der, &out->len);
}

int parseRdn(std::string_view text, uint8_t **out, uint32_t *outLen) {
  std::vector<std::string_view> parts;
  if (splitAt(text, '+', &parts) != 0) return X509_NAME_BAD_RDN;
  EncodedList list;
  for (std::string_view part : parts) {
    Encoded e;
    int rc = parseAva(part, &e);
    if (rc != 0) return rc;
    list.items.push_back(e);
  }
  // The attributes from the last to the first, then highest rank first; a
  // stable sort keeps equal ranks in that order.
  std::reverse(list.items.begin(), list.items.end());
  std::stable_sort(list.items.begin(), list.items.end(),
                   [](const Encoded &a, const Encoded &b) { return a.rank > b.rank; });
  return list.wrap(1, out, outLen) == 0 ? 0 : X509_NAME_NO_MEMORY;
}

// ---- DER to text ------------------------------------------------------

// Splits the content of a constructed element into its children, each with
// its tag and whole encoding. False when the element or a child overruns, or
// a child has no content; an indefinite-length child holding nothing but its
// end-of-contents octets passes only when emptyIndefiniteOk.
bool listChildren(const uint8_t *elem, uint32_t len, bool emptyIndefiniteOk,
                  std::vector<DER_TemplateEntry> *children) {
  children->clear();
  uint32_t content = 0, eoc = 0;
  uint32_t h = BER_ElementLength(elem, &content, len, &eoc);
  if (h == 0 || uint64_t(h) + content > len) return false;
  const uint8_t *p = elem + h;
  uint32_t rem = content;
  while (rem > 0) {
    uint32_t cl = 0, ce = 0;
    uint32_t ch = BER_ElementLength(p, &cl, rem, &ce);
    uint64_t whole = uint64_t(ch) + cl + ce;
    if (ch == 0 || whole > rem || cl + (emptyIndefiniteOk ? ce : 0) == 0) return false;
    children->push_back({p[0], p, uint32_t(whole)});
    p += whole;
    rem -= uint32_t(whole);
  }
  return true;
}

bool needsQuotes(std::string_view v) {
  if (v.empty()) return false;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return v.find_first_of(",+=\"<>#\r\n;") != std::string_view::npos;
}

int avaToText(const DER_TemplateEntry &oidChild, const DER_TemplateEntry &valueChild,
              std::string *out) {
  const uint8_t *oid = nullptr, *val = nullptr;
  uint32_t oidLen = 0, valLen = 0;
  if (!BER_ElementContent(oidChild.element, oidChild.length, &oid, &oidLen) || oidLen < 3)
    return -1;
  if (!BER_ElementContent(valueChild.element, valueChild.length, &val, &valLen)) return -1;
  std::string_view value(reinterpret_cast<const char *>(val), valLen);
  const char *label = labelByOid(oid, oidLen);
  std::string text;
  if (label) {
    text = label;
  } else {
    text = "OID {";
    for (uint32_t k = 0; k < oidLen; k++) {
      text += std::to_string(oid[k]);
      text += k + 1 < oidLen ? " " : "}";
    }
  }
  text += " =";
  if (label == nullptr) text += "#";
  if (label && std::strcmp(label, "C") != 0 && !isPrintable(value)) text += "<>";
  text += " ";
  if (needsQuotes(value)) {
    text += '"';
    text += value;
    text += '"';
  } else {
    text += value;
  }
  *out += text;
  return 0;
}

// An element of an RDN: an AVA when it has two children, a nested list when
// it has more.
int elementToText(const uint8_t *elem, uint32_t len, int depth, std::string *out) {
  std::vector<DER_TemplateEntry> children;
  if (!listChildren(elem, len, true, &children) || children.size() < 2) return -1;
  if (children.size() == 2) return avaToText(children[0], children[1], out);
  if (depth >= kMaxListDepth) return -1;
  for (size_t k = children.size(); k-- > 0;) {
    if (k + 1 < children.size()) *out += " + ";
    if (elementToText(children[k].element, children[k].length, depth + 1, out) != 0) return -1;
  }
  return 0;
}

int rdnToText(const uint8_t *elem, uint32_t len, std::string *out) {
  std::vector<DER_TemplateEntry> children;
  if (len < 1 || elem[0] != DER_TAG_SET) return -1;
  if (!listChildren(elem, len, false, &children) || children.empty()) return -1;
  for (size_t k = children.size(); k-- > 0;) {
    if (k + 1 < children.size()) *out += " + ";
    if (elementToText(children[k].element, children[k].length, 1, out) != 0) return -1;
  }
  return 0;
}

char *heapCopy(const uint8_t *data, uint32_t len) {
  char *s = static_cast<char *>(std::malloc(size_t(len) + 1));
  if (s == nullptr) return nullptr;
  if (len) std::memcpy(s, data, len);
  s[len] = '\0';
  return s;
}

// ---- attribute search --------------------------------------------------

// Reads one element header at p within [p, end): the short, 0x81 and 0x82
// length forms only. False when the tag differs or the element overruns.
bool readElement(const uint8_t *p, const uint8_t *end, uint8_t tag, const uint8_t **content,
                 uint32_t *contentLen, const uint8_t **next) {
  if (end - p < 2 || p[0] != tag) return false;
  uint32_t len, h;
  if (p[1] < 0x80) {
    len = p[1];
    h = 2;
  } else if (p[1] == 0x81) {
    if (end - p < 3) return false;
    len = p[2];
    h = 3;
  } else if (p[1] == 0x82) {
    if (end - p < 4) return false;
    len = (uint32_t(p[2]) << 8) | p[3];
    h = 4;
  } else {
    return false;
  }
  if (uint64_t(end - p) < uint64_t(h) + len) return false;
  *content = p + h;
  *contentLen = len;
  *next = p + h + len;
  return true;
}

// Reads a value element of any tag; same length forms.
bool readAnyElement(const uint8_t *p, const uint8_t *end, uint8_t *tag, const uint8_t **content,
                    uint32_t *contentLen, const uint8_t **next) {
  if (end - p < 1) return false;
  *tag = p[0];
  return readElement(p, end, p[0], content, contentLen, next);
}

// Walks every AVA of a Name; the visitor returns 0 to go on, 1 to stop, any
// other value to fail with it. Returns 0, -15 for a malformed Name, or the
// visitor's failure.
template <typename Visit>
int walkName(const uint8_t *name, uint32_t nameLen, Visit visit) {
  if (name == nullptr) return -15;
  const uint8_t *end = name + nameLen;
  const uint8_t *rdns, *after;
  uint32_t rdnsLen;
  if (!readElement(name, end, DER_TAG_SEQUENCE, &rdns, &rdnsLen, &after)) return -15;
  const uint8_t *rdnEnd = rdns + rdnsLen;
  for (const uint8_t *r = rdns; r < rdnEnd;) {
    const uint8_t *avas, *nextRdn;
    uint32_t avasLen;
    if (!readElement(r, rdnEnd, DER_TAG_SET, &avas, &avasLen, &nextRdn)) return -15;
    const uint8_t *avaEnd = avas + avasLen;
    bool firstInRdn = true;
    for (const uint8_t *a = avas; a < avaEnd;) {
      const uint8_t *ava, *nextAva, *oid, *afterOid, *val, *afterVal;
      uint32_t avaLen, oidLen, valLen;
      uint8_t valTag;
      if (!readElement(a, avaEnd, DER_TAG_SEQUENCE, &ava, &avaLen, &nextAva)) return -15;
      const uint8_t *e = ava + avaLen;
      if (!readElement(ava, e, DER_TAG_OID, &oid, &oidLen, &afterOid)) return -15;
      if (!readAnyElement(afterOid, e, &valTag, &val, &valLen, &afterVal)) return -15;
      int rc = visit(oid, oidLen, valTag, val, valLen, &firstInRdn);
      if (rc == 1) return 0;
      if (rc != 0) return rc;
      a = nextAva;
    }
    r = nextRdn;
  }
  return 0;
}

// The text of a name's attribute value for a summary: PrintableString,
// T61String, IA5String and UTF8String as they stand, BMPString (UCS-2) and
// UniversalString (UCS-4) as UTF-8. false for another type, a value that does
// not decode, and one holding a NUL (the text would end early and show a
// different name).
constexpr uint8_t kTagUtf8 = 0x0C;
constexpr uint8_t kTagIa5 = 0x16;
constexpr uint8_t kTagUniversal = 0x1C;
constexpr uint8_t kTagBmp = 0x1E;

void appendUtf8(std::string *out, uint32_t c) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xF0 | (c >> 18));
    *out += char(0x80 | ((c >> 12) & 0x3F));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

bool valueText(uint8_t tag, const uint8_t *v, uint32_t vl, std::string *out) {
  out->clear();
  switch (tag) {
  case DER_TAG_PRINTABLE:
  case DER_TAG_T61:
  case kTagIa5:
  case kTagUtf8:
    out->assign(reinterpret_cast<const char *>(v), vl);
    break;
  case kTagBmp:
  case kTagUniversal: {
    uint32_t width = tag == kTagBmp ? 2 : 4;
    if (vl % width != 0) return false;
    for (uint32_t i = 0; i < vl; i += width) {
      uint32_t c = 0;
      for (uint32_t k = 0; k < width; ++k) c = (c << 8) | v[i + k];
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
      appendUtf8(out, c);
    }
    break;
  }
  default:
    return false;
  }
  return out->find('\0') == std::string::npos;
}

bool sameArc(const uint8_t *oid, uint32_t oidLen, const uint8_t *want, uint32_t wantLen) {
  return oidLen == wantLen && wantLen >= 1 && std::memcmp(oid, want, wantLen - 1) == 0;
}

} // namespace

int X509_1485ToDER(uint8_t **der, uint32_t *derLen, const char *text) {
  *der = nullptr;
  *derLen = 0;
  if (text == nullptr) return 0;
  std::string copy(text);
  // Both ';' and ',' separate RDNs.
  for (size_t pos = 0; pos < copy.size() && copy.find(';', pos) != std::string::npos;) {
    size_t len = 0;
    if (findSeparator(std::string_view(copy).substr(pos), ';', &len) != 0)
      return X509_NAME_BAD_QUOTE_SEMI;
    if (copy[pos + len - 1] == ';') copy[pos + len - 1] = ',';
    pos += len;
  }
  std::vector<std::string_view> pieces;
  if (!copy.empty() && splitAt(copy, ',', &pieces) != 0) return X509_NAME_BAD_QUOTE_COMMA;
  EncodedList list;
  for (std::string_view piece : pieces) {
    Encoded e;
    int rc = parseRdn(piece, &e.der, &e.len);
    if (rc == X509_NAME_NO_MEMORY) return rc;
    if (rc != 0) return X509_NAME_BAD_RDN;
    list.items.push_back(e);
  }
  // The text names the RDNs from the last to the first.
  std::reverse(list.items.begin(), list.items.end());
  return list.wrap(0, der, derLen) == 0 ? 0 : X509_NAME_NO_MEMORY;
}

int X509_DERTo1485(const uint8_t *der, uint32_t derLen, char **text) {
  *text = nullptr;
  if (der == nullptr || derLen < 2 || der[0] != DER_TAG_SEQUENCE) return -1;
  std::vector<DER_TemplateEntry> rdns;
  if (!listChildren(der, derLen, false, &rdns)) return -1;
  if (rdns.empty()) return 0;
  std::string out;
  for (size_t k = rdns.size(); k-- > 0;) {
    if (k + 1 < rdns.size()) out += ", ";
    if (rdnToText(rdns[k].element, rdns[k].length, &out) != 0) return -1;
  }
  *text = heapCopy(reinterpret_cast<const uint8_t *>(out.data()), uint32_t(out.size()));
  return *text ? 0 : X509_NAME_NO_MEMORY;
}

void X509_FreeAttrRecords(X509_AttrRecord *records, int count) {
  if (records == nullptr) return;
  for (int k = 0; k < count; k++) {
    std::free(records[k].value);
    records[k] = X509_AttrRecord{};
  }
}

int FindAllAttrInName(X509_AttrRecord *records, int capacity, const uint8_t *name, uint32_t nameLen,
                      const uint8_t *oid, uint32_t oidLen) {
  int filled = 0;
  int rc = walkName(name, nameLen,
                    [&](const uint8_t *o, uint32_t ol, uint8_t tag, const uint8_t *v, uint32_t vl,
                        bool *) -> int {
                      if (!sameArc(o, ol, oid, oidLen)) return 0;
                      std::string text;
                      if (!valueText(tag, v, vl, &text)) return -15;
                      if (filled >= capacity) return -15;
                      char *copy = heapCopy(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
                      if (copy == nullptr) return -15;
                      records[filled].attr = o[ol - 1];
                      records[filled].value = copy;
                      filled++;
                      return 0;
                    });
  if (rc != 0) X509_FreeAttrRecords(records, filled);
  return rc;
}

char *X509_FindAttrInName(const uint8_t *name, uint32_t nameLen, const uint8_t *oid,
                          uint32_t oidLen) {
  char *found = nullptr;
  int rc = walkName(name, nameLen,
                    [&](const uint8_t *o, uint32_t ol, uint8_t tag, const uint8_t *v, uint32_t vl,
                        bool *firstInRdn) -> int {
                      if (ol != oidLen || std::memcmp(o, oid, oidLen) != 0) return 0;
                      if (!*firstInRdn) return 0;  // only the first such AVA of an RDN counts
                      *firstInRdn = false;
                      std::string text;
                      if (!valueText(tag, v, vl, &text)) return 0;
                      found = heapCopy(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
                      return 1;
                    });
  if (rc != 0) {
    std::free(found);
    return nullptr;
  }
  return found;
}
