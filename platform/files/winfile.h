// Files and directories as Win32 shows them: find handles with Windows
// pattern rules, DOS attributes, the three FILETIMEs, file handles, creation,
// deletion and renaming, and the time conversions the client uses. Every
// client path goes through the drive table (drivetable.h); names are found
// without regard to case and kept as the host spells them. Attributes the
// host cannot hold (hidden, system, archive, compressed, the creation time)
// live in "user.vld." extended attributes, or in the layer's own side store
// where the host refuses those; they are never silently dropped.
#pragma once

#include "winerr.h"
#include "winhandle.h"
#include "wintypes.h"

#include <string>

// ---- attributes -------------------------------------------------------------
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// ---- access, sharing, disposition and flags of CreateFileA ----------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD ACCESS_SYSTEM_SECURITY = 0x01000000u;
constexpr DWORD DELETE = 0x00010000u;
constexpr DWORD READ_CONTROL = 0x00020000u;
constexpr DWORD WRITE_DAC = 0x00040000u;
constexpr DWORD WRITE_OWNER = 0x00080000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;

// ---- records ----------------------------------------------------------------
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0; // see platFindEntryError
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14]; // always empty: the layer makes no 8.3 aliases
};
typedef WIN32_FIND_DATAA *LPWIN32_FIND_DATAA;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
typedef WIN32_FILE_ATTRIBUTE_DATA *LPWIN32_FILE_ATTRIBUTE_DATA;

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION *LPBY_HANDLE_FILE_INFORMATION;

// ---- directory scans --------------------------------------------------------
// Pattern rules (the last component of the name; wildcards elsewhere give
// ERROR_INVALID_NAME): letters compare without regard to case; "*" matches
// any run; "?" matches one character other than a dot, and a run of "?"
// standing at a dot or the end of the name matches nothing there; "*"
// followed by "." stops at the name's last dot; a "." followed by "*" or "?"
// also matches the end of a name without a dot, and a trailing "." matches
// the end of the name ("*.*" lists everything, "*." the names without a dot).
// Entries come in the order of their upper-cased names; every directory but
// a drive or share root lists "." and ".." first. A pattern without
// wildcards looks the one name up and reports it spelled as stored.
// Failures: 2 no entry matches (the directory exists), 3 the directory does
// not exist, 267 the directory part names a file, 5 it cannot be read, 123
// a bad name.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// ERROR_NO_MORE_FILES (18) after the last entry.
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);
// A find handle whose one entry is the object an open file handle is on, as
// path (the client name the file was opened by) names it: its status and
// the list of its metadata items read through the descriptor, no name
// looked up (an item it holds is then read by the object's host name), so
// that what a find of path would give costs two reads of the open object.
// The entry is handed out at once into data (the calls that take a find
// handle and path then read what it holds); close it with FindClose.
// INVALID_HANDLE_VALUE with the last error when the descriptor cannot be
// read, the handle is no file handle, or the object has no name left (2).
HANDLE platFindOpenFile(HANDLE file, LPCSTR path, LPWIN32_FIND_DATAA data);

// An entry that a scan saw but could not examine (a dangling link, an entry
// of a directory without search permission) is still returned, with its name,
// FILE_ATTRIBUTE_DIRECTORY when the directory listing says so, zero times and
// size, and the Win32 error of the failed look-up in dwReserved0; the scan
// goes on behind it. Zero for every entry that was read in full.
inline DWORD platFindEntryError(const WIN32_FIND_DATAA &d) { return d.dwReserved0; }
// What an entry is beyond its attributes, in dwReserved1: PLAT_ENTRY_LINK
// for a symbolic link (the other fields describe its target, or carry the
// error of a link whose target does not exist), PLAT_ENTRY_SPECIAL for an
// object that is neither a file nor a directory (a FIFO, socket or device,
// reached directly or through a link). The file calls never open a special
// object: CreateFileA refuses it with ERROR_ACCESS_DENIED, as reading one
// could wait for ever.
constexpr DWORD PLAT_ENTRY_LINK = 1, PLAT_ENTRY_SPECIAL = 2;
inline DWORD platFindEntryKind(const WIN32_FIND_DATAA &d) { return d.dwReserved1; }

// ---- attributes by name -----------------------------------------------------
// Read-only is the absence of every write bit of a file's mode (a directory
// keeps it as a stored attribute, since Windows does not let it stop
// creating files inside); hidden, system, archive, temporary, offline,
// not-indexed and compressed are stored beside the object. A file that never
// had attributes set reports archive; one with none left reports
// FILE_ATTRIBUTE_NORMAL. Everything on a CDFS drive is read-only.
// INVALID_FILE_ATTRIBUTES with 2, 3, 5, 123 ... on failure.
DWORD GetFileAttributesA(LPCSTR path);
// Sets the settable attributes (the ones named above but compressed,
// directory and normal, which are ignored as on Windows). FAT keeps only
// read-only, hidden, system and archive. 5 on a CDFS drive.
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);

// ---- file handles -----------------------------------------------------------
// Opens or creates a file, or with FILE_FLAG_BACKUP_SEMANTICS a directory
// (5 without it). Share modes are enforced among the handles of this process
// (32 on a conflict); ACCESS_SYSTEM_SECURITY needs SeSecurityPrivilege
// enabled (1314 without). A directory handle may ask for write access (to
// set its times) but never transfers data. Errors: 2 / 3 not found, 80 CREATE_NEW on an existing
// file, 5 writing a read-only file, replacing a hidden or system file without
// asking for those attributes, or writing on a CDFS drive, 123 a bad name or
// a stream name on a drive without streams. CREATE_ALWAYS and OPEN_ALWAYS
// set ERROR_ALREADY_EXISTS (183) with success when the file was there.
// Named streams ("file:stream") exist on NTFS drives only (123 elsewhere):
// opening a missing one gives 2, the streams of a read-only file refuse
// writing (5); the layer keeps them in its own side store under the state
// folder, and they go with the object when it is deleted through the layer.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// CREATE_NEW for a name made to be new (a temporary name of the caller's own
// form): the folder is found as CreateFileA finds it, and the name is
// created in it exactly as spelled, without looking for a name that
// differs from it only in case. 80 when the name is taken, 3 when the
// folder is missing, 123 for a stream name; otherwise as CreateFileA.
HANDLE platCreateNewExact(LPCSTR path, DWORD access, DWORD share, DWORD flagsAndAttributes);
// platCreateNewExact for a file that no one sees until it is complete: it
// is made in path's folder without a name, written and given its times,
// attributes and security through the handle, and takes a name only when
// platLinkUnnamed gives it one, or when the handle is closed (then path, as
// platCreateNewExact would have made it). A file that ends with the process
// before either leaves nothing. Where the host cannot make or name such a
// file, or keeps the file's metadata apart from it, the file is made under
// path at once, and so is the first one a process makes (it shows whether
// such a file can be named at all). Write access only.
HANDLE platCreateUnnamed(LPCSTR path, DWORD access, DWORD share, DWORD flagsAndAttributes);
// Gives a file made by platCreateUnnamed the name to (the folder found as
// CreateFileA finds it, the name taken exactly as spelled), never replacing
// an object of that spelling (183 when there is one). 50 when the file has
// a name already; the file keeps its handle and is then named at the close.
BOOL platLinkUnnamed(HANDLE file, LPCSTR to);
// MoveFileExA without MOVEFILE_REPLACE_EXISTING for a file the caller made
// under a name of its own (from) that takes a name it found free (to): the
// new name is taken exactly as spelled and only while no object has that
// spelling (80 when one has: it is never replaced); a name that differs
// from it only in case is not looked for again. A look-up the quick way
// cannot answer without a host call is made the way MoveFileExA makes it.
BOOL platMoveToFreeName(LPCSTR from, LPCSTR to);
// ReadFile and WriteFile (winproc.h) work on these handles; without the
// access asked for at the open they fail with 5.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// How many FlushFileBuffers calls of this process reached the disk (read by
// the tests of the code that must sync before it replaces a file).
unsigned long platFlushCount();
// Low 32 bits of the size; the high half through sizeHigh. INVALID_FILE_SIZE
// with the error set on failure (a size whose low half is all ones gives it
// with error 0).
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
// Null pointers leave a time as it is. On FAT the times are stored as FAT
// holds them: last write rounded up to two seconds, creation to 10 ms,
// last access to the local day.
BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *lastAccess,
                 const FILETIME *lastWrite);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);

// ---- names --------------------------------------------------------------
// 2 / 3 not found, 5 a read-only file, a directory or a file open without
// FILE_SHARE_DELETE (32).
BOOL DeleteFileA(LPCSTR path);
// 183 when the name exists, 3 when its parent does not.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// 145 not empty, 267 not a directory.
BOOL RemoveDirectoryA(LPCSTR path);
// 183 when the new name exists (unless MOVEFILE_REPLACE_EXISTING replaces a
// file), 17 between drives on different host file systems. The stored
// attributes move with the object.
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
// The full client path of a name (relative names against the current
// directory, "." and ".." folded); filePart points at the last component.
// Returns the length, or the size needed with the terminator.
DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart);

// ---- time conversions -------------------------------------------------------
// Local time is the host's time zone at the instant converted (not the
// offset in force today), so a file's local time does not move when
// daylight-saving time starts or ends.
BOOL FileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc);
BOOL FileTimeToSystemTime(const FILETIME *ft, LPSYSTEMTIME st);
BOOL SystemTimeToFileTime(const SYSTEMTIME *st, LPFILETIME ft);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME *a, const FILETIME *b);
// DOS dates cover 1980 to 2107; seconds are kept in two-second steps.
BOOL FileTimeToDosDateTime(const FILETIME *ft, WORD *dosDate, WORD *dosTime);
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME ft);

// ---- the layer's own services ------------------------------------------------
// Sets or clears NTFS compression of a file or directory, as the volume
// control call does on Windows: ERROR_INVALID_FUNCTION (1) on a drive whose
// file system has no compression.
BOOL platSetFileCompression(LPCSTR path, BOOL compressed);

// File-system rules of the drive holding a client path ("NTFS", "FAT",
// "CDFS", ... as the drive table gives it; "NTFS" when no drive holds it).
std::string platFileSystemOf(LPCSTR path);
bool platFsHasStreams(const std::string &fsType);     // NTFS only
bool platFsHasCompression(const std::string &fsType); // NTFS only
bool platFsIsReadOnly(const std::string &fsType);     // CDFS

// The host's device and inode of the object a client path names, symbolic
// links followed: two names of one folder give the same pair. False when
// the object cannot be looked up.
bool platObjectIdentity(LPCSTR path, uint64_t *device, uint64_t *inode);

// False when the folder a client path names is there but its contents may
// not be listed by this process (access denied); true otherwise, the folder
// being only opened, not read, so that a walk can ask it of every folder.
bool platCanListFolder(LPCSTR path);

// True when the object a client path names has at least one named stream:
// one look-up, so that a scan need not open every stream it might have.
bool platHasNamedStreams(LPCSTR path);
// The same for the entry a find handle handed out last, which path names:
// from what the find already read of it. Asked of every entry of a scan.
bool platFoundHasNamedStreams(HANDLE find, LPCSTR path);

// Metadata kept beside a host object under "user.vld.<name>": in an extended
// attribute, or in the side store under the state folder when the host file
// system refuses extended attributes. Get returns ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND when the object has no such item, or the host error.
DWORD platGetFileMeta(const std::string &hostPath, const char *name, std::string *value);
DWORD platSetFileMeta(const std::string &hostPath, const char *name, const std::string &value);
// The same through an open descriptor of the object when it can be set so
// (no name to look up); else as above by its path.
DWORD platSetFileMetaOn(int fd, const std::string &hostPath, const char *name, const std::string &value);
// Forgets every item of an object (before it is deleted).
void platDropFileMeta(const std::string &hostPath);

// ---- setting through an open handle ------------------------------------------
// SetFileAttributesA for the object a file handle of the layer is open on,
// without looking a name up: the same stored word and the same read-only
// mode. The handle needs write access (GENERIC_WRITE, GENERIC_ALL or
// FILE_WRITE_ATTRIBUTES; 5 without, and on a CDFS drive); 6 for a handle
// that is not a file handle.
BOOL platSetFileAttributesOn(HANDLE file, DWORD attributes);

// Test hook: makes every extended-attribute call fail as on a file system
// without them, so the side store can be exercised on any host.
void platRefuseXattrsForTest(bool refuse);
// Test hook: makes the host's open of a file without a name fail with err
// (EOPNOTSUPP, EISDIR, EINVAL as a host or file system without them
// answers); 0 lets the host answer again.
void platRefuseUnnamedForTest(int err);
