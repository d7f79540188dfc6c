// The stored password in the registry: one enciphered 64-byte value per node
// under the client's Nodes key, read at sign-on, written after a successful
// use and deleted when the server refuses it; the key derivation that ties
// the value to this node and computer. Never keeps the
// deciphered value beyond the session's password field, never logs it.
#pragma once

#include "session.h"

#include <cstdint>

constexpr const char *kNodesKeyPath = "SOFTWARE\\NEB\\VELD\\CurrentVersion\\BackupClient\\Nodes";
constexpr uint32_t kStoredPasswordSize = 64;

// Deciphers the session node's stored value into the session's password:
// 0; RC_NO_STORED_PASSWORD without a record or a stored value; 102.
[[nodiscard]] int psReadPasswordFile(sessObj *s);
// Enciphers the session's password and stores it for its node: 0, or -1
// without a record, memory or a writable registry key (logged).
[[nodiscard]] int psWritePasswordFile(sessObj *s);
// Deletes the node's subkey; a failure is logged and left.
void psDeletePasswordFile(sessObj *s);
// The node's 64 enciphered bytes: 0, or 104 when there is no key, no value,
// or a value that is not 64 binary bytes (out is then left as it was).
[[nodiscard]] int ReadPswdFromRegistry(const char *node, uint8_t out[64]);
// Stores the 64 bytes for the node, making its key: 1 when stored, 0 on a
// registry failure (logged). Note the sense: 1 is success here.
[[nodiscard]] int WritePswdToRegistry(const char *node, const uint8_t data[64]);
// The node's stored value as the registry holds it, enciphered: taken to
// tell whether another process has replaced the stored password since.
struct StoredPasswordValue {
  bool present;                          // the node has a 64-byte value
  uint8_t bytes[kStoredPasswordSize];    // the value, when present
};
// Reads the session node's value into *out (absent without one); an absent
// value is no error here and is not logged.
void psPeekPasswordFile(sessObj *s, StoredPasswordValue *out);
// True when now holds a value and it is not the one before held.
[[nodiscard]] bool psPasswordFileReplaced(const StoredPasswordValue &before, const StoredPasswordValue &now);
struct PlatRegKeyLock;
// The lock between processes of the session node's stored password, held
// while a process changes the password on the server and in the store, so
// that the processes of one node do so one at a time. Waits up to waitMs
// milliseconds: the lock, or null (logged) when another process kept it
// that long or it could not be had.
[[nodiscard]] PlatRegKeyLock *psLockPasswordFile(sessObj *s, uint32_t waitMs);
// Releases it; null is ignored.
void psUnlockPasswordFile(PlatRegKeyLock *lock);
// Writes the event-log warning that a password was generated; only when
// running as a service, otherwise nothing.
void psLogPasswordGenerated(sessObj *s);
// The 8-byte key of the stored value, from the node and this computer's name.
void psDeriveNodeKey(const char *node, uint8_t key[8]);
struct StoredPasswordRecord;
// Builds the session's record in the session's pool.
[[nodiscard]] int psCreatePasswordFileObj(sessObj *s, int pool, StoredPasswordRecord **out);
