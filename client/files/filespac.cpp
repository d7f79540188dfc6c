// File-space registration and the drive-label list. Every listing here is
// for one exact name and must bring one reply at most; a second one means
// client and server are out of step (136).

#include "filespac.h"

#include "cubackup.h"
#include "fmname.h"
#include "procopts.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winvol.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The text comes from the session's own getter; it keys each file-space query below to this node.
const char *nodeName(sessObj *s) { return s->sessGetString(s, sessNodeName); }

// The attribute counts drives from 1, so 3 gives 'A' + 3 - 1 = 'C'. Anything outside 1 to 26 gives
// '\0', which matches no drive letter.
char driveLetterOf(const uint8_t *attr) {
  const uint8_t d = attr[FS_ATTR_DRIVE];
  return d >= 1 && d <= 26 ? static_cast<char>('A' + d - 1) : '\0';
}

// The listing of one name must end after its reply.
int expectEnd(sessObj *s, const char *fn) {
  // Only RC_FINISHED passes. A second reply and a failure of the call itself both come back as
  // RC_PROTOCOL_VIOLATION, the original code being lost.
  const int rc = cuFSQryResp(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc == RC_FINISHED) return 0;
  trPrintf(__FILE__, __LINE__, "%s: received more than one response\n", fn);
  return RC_PROTOCOL_VIOLATION;
}

// Costs nothing unless TR_FS is on, and a message without text is dropped silently.
template <typename... A>
void traceMsg(int number, A... inserts) {
  if (!TR_FS) return;
  const char *text = nlGetMsgPtr(number, inserts...);
  if (text) trPrintf(__FILE__, __LINE__, "%s", text);
}

// Lets the functions below return early from any point without leaking the FileSpec.
struct FileSpecDeleter {
  void operator()(FileSpec *f) const { fmDeleteFileSpec(f); }
};
using SpecPtr = std::unique_ptr<FileSpec, FileSpecDeleter>;

// 0 or the error of stating (170, a DOS-device alias, is a filled record).
int statFs(FileSpec *spec, FsStatInfo *info) {
  std::memset(info, 0, sizeof *info);
  const int rc = fioStatFS(spec, info);
  return rc == RC_DOS_DEVICE_ALIAS ? 0 : rc;
}

// Hands out the address of the list head, so that callers can unlink or add the first entry too.
// Null means there are no current options: removal treats that as nothing to do, the other label
// functions as RC_NO_MEMORY.
DriveLabelEntry **labelList() {
  optionObject *o = optGetCurrentObj();
  return o && o->values ? &o->values->fsnameList : nullptr;
}

} // namespace

// Renames a file space registered under the volume label to the drive's present name. That takes
// three answers: the label is registered, it was registered for this same drive letter, and no
// file space has the new name yet. If any of them is no, nothing changes on the server and the
// result is still 0.
int fsMigrateName(sessObj *s, FileSpec *spec, const FsStatInfo *info) {
  if (TR_FS) trPrintf(__FILE__, __LINE__, "fsNameMigrate(%s): Entry.\n", info->fsName);
  (void)spec;
  if (!info->hasLabel || info->remote) return 0;
  int rc = cuFSQry(s, nodeName(s), info->volumeLabel);
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "fsMigrateName(): received error from cuFSQry() RC=%d .\n", rc);
    return rc;
  }
  int32_t oldId = 0;
  uint8_t attr[FS_ATTR_SIZE] = {};
  rc = cuFSQryResp(s, nullptr, &oldId, nullptr, attr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc == RC_ABORT_NO_MATCH) return 0;
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "fsMigrateName(): received error from cuFSQryResp() RC=%d .\n", rc);
    return rc;
  }
  // The first listing is read to its end before the second query starts on the same session.
  if ((rc = expectEnd(s, "fsMigrateName()")) != 0) return rc;
  const char registered = driveLetterOf(attr);
  const char local = static_cast<char>(std::toupper(static_cast<unsigned char>(info->driveLetter)));
  if (local != registered) {
    const char a[2] = {local, '\0'}, b[2] = {registered, '\0'};
    traceMsg(1055, info->volumeLabel, info->fsName, static_cast<const char *>(a), static_cast<const char *>(b));
    return 0;
  }
  // Asks whether the target name is free, since renaming onto a registered one would clash.
  rc = cuFSQry(s, nodeName(s), info->fsName);
  if (rc != 0) return rc;
  rc = cuFSQryResp(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // No match is the wanted answer here: the file space found by its label keeps its ID and gets
  // only a new name.
  if (rc == RC_ABORT_NO_MATCH) {
    rc = cuFSUpd(s, oldId, FSUPD_NAME, info->fsName, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    if (rc == 0) traceMsg(1053, info->volumeLabel, info->fsName);
    else traceMsg(1054, info->volumeLabel, info->fsName, rc);
    return rc;
  }
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "fsMigrateName(): received error from cuFSQryResp() RC=%d .\n", rc);
    return rc;
  }
  // Both names are registered, so each stays as it is and only the trace tells of it.
  traceMsg(1057, info->volumeLabel, info->fsName);
  return expectEnd(s, "fsMigrateName()");
}

// Finds or creates the file space named in reg, fills reg from the server's reply or from the
// local figures, and puts the ID into spec only once every check has passed.
int fsRegister(sessObj *s, FsRegRecord *reg, FileSpec *spec) {
  FsStatInfo info;
  int rc = statFs(spec, &info);
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "fsRegister: cannot state %s, rc %d\n", spec->fs, rc);
    return rc;
  }
  // Must precede the query for reg->fsName: a file space just renamed is then found there instead
  // of being added a second time.
  if (spec->fixedDrive && (rc = fsMigrateName(s, spec, &info)) != 0) return rc;
  if ((rc = cuFSQry(s, nodeName(s), reg->fsName)) != 0) return rc;
  reg->newlyAdded = 0;
  rc = cuFSQryResp(s, nullptr, &reg->fsID, reg->fsType, reg->attr, nullptr, &reg->delimiter, &reg->codePage,
                   &reg->backupStart, &reg->backupEnd);
  if (rc == RC_ABORT_NO_MATCH) {
    uint8_t attr[FS_ATTR_SIZE] = {};
    attr[FS_ATTR_DRIVE] = static_cast<uint8_t>(reg->drive);
    rc = cuFSAdd(s, reg->fsName, info.fsTypeName, attr, FS_ATTR_SIZE, info.delimiter, info.codePage,
                 info.fsCapacity.hi, info.fsCapacity.lo, info.fsOccupancy.hi, info.fsOccupancy.lo);
    // Code 19 goes on like success; the query that follows decides whether the file space exists.
    if (rc != 0 && rc != 19) return rc;
    // The add returns no ID, so it is fetched by name. Other fields are filled locally, and a
    // failure of this query, no match included, is caught after the block.
    if ((rc = cuFSQry(s, nodeName(s), reg->fsName)) != 0) return rc;
    rc = cuFSQryResp(s, nullptr, &reg->fsID, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    reg->delimiter = info.delimiter;
    reg->codePage = info.codePage;
    reg->newlyAdded = 1;
    // Type names are kept to 35 characters, as the listing returns them.
    const size_t typeLen = std::min(std::strlen(info.fsTypeName), sizeof reg->fsType - 1);
    std::memcpy(reg->fsType, info.fsTypeName, typeLen);
    reg->fsType[typeLen] = '\0';
    std::memcpy(reg->attr, attr, sizeof attr);
    std::memset(&reg->backupStart, 0, sizeof reg->backupStart);
    std::memset(&reg->backupEnd, 0, sizeof reg->backupEnd);
  }
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "fsRegister: listing %s failed, rc %d\n", reg->fsName, rc);
    return rc;
  }
  if ((rc = expectEnd(s, "fsRegister")) != 0) return rc;
  // Names go to the server in this client's code page, and the server
  // compares and folds them in the page the file space was registered
  // with: in another page their bytes would stand for other characters (a
  // double-byte trail byte folded as a letter), and a restore would give
  // the files other names. Such a file space is not written to.
  if (!reg->newlyAdded && reg->codePage != 0 && reg->codePage != info.codePage) {
    nlPrintf(MSG_1486_IS_NOT_BACKED_UP, reg->fsName, static_cast<unsigned>(reg->codePage),
             static_cast<unsigned>(info.codePage), static_cast<unsigned>(reg->codePage));
    return RC_FS_OTHER_CODEPAGE;
  }
  // A new file space got these figures with cuFSAdd, so only an existing one needs them refreshed.
  if (!reg->newlyAdded) {
    const Num64 cap = info.fsCapacity, occ = info.fsOccupancy;
    const char delim = info.delimiter;
    rc = cuFSUpd(s, reg->fsID, FSUPD_FIGURES, nullptr, nullptr, nullptr, 0, &cap, &occ, &delim);
    if (rc != 0) return rc;
  }
  fmSetFsID(spec, reg->fsID);
  return 0;
}

// Sends the update first and then, if date is given, reads back the date the server now holds, so
// the caller gets the server's time and not the local clock's.
int fsUpdateBackupDate(sessObj *s, int32_t fsID, const char *fsName, int kind, ServerDate *date) {
  int rc = cuFSUpd(s, fsID, static_cast<uint16_t>(kind), nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
  if (rc != 0) {
    trPrintf(__FILE__, __LINE__, "fsUpdateBackupDate: cuFSUpd failed, rc %d\n", rc);
    return rc;
  }
  if (!date) return 0;
  if ((rc = cuFSQry(s, nodeName(s), fsName)) != 0) return rc;
  ServerDate start{}, end{};
  rc = cuFSQryResp(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &start, &end);
  // The file space is not listed: success, but *date is left untouched.
  if (rc == RC_ABORT_NO_MATCH) return 0;
  if (rc != 0) return rc;
  if ((rc = expectEnd(s, "fsUpdateBackupDate")) != 0) return rc;
  if (kind == FS_BACKUP_START) *date = start;
  else if (kind == FS_BACKUP_END) *date = end;
  else {
    trPrintf(__FILE__, __LINE__, "fsUpdateBackupDate: unknown kind %d\n", kind);
    return FS_RC_UNKNOWN_KIND;
  }
  return 0;
}

// The buffer must hold FS_NAME_SIZE bytes; it is an empty string after any failure.
int fsGetFsName(const char *path, char *buffer) {
  buffer[0] = '\0';
  SpecPtr spec(fmNewFileSpec(path, "", ""));
  if (!spec) return RC_NO_MEMORY;
  FsStatInfo info;
  const int rc = statFs(spec.get(), &info);
  if (rc != 0) return rc;
  std::snprintf(buffer, FS_NAME_SIZE, "%s", info.fsName);
  return 0;
}

// Removes the first entry of the letter only; a caller that wants all of them gone must repeat the
// call. A letter without an entry is no error.
int fsRemoveDriveLabel(char drive) {
  DriveLabelEntry **head = labelList();
  if (!head) return 0;
  drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  // Walks the links rather than the entries, so unlinking the head needs no special case.
  for (DriveLabelEntry **p = head; *p; p = &(*p)->next)
    if ((*p)->drive == drive) {
      DriveLabelEntry *gone = *p;
      *p = gone->next;
      optFreeMem(gone);
      return 0;
    }
  return 0;
}

// Updates every entry of the letter and adds one only if there was none. The duplicate mark is
// cleared because it belonged to the earlier comparison of labels.
int fsSetDriveLabel(char drive, const char *label) {
  DriveLabelEntry **head = labelList();
  if (!head) return RC_NO_MEMORY;
  drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  bool found = false;
  for (DriveLabelEntry *e = *head; e; e = e->next) {
    if (e->drive != drive) continue;
    if (std::strcmp(e->label, label) != 0) std::snprintf(e->label, sizeof e->label, "%s", label);
    e->duplicate = 0;
    found = true;
  }
  if (found) return 0;
  const char spec[3] = {drive, ':', '\0'};
  return optAddDriveLabel(optGetCurrentObj(), spec, label, head) == 0 ? 0 : RC_NO_MEMORY;
}

// Works in two passes: each drive's label is brought up to date first, and only then are the
// labels compared with each other.
int fsRefreshDriveLabels() {
  DriveLabelEntry **head = labelList();
  if (!head) return RC_NO_MEMORY;
  char drives[256] = {};
  // Each root such as "C:\" takes four bytes, so 26 drives and the final null need 105. On failure
  // n is 0 and the loop does not run.
  const DWORD n = GetLogicalDriveStringsA(255, drives);
  SpecPtr spec(fmNewFileSpec("", "", ""));
  if (!spec) return RC_NO_MEMORY;
  for (const char *d = drives; d < drives + n && *d; d += std::strlen(d) + 1) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])));
    const char root[3] = {letter, ':', '\0'};
    if (fmSetFs(spec.get(), root) != RC_OK) return RC_NO_MEMORY;
    FsStatInfo info;
    // A drive that cannot be stated loses all its entries, so no stale label takes part in the
    // duplicate check.
    if (statFs(spec.get(), &info) != 0) {
      for (;;) {
        bool any = false;
        for (DriveLabelEntry *e = *head; e; e = e->next) any = any || e->drive == letter;
        if (!any) break;
        // The loop stops once no entry for the letter is left.
        static_cast<void>(fsRemoveDriveLabel(letter));
      }
      continue;
    }
    if (info.fsName[0] == '\0') continue;
    std::string label = info.fsName;
    // The same remote name may be mapped to several letters; the suffix keeps them apart, "N" on
    // H: becoming "N_H:".
    if (info.remote) label += std::string("_") + root;
    if (label.size() > FS_LABEL_MAX) label.resize(FS_LABEL_MAX);
    if (fsSetDriveLabel(letter, label.c_str()) != 0) return RC_NO_MEMORY;
  }
  // Checking earlier would compare new labels with ones not yet refreshed. The first duplicate
  // ends the check.
  for (DriveLabelEntry *e = *head; e; e = e->next) {
    const char root[3] = {e->drive, ':', '\0'};
    if (optChkDupFsName(optGetCurrentObj(), root, e->label, head)) return RC_DUPLICATE_LABEL;
  }
  return 0;
}

// An unchanged label is only checked for duplicates; a new or differing one leads to a full
// refresh. For a differing one the label passed in is not stored: the refresh takes it from the
// drive itself.
int fsAddDriveLabel(char drive, const char *label) {
  DriveLabelEntry **head = labelList();
  if (!head) return RC_NO_MEMORY;
  drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  bool exists = false, differs = false;
  for (DriveLabelEntry *e = *head; e; e = e->next) {
    if (e->drive != drive) continue;
    exists = true;
    // An entry marked duplicate counts as differing even with the same text, so that the refresh
    // judges it anew.
    differs = differs || std::strcmp(e->label, label) != 0 || e->duplicate;
  }
  const char root[3] = {drive, ':', '\0'};
  if (!differs) {
    if (exists) return optChkDupFsName(optGetCurrentObj(), root, label, head) ? RC_DUPLICATE_LABEL : 0;
    if (optAddDriveLabel(optGetCurrentObj(), root, label, head) != 0) return RC_NO_MEMORY;
  }
  return fsRefreshDriveLabels();
}
