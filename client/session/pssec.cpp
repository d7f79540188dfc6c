// The stored password in the registry: the node's password, zero-filled to
// 64 bytes and DES-CBC enciphered under a key derived from the node and the
// computer, kept as the binary value "Password" of the node's subkey, and
// the lock of that subkey's path under which processes of one node change
// it in turn. Owns no state; the DES object lives for one read or write.
// Diagnostics name the failing registry call and its Win32 code, never the
// value.

#include "pssec.h"

#include "ntrc.h"
#include "psplatinfo.h"
#include "psevtlog.h"
#include "pswdf.h"
#include "sesslog.h"
#include "vdmsgnum.h"
#include "veqdes.h"
#include "veqdesut.h"
#include "vdrc.h"
#include "winbase.h"
#include "winreg.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string nodeKeyPath(const char *node) { return std::string(kNodesKeyPath) + "\\" + node; }

StoredPasswordRecord *record(sessObj *s) { return static_cast<StoredPasswordRecord *>(s->sessGetStoredPassword(s)); }

} // namespace

namespace {

// The node's 64 enciphered bytes: 0, or RC_NOT_FOUND with the failing call
// and its Win32 code in *call and *win32rc.
int readStoredBytes(const char *node, uint8_t out[64], const char **call, DWORD *win32rc) {
  HKEY key = nullptr;
  *win32rc = 0;
  if (!RegOpenPathEx(HKEY_LOCAL_MACHINE, nodeKeyPath(node).c_str(), &key, win32rc)) {
    *call = "RegOpenPathEx()";
    return RC_NOT_FOUND;
  }
  unsigned char buffer[NT_REG_MAX_VALUE];
  DWORD type = 0, length = sizeof buffer;
  const int ok = getRegValue(key, "Password", buffer, &type, &length, win32rc);
  RegCloseKey(key);
  *call = "getRegValue()";
  if (!ok) return RC_NOT_FOUND;
  // Anything but the 64-byte binary value is not ours to decipher.
  if (type != REG_BINARY || length != kStoredPasswordSize) {
    sessWipe(buffer, sizeof buffer);
    *win32rc = ERROR_INVALID_DATA;
    return RC_NOT_FOUND;
  }
  std::memcpy(out, buffer, kStoredPasswordSize);
  sessWipe(buffer, sizeof buffer);
  return 0;
}

} // namespace

int ReadPswdFromRegistry(const char *node, uint8_t out[64]) {
  const char *call = "";
  DWORD win32rc = 0;
  const int rc = readStoredBytes(node, out, &call, &win32rc);
  if (rc != 0) sessLogf(TF_GENERAL, "ReadPswdFromRegistry(): %s: Win32 RC=%d .\n", call, static_cast<int>(win32rc));
  return rc;
}

void psPeekPasswordFile(sessObj *s, StoredPasswordValue *out) {
  const char *call = "";
  DWORD win32rc = 0;
  out->present = readStoredBytes(s->sessGetString(s, sessNodeName), out->bytes, &call, &win32rc) == 0;
  if (!out->present) std::memset(out->bytes, 0, sizeof out->bytes);
}

bool psPasswordFileReplaced(const StoredPasswordValue &before, const StoredPasswordValue &now) {
  if (!now.present) return false;
  return !before.present || std::memcmp(before.bytes, now.bytes, sizeof now.bytes) != 0;
}

PlatRegKeyLock *psLockPasswordFile(sessObj *s, uint32_t waitMs) {
  const std::string path = nodeKeyPath(s->sessGetString(s, sessNodeName));
  PlatRegKeyLock *lock = nullptr;
  LONG rc = platRegLockKey(HKEY_LOCAL_MACHINE, path.c_str(), 0, &lock);
  // Another process is changing the node's password: the pause is traced.
  if (rc == ERROR_TIMEOUT && waitMs > 0) {
    sessTracef(TF_SESSION, "psLockPasswordFile(): another process holds the stored password; waiting up to %u ms.\n",
               waitMs);
    rc = platRegLockKey(HKEY_LOCAL_MACHINE, path.c_str(), waitMs, &lock);
  }
  if (rc != ERROR_SUCCESS)
    sessLogf(TF_GENERAL, "psLockPasswordFile(): platRegLockKey(): Win32 RC=%d after %u ms.\n", static_cast<int>(rc),
             waitMs);
  return lock;
}

void psUnlockPasswordFile(PlatRegKeyLock *lock) { platRegUnlockKey(lock); }

int WritePswdToRegistry(const char *node, const uint8_t data[64]) {
  HKEY key = nullptr;
  DWORD win32rc = 0;
  if (!RegCreatePathEx(HKEY_LOCAL_MACHINE, nodeKeyPath(node).c_str(), &key, &win32rc)) {
    sessLogf(TF_GENERAL, "WritePswdToRegistry(): RegCreatePathEx(): Win32 RC=%d .\n", static_cast<int>(win32rc));
    return 0;
  }
  const int ok = setRegValue(key, "Password", data, REG_BINARY, kStoredPasswordSize, &win32rc);
  RegCloseKey(key);
  if (!ok) {
    sessLogf(TF_GENERAL, "WritePswdToRegistry(): setRegValue(): Win32 RC=%d .\n", static_cast<int>(win32rc));
    return 0;
  }
  return 1;
}

int psReadPasswordFile(sessObj *s) {
  StoredPasswordRecord *r = record(s);
  if (r == nullptr) return RC_NO_STORED_PASSWORD;
  uint8_t chain[8];
  std::memcpy(chain, desSettings().storedChain, 8);
  uint8_t value[kStoredPasswordSize + 1] = {};
  if (ReadPswdFromRegistry(s->sessGetString(s, sessNodeName), value) != 0) return RC_NO_STORED_PASSWORD;
  DesObject *des = newDesObject();
  if (des == nullptr) return RC_NO_MEMORY;
  des->crypt(des, 0, r->key, chain, value, kStoredPasswordSize);
  freeDesObject(des);
  // A value without a zero byte is a password of 64 characters (or another
  // computer's value, which the server then refuses); the extra zero byte
  // above ends it.
  s->sessSetPassword(s, reinterpret_cast<const char *>(value));
  sessWipe(value, sizeof value);
  return 0;
}

int psWritePasswordFile(sessObj *s) {
  StoredPasswordRecord *r = record(s);
  if (r == nullptr) return -1;
  uint8_t chain[8];
  std::memcpy(chain, desSettings().storedChain, 8);
  uint8_t value[kStoredPasswordSize] = {};
  // A password of the full 64 characters fills the value without a zero
  // byte; the reader takes all 64 then.
  const char *pw = s->sessGetPassword(s);
  if (pw) std::memcpy(value, pw, strnlen(pw, kStoredPasswordSize));
  DesObject *des = newDesObject();
  if (des == nullptr) {
    sessWipe(value, sizeof value);
    sessTraceMsg(TF_TRUSTED, MSG_1075_THERE_IS_NOT_ENOUGH);
    return -1;
  }
  des->crypt(des, 1, r->key, chain, value, kStoredPasswordSize);
  freeDesObject(des);
  const int ok = WritePswdToRegistry(s->sessGetString(s, sessNodeName), value);
  sessWipe(value, sizeof value);
  return ok ? 0 : -1;
}

void psDeletePasswordFile(sessObj *s) {
  HKEY key = nullptr;
  DWORD win32rc = 0;
  if (!RegOpenPathEx(HKEY_LOCAL_MACHINE, kNodesKeyPath, &key, &win32rc)) {
    sessLogf(TF_GENERAL, "psDeletePasswordFile(): RegOpenPathEx(): Win32 RC=%d .\n", static_cast<int>(win32rc));
    return;
  }
  // A key that cannot be deleted is left; the next sign-on asks for the password anyway.
  (void)deleteRegKey(key, s->sessGetString(s, sessNodeName), &win32rc);
  RegCloseKey(key);
}

void psLogPasswordGenerated(sessObj *s) {
  if (psRunningAsService() == 0) return;
  char text[160];
  std::snprintf(text, sizeof text, "Password expired for node '%s', random password generated.",
                s->sessGetString(s, sessNodeName));
  LogMsgToEventLog(text, EVT_SEV_WARNING);
}

void psDeriveNodeKey(const char *node, uint8_t key[8]) {
  std::memset(key, 0, 8);
  char computer[255] = "";
  DWORD size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) computer[0] = '\0';
  const std::string text = std::string(node ? node : "") + "@" + computer;
  const int32_t modulus = desSettings().storedModulus;
  int32_t value = 1;
  for (char c : text) {
    const int64_t product = static_cast<int64_t>(value) * static_cast<int8_t>(c);
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(product)); // keeps the low 32 bits
    value = low % modulus;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%8d", value);
  std::memcpy(key, digits, 8);
}

int psCreatePasswordFileObj(sessObj *s, int pool, StoredPasswordRecord **out) {
  const OptionValues *o = s->sessGetOptions(s);
  uint8_t key[8];
  psDeriveNodeKey(o ? o->machineName : "", key);
  const uint32_t words[3] = {0, 0, 0};
  StoredPasswordRecord *r = newStoredPasswordRecord(s, pool, "", o ? o->mailprog : "", key, 0, words);
  sessWipe(key, sizeof key);
  *out = r;
  return r ? 0 : RC_NO_MEMORY;
}

