// The demo driver: starts the client core through its start-up routine,
// reads what it can of its configuration and reports what it sees, then shuts
// the core down. It grows with the core until the console client takes over
// as the main job.

#include "coreinit.h"
#include "fileio.h"
#include "fmname.h"
#include "mempool.h"
#include "ntfileio.h"
#include "optfile.h"
#include "optinclex.h"
#include "optparse.h"
#include "procopts.h"
#include "sesscntl.h"
#include "session.h"
#include "veqopqry.h"
#include "veqpsqry.h"
#include "psfsinfo.h"
#include "trace.h"
#include "vdmem.h"
#include "vdrc.h"
#include "winapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct DriveLine {
  char letter;
  const char *root;
  const char *fsType;
  const char *kind;
};

// The options with their sources (the core's options trace), then the
// include/exclude statements.
void showOptions(optionObject *obj) {
  OptionValues *v = obj->values;
  // The options trace of the core, written to standard output. Trace output
  // is on for the call, so every line carries its source; the password is
  // never part of it.
  std::fflush(stdout);
  FILE *previous = trGetFile();
  const int wasOn = trIsEnabled();
  trSetFile(stdout);
  trEnable();
  if (obj->optTraceAll) obj->optTraceAll(obj);
  std::fflush(stdout);
  if (!wasOn) trDisable();
  trSetFile(previous);
  std::printf("  include/exclude statements (matched from the top):\n");
  for (ExclPatternEntry *e = v->dirExList; e; e = e->next) {
    char text[1280];
    if (mxDecompile(e->pattern, text, sizeof text) != 0) continue;  // too long to show
    std::printf("    Excl Directory %s\n", text);
  }
  for (InclExclEntry *e = v->fileInExList; e; e = e->nextP)
    std::printf("    %s %s %-28s %s\n", optSourceLabel(e->source), e->mode == 1 ? "Incl" : "Excl",
                e->rawForm, e->mcName ? e->mcName : "");
}

// The local file systems the client sees, by kind, with the names under
// which they are file spaces on the server.
// The root of drive D: as the file layer lists it for a backup: folders
// first, then files, each with the attribute record the server would get
// (attribute letters, size, last write in local time). Without a policy set
// nothing is bound to a class.
void listDrive(char letter) {
  const char fs[3] = {letter, ':', '\0'};
  if (GetDriveTypeA((std::string(fs) + "\\").c_str()) <= DRIVE_NO_ROOT_DIR) return;
  FileSpec *spec = fmNewFileSpec(fs, "", "");
  if (!spec) return;
  fmSetRoot(spec, 1);
  const int dirPool = mempoolCreate(4), objPool = mempoolCreate(4);
  FioDirEntry *dirs = nullptr, *objs = nullptr;
  const int rc = fioGetDirList(nullptr, dirPool, objPool, spec, &dirs, &objs, FIO_LIST_NO_BINDING, 1, 1, 1);
  std::printf("  listing of %s\\ (result %d):\n", fs, rc);
  for (const FioDirEntry *list : {dirs, objs}) {
    for (const FioDirEntry *e = list; e; e = e->next) {
      char letters[FIO_ATTRIB_LETTERS_SIZE];
      fioAttribLetters(fioAttribWinAttrs(&e->attrib), letters);
      FILETIME written = fioDepGetTime(e->attrib.dep, kDepWriteTime), local{};
      SYSTEMTIME t{};
      FileTimeToLocalFileTime(&written, &local);
      FileTimeToSystemTime(&local, &t);
      std::printf("    %-6s %s %12llu  %04u-%02u-%02u %02u:%02u  %s\n",
                  e->attrib.objType == FIO_OBJTYPE_DIR ? "<DIR>" : "", letters,
                  static_cast<unsigned long long>(Num64ToU64(e->attrib.size)), t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, e->name);
    }
  }
  mempoolDestroy(dirPool);
  mempoolDestroy(objPool);
  fmDeleteFileSpec(spec);
}

void reportFileSystems() {
  // The file-system services read the client type and USEUNCNAMES from the
  // options object: a console client's, with its defaults.
  optionObject *options = new_optionObject(ctCLBackup, nullptr);
  if (!options) return;
  if (optSetDefaults(options, 1) != 0) {
    delete_optionObject(options);
    return;
  }
  optSetCurrentObj(options);
  struct Kind { int flag; const char *name; } kinds[] = {
      {FS_ENUM_FIXED, "fixed"}, {FS_ENUM_REMOVABLE, "removable"}, {FS_ENUM_REMOTE, "remote"}};
  std::printf("  local file systems:\n");
  for (const Kind &k : kinds) {
    FsEnumObj *e = psNewFsEnum(k.flag);
    FileSpec *spec = e ? fmNewFileSpec("", "", "") : nullptr;
    if (!spec) {
      std::printf("    (no memory)\n");
      psFreeFsEnum(e);
      break;
    }
    FsStatInfo info;
    for (;;) {
      int rc = e->psFsEnumNext(e, &info, spec);
      if (rc == RC_FINISHED) break;
      if (rc != RC_OK) {
        std::printf("    %-9s %-24s not usable (%d)\n", k.name, spec->fs, rc);
        continue;
      }
      char drive[4] = "-";
      if (info.driveLetter) std::snprintf(drive, sizeof drive, "%c:", info.driveLetter);
      std::printf("    %-9s %-3s %-24s %-6s label '%s', %u%% used\n", k.name, drive, spec->fs,
                  info.fsTypeName, info.volumeLabel, info.fsPercntUsed);
    }
    fmDeleteFileSpec(spec);
    psFreeFsEnum(e);
  }
  // Drives that cannot be file spaces, and why.
  char letters[128];
  DWORD n = GetLogicalDriveStringsA(sizeof letters, letters);
  for (DWORD i = 0; n < sizeof letters && i < n; i += 4) {
    char drive[3] = {letters[i], ':', '\0'};
    FileSpec *spec = fmNewFileSpec(drive, "", "");
    if (!spec) break;
    FsStatInfo info;
    int rc = fioStatFS(spec, &info);
    if (rc == RC_DOS_DEVICE_ALIAS)
      std::printf("    not usable %s  alias of %s (%d)\n", drive, info.trueDrive, rc);
    else if (rc != RC_OK)
      std::printf("    not usable %s  %s (%d)\n", drive,
                  rc == RC_FS_NOT_AVAILABLE ? "not available (no medium or no network name)"
                                            : "not a usable drive type",
                  rc);
    fmDeleteFileSpec(spec);
  }
  optSetCurrentObj(nullptr);
  delete_optionObject(options);
}

// VLD_DEMO_SERVER ("address:port") asks the demo to sign on, to that
// server: it becomes the options TCPSERVERADDRESS and TCPPORT (source Appl),
// applied before the command line's own options. False when it is not set;
// a value that is not address:port is reported and not applied.
bool applyDemoServer(optionObject *options) {
  const char *server = std::getenv("VLD_DEMO_SERVER");
  if (!server || !*server) return false;
  const std::string text = server;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    std::printf("  VLD_DEMO_SERVER must be address:port\n");
    return false;
  }
  const std::string lines[] = {"TCPSERVERADDRESS " + text.substr(0, colon), "TCPPORT " + text.substr(colon + 1)};
  bool ok = true;
  for (const std::string &line : lines) {
    const int rc = optParseOptionLine(options, line.c_str(), 1, SRC_APPL);
    std::printf("  VLD_DEMO_SERVER option %s: result %d\n", line.c_str(), rc);
    ok = ok && rc == 0;
  }
  return ok;
}

// Signs on to the server the options name (TCPSERVERADDRESS, TCPPORT, as
// NODENAME; the password is asked for when the server wants one), which
// fetches the server's option set and the node's policy set, then shows the
// options again with their sources and the policy set.
void reportServer(optionObject *options) {
  const OptionValues *v = options->values;
  sessObj *s = sessNew(v);
  if (!s) return;
  std::printf("  server %s port %d, node %s:\n", v->tcpServerAddr, v->tcpPortNum, v->machineName);
  const int rc = checkSession(s, 1);
  std::printf("    sign-on and fetches: result %d\n", rc);
  if (rc == 0) {
    std::printf("  options after the server's option set:\n");
    showOptions(options);
    auto *pol = static_cast<PolicySetObj *>(s->sessGetPolicyObj(s));
    PolicySetData *set = pol ? polGetPolicySet(pol, 0) : nullptr;
    if (set) {
      std::printf("  policy set: domain %s, set %s, default class %s, %u class(es)\n", set->firstName,
                  set->secondName, set->defaultName, static_cast<unsigned>(set->classCount));
      for (MgmtClass *mc = set->classList; mc; mc = mc->next) {
        std::printf("    class %-12s id %-4u %s\n", mc->name, mc->id, mc->description ? mc->description : "");
        if (CopyGroup *g = mc->backupCG)
          std::printf("      backup copy group %s: versions %u/%u, retain %u/%u days, to %s\n", g->name,
                      g->versionsExist, g->versionsDeleted, g->retainExtra, g->retainOnly, g->destination);
        if (CopyGroup *g = mc->archiveCG)
          std::printf("      archive copy group %s: retain %u days, to %s\n", g->name, g->retainVersion, g->destination);
      }
      std::printf("    directories bound to %s\n", options->values->dirMC.mcP ? options->values->dirMC.mcP->name : "(none)");
    }
    s->sessClose(s);
  }
  sessDelete(s);
}

} // namespace

int main(int argc, char **argv) {
  coreGlobalInit();
  trInit();
  trReset();

  char computer[64];
  DWORD size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) {
    std::fprintf(stderr, "cannot read the computer name (error %u)\n", GetLastError());
    coreGlobalTerm();
    return 1;
  }
  OSVERSIONINFOA os{};
  os.dwOSVersionInfoSize = sizeof os;
  GetVersionExA(&os);

  // What the core keeps of the configuration lives in its own memory: the
  // computer name as a tracked block, the drive table in a memory pool.
  char *node = vdmemStrdup(computer, __FILE__, __LINE__);
  int pool = mempoolCreate(4);
  std::vector<DriveLine> drives;
  for (const auto &d : platDrives())
    drives.push_back({d.letter, mempoolStrdup(pool, d.root.c_str()),
                      mempoolStrdup(pool, d.fsType.c_str()), mempoolStrdup(pool, d.kind.c_str())});

  std::printf("VELD client core demo\n");
  std::printf("  computer: %s\n", node);
  std::printf("  system:   Windows %s %u.%u (build %u)\n",
              os.dwPlatformId == VER_PLATFORM_WIN32_NT ? "NT" : "9x", os.dwMajorVersion,
              os.dwMinorVersion, os.dwBuildNumber);
  std::printf("  drives:\n");
  for (const DriveLine &d : drives)
    std::printf("    %c: %-24s %-6s %s\n", d.letter, d.root, d.fsType, d.kind);
  reportFileSystems();
  listDrive('D');

  // The options: defaults, then the user options file (the path on the
  // command line, else VLD_CONFIG, else vld.opt here), then VLD_DEMO_SERVER
  // and the command line's own options (name=value after the path) with the
  // source Appl. The session reads everything it needs from them.
  optionObject *options = new_optionObject(ctCLBackup, nullptr);
  OptErrRec *err = new_OptErrRec();
  if (options && err) {
    optSetCurrentObj(options);
    const int paths = optSetPathsFromEnv(options);
    const char *path = argc > 1 ? argv[1] : "";
    int rc = paths != 0 ? paths : optReadOptionFile(options, OPT_FILE_USER, path, SRC_FILE, err);
    std::printf("  options file: %s (result %d)\n", err->fileName, rc);
    if (rc != 0)
      std::printf("    line %d, option %s: %s\n", err->lineNumber, err->optionText, err->lineText);
    const bool signOn = applyDemoServer(options);
    for (int i = 2; i < argc; ++i) {
      std::string line = argv[i];
      if (line[0] == '-') line.erase(0, 1);
      if (auto eq = line.find('='); eq != std::string::npos) line[eq] = ' ';
      for (size_t k = 0; k < line.size() && line[k] != ' '; ++k)
        line[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[k])));
      int lrc = optParseOptionLine(options, line.c_str(), 1, SRC_APPL);
      std::printf("  command-line option %s: result %d\n", argv[i], lrc);
    }
    showOptions(options);
    if (signOn) reportServer(options);
  }
  delete_OptErrRec(err);
  optSetCurrentObj(nullptr);
  delete_optionObject(options);

  VdmemStats stats;
  vdmemValidate();
  vdmemGetStats(&stats);
  std::printf("  core memory: %ld bytes held in %ld segment(s), %ld direct block(s)\n",
              stats.totalAllocated, stats.segments, stats.directBlocks);
  std::printf("  trace: %s\n", trIsActive() ? "active" : "off until TRACEFLAGS or TRACEFILE");

  trTerm();
  coreGlobalTerm();  // frees the node name and the pool with the rest
  vdmemValidate();
  vdmemGetStats(&stats);
  std::printf("  shut down: %ld segment(s), %ld direct block(s) left\n", stats.segments,
              stats.directBlocks);
  return 0;
}
