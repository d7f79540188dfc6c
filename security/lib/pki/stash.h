// The stash file and armored keys. The stash file keeps the ring password
// beside the key ring, masked by a fixed byte: it is exactly as good as the
// password in clear, and is only ever created owner-only. An armored key is
// one key ring record re-encrypted under a transfer password, in base64
// between marker lines of a text file.
#pragma once

#include <cstdint>

#include "webdb.h"

constexpr uint32_t STASH_SIZE = 129;        // the password, its NUL, then i at byte i
constexpr uint8_t STASH_MASK = 0x5C;        // every byte is combined with it (xor)
constexpr uint32_t STASH_MAX_PASSWORD = STASH_SIZE - 1;
constexpr unsigned STASH_DELETED = STASH_SIZE;

constexpr char ARMOR_BEGIN[] = "----- BEGIN NERROW KEY -----";
constexpr char ARMOR_END[] = "----- END NERROW KEY -----";
constexpr int ARMOR_NO_BEGIN = -1;
constexpr int ARMOR_NO_END = 999;
constexpr uint32_t ARMOR_LINE = 64;         // base64 characters a line

// The stash file's name for a key ring name: the text after a dot among
// the last four characters becomes "sth", else ".sth" is appended. Empty
// for an empty name. The result is a new heap text; NULL when none.
char *webdb_stashname(const char *keyRingName);

unsigned webdb_stash(const char *keyRingName, const char *password);
char *webdb_recoverstash(const char *keyRingName);
unsigned webdb_deletestash(const char *keyRingName);

int PK_chgpw_and_armor(webdb_entry *entry, char **armored, const char *password,
                       const char *transferPassword);
int PK_chgpw_and_dearmor(webdb_entry **entry, const char *armored, const char *transferPassword,
                         const char *newPassword);
int dearmor_to_bin(const char *text, uint32_t len, uint8_t **out, uint32_t *outLen);
int webdb_findarmorstring(char **cursor, uint32_t *remaining, char **block, uint32_t *blockLen);

// Base64 in lines of 64 characters, each ended with CR LF (the last one
// too), each begun with one space when indent is set; NUL-terminated, the
// length without the NUL. 0, or 5 when memory ran out.
int armor_base64(char **out, uint32_t *outLen, const uint8_t *data, uint32_t len, int indent);
