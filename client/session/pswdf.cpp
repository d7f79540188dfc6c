// The session's stored-password record and the cycle around it: the
// provider fills the session's password from the registry or by a prompt,
// the write-back stores a prompted or generated password once it has been
// used and wipes a stored one from memory, and new passwords are drawn from
// a fixed alphabet. The record lives in the session's pool. Never traces a
// password, only that one was read or written.

#include "pswdf.h"

#include "mempool.h"
#include "pktsd.h"
#include "pshooks.h"
#include "pssec.h"
#include "sesslog.h"
#include "vdrc.h"
#include "winbase.h"

#include <cstdlib>
#include <cstring>

// Upper-case letters, digits and five punctuation characters that every
// server accepts in a password.
const char kPasswordAlphabet[42] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.+&";
static_assert(sizeof kPasswordAlphabet == 42, "41 characters and a NUL");

namespace {
constexpr size_t kPathRoom = 12; // the 8 digits, ".PWD" and slack for the name

StoredPasswordRecord *record(sessObj *s) { return static_cast<StoredPasswordRecord *>(s->sessGetStoredPassword(s)); }
} // namespace

StoredPasswordRecord *newStoredPasswordRecord(sessObj *, int pool, const char *path, const char *mailProg,
                                              const uint8_t key[8], uint32_t mode, const uint32_t words[3]) {
  auto *r = static_cast<StoredPasswordRecord *>(mempoolAlloc(pool, sizeof(StoredPasswordRecord)));
  if (r == nullptr) return nullptr;
  std::memset(r, 0, sizeof *r);
  const size_t pathLen = path ? std::strlen(path) : 0;
  r->path = static_cast<char *>(mempoolAlloc(pool, static_cast<long>(pathLen + kPathRoom + 1)));
  if (r->path == nullptr) return nullptr;
  std::memset(r->path, 0, pathLen + kPathRoom + 1);
  if (pathLen) std::memcpy(r->path, path, pathLen);
  if (mailProg && *mailProg) {
    const size_t n = std::strlen(mailProg);
    r->mailProg = static_cast<char *>(mempoolAlloc(pool, static_cast<long>(n + 1)));
    if (r->mailProg == nullptr) return nullptr;
    std::memcpy(r->mailProg, mailProg, n + 1);
  }
  std::memcpy(r->key, key, 8);
  if (words) std::memcpy(r->words, words, sizeof r->words);
  r->mode = mode;
  return r;
}

uint32_t pswdGetMode(StoredPasswordRecord *r) { return r ? r->mode : 0; }
void pswdMarkToBeWritten(StoredPasswordRecord *r) {
  if (r) r->toBeWritten = 1;
}
void pswdMarkGenerated(StoredPasswordRecord *r) {
  if (r) r->generated = 1;
}
void pswdSetPrompt(StoredPasswordRecord *r, int (*prompt)(sessObj *)) {
  if (r) r->prompt = prompt;
}
const char *pswdGetPath(StoredPasswordRecord *r, const char **out) {
  const char *p = r ? r->path : nullptr;
  if (out) *out = p;
  return p;
}

int pswdGetPassword(sessObj *s) {
  sessTracef(TF_TRUSTED, "Entry\n");
  const char *pw = s->sessGetPassword(s);
  if (pw && *pw) return 0;
  StoredPasswordRecord *r = record(s);
  if (r && psReadPasswordFile(s) == 0) {
    s->sessSetULong(s, sessPwFromStore, 1);
    return 0;
  }
  if (r == nullptr || psStubOne() != 1) return RC_AUTH_FAILURE;
  int (*prompt)(sessObj *) = r->prompt ? r->prompt : s->promptPassword;
  if (prompt == nullptr) return RC_AUTH_FAILURE;
  const int rc = prompt(s);
  if (rc == 0) pswdMarkToBeWritten(r);
  return rc;
}

int pswdWriteBack(sessObj *s) {
  StoredPasswordRecord *r = record(s);
  if (r == nullptr) return 0;
  int rc = 0;
  if (r->toBeWritten) {
    if (psWritePasswordFile(s) != 0) rc = -1;
    r->toBeWritten = 0;
    if (r->generated && r->mailProg) psLogPasswordGenerated(s);
    r->generated = 0;
  }
  // A password that came from the store is not kept in memory after use.
  if (s->sessGetULong(s, sessPwFromStore)) s->sessClearPassword(s);
  return rc;
}

void pswdFormFileName(sessObj *s) {
  StoredPasswordRecord *r = record(s);
  if (r == nullptr || r->path == nullptr) return;
  const size_t n = std::strlen(r->path);
  if (n == 0 || r->path[n - 1] != '\\') return;
  const char *server = s->sessGetString(s, sessServerName);
  sessTracef(TF_TRUSTED, "Hashing %s to a long.\n", server ? server : "");
  char digits[9];
  pkCrcDigits(server ? server : "", digits);
  std::memcpy(r->path + n, digits, 8);
  std::memcpy(r->path + n + 8, ".PWD", 5);
}

void pswdGenerate(char out[9]) {
  uint8_t bytes[8];
  constexpr unsigned kAlphabet = sizeof kPasswordAlphabet - 1;
  // Rejection keeps every character equally likely: 246 = 6 * 41.
  for (int i = 0; i < 8;) {
    if (!RtlGenRandom(bytes, sizeof bytes)) std::abort();
    for (size_t j = 0; j < sizeof bytes && i < 8; ++j)
      if (bytes[j] < 246) out[i++] = kPasswordAlphabet[bytes[j] % kAlphabet];
  }
  out[8] = '\0';
}
