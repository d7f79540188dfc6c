// Win32 error translation and registry helpers. Every Win32 failure of the
// file layer becomes a client return code here, so this table decides which
// message a user finally sees. The registry helpers walk key paths one
// component at a time and never leave an intermediate key open; they report
// failures only through their result and the Win32 code, never a message.

#include "ntrc.h"

#include "pktsd.h"
#include "trace.h"
#include "vdrc.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct CodeList {
  int rc;
  std::vector<std::pair<DWORD, DWORD>> ranges;  // inclusive
};

// Win32 codes grouped by the client return code they become, as single
// codes and ranges; a code listed nowhere becomes RC_SYSTEM_ERROR. No code
// is listed twice.
const CodeList kCodes[] = {
    {RC_OK, {{0, 0}}},
    {RC_NO_MEMORY, {{8, 8}, {14, 14}, {1130, 1130}}},
    {RC_NOT_FOUND, {{2, 3}, {18, 18}}},
    {RC_ACCESS_DENIED, {{5, 5}, {12, 12}, {20, 20}, {32, 33}, {36, 36}, {50, 50}, {58, 58},
                        {65, 65}, {82, 82}, {142, 142}, {148, 148}, {212, 212}, {994, 994},
                        {1224, 1224}}},
    {107, {{4, 4}, {113, 113}}},
    {RC_OBJ_EXISTS, {{80, 80}, {110, 110}, {183, 183}}},
    {RC_BAD_HANDLE, {{6, 6}}},
    {111, {{39, 39}, {112, 112}}},
    {119, {{206, 206}, {234, 234}}},
    {120, {{108, 108}}},
    {133, {{15, 15}}},
    {151, {{111, 111}}},
    {152, {{30, 30}, {232, 232}}},
    {158, {{19, 19}}},
    {RC_FS_NOT_AVAILABLE, {{21, 21}, {54, 54}, {1005, 1005}, {1112, 1112}}},
    {164, {{23, 27}, {34, 35}, {38, 38}, {83, 83}, {107, 107}, {109, 109}, {131, 131}, {143, 143},
           {145, 145}, {163, 163}, {167, 167}, {230, 231}, {233, 233}, {276, 278}, {995, 995},
           {1006, 1006}, {1111, 1111}, {1117, 1117}, {1122, 1125}, {1127, 1128}, {1132, 1132},
           {1392, 1393}}},
    {165, {{29, 29}, {88, 88}, {275, 275}}},
    {167, {{123, 123}}},
    {210, {{53, 53}, {59, 59}}},
    {211, {{240, 240}}},
    {255, {{255, 255}}},
    {260, {{1305, 1308}, {1313, 1313}, {1333, 1338}, {1343, 1343}, {1361, 1361}, {1389, 1389}}},
    {261, {{1500, 1503}}},
    {262, {{1200, 1214}, {1216, 1220}, {1222, 1222}, {2202, 2202}, {2250, 2250}, {2401, 2401},
           {2404, 2404}}},
    {263, {{1009, 1021}, {1369, 1369}}},
    {264, {{67, 67}}},
    {268, {{1314, 1314}}},
};

int translate(DWORD code) {
  for (const auto &c : kCodes)
    for (auto [lo, hi] : c.ranges)
      if (code >= lo && code <= hi) return c.rc;
  return RC_SYSTEM_ERROR;
}

// Splits a key path at its backslashes; an empty path or a trailing
// backslash gives an empty last component. Paths or components beyond the
// limits are refused.
bool splitPath(const char *path, std::vector<std::string> *parts) {
  parts->clear();
  if (!path) return false;
  size_t len = std::strlen(path);
  if (len > NT_REG_MAX_PATH) return false;
  std::string p(path, len);
  size_t start = 0;
  while (true) {
    size_t end = p.find('\\', start);
    std::string comp = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (comp.size() > NT_REG_MAX_COMPONENT) return false;
    parts->push_back(comp);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

typedef int (*StepFn)(HKEY, const char *, HKEY *, DWORD *);

int createStep(HKEY key, const char *name, HKEY *result, DWORD *win32rc) {
  char keyClass[] = "REG_SZ";
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExA(key, name, 0, keyClass, REG_OPTION_NON_VOLATILE, NT_REG_ACCESS, nullptr,
                            result, &disposition);
  *win32rc = static_cast<DWORD>(rc);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int walkPath(HKEY root, const char *path, HKEY *result, DWORD *win32rc, StepFn step) {
  DWORD dummy;
  if (!win32rc) win32rc = &dummy;
  *win32rc = ERROR_SUCCESS;
  if (!result) {
    *win32rc = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::vector<std::string> parts;
  if (!splitPath(path, &parts)) {
    *win32rc = ERROR_INVALID_PARAMETER;
    return 0;
  }
  HKEY current = root;
  for (const auto &part : parts) {
    HKEY next = nullptr;
    int ok = step(current, part.c_str(), &next, win32rc);
    if (current != root) RegCloseKey(current);
    if (!ok) return 0;
    current = next;
  }
  *result = current;
  return 1;
}

} // namespace

int TransWin32RC(DWORD win32rc, const char *where) {
  int rc = translate(win32rc);
  bool privilegeMissing = win32rc == ERROR_PRIVILEGE_NOT_HELD;
  if (!where) where = "";
  if (rc == RC_NOT_FOUND) {
    if (!TR_GENERAL) return rc;
    trPrintf(__FILE__, __LINE__, "TransWin32RC(): Win32 RC %d from %s\n", static_cast<int>(win32rc),
             where);
  } else {
    trLogPrintf(__FILE__, __LINE__, TF_GENERAL, "TransWin32RC(): Win32 RC %d from %s\n",
                static_cast<int>(win32rc), where);
  }
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "TransWin32RC(): Translated Win32 RC %d to VELD RC %d\n",
             static_cast<int>(win32rc), rc);
    if (privilegeMissing)
      trLogPrintf(__FILE__, __LINE__, TF_GENERAL,
                  "TransWin32RC(): A Required Privilege/User Right is not held.\n");
  }
  return rc;
}

int RegOpenSubKey(HKEY key, const char *subKey, HKEY *result, DWORD *win32rc) {
  DWORD dummy;
  if (!win32rc) win32rc = &dummy;
  LONG rc = RegOpenKeyExA(key, subKey, 0, NT_REG_ACCESS, result);
  *win32rc = static_cast<DWORD>(rc);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int RegCreatePathEx(HKEY root, const char *path, HKEY *result, DWORD *win32rc) {
  return walkPath(root, path, result, win32rc, createStep);
}

int RegOpenPathEx(HKEY root, const char *path, HKEY *result, DWORD *win32rc) {
  return walkPath(root, path, result, win32rc, RegOpenSubKey);
}

int getRegValue(HKEY key, const char *name, unsigned char *buffer, DWORD *type, DWORD *length,
                DWORD *win32rc) {
  DWORD dummyRc, dummyType, dummyLen;
  if (!win32rc) win32rc = &dummyRc;
  if (!type) type = &dummyType;
  if (!length) length = &dummyLen;
  if (!buffer) {
    *win32rc = ERROR_INVALID_PARAMETER;
    return 0;
  }
  DWORD size = NT_REG_MAX_VALUE;
  LONG rc = RegQueryValueExA(key, name, nullptr, type, buffer, &size);
  *win32rc = static_cast<DWORD>(rc);
  if (rc != ERROR_SUCCESS) return 0;
  // An empty string counts as no value at all.
  if (*type == REG_SZ && (size == 0 || buffer[0] == '\0')) {
    *win32rc = ERROR_SUCCESS;
    *length = 0;
    return 0;
  }
  *length = size;
  return 1;
}

int setRegValue(HKEY key, const char *name, const void *data, DWORD type, DWORD length,
                DWORD *win32rc) {
  DWORD dummy;
  if (!win32rc) win32rc = &dummy;
  *win32rc = ERROR_SUCCESS;
  const char *bytes = static_cast<const char *>(data);
  DWORD size;
  switch (type) {
  case REG_SZ:
  case REG_EXPAND_SZ:
    if (!bytes) return 0;
    size = static_cast<DWORD>(std::strlen(bytes) + 1);
    break;
  case REG_DWORD:
    if (!bytes) return 0;
    size = 4;
    break;
  case REG_MULTI_SZ: {
    if (!bytes) return 0;
    // Up to and including the double zero that ends the list.
    size = 0;
    if (bytes[0] != '\0') {
      const char *p = bytes;
      while (!(p[0] == '\0' && p[1] == '\0')) ++p;
      size = static_cast<DWORD>(p - bytes + 2);
    }
    break;
  }
  case REG_BINARY: size = length; break;
  default: return 0;  // big-endian numbers, links and unknown types
  }
  LONG rc = RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(bytes), size);
  *win32rc = static_cast<DWORD>(rc);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int deleteRegKey(HKEY key, const char *subKey, DWORD *win32rc) {
  DWORD dummy;
  if (!win32rc) win32rc = &dummy;
  LONG rc = RegDeleteKeyA(key, subKey);
  *win32rc = static_cast<DWORD>(rc);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int RegConnectRoot(const char *computer, HKEY root, HKEY *result, DWORD *win32rc) {
  DWORD dummy;
  if (!win32rc) win32rc = &dummy;
  *win32rc = ERROR_SUCCESS;
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return 0;
  LONG rc = computer ? RegConnectRegistryA(computer, root, result)
                     : RegOpenKeyExA(root, nullptr, 0, KEY_ALL_ACCESS, result);
  *win32rc = static_cast<DWORD>(rc);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

char *psWideToUtf8(char *out, const WCHAR *wide, size_t size) {
  if (!out || size == 0) return nullptr;
  std::memset(out, 0, size);
  if (!wide) return out;
  size_t len = 0;
  while (wide[len]) ++len;
  const uint16_t *src = reinterpret_cast<const uint16_t *>(wide);
  uint8_t *dst = reinterpret_cast<uint8_t *>(out);
  // The terminator travels with the text.
  if (utf16ToUtf8(&src, src + len + 1, &dst, dst + size) != PK_UTF_OK) {
    std::memset(out, 0, size);
    return nullptr;
  }
  return out;
}

WCHAR *psUtf8ToWide(WCHAR *out, const char *utf8, size_t size) {
  if (!out || size == 0) return out;
  std::memset(out, 0, size * sizeof(WCHAR));
  if (!utf8) return out;
  const uint8_t *src = reinterpret_cast<const uint8_t *>(utf8);
  uint16_t *start = reinterpret_cast<uint16_t *>(out);
  uint16_t *dst = start;
  // Leave the last unit for the terminator; a text that does not fit is cut
  // at a whole character.
  // A text that does not fit or holds a bad sequence keeps what was converted.
  static_cast<void>(utf8ToUtf16(&src, src + std::strlen(utf8) + 1, &dst, start + size - 1));
  out[size - 1] = 0;
  return out;
}
