// The stored password in the registry: the node's password, zero-filled to
// 64 bytes and DES-CBC enciphered under a key derived from the node and the
// computer, kept as the binary value "Password" of the node's subkey. Owns
// no state; the DES object lives for one read or write. Diagnostics name the
// failing registry call and its Win32 code, never the value.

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

int ReadPswdFromRegistry(const char *node, uint8_t out[64]) {
  HKEY key = nullptr;
  DWORD win32rc = 0;
  if (!RegOpenPathEx(HKEY_LOCAL_MACHINE, nodeKeyPath(node).c_str(), &key, &win32rc)) {
    sessLogf(TF_GENERAL, "ReadPswdFromRegistry(): RegOpenPathEx(): Win32 RC=%d .\n", static_cast<int>(win32rc));
    return RC_NOT_FOUND;
  }
  unsigned char buffer[NT_REG_MAX_VALUE];
  DWORD type = 0, length = sizeof buffer;
  const int ok = getRegValue(key, "Password", buffer, &type, &length, &win32rc);
  RegCloseKey(key);
  if (!ok) {
    sessLogf(TF_GENERAL, "ReadPswdFromRegistry(): getRegValue(): Win32 RC=%d .\n", static_cast<int>(win32rc));
    return RC_NOT_FOUND;
  }
  // Anything but the 64-byte binary value is not ours to decipher.
  if (type != REG_BINARY || length != kStoredPasswordSize) {
    sessWipe(buffer, sizeof buffer);
    sessLogf(TF_GENERAL, "ReadPswdFromRegistry(): getRegValue(): Win32 RC=%d .\n", static_cast<int>(ERROR_INVALID_DATA));
    return RC_NOT_FOUND;
  }
  std::memcpy(out, buffer, kStoredPasswordSize);
  sessWipe(buffer, sizeof buffer);
  return 0;
}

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

