// S-HTTP information record and option negotiation. The default result is
// process-wide and adjusted by the security state; records take a copy of
// the library defaults as their own options when they are made.
#include "shttpinfo.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "seccallbk.h"
#include "secmsg.h"
#include "secmsgs.h"
#include "shcodes.h"

// Settles how a message is protected, by matching two blocks of options, one for this side and one
// for the peer, item by item and for each of two directions. HTAddCryptoOpToReq builds the peer's
// block from given text, assumed options or the received message, negotiates a result and stores
// it in the request's record. shttp_resolve_protection then turns direction 0 of that result into
// protection, cipher and digest codes, so it has to run after a negotiation or after
// optresult_defaults. The library defaults and the default result are shared by the whole process
// and change with the security state; a record's own options don't follow later changes.
static_assert(offsetof(HTShttpInfo, preKeyAlgorithm) == 5 * sizeof(HWord));
// The asserts tie fields to fixed word positions in the record. A field added, removed or resized
// ahead of one of them stops the build instead of silently shifting what is read by position.
static_assert(offsetof(HTShttpInfo, outbandUser) == 15 * sizeof(HWord));
static_assert(offsetof(HTShttpInfo, errorText) == 22 * sizeof(HWord));
static_assert(offsetof(HTShttpInfo, msgFlags) == 29 * sizeof(HWord));
static_assert(offsetof(HTShttpInfo, capability) == 41 * sizeof(HWord));
static_assert(offsetof(HTShttpInfo, peerDerived) == 51 * sizeof(HWord));

namespace {

constexpr int kGroupCount = 8;  // kinds 1 to 7, then items 30 to 32 together
constexpr int kRc2BitsOffset = 224;
constexpr int kCipherCodeRc2Flag = 2;
constexpr int kCipherDes = 1;
constexpr int kCipherRc2 = 2;
constexpr int kDigestMd2 = 4;
constexpr int kDigestMd5 = 5;

// The last group spans sign, encrypt and auth, so defblock_merge treats a word about one of them
// as a word about all three.
int groupFirst(int group) { return group <= kKindHeader ? opt_kind_first(group) : kItemSign; }
int groupLast(int group) { return group <= kKindHeader ? opt_kind_last(group) : kItemAuth; }

bool unbounded(int32_t min, int32_t max) { return min == kRangeLow && max == kRangeHigh; }

optresult makeDefaultResult() {
  optresult r{};
  for (int d = 0; d < kOptDirections; ++d) {
    // Kinds start at 1, so slot 0 stands for no kind. It gets a fixed yes here and in
    // optresult_negotiate_into, which keeps both sorts of result alike.
    r.c[0][d] = {0, 0, 0, kTruthYes};
    auto set = [&](int kind, int item, int32_t truth, int32_t min = kRangeLow,
                   int32_t max = kRangeHigh) { r.c[kind][d] = {item, min, max, truth}; };
    set(kKindDomain, kItemPkcs7, kTruthYes);
    set(kKindCertificate, kItemX509, kTruthYes);
    set(kKindKeyExchange, kItemRsaKx, kTruthYes);
    set(kKindSignature, kItemRsaSig, kTruthYes);
    set(kKindDigest, kItemRsaMd2, kTruthYes);
    set(kKindContent, kItemRc2Cbc, kTruthYes, 2, 40);
    set(kKindHeader, kItemDesEcb, kTruthYes);
    set(kKindSign, kItemSign, kTruthYes);
    set(kKindEncrypt, kItemEncrypt, kTruthNo);
    set(kKindAuth, kItemAuth, kTruthNo);
  }
  return r;
}

// Built at the first call, so it doesn't depend on the start-up order of other files. The
// reference is writable: shttp_apply_security_state changes the signing entries in place, and
// optresult_defaults copies whatever stands here at that moment.
optresult &defaultResult() {
  static optresult r = makeDefaultResult();
  return r;
}

void orderRange(int32_t *min, int32_t *max) {
  if (*min > *max) std::swap(*min, *max);
}

// Truth and range of one item in direction d.
OptChoice itemChoice(const defblock &other, const defblock &mine, int item, int d) {
  // Directions are crossed: what this side states for direction 0 is matched with what the peer
  // states for direction 1, and the other way round.
  const DefEntry &x = mine.e[item][d];
  const DefEntry &y = other.e[item][1 - d];
  OptChoice c{item, kRangeLow, kRangeHigh, opt_truth(x.value, y.value)};
  // Ranges matter only where the values leave the item possible. For a refusal or a failure the
  // full range is returned unexamined.
  if (c.truth != kTruthYes && c.truth != kTruthCould) return c;
  if (unbounded(x.min, x.max) && unbounded(y.min, y.max)) return c;
  int32_t xmin = x.min, xmax = x.max, ymin = y.min, ymax = y.max;
  orderRange(&xmin, &xmax);
  orderRange(&ymin, &ymax);
  // Ranges that don't meet, such as 2 to 40 against 64 to 128, spoil the item. A plain yes becomes
  // a failure of the whole negotiation, while a could merely becomes a no, so another item may
  // still be chosen.
  if (xmax < ymin || ymax < xmin) {
    c.truth = c.truth == kTruthYes ? kTruthFailed : kTruthNo;
    c.item = -c.item;  // marks a failure of the ranges, not of the values
    return c;
  }
  // What remains is the overlap: 2 to 128 against 40 to 256 gives 40 to 128.
  c.min = std::max(xmin, ymin);
  c.max = std::min(xmax, ymax);
  return c;
}

// Picks one item per direction: the first with a yes, else the first with a could, else the first
// with a no. Within the same truth the lower item number wins. A single failed item ends the
// negotiation for the kind, even if another item would have fitted.
int negotiateKind(const defblock &other, const defblock &mine, int kind, optresult *r) {
  for (int d = 0; d < kOptDirections; ++d) {
    OptChoice firstYes{}, firstCould{}, firstNo{};
    for (int item = opt_kind_first(kind); item <= opt_kind_last(kind); ++item) {
      OptChoice c = itemChoice(other, mine, item, d);
      // The sign of the item tells the two causes apart, and the kind is added to the matching
      // base so that the error code names it.
      if (c.truth == kTruthFailed)
        return c.item < 0 ? kShttpRangeFailedBase + kind : kShttpKindFailedBase + kind;
      // Takes back the minus sign that itemChoice sets when ranges don't meet, since a no caused
      // that way stays in the running.
      c.item = item;
      OptChoice *slot = c.truth == kTruthYes ? &firstYes : c.truth == kTruthCould ? &firstCould : &firstNo;
      // A truth of 0 marks an empty slot, which works only as long as no truth constant has the
      // value 0.
      if (slot->truth == 0) *slot = c;
    }
    OptChoice chosen = firstYes.truth ? firstYes : firstCould.truth ? firstCould : firstNo;
    // With nothing agreed the range says nothing and is reset. For kinds up to kKindHeader the
    // item becomes 0, which optresult_check and shttp_resolve_protection read as no choice; sign,
    // encrypt and auth keep their item, because there the truth alone carries the answer.
    if (chosen.truth == kTruthNo) {
      chosen.min = kRangeLow;
      chosen.max = kRangeHigh;
      if (kind <= kKindHeader) chosen.item = 0;
    }
    r->c[kind][d] = chosen;
  }
  return 0;
}

int reportError(int code) { return shttp_error(code, nullptr); }

}  // namespace

// The request is treated as an array of words with the record pointer in one of them. The result
// can be null even for a real request, so callers test it.
HTShttpInfo *shttp_request_info(void *request) {
  return request ? static_cast<HTShttpInfo **>(request)[kRequestInfoWord] : nullptr;
}

const optresult &shttp_default_result() { return defaultResult(); }

// The reply capability counts only in reply mode; the general one counts in both.
bool shttp_capable(const HTShttpInfo *record) {
  return record->capability != 0 || (record->mode != 0 && record->capabilityReply != 0);
}

ShttpMessageCodes shttp_message_codes(const HTShttpInfo *record) {
  ShttpMessageCodes m{120, 100, 190};
  HWord domain = record->privacyDomain, flags = record->msgFlags;
  // The two domains read the flags differently. For PKCS #7 they are bits, 1 for encrypted and 2
  // for signed; for PEM they are a plain number, where 1 to 3 mean signed and 3 means encrypted
  // too. A value of 1 is thus encrypted in PKCS #7 but only signed in PEM.
  bool encrypted = (domain == kPrivacyPem && flags == 3) || (domain == kPrivacyPkcs7 && (flags & 1));
  bool isSigned = (domain == kPrivacyPem && flags >= 1 && flags <= 3) ||
                  (domain == kPrivacyPkcs7 && (flags & 2));
  if (encrypted) {
    // The low four bits name the cipher. The RC2 code made by shttp_resolve_protection carries a
    // key size above them: 130 & 15 is 2.
    switch (record->msgCipher & 15) {
      case 1: m.encryption = 121; break;
      case 2: m.encryption = 126; break;
      case 4: m.encryption = 127; break;
      default: m.encryption = 189; break;
    }
  }
  if (isSigned) {
    if (record->msgDigest >= 4 && record->msgDigest <= 7) m.signature = 101;
    else m.encryption = 119;
  }
  return m;
}

extern "C" HTShttpInfo *HTShttpInfo_new() {
  auto *r = static_cast<HTShttpInfo *>(std::calloc(1, sizeof(HTShttpInfo)));
  if (r == nullptr) {
    shttp_note_out_of_memory("shttpInfo_new", "HTSHTTP", __LINE__);
    return nullptr;
  }
  // Means that no encoding header has come yet. The zero left by calloc wouldn't do, since
  // checkDomainAndEncoding refuses 0 as an unknown encoding.
  r->transferEncoding = -1;
  r->contentType = 2;
  r->own = shttp_library_defaults();
  if (auto mode = sec_cb<SecCbIntFn>(kCbModeWord)) r->mode = mode();
  return r;
}

// Lays the given options over the base, group by group and direction by direction. If the given
// block mentions nothing in a group, the base stays as it is. Otherwise its entries win, and a
// base requirement it doesn't mention drops to optional: with RC2 required in the base and DES
// given as required, DES is required and RC2 optional. Without that step two items of one kind
// would both be demanded.
void defblock_merge(const defblock *given, const defblock *base, defblock *out) {
  // Collected in a local block and copied at the end, so out may be the same block as given or
  // base.
  defblock result{};
  for (int group = 1; group <= kGroupCount; ++group) {
    for (int d = 0; d < kOptDirections; ++d) {
      bool mentioned = false;
      for (int item = groupFirst(group); item <= groupLast(group); ++item)
        mentioned = mentioned || given->e[item][d].value != kOptNotMentioned;
      for (int item = groupFirst(group); item <= groupLast(group); ++item) {
        DefEntry e = base->e[item][d];
        if (mentioned) {
          if (given->e[item][d].value != kOptNotMentioned) e = given->e[item][d];
          else if (e.value == kOptRequired) e.value = kOptOptional;
        }
        result.e[item][d] = e;
      }
    }
  }
  *out = result;
}

// The table isn't symmetric. An optional item the peer doesn't mention could be used, but one that
// only the peer calls optional is a no. A requirement on either side fails unless the other side
// at least calls the item optional.
int32_t opt_truth(int32_t own, int32_t other) {
  static constexpr int32_t kTable[4][4] = {
      // other: not mentioned, optional, required, refused
      {kTruthNo, kTruthNo, kTruthFailed, kTruthNo},         // own not mentioned
      {kTruthCould, kTruthCould, kTruthYes, kTruthNo},      // own optional
      {kTruthFailed, kTruthYes, kTruthYes, kTruthFailed},   // own required
      {kTruthNo, kTruthNo, kTruthFailed, kTruthNo},         // own refused
  };
  // Guards the table lookup: a value outside 0 to 3 counts as a no instead of reading past the
  // table.
  if (own < 0 || own > 3 || other < 0 || other > 3) return kTruthNo;
  return kTable[own][other];
}

// Works on a local result and copies it out only when all kinds went through, so after a failure
// the caller's block still holds what it held before.
int optresult_negotiate_into(const defblock *other, const defblock *mine, optresult *result) {
  optresult r{};
  for (int d = 0; d < kOptDirections; ++d) r.c[0][d] = {0, 0, 0, kTruthYes};
  for (int kind = 1; kind <= kOptKinds; ++kind) {
    int rc = negotiateKind(*other, *mine, kind, &r);
    if (rc != 0) return reportError(rc);
  }
  *result = r;
  return 0;
}

// On success the caller owns the new block, which comes from calloc. On a failed negotiation it is
// freed and the caller's pointer set to null.
extern "C" int optresult_negotiate(const defblock *other, const defblock *mine, optresult **result) {
  if (other == nullptr || mine == nullptr || result == nullptr) return reportError(kShttpNoPrivacyDomain);
  *result = static_cast<optresult *>(std::calloc(1, sizeof(optresult)));
  if (*result == nullptr) return reportError(kSecMsgNoMemory);
  int rc = optresult_negotiate_into(other, mine, *result);
  if (rc != 0) {
    std::free(*result);
    *result = nullptr;
  }
  return rc;
}

// Checks what single kinds can't show: a domain must have been agreed in both directions, and PEM
// comes with signing and without a firm yes for encryption. It also changes the result, since
// under PEM a possible signature becomes a definite one.
extern "C" int optresult_check(optresult *r) {
  if (r == nullptr) return reportError(kShttpNoPrivacyDomain);
  for (int d = 0; d < kOptDirections; ++d) {
    OptChoice &domain = r->c[kKindDomain][d];
    if (domain.item == 0) return reportError(kShttpNoPrivacyDomain);
    if (domain.item != kItemPem || domain.truth != kTruthYes) continue;
    OptChoice &sign = r->c[kKindSign][d];
    if (sign.truth == kTruthNo) return reportError(kShttpPemNoSign);
    if (sign.truth == kTruthCould) sign.truth = kTruthYes;
    if (r->c[kKindEncrypt][d].truth == kTruthYes) return reportError(kShttpPemWithEncrypt);
  }
  return 0;
}

// Writes the outcome for direction 1 back into this side's options: a yes becomes a requirement
// with the agreed range, a no becomes a refusal. A could isn't carried over and leaves the item
// unmentioned for the merge.
void defblock_from_result(const optresult *result, const defblock *other, defblock *own) {
  defblock fromResult{};
  for (int kind = 1; kind <= kOptKinds; ++kind) {
    const OptChoice &c = result->c[kind][1];
    if (c.item <= 0) continue;
    if (c.truth == kTruthYes) fromResult.e[c.item][1] = {kOptRequired, c.min, c.max};
    else if (c.truth == kTruthNo) fromResult.e[c.item][1] = {kOptRefused, kRangeLow, kRangeHigh};
  }
  defblock merged;
  defblock_merge(&fromResult, own, &merged);
  for (int item = 1; item <= kOptLastItem; ++item) {
    // The peer's direction 0 faces this side's direction 1, so its firm demands and refusals are
    // taken over there. This comes after the merge so that they override what the result gave.
    const DefEntry &theirs = other->e[item][0];
    if (theirs.value == kOptRequired || theirs.value == kOptRefused) merged.e[item][1] = theirs;
  }
  // In each kind only the first item required in direction 1 stays; the
  // direction-1 entries of the kind's other items are cleared.
  for (int kind = 1; kind <= kOptKinds; ++kind) {
    int keep = 0;
    for (int item = opt_kind_first(kind); item <= opt_kind_last(kind) && keep == 0; ++item)
      if (merged.e[item][1].value == kOptRequired) keep = item;
    // A kind without a requirement keeps all its entries, so optional items remain open for a
    // later negotiation.
    if (keep == 0) continue;
    for (int item = opt_kind_first(kind); item <= opt_kind_last(kind); ++item)
      if (item != keep) merged.e[item][1] = DefEntry{};
  }
  *own = merged;
}

// Describes the peer by what it actually sent, in direction 0 only. In each kind the message tells
// about, all items are refused first and the one used is then marked as required; the reverse
// order would wipe out the requirement.
void defblock_from_message(defblock *block, const HTShttpInfo *record) {
  ShttpMessageCodes m = shttp_message_codes(record);
  auto set = [block](int item, int32_t value, int32_t min = kRangeLow, int32_t max = kRangeHigh) {
    block->e[item][0] = {value, min, max};
  };
  auto refuseKind = [&](int kind) {
    for (int item = opt_kind_first(kind); item <= opt_kind_last(kind); ++item) set(item, kOptRefused);
  };
  refuseKind(kKindDomain);
  if (record->privacyDomain == kPrivacyPkcs7) set(kItemPkcs7, kOptRequired);
  else if (record->privacyDomain == kPrivacyPem) set(kItemPem, kOptRequired);
  // The digest kind is touched only for a signed message, and the content kind only for an
  // encrypted one. Otherwise the message says nothing about them, and the block keeps what it had.
  if (m.signature == 101) {
    refuseKind(kKindDigest);
    if (record->msgDigest == kDigestMd2) set(kItemRsaMd2, kOptRequired);
    else if (record->msgDigest == kDigestMd5) set(kItemRsaMd5, kOptRequired);
  }
  if (m.encryption != 120) {
    refuseKind(kKindContent);
    if (record->msgCipher == kCipherDes) set(kItemDesCbc, kOptRequired);
    else if (record->msgCipher == kCipherRc2)
      set(kItemRc2Cbc, kOptRequired, int32_t(record->msgKeyBits), int32_t(record->msgKeyBits));
  }
  set(kItemSign, m.signature == 100 ? kOptRefused : kOptRequired);
  set(kItemEncrypt, m.encryption == 120 ? kOptRefused : kOptRequired);
  set(kItemAuth, kOptRefused);
}

// Fits the ranges of the given options to the library's limits, then tests whether the options
// could be negotiated with the defaults at all. The fitted ranges stay in the block even if that
// test fails.
int defblock_check_given(defblock *block) {
  const defblock &defaults = shttp_library_defaults();
  for (int item = 0; item < kOptItems; ++item) {
    for (int d = 0; d < kOptDirections; ++d) {
      DefEntry &e = block->e[item][d];
      const DefEntry &lim = defaults.e[item][1 - d];
      // A bound outside the limits is replaced by the limit on its own side. With limits 2 to 40,
      // a given 10 to 64 becomes 10 to 40, and 64 to 128 becomes 2 to 40.
      if (e.min < lim.min || e.min > lim.max) e.min = lim.min;
      if (e.max < lim.min || e.max > lim.max) e.max = lim.max;
    }
  }
  defblock swapped;
  for (int item = 0; item < kOptItems; ++item) {
    // The negotiation crosses directions by itself. Swapping them beforehand cancels that, so each
    // given entry meets the default of the same direction.
    swapped.e[item][0] = block->e[item][1];
    swapped.e[item][1] = block->e[item][0];
  }
  // Only the return code is of interest; the negotiated choices are thrown away.
  optresult scratch;
  return optresult_negotiate_into(&swapped, &defaults, &scratch);
}

// Turns direction 0 of the result into the codes of the record. Fields are filled as it goes, so
// after an error some may already be set and only the return code tells whether they count.
extern "C" int shttp_resolve_protection(HTShttpInfo *record) {
  if (record == nullptr) return reportError(kShttpNoPrivacyDomain);
  optresult &r = record->result;
  record->messageKind = 3;
  int32_t domain = r.c[kKindDomain][0].item;
  if (domain == kItemPkcs7) record->contentType = 2;
  else if (domain == kItemPem) record->contentType = 1;
  else return reportError(kShttpNoPrivacyDomain);

  // References, so a could that is settled below is also settled in the stored result. One could
  // beside a no becomes a yes; of two, encryption wins if the record is capable of it, otherwise
  // signing.
  int32_t &s = r.c[kKindSign][0].truth;
  int32_t &e = r.c[kKindEncrypt][0].truth;
  if (s == kTruthCould && e == kTruthNo) s = kTruthYes;
  else if (s == kTruthNo && e == kTruthCould) e = kTruthYes;
  else if (s == kTruthCould && e == kTruthCould) (shttp_capable(record) ? e : s) = kTruthYes;
  bool sign = s == kTruthYes, encrypt = e == kTruthYes;

  if (encrypt && !shttp_capable(record)) return reportError(kShttpNotCapable);
  if (domain == kItemPem && !sign) return reportError(kShttpPemUnsigned);
  // For PKCS #7 the value is a pair of bits, 2 for signing and 1 for encryption. For PEM signing
  // is certain at this point, so 3 means both and 1 means signed only.
  if (domain == kItemPkcs7) record->protection = (sign ? 2 : 0) | (encrypt ? 1 : 0);
  else record->protection = sign && encrypt ? 3 : 1;

  if (encrypt) {
    const OptChoice &cipher = r.c[kKindContent][0];
    if (cipher.item == kItemDesCbc) {
      record->cipherCode = kCipherDes;
    } else if (cipher.item == kItemRc2Cbc) {
      // An open upper bound is no usable key size, so the library's own maximum for RC2 takes its
      // place.
      int32_t bits = cipher.max == kRangeHigh ? shttp_library_defaults().e[kItemRc2Cbc][0].max : cipher.max;
      record->rc2Bits = bits;
      // The key size goes above the low four bits, which hold the cipher number. For 40 bits: 40 +
      // 224 is 264, modulo 256 leaves 8, times 16 is 128, and with the flag 2 the code is 130.
      record->cipherCode = (((bits + kRc2BitsOffset) % 256) * 16) | kCipherCodeRc2Flag;
    } else {
      return reportError(kShttpBadCipher);
    }
  }
  if (sign) {
    int32_t digest = r.c[kKindDigest][0].item;
    if (digest == kItemRsaMd2) record->digestCode = kDigestMd2;
    else if (digest == kItemRsaMd5) record->digestCode = kDigestMd5;
    else return reportError(kShttpBadDigest);
  }
  return 0;
}

extern "C" void optresult_defaults(void *request) {
  if (HTShttpInfo *record = shttp_request_info(request)) record->result = defaultResult();
}

namespace {

// Here the options describe the peer, not this side. They are laid over the assumed peer options
// and matched with the record's own. Until the negotiation has succeeded, an error leaves the
// options and the result of the record unchanged.
int negotiateMode0(HTShttpInfo *record, const char *options) {
  defblock given{};
  if (options != nullptr) {
    std::string text(options);
    cryptopt_normalise(&text);
    if (int rc = cryptopt_parse_text(text, &given); rc != 0) return rc;
  } else if (!shttp_capable(record)) {
    // Without options and without the means to encrypt, the peer is assumed to require signing. As
    // sign, encrypt and auth are merged as one group, an assumed requirement for either of the
    // other two drops to optional.
    given.e[kItemSign][1] = {kOptRequired, kRangeLow, kRangeHigh};
  }
  defblock merged;
  defblock_merge(&given, &shttp_assumed_peer(), &merged);
  if (merged.e[kItemEncrypt][1].value == kOptRequired && !shttp_capable(record))
    return reportError(kShttpNotCapable);
  optresult result;
  if (int rc = optresult_negotiate_into(&merged, &record->own, &result); rc != 0) return rc;
  defblock_from_result(&result, &merged, &record->own);
  record->peerAnnounced = merged;
  record->result = result;
  // Runs on the stored copy because it may settle the signing entry. If it fails, the new options
  // and result stay in the record, and the state remains at attempted.
  int rc = optresult_check(&record->result);
  record->negotiationState = rc == 0 ? kNegotiationDone : kNegotiationAttempted;
  return rc;
}

int negotiateReply(HTShttpInfo *record, const char *options) {
  // The peer's view is derived from the message once per record. Later calls reuse it, so a change
  // to the announced options or message fields after the first call has no effect.
  if (record->peerDerived == 0) {
    defblock fromMessage = record->peerAnnounced;
    defblock_from_message(&fromMessage, record);
    defblock_merge(&fromMessage, &shttp_assumed_peer(), &record->peerFromMessage);
    record->peerDerived = 1;
  }
  defblock given{};
  if (options != nullptr) {
    std::string text(options);
    cryptopt_normalise(&text);
    if (int rc = cryptopt_parse_text(text, &given); rc != 0) return rc;
    // Has to come before the merge, so that the ranges taken into this side's options are already
    // within the library's limits.
    if (int rc = defblock_check_given(&given); rc != 0) return rc;
  }
  defblock merged;
  defblock_merge(&given, &record->own, &merged);
  optresult result;
  if (int rc = optresult_negotiate_into(&record->peerFromMessage, &merged, &result); rc != 0)
    return rc;
  // Replaced only after a successful negotiation, so a call with unsuitable options leaves the
  // earlier ones in force.
  record->own = merged;
  record->result = result;
  int rc = optresult_check(&record->result);
  record->negotiationState = rc == 0 ? kNegotiationDone : kNegotiationAttempted;
  return rc;
}

}  // namespace

extern "C" int HTAddCryptoOpToReq(void *request, const char *options) {
  HTShttpInfo *record = shttp_request_info(request);
  if (record == nullptr) return -1;
  // Set before any work, so that each early error return leaves the state at attempted. In reply
  // mode shttpCheckNegotiationBeforeSending then uses the defaults instead of trying again.
  record->negotiationState = kNegotiationAttempted;
  return record->mode == 0 ? negotiateMode0(record, options) : negotiateReply(record, options);
}

// Works in two steps on the library defaults, where later writes win: first the state, then
// whether secure messages started. If they did, signing and encryption end as optional in both
// directions whatever the state was. If not, signing in direction 0 and encryption in direction 1
// end as refused.
void shttp_apply_security_state(int state, bool secureMessagesStarted) {
  defblock &d = shttp_library_defaults();
  auto setSign = [&](int dir, int32_t value) {
    d.e[kItemSign][dir].value = value;
    // Signing is mirrored in the default result, so that replies falling back to it follow the
    // security state. Encryption has no such mirror: its entry there keeps the no it was built
    // with.
    if (value == kOptRefused) defaultResult().c[kKindSign][dir].truth = kTruthNo;
    if (value == kOptOptional) defaultResult().c[kKindSign][dir].truth = kTruthYes;
  };
  auto setEncrypt = [&](int dir, int32_t value) { d.e[kItemEncrypt][dir].value = value; };
  if (state == -1) {
    for (int dir = 0; dir < kOptDirections; ++dir) {
      setSign(dir, kOptRefused);
      setEncrypt(dir, kOptRefused);
    }
  } else if (state == 2) {
    setSign(0, kOptRefused);
    setEncrypt(1, kOptRefused);
  } else if (state == 0) {
    setSign(0, kOptOptional);
    setEncrypt(1, kOptOptional);
  }
  if (secureMessagesStarted) {
    for (int dir = 0; dir < kOptDirections; ++dir) {
      setSign(dir, kOptOptional);
      setEncrypt(dir, kOptOptional);
    }
  } else {
    setSign(0, kOptRefused);
    setEncrypt(1, kOptRefused);
    if (state != 2) reportError(kShttpNoSecurity);
  }
  // The assumed peer options are constant and in order by construction.
  defblock_order_ranges(&d);
}

int shttp_set_security_state(int state) {
  int started = secmsg_start();
  // Applied even when the start failed, since that is when options have to be refused. The start
  // code is returned unchanged, with 0 meaning started.
  shttp_apply_security_state(state, started == 0);
  return started;
}
