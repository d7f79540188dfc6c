// Result codes of the S-HTTP code (-10000 to -9936) and of the secure-message
// layer (256 to 324), as the library returns and reports them.
#pragma once

constexpr int kShttpBadDomain = -10000;          // privacy domain not handled
constexpr int kShttpBadEncoding = -9999;         // transfer encoding refused
constexpr int kShttpUnverified = -9998;          // body accepted, not decrypted or checked
constexpr int kShttpUnexpectedContent = -9997;   // decoder: positive result
constexpr int kShttpDecodeFailed = -9996;        // decoder: negative result
constexpr int kShttpNoSecurity = -9994;          // secure messages not started
constexpr int kShttpSignNotAllowed = -9993;      // include_cert: signing off
constexpr int kShttpNoCertForLabel = -9992;      // format with the label
constexpr int kShttpDnSignNotAllowed = -9991;    // include_dn: signing off
constexpr int kShttpNoDnForLabel = -9990;        // format with the label
constexpr int kShttpKindFailedBase = -9989;      // + option kind: no agreement
constexpr int kShttpNoPrivacyDomain = -9988;
constexpr int kShttpBadCipher = -9983;
constexpr int kShttpBadDigest = -9984;
constexpr int kShttpPemWithEncrypt = -9980;
constexpr int kShttpRangeFailedBase = -9978;     // + option kind: ranges apart
constexpr int kShttpNotCapable = -9958;          // encryption the host cannot do
constexpr int kShttpPemUnsigned = -9959;
constexpr int kShttpPemNoSign = -9948;
constexpr int kShttpUnknownOption = -9945;
constexpr int kShttpUnknownItem = -9944;
constexpr int kShttpBadSyntax = -9943;
constexpr int kShttpCertSubjectKnown = -9942;    // received certificate's subject exists
constexpr int kShttpBadCertInfo = -9940;
constexpr int kShttpNoSecurityForCert = -9939;   // start-up failed before adding one
constexpr int kShttpUnknownCertKind = -9938;
constexpr int kShttpCertUnreadable = -9937;
constexpr int kShttpChainUnreadable = -9936;

constexpr int kShttpFirstCode = -10000;
constexpr int kShttpLastCode = -9936;

// Secure-message layer.
constexpr int kSecMsgNoMemory = 256;
constexpr int kSecMsgNoTempNames = 324;          // temporary file names not available
constexpr int kSecMsgFirstCode = 256;
constexpr int kSecMsgLastCode = 324;
