// Name constraints on their own, with constraints and names built here in
// DER: the matching rule of each form at its edges, and the constraints
// and names the check does not process (which refuse the path).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "x509nc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every structure below is built from the inside out with this, so a length is taken only after
// its content is complete. Content must stay within 255 bytes, because the long form written here
// has room for one length octet.
Bytes tlv(uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else {
    // DER wants the shortest length form: 127 bytes are announced as 7F, while 200 bytes need 81
    // C8, where 81 says that one length octet follows.
    out.push_back(0x81);
    out.push_back(uint8_t(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
// The parts are joined in argument order with no header of their own, so the caller decides the
// DER order and wraps the result in tlv.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A Name of single-attribute RDNs: (last OID byte of 2.5.4.x, string tag, value).
struct Rdn {
  uint8_t attr;
  uint8_t stringTag;
  std::string value;
};
// RDNs are encoded in the order given, which matters because directory constraints compare from
// the front. {0x06, 0x13, "US"} becomes 31 0B 30 09 06 03 55 04 06 13 02 55 53: a SET holding one
// SEQUENCE of OID and value.
Bytes name(std::initializer_list<Rdn> rdns) {
  Bytes body;
  for (const Rdn &r : rdns) {
    Bytes ava = tlv(0x30, cat({tlv(0x06, {0x55, 0x04, r.attr}), tlv(r.stringTag, text(r.value))}));
    Bytes set = tlv(0x31, ava);
    body.insert(body.end(), set.begin(), set.end());
  }
  return tlv(0x30, body);
}

// The GeneralName tags are context-specific and replace the string's own tag, so the same helpers
// serve both for constraint bases and for alternative names.
Bytes dns(const std::string &s) { return tlv(0x82, text(s)); }
Bytes mail(const std::string &s) { return tlv(0x81, text(s)); }
Bytes ip(const Bytes &b) { return tlv(0x87, b); }
// A Name is a CHOICE, which cannot be tagged implicitly, so A4 is constructed and wraps the
// complete Name with its own 30 header.
Bytes dir(const Bytes &n) { return tlv(0xA4, n); }
Bytes uri(const std::string &s) { return tlv(0x86, text(s)); }

// The bytes in rest follow the base unchanged. They carry an encoded minimum (tag 80) or maximum
// (tag 81), and left empty they give the plain subtree that can be processed.
Bytes subtree(const Bytes &base, const Bytes &rest = {}) { return tlv(0x30, cat({base, rest})); }
Bytes constraints(const std::vector<Bytes> &permitted, const std::vector<Bytes> &excluded) {
  Bytes body;
  auto add = [&](uint8_t tag, const std::vector<Bytes> &trees) {
    // An empty list leaves its field out altogether instead of encoding an empty A0 or A1, so {}
    // means that this side sets no limit.
    if (trees.empty()) return;
    Bytes all;
    for (const Bytes &t : trees) all.insert(all.end(), t.begin(), t.end());
    Bytes part = tlv(tag, all);
    body.insert(body.end(), part.begin(), part.end());
  };
  // Permitted has to precede excluded in the encoding. The reversed order tested further down is
  // therefore put together by hand.
  add(0xA0, permitted);
  add(0xA1, excluded);
  return tlv(0x30, body);
}
Bytes altNames(std::initializer_list<Bytes> names) { return tlv(0x30, cat(names)); }

// Directory constraints apply to this subject even when a case has no alternative names. It
// carries no emailAddress, so mail constraints find nothing in it.
const Bytes kSubject = name({{0x06, 0x13, "US"}, {0x0A, 0x13, "Trust"}, {0x03, 0x13, "leaf"}});

// A null alt is passed as a null pointer with length 0, meaning that the certificate has no
// alternative names.
int check(const Bytes &nc, const Bytes &subject, const Bytes *alt) {
  return X509_CheckNameConstraints(nc.data(), uint32_t(nc.size()), subject.data(), uint32_t(subject.size()),
                                   alt ? alt->data() : nullptr, alt ? uint32_t(alt->size()) : 0);
}

TEST(NameConstraints, MatchingRulesOfEachForm) {
  const Bytes v4Net = {10, 0, 0, 0, 255, 0, 0, 0};
  // Sixteen address bytes and sixteen mask bytes: 2001:db8::/32.
  const Bytes v6Net = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes v6In = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The cases come in near pairs that differ in one property. A DNS base must match at a label
  // boundary, so notgood.example is outside good.example, and an excluded subtree wins over a
  // permitted one that also holds the name. An IPv4 name fails when only an IPv6 net is permitted,
  // since both belong to one form.
  const struct {
    const char *what;
    Bytes nc;
    Bytes alt;  // empty: no alternative names
    int result;
  } cases[] = {
      {"dns: the name itself", constraints({subtree(dns("good.example"))}, {}), altNames({dns("good.example")}), X509_NC_WITHIN},
      {"dns: a name below, any case", constraints({subtree(dns("good.example"))}, {}), altNames({dns("A.B.GOOD.Example")}), X509_NC_WITHIN},
      {"dns: a name that only ends alike", constraints({subtree(dns("good.example"))}, {}), altNames({dns("notgood.example")}), X509_NC_VIOLATED},
      {"dns: a dotted base holds only names below", constraints({subtree(dns(".good.example"))}, {}), altNames({dns("good.example")}), X509_NC_VIOLATED},
      {"dns: one name of two outside", constraints({subtree(dns("good.example"))}, {}), altNames({dns("a.good.example"), dns("evil.example")}), X509_NC_VIOLATED},
      {"dns: excluded below permitted", constraints({subtree(dns("good.example"))}, {subtree(dns("bad.good.example"))}), altNames({dns("x.bad.good.example")}), X509_NC_VIOLATED},
      {"dns: other forms are not bound", constraints({subtree(dns("good.example"))}, {}), altNames({mail("a@evil.example"), uri("http://evil.example/")}), X509_NC_WITHIN},
      {"mail: a mailbox", constraints({subtree(mail("boss@good.example"))}, {}), altNames({mail("boss@GOOD.example")}), X509_NC_WITHIN},
      {"mail: a mailbox's local part as it is", constraints({subtree(mail("boss@good.example"))}, {}), altNames({mail("Boss@good.example")}), X509_NC_VIOLATED},
      {"mail: a host", constraints({subtree(mail("good.example"))}, {}), altNames({mail("a@good.example")}), X509_NC_WITHIN},
      {"mail: a host is not its domain", constraints({subtree(mail("good.example"))}, {}), altNames({mail("a@mail.good.example")}), X509_NC_VIOLATED},
      {"mail: a domain", constraints({subtree(mail(".good.example"))}, {}), altNames({mail("a@mail.good.example")}), X509_NC_WITHIN},
      {"mail: no mail name at all", constraints({}, {subtree(mail("evil.example"))}), {}, X509_NC_WITHIN},
      {"ip: inside the v4 net", constraints({subtree(ip(v4Net))}, {}), altNames({ip({10, 200, 1, 1})}), X509_NC_WITHIN},
      {"ip: outside the v4 net", constraints({subtree(ip(v4Net))}, {}), altNames({ip({11, 0, 0, 1})}), X509_NC_VIOLATED},
      {"ip: v6 inside the v6 net", constraints({subtree(ip(v6Net))}, {}), altNames({ip(v6In)}), X509_NC_WITHIN},
      {"ip: v4 against a v6 net only", constraints({subtree(ip(v6Net))}, {}), altNames({ip({10, 0, 0, 1})}), X509_NC_VIOLATED},
      {"directory: the subject below the base", constraints({subtree(dir(name({{0x06, 0x13, "US"}, {0x0A, 0x13, "Trust"}})))}, {}), {}, X509_NC_WITHIN},
      {"directory: another string type, case and blanks", constraints({subtree(dir(name({{0x06, 0x13, "US"}, {0x0A, 0x0C, "  trust "}})))}, {}), {}, X509_NC_WITHIN},
      {"directory: excluded whatever the string type",
       constraints({}, {subtree(dir(name({{0x06, 0x0C, "us"}, {0x0A, 0x0C, "TRUST"}})))}), {}, X509_NC_VIOLATED},
      {"directory: another organization", constraints({subtree(dir(name({{0x06, 0x13, "US"}, {0x0A, 0x13, "Other"}})))}, {}), {}, X509_NC_VIOLATED},
      {"directory: the whole name as the base", constraints({subtree(dir(kSubject))}, {}), {}, X509_NC_WITHIN},
      {"directory: a base longer than the name",
       constraints({subtree(dir(name({{0x06, 0x13, "US"}, {0x0A, 0x13, "Trust"}, {0x03, 0x13, "leaf"}, {0x0B, 0x13, "unit"}})))}, {}),
       {}, X509_NC_VIOLATED},
      {"directory: an alternative directory name outside",
       constraints({subtree(dir(name({{0x06, 0x13, "US"}})))}, {}), altNames({dir(name({{0x06, 0x13, "FR"}}))}), X509_NC_VIOLATED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // An empty alt is turned into null here, because zero bytes would not be a readable SEQUENCE.
    EXPECT_EQ(check(c.nc, kSubject, c.alt.empty() ? nullptr : &c.alt), c.result);
  }
  // The subject's emailAddress (1.2.840.113549.1.9.1, IA5String) stands for
  // the alternative names it does not have.
  Bytes emailAva = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}),
                                  tlv(0x16, text("a@evil.example"))}));
  // Built by hand because name() only writes OIDs under 2.5.4, and emailAddress lies outside that
  // arc.
  Bytes withEmail = tlv(0x30, cat({tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x06}), tlv(0x13, text("US"))}))),
                                   tlv(0x31, emailAva)}));
  Bytes excludeEvil = constraints({}, {subtree(mail("evil.example"))});
  EXPECT_EQ(check(excludeEvil, withEmail, nullptr), X509_NC_VIOLATED);
  // A single DNS name is enough to switch off the fallback to the subject's address: the same
  // subject and constraint now pass, although no mail name was supplied.
  Bytes alt = altNames({dns("www.good.example")});
  EXPECT_EQ(check(excludeEvil, withEmail, &alt), X509_NC_WITHIN);
}

// What the check does not process refuses the path: a constraint of
// another form, a minimum or maximum distance, unreadable bytes, and names
// that would match no subtree at all.
TEST(NameConstraints, WhatIsNotProcessedRefuses) {
  // This name lies below good.example, so where that is the permitted base a refusal must come
  // from the unprocessed part and not from a mismatch.
  const Bytes good = altNames({dns("www.good.example")});
  // Malformed names are paired with excluded subtrees on purpose: treating them as a mere
  // non-match would let them through. In the overlong length case 81 10 correctly counts the 16
  // bytes after it, so only the form of the length is wrong.
  const struct {
    const char *what;
    Bytes nc;
    Bytes alt;
  } cases[] = {
      {"a URI constraint", constraints({subtree(uri(".good.example"))}, {}), good},
      {"an otherName constraint", constraints({subtree(tlv(0xA0, cat({tlv(0x06, {0x2B, 0x06}), tlv(0xA0, tlv(0x05, {}))})))}, {}), good},
      {"a minimum of 1", constraints({subtree(dns("good.example"), tlv(0x80, {0x01}))}, {}), good},
      {"a maximum", constraints({subtree(dns("good.example"), tlv(0x81, {0x02}))}, {}), good},
      {"an IP base of five bytes", constraints({}, {subtree(ip({10, 0, 0, 0, 255}))}), good},
      {"excluded before permitted", cat({tlv(0x30, cat({tlv(0xA1, subtree(dns("a.example"))), tlv(0xA0, subtree(dns("b.example")))}))}), good},
      {"a length in more octets than it needs", Bytes{0x30, 0x81, 0x10, 0xA0, 0x0E, 0x30, 0x0C, 0x82, 0x0A, 'g', 'o', 'o', 'd', '.', 'e', 'x', 'a', 'm', 'p'}, good},
      {"an IP name of five bytes under an excluded net", constraints({}, {subtree(ip({10, 0, 0, 0, 255, 0, 0, 0}))}), altNames({ip({10, 0, 0, 1, 1})})},
      {"a mailbox without a host", constraints({}, {subtree(mail("evil.example"))}), altNames({mail("nobody")})},
      {"alternative names that are not a SEQUENCE", constraints({subtree(dns("good.example"))}, {}), tlv(0x31, dns("www.good.example"))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The result must be UNPROCESSED and not just any refusal, which keeps these cases apart from
    // names that were compared and found outside.
    EXPECT_EQ(check(c.nc, kSubject, &c.alt), X509_NC_UNPROCESSED);
  }
  // Null constraints of length 0 count as unreadable, not as an absence of limits.
  EXPECT_EQ(X509_CheckNameConstraints(nullptr, 0, kSubject.data(), uint32_t(kSubject.size()), nullptr, 0),
            X509_NC_UNPROCESSED);
}

}  // namespace
