// Inside the layer only: what the file modules (winfattr, winfind,
// winfile) share: client names checked and translated to host paths, host
// status, and the Windows view of an object's attributes and times built
// from it. Nothing here keeps state.
#pragma once

#include "drivetable.h"
#include "winfile.h"

#include <cctype>
#include <string>
#include <sys/stat.h>

namespace platfile {

constexpr uint64_t kTicksPerSecond = 10000000ull;

inline bool isSep(char c) { return c == '\\' || c == '/'; }
inline bool isWild(char c) { return c == '*' || c == '?'; }
// Upper case of one byte as the C library's toupper gives it; the letters
// of ASCII without the call, since sorting and matching names ask it of
// every byte they compare.
inline char up(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - ('a' - 'A'));
  if (u < 0x80) return c;
  return static_cast<char>(std::toupper(u));
}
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
  // A remembered folder taken without a host call (keptOk): see staleKept.
  bool kept = false;
  bool statted = false; // sx holds the host status hostStat would read
  struct statx sx;
};
// Translates a client path; the Win32 error when it cannot be. keptOk: the
// caller checks a failed host call with staleKept.
DWORD resolve(LPCSTR path, Target *t, bool keptOk = false);
// After a host call on t->host failed with err: true when t came from a
// remembered folder that has gone (ENOENT, ENOTDIR); the folder is then
// forgotten and the caller translates again, once, without keptOk.
bool staleKept(const Target &t, int err);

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
// The same through an open descriptor of the object (by the path where the
// descriptor cannot take it).
DWORD storeAttributesOn(int fd, const std::string &host, DWORD attrs);
// The stored attribute word from its item's text; false for a damaged one.
bool parseAttributes(const std::string &value, DWORD *attrs);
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
// The name into the find data, cut to what cFileName holds.
void copyFindName(const std::string &name, WIN32_FIND_DATAA *d);

// The side-store folder of an object's named streams; empty when the object
// has none (create false) or the folder cannot be made.
std::string streamFolder(const std::string &host, bool create);
// Forgets the named streams of a removed object.
void dropStreams(unsigned long long dev, unsigned long long ino);
// Asks again whether the named-stream side store exists (see winfstream):
// each find that lists a folder calls it.
void forgetStreamStore();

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
// The same without copies: the handle's own host name and file system,
// valid while the handle is open and not given another name.
bool fileHandleRefs(HANDLE h, const std::string **host, const std::string **fs, DWORD *access);


// ---- what a file handle knows of its object ------------------------------------
// Every change of an object's Windows metadata, mode or owner that the layer
// makes (by name or through any handle) counts one here, so a handle can
// tell whether what it learned of its object may have been changed by
// another call of this process since.
uint64_t metaGeneration();
// Counts one change; returns the new count.
uint64_t noteMetaChanged();

// What a file handle knows of its object without asking the host again.
// The file type and identity of an open descriptor never change; its mode,
// owner and the layer's own metadata items change only through calls that
// count in metaGeneration (or beside the layer, by the owner or the
// superuser, which is not looked for while the handle is open). A write
// clears set-id bits, so a mode with them is not taken from here.
struct HandleFacts {
  bool statusKnown = false; // sx: the object's type, mode and owner
  struct statx sx;
  bool attrsKnown = false;  // attrs: the stored attribute word (absent when !attrsHad)
  bool attrsHad = false;
  DWORD attrs = 0;
  // The object holds no stored security item: it was made by the handle's
  // open and none was written on it since.
  bool securityUnset = false;
  uint64_t generation = 0;  // metaGeneration() at which all of the above held
  // A listing of the object's metadata items (see HostInfo) taken through
  // the handle after a status read with change time metaCtime, while
  // metaGeneration() was metaListedAt. Any change of the items moves the
  // change time, so it holds while a newer status shows the same time and
  // nothing of this process changed an object since.
  bool metaListed = false;
  std::string metaNames;
  struct statx_timestamp metaCtime {};
  uint64_t metaListedAt = 0;
};
// The facts of a file handle; null for any other handle.
HandleFacts *handleFacts(HANDLE h);
// The status the facts hold when they are still current; null otherwise.
const struct statx *currentStatus(const HandleFacts *f);
// After a call that read or changed its object through the handle: when no
// change but the call's own `own` ones was counted since `before`, keeps
// what still holds, with sx (when given) as the status and the attribute
// word (when attrs is given; attrsHad false: the object has none); otherwise
// forgets everything.
void keepFacts(HandleFacts *f, uint64_t before, uint64_t own, const struct statx *sx,
               const DWORD *attrs = nullptr, bool attrsHad = true);
// A handle's facts, kept by the call that opened it once it has made all its
// own changes: its status as they left it (mode included), the attribute
// word it stored (null when it stored none and did not read it), and
// whether the object is one it made (no security item stored on it).
void keepOpenFacts(HANDLE h, const struct statx &sx, const DWORD *storedAttrs, bool made = false);
// The metadata listing of a plain object open as h (descriptor fd, status
// info->sx read through it) into info: the one the handle keeps when it
// still holds for that status, otherwise one listed now, which the handle
// then keeps. Left unlisted where the host keeps the items elsewhere (each
// is then looked up where it is).
void listMetaOn(HANDLE h, int fd, const std::string &host, HostInfo *info);

} // namespace platfile
