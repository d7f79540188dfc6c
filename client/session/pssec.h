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

[[nodiscard]] int psReadPasswordFile(sessObj *s);
[[nodiscard]] int psWritePasswordFile(sessObj *s);
void psDeletePasswordFile(sessObj *s);
[[nodiscard]] int ReadPswdFromRegistry(const char *node, uint8_t out[64]);
[[nodiscard]] int WritePswdToRegistry(const char *node, const uint8_t data[64]);
void psLogPasswordGenerated(sessObj *s);
void psDeriveNodeKey(const char *node, uint8_t key[8]);
struct StoredPasswordRecord;
// Builds the session's record in the session's pool.
[[nodiscard]] int psCreatePasswordFileObj(sessObj *s, int pool, StoredPasswordRecord **out);
