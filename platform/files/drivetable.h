// The drive table: which host folder each client drive letter stands for,
// with the volume facts the client asks about (type, kind, label, serial).
// Built from VLDPLAT_DRIVES ("C=/;D=/mnt/data,label=DATA,type=NTFS,kind=fixed").
// Also translates client paths ("D:\dir\file") to host paths and back, and
// opens files by client path; it never lets ".." climb above a drive's root.
// Client code asks about drives through the Win32 calls (winvol.h,
// winmpr.h), not through this table.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

struct PlatDrive {
  char letter = 'C';          // upper case
  std::string root;           // host folder, no trailing slash except "/"
  std::string label;          // volume label
  std::string fsType = "NTFS";
  std::string kind = "fixed"; // fixed, removable, remote, cdrom, ramdisk
  unsigned serial = 0;
  bool medium = true;         // removable and CD-ROM drives may be empty
  std::string alias;          // non-empty: a DOS-device alias of this target
  std::string remote;         // for remote drives: "\\server\share"
  unsigned maxName = 255;     // maximum component length the volume reports
};

// Win32 drive type of an entry (DRIVE_REMOVABLE 2 ... DRIVE_RAMDISK 6, 0 for
// a kind the table does not know).
unsigned platDriveType(const PlatDrive &d);

// The table as the settings give it, sorted by letter.
const std::vector<PlatDrive> &platDrives();
const PlatDrive *platFindDrive(char letter);

// The drive behind a network name \\server\share: this computer's
// administrative share x$ names drive X, its other shares name the drive of
// the shared folder, and another computer's share names the remote drive
// connected to it. Null when none does.
const PlatDrive *platDriveForNetName(const std::string &server, const std::string &share);

// Splits a network name "\\server\share\rest" (either slash separates) into
// the server, the share and the rest with its leading separator (empty when
// nothing follows the share). False when the text does not start with two
// separators or names no server or no share.
bool platSplitNetName(const std::string &path, std::string *server, std::string *share,
                      std::string *rest);

// The client path ("D:\dir") of a folder this computer shares under a name,
// from the shares list of the server service in the registry
// (HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\LanmanServer\Shares",
// one REG_MULTI_SZ value per share holding "Path=<folder>"); nothing when
// it is not shared.
std::optional<std::string> platLocalSharePath(const std::string &share);

// Client path to host path: the one translation every file the client
// names by its own path goes through. Accepts "X:\a\b", "X:/a/b",
// "\\computer\share\a" (this computer's shares, "x$" for drive X; another
// computer's share through the remote drive connected to it), paths rooted
// on the current drive ("\a") and relative paths (resolved against the
// current directory). Existing names are found without regard to case.
// Returns nothing for an unknown drive, a path that climbs above its root
// or an unusable form. missing, when given, is set when the last name was
// found in no spelling in a folder that exists.
std::optional<std::string> platToHostPath(const std::string &clientPath, bool *missing = nullptr);

// A path in host form: one "/" and then a name ("/tmp/x.mac"), as users
// give host paths (VLD_DIR, options files, logs, macro files). It names
// that host path whatever the drive table says: through the drive whose
// root holds it, else on the host drive (below). Backslashes in it, which
// the client appends to names it builds, are separators. "\a" (rooted on
// the current drive) and "//server/share" are not host form.
bool platIsHostForm(const std::string &path);

// The system drive: the first fixed drive of the table (a floppy or CD-ROM
// drive never holds the system), else the first drive; C: without a table.
char platSystemDriveLetter();
// The system objects' staging folders ("veld.sys", "veld95.sys",
// "veld98.sys" in the root of the system drive). With no drive table the
// system drive C: is the host's root, where the client must make nothing;
// with a table that names no C:, the system drive is a folder of the user's
// data. In both cases these folders of the system drive lie in the state
// folder instead, under the same names, so the client and the server see
// the same paths. Only a table that maps C: itself puts them on the drive.
// Whether the staging folders lie in the state folder, as just said.
bool platStagingInState();
// The host folder
// that holds the folder `name` of the root of drive `letter`: the state
// folder (made when missing) in that case, else "" (the drive's root).
std::string platStagingHome(char letter, const std::string &name);
// Whether a name is one of those folders' (without regard to case).
bool platIsStagingName(const std::string &name);
// The drive a host-form path lies on: the drive whose root holds it, else
// the host drive, which no letter names: the system drive's settings with
// the host's root "/". Valid until the next call on the same thread.
const PlatDrive *platHostFormDrive(const std::string &path);

// Inside the layer: the status the file calls read of an object (statx,
// following links).
constexpr unsigned kPlatStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// Inside the layer: a translation with what it learned on the way.
struct PlatLookup {
  std::string host;
  bool missing = false; // as platToHostPath's
  // The whole path named a remembered folder, or a name the remembered
  // listing of its remembered folder holds as spelled, and was answered
  // without a host call: a host call on it that fails with ENOENT or ENOTDIR
  // calls for platNoteFolderGone(host) and a new translation.
  bool kept = false;
  bool statted = false; // sx holds the status of host (kPlatStatxMask)
  struct statx sx;
};
// platToHostPath for the file calls. keptOk: the caller takes a remembered
// folder without a host call (and translates again as said above).
bool platLookup(const std::string &clientPath, PlatLookup *out, bool keptOk);
// Whether a drive path's last name is free as far as the layer knows
// without a host call: its folder is a remembered one whose watched
// listing holds the name in no spelling. The queue of change reports is
// not read first, so a name made beside this process since the last read
// may be missed: a caller takes the answer only where an exclusive create
// or a rename that never replaces (platMoveToFreeName) shows such a name.
// False (look it up) whenever the layer does not know.
bool platListedFree(const std::string &clientPath);

// The C runtime's fopen for a client path (translated as above). Null with
// errno ENOENT when the path cannot be translated.
FILE *platFopen(const char *clientPath, const char *mode);
// platFopen for a file several processes share and one may replace with a
// new copy by a rename (a log that is pruned): the stream comes back
// holding the host's exclusive advisory lock on the file the path names
// once the lock is had. A file replaced while this process waited for its
// lock is let go and the new one opened and locked in its place, so nothing
// is written to or read from a copy that no longer has the name. Others
// that open the file this way wait while it is held; the lock goes with
// fclose. On a file system without locks the stream comes back unlocked.
// waitMs bounds the wait (negative: no bound): when it runs out the stream
// comes back unlocked, for a writer that must not hang on another process
// (a process that ends at once).
FILE *platFopenLocked(const char *clientPath, const char *mode, int waitMs = -1);

// Inside the layer: a name it made (a file, folder or the new name of a
// rename) or removed in a host folder, so that the look-up without regard
// to case keeps what it knows of the folder instead of reading it again.
void platNoteNameMade(const std::string &hostPath);
void platNoteNameRemoved(const std::string &hostPath);
// Both at once for a rename (one status read when both lie in one folder).
void platNoteNameMoved(const std::string &fromHost, const std::string &toHost);
// Inside the layer: a host folder it removed or renamed; the translations
// kept for it and the folders below it are dropped.
void platNoteFolderGone(const std::string &hostPath);
// Inside the layer: counts the changes to the remembered folder
// translations (one kept, dropped or forgotten), so that a caller may hold
// on to a translation platLookup gave from them (kept) while it is the same.
uint64_t platKeptFoldersGeneration();
// How many times this process read the queue of reports of changes to the
// folders whose listings it keeps (read by the tests of callers that must
// not read it more than their look-ups need).
unsigned long platChangeQueueReads();

// Host path to the client's view, through the drive whose root is the
// longest prefix of the path. Returns nothing when no drive holds it.
std::optional<std::string> platToClientPath(const std::string &hostPath);
