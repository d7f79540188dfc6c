// The key database: the process-wide key ring in memory. It owns the list
// of entries (newest first), the ring password and its expiry, all changed
// only under the key ring lock. Callers never see a stored entry: every
// entry handed out is a deep copy they release with webdb_freewebdb.
#pragma once

#include <cstdint>

// Result codes of the key ring operations.
constexpr unsigned WEBDB_OK = 0;
constexpr unsigned WEBDB_INPUT_ERROR = 1;       // key ring file: input error
constexpr unsigned WEBDB_OPEN_ERROR = 2;        // file could not be opened or protected
constexpr unsigned WEBDB_BAD_FORMAT = 3;        // bad file or record; certificate without a usable key
constexpr unsigned WEBDB_BAD_PASSWORD = 4;      // wrong or missing password
constexpr unsigned WEBDB_NO_MEMORY = 5;
constexpr unsigned WEBDB_OUTPUT_ERROR = 7;      // key ring file: output error
constexpr unsigned WEBDB_NOT_FOUND = 8;         // no entry with that label or public key
constexpr unsigned WEBDB_KEY_MISMATCH = 10;     // certificate key differs from the entry's
constexpr unsigned WEBDB_ENTRY_IN_USE = 11;     // entry holds a private key or certificates
constexpr unsigned WEBDB_NEED_LABEL = 12;       // a new entry needs a label
constexpr unsigned WEBDB_SUBJECT_EXISTS = 13;
constexpr unsigned WEBDB_PUBLIC_KEY_EXISTS = 14;
constexpr unsigned WEBDB_LABEL_EXISTS = 15;

// The seven data fields of an entry, in their order (also the file order).
constexpr int WEBDB_LABEL = 0;    // text with its NUL; the length counts the NUL
constexpr int WEBDB_SUBJECT = 1;  // DER Name
constexpr int WEBDB_SECRET = 2;   // secret key bytes, clear in memory
constexpr int WEBDB_PUBLIC = 3;   // DER SubjectPublicKeyInfo
constexpr int WEBDB_PRIVATE = 4;  // PKCS #8 EncryptedPrivateKeyInfo under the ring password
constexpr int WEBDB_CHAIN = 5;    // DER certificates, the most recently added first
constexpr int WEBDB_SEVENTH = 6;  // carried unchanged; nothing fills it
constexpr int WEBDB_FIELDS = 7;

// Fields are limited to what a signed 16-bit length holds in the file.
constexpr uint32_t WEBDB_FIELD_MAX = 32767;

constexpr uint8_t WEBDB_FLAG_ROOT = 0x01;  // trusted root

struct webdb_field {
  uint8_t *data;  // NULL when len is 0
  uint16_t len;
};

struct webdb_entry {
  webdb_field field[WEBDB_FIELDS];
  uint8_t flags;
};

// One certificate of an entry's chain, as webdb_listcerts returns them.
struct webdb_certref {
  const uint8_t *cert;
  uint16_t len;
};

struct webdb_node;  // a list node; opaque to callers, used as a walk cursor

unsigned webdb_setpasswd(const char *oldPassword, const char *newPassword, uint32_t expiry);
uint32_t webdb_qpasswdexpire();
char *webdb_current_password();  // heap copy or NULL; release with webdb_free_password
void webdb_free_password(void *block);
void webdb_deletewholedb();
int webdb_freewebdb(webdb_entry *entry);

webdb_entry *webdb_getentrybylabel(const char *label);
// A copy of the entry at the cursor (NULL: the head), moving the cursor on;
// the cursor is NULL after the last entry. A cursor whose entry has been
// removed meanwhile ends the walk (NULL) instead of being followed.
webdb_entry *webdb_getnext(webdb_node **cursor);

// Adds a certificate to the entry that holds its public key, or else to the
// entry of its subject (WEBDB_KEY_MISMATCH when that one holds another
// key); without either a new entry needs a label (WEBDB_NEED_LABEL) that no
// entry has yet (WEBDB_LABEL_EXISTS). outLabel: a copy of the entry's label.
int webdb_addcert(const uint8_t *cert, uint32_t certLen, const char *label, char **outLabel);
unsigned webdb_addpublickey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *publicKey,
                            uint32_t publicKeyLen, const char *label);
unsigned webdb_addprivatekey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *privateKey,
                             uint32_t privateKeyLen, const char *password, const char *label);
unsigned webdb_addsecretkey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *secretKey,
                            uint32_t secretKeyLen, const char *label);
unsigned webdb_additem(const webdb_entry *entry);
unsigned webdb_delentrybylabel(const char *label);
unsigned webdb_designateroot(const uint8_t *publicKey, uint32_t len);
unsigned webdb_removeroot(const uint8_t *publicKey, uint32_t len);
unsigned webdb_setdefault(const char *label);
int webdb_pksize(const webdb_entry *entry);
// A new array of the chain's certificates ended by {NULL, 0}; NULL for a
// malformed chain or no memory. The pointers point into the entry.
webdb_certref *webdb_listcerts(const webdb_entry *entry);
int X509_LabelTo1485(const char *label, char **text);

// Copies of the first entry with that subject or public key, and of the
// default entry (the first that holds a private key and a certificate).
webdb_entry *webdb_findbysubject(const uint8_t *subject, uint32_t len);
webdb_entry *webdb_findbypublickey(const uint8_t *publicKey, uint32_t len);
webdb_entry *webdb_defaultentry();

// ---- for the key ring file, the stash and armor code ---------------------

// A new zero-filled entry; NULL when memory ran out.
webdb_entry *webdb_newentry();
// A deep copy (one spare byte after each buffer); NULL when memory ran out.
webdb_entry *webdb_copyentry(const webdb_entry *entry);
// Stores a copy of len bytes in the field (replacing and freeing the old
// data, wiped for the secret and private key); false when memory ran out or
// len exceeds WEBDB_FIELD_MAX.
bool webdb_setfield(webdb_entry *entry, int field, const uint8_t *data, uint32_t len);

// The whole list, taken and given back by the key ring file code under the
// key ring lock (which the caller holds).
webdb_node *webdb_head();
webdb_node *webdb_nextnode(webdb_node *node);
webdb_entry *webdb_nodeentry(webdb_node *node);
// Appends an entry (ownership passes to the list); false when memory ran out.
bool webdb_append(webdb_entry *entry);
// Makes the entries a seeding source of the random generator (takes the
// generator's lock: never call it under the key ring lock).
void webdb_register_seed_source();
// The stored password (not a copy) and expiry; set replaces with a copy.
const char *webdb_password_locked();
bool webdb_setpassword_locked(const char *password);
void webdb_setexpiry_locked(uint32_t expiry);
