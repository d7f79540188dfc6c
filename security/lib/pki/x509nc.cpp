// Name constraints: the subtrees of an authority's nameConstraints, the
// names of a certificate by form, and the matching rules of RFC 5280
// 4.2.1.10 for directory names (RDN by RDN from the first), DNS names (the
// name or any name below it), mail addresses (a mailbox, a host, or any host
// in a domain) and IP addresses (address and mask).
#include "x509nc.h"

#include <string>
#include <string_view>
#include <vector>

#include "der.h"

namespace {

// GeneralName choices by their context tags.
constexpr uint8_t kTagRfc822 = 0x81;
constexpr uint8_t kTagDns = 0x82;
constexpr uint8_t kTagDirectory = 0xA4;  // [4] EXPLICIT Name
constexpr uint8_t kTagIp = 0x87;
constexpr uint8_t kTagPermitted = 0xA0;
constexpr uint8_t kTagExcluded = 0xA1;
constexpr uint8_t kTagMinimum = 0x80;
// pkcs-9 emailAddress 1.2.840.113549.1.9.1.
constexpr uint8_t kOidEmailAddress[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
constexpr uint8_t kTagIA5 = 0x16;

struct Name {
  uint8_t form;  // the GeneralName tag
  std::string_view value;  // content; for a directory name the whole Name element
};

struct Subtrees {
  std::vector<Name> permitted, excluded;
};

std::string_view view(const uint8_t *p, uint32_t n) { return {reinterpret_cast<const char *>(p), n}; }
const uint8_t *bytes(std::string_view v) { return reinterpret_cast<const uint8_t *>(v.data()); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool endsIgnoringCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && sameIgnoringCase(s.substr(s.size() - tail.size()), tail);
}

// The content of the one SEQUENCE that the len bytes at p are, as the
// range [*body, *end).
bool sequenceBody(const uint8_t *p, size_t len, const uint8_t **body, const uint8_t **end) {
  const uint8_t *cur = p, *stop = p + len;
  uint8_t tag;
  uint32_t bodyLen;
  if (!DER_NextElement(&cur, stop, &tag, body, &bodyLen) || tag != DER_TAG_SEQUENCE || cur != stop) return false;
  *end = *body + bodyLen;
  return true;
}

// A name's base GeneralName: its form and value. A directory name's value is
// the Name inside the explicit tag.
bool generalName(uint8_t tag, const uint8_t *content, uint32_t len, Name *out) {
  if (tag != kTagDirectory) {
    *out = {tag, view(content, len)};
    return true;
  }
  const uint8_t *cur = content, *inner;
  uint8_t innerTag;
  uint32_t innerLen;
  if (!DER_NextElement(&cur, content + len, &innerTag, &inner, &innerLen) || innerTag != DER_TAG_SEQUENCE ||
      cur != content + len)
    return false;
  *out = {tag, view(content, len)};
  return true;
}

bool knownForm(uint8_t tag) {
  return tag == kTagRfc822 || tag == kTagDns || tag == kTagDirectory || tag == kTagIp;
}

// GeneralSubtrees: each a SEQUENCE of a base name, with neither minimum nor
// maximum beyond the default (a minimum of 0 is taken).
bool readSubtrees(const uint8_t *p, uint32_t len, std::vector<Name> *out) {
  const uint8_t *cur = p, *end = p + len;
  while (cur < end) {
    uint8_t tag;
    const uint8_t *tree, *base;
    uint32_t treeLen, baseLen;
    if (!DER_NextElement(&cur, end, &tag, &tree, &treeLen) || tag != DER_TAG_SEQUENCE) return false;
    const uint8_t *in = tree, *inEnd = tree + treeLen;
    if (!DER_NextElement(&in, inEnd, &tag, &base, &baseLen) || !knownForm(tag)) return false;
    Name n{};
    if (!generalName(tag, base, baseLen, &n)) return false;
    if (in < inEnd) {
      uint8_t mTag;
      const uint8_t *m;
      uint32_t mLen;
      if (!DER_NextElement(&in, inEnd, &mTag, &m, &mLen) || mTag != kTagMinimum || mLen != 1 || m[0] != 0)
        return false;
    }
    if (in != inEnd) return false;  // a maximum, or anything else
    if (n.form == kTagIp && n.value.size() != 8 && n.value.size() != 32) return false;
    out->push_back(n);
  }
  return true;
}

bool readConstraints(const uint8_t *p, uint32_t len, Subtrees *out) {
  const uint8_t *in, *inEnd;
  if (!sequenceBody(p, len, &in, &inEnd)) return false;
  uint8_t tag, last = 0;
  while (in < inEnd) {
    const uint8_t *trees;
    uint32_t treesLen;
    if (!DER_NextElement(&in, inEnd, &tag, &trees, &treesLen)) return false;
    if (tag == kTagPermitted && last == 0) {
      if (!readSubtrees(trees, treesLen, &out->permitted)) return false;
    } else if (tag == kTagExcluded && last != kTagExcluded) {
      if (!readSubtrees(trees, treesLen, &out->excluded)) return false;
    } else {
      return false;
    }
    last = tag;
  }
  return true;
}

// The RDNs of a Name, each the content of its SET.
bool rdns(std::string_view name, std::vector<std::string_view> *out) {
  const uint8_t *in, *inEnd;
  if (!sequenceBody(bytes(name), name.size(), &in, &inEnd)) return false;
  while (in < inEnd) {
    uint8_t tag;
    const uint8_t *set;
    uint32_t setLen;
    if (!DER_NextElement(&in, inEnd, &tag, &set, &setLen) || tag != DER_TAG_SET) return false;
    out->push_back(view(set, setLen));
  }
  return true;
}

bool isText(uint8_t tag) {
  return tag == 0x0C || tag == 0x13 || tag == 0x14 || tag == kTagIA5 || tag == 0x1A;  // UTF8, Printable, T61, IA5, Visible
}

// A text value for comparison: no leading or trailing blanks, runs of
// blanks as one, ASCII letters in lower case.
std::string foldText(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += lower(c);
  }
  return out;
}

// Two attribute values: texts of any string type compared folded,
// everything else byte for byte under the same tag.
bool sameValue(uint8_t tagA, std::string_view a, uint8_t tagB, std::string_view b) {
  if (isText(tagA) && isText(tagB)) return foldText(a) == foldText(b);
  return tagA == tagB && a == b;
}

// Two RDNs: the same attributes in the same order with equal values. false
// also when either cannot be read.
bool sameRdn(std::string_view a, std::string_view b) {
  const uint8_t *ca = bytes(a), *ea = ca + a.size(), *cb = bytes(b), *eb = cb + b.size();
  while (ca < ea && cb < eb) {
    uint8_t tag;
    const uint8_t *avaA, *avaB;
    uint32_t lenA, lenB;
    if (!DER_NextElement(&ca, ea, &tag, &avaA, &lenA) || tag != DER_TAG_SEQUENCE ||
        !DER_NextElement(&cb, eb, &tag, &avaB, &lenB) || tag != DER_TAG_SEQUENCE)
      return false;
    const uint8_t *ia = avaA, *ib = avaB, *oidA, *oidB, *valA, *valB;
    uint32_t oidLenA, oidLenB, valLenA, valLenB;
    uint8_t tagA, tagB;
    if (!DER_NextElement(&ia, avaA + lenA, &tag, &oidA, &oidLenA) || tag != DER_TAG_OID ||
        !DER_NextElement(&ib, avaB + lenB, &tag, &oidB, &oidLenB) || tag != DER_TAG_OID ||
        !DER_NextElement(&ia, avaA + lenA, &tagA, &valA, &valLenA) ||
        !DER_NextElement(&ib, avaB + lenB, &tagB, &valB, &valLenB))
      return false;
    if (view(oidA, oidLenA) != view(oidB, oidLenB) ||
        !sameValue(tagA, view(valA, valLenA), tagB, view(valB, valLenB)))
      return false;
  }
  return ca == ea && cb == eb;
}

// A directory name lies within a base when the base's RDNs begin it.
bool directoryWithin(std::string_view base, std::string_view name) {
  std::vector<std::string_view> b, n;
  if (!rdns(base, &b) || !rdns(name, &n) || b.size() > n.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (!sameRdn(b[i], n[i])) return false;
  return true;
}

// A DNS name within a base: the name itself or one below it; a base that
// begins with a dot stands for the names below it only. An empty base holds
// every name.
bool dnsWithin(std::string_view base, std::string_view name) {
  if (base.empty()) return true;
  if (base.front() == '.') return name.size() > base.size() && endsIgnoringCase(name, base);
  if (sameIgnoringCase(name, base)) return true;
  return name.size() > base.size() && endsIgnoringCase(name, base) && name[name.size() - base.size() - 1] == '.';
}

// A mailbox within a base: the same mailbox (the part before the @ as it
// is, the host in any case), a host that is the base, or, for a base that
// begins with a dot, any host in that domain.
bool mailWithin(std::string_view base, std::string_view name) {
  size_t at = name.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view host = name.substr(at + 1);
  size_t baseAt = base.rfind('@');
  if (baseAt != std::string_view::npos)
    return baseAt == at && base.substr(0, at) == name.substr(0, at) && sameIgnoringCase(base.substr(at + 1), host);
  if (!base.empty() && base.front() == '.') return host.size() > base.size() && endsIgnoringCase(host, base);
  return sameIgnoringCase(host, base);
}

// An address within a base of address and mask of the same family.
bool ipWithin(std::string_view base, std::string_view name) {
  size_t n = name.size();
  if (base.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i)
    if (((uint8_t(name[i]) ^ uint8_t(base[i])) & uint8_t(base[n + i])) != 0) return false;
  return true;
}

bool within(const Name &base, const Name &name) {
  switch (base.form) {
  case kTagDirectory: return directoryWithin(base.value, name.value);
  case kTagDns: return dnsWithin(base.value, name.value);
  case kTagRfc822: return mailWithin(base.value, name.value);
  default: return ipWithin(base.value, name.value);
  }
}

// The certificate's names of the processed forms: the subject (unless it
// is empty) and the alternative names, or, without alternative names, the
// subject's emailAddress attributes as mail names.
bool namesOf(const uint8_t *subject, uint32_t subjectLen, const uint8_t *altNames, uint32_t altNamesLen,
             std::vector<Name> *out) {
  std::vector<std::string_view> subjectRdns;
  if (subject == nullptr || !rdns(view(subject, subjectLen), &subjectRdns)) return false;
  if (!subjectRdns.empty()) out->push_back({kTagDirectory, view(subject, subjectLen)});
  if (altNames != nullptr) {
    const uint8_t *in, *inEnd;
    if (!sequenceBody(altNames, altNamesLen, &in, &inEnd)) return false;
    while (in < inEnd) {
      uint8_t tag;
      const uint8_t *content;
      uint32_t contentLen;
      if (!DER_NextElement(&in, inEnd, &tag, &content, &contentLen)) return false;
      if (!knownForm(tag)) continue;  // no constraint of another form is taken
      Name n{};
      if (!generalName(tag, content, contentLen, &n)) return false;
      // An address of neither family, or a mailbox without a host, would
      // match no subtree and so slip past an excluded one: not processed.
      if (tag == kTagIp && n.value.size() != 4 && n.value.size() != 16) return false;
      if (tag == kTagRfc822 && n.value.find('@') == std::string_view::npos) return false;
      out->push_back(n);
    }
    return true;
  }
  for (std::string_view rdn : subjectRdns) {
    const uint8_t *cur = bytes(rdn), *end = cur + rdn.size();
    while (cur < end) {
      uint8_t tag;
      const uint8_t *ava, *oid, *value;
      uint32_t avaLen, oidLen, valueLen;
      if (!DER_NextElement(&cur, end, &tag, &ava, &avaLen) || tag != DER_TAG_SEQUENCE) return false;
      const uint8_t *in = ava;
      if (!DER_NextElement(&in, ava + avaLen, &tag, &oid, &oidLen) || tag != DER_TAG_OID ||
          !DER_NextElement(&in, ava + avaLen, &tag, &value, &valueLen))
        return false;
      if (view(oid, oidLen) == view(kOidEmailAddress, sizeof kOidEmailAddress) && tag == kTagIA5)
        out->push_back({kTagRfc822, view(value, valueLen)});
    }
  }
  return true;
}

}  // namespace

int X509_CheckNameConstraints(const uint8_t *constraints, uint32_t constraintsLen, const uint8_t *subject,
                              uint32_t subjectLen, const uint8_t *altNames, uint32_t altNamesLen) {
  Subtrees trees;
  std::vector<Name> names;
  if (constraints == nullptr || !readConstraints(constraints, constraintsLen, &trees) ||
      !namesOf(subject, subjectLen, altNames, altNamesLen, &names))
    return X509_NC_UNPROCESSED;
  for (const Name &name : names) {
    // Permitted subtrees of a form bind every name of that form.
    bool bound = false, inside = false;
    for (const Name &base : trees.permitted) {
      if (base.form != name.form) continue;
      bound = true;
      inside = inside || within(base, name);
    }
    if (bound && !inside) return X509_NC_VIOLATED;
    for (const Name &base : trees.excluded)
      if (base.form == name.form && within(base, name)) return X509_NC_VIOLATED;
  }
  return X509_NC_WITHIN;
}
