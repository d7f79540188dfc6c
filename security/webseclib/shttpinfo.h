// The S-HTTP information record of one request or response (`HTShttpInfo`)
// and the option negotiation over it: merging announced options with a
// base, the truth table that combines both sides item by item, the choice
// per option kind, the checks on the result and its resolution into the
// protection parameters. The record's words keep their order and meaning;
// words that hold pointers or host values are pointer-sized, the option
// blocks and the result are 32-bit words as their own formats define.
#pragma once

#include <cstdint>

#include "shttpopt.h"

// Truth of a negotiated item.
constexpr int32_t kTruthYes = 1;
constexpr int32_t kTruthNo = 2;
constexpr int32_t kTruthCould = 3;
constexpr int32_t kTruthFailed = 4;

struct OptChoice {
  int32_t item;
  int32_t min;
  int32_t max;
  int32_t truth;
};
// Kind-major: for each option kind 0 to 10, direction 0 then 1; 8 spare words.
struct optresult {
  OptChoice c[kOptKinds + 1][kOptDirections];
  int32_t spare[8];
};
static_assert(sizeof(optresult) == 96 * sizeof(int32_t));

using HWord = intptr_t;

// Negotiation states.
constexpr HWord kNegotiationNone = 0;
constexpr HWord kNegotiationAttempted = 1;
constexpr HWord kNegotiationDone = 2;

struct HTShttpInfo {
  HWord hostSetUp;          // 0: nonzero once the host has set the record up
  HWord reserved1[4];
  HWord preKeyAlgorithm;    // 5: esha_enum number
  HWord preKeyMin;          // 6
  HWord preKeyMax;          // 7
  char *preKeyText;         // 8 (host text)
  HWord reserved9;
  HWord preKeyMethod;       // 10: ekmethod_enum number
  char *preKeyName;         // 11
  char *macTime;            // 12
  HWord macDigest;          // 13: emda_enum number
  char *macValue;           // 14
  char *outbandUser;        // 15: "outband:" and the user, set by the host
  void *keyAssigns;         // 16: host list of KeyAssign records
  HWord capabilityReply;    // 17: set by the host, read in nonzero mode
  void *nonces;             // 18: host list of received nonces
  void *nonceEchoes;        // 19: host list of received nonce echoes
  char *version;            // 20: set by the host
  HWord receiveResult;      // 21
  char *errorText;          // 22: text of the last failure (nonzero mode)
  HWord transferEncoding;   // 23: eCTE_enum number, -1 at creation
  HWord privacyDomain;      // 24: eCPD_enum number
  HWord reserved25[4];
  HWord msgFlags;           // 29: protection flags of the received message
  HWord msgKeyBits;         // 30: key bits; also the HTTPS cipher kind
  HWord msgCipher;          // 31: 1 DES-CBC, 2 RC2-CBC
  HWord msgDigest;          // 32: 4 MD2, 5 MD5
  HWord reserved33[3];
  HWord sendResult;         // 36
  HWord reserved37;
  HWord messageKind;        // 38: 3 once resolved
  HWord contentType;        // 39: 2 "PKCS7", 1 "PEM"
  HWord reserved40;
  HWord capability;         // 41: set by the host
  HWord reserved42[2];
  HWord protection;         // 44: 0 none, 1 encrypt, 2 sign, 3 both
  HWord rc2Bits;            // 45
  HWord cipherCode;         // 46
  HWord digestCode;         // 47: 4 RSA-MD2, 5 RSA-MD5
  HWord reserved48[3];
  HWord peerDerived;        // 51: words 256 to 459 hold the derived options
  defblock peerAnnounced;   // 52 to 255
  defblock peerFromMessage; // 256 to 459
  defblock own;             // 460 to 663
  HWord negotiationState;   // 664
  optresult result;         // 665 to 760
  HWord reserved761;
  HWord mode;               // 762: from host word 61 at creation
  HWord reserved763;
};

// Word 22 of a host request holds its record.
constexpr int kRequestInfoWord = 22;
HTShttpInfo *shttp_request_info(void *request);

// Message numbers describing a received message: encryption e (120 none),
// signature s (100 none) and authentication a (190 none).
struct ShttpMessageCodes {
  int encryption;
  int signature;
  int authentication;
};
ShttpMessageCodes shttp_message_codes(const HTShttpInfo *record);

extern "C" {
// A new record (null when memory is short).
HTShttpInfo *HTShttpInfo_new();
// Frees the record only: the texts and lists it points to are the host's.
void HTShttpInfo_delete(HTShttpInfo *record);
int HTAddCryptoOpToReq(void *request, const char *options);
int optresult_negotiate(const defblock *other, const defblock *mine, optresult **result);
int optresult_check(optresult *result);
int shttp_resolve_protection(HTShttpInfo *record);
void optresult_defaults(void *request);
}

// The pieces, for the send side and for tests.
void defblock_merge(const defblock *given, const defblock *base, defblock *out);
int32_t opt_truth(int32_t own, int32_t other);
int optresult_negotiate_into(const defblock *other, const defblock *mine, optresult *result);
void defblock_from_result(const optresult *result, const defblock *other, defblock *own);
void defblock_from_message(defblock *block, const HTShttpInfo *record);
int defblock_check_given(defblock *block);
const optresult &shttp_default_result();
bool shttp_capable(const HTShttpInfo *record);

// Adjusts the library defaults and the default result after the security
// start-up: state -1, 0 or 2, and whether the secure-message context started.
void shttp_apply_security_state(int state, bool secureMessagesStarted);
// After the security start-up: starts the secure-message context and
// adjusts the defaults for the state; the context's start result.
int shttp_set_security_state(int state);
