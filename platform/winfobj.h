// Inside the layer only: what the file modules (winfattr, winfind,
// winfile) share: client names checked and translated to host paths, host
// status, and the Windows view of an object's attributes and times built
// from it. Nothing here keeps state.
#pragma once

#include "drivetable.h"
#include "winfile.h"

#include <string>
#include <sys/stat.h>

namespace platfile {

constexpr uint64_t kTicksPerSecond = 10000000ull;

inline bool isSep(char c) { return c == '\\' || c == '/'; }
inline bool isWild(char c) { return c == '*' || c == '?'; }
char up(char c);
bool isFat(const std::string &fs);

// Length of the part of a client path that names the drive or share
// ("X:", "\\server\share"); 0 for a path on the current drive.
size_t prefixLength(const std::string &p);
// The drive a client path lies on (the current directory's for a path
// without drive or share).
const PlatDrive *driveOf(const std::string &p);
// Checks the characters of the names after the drive or share. Wildcards
// are allowed in the last component when asked; a colon there marks a named
// stream and is reported through streamAt (npos when none; a colon is a bad
// name when streamAt is null).
DWORD checkName(const std::string &p, bool wildLast, size_t *streamAt);

struct Target {
  std::string host;
  std::string fs = "NTFS";
  const PlatDrive *drive = nullptr;
  bool root = false; // the root of its drive or share
  bool missing = false; // the translation found no such name in an existing folder
};
// Translates a client path; the Win32 error when it cannot be.
DWORD resolve(LPCSTR path, Target *t);

std::string parentOf(const std::string &host);
std::string baseOf(const std::string &host);
// The error for a name that does not exist: 2 when its folder does, 3 when
// the folder is missing too.
DWORD missingError(const std::string &host);
DWORD statError(const std::string &host, int err);

struct HostInfo {
  struct statx sx;
  // Set when one listing of the object's extended attributes told which
  // metadata items it holds (metaNames, each name followed by a NUL); an
  // item not named there is then known to be absent and is not looked up.
  bool metaListed = false;
  std::string metaNames;
};
// False only when the listing says the object has no item of that name.
bool mayHoldMeta(const HostInfo *info, const char *name);
bool hostStat(const std::string &host, HostInfo *info);
inline bool isDir(const HostInfo &i) { return S_ISDIR(i.sx.stx_mode); }
inline bool isPlain(const HostInfo &i) { return S_ISDIR(i.sx.stx_mode) || S_ISREG(i.sx.stx_mode); }
// Translates a client path naming an object that must exist, and reads its
// host status; 2, 3 or the translated host error when it cannot.
DWORD resolveExisting(LPCSTR path, Target *t, HostInfo *info);

// Attributes a file system keeps beside the object.
DWORD storedMask(const std::string &fs);
// The stored attribute word; false when the object never had one.
// info: the object's status when the caller has it (saves a look-up).
bool storedAttributes(const std::string &host, DWORD *attrs, const HostInfo *info = nullptr);
DWORD storeAttributes(const std::string &host, DWORD attrs);
DWORD attributesOf(const std::string &host, const HostInfo &info, const std::string &fs);

void setFt(FILETIME *ft, uint64_t t);
uint64_t getFt(const FILETIME *ft);
// FAT's resolutions of the three times.
uint64_t fatWriteTime(uint64_t t);
uint64_t fatCreationTime(uint64_t t);
uint64_t fatAccessTime(uint64_t t);

struct Times {
  uint64_t creation, access, write;
};
Times timesOf(const std::string &host, const HostInfo &info, const std::string &fs);
// The creation time kept beside the object.
DWORD storeCreationTime(const std::string &host, uint64_t t, int fd = -1);

void fillAttributeData(const std::string &host, const HostInfo &info, const std::string &fs,
                       WIN32_FILE_ATTRIBUTE_DATA *d);
void fillFindData(const std::string &host, const HostInfo &info, const std::string &fs,
                  const std::string &name, WIN32_FIND_DATAA *d);

// The side-store folder of an object's named streams; empty when the object
// has none (create false) or the folder cannot be made.
std::string streamFolder(const std::string &host, bool create);
// Forgets the named streams of a removed object.
void dropStreams(unsigned long long dev, unsigned long long ino);

// What a find handle read of the entry it handed out last, for the calls a
// scan makes on every entry (security, named streams), and what those calls
// keep for the rest of the find.
struct FoundEntry {
  std::string host;
  std::string fs;
  HostInfo info;
  int securityPrivilege = -1; // SeSecurityPrivilege, asked once per find
  int streamStore = -1;       // whether the named-stream side store exists
};
// The entry last handed out by find when path names it exactly as the
// scan's client name (the find's folder as given, then the entry's name);
// null otherwise, and the caller then looks path up by name.
FoundEntry *foundEntry(HANDLE find, LPCSTR path);
// The named-stream folder of an object whose status is known; empty when
// it has none.
std::string existingStreamFolder(const struct statx &sx);

// What a file handle of the layer was opened on and with which access; false
// for a handle that is not a file handle.
bool fileHandleInfo(HANDLE h, std::string *host, std::string *fs, DWORD *access);

} // namespace platfile
