// File-space name forms: the drive, universal and braced forms of an
// operand, resolved against the drive table, the network connections and
// the server's file-space table, and the global-heap calls of the pool
// table. Owns nothing beyond a call. Never writes more than
// PS_FSNAME_BUFSIZE bytes into an output. The global-heap calls hand memory
// straight from the Win32 global heap, never from the tracked allocator;
// they never allocate more than asked for, and a count x size product that
// overflows is refused.

#include "psparse.h"

#include "fmname.h"
#include "psfsinfo.h"
#include "psstr.h"
#include "vdparse.h"
#include "vdrc.h"
#include "winapi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The server's file-space lookup, installed by psSetFsTableFind. While it is null every braced
// operand fails with -1, because parseBraced depends on it.
PsFsTableFindFn g_fsTableFind = nullptr;

constexpr size_t kComputerNameSize = 512;

std::string lowerComputerName() {
  char name[kComputerNameSize];
  psLowerComputerName(name, sizeof name);
  return name;
}

// Only the first two bytes are judged, so the character before the colon need not be a letter. An
// empty operand stops at the first test.
bool isDriveForm(const char *operand) {
  return operand[0] && !IsDBCSLeadByte(static_cast<BYTE>(operand[0])) && operand[1] == ':';
}

bool isUniversalForm(const char *operand) { return operand[0] == '\\' && operand[1] == '\\'; }

UINT driveType(char letter) {
  char root[4] = {letter, ':', '\\', '\0'};
  return GetDriveTypeA(root);
}

// Copies every result into its buffer, or empties them all when one would
// not fit.
int putResults(char *a, const std::string &va, char *b, const std::string &vb, char *c,
               const std::string &vc) {
  char *outs[] = {a, b, c};
  const std::string *vals[] = {&va, &vb, &vc};
  bool fits = true;
  for (int i = 0; i < 3; ++i)
    if (outs[i] && vals[i]->size() + 1 > PS_FSNAME_BUFSIZE) fits = false;
  for (int i = 0; i < 3; ++i)
    if (outs[i]) std::snprintf(outs[i], PS_FSNAME_BUFSIZE, "%s", fits ? vals[i]->c_str() : "");
  return fits ? RC_OK : RC_STRING_TOO_LONG;
}

// The universal form split into its parts: "\\server\share" and the rest.
struct Universal {
  std::string server, share, rest;
};

// The operand must start with two backslashes, since they are skipped unchecked. The parts reach
// the result only after a successful parse, so a failure leaves it unchanged.
bool splitUniversal(const char *operand, Universal *u) {
  char server[PS_FSNAME_BUFSIZE], share[PS_FSNAME_BUFSIZE], rest[PS_FSNAME_BUFSIZE];
  if (parseUncName(operand + 2, server, share, rest, PS_FSNAME_BUFSIZE) != RC_OK) return false;
  u->server = server;
  u->share = share;
  u->rest = rest;
  return true;
}

std::string universalName(const Universal &u) { return "\\\\" + u.server + "\\" + u.share; }

// A share of the form letter and '$' on a local fixed drive: that letter.
char adminShareDrive(const std::string &share) {
  if (share.size() != 2 || share[1] != '$') return 0;
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(share[0])));
  if (letter < 'A' || letter > 'Z') return 0;
  return driveType(letter) == DRIVE_FIXED ? letter : 0;
}

// The network name of a mapped drive, connected or remembered.
bool networkName(char letter, std::string *name) {
  char drive[3] = {letter, ':', '\0'};
  char out[PS_UNC_NAME_SIZE];
  // The remembered connections are searched only when no live one matches, so a current mapping
  // wins over a stored one.
  if (!GetUniversalName(out, drive, PS_UNC_CONNECTED, sizeof out) &&
      !GetUniversalName(out, drive, PS_UNC_REMEMBERED, sizeof out))
    return false;
  *name = out;
  return true;
}

// The file-space name a drive registers under when it carries no
// universal name: for a labelled volume, its label.
std::string volumeFsName(char letter) {
  char drive[3] = {letter, ':', '\0'};
  FileSpec *spec = fmNewFileSpec(drive, "", "");
  if (!spec) return "";
  FsStatInfo info;
  std::string name;
  int rc = fioStatFS(spec, &info);
  // The record is not initialised here, and fioStatFS can return before it clears it. The return
  // code must therefore be tested before the valid field. An alias counts as success because its
  // record is filled.
  if ((rc == RC_OK || rc == RC_DOS_DEVICE_ALIAS) && info.valid) name = info.fsName;
  fmDeleteFileSpec(spec);
  return name;
}

// An empty share leaves the volume of the info record as it was. The texts are set first, since
// only they can fail, and the letter and the fixed flag follow.
int setInfo(FsNameInfo *info, const std::string &fsName, const std::string &server,
            const std::string &share, char letter, int fixed) {
  if (fmInfoSetFsName(info, fsName.c_str()) || fmInfoSetServerName(info, server.c_str()) ||
      (!share.empty() && fmInfoSetVolume(info, share.c_str())))
    return RC_NO_MEMORY;
  fmInfoSetDriveLetter(info, letter);
  fmInfoSetFixedDrive(info, fixed);
  return RC_OK;
}

// Removes every occurrence of a quote character.
std::string withoutQuote(const std::string &text, char quote) {
  std::string out;
  for (char c : text)
    if (c != quote) out += c;
  return out;
}

// Handles "{name}rest", where the name must be known to the file-space table. Failures of form or
// lookup give -1, and the info record is not touched for this form.
int parseBraced(FsNameInfo * /*info*/, sessionObject *session, ctObject *table, const char *node,
                const char *operand, char *fsName, char *displayName, char *rest) {
  std::string text = operand;
  if (text.find('}') == std::string::npos) return -1;
  // A quote directly after the brace keeps the case of the name. Without one the text is turned to
  // upper case, unless a universal name follows the brace.
  char quote = text.size() > 1 && (text[1] == '"' || text[1] == '\'') ? text[1] : 0;
  if (quote) {
    if (text.find(quote, 2) == std::string::npos) return -1;
    text = withoutQuote(text, quote);
  } else if (!(text.size() > 2 && text[1] == '\\' && text[2] == '\\')) {
    psStrVector()->strUpr(text.data());
  }
  size_t close = text.find('}');
  if (close == std::string::npos) return -1;
  std::string name = text.substr(1, close - 1);
  size_t restStart = close + 1;
  // One colon after the brace is a separator and belongs to neither part. "{'My Disk'}:\dir"
  // becomes "{My Disk}:\dir" without its quotes; the brace is at 8, the colon at 9, so the name is
  // "My Disk" and the rest "\dir".
  if (restStart < text.size() && text[restStart] == ':') ++restStart;
  char display[PS_FSNAME_BUFSIZE] = "";
  int32_t fsID = 0;
  if (psFsTableFind(table, session, node, name.c_str(), display, sizeof display, &fsID) != 0)
    return -1;
  return putResults(fsName, name, displayName, display, rest, text.substr(restStart));
}

} // namespace

// An operand that has neither drive nor universal form gives an empty name, and the whole text
// becomes the rest. On computer "alpha" with a fixed drive C:, "C:\dir" gives the name
// "\\alpha\c$" and the rest "\dir".
int psParseFsName(const char *operand, char *fsName, char *rest, FsNameInfo *info) {
  if (!operand) operand = "";
  const std::string computer = lowerComputerName();
  std::string name, server, share, remainder = operand;
  char letter = 0;
  int fixed = 1, local = 1;
  if (isDriveForm(operand)) {
    letter = operand[0];
    remainder = operand + 2;
    std::string drive = std::string(1, letter) + ":";
    switch (driveType(letter)) {
    case DRIVE_FIXED: {
      char lowerLetter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      name = "\\\\" + computer + "\\" + lowerLetter + "$";
      share = std::string(1, lowerLetter) + "$";
      break;
    }
    case DRIVE_REMOTE: {
      std::string unc;
      Universal u;
      local = 0;
      if (networkName(letter, &unc) && splitUniversal(unc.c_str(), &u)) {
        name = universalName(u);
        server = u.server;
        share = u.share;
      } else {
        name = drive;  // no network name known: the drive form stands
      }
      break;
    }
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
      fixed = 0;
      name = drive;
      break;
    default:
      name = drive;
      break;
    }
  } else if (isUniversalForm(operand)) {
    Universal u;
    if (!splitUniversal(operand, &u)) {
      putResults(fsName, "", rest, "", nullptr, "");
      return RC_STRING_TOO_LONG;
    }
    name = universalName(u);
    server = u.server;
    share = u.share;
    remainder = u.rest;
    // A universal name on this computer stays local, and an administrative share such as "c$" even
    // yields the drive letter behind it. Any other server makes the name remote without a letter.
    if (server != computer) local = 0;
    else letter = adminShareDrive(share);
  }
  int rc = putResults(fsName, name, rest, remainder, nullptr, "");
  if (rc) return rc;
  // The server stays empty for local drives and plain operands, and this computer's name then
  // takes its place. The info record is filled only after the outputs have been found to fit.
  if (setInfo(info, name, server.empty() ? computer : server, share, letter, fixed))
    return RC_NO_MEMORY;
  fmInfoSetLocal(info, local);
  return RC_OK;
}

// Differs from psParseFsName in taking the braced form and in giving two names: the one the file
// space is registered under and the one to display. A null operand is treated as an empty one.
int psParseRestFsName(FsNameInfo *info, sessionObject *session, ctObject *table,
                      const char *node, const char *operand, char *fsName, char *displayName,
                      char *rest) {
  if (!operand) operand = "";
  if (operand[0] == '{')
    return parseBraced(info, session, table, node, operand, fsName, displayName, rest);

  const std::string computer = lowerComputerName();
  int local = 1;
  int rc = RC_OK;
  if (isUniversalForm(operand)) {
    Universal u;
    if (!splitUniversal(operand, &u)) {
      putResults(fsName, "", displayName, "", rest, "");
      return RC_STRING_TOO_LONG;
    }
    std::string name = universalName(u);
    if (u.server != computer) local = 0;
    rc = putResults(fsName, name, displayName, name, rest, u.rest);
    if (rc) return rc;
    if (setInfo(info, name, u.server, u.share,
                u.server == computer ? adminShareDrive(u.share) : 0, 1))
      return RC_NO_MEMORY;
  } else if (isDriveForm(operand)) {
    char letter = operand[0];
    std::string drive = std::string(1, letter) + ":";
    std::string remainder = operand + 2;
    int fixed = 1;
    std::string first, second;
    switch (driveType(letter)) {
    case DRIVE_FIXED: {
      char lowerLetter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      first = second = "\\\\" + computer + "\\" + lowerLetter + "$";
      break;
    }
    case DRIVE_REMOTE: {
      local = 0;
      std::string unc;
      if (networkName(letter, &unc)) {
        first = second = unc;
      } else {
        second = drive;
        first = volumeFsName(letter);
      }
      break;
    }
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
      fixed = 0;
      second = drive;
      // The two names part here: a disk labelled "BACKUP" in A: is registered under its label but
      // displayed as "A:". If the volume cannot be stated, the registered name is empty.
      first = volumeFsName(letter);
      break;
    default:
      fixed = 0;
      first = second = drive;
      break;
    }
    rc = putResults(fsName, first, displayName, second, rest, remainder);
    if (rc) return rc;
    fmInfoSetDriveLetter(info, letter);
    fmInfoSetFixedDrive(info, fixed);
  } else {
    // Without a recognised form both names are empty and the operand is passed on as the rest. The
    // letter is cleared so that none from an earlier use of the record survives.
    rc = putResults(fsName, "", displayName, "", rest, operand);
    if (rc) return rc;
    fmInfoSetDriveLetter(info, 0);
    fmInfoSetFixedDrive(info, 1);
  }
  fmInfoSetLocal(info, local);
  return RC_OK;
}

// A null type name answers 0, the same as NTFS, so 0 does not prove that the volume is NTFS.
int psIsNotNTFS(const char *typeName) {
  if (!typeName) return 0;
  return psStrVector()->strCmp(typeName, "NTFS") != 0 ? 1 : 0;
}

// The size counts the terminator and must be at least 1, since a failed query still writes an
// empty string. Comparisons in this code rely on the lower case.
void psLowerComputerName(char *out, size_t size) {
  DWORD n = static_cast<DWORD>(size);
  if (!GetComputerNameA(out, &n)) out[0] = '\0';
  psStrVector()->strLwr(out);
}

// "C:\Windows\system32" gives 'C'. The buffer starts empty, so a failed query gives a null
// character and no drive letter.
char psGetSystemDrive() {
  char dir[261] = "";
  GetSystemDirectoryA(dir, sizeof dir);
  return static_cast<char>(std::toupper(static_cast<unsigned char>(dir[0])));
}

void psSetFsTableFind(PsFsTableFindFn find) { g_fsTableFind = find; }

// Hands the request to the installed function and returns its result unchanged. parseBraced takes
// zero as found and anything else as not found.
int psFsTableFind(ctObject *table, sessionObject *session, const char *node, const char *fsName,
                  char *displayName, size_t displaySize, int32_t *fsID) {
  if (!g_fsTableFind) return -1;
  return g_fsTableFind(table, session, node, fsName, displayName, displaySize, fsID);
}
