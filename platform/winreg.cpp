// The Win32 registry as files: each root key is one hive file under
// VLDPLAT_STATE/registry, re-read under a lock for every call and replaced
// whole (temporary file, fsync, rename) for every change. Names of keys and
// values are case-insensitive and case-preserving. Handles are checked
// against the set of live handles; a stale or foreign handle is refused.
//
// Hive file format (text, one record per line, fields separated by blanks):
//   VLDHIVE 1                         first line, format version
//   K <hex path>                      a key; path components joined by '\'
//   V <hex name> <type> <hex data>    a value of the key above it
//   END                               last line; a hive without it is corrupt
// Names and data are written as lower-case hexadecimal bytes ("-" for empty).

#include "winreg.h"

#include "platsettings.h"
#include "winbase.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

// Serves the registry calls in layers: resolve turns a handle into a hive index, a path and access
// rights, withHive locks, loads and, when asked, saves that hive, and the public calls hand it a
// lambda that works on the parsed map. A handle holds a path and no pointer into a hive, so each
// call looks its key up afresh and sees what other processes wrote. Between calls the process
// keeps just the set of live handles and a crash switch. g_handleLock is released before a hive's
// file lock is taken, so the two are not held together.
struct HKEY__ {
  int hive;          // index into kHives
  std::string path;  // components joined by '\', empty for the root
  // Rights as passed by whoever opened the handle; checkedKey tests them on the value and
  // enumeration calls.
  REGSAM access;
};

namespace {

struct HiveName {
  ULONG_PTR root;
  const char *file;
};
// The rest of the code knows a hive by its index here. The name supplies the stem of both the
// .hive and the .lock file, so renaming an entry makes loadHive find no file and start from an
// empty hive.
constexpr HiveName kHives[] = {
    {0x80000000u, "HKCR"},
    {0x80000001u, "HKCU"},
    {0x80000002u, "HKLM"},
    {0x80000003u, "HKU"},
};
constexpr int kHiveCount = sizeof kHives / sizeof kHives[0];
// parseHive applies both limits too, so lowering either one makes a stored hive that exceeds it
// unreadable as a whole, not just the one record.
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxPath = 32767;

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  std::string path;  // as first created
  // Order matters: RegEnumValueA's index is the position in this vector, and the order survives
  // saving and loading.
  std::vector<Value> values;
};

// Keys by upper-cased path; the root ("") always exists.
using Hive = std::map<std::string, Key>;

// Guards the set and also the life of the objects in it, since RegCloseKey deletes a handle while
// holding this lock.
std::mutex g_handleLock;
std::set<HKEY__ *> g_handles;
bool g_crashBeforeRename = false;

std::string upper(const std::string &s) {
  std::string r = s;
  // toupper is undefined for negative arguments, which a plain char above 127 can be; the cast
  // keeps bytes of non-ASCII names in range.
  for (auto &c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool equalNoCase(const std::string &a, const std::string &b) { return upper(a) == upper(b); }

// Predefined roots are recognised by numeric value and must not be dereferenced; -1 means the key
// has to be looked up among the live handles.
int rootHive(HKEY key) {
  auto v = reinterpret_cast<ULONG_PTR>(key);
  for (int i = 0; i < kHiveCount; ++i)
    if (kHives[i].root == v) return i;
  return -1;
}

// Resolves a handle to its hive, path and access; false for an unknown one.
bool resolve(HKEY key, int *hive, std::string *path, REGSAM *access) {
  // Roots go first because they are not in g_handles; they carry an empty path and full access.
  int h = rootHive(key);
  if (h >= 0) {
    *hive = h;
    path->clear();
    *access = KEY_ALL_ACCESS;
    return true;
  }
  std::lock_guard<std::mutex> guard(g_handleLock);
  // The pointer is looked up by value before it is dereferenced, so a closed handle is not read.
  // The fields are copied out under the same lock, because another thread may close the handle
  // right after it is released.
  if (!key || !g_handles.count(key)) return false;
  *hive = key->hive;
  *path = key->path;
  *access = key->access;
  return true;
}

std::string hex(const std::string &bytes) {
  // An empty field would vanish between the blanks when the record is read back. The unnamed value
  // of type 1 without data is thus written as "V - 1 -".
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

// Reverses hex and accepts just what hex produces: "4a" gives 4 * 16 + 10 = 74, while "4A" or an
// odd number of digits fails and with it the whole hive.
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
    // Any line after END, even a blank one, marks the file as damaged.
    if (ended) return false;
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "END") {
      ended = true;
    } else if (tag == "K") {
      std::string h, path;
      if (!(fields >> h) || !unhex(h, &path) || path.size() > kMaxPath) return false;
      // A second K line for the same path, in whatever case, continues the first entry: its values
      // are appended and the later spelling of the path wins.
      Key &k = (*hive)[upper(path)];
      k.path = path;
      // Keeping this pointer while more keys are inserted works because std::map does not move its
      // elements; a vector-like container would break it.
      current = &k;
    } else if (tag == "V") {
      std::string hn, hd, name, data;
      unsigned long type;
      // A value before the first key has nowhere to go and is refused.
      if (!current || !(fields >> hn >> type >> hd) || !unhex(hn, &name) || !unhex(hd, &data))
        return false;
      // unsigned long may be 64 bits wide, so the type is checked before it is narrowed to DWORD.
      if (type > 0xFFFFFFFFul || name.size() > kMaxValueName) return false;
      current->values.push_back({name, static_cast<DWORD>(type), data});
    } else {
      return false;
    }
  }
  // Without END the file was cut short. Past this check the root is added if the file had no
  // record for it, as withKey relies on finding it.
  if (!ended) return false;
  (*hive)[""];
  return true;
}

std::string formatHive(const Hive &hive) {
  std::string out = "VLDHIVE 1\n";
  // The map yields keys by upper-cased path, so the root comes first, as "K -", and each key is
  // followed by its own values, which is how parseHive assigns them.
  for (const auto &[up, key] : hive) {
    out += "K " + hex(key.path) + "\n";
    for (const auto &v : key.values)
      out += "V " + hex(v.name) + " " + std::to_string(v.type) + " " + hex(v.data) + "\n";
  }
  out += "END\n";
  return out;
}

LONG loadHive(const std::string &path, Hive *hive) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A hive that was never written is an empty registry, not an error. Other failures must not be
    // treated so, or the next change would replace existing data with an almost empty hive.
    if (errno == ENOENT) {
      hive->clear();
      (*hive)[""];
      return ERROR_SUCCESS;
    }
    return ERROR_CANTOPEN;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An existing file of zero length lacks the first line and so gives ERROR_BADDB, unlike a
  // missing file.
  return parseHive(text.str(), hive) ? ERROR_SUCCESS : ERROR_BADDB;
}

LONG saveHive(const std::string &path, const Hive &hive) {
  // The process id alone is enough to make the name unique, because threads of one process are
  // kept apart by the exclusive lock withHive holds during a save.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  std::string text = formatHive(hive);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_CANTWRITE;
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return ERROR_CANTWRITE;
    }
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  // Ends the process at the worst moment: the new text is complete in the temporary file while the
  // old hive is still in place, and the temporary file stays behind.
  if (g_crashBeforeRename) _exit(99);
  // Both names lie in the same directory, so the rename swaps the file in one step; whoever opens
  // the hive gets the old content or the new, not a mixture.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// Runs fn over the hive while holding the hive's lock file; fn returns the
// Win32 result and sets *changed when the hive must be written back.
template <typename Fn>
LONG withHive(int hive, bool forWrite, Fn fn) {
  std::string dir = registryDir();
  if (dir.empty()) return ERROR_CANTOPEN;
  // The lock sits on a file of its own because saveHive replaces the hive file; a lock on the hive
  // itself would stay with the old file while others locked the new one.
  std::string lockPath = dir + "/" + kHives[hive].file + ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return ERROR_CANTOPEN;
  // Readers share the lock and writers exclude everyone. The lock spans load, fn and save, so two
  // writers cannot both start from the same old content and lose a change.
  while (::flock(lockFd, forWrite ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
  Hive h;
  std::string path = hivePath(dir, hive);
  LONG rc = loadHive(path, &h);
  if (rc == ERROR_SUCCESS) {
    bool changed = false;
    rc = fn(h, changed);
    // Edits made by an fn that then fails are dropped with the in-memory copy, so a call takes
    // effect as a whole or not at all.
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
    // The key is found by path alone. A handle whose key was deleted and then created again under
    // the same name therefore works on the new key.
    auto it = h.find(upper(path));
    if (it == h.end()) return ERROR_KEY_DELETED;
    return fn(it->second, changed);
  });
}

// Splits a subkey text into components. A trailing backslash is allowed; a
// leading one, two in a row, or a component longer than 255 is refused.
LONG splitSubKey(LPCSTR subKey, std::vector<std::string> *parts) {
  parts->clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string s(subKey);
  if (s.size() > kMaxPath) return ERROR_FILENAME_EXCED_RANGE;
  if (s[0] == '\\') return ERROR_BAD_PATHNAME;
  // Just one trailing backslash is dropped. "A\B\" gives A and B; with two at the end, one remains
  // and the loop meets an empty component.
  if (s.back() == '\\') s.pop_back();
  size_t start = 0;
  // The bound includes s.size() so that a remaining trailing backslash is noticed: for "A\", start
  // becomes 2, equal to the size, and the empty part is refused. After a normal last component
  // start is one past the size and the loop ends.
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
  // The backslash in the prefix keeps siblings with a common beginning apart: for "Soft" the
  // prefix is "SOFT\", which "SOFTWARE" does not match.
  std::string prefix = path.empty() ? "" : upper(path) + "\\";
  for (const auto &[up, key] : hive) {
    if (up.empty() || up.size() <= prefix.size() || up.compare(0, prefix.size(), prefix) != 0)
      continue;
    // A further backslash means a deeper level, so "SOFT\A" is taken and "SOFT\A\B" is not. The
    // pointers refer into hive and last no longer than it does.
    if (up.find('\\', prefix.size()) == std::string::npos) out.push_back(&key);
  }
  return out;
}

std::string lastComponent(const std::string &path) {
  size_t p = path.rfind('\\');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The set owns the object from here until RegCloseKey deletes it; a caller that forgets to close
// leaks it.
HKEY newHandle(int hive, const std::string &path, REGSAM access) {
  auto *k = new HKEY__{hive, path, access};
  std::lock_guard<std::mutex> guard(g_handleLock);
  g_handles.insert(k);
  return k;
}

Value *findValue(Key &key, LPCSTR name) {
  // A null name and an empty one both mean the key's unnamed value.
  std::string n = name ? name : "";
  for (auto &v : key.values)
    if (equalNoCase(v.name, n)) return &v;
  return nullptr;
}

// Copies one name into a caller's buffer by the Win32 enumeration rules.
LONG copyName(const std::string &name, LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  // The size counts the closing NUL on the way in but not on the way out: "Run" needs 4 and
  // reports 3. When the buffer is too small, *size stays as it was.
  if (*size < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Type and needed size are set before the buffer is checked, so a call without a buffer, or one
// that ends in ERROR_MORE_DATA, tells the caller how much to allocate.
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

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  int hive;
  std::string base;
  REGSAM baseAccess;
  if (!resolve(key, &hive, &base, &baseAccess)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  LONG rc = splitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // With an empty subkey nothing can be created, so the right is not needed and the call just
  // opens the same key again.
  if (!parts.empty() && !(baseAccess & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  DWORD disp = REG_OPENED_EXISTING_KEY;
  std::string path = base;
  rc = withHive(hive, true, [&](Hive &h, bool &changed) -> LONG {
    auto it = h.find(upper(base));
    if (it == h.end()) return ERROR_KEY_DELETED;
    // Continues with the stored spelling, so new subkeys are filed under the parent's name as
    // first created, whatever case the caller used.
    path = it->second.path;
    for (const auto &part : parts) {
      path = joinPath(path, part);
      auto found = h.find(upper(path));
      if (found != h.end()) {
        path = found->second.path;
        continue;
      }
      // Missing levels are created on the way down. The disposition says "created" if at least one
      // of them was new.
      h[upper(path)].path = path;
      disp = REG_CREATED_NEW_KEY;
      changed = true;
    }
    return ERROR_SUCCESS;
  });
  // A handle is made after the hive has been saved, so a failed write leaves *result untouched.
  if (rc != ERROR_SUCCESS) return rc;
  *result = newHandle(hive, path, access);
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
  // Same walk as in RegCreateKeyExA but under the shared lock, and the first missing component
  // ends it.
  rc = withHive(hive, false, [&](Hive &h, bool &) -> LONG {
    auto it = h.find(upper(base));
    if (it == h.end()) return ERROR_KEY_DELETED;
    path = it->second.path;
    for (const auto &part : parts) {
      auto found = h.find(upper(joinPath(path, part)));
      if (found == h.end()) return ERROR_FILE_NOT_FOUND;
      path = found->second.path;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = newHandle(hive, path, access);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Closing a predefined root succeeds and does nothing, since no object stands behind it.
  if (rootHive(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_handleLock);
  auto it = g_handles.find(key);
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  // Erasing and deleting under one lock keeps resolve from finding a handle that is already freed.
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
  // A null pointer is accepted only with size 0, which stores an empty value.
  if (dataSize && !data) return ERROR_NOACCESS;
  std::string name = valueName ? valueName : "";
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string bytes(reinterpret_cast<const char *>(data), data ? dataSize : 0);
  return withKey(hive, path, true, [&](Key &k, bool &changed) -> LONG {
    // An existing value keeps its position and the spelling of its name and takes the new type and
    // data; a new one goes to the end, so enumeration indexes of the others do not shift.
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
    // The index comes from the pointer's distance to the start of the vector. Later values move
    // down by one, so a caller deleting while it enumerates has to ask for the same index again.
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
    // The caller's spelling will do here because the path serves only for look-ups, which use its
    // upper-cased form.
    for (const auto &part : parts) path = joinPath(path, part);
    auto it = h.find(upper(path));
    if (it == h.end()) return ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys can go; removing a parent would leave children in the map that no
    // walk from the root could reach.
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
    // The sorted list is rebuilt on each call, so a subkey created or deleted between two calls
    // can shift the indexes.
    auto kids = childrenOf(h, path);
    if (index >= kids.size()) return ERROR_NO_MORE_ITEMS;
    LONG copied = copyName(lastComponent(kids[index]->path), name, nameSize);
    if (copied != ERROR_SUCCESS) return copied;
    // Hives store neither class nor write time, so the class is reported as empty and the time as
    // zero.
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
    // On success this overwrites *nameSize with the length without the NUL. The caller must
    // restore the buffer size before the next call, also when the data then ends in
    // ERROR_MORE_DATA.
    LONG copied = copyName(vals[index].name, name, nameSize);
    if (copied != ERROR_SUCCESS) return copied;
    return copyData(vals[index], type, data, dataSize);
  });
}

LONG RegConnectRegistryA(LPCSTR machineName, HKEY root, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  // Only these two roots can be opened through a machine name. The result is a real handle with an
  // empty path, which must be closed, unlike the predefined root.
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return ERROR_INVALID_HANDLE;
  if (!platIsThisComputer(machineName)) return ERROR_BAD_NETPATH;
  *result = newHandle(rootHive(root), "", KEY_ALL_ACCESS);
  return ERROR_SUCCESS;
}

// Counts handles made by newHandle and not yet closed; the predefined roots are not among them.
size_t platRegOpenHandles() {
  std::lock_guard<std::mutex> guard(g_handleLock);
  return g_handles.size();
}
