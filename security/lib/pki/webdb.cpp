// The key database: the process-wide list of key ring entries with the ring
// password and its expiry. Every change is made under the key ring lock,
// and an operation that fails leaves the list as it was. Secret and private
// key buffers are wiped before they are freed.

#include "webdb.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "der.h"
#include "pkcs1.h"
#include "pkcs8.h"
#include "secport.h"
#include "secrng.h"
#include "x509.h"
#include "x509name.h"
#include "x509trust.h"

// One link of the list. It owns its entry: whoever unlinks a node frees both or hands the entry
// on.
struct webdb_node {
  webdb_entry *entry;
  webdb_node *next;
};

namespace {

// The list order matters, because webdb_defaultentry takes the first suitable entry from the head.
struct KeyDatabase {
  webdb_node *head = nullptr;
  char *password = nullptr;
  uint32_t expiry = 0;  // seconds since 1970, 0 = none
};

KeyDatabase db;

// Public fields are freed without wiping; only these two can hold key material that must not
// linger on the heap.
bool wipedField(int field) { return field == WEBDB_SECRET || field == WEBDB_PRIVATE; }

void freeField(webdb_entry *e, int field) {
  webdb_field &f = e->field[field];
  if (f.data != nullptr) {
    if (wipedField(field)) S_Zfree(f.data, f.len);
    else std::free(f.data);
  }
  // Reset to the empty state, so that freeing a field twice does nothing and hasData reports it as
  // absent.
  f.data = nullptr;
  f.len = 0;
}

void freePassword(char *pw) {
  // The length comes from the text itself, so the password must still be NUL-terminated here.
  if (pw != nullptr) S_Zfree(pw, std::strlen(pw));
}

char *copyText(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

bool sameBytes(const webdb_field &f, const uint8_t *data, uint32_t len) {
  // Two empty fields count as equal, and the length test spares memcmp a NULL pointer in that
  // case. Callers that don't want an absent field to match have to test for it themselves, as
  // webdb_additem does for the public key.
  return f.len == len && (len == 0 || std::memcmp(f.data, data, len) == 0);
}

// Labels are stored with their NUL, so "web" is compared as four bytes. A NULL label matches
// nothing, not even an entry without a label.
bool sameLabel(const webdb_entry *e, const char *label) {
  return label != nullptr &&
         sameBytes(e->field[WEBDB_LABEL], reinterpret_cast<const uint8_t *>(label),
                   uint32_t(std::strlen(label) + 1));
}

bool hasData(const webdb_entry *e, int field) { return e->field[field].len != 0; }

void pushHead(webdb_node *node) {
  node->next = db.head;
  db.head = node;
}

// Unlinks the node holding entry and frees both; false when it is not held.
bool removeEntry(webdb_entry *entry) {
  // Walks the links instead of the nodes, so removing the head needs no special case.
  for (webdb_node **p = &db.head; *p != nullptr; p = &(*p)->next) {
    if ((*p)->entry != entry) continue;
    webdb_node *gone = *p;
    *p = gone->next;
    // This frees the entry the caller passed in, so that pointer must not be used afterwards.
    webdb_freewebdb(gone->entry);
    delete gone;
    return true;
  }
  return false;
}

template <typename Match>
webdb_entry *findStored(Match match) {
  // The first match from the head wins. The result is the list's own entry and not a copy, so it
  // is good only while the lock is held and the entry stays in the list.
  for (webdb_node *n = db.head; n != nullptr; n = n->next)
    if (match(n->entry)) return n->entry;
  return nullptr;
}

webdb_entry *findByLabel(const char *label) {
  return findStored([&](const webdb_entry *e) { return sameLabel(e, label); });
}

webdb_entry *findBySubject(const uint8_t *subject, uint32_t len) {
  return findStored([&](const webdb_entry *e) { return sameBytes(e->field[WEBDB_SUBJECT], subject, len); });
}

webdb_entry *findByPublicKey(const uint8_t *key, uint32_t len) {
  return findStored([&](const webdb_entry *e) { return sameBytes(e->field[WEBDB_PUBLIC], key, len); });
}

// A new entry with a label and subject; NULL when memory ran out.
webdb_entry *labelledEntry(const char *label, const uint8_t *subject, uint32_t subjectLen) {
  webdb_entry *e = webdb_newentry();
  if (e == nullptr) return nullptr;
  // The label is optional here, and its NUL is stored with it because sameLabel compares it.
  bool ok = webdb_setfield(e, WEBDB_SUBJECT, subject, subjectLen);
  if (ok && label != nullptr)
    ok = webdb_setfield(e, WEBDB_LABEL, reinterpret_cast<const uint8_t *>(label),
                        uint32_t(std::strlen(label) + 1));
  if (!ok) {
    webdb_freewebdb(e);
    return nullptr;
  }
  return e;
}

// Puts a new entry at the head; the entry is released when that fails.
unsigned insertHead(webdb_entry *e) {
  // Takes over e in both outcomes: it ends up in the list or is freed, so the caller must not free
  // it again.
  auto *node = new (std::nothrow) webdb_node{e, nullptr};
  if (node == nullptr) {
    webdb_freewebdb(e);
    return WEBDB_NO_MEMORY;
  }
  pushHead(node);
  return WEBDB_OK;
}

// Puts e in the place of the stored entry, which is released; or, for a new
// entry (stored NULL), at the head.
unsigned placeEntry(webdb_entry *stored, webdb_entry *e) {
  if (stored == nullptr) return insertHead(e);
  for (webdb_node *n = db.head; n != nullptr; n = n->next) {
    if (n->entry != stored) continue;
    // The node stays and only its entry is exchanged, so the list order and any cursor on this
    // node survive. On failure e is freed, so e is taken over in both outcomes here as well.
    n->entry = e;
    webdb_freewebdb(stored);
    return WEBDB_OK;
  }
  webdb_freewebdb(e);
  return WEBDB_NOT_FOUND;
}

// Moves the node holding entry to the head.
void moveToHead(webdb_entry *entry) {
  for (webdb_node **p = &db.head; *p != nullptr; p = &(*p)->next) {
    // Compared by address, so the entry must come from the list itself. A copy would match nothing
    // and leave the order as it was.
    if ((*p)->entry != entry) continue;
    webdb_node *node = *p;
    *p = node->next;
    pushHead(node);
    return;
  }
}

// The chain X followed by every certificate of the old chain other than X.
bool prependCert(webdb_entry *e, const uint8_t *cert, uint32_t certLen) {
  // The references point into the chain of e, which therefore has to stay in place until the new
  // chain has been put together.
  webdb_certref *old = webdb_listcerts(e);
  // An entry without a chain may go on without references, but one whose chain cannot be split is
  // refused rather than overwritten.
  if (old == nullptr && hasData(e, WEBDB_CHAIN)) return false;
  // Adding B (600 bytes) to the chain A, B (500 and 600) counts 600 for the new front and 500 for
  // A. The result is B, A with 1100 bytes, so adding a certificate again moves it to the front
  // without a duplicate.
  size_t total = certLen;
  for (webdb_certref *r = old; r != nullptr && r->cert != nullptr; ++r)
    if (!(r->len == certLen && std::memcmp(r->cert, cert, certLen) == 0)) total += r->len;
  bool ok = total <= WEBDB_FIELD_MAX;
  uint8_t *chain = ok ? static_cast<uint8_t *>(std::malloc(total + 1)) : nullptr;
  if (chain != nullptr) {
    std::memcpy(chain, cert, certLen);
    size_t at = certLen;
    for (webdb_certref *r = old; r != nullptr && r->cert != nullptr; ++r) {
      if (r->len == certLen && std::memcmp(r->cert, cert, certLen) == 0) continue;
      std::memcpy(chain + at, r->cert, r->len);
      at += r->len;
    }
    // Setting the field frees the old chain, so the references in old dangle from here on; only
    // their array is still freed.
    ok = webdb_setfield(e, WEBDB_CHAIN, chain, uint32_t(total));
    std::free(chain);
  } else {
    ok = false;
  }
  std::free(old);
  return ok;
}

// The SubjectPublicKeyInfo of a certificate's key; false when it has none.
bool certPublicKeyInfo(const uint8_t *cert, uint32_t len, uint8_t **spki, uint32_t *spkiLen) {
  PKCS1_KeyCell *key = X509_GetPublicKeyFromCert(cert, len);
  if (key == nullptr) return false;
  // The key is encoded anew in the form the public key field holds, so it can be compared with
  // stored keys byte by byte.
  int rc = X509_EncodePublicKeyInfo(spki, spkiLen, key);
  PKCS1_DestroyKey(key);
  return rc == 0;
}

// Sets or clears the root flag of every entry with the key; WEBDB_NOT_FOUND
// when none matched. The root table is rebuilt after the lock is released.
unsigned markRoots(const uint8_t *key, uint32_t len, bool root) {
  int matched = 0;
  {
    // The inner block ends the lock before the rebuild below. All entries are visited, because
    // several may carry the same key.
    SecLock lock(sec_keyring_mtx);
    for (webdb_node *n = db.head; n != nullptr; n = n->next) {
      if (!sameBytes(n->entry->field[WEBDB_PUBLIC], key, len)) continue;
      if (root) n->entry->flags |= WEBDB_FLAG_ROOT;
      else n->entry->flags &= uint8_t(~WEBDB_FLAG_ROOT);
      ++matched;
    }
  }
  if (matched == 0) return WEBDB_NOT_FOUND;
  X509_RebuildRootTable(1);
  return WEBDB_OK;
}

// The ring password for an operation given P: 4 when neither or both and
// different; sets the ring password when it had none.
unsigned settlePassword(const char *given, const char **use) {
  // A ring without a password takes the given one as its own. With one set, the given password may
  // be left out but must not differ.
  if (db.password == nullptr) {
    if (given == nullptr) return WEBDB_BAD_PASSWORD;
    if (!webdb_setpassword_locked(given)) return WEBDB_NO_MEMORY;
  } else if (given != nullptr && std::strcmp(given, db.password) != 0) {
    return WEBDB_BAD_PASSWORD;
  }
  *use = db.password;
  return WEBDB_OK;
}

// Re-encrypts the private key of e from one password to another.
unsigned reencryptPrivate(webdb_entry *e, const char *from, const char *to) {
  // An entry without a private key needs no change and counts as a success, so webdb_setpasswd can
  // call this for every entry.
  if (!hasData(e, WEBDB_PRIVATE)) return WEBDB_OK;
  PKCS1_KeyCell *key = PKCS8_DecodePrivateKey(e->field[WEBDB_PRIVATE].data, e->field[WEBDB_PRIVATE].len, from);
  // A damaged key gives the same code as a wrong password, since the decoder does not tell them
  // apart.
  if (key == nullptr) return WEBDB_BAD_PASSWORD;
  uint8_t *der = nullptr;
  uint32_t derLen = 0;
  int rc = PKCS8_EncodePrivateKey(&der, &derLen, to, key);
  PKCS1_DestroyKey(key);
  if (rc != 0) return WEBDB_NO_MEMORY;
  // The field is replaced only now, so after any failure e still holds the key under the old
  // password.
  bool ok = webdb_setfield(e, WEBDB_PRIVATE, der, derLen);
  S_Zfree(der, derLen);
  return ok ? WEBDB_OK : WEBDB_NO_MEMORY;
}

void freeList(webdb_node *head) {
  while (head != nullptr) {
    // Read before the node is deleted.
    webdb_node *next = head->next;
    webdb_freewebdb(head->entry);
    delete head;
    head = next;
  }
}

// The random generator's key ring source: visits every entry under the lock.
void walkForSeed(RNG_KeyRingVisit visit, void *context) {
  SecLock lock(sec_keyring_mtx);
  for (webdb_node *n = db.head; n != nullptr; n = n->next) {
    const webdb_entry *e = n->entry;
    // The visitor receives the fields in this fixed order. The items refer to the stored data
    // without copying it, so they are valid only during the visit.
    const int order[RNG_KEYRING_FIELDS] = {WEBDB_LABEL, WEBDB_SUBJECT, WEBDB_PUBLIC, WEBDB_PRIVATE,
                                           WEBDB_CHAIN};
    CT_Item items[RNG_KEYRING_FIELDS];
    for (uint32_t i = 0; i < RNG_KEYRING_FIELDS; ++i)
      items[i] = {e->field[order[i]].data, e->field[order[i]].len};
    visit(context, items);
  }
}

}  // namespace

// ---- entries -------------------------------------------------------------

webdb_entry *webdb_newentry() { return static_cast<webdb_entry *>(std::calloc(1, sizeof(webdb_entry))); }

// Replaces a field with a copy of the data. The copy is made before the old value is freed, so a
// failure leaves the field as it was and data may even point into the field being replaced. Length
// 0 empties the field.
bool webdb_setfield(webdb_entry *entry, int field, const uint8_t *data, uint32_t len) {
  if (len > WEBDB_FIELD_MAX) return false;
  uint8_t *copy = nullptr;
  if (len != 0) {
    // The spare byte is set to 0 and not counted in the length, so a text field ends with a NUL
    // even if it was stored without one; webdb_setdefault relies on that.
    copy = static_cast<uint8_t *>(std::malloc(size_t(len) + 1));  // one spare byte
    if (copy == nullptr) return false;
    std::memcpy(copy, data, len);
    copy[len] = 0;
  }
  freeField(entry, field);
  entry->field[field] = {copy, uint16_t(len)};
  return true;
}

// A deep copy with its own buffers. The lookups return such copies, so callers can use them
// without the lock and must free them with webdb_freewebdb.
webdb_entry *webdb_copyentry(const webdb_entry *entry) {
  webdb_entry *copy = webdb_newentry();
  if (copy == nullptr) return nullptr;
  copy->flags = entry->flags;
  for (int f = 0; f < WEBDB_FIELDS; ++f) {
    if (!webdb_setfield(copy, f, entry->field[f].data, entry->field[f].len)) {
      webdb_freewebdb(copy);
      return nullptr;
    }
  }
  return copy;
}

// Accepts NULL, which lets the error paths free an entry that may never have been made.
int webdb_freewebdb(webdb_entry *entry) {
  if (entry == nullptr) return 0;
  for (int f = 0; f < WEBDB_FIELDS; ++f) freeField(entry, f);
  std::free(entry);
  return 0;
}

// ---- password ------------------------------------------------------------

const char *webdb_password_locked() { return db.password; }

// The new text is copied before the old password is freed, so passing the current password is fine
// and a failure keeps it. NULL clears the password. The caller holds the lock.
bool webdb_setpassword_locked(const char *password) {
  char *copy = nullptr;
  if (password != nullptr && (copy = copyText(password)) == nullptr) return false;
  freePassword(db.password);
  db.password = copy;
  return true;
}

void webdb_setexpiry_locked(uint32_t expiry) { db.expiry = expiry; }

uint32_t webdb_qpasswdexpire() {
  SecLock lock(sec_keyring_mtx);
  return db.expiry;
}

char *webdb_current_password() { return copyText(db.password); }

void webdb_free_password(void *block) { std::free(block); }

unsigned webdb_setpasswd(const char *oldPassword, const char *newPassword, uint32_t expiry) {
  if (newPassword == nullptr) return sec_return_error(WEBDB_BAD_PASSWORD);
  // Re-encryption draws salts from the random generator under the key ring
  // lock; the generator's first seeding walks the key ring under its own
  // lock. Making the generator first keeps the two locks in their order.
  unsigned char warm = 0;
  // One byte is enough to force the seeding; its value is not used.
  RNG_ProtectedGenRanBytes(&warm, 1);
  SecLock lock(sec_keyring_mtx);
  // A ring without a password takes the new one without asking for an old one, and the entries are
  // left as they are.
  if (db.password == nullptr) {
    if (!webdb_setpassword_locked(newPassword)) return sec_return_error(WEBDB_NO_MEMORY);
    db.expiry = expiry;
    return WEBDB_OK;
  }
  if (oldPassword == nullptr || std::strcmp(oldPassword, db.password) != 0)
    return sec_return_error(WEBDB_BAD_PASSWORD);
  // With the same password again nothing is encrypted and only the expiry changes.
  if (std::strcmp(newPassword, oldPassword) != 0) {
    // Re-encrypt into a new list of copies; the old list stays until all worked.
    webdb_node *fresh = nullptr, **tail = &fresh;
    unsigned rc = WEBDB_OK;
    for (webdb_node *n = db.head; n != nullptr && rc == WEBDB_OK; n = n->next) {
      webdb_entry *copy = webdb_copyentry(n->entry);
      auto *node = copy ? new (std::nothrow) webdb_node{copy, nullptr} : nullptr;
      if (node == nullptr) {
        webdb_freewebdb(copy);
        rc = WEBDB_NO_MEMORY;
        break;
      }
      *tail = node;
      // Copies are appended at the tail, so the new list keeps the order and with it the default
      // entry. The node is linked before the re-encryption, so that a failure there frees it
      // together with the rest of the list.
      tail = &node->next;
      rc = reencryptPrivate(copy, oldPassword, newPassword);
    }
    // The last step that can fail comes before the old list is touched; what follows only frees
    // and assigns pointers.
    char *pw = rc == WEBDB_OK ? copyText(newPassword) : nullptr;
    if (rc == WEBDB_OK && pw == nullptr) rc = WEBDB_NO_MEMORY;
    if (rc != WEBDB_OK) {
      freeList(fresh);
      return sec_return_error(int(rc));
    }
    // Frees the old list and the old password together. All nodes are new afterwards, so a
    // webdb_getnext cursor taken earlier no longer belongs to the list.
    webdb_deletewholedb();
    db.head = fresh;
    db.password = pw;
  }
  db.expiry = expiry;
  return WEBDB_OK;
}

// Takes no lock of its own; webdb_setpasswd calls it while holding the lock. The expiry is not
// touched.
void webdb_deletewholedb() {
  freePassword(db.password);
  db.password = nullptr;
  freeList(db.head);
  db.head = nullptr;
}

// ---- lookups -------------------------------------------------------------

namespace {

// Gives NULL both when nothing was found and when the copy ran out of memory.
webdb_entry *copyOf(const webdb_entry *stored) { return stored ? webdb_copyentry(stored) : nullptr; }

}  // namespace

webdb_entry *webdb_getentrybylabel(const char *label) {
  if (label == nullptr) return nullptr;
  SecLock lock(sec_keyring_mtx);
  return copyOf(findByLabel(label));
}

webdb_entry *webdb_findbysubject(const uint8_t *subject, uint32_t len) {
  SecLock lock(sec_keyring_mtx);
  return copyOf(findBySubject(subject, len));
}

webdb_entry *webdb_findbypublickey(const uint8_t *publicKey, uint32_t len) {
  SecLock lock(sec_keyring_mtx);
  return copyOf(findByPublicKey(publicKey, len));
}

// Returns a copy of the entry at the cursor and moves the cursor to the next node. NULL in *cursor
// means "start" on the way in and "no more" on the way out: with A and B in the list, the first
// call gives A and leaves B, the second gives B and leaves NULL. A third call would start again,
// so loops must test the cursor.
webdb_entry *webdb_getnext(webdb_node **cursor) {
  if (cursor == nullptr) return nullptr;
  SecLock lock(sec_keyring_mtx);
  webdb_node *at = *cursor == nullptr ? db.head : nullptr;
  if (*cursor != nullptr) {
    // The cursor is only compared with the nodes of the list and not followed, because its node
    // may have been deleted between two calls. One that is no longer found ends the walk.
    for (webdb_node *n = db.head; n != nullptr; n = n->next)
      if (n == *cursor) at = n;
  }
  if (at == nullptr) {
    *cursor = nullptr;
    return nullptr;
  }
  *cursor = at->next;
  return webdb_copyentry(at->entry);
}

webdb_entry *webdb_defaultentry() {
  webdb_node *cursor = nullptr;
  do {
    webdb_entry *e = webdb_getnext(&cursor);
    if (e == nullptr) return nullptr;
    // The default is the first entry with both a private key and a certificate chain;
    // webdb_setdefault works by moving an entry to the head.
    if (hasData(e, WEBDB_PRIVATE) && hasData(e, WEBDB_CHAIN)) return e;
    webdb_freewebdb(e);
  } while (cursor != nullptr);
  return nullptr;
}

// ---- additions -----------------------------------------------------------

int webdb_addcert(const uint8_t *cert, uint32_t certLen, const char *label, char **outLabel) {
  if (outLabel != nullptr) *outLabel = nullptr;
  if (certLen > WEBDB_FIELD_MAX) return sec_return_error(int(WEBDB_BAD_FORMAT));
  uint8_t *subject = nullptr;
  int32_t subjectLen = 0;
  int rc = X509_FindSubjectDER(&subject, &subjectLen, cert, certLen);
  // A positive code is turned into X509_MALFORMED, so the caller always sees an error value here.
  if (rc != X509_OK) return sec_return_error(rc < 0 ? rc : X509_MALFORMED);
  uint8_t *spki = nullptr;
  uint32_t spkiLen = 0;
  // Subject and key are taken from the certificate before the lock, so the list is held only for
  // the search and the change.
  if (!certPublicKeyInfo(cert, certLen, &spki, &spkiLen)) {
    std::free(subject);
    return sec_return_error(int(WEBDB_BAD_FORMAT));
  }
  unsigned result = WEBDB_OK;
  {
    SecLock lock(sec_keyring_mtx);
    // A certificate belongs to the entry of its key: the entry made with
    // the request may spell the same name in other string types than the
    // issuer chose. Only without one does the subject find the entry.
    webdb_entry *stored = findByPublicKey(spki, spkiLen);
    if (stored == nullptr) stored = findBySubject(subject, uint32_t(subjectLen));
    // The change is made on a copy, which replaces the stored entry only
    // when every step worked.
    webdb_entry *e = nullptr;
    // A label is needed only for a new entry and must then be unused; an existing entry keeps its
    // own. A key mismatch can arise only when the entry was found by subject, as one found by key
    // has the same key.
    if (stored == nullptr && label == nullptr) result = WEBDB_NEED_LABEL;
    else if (stored == nullptr && findByLabel(label) != nullptr) result = WEBDB_LABEL_EXISTS;
    else if (stored != nullptr && hasData(stored, WEBDB_PUBLIC) &&
             !sameBytes(stored->field[WEBDB_PUBLIC], spki, spkiLen))
      result = WEBDB_KEY_MISMATCH;
    else if ((e = stored ? webdb_copyentry(stored) : labelledEntry(label, subject, uint32_t(subjectLen))) == nullptr)
      result = WEBDB_NO_MEMORY;
    // A chain that would exceed WEBDB_FIELD_MAX is also reported as WEBDB_NO_MEMORY. The stored
    // entry is still unchanged at this point.
    if (e != nullptr && (!prependCert(e, cert, certLen) || !webdb_setfield(e, WEBDB_PUBLIC, spki, spkiLen))) {
      webdb_freewebdb(e);
      e = nullptr;
      result = WEBDB_NO_MEMORY;
    }
    if (e != nullptr) {
      char *labelCopy = nullptr;
      // The label is copied before the entry is placed, so that running out of memory here cannot
      // leave a changed list behind a reported failure.
      if (outLabel != nullptr && hasData(e, WEBDB_LABEL) &&
          (labelCopy = copyText(reinterpret_cast<const char *>(e->field[WEBDB_LABEL].data))) == nullptr) {
        webdb_freewebdb(e);
        // Until placeEntry is called e is still owned here; afterwards placeEntry has stored or
        // freed it.
        result = WEBDB_NO_MEMORY;
      } else if ((result = placeEntry(stored, e)) == WEBDB_OK) {
        if (outLabel != nullptr) *outLabel = labelCopy;
      } else {
        std::free(labelCopy);
      }
    }
  }
  S_Zfree(spki, spkiLen);
  std::free(subject);
  return result == WEBDB_OK ? 0 : sec_return_error(int(result));
}

unsigned webdb_addpublickey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *publicKey,
                            uint32_t publicKeyLen, const char *label) {
  SecLock lock(sec_keyring_mtx);
  webdb_entry *stored = findBySubject(subject, subjectLen);
  // An entry that holds a private key or certificates keeps its public key, because those parts
  // depend on it. Otherwise an entry with this subject has its public key replaced and keeps its
  // label and place.
  if (stored != nullptr && (hasData(stored, WEBDB_PRIVATE) || hasData(stored, WEBDB_CHAIN)))
    return sec_return_error(WEBDB_ENTRY_IN_USE);
  webdb_entry *e = stored ? webdb_copyentry(stored) : labelledEntry(label, subject, subjectLen);
  if (e == nullptr || !webdb_setfield(e, WEBDB_PUBLIC, publicKey, publicKeyLen)) {
    webdb_freewebdb(e);
    return sec_return_error(WEBDB_NO_MEMORY);
  }
  unsigned rc = placeEntry(stored, e);
  return rc == WEBDB_OK ? rc : sec_return_error(int(rc));
}

unsigned webdb_addprivatekey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *privateKey,
                             uint32_t privateKeyLen, const char *password, const char *label) {
  SecLock lock(sec_keyring_mtx);  // recursive: the whole addition is one step
  const char *pw = nullptr;
  // After this pw is the ring's own password text, which stays valid while the lock is held and
  // the password is not replaced.
  unsigned rc = settlePassword(password, &pw);
  if (rc != WEBDB_OK) return sec_return_error(int(rc));
  // The new entry is built in full before an older one of that label goes.
  PKCS1_KeyCell *key = PKCS8_DecodePrivateKey(privateKey, privateKeyLen, pw);
  // Decoding proves that the key opens with the ring password. It is stored as given, and
  // webdb_setpasswd could not re-encrypt a ring with a key under another password.
  if (key == nullptr) return sec_return_error(WEBDB_BAD_PASSWORD);
  // The public key is derived from the private one and not taken from the caller, so the two
  // fields of the entry always belong together.
  PKCS1_KeyCell *pub = PKCS1_PublicFromPrivate(key);
  PKCS1_DestroyKey(key);
  if (pub == nullptr) return sec_return_error(WEBDB_BAD_FORMAT);
  uint8_t *spki = nullptr;
  uint32_t spkiLen = 0;
  int enc = X509_EncodePublicKeyInfo(&spki, &spkiLen, pub);
  PKCS1_DestroyKey(pub);
  if (enc != 0) return sec_return_error(WEBDB_BAD_FORMAT);
  webdb_entry *e = labelledEntry(label, subject, subjectLen);
  bool ok = e != nullptr && webdb_setfield(e, WEBDB_PUBLIC, spki, spkiLen) &&
            webdb_setfield(e, WEBDB_PRIVATE, privateKey, privateKeyLen);
  std::free(spki);
  if (!ok) {
    webdb_freewebdb(e);
    return sec_return_error(WEBDB_NO_MEMORY);
  }
  // A NULL label finds nothing, so an entry without a label replaces none.
  if (webdb_entry *old = findByLabel(label)) removeEntry(old);
  rc = insertHead(e);
  return rc == WEBDB_OK ? rc : sec_return_error(int(rc));
}

unsigned webdb_addsecretkey(const uint8_t *subject, uint32_t subjectLen, const uint8_t *secretKey,
                            uint32_t secretKeyLen, const char *label) {
  SecLock lock(sec_keyring_mtx);
  // Secret keys are accepted only in a ring that already has a password; unlike
  // webdb_addprivatekey, this call cannot set one.
  if (db.password == nullptr) return sec_return_error(WEBDB_BAD_PASSWORD);
  webdb_entry *e = labelledEntry(label, subject, subjectLen);
  if (e == nullptr || !webdb_setfield(e, WEBDB_SECRET, secretKey, secretKeyLen)) {
    webdb_freewebdb(e);
    return sec_return_error(WEBDB_NO_MEMORY);
  }
  if (webdb_entry *old = findByLabel(label)) removeEntry(old);
  unsigned rc = insertHead(e);
  return rc == WEBDB_OK ? rc : sec_return_error(int(rc));
}

// Adds a copy of a complete entry, and the caller keeps its own. Unlike the key additions above it
// replaces nothing: a label, subject or public key already in the ring refuses the entry.
unsigned webdb_additem(const webdb_entry *entry) {
  if (entry == nullptr) return sec_return_error(WEBDB_BAD_FORMAT);
  SecLock lock(sec_keyring_mtx);
  const webdb_field &label = entry->field[WEBDB_LABEL];
  const webdb_field &subject = entry->field[WEBDB_SUBJECT];
  const webdb_field &pub = entry->field[WEBDB_PUBLIC];
  // Compared as stored bytes, since the label comes from another entry's field and already has its
  // own length.
  if (findStored([&](const webdb_entry *e) { return sameBytes(e->field[WEBDB_LABEL], label.data, label.len); }))
    return sec_return_error(WEBDB_LABEL_EXISTS);
  if (findBySubject(subject.data, subject.len)) return sec_return_error(WEBDB_SUBJECT_EXISTS);
  if (pub.len != 0 && findByPublicKey(pub.data, pub.len)) return sec_return_error(WEBDB_PUBLIC_KEY_EXISTS);
  webdb_entry *copy = webdb_copyentry(entry);
  if (copy == nullptr) return sec_return_error(WEBDB_NO_MEMORY);
  unsigned rc = insertHead(copy);
  return rc == WEBDB_OK ? rc : sec_return_error(int(rc));
}

// ---- removal, default, roots ---------------------------------------------

unsigned webdb_delentrybylabel(const char *label) {
  SecLock lock(sec_keyring_mtx);
  webdb_entry *e = label ? findByLabel(label) : nullptr;
  if (e == nullptr) return sec_return_error(WEBDB_NOT_FOUND);
  removeEntry(e);
  return WEBDB_OK;
}

unsigned webdb_setdefault(const char *label) {
  if (label == nullptr) return sec_return_error(WEBDB_NOT_FOUND);
  SecLock lock(sec_keyring_mtx);
  // Compared as texts up to their NUL, unlike the other label lookups.
  webdb_entry *e = findStored([&](const webdb_entry *s) {
    const webdb_field &f = s->field[WEBDB_LABEL];
    // Reading up to a NUL is possible because webdb_setfield puts one behind the data; the length
    // test keeps an absent label, whose data is NULL, away from strcmp.
    return f.len != 0 && std::strcmp(reinterpret_cast<const char *>(f.data), label) == 0;
  });
  if (e == nullptr) return sec_return_error(WEBDB_NOT_FOUND);
  moveToHead(e);
  return WEBDB_OK;
}

// Marks every entry with this public key as a trusted root; webdb_removeroot is the reverse. Both
// go through markRoots, which also rebuilds the root table.
unsigned webdb_designateroot(const uint8_t *publicKey, uint32_t len) {
  unsigned rc = markRoots(publicKey, len, true);
  return rc == WEBDB_OK ? rc : sec_return_error(int(rc));
}

unsigned webdb_removeroot(const uint8_t *publicKey, uint32_t len) {
  unsigned rc = markRoots(publicKey, len, false);
  return rc == WEBDB_OK ? rc : sec_return_error(int(rc));
}

// ---- entry inspection ----------------------------------------------------

int webdb_pksize(const webdb_entry *entry) {
  if (entry == nullptr || !hasData(entry, WEBDB_PUBLIC)) return 0;
  const uint8_t *mod = nullptr, *exp = nullptr;
  uint32_t modLen = 0, expLen = 0;
  if (X509_DecodePublicKeyInfo(entry->field[WEBDB_PUBLIC].data, entry->field[WEBDB_PUBLIC].len, &mod,
                               &modLen, &exp, &expLen) != 0 ||
      modLen == 0)
    return 0;
  // Counts the bits of the first byte and adds 8 for each byte after it. A modulus of 128 bytes
  // starting with C0 gives 8 x 127 + 8 = 1024; starting with 01 it gives 1017. A leading zero byte
  // adds nothing.
  int top = 0;
  for (unsigned b = mod[0]; b != 0; b >>= 1) ++top;
  return int(8 * (modLen - 1)) + top;
}

// Splits the chain into one reference per certificate. The array ends with a zeroed element whose
// cert is NULL, and an empty chain gives just that element. The references point into the entry,
// so it must outlive them; the caller frees only the array. NULL means no entry, a malformed chain
// or no memory.
webdb_certref *webdb_listcerts(const webdb_entry *entry) {
  if (entry == nullptr) return nullptr;
  const webdb_field &chain = entry->field[WEBDB_CHAIN];
  // Count first, then fill; each element is header plus content.
  size_t count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    webdb_certref *refs = nullptr;
    if (pass == 1) {
      refs = static_cast<webdb_certref *>(std::calloc(count + 1, sizeof(webdb_certref)));
      if (refs == nullptr) return nullptr;
    }
    size_t i = 0;
    uint32_t at = 0;
    while (at < chain.len) {
      uint32_t avail = chain.len - at, octets = 0;
      // A tag and at least one length octet need two bytes; a shorter rest counts as malformed.
      int32_t len = avail >= 2 ? X509_GetLength(chain.data + at + 1, avail - 1, &octets) : -1;
      // Added up in 64 bits, so that a huge length cannot wrap round and pass the test.
      if (len < 0 || uint64_t(1) + octets + uint32_t(len) > avail) {
        std::free(refs);
        return nullptr;
      }
      // For an element starting 30 82 01 F4 there are 3 length octets and 500 content bytes, so
      // whole is 1 + 3 + 500 = 504 and the next certificate starts there.
      uint32_t whole = 1 + octets + uint32_t(len);
      if (refs != nullptr) refs[i] = {chain.data + at, uint16_t(whole)};
      ++i;
      at += whole;
    }
    if (pass == 0) count = i;
    else return refs;
  }
  return nullptr;
}

int X509_LabelTo1485(const char *label, char **text) {
  *text = nullptr;
  // Works on a copy, so the lock is not held while the name is converted. An unknown label, a NULL
  // one and a failed copy all come back as WEBDB_NOT_FOUND.
  webdb_entry *e = webdb_getentrybylabel(label);
  if (e == nullptr) return sec_return_error(int(WEBDB_NOT_FOUND));
  int rc = X509_DERTo1485(e->field[WEBDB_SUBJECT].data, e->field[WEBDB_SUBJECT].len, text);
  webdb_freewebdb(e);
  return rc;
}

// ---- the list for the key ring file --------------------------------------

webdb_node *webdb_head() { return db.head; }
// These accessors give out the list's own nodes and entries without locking or copying, and the
// node must not be NULL.
webdb_node *webdb_nextnode(webdb_node *node) { return node->next; }
webdb_entry *webdb_nodeentry(webdb_node *node) { return node->entry; }

// Adds at the tail, so entries appended one after another keep their order. On success the list
// owns the entry; on failure, unlike insertHead, it stays with the caller. Duplicates are not
// looked for.
bool webdb_append(webdb_entry *entry) {
  auto *node = new (std::nothrow) webdb_node{entry, nullptr};
  if (node == nullptr) return false;
  webdb_node **tail = &db.head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return true;
}

// Hands walkForSeed to the random generator, which can then call it to draw on the ring's contents
// when it seeds itself.
void webdb_register_seed_source() { RNG_SetKeyRingWalker(walkForSeed); }
