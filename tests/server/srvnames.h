// The values the test server decides on, by name: the verb header's bytes,
// the sign-on's session types and reasons, votes and reasons of EndTxn,
// the authentication result, and the capability bits. They are the server's
// side of the wire, kept beside its own encoders and decoders; the server
// never includes the client's headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace srvname {

// Verb header: 16-bit length, code, check byte; an extended verb carries
// the marker as its code and its 32-bit code and length after the header.
constexpr size_t kHdrCode = 2;
constexpr size_t kHdrCheck = 3;
constexpr size_t kHdrExtCode = 4;
constexpr size_t kHdrExtLength = 8;
// A text of a verb: a descriptor in the fixed part (16-bit offset into the
// variable part, 16-bit length).
constexpr size_t kDescOffset = 0;
constexpr size_t kDescLength = 2;
constexpr size_t kDescSize = 4;

// Votes of EndTxn (and of the server's transaction setting).
constexpr uint8_t kVoteCommit = 1;
constexpr uint8_t kVoteAbort = 2;
// EndTxn body: vote and reason after the header; its whole length.
constexpr size_t kEndTxnVote = 4;
constexpr size_t kEndTxnReason = 5;
constexpr size_t kEndTxnSize = 6;
// Reasons of an abort the server gives on its own.
constexpr uint8_t kTxnReasonNone = 0;
constexpr uint8_t kTxnReasonRefused = 2;  // the request cannot be met (no policy, no option set, wrong password)
constexpr uint8_t kTxnReasonNotAllowed = 3;  // the session may not do this (registration)
constexpr uint8_t kTxnReasonNoSpace = 11;    // the server has no space left for the transaction's data
constexpr uint8_t kTxnReasonBusy = 15;       // the database is held elsewhere: the request is to be tried again
constexpr uint8_t kTxnReasonListEnd = 2;     // ends the listing of a node's schedules

// SignOn: the node sign-on's admin flag and the session types.
constexpr uint8_t kSignOnNode = 2;         // admin flag of a node (not an administrator) sign-on
constexpr uint8_t kSessionRegister = 2;    // open registration of a new node
constexpr uint8_t kSessionVerifier = 3;    // sessions that may sign on with an expired password
constexpr uint8_t kSessionVerifierAlt = 8;
// SignOnResp reasons.
constexpr uint8_t kSignOnAccepted = 0;
constexpr uint8_t kSignOnExpired = 2;      // the node's password has expired
constexpr uint8_t kSignOnUnknownNode = 3;
constexpr uint8_t kSignOnAcceptedStop = 19; // accepted; the client stops after this session

// The authentication setting the sign-on announces, and AuthResult.
constexpr uint8_t kAuthOff = 0;
constexpr uint8_t kAuthOn = 1;
constexpr uint8_t kAuthPassed = 1;
constexpr uint8_t kAuthFailed = 2;

// Capability bits (bit n is bit 0x80 >> (n % 8) of byte n / 8).
constexpr int kCapLargeBuffers = 5;         // the server takes large buffers
constexpr int kCapEnhanced = 6;             // SignOnEnhanced follows a node's SignOn
constexpr uint8_t kClientLargeBuffers = 0x01; // client bit 7, in its first capability byte

// The DES challenge of SignOnAuth: the client's K and R1, then its R2.
constexpr size_t kDesBlock = 8;
constexpr size_t kChallengeFirst = 2 * kDesBlock;
constexpr size_t kChallengeAnswer = kDesBlock;

// Stored objects: the object-type byte, and the state of a backup copy.
constexpr uint8_t kObjFile = 1;
constexpr uint8_t kObjDir = 2;
constexpr uint8_t kStateActive = 1;
// The no-query restore: its object-type filter (else all types) and its restart flag.
constexpr uint8_t kTypesFiles = 1;
constexpr uint8_t kTypesDirs = 2;
constexpr uint8_t kRestartYes = 1;
// ConfirmResp: the client's vote after the header; its whole length.
constexpr size_t kConfirmVote = 4;
constexpr size_t kConfirmRespSize = 5;

// The wildcard bytes of a name pattern on the wire ('*' and '?'); the
// code-page translation leaves them as they are.
constexpr uint8_t kWildAny = 0x18;
constexpr uint8_t kWildOne = 0x19;

// The server settings of SignOnResp that the test server fixes: 1 yes, 2 no.
constexpr uint8_t kSettingYes = 1;
constexpr uint8_t kSettingNo = 2;

// Items of the policy set (PSQryResp): a 16-bit length (header counted),
// a 16-bit type, the data. Option-set items add a force byte.
constexpr size_t kItemLength = 0;
constexpr size_t kItemType = 2;
constexpr size_t kItemHeader = 4;
constexpr size_t kOptionItemForce = 4;
constexpr size_t kOptionItemHeader = 5;
constexpr uint16_t kPsDomain = 2010, kPsSetName = 2020, kPsActivated = 2030, kPsDefaultClass = 2040,
                   kPsDefaultId = 2050, kPsGraceId = 2060, kPsGraceBackup = 2070, kPsGraceArchive = 2080;
constexpr uint16_t kPsClass = 3000, kPsClassName = 3010, kPsClassId = 3020, kPsClassDescription = 3030,
                   kPsClassTechnique = 3040, kPsClassMigrateDays = 3050, kPsClassBackupFirst = 3060;
constexpr uint16_t kPsBackupGroup = 4000, kPsArchiveGroup = 4001, kPsGroupName = 4010, kPsGroupId = 4020,
                   kPsGroupFrequency = 4030, kPsGroupVersionsExist = 4040, kPsGroupVersionsDeleted = 4050,
                   kPsGroupRetainExtra = 4060, kPsGroupRetainOnly = 4070, kPsGroupRetainArchive = 4080,
                   kPsGroupSerialization = 4090, kPsGroupMode = 4100, kPsGroupDestination = 4110;

// CSQryPending's mode: 1 prompted (the client sends the address it waits
// on), 0 polling.
constexpr uint32_t kSchedModePrompted = 1;

// The schedule action that runs a command (its objects are the command).
constexpr uint32_t kActionCommand = 6;

// Exit status of vldserver: a failure, or a command line it cannot use.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

static_assert(kEndTxnSize == kEndTxnReason + 1);
static_assert(kConfirmRespSize == kConfirmVote + 1);

} // namespace srvname
