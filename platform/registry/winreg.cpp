// The Win32 registry as files: each root key is one hive file under
// VLDPLAT_STATE/registry, re-read under a lock for every call and replaced
// whole (temporary file, fsync, rename) for every change. Names of keys and
// values are case-insensitive and case-preserving. Handles are checked
// against the set of live handles; a stale or foreign handle is refused.
//
// Hive file format (text, one record per line, fields separated by blanks):
//   VLDHIVE 1                         first line, format version
//   K <hex path>                      a key; path components joined by '\'
//   S <owner> <group> <dacl> <sacl>   its security descriptor parts, in hex
//                                     (absent: the default descriptor)
//   V <hex name> <type> <hex data>    a value of the key above it
//   END                               last line; a hive without it is corrupt
// Names and data are written as lower-case hexadecimal bytes ("-" for empty).
// A hive file that RegSaveKeyA writes has the same format, with paths
// relative to the saved key (its own path is empty). Replacements that
// RegReplaceKeyA records wait in "replace.pending" (lines "R <hive>
// <hex path> <file>") beside copies of their new hives, until the start.
// The locks of keys' paths that platRegLockKey takes are empty files
// "<hive>.<hash of the path>.keylock" beside the hives, never removed.

#include "winreg.h"

#include "platreplace.h"
#include "platsettings.h"
#include "winacl.h"
#include "winbase.h"
#include "winfile.h"
#include "winproc.h"
#include "winsec.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

struct HKEY__ {
  int hive;          // index into kHives
  std::string path;  // components joined by '\', empty for the root
  REGSAM access;
};

namespace {

struct HiveName {
  ULONG_PTR root;
  const char *file;
};
constexpr HiveName kHives[] = {
    {0x80000000u, "HKCR"},
    {0x80000001u, "HKCU"},
    {0x80000002u, "HKLM"},
    {0x80000003u, "HKU"},
};
constexpr int kHiveCount = sizeof kHives / sizeof kHives[0];
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxPath = 32767;

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// Owner, group, DACL and SACL bytes; an empty DACL is a null one.
using SdParts = std::array<std::string, 4>;

struct Key {
  std::string path;  // as first created
  std::vector<Value> values;
  bool hasSd = false;  // false: the default descriptor
  SdParts sd;
};

// Keys by upper-cased path; the root ("") always exists.
using Hive = std::map<std::string, Key>;

std::mutex g_handleLock;
std::set<HKEY__ *> g_handles;
bool g_crashBeforeRename = false;
std::atomic<int> g_lockFailure{0};
std::atomic<unsigned> g_locksSpared{0};  // locks taken before the injected failure starts

std::string upper(const std::string &s) {
  std::string r = s;
  for (auto &c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool equalNoCase(const std::string &a, const std::string &b) { return upper(a) == upper(b); }

int rootHive(HKEY key) {
  auto v = reinterpret_cast<ULONG_PTR>(key);
  for (int i = 0; i < kHiveCount; ++i)
    if (kHives[i].root == v) return i;
  return -1;
}

// Resolves a handle to its hive, path and access; false for an unknown one.
bool resolve(HKEY key, int *hive, std::string *path, REGSAM *access) {
  int h = rootHive(key);
  if (h >= 0) {
    *hive = h;
    path->clear();
    *access = KEY_ALL_ACCESS;
    return true;
  }
  std::lock_guard<std::mutex> guard(g_handleLock);
  if (!key || !g_handles.count(key)) return false;
  *hive = key->hive;
  *path = key->path;
  *access = key->access;
  return true;
}

std::string hex(const std::string &bytes) {
  if (bytes.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string r;
  r.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

bool unhex(const std::string &text, std::string *out) {
  out->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::string registryDir() { return platStateSubdir("registry"); }

std::string hivePath(const std::string &dir, int hive) {
  return dir + "/" + kHives[hive].file + ".hive";
}

// Parses a hive file; false when it is not a complete hive.
bool parseHive(const std::string &text, Hive *hive) {
  hive->clear();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "VLDHIVE 1") return false;
  Key *current = nullptr;
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) return false;
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "END") {
      ended = true;
    } else if (tag == "K") {
      std::string h, path;
      if (!(fields >> h) || !unhex(h, &path) || path.size() > kMaxPath) return false;
      Key &k = (*hive)[upper(path)];
      k.path = path;
      current = &k;
    } else if (tag == "S") {
      SdParts parts;
      std::string h[4];
      if (!current || !(fields >> h[0] >> h[1] >> h[2] >> h[3])) return false;
      for (int i = 0; i < 4; ++i)
        if (!unhex(h[i], &parts[i])) return false;
      std::string check[4] = {parts[0], parts[1], parts[2], parts[3]};
      std::string sd = platBuildSecurityDescriptor(check, 0xF);
      if (!platSplitSecurityDescriptor(sd.data(), static_cast<DWORD>(sd.size()), check)) return false;
      current->hasSd = true;
      current->sd = parts;
    } else if (tag == "V") {
      std::string hn, hd, name, data;
      unsigned long type;
      if (!current || !(fields >> hn >> type >> hd) || !unhex(hn, &name) || !unhex(hd, &data))
        return false;
      if (type > 0xFFFFFFFFul || name.size() > kMaxValueName) return false;
      current->values.push_back({name, static_cast<DWORD>(type), data});
    } else {
      return false;
    }
  }
  if (!ended) return false;
  (*hive)[""];
  return true;
}

std::string formatHive(const Hive &hive) {
  std::string out = "VLDHIVE 1\n";
  for (const auto &[up, key] : hive) {
    out += "K " + hex(key.path) + "\n";
    if (key.hasSd)
      out += "S " + hex(key.sd[0]) + " " + hex(key.sd[1]) + " " + hex(key.sd[2]) + " " + hex(key.sd[3]) + "\n";
    for (const auto &v : key.values)
      out += "V " + hex(v.name) + " " + std::to_string(v.type) + " " + hex(v.data) + "\n";
  }
  out += "END\n";
  return out;
}

LONG loadHive(const std::string &path, Hive *hive) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) {
      hive->clear();
      (*hive)[""];
      return ERROR_SUCCESS;
    }
    return ERROR_CANTOPEN;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseHive(text.str(), hive) ? ERROR_SUCCESS : ERROR_BADDB;
}

LONG saveHive(const std::string &path, const Hive &hive) {
  const std::string text = formatHive(hive);
  PlatReplace r;
  if (platReplaceOpen(&r, path, 0600) != 0) return ERROR_CANTWRITE;
  if (platReplaceWrite(&r, text.data(), text.size()) != 0) {
    platReplaceAbandon(&r);
    return ERROR_CANTWRITE;
  }
  if (g_crashBeforeRename) _exit(99);
  return platReplaceCommit(&r) == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

void ensureStarted();

// Takes the lock on fd, waiting through signals: false when it cannot be had.
bool lockWaiting(int fd, int how) {
  if (g_lockFailure != 0) {
    unsigned spared = g_locksSpared.load();
    while (spared > 0 && !g_locksSpared.compare_exchange_weak(spared, spared - 1)) {
    }
    if (spared == 0) {
      errno = g_lockFailure;
      return false;
    }
  }
  for (;;) {
    if (::flock(fd, how) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The standard keys every Windows NT computer has, each empty until something is
// stored below it: the machine's SOFTWARE, SYSTEM, SECURITY, SAM and
// HARDWARE, and the users' .DEFAULT and the current user's own key (named by
// the user's SID). A hive that was never written starts with them, so a
// fresh state folder has the keys that registry backups save; once written,
// the hive holds what it holds.
void seedStandardKeys(int hive, Hive *h) {
  // Windows 95 and 98 keep other keys, which their programs make.
  if (platSettings().os != PlatOs::NT) return;
  static const char *const kMachine[] = {"HARDWARE", "SAM", "SECURITY", "SOFTWARE", "SYSTEM"};
  std::vector<std::string> names;
  if (std::strcmp(kHives[hive].file, "HKLM") == 0) names.assign(std::begin(kMachine), std::end(kMachine));
  if (std::strcmp(kHives[hive].file, "HKU") == 0) {
    names.push_back(".DEFAULT");
    names.push_back("S-1-22-1-" + std::to_string(static_cast<unsigned long>(::geteuid())));
  }
  for (const std::string &name : names) {
    const std::string key = upper(name);
    if (h->count(key)) continue;
    Key k;
    k.path = name;
    (*h)[key] = k;
  }
}

// Runs fn over the hive while holding the hive's lock file; fn returns the
// Win32 result and sets *changed when the hive must be written back.
template <typename Fn>
LONG withHive(int hive, bool forWrite, Fn fn) {
  ensureStarted();
  std::string dir = registryDir();
  if (dir.empty()) return ERROR_CANTOPEN;
  std::string lockPath = dir + "/" + kHives[hive].file + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return ERROR_CANTOPEN;
  // Without the lock the hive is not touched: another process may be
  // writing it.
  if (!lockWaiting(lockFd, forWrite ? LOCK_EX : LOCK_SH)) {
    ::close(lockFd);
    return ERROR_LOCK_VIOLATION;
  }
  Hive h;
  std::string path = hivePath(dir, hive);
  const bool fresh = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
  LONG rc = loadHive(path, &h);
  if (rc == ERROR_SUCCESS && fresh) seedStandardKeys(hive, &h);
  if (rc == ERROR_SUCCESS) {
    bool changed = false;
    rc = fn(h, changed);
    if (rc == ERROR_SUCCESS && changed) rc = saveHive(path, h);
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return rc;
}

// Resolves a handle and checks that it was opened with the access the call
// needs.
LONG checkedKey(HKEY key, REGSAM needed, int *hive, std::string *path) {
  REGSAM access;
  if (!resolve(key, hive, path, &access)) return ERROR_INVALID_HANDLE;
  return (access & needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Runs fn over the key a handle names, under the hive's lock; the key may
// have been deleted since the handle was opened.
template <typename Fn>
LONG withKey(int hive, const std::string &path, bool forWrite, Fn fn) {
  return withHive(hive, forWrite, [&](Hive &h, bool &changed) -> LONG {
    auto it = h.find(upper(path));
    if (it == h.end()) return ERROR_KEY_DELETED;
    return fn(it->second, changed);
  });
}


// ---- key security -----------------------------------------------------------

bool win9x() { return platSettings().os != PlatOs::NT; }

std::string sidOf(BYTE authority, std::initializer_list<DWORD> subs) {
  std::string s(8, '\0');
  s[0] = static_cast<char>(SID_REVISION);
  s[1] = static_cast<char>(subs.size());
  s[7] = static_cast<char>(authority);
  for (DWORD v : subs) s.append(reinterpret_cast<const char *>(&v), 4);
  return s;
}

const std::string &adminsSid() {
  static const std::string sid = sidOf(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  return sid;
}

// Owner Administrators, group SYSTEM, Everyone with full access.
const SdParts &defaultSd() {
  static const SdParts parts = [] {
    SdParts p;
    p[0] = adminsSid();
    p[1] = sidOf(5, {18});
    const std::string everyone = sidOf(1, {0});
    const WORD aceSize = static_cast<WORD>(8 + everyone.size());
    const WORD aclSize = static_cast<WORD>(8 + aceSize);
    std::string acl(8, '\0');
    acl[0] = static_cast<char>(ACL_REVISION);
    std::memcpy(acl.data() + 2, &aclSize, 2);
    acl[4] = 1;
    std::string ace(4, '\0');
    ace[0] = static_cast<char>(ACCESS_ALLOWED_ACE_TYPE);
    std::memcpy(ace.data() + 2, &aceSize, 2);
    const DWORD mask = KEY_ALL_ACCESS;
    ace.append(reinterpret_cast<const char *>(&mask), 4);
    p[2] = acl + ace + everyone;
    return p;
  }();
  return parts;
}

const SdParts &partsOf(const Key &k) { return k.hasSd ? k.sd : defaultSd(); }

// The SIDs of the token that applies to the calling thread: user, then groups.
std::vector<std::string> callerSids() {
  std::vector<std::string> out;
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return out;
  for (auto cls : {TokenUser, TokenGroups}) {
    DWORD need = 0;
    GetTokenInformation(token, cls, nullptr, 0, &need);
    std::vector<BYTE> buf(need ? need : 1);
    if (!GetTokenInformation(token, cls, buf.data(), need, &need)) continue;
    auto add = [&](PSID sid) { out.emplace_back(static_cast<const char *>(sid), GetLengthSid(sid)); };
    if (cls == TokenUser) {
      add(reinterpret_cast<TOKEN_USER *>(buf.data())->User.Sid);
    } else {
      auto *g = reinterpret_cast<TOKEN_GROUPS *>(buf.data());
      for (DWORD i = 0; i < g->GroupCount; ++i) add(g->Groups[i].Sid);
    }
  }
  CloseHandle(token);
  return out;
}

constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericAll = 0x10000000u;
constexpr REGSAM kAllRights = KEY_ALL_ACCESS;

REGSAM mapGeneric(REGSAM access) {
  REGSAM out = access & ~(kGenericRead | kGenericWrite | kGenericAll | 0x20000000u);
  if (access & kGenericRead) out |= KEY_READ;
  if (access & kGenericWrite) out |= KEY_WRITE;
  if (access & kGenericAll) out |= kAllRights;
  return out;
}

// What the DACL grants the SIDs, entries taken in order as Windows does: a
// right once allowed stays allowed, once denied stays denied.
REGSAM grantedBy(const SdParts &parts, const std::vector<std::string> &sids) {
  if (parts[2].empty()) return kAllRights;
  auto held = [&](const std::string &sid) {
    for (const auto &s : sids)
      if (s == sid) return true;
    return false;
  };
  REGSAM granted = 0, denied = 0;
  const std::string &acl = parts[2];
  WORD count;
  std::memcpy(&count, acl.data() + 4, 2);
  size_t pos = 8;
  for (WORD i = 0; i < count && pos + 8 <= acl.size(); ++i) {
    WORD size;
    std::memcpy(&size, acl.data() + pos + 2, 2);
    if (size < 16 || pos + size > acl.size()) break;
    DWORD mask;
    std::memcpy(&mask, acl.data() + pos + 4, 4);
    mask = mapGeneric(mask);
    const std::string sid = acl.substr(pos + 8, size - 8);
    if (held(sid)) {
      if (acl[pos] == ACCESS_ALLOWED_ACE_TYPE) granted |= mask & ~denied;
      else if (acl[pos] == ACCESS_DENIED_ACE_TYPE) denied |= mask & ~granted;
    }
    pos += size;
  }
  if (held(parts[0])) granted |= READ_CONTROL | WRITE_DAC;
  if (held(adminsSid())) granted |= WRITE_OWNER;
  return granted;
}

// The access a new handle to an existing key gets, or the refusal.
LONG openAccess(const Key &k, REGSAM requested, bool backupOption, const std::vector<std::string> &sids,
                REGSAM *handleAccess) {
  const REGSAM want = mapGeneric(requested) & ~(MAXIMUM_ALLOWED | ACCESS_SYSTEM_SECURITY);
  if (win9x()) {
    *handleAccess = (requested & MAXIMUM_ALLOWED) ? kAllRights : want;
    return ERROR_SUCCESS;
  }
  if ((requested & ACCESS_SYSTEM_SECURITY) && !platPrivilegeEnabled(SE_SECURITY_NAME))
    return ERROR_PRIVILEGE_NOT_HELD;
  REGSAM granted = grantedBy(partsOf(k), sids);
  if (backupOption && (platPrivilegeEnabled(SE_BACKUP_NAME) || platPrivilegeEnabled(SE_RESTORE_NAME)))
    granted = kAllRights;
  if (want & ~granted) return ERROR_ACCESS_DENIED;
  *handleAccess = ((requested & MAXIMUM_ALLOWED) ? granted : want) | (requested & ACCESS_SYSTEM_SECURITY);
  return ERROR_SUCCESS;
}

// ---- saved hives and the replacements at the start ---------------------------

// The key at path and everything below it, with paths relative to it.
Hive subtreeOf(const Hive &h, const std::string &path) {
  Hive out;
  const std::string up = upper(path);
  for (const auto &[k, key] : h) {
    std::string rel;
    if (up.empty()) rel = key.path;
    else if (k == up) rel.clear();
    else if (k.size() > up.size() && k.compare(0, up.size(), up) == 0 && k[up.size()] == '\\')
      rel = key.path.substr(up.size() + 1);
    else continue;
    Key copy = key;
    copy.path = rel;
    out[upper(rel)] = copy;
  }
  out[""];
  return out;
}

// Puts a saved subtree in place of the key at path (made when missing,
// parents included).
void graft(Hive &h, const std::string &path, const Hive &saved) {
  const std::string up = upper(path);
  std::string kept = path;
  for (auto it = h.begin(); it != h.end();) {
    const std::string &k = it->first;
    if (k == up) kept = it->second.path;
    if (k == up || (k.size() > up.size() && k.compare(0, up.size(), up) == 0 && k[up.size()] == '\\'))
      it = h.erase(it);
    else
      ++it;
  }
  for (size_t p = kept.find('\\'); p != std::string::npos; p = kept.find('\\', p + 1))
    if (!h.count(upper(kept.substr(0, p)))) h[upper(kept.substr(0, p))].path = kept.substr(0, p);
  for (const auto &[k, key] : saved) {
    Key copy = key;
    copy.path = key.path.empty() ? kept : kept + "\\" + key.path;
    h[upper(copy.path)] = copy;
  }
}

// Writes text to a new file by its client path; a Win32 code.
LONG writeNewFile(LPCSTR file, const std::string &text) {
  HANDLE f = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : static_cast<LONG>(e);
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  const DWORD e = ok ? 0 : GetLastError();
  CloseHandle(f);
  if (!ok || written != text.size()) {
    DeleteFileA(file);
    return e ? static_cast<LONG>(e) : ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// Reads a whole file by its client path; a Win32 code.
LONG readClientFile(LPCSTR file, std::string *text) {
  HANDLE f = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return static_cast<LONG>(GetLastError());
  text->clear();
  char buf[65536];
  DWORD got = 0;
  LONG rc = ERROR_SUCCESS;
  while (true) {
    if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) {
      rc = static_cast<LONG>(GetLastError());
      break;
    }
    if (got == 0) break;
    text->append(buf, got);
  }
  CloseHandle(f);
  return rc;
}

bool writeHostFile(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

int hiveByFile(const std::string &name) {
  for (int i = 0; i < kHiveCount; ++i)
    if (name == kHives[i].file) return i;
  return -1;
}

std::mutex g_startLock;
std::atomic<bool> g_started{false};

// Applies and removes the recorded replacements, oldest first.
void applyPending() {
  std::string dir = registryDir();
  if (dir.empty()) return;
  std::lock_guard<std::mutex> guard(g_startLock);
  int lockFd = ::open((dir + "/pending.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return;
  if (!lockWaiting(lockFd, LOCK_EX)) {
    // The replacements stay recorded for the next start.
    ::close(lockFd);
    return;
  }
  const std::string list = dir + "/replace.pending";
  std::ifstream in(list);
  std::string line;
  while (in && std::getline(in, line)) {
    std::istringstream f(line);
    std::string tag, hiveName, hp, file, path, text;
    if (!(f >> tag >> hiveName >> hp >> file) || tag != "R" || !unhex(hp, &path)) continue;
    const int hive = hiveByFile(hiveName);
    if (hive < 0 || file.find('/') != std::string::npos) continue;
    std::ifstream saved(dir + "/" + file, std::ios::binary);
    std::ostringstream body;
    body << saved.rdbuf();
    Hive replacement;
    if (saved && parseHive(body.str(), &replacement)) {
      withHive(hive, true, [&](Hive &h, bool &changed) -> LONG {
        graft(h, path, replacement);
        changed = true;
        return ERROR_SUCCESS;
      });
    }
    ::unlink((dir + "/" + file).c_str());
  }
  ::unlink(list.c_str());
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
}

void ensureStarted() {
  if (!g_started.exchange(true)) applyPending();
}

// Splits a subkey text into components. A trailing backslash is allowed; a
// leading one, two in a row, or a component longer than 255 is refused.
LONG splitSubKey(LPCSTR subKey, std::vector<std::string> *parts) {
  parts->clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string s(subKey);
  if (s.size() > kMaxPath) return ERROR_FILENAME_EXCED_RANGE;
  if (s[0] == '\\') return ERROR_BAD_PATHNAME;
  if (s.back() == '\\') s.pop_back();
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\\', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > PLAT_REG_MAX_NAME) return ERROR_FILENAME_EXCED_RANGE;
    parts->push_back(part);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

std::string joinPath(const std::string &base, const std::string &part) {
  return base.empty() ? part : base + "\\" + part;
}

// The direct subkeys of a key, sorted by upper-cased name.
std::vector<const Key *> childrenOf(const Hive &hive, const std::string &path) {
  std::vector<const Key *> out;
  std::string prefix = path.empty() ? "" : upper(path) + "\\";
  for (const auto &[up, key] : hive) {
    if (up.empty() || up.size() <= prefix.size() || up.compare(0, prefix.size(), prefix) != 0)
      continue;
    if (up.find('\\', prefix.size()) == std::string::npos) out.push_back(&key);
  }
  return out;
}

std::string lastComponent(const std::string &path) {
  size_t p = path.rfind('\\');
  return p == std::string::npos ? path : path.substr(p + 1);
}

HKEY newHandle(int hive, const std::string &path, REGSAM access) {
  auto *k = new HKEY__{hive, path, access};
  std::lock_guard<std::mutex> guard(g_handleLock);
  g_handles.insert(k);
  return k;
}

Value *findValue(Key &key, LPCSTR name) {
  std::string n = name ? name : "";
  for (auto &v : key.values)
    if (equalNoCase(v.name, n)) return &v;
  return nullptr;
}

// Copies one name into a caller's buffer by the Win32 enumeration rules.
LONG copyName(const std::string &name, LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  if (*size < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG copyData(const Value &v, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (type) *type = v.type;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  if (dataSize) {
    DWORD have = *dataSize;
    *dataSize = static_cast<DWORD>(v.data.size());
    if (data) {
      if (have < v.data.size()) return ERROR_MORE_DATA;
      if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
    }
  }
  return ERROR_SUCCESS;
}

} // namespace

void platRegSetCrashBeforeRename(bool on) { g_crashBeforeRename = on; }

void platRegSetLockFailure(int error, unsigned after) {
  g_locksSpared = after;
  g_lockFailure = error;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  int hive;
  std::string base;
  REGSAM baseAccess;
  if (!resolve(key, &hive, &base, &baseAccess)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  LONG rc = splitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  if (!parts.empty() && !(baseAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  DWORD disp = REG_OPENED_EXISTING_KEY;
  std::string path = base;
  const std::vector<std::string> sids = callerSids();
  REGSAM handleAccess = access;
  rc = withHive(hive, true, [&](Hive &h, bool &changed) -> LONG {
    auto it = h.find(upper(base));
    if (it == h.end()) return ERROR_KEY_DELETED;
    path = it->second.path;
    for (const auto &part : parts) {
      path = joinPath(path, part);
      auto found = h.find(upper(path));
      if (found != h.end()) {
        path = found->second.path;
        continue;
      }
      h[upper(path)].path = path;
      disp = REG_CREATED_NEW_KEY;
      changed = true;
    }
    if (disp == REG_CREATED_NEW_KEY || parts.empty()) {
      handleAccess = (access & MAXIMUM_ALLOWED) ? kAllRights : mapGeneric(access);
      return ERROR_SUCCESS;
    }
    return openAccess(h[upper(path)], access, (options & REG_OPTION_BACKUP_RESTORE) != 0, sids, &handleAccess);
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = newHandle(hive, path, handleAccess);
  if (disposition) *disposition = disp;
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  int hive;
  std::string base;
  REGSAM baseAccess;
  if (!resolve(key, &hive, &base, &baseAccess)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  LONG rc = splitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  std::string path = base;
  const std::vector<std::string> sids = callerSids();
  REGSAM handleAccess = access;
  rc = withHive(hive, false, [&](Hive &h, bool &) -> LONG {
    auto it = h.find(upper(base));
    if (it == h.end()) return ERROR_KEY_DELETED;
    path = it->second.path;
    for (const auto &part : parts) {
      auto found = h.find(upper(joinPath(path, part)));
      if (found == h.end()) return ERROR_FILE_NOT_FOUND;
      path = found->second.path;
      it = found;
    }
    if (parts.empty()) {
      handleAccess = (access & MAXIMUM_ALLOWED) ? kAllRights : mapGeneric(access);
      return ERROR_SUCCESS;
    }
    return openAccess(it->second, access, false, sids, &handleAccess);
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = newHandle(hive, path, handleAccess);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (rootHive(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_handleLock);
  auto it = g_handles.find(key);
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  g_handles.erase(it);
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  int hive;
  std::string path;
  LONG rc = checkedKey(key, KEY_QUERY_VALUE, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  return withKey(hive, path, false, [&](Key &k, bool &) -> LONG {
    Value *v = findValue(k, valueName);
    if (!v) return ERROR_FILE_NOT_FOUND;
    return copyData(*v, type, data, dataSize);
  });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE *data,
                    DWORD dataSize) {
  int hive;
  std::string path;
  LONG rc = checkedKey(key, KEY_SET_VALUE, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  if (dataSize && !data) return ERROR_NOACCESS;
  std::string name = valueName ? valueName : "";
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string bytes(reinterpret_cast<const char *>(data), data ? dataSize : 0);
  return withKey(hive, path, true, [&](Key &k, bool &changed) -> LONG {
    Value *v = findValue(k, name.c_str());
    if (v) {
      v->type = type;
      v->data = bytes;
    } else {
      k.values.push_back({name, type, bytes});
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  int hive;
  std::string path;
  LONG rc = checkedKey(key, KEY_SET_VALUE, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  return withKey(hive, path, true, [&](Key &k, bool &changed) -> LONG {
    Value *v = findValue(k, valueName);
    if (!v) return ERROR_FILE_NOT_FOUND;
    k.values.erase(k.values.begin() + (v - k.values.data()));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  int hive;
  std::string base;
  REGSAM access;
  if (!resolve(key, &hive, &base, &access)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  LONG rc = splitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // Deleting the key itself through an empty name is refused: the caller
  // names the subkey to go.
  if (parts.empty()) return ERROR_ACCESS_DENIED;
  return withHive(hive, true, [&](Hive &h, bool &changed) -> LONG {
    if (!h.count(upper(base))) return ERROR_KEY_DELETED;
    std::string path = base;
    for (const auto &part : parts) path = joinPath(path, part);
    auto it = h.find(upper(path));
    if (it == h.end()) return ERROR_FILE_NOT_FOUND;
    if (!childrenOf(h, path).empty()) return ERROR_ACCESS_DENIED;
    h.erase(it);
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                   LPDWORD classSize, LPFILETIME lastWrite) {
  int hive;
  std::string path;
  LONG rc = checkedKey(key, KEY_ENUMERATE_SUB_KEYS, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  return withHive(hive, false, [&](Hive &h, bool &) -> LONG {
    if (!h.count(upper(path))) return ERROR_KEY_DELETED;
    auto kids = childrenOf(h, path);
    if (index >= kids.size()) return ERROR_NO_MORE_ITEMS;
    LONG copied = copyName(lastComponent(kids[index]->path), name, nameSize);
    if (copied != ERROR_SUCCESS) return copied;
    if (keyClass && classSize && *classSize > 0) keyClass[0] = '\0';
    if (classSize) *classSize = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
  int hive;
  std::string path;
  LONG rc = checkedKey(key, KEY_QUERY_VALUE, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  return withKey(hive, path, false, [&](Key &k, bool &) -> LONG {
    const auto &vals = k.values;
    if (index >= vals.size()) return ERROR_NO_MORE_ITEMS;
    LONG copied = copyName(vals[index].name, name, nameSize);
    if (copied != ERROR_SUCCESS) return copied;
    return copyData(vals[index], type, data, dataSize);
  });
}

LONG RegConnectRegistryA(LPCSTR machineName, HKEY root, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return ERROR_INVALID_HANDLE;
  if (!platIsThisComputer(machineName)) return ERROR_BAD_NETPATH;
  *result = newHandle(rootHive(root), "", KEY_ALL_ACCESS);
  return ERROR_SUCCESS;
}

size_t platRegOpenHandles() {
  std::lock_guard<std::mutex> guard(g_handleLock);
  return g_handles.size();
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, LPFILETIME lastWrite) {
  int hive;
  std::string path;
  LONG rc = checkedKey(key, KEY_QUERY_VALUE, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  return withHive(hive, false, [&](Hive &h, bool &) -> LONG {
    auto it = h.find(upper(path));
    if (it == h.end()) return ERROR_KEY_DELETED;
    const auto kids = childrenOf(h, path);
    DWORD longestKid = 0, longestName = 0, longestData = 0;
    for (const Key *k : kids) longestKid = std::max<DWORD>(longestKid, lastComponent(k->path).size());
    for (const auto &v : it->second.values) {
      longestName = std::max<DWORD>(longestName, v.name.size());
      longestData = std::max<DWORD>(longestData, v.data.size());
    }
    if (keyClass && classSize && *classSize > 0) keyClass[0] = '\0';
    if (classSize) *classSize = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(kids.size());
    if (maxSubKeyLen) *maxSubKeyLen = longestKid;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(it->second.values.size());
    if (maxValueNameLen) *maxValueNameLen = longestName;
    if (maxValueLen) *maxValueLen = longestData;
    if (securityDescriptor) {
      const SdParts &p = partsOf(it->second);
      std::string parts[4] = {p[0], p[1], p[2], p[3]};
      *securityDescriptor = static_cast<DWORD>(platBuildSecurityDescriptor(parts, 0xF).size());
    }
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

namespace {

// The rights a handle needs for the parts a security call names.
LONG securityAccess(HKEY key, SECURITY_INFORMATION info, bool write, int *hive, std::string *path) {
  REGSAM access;
  if (!resolve(key, hive, path, &access)) return ERROR_INVALID_HANDLE;
  REGSAM need = 0;
  if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) need |= write ? WRITE_OWNER : READ_CONTROL;
  if (info & DACL_SECURITY_INFORMATION) need |= write ? WRITE_DAC : READ_CONTROL;
  if (info & SACL_SECURITY_INFORMATION) need |= ACCESS_SYSTEM_SECURITY;
  if (rootHive(key) >= 0) access = kAllRights;
  return (access & need) == need ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace

LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, LPDWORD size) {
  if (win9x()) return ERROR_CALL_NOT_IMPLEMENTED;
  if (!size) return ERROR_INVALID_PARAMETER;
  int hive;
  std::string path;
  LONG rc = securityAccess(key, info, false, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  return withKey(hive, path, false, [&](Key &k, bool &) -> LONG {
    const SdParts &p = partsOf(k);
    std::string parts[4] = {p[0], p[1], p[2], p[3]};
    const std::string sd = platBuildSecurityDescriptor(parts, info);
    const DWORD have = *size;
    *size = static_cast<DWORD>(sd.size());
    if (!descriptor || have < sd.size()) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(descriptor, sd.data(), sd.size());
    return ERROR_SUCCESS;
  });
}

LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
  if (win9x()) return ERROR_CALL_NOT_IMPLEMENTED;
  std::string parts[4];
  if (!platDescriptorParts(descriptor, parts)) return ERROR_INVALID_PARAMETER;
  int hive;
  std::string path;
  LONG rc = securityAccess(key, info, true, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  constexpr SECURITY_INFORMATION bits[4] = {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                            DACL_SECURITY_INFORMATION, SACL_SECURITY_INFORMATION};
  for (int i = 0; i < 2; ++i)
    if ((info & bits[i]) && parts[i].empty()) return ERROR_INVALID_PARAMETER;
  return withKey(hive, path, true, [&](Key &k, bool &changed) -> LONG {
    SdParts next = partsOf(k);
    for (int i = 0; i < 4; ++i)
      if (info & bits[i]) next[i] = parts[i];
    k.sd = next;
    k.hasSd = true;
    changed = true;
    return ERROR_SUCCESS;
  });
}

namespace {

// The attributes the Windows 95/98 registry leaves on the files it writes.
void markSaved(LPCSTR file) {
  SetFileAttributesA(file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE);
}

} // namespace

LONG RegSaveKeyA(HKEY key, LPCSTR file, LPSECURITY_ATTRIBUTES) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  if (!win9x() && !platPrivilegeEnabled(SE_BACKUP_NAME)) return ERROR_PRIVILEGE_NOT_HELD;
  int hive;
  std::string path;
  REGSAM access;
  if (!resolve(key, &hive, &path, &access)) return ERROR_INVALID_HANDLE;
  std::string text;
  LONG rc = withHive(hive, false, [&](Hive &h, bool &) -> LONG {
    if (!h.count(upper(path))) return ERROR_KEY_DELETED;
    text = formatHive(subtreeOf(h, path));
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  rc = writeNewFile(file, text);
  if (rc == ERROR_SUCCESS && win9x()) markSaved(file);
  return rc;
}

LONG RegReplaceKeyA(HKEY key, LPCSTR subKey, LPCSTR newFile, LPCSTR oldFile) {
  if (!newFile || !*newFile || !oldFile || !*oldFile) return ERROR_INVALID_PARAMETER;
  if (!win9x() && !platPrivilegeEnabled(SE_RESTORE_NAME)) return ERROR_PRIVILEGE_NOT_HELD;
  int hive;
  std::string base;
  REGSAM access;
  if (!resolve(key, &hive, &base, &access)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  LONG rc = splitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  std::string text;
  rc = readClientFile(newFile, &text);
  if (rc != ERROR_SUCCESS) return rc;
  Hive replacement;
  if (!parseHive(text, &replacement)) return ERROR_BADDB;
  std::string path = base, live;
  rc = withHive(hive, false, [&](Hive &h, bool &) -> LONG {
    for (const auto &part : parts) path = joinPath(path, part);
    auto it = h.find(upper(path));
    if (it == h.end()) return ERROR_FILE_NOT_FOUND;
    path = it->second.path;
    live = formatHive(subtreeOf(h, path));
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  rc = writeNewFile(oldFile, live);
  if (rc != ERROR_SUCCESS) return rc;
  if (win9x()) markSaved(oldFile);

  std::string dir = registryDir();
  if (dir.empty()) return ERROR_CANTWRITE;
  int lockFd = ::open((dir + "/pending.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return ERROR_CANTWRITE;
  // Without the lock of the list nothing is recorded: a start may be
  // applying the list at this moment.
  if (!lockWaiting(lockFd, LOCK_EX)) {
    ::close(lockFd);
    SetFileAttributesA(oldFile, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(oldFile);
    return ERROR_LOCK_VIOLATION;
  }
  static std::atomic<unsigned> serial{0};
  const std::string name = "replace." + std::to_string(getpid()) + "." + std::to_string(++serial) + "." +
                           std::to_string(static_cast<long long>(::time(nullptr))) + ".hive";
  rc = ERROR_CANTWRITE;
  if (writeHostFile(dir + "/" + name, formatHive(replacement))) {
    std::ofstream list(dir + "/replace.pending", std::ios::app);
    list << "R " << kHives[hive].file << " " << hex(path) << " " << name << "\n";
    list.close();
    if (list) rc = ERROR_SUCCESS;
    else ::unlink((dir + "/" + name).c_str());
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  if (rc != ERROR_SUCCESS) {
    SetFileAttributesA(oldFile, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(oldFile);
  }
  return rc;
}

void platRegRestart() {
  g_started = true;
  applyPending();
}

// ---- locks of a key's path between processes ---------------------------------

struct PlatRegKeyLock {
  int fd;  // the lock file, held with flock
};

namespace {

constexpr useconds_t kKeyLockPollUs = 10000;

// The lock file of a key's path. It is named by a 64-bit FNV-1a hash of the
// upper-cased path, so that every path fits a file name; two paths that
// share a hash share a lock, which only makes one wait for the other.
std::string keyLockPath(const std::string &dir, int hive, const std::string &path) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : upper(path)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  return dir + "/" + kHives[hive].file + "." + name + ".keylock";
}

} // namespace

LONG platRegLockKey(HKEY key, LPCSTR subKey, DWORD milliseconds, PlatRegKeyLock **lock) {
  if (!lock) return ERROR_INVALID_PARAMETER;
  *lock = nullptr;
  int hive;
  std::string path;
  REGSAM access;
  if (!resolve(key, &hive, &path, &access)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  LONG rc = splitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  for (const auto &part : parts) path = joinPath(path, part);
  const std::string dir = registryDir();
  if (dir.empty()) return ERROR_CANTOPEN;
  // Close-on-exec: a program started while the lock is held must not keep it.
  const int fd = ::open(keyLockPath(dir, hive, path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_CANTOPEN;
  // flock has no time-out of its own: a bounded wait tries without blocking
  // until the time is up.
  const bool forever = milliseconds == INFINITE;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  for (;;) {
    if (::flock(fd, forever ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      return e == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_LOCK_VIOLATION;
    }
    ::usleep(kKeyLockPollUs);
  }
  *lock = new PlatRegKeyLock{fd};
  return ERROR_SUCCESS;
}

void platRegUnlockKey(PlatRegKeyLock *lock) {
  if (!lock) return;
  ::flock(lock->fd, LOCK_UN);
  ::close(lock->fd);
  delete lock;
}
