// Option negotiation: the truth table, range intersections, the choice per
// kind, the merge with a base, the checks, the resolution into protection
// parameters, and whole negotiations through HTAddCryptoOpToReq in both
// roles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host_support.h"
#include "shcodes.h"
#include "shttpinfo.h"

namespace {

// An entry written with both of these bounds sets no limit on key size, so intersecting it with
// another range leaves that other range as it is.
constexpr int32_t kLow = kRangeLow, kHigh = kRangeHigh;

class Negotiation : public ::testing::Test {
 protected:
  // Runs before each test, so the host hooks are in place before any record is made or any failure
  // is reported. The tests read those reports and set the mode word through the same host.
  void SetUp() override { wshost::install(); }
};

// The function is not symmetric. Own optional against a silent peer gives "could", but own silent
// against an optional peer gives "no". Only a requirement can fail: it does so when the opposite
// side refuses the item or does not mention it.
TEST_F(Negotiation, TruthTable) {
  const int32_t N = kTruthNo, Y = kTruthYes, C = kTruthCould, F = kTruthFailed;
  // rows: own not mentioned, optional, required, refused;
  // columns: other not mentioned, optional, required, refused.
  const int32_t expected[4][4] = {{N, N, F, N}, {C, C, Y, N}, {F, Y, Y, F}, {N, N, F, N}};
  // The loop counters are passed as the option values themselves, so the rows and columns of the
  // table must follow the numeric order of the values 0 to 3.
  for (int own = 0; own < 4; ++own)
    for (int other = 0; other < 4; ++other)
      EXPECT_EQ(opt_truth(own, other), expected[own][other]) << own << "/" << other;
}

// One item of the content kind, own in direction 0 against the other side's
// direction 1.
struct RangeCase {
  const char *what;
  DefEntry own, other;
  int rc;
  // Compared only when rc is 0, so the failing row can leave these four at 0.
  int32_t item, min, max, truth;
};

// The agreed range runs from the larger minimum to the smaller maximum, after each side's bounds
// are put in order: 2 to 40 against 30 to 128 gives 30 to 40. A single shared value, as in 40 to
// 40, still counts as agreement. With no overlap, a "could" falls back to "no" with item 0 and
// open bounds, while a "yes" fails the negotiation with a code that carries the kind.
TEST_F(Negotiation, RangeIntersections) {
  const RangeCase cases[] = {
      {"both unbounded", {kOptOptional, kLow, kHigh}, {kOptRequired, kLow, kHigh}, 0,
       kItemRc2Cbc, kLow, kHigh, kTruthYes},
      {"overlap", {kOptOptional, 2, 40}, {kOptRequired, 30, 128}, 0, kItemRc2Cbc, 30, 40, kTruthYes},
      {"unordered bounds", {kOptOptional, 40, 2}, {kOptRequired, 128, 30}, 0, kItemRc2Cbc, 30, 40,
       kTruthYes},
      {"one side unbounded", {kOptOptional, 2, 40}, {kOptOptional, kLow, kHigh}, 0, kItemRc2Cbc, 2,
       40, kTruthCould},
      {"could apart becomes no", {kOptOptional, 2, 40}, {kOptOptional, 128, 128}, 0, 0, kLow, kHigh,
       kTruthNo},
      {"yes apart fails the kind", {kOptRequired, 2, 40}, {kOptOptional, 128, 128},
       kShttpRangeFailedBase + kKindContent, 0, 0, 0, 0},
      {"touching bounds", {kOptOptional, 2, 40}, {kOptRequired, 40, 90}, 0, kItemRc2Cbc, 40, 40,
       kTruthYes},
  };
  for (const RangeCase &c : cases) {
    // Both blocks start zeroed, which means "not mentioned" for each item, so no entry takes part
    // unless it is set below.
    defblock own{}, other{};
    own.e[kItemRc2Cbc][0] = c.own;
    other.e[kItemRc2Cbc][1] = c.other;
    // Everything else agreed, so that only this kind decides.
    for (int item : {kItemPkcs7, kItemSign})
      for (int d = 0; d < 2; ++d) own.e[item][d] = other.e[item][d] = {kOptRequired, kLow, kHigh};
    optresult r{};
    // The other side's block comes first and our own second. Swapping them would compare the wrong
    // directions, because own direction 0 is matched with the other's direction 1.
    EXPECT_EQ(optresult_negotiate_into(&other, &own, &r), c.rc) << c.what;
    if (c.rc != 0) continue;
    const OptChoice &got = r.c[kKindContent][0];
    EXPECT_EQ(got.item, c.item) << c.what;
    EXPECT_EQ(got.min, c.min) << c.what;
    EXPECT_EQ(got.max, c.max) << c.what;
    EXPECT_EQ(got.truth, c.truth) << c.what;
  }
}

// A "yes" wins over a "could" whatever their order. RSA-MD5 is optional for us and required by the
// peer, which makes it "yes", so it is taken although RSA-MD2 is also offered.
TEST_F(Negotiation, ChoiceTakesFirstYesThenCouldThenNo) {
  defblock own{}, other{};
  own.e[kItemRsaMd2][0] = {kOptOptional, kLow, kHigh};   // could
  own.e[kItemRsaMd5][0] = {kOptOptional, kLow, kHigh};
  other.e[kItemRsaMd5][1] = {kOptRequired, kLow, kHigh};  // yes
  optresult r{};
  // This succeeds although no privacy domain is set on either side. Negotiation accepts a kind
  // that ends in "no"; a missing domain is rejected later, by optresult_check.
  ASSERT_EQ(optresult_negotiate_into(&other, &own, &r), 0);
  EXPECT_EQ(r.c[kKindDigest][0].item, kItemRsaMd5);
  EXPECT_EQ(r.c[kKindDigest][0].truth, kTruthYes);
  // Direction 1: nothing mentioned, so "no" with item 0 for kinds 1 to 7 …
  EXPECT_EQ(r.c[kKindDigest][1].item, 0);
  EXPECT_EQ(r.c[kKindDigest][1].truth, kTruthNo);
  // … while kinds 8 to 10 keep their item with the "no".
  EXPECT_EQ(r.c[kKindEncrypt][1].item, kItemEncrypt);
  EXPECT_EQ(r.c[kKindEncrypt][1].truth, kTruthNo);
  // Kind 0 has no items to choose from, yet negotiation fills its slot with "yes" rather than
  // leaving it zero.
  EXPECT_EQ(r.c[0][0].truth, kTruthYes);
}

TEST_F(Negotiation, RequiredDigestRefusedFailsItsKindEvenWithAnAlternative) {
  // Both blocks are copies, so the changes below do not reach the process-wide defaults.
  defblock own = shttp_library_defaults();
  defblock other = shttp_assumed_peer();
  // Required against refused is "failed" in the truth table. That ends the whole kind, so RSA-MD2,
  // optional on both sides, is not used as a substitute.
  own.e[kItemRsaMd5][0] = {kOptRequired, kLow, kHigh};
  other.e[kItemRsaMd5][1] = {kOptRefused, kLow, kHigh};
  other.e[kItemRsaMd2][1] = {kOptOptional, kLow, kHigh};
  optresult *r = nullptr;
  EXPECT_EQ(optresult_negotiate(&other, &own, &r), -9984);
  // On failure the caller gets no result object, so there is nothing to release.
  EXPECT_EQ(r, nullptr);
  ASSERT_EQ(wshost::host().reports.size(), 1u);
  // The report number is the return code plus 10206: -9984 + 10206 = 222.
  EXPECT_EQ(wshost::host().reports[0].text, "#222");
}

// A merge works by group and direction. Once the given block mentions one item of a group, base
// items of that group that were required become optional, so that they cannot clash with the new
// choice. A group the given block leaves out is copied as it stands.
TEST_F(Negotiation, MergeKeepsUnmentionedGroupsAndLowersRequired) {
  defblock base{}, given{};
  base.e[kItemRsaMd2][0] = {kOptRequired, 1, 2};
  base.e[kItemRsaMd5][0] = {kOptRefused, kLow, kHigh};
  base.e[kItemDesCbc][0] = {kOptRequired, kLow, kHigh};
  base.e[kItemSign][1] = {kOptRequired, kLow, kHigh};
  base.e[kItemEncrypt][1] = {kOptRequired, kLow, kHigh};
  given.e[kItemRsaMd5][0] = {kOptOptional, 3, 4};
  given.e[kItemAuth][1] = {kOptOptional, kLow, kHigh};
  defblock out;
  defblock_merge(&given, &base, &out);
  EXPECT_EQ(out.e[kItemRsaMd2][0].value, kOptOptional);  // lowered
  // Lowering changes only the value; the base range of 1 to 2 is kept.
  EXPECT_EQ(out.e[kItemRsaMd2][0].min, 1);
  EXPECT_EQ(out.e[kItemRsaMd5][0].min, 3);                // given
  EXPECT_EQ(out.e[kItemDesCbc][0].value, kOptRequired);   // group not mentioned
  // Items 30 to 32 are one group: AUTH mentioned lowers SIGN and ENCRYPT.
  EXPECT_EQ(out.e[kItemSign][1].value, kOptOptional);
  EXPECT_EQ(out.e[kItemEncrypt][1].value, kOptOptional);
}

// PEM needs a signature and excludes encryption. The check also edits the result: a signature that
// only "could" happen is raised to "yes", so callers must use the result as it is after the check.
TEST_F(Negotiation, ChecksOnThePemDomain) {
  struct Case {
    int32_t sign, encrypt;
    int rc;
    int32_t signAfter;
  };
  const Case cases[] = {{kTruthNo, kTruthNo, kShttpPemNoSign, kTruthNo},
                        {kTruthCould, kTruthNo, 0, kTruthYes},
                        {kTruthYes, kTruthYes, kShttpPemWithEncrypt, kTruthYes}};
  for (const Case &c : cases) {
    // A fresh copy for each case, because optresult_check may change what it is given.
    optresult r = shttp_default_result();
    for (int d = 0; d < 2; ++d) {
      r.c[kKindDomain][d] = {kItemPem, kLow, kHigh, kTruthYes};
      r.c[kKindSign][d].truth = c.sign;
      r.c[kKindEncrypt][d].truth = c.encrypt;
    }
    EXPECT_EQ(optresult_check(&r), c.rc);
    EXPECT_EQ(r.c[kKindSign][0].truth, c.signAfter);
  }
  optresult none = shttp_default_result();
  // Only direction 1 loses its domain here, which shows that one direction without a domain is
  // enough to fail.
  none.c[kKindDomain][1].item = 0;
  EXPECT_EQ(optresult_check(&none), kShttpNoPrivacyDomain);
}

// Only direction 0 is filled in for each case, since that is the direction the protection
// parameters are taken from. The output fields are checked after failures too, which fixes how far
// the resolution gets before it stops.
TEST_F(Negotiation, ResolutionIntoProtectionParameters) {
  struct Case {
    const char *what;
    int32_t domain, sign, encrypt, cipher, cipherMax, digest;
    intptr_t capability;
    int rc;
    intptr_t contentType, protection, rc2Bits, cipherCode, digestCode;
  };
  // For PKCS7 the protection value is 1 for encryption, 2 for signing and 3 for both, while signed
  // PEM gives 1. When both are "could", the capability decides: 1 selects encryption, 0 selects
  // signing. The cipher fields stay 0 without encryption and the digest code stays 0 without a
  // signature. A bad cipher or digest is noticed only after the protection has been stored, but a
  // missing capability before it.
  const Case cases[] = {
      {"PKCS7 sign only", kItemPkcs7, kTruthYes, kTruthNo, kItemRc2Cbc, 40, kItemRsaMd5, 0, 0, 2, 2, 0, 0, 5},
      {"RC2 at 40 bits", kItemPkcs7, kTruthNo, kTruthYes, kItemRc2Cbc, 40, kItemRsaMd2, 1, 0, 2, 1, 40, 130, 0},
      {"RC2 at 128 bits", kItemPkcs7, kTruthYes, kTruthYes, kItemRc2Cbc, 128, kItemRsaMd2, 1, 0, 2, 3, 128, 1538, 4},
      {"RC2 unbounded takes the default", kItemPkcs7, kTruthNo, kTruthYes, kItemRc2Cbc, kHigh, kItemRsaMd2, 1, 0, 2, 1, 40, 130, 0},
      {"DES", kItemPkcs7, kTruthNo, kTruthYes, kItemDesCbc, kHigh, 0, 1, 0, 2, 1, 0, 1, 0},
      {"both could, capable", kItemPkcs7, kTruthCould, kTruthCould, kItemDesCbc, kHigh, 0, 1, 0, 2, 1, 0, 1, 0},
      {"both could, not capable", kItemPkcs7, kTruthCould, kTruthCould, 0, 0, kItemRsaMd2, 0, 0, 2, 2, 0, 0, 4},
      {"could sign", kItemPkcs7, kTruthCould, kTruthNo, 0, 0, kItemRsaMd5, 0, 0, 2, 2, 0, 0, 5},
      {"neither", kItemPkcs7, kTruthNo, kTruthNo, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0},
      {"encrypt without capability", kItemPkcs7, kTruthNo, kTruthYes, kItemDesCbc, 0, 0, 0, kShttpNotCapable, 2, 0, 0, 0, 0},
      {"PEM unsigned", kItemPem, kTruthNo, kTruthNo, 0, 0, 0, 0, kShttpPemUnsigned, 1, 0, 0, 0, 0},
      {"PEM signed", kItemPem, kTruthYes, kTruthNo, 0, 0, kItemRsaMd2, 0, 0, 1, 1, 0, 0, 4},
      {"other cipher", kItemPkcs7, kTruthNo, kTruthYes, 22, 0, 0, 1, kShttpBadCipher, 2, 1, 0, 0, 0},
      {"other digest", kItemPkcs7, kTruthYes, kTruthNo, 0, 0, 14, 0, kShttpBadDigest, 2, 2, 0, 0, 0},
      {"no domain", 0, kTruthYes, kTruthNo, 0, 0, 0, 0, kShttpNoPrivacyDomain, 2, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    wshost::Record rec;
    rec->capability = c.capability;
    // A reference, not a copy: the assignments below must land in the record that is resolved.
    optresult &r = rec->result;
    r = shttp_default_result();
    r.c[kKindDomain][0].item = c.domain;
    r.c[kKindSign][0].truth = c.sign;
    r.c[kKindEncrypt][0].truth = c.encrypt;
    // The upper bound becomes the RC2 key size. A maximum of 40 gives 40 bits and code 130, 128
    // gives code 1538, and an open maximum falls back to 40 bits.
    r.c[kKindContent][0] = {c.cipher, 2, c.cipherMax, kTruthYes};
    r.c[kKindDigest][0].item = c.digest;
    EXPECT_EQ(shttp_resolve_protection(rec.r), c.rc) << c.what;
    EXPECT_EQ(rec->contentType, c.contentType) << c.what;
    EXPECT_EQ(rec->protection, c.protection) << c.what;
    EXPECT_EQ(rec->rc2Bits, c.rc2Bits) << c.what;
    EXPECT_EQ(rec->cipherCode, c.cipherCode) << c.what;
    EXPECT_EQ(rec->digestCode, c.digestCode) << c.what;
    // Expected in the failing cases as well, so the message kind does not depend on the resolution
    // succeeding.
    EXPECT_EQ(rec->messageKind, 3) << c.what;
  }
}

TEST_F(Negotiation, NewRecordStartsFromTheDefaults) {
  // Set before the record is created, because a new record takes its mode from the host at that
  // point.
  wshost::host().modeWord = 5;
  wshost::Record rec;
  ASSERT_NE(rec.r, nullptr);
  EXPECT_EQ(rec->transferEncoding, -1);
  EXPECT_EQ(rec->contentType, 2);
  EXPECT_EQ(rec->mode, 5);
  EXPECT_EQ(std::memcmp(&rec->own, &shttp_library_defaults(), sizeof(defblock)), 0);
  wshost::Request request(rec.r);
  // The result is written to the record attached to the request, not returned.
  optresult_defaults(&request);
  EXPECT_EQ(std::memcmp(&rec->result, &shttp_default_result(), sizeof(optresult)), 0);
}

TEST_F(Negotiation, OriginatorAgainstAnnouncedOptions) {
  wshost::Record rec;
  // The peer requires encryption below. With the capability left unset, the negotiation would end
  // in kShttpNotCapable, as the next test shows.
  rec->capability = 1;
  wshost::Request request(rec.r);
  const char *announced =
      "SHTTP-Symmetric-Content-Algorithms: recv-required=RC2-CBC[40-2]\n"
      "SHTTP-Message-Digest-Algorithms: recv-optional=RSA-MD5\n"
      "SHTTP-Privacy-Enhancements: recv-required=encrypt\n";
  // What the peer requires for receiving meets what we offer for originating. The peer's
  // RC2-CBC[40-2] is read as 2 to 40, and required against our optional entry gives "yes".
  ASSERT_EQ(HTAddCryptoOpToReq(&request, announced), 0);
  EXPECT_EQ(rec->negotiationState, kNegotiationDone);
  const optresult &r = rec->result;
  EXPECT_EQ(r.c[kKindDomain][0].item, kItemPkcs7);
  EXPECT_EQ(r.c[kKindContent][0].item, kItemRc2Cbc);
  EXPECT_EQ(r.c[kKindContent][0].min, 2);
  EXPECT_EQ(r.c[kKindContent][0].max, 40);
  EXPECT_EQ(r.c[kKindContent][0].truth, kTruthYes);
  // The peer is silent on RSA-MD2: its empty entry meets no key size of
  // ours, so MD2 drops to "no" and RSA-MD5 is the first "could".
  EXPECT_EQ(r.c[kKindDigest][0].item, kItemRsaMd5);
  EXPECT_EQ(r.c[kKindDigest][0].truth, kTruthCould);
  EXPECT_EQ(r.c[kKindEncrypt][0].truth, kTruthYes);
  EXPECT_EQ(r.c[kKindSign][0].truth, kTruthCould);
  // The announced options are kept, merged over the assumed ones.
  EXPECT_EQ(rec->peerAnnounced.e[kItemRc2Cbc][1].value, kOptRequired);
  // The announced text does not mention this item, so its value comes from the assumed peer
  // through the merge.
  EXPECT_EQ(rec->peerAnnounced.e[kItemInband][1].value, kOptOptional);
  // "SIGN" could beside "ENCRYPT" yes: encrypt only.
  ASSERT_EQ(shttp_resolve_protection(rec.r), 0);
  EXPECT_EQ(rec->protection, 1);
  // Encryption with RC2 at a maximum of 40 bits gives 130. The digest code stays 0 because nothing
  // is signed.
  EXPECT_EQ(rec->cipherCode, 130);
  EXPECT_EQ(rec->digestCode, 0);
}

TEST_F(Negotiation, OriginatorWithoutCapabilityRefusesRequiredEncryption) {
  wshost::Record rec;
  wshost::Request request(rec.r);
  EXPECT_EQ(HTAddCryptoOpToReq(&request, "SHTTP-Privacy-Enhancements: recv-required=encrypt"),
            kShttpNotCapable);
  // The failed attempt is recorded but does not block the request, which is negotiated again
  // below.
  EXPECT_EQ(rec->negotiationState, kNegotiationAttempted);
  // Without a text the peer is taken to want signed messages only.
  ASSERT_EQ(HTAddCryptoOpToReq(&request, nullptr), 0);
  EXPECT_EQ(rec->result.c[kKindSign][0].truth, kTruthYes);
  EXPECT_EQ(rec->result.c[kKindEncrypt][0].truth, kTruthCould);
  ASSERT_EQ(shttp_resolve_protection(rec.r), 0);
  // A definite signature beside encryption that is merely possible resolves to signing alone.
  EXPECT_EQ(rec->protection, 2);
  // Own options now require what was agreed for receiving.
  EXPECT_EQ(rec->own.e[kItemPkcs7][1].value, kOptOptional);
}

TEST_F(Negotiation, OriginatorWithBadTextKeepsItsEarlierResult) {
  wshost::Record rec;
  rec->capability = 1;
  wshost::Request request(rec.r);
  ASSERT_EQ(HTAddCryptoOpToReq(&request, nullptr), 0);
  // Copied, so that the comparison after the failed call can show whether any byte of the result
  // moved.
  optresult before = rec->result;
  EXPECT_EQ(HTAddCryptoOpToReq(&request, "SHTTP-Bogus: orig-required=x"), kShttpUnknownOption);
  EXPECT_EQ(std::memcmp(&before, &rec->result, sizeof before), 0);
  // The state describes the latest attempt. It drops back from done although the earlier result is
  // still in place, so the state alone does not tell whether a result exists.
  EXPECT_EQ(rec->negotiationState, kNegotiationAttempted);
}

// Direction 1 of the result is written back into direction 1 of our own options. A "yes" becomes
// required and the rest of its kind is cleared, while a "no" becomes refused.
TEST_F(Negotiation, ResultNarrowsOwnOptions) {
  optresult r = shttp_default_result();
  r.c[kKindDigest][1] = {kItemRsaMd5, kLow, kHigh, kTruthYes};
  r.c[kKindContent][1] = {kItemRc2Cbc, 8, 8, kTruthYes};
  r.c[kKindEncrypt][1] = {kItemEncrypt, kLow, kHigh, kTruthNo};
  // The other side's direction 0 is the counterpart of our direction 1, so its demands are set
  // there.
  defblock other{};
  other.e[kItemDesCbc][0] = {kOptRequired, kLow, kHigh};  // comes before RC2-CBC
  other.e[kItemPem][0] = {kOptRefused, kLow, kHigh};
  defblock own = shttp_library_defaults();
  defblock_from_result(&r, &other, &own);
  EXPECT_EQ(own.e[kItemRsaMd5][1].value, kOptRequired);
  EXPECT_EQ(own.e[kItemRsaMd2][1].value, 0);          // cleared: MD5 is the one kept
  EXPECT_EQ(own.e[kItemEncrypt][1].value, kOptRefused);
  // PEM refused by the other side, but PKCS7 (agreed) is the one kept.
  EXPECT_EQ(own.e[kItemPkcs7][1].value, kOptRequired);
  EXPECT_EQ(own.e[kItemPem][1].value, 0);
  EXPECT_EQ(own.e[kItemDesCbc][1].value, kOptRequired);  // first required of its kind
  EXPECT_EQ(own.e[kItemRc2Cbc][1].value, 0);
  EXPECT_EQ(own.e[kItemRsaMd2][0].value, kOptOptional);  // direction 0 untouched
}

// The block records what a received message showed, without judging it. The PEM row ends with both
// SIGN and ENCRYPT required, a pair that optresult_check rejects.
TEST_F(Negotiation, MessageDerivedOptions) {
  struct Case {
    const char *what;
    intptr_t domain, flags, bits, cipher, digest;
    int requiredDomain, requiredDigest, requiredCipher;
    int32_t sign, encrypt;
  };
  const Case cases[] = {
      {"PKCS-7 signed MD5", 2, 2, 0, 0, 5, kItemPkcs7, kItemRsaMd5, 0, kOptRequired, kOptRefused},
      {"PKCS-7 encrypted RC2", 2, 1, 40, 2, 0, kItemPkcs7, 0, kItemRc2Cbc, kOptRefused, kOptRequired},
      {"PEM sign and encrypt DES", 1, 3, 0, 1, 4, kItemPem, kItemRsaMd2, kItemDesCbc, kOptRequired, kOptRequired},
      {"signed with an unknown digest", 2, 2, 0, 0, 9, kItemPkcs7, 0, 0, kOptRefused, kOptRequired},
      {"plain", 2, 0, 0, 0, 0, kItemPkcs7, 0, 0, kOptRefused, kOptRefused},
  };
  for (const Case &c : cases) {
    wshost::Record rec;
    rec->privacyDomain = c.domain;
    rec->msgFlags = c.flags;
    rec->msgKeyBits = c.bits;
    rec->msgCipher = c.cipher;
    rec->msgDigest = c.digest;
    defblock b{};
    defblock_from_message(&b, rec.r);
    // Items 1 to 3 are the privacy domains: the one the message used is required and the others
    // are refused.
    for (int item = 1; item <= 3; ++item)
      EXPECT_EQ(b.e[item][0].value, item == c.requiredDomain ? kOptRequired : kOptRefused) << c.what;
    if (c.requiredDigest) {
      EXPECT_EQ(b.e[c.requiredDigest][0].value, kOptRequired) << c.what;
    }
    if (c.requiredCipher) {
      EXPECT_EQ(b.e[c.requiredCipher][0].value, kOptRequired) << c.what;
    }
    // The key size of the message fixes both bounds, so 40 bits becomes the range 40 to 40.
    if (c.requiredCipher == kItemRc2Cbc) {
      EXPECT_EQ(b.e[kItemRc2Cbc][0].min, c.bits);
      EXPECT_EQ(b.e[kItemRc2Cbc][0].max, c.bits);
    }
    EXPECT_EQ(b.e[kItemSign][0].value, c.sign) << c.what;
    EXPECT_EQ(b.e[kItemEncrypt][0].value, c.encrypt) << c.what;
    EXPECT_EQ(b.e[kItemAuth][0].value, kOptRefused) << c.what;
  }
}

TEST_F(Negotiation, ReplierAnswersWhatTheMessageShowed) {
  wshost::host().modeWord = 1;
  wshost::Record rec;
  rec->capabilityReply = 1;
  // With no option text, these message fields are the only source for the peer's wishes: PKCS-7,
  // signed and encrypted, RC2 at 40 bits, MD5.
  rec->privacyDomain = kPrivacyPkcs7;
  rec->msgFlags = 3;
  rec->msgKeyBits = 40;
  rec->msgCipher = 2;
  rec->msgDigest = 5;
  wshost::Request request(rec.r);
  ASSERT_EQ(HTAddCryptoOpToReq(&request, nullptr), 0);
  EXPECT_EQ(rec->peerDerived, 1);
  const optresult &r = rec->result;
  EXPECT_EQ(r.c[kKindDomain][0].item, kItemPkcs7);
  EXPECT_EQ(r.c[kKindDigest][0].item, kItemRsaMd5);
  EXPECT_EQ(r.c[kKindContent][0].item, kItemRc2Cbc);
  EXPECT_EQ(r.c[kKindContent][0].max, 40);
  EXPECT_EQ(r.c[kKindSign][1].truth, kTruthYes);
  EXPECT_EQ(r.c[kKindDigest][1].item, kItemRsaMd5);
  ASSERT_EQ(shttp_resolve_protection(rec.r), 0);
  // The reply is encrypted only, although the message was also signed.
  EXPECT_EQ(rec->protection, 1);
  EXPECT_EQ(rec->cipherCode, 130);

  // A given text is clamped to the defaults and checked; an item the
  // library does not offer fails.
  EXPECT_EQ(HTAddCryptoOpToReq(&request, "SHTTP-Message-Digest-Algorithms: recv-required=NIST-SHS"),
            -9984);
}

// The check narrows the caller's block in place: 1 to 128 against the default 2 to 40 leaves 2 to
// 40.
TEST_F(Negotiation, GivenOptionsAreClampedToTheDefaults) {
  defblock given{};
  given.e[kItemRc2Cbc][0] = {kOptRequired, 1, 128};
  EXPECT_EQ(defblock_check_given(&given), 0);
  EXPECT_EQ(given.e[kItemRc2Cbc][0].min, 2);
  EXPECT_EQ(given.e[kItemRc2Cbc][0].max, 40);
  // Refusing an item gives "no" unless the opposite side requires it, so a block that refuses
  // these domains in direction 0 still passes.
  defblock refused{};
  refused.e[kItemPkcs7][0] = {kOptRefused, kLow, kHigh};
  refused.e[kItemPem][0] = {kOptRefused, kLow, kHigh};
  refused.e[kItemPkcs7][1] = {kOptRequired, kLow, kHigh};
  EXPECT_EQ(defblock_check_given(&refused), 0);
  defblock impossible{};
  impossible.e[kItemSign][1] = {kOptRequired, kLow, kHigh};
  impossible.e[kItemSign][0] = {kOptRequired, kLow, kHigh};
  impossible.e[14][1] = {kOptRequired, kLow, kHigh};  // NIST-SHS is not offered
  EXPECT_EQ(defblock_check_given(&impossible), -9984);
}

}  // namespace
