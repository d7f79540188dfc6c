// Options files: finding and opening the user, system and include/exclude
// files, the line loop every reader shares, the stanzas of the system file
// and the order in which values are applied. A line longer than the reader
// takes is refused as a whole, never split into a second option line.
// A failing line ends the read; values stored before it stay stored.

#include "optfile.h"

#include "optdeps.h"
#include "optinclex.h"
#include "optparse.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "winapi.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Global options: the only ones allowed before the first SERVERNAME line
// of the system options file.
bool isGlobalSysOption(int id) {
  switch (id) {
    case OPT_DEFAULTSERVER: case OPT_MIGRATESERVER: case OPT_BACKUPSERVER: case OPT_ARCHIVESERVER:
    case OPT_CHECKTHRESHOLDS: case OPT_RECONCILEINTERVAL: case OPT_MAXTHRESHOLDPROC:
    case OPT_MAXRECONCILEPROC: case OPT_MINRECALLDAEMONS: case OPT_MAXRECALLDAEMONS:
    case OPT_MIGFILEEXPIRATION: case OPT_MINMIGFILESIZE: case OPT_OVERLAPRECALL:
    case OPT_KERNELMESSAGES:
      return true;
    default:
      return false;
  }
}

struct LineReader {
  FILE *file;
  int lineNumber = 0;

  // Reads the next line without its line end; false at the end of the file.
  // *tooLong is set when the line holds more than OPT_LINE_MAX characters;
  // the line then keeps its first OPT_LINE_MAX characters for the report.
  bool next(std::string &line, bool *tooLong) {
    line.clear();
    *tooLong = false;
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (line.size() < OPT_LINE_MAX) line += static_cast<char>(c);
      else *tooLong = true;
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r' && !*tooLong) line.pop_back();
    ++lineNumber;
    return true;
  }
  void rewind() {
    std::rewind(file);
    lineNumber = 0;
  }
};

// One line split into its upper-cased first word and the rest.
struct ParsedLine {
  std::string text;
  char name[OPT_WORD_SIZE];
  std::string rest;
  bool comment = false;
};

void splitLine(const std::string &line, ParsedLine *p) {
  p->text = line;
  std::string copy = line;
  char *cursor = copy.data();
  optTok(&cursor, p->name, sizeof p->name);
  optUpperInPlace(p->name);
  p->rest = cursor;
  p->comment = p->name[0] == 0 || p->name[0] == '*';
}

// A NUL byte in a line would end its text where the byte stands and cut the
// value without a word: such a line is refused whole (holdsNul), and its
// text in the error record shows the byte as "\x00".
bool holdsNul(const std::string &line) { return line.find('\0') != std::string::npos; }

void noteLine(OptErrRec *err, int lineNumber, const ParsedLine &p) {
  err->lineNumber = lineNumber;
  std::string shown;
  for (char c : p.text) shown += c == '\0' ? std::string("\\x00") : std::string(1, c);
  optCopy(err->lineText, sizeof err->lineText, shown.c_str());
  optCopy(err->optionText, sizeof err->optionText, p.name);
}

uint8_t lineSource(optionObject *obj) {
  return obj->priv->currentSource == SRC_NONE_GIVEN ? SRC_FILE : obj->priv->currentSource;
}

int parseLine(optionObject *obj, const ParsedLine &p, int lineNumber) {
  // Handlers read their value words into the name buffer: give them a copy,
  // so the line's option name stays for the checks after the line.
  std::string rest = p.rest;
  char word[OPT_WORD_SIZE];
  std::memcpy(word, p.name, sizeof word);
  return optParseOption(obj, rest.data(), word, lineNumber, 1, lineSource(obj));
}

void traceAll(optionObject *obj, int msg) {
  if (!optTraceConfigOn()) return;
  optTraceConfigMsg(msg, nullptr);
  if (obj->optTraceAll) obj->optTraceAll(obj);
}

bool wantsInclExclFile(optionObject *obj, uint16_t mask, const ParsedLine &p) {
  return (obj->priv->clientType & mask) && obj->values->inclExcl != nullptr &&
         optFindIdByName(p.name) == OPT_INCLEXCL;
}

std::string configPath(optionObject *obj) {
  if (obj->priv->clientType == CLIENT_API) {
    if (obj->values->vd_config[0]) return obj->values->vd_config;
    const char *e = std::getenv("VLDI_CONFIG");
    return e ? e : "";
  }
  const char *e = std::getenv("VLD_CONFIG");
  return e ? e : "";
}

// The line loop of the user and extra readers.
int userLineLoop(optionObject *obj, FILE *f, OptErrRec *err, bool inclExclAfter) {
  LineReader reader{f};
  std::string line;
  bool tooLong;
  ParsedLine p;
  while (reader.next(line, &tooLong)) {
    splitLine(line, &p);
    noteLine(err, reader.lineNumber, p);
    if (tooLong) return OPT_RC_LINE_TOO_LONG;
    if (holdsNul(line)) return OPT_RC_INVALID;
    if (p.comment) continue;
    if (int rc = parseLine(obj, p, reader.lineNumber)) return rc;
    if (inclExclAfter && obj->priv->validMode == VALID_COMBINED &&
        wantsInclExclFile(obj, 0x165, p))
      if (int rc = optReadInclExclFile(obj, err)) return rc;
  }
  return 0;
}

// Opens the option file named (or the default one) and reads its lines. The
// name actually tried goes into the error record, found or not.
int readUserFile(optionObject *obj, const char *path, OptErrRec *err, bool inclExclAfter) {
  char tried[OPT_PATH_SIZE];
  optCopy(tried, sizeof tried, path ? path : "");
  FILE *f = optOpenUserOptionFile(obj, tried, sizeof tried, "r");
  optCopy(err->fileName, sizeof err->fileName, tried);
  if (f == nullptr) return OPT_RC_FILE_NOT_FOUND;
  int rc = userLineLoop(obj, f, err, inclExclAfter);
  std::fclose(f);
  return rc;
}

int readUserOptions(optionObject *obj, const char *path, OptErrRec *err) {
  if (int rc = optSetDefaults(obj, 0)) return rc;
  OptionValues *v = obj->values;
  // The schedule log's default sits beside the error log, in the log
  // folder (VLD_LOG, else VLD_DIR).
  optJoinPath(v->schedLogName, sizeof v->schedLogName, v->vd_log, '\\', "vldsched.log");
  obj->priv->gotSpecChars = 0;
  optSpecChars(obj);
  traceAll(obj, 21304);
  char computer[OPT_NAME_SIZE] = "";
  DWORD size = sizeof computer;
  if (GetComputerNameA(computer, &size)) optCopy(v->machineName, sizeof v->machineName, computer);

  if (int rc = readUserFile(obj, path, err, true)) return rc;
  if (obj->priv->clientType & 0x115) {
    if (v->domainList == nullptr) obj->priv->GetAllLocal = 1;
    if (int erc = optExpandAllLocal(obj)) return erc;
  }
  traceAll(obj, 21306);
  return 0;
}

int readUserFileOptional(optionObject *obj, const char *path, OptErrRec *err) {
  obj->priv->validMode = VALID_USER;
  int rc = readUserOptions(obj, path, err);
  if (rc == OPT_RC_FILE_NOT_FOUND && configPath(obj).empty() && (path == nullptr || !path[0]))
    return 0;
  return rc;
}

int readSysOptionFile(optionObject *obj, const char *path, OptErrRec *err) {
  OptionValues *v = obj->values;
  char tried[OPT_PATH_SIZE];
  optCopy(tried, sizeof tried, path ? path : "");
  FILE *f = optOpenSysOptionFile(obj, tried, sizeof tried, "r");
  optCopy(err->fileName, sizeof err->fileName, tried);
  if (f == nullptr) return OPT_RC_FILE_NOT_FOUND;
  struct Closer {
    FILE *f;
    ~Closer() { std::fclose(f); }
  } closer{f};

  LineReader reader{f};
  std::string line;
  bool tooLong;
  ParsedLine p;
  const bool spaceMgt = obj->priv->clitype == ctCLSpaceMGT;

  // Pass 1: the global part.
  bool sawServerName = false;
  while (reader.next(line, &tooLong)) {
    splitLine(line, &p);
    noteLine(err, reader.lineNumber, p);
    if (tooLong) return OPT_RC_LINE_TOO_LONG;
    if (holdsNul(line)) return OPT_RC_INVALID;
    if (p.comment) continue;
    const int id = optFindIdByName(p.name);
    if (id == OPT_SERVERNAME) {
      char word[OPT_WORD_SIZE];
      char *cursor = p.rest.data();
      optTok(&cursor, word, sizeof word);
      optUpperInPlace(word);
      if (!v->serverName[0] && v->defaultServerName[0])
        optCopy(v->serverName, sizeof v->serverName, v->defaultServerName);
      if (!v->migrateServerName[0] && v->defaultServerName[0])
        optCopy(v->migrateServerName, sizeof v->migrateServerName, v->defaultServerName);
      if (!v->migrateServerName[0]) {
        if (word[0] == 0 || std::strlen(word) > OPT_NAME_SIZE - 1) return OPT_RC_INVALID;
        optCopy(v->migrateServerName, sizeof v->migrateServerName, word);
      }
      sawServerName = true;
      break;
    }
    if (!isGlobalSysOption(id)) return OPT_RC_NOT_GLOBAL;
    obj->priv->validMode = VALID_SYSTEM;
    if (int rc = parseLine(obj, p, reader.lineNumber)) return rc;
    if (id == OPT_BACKUPSERVER && !v->serverName[0] && !spaceMgt)
      optCopy(v->serverName, sizeof v->serverName, v->backupServerName);
    else if (id == OPT_ARCHIVESERVER && !v->serverName[0] && !v->backupServerName[0] && !spaceMgt)
      optCopy(v->serverName, sizeof v->serverName, v->archiveServerName);
  }
  if (!sawServerName) {
    optCopy(err->optionText, sizeof err->optionText, v->serverName);
    return OPT_RC_NO_STANZA;
  }

  // Pass 2: find the stanza of the chosen server.
  reader.rewind();
  bool found = false;
  while (reader.next(line, &tooLong)) {
    splitLine(line, &p);
    if (tooLong) {
      noteLine(err, reader.lineNumber, p);
      return OPT_RC_LINE_TOO_LONG;
    }
    if (p.comment || optFindIdByName(p.name) != OPT_SERVERNAME) continue;
    noteLine(err, reader.lineNumber, p);
    char word[OPT_WORD_SIZE];
    char *cursor = p.rest.data();
    optTok(&cursor, word, sizeof word);
    optUpperInPlace(word);
    optCopy(err->optionText, sizeof err->optionText, word);
    if (word[0] == 0 || std::strlen(word) > OPT_NAME_SIZE - 1) return OPT_RC_INVALID;
    if (!v->serverName[0] || std::strcmp(word, v->serverName) == 0) {
      if (!v->serverName[0]) optCopy(v->serverName, sizeof v->serverName, word);
      found = true;
      break;
    }
  }
  if (!found) {
    optCopy(err->optionText, sizeof err->optionText, v->serverName);
    return OPT_RC_NO_STANZA;
  }

  // Pass 3: the stanza's lines.
  while (reader.next(line, &tooLong)) {
    splitLine(line, &p);
    noteLine(err, reader.lineNumber, p);
    if (tooLong) return OPT_RC_LINE_TOO_LONG;
    if (holdsNul(line)) return OPT_RC_INVALID;
    if (p.comment) continue;
    if (optFindIdByName(p.name) == OPT_SERVERNAME) break;
    obj->priv->validMode = VALID_SYSTEM;
    if (int rc = parseLine(obj, p, reader.lineNumber)) return rc;
    if (wantsInclExclFile(obj, 0x165, p))
      if (int rc = optReadInclExclFile(obj, err)) return rc;
  }
  if ((obj->priv->clientType & 0x125) && (v->domainList == nullptr || obj->priv->gotAllLocal))
    if (int rc = optExpandAllLocal(obj)) return rc;
  traceAll(obj, 21303);
  obj->priv->validMode = VALID_USER;
  return 0;
}

int readExtraOptionFile(optionObject *obj, const char *path, OptErrRec *err) {
  traceAll(obj, 21304);
  if (int rc = readUserFile(obj, path, err, false)) return rc;
  traceAll(obj, 21306);
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------

FILE *optOpenClientFile(const char *clientPath, const char *mode) {
  if (clientPath == nullptr || clientPath[0] == 0) return nullptr;
  // Options files are regular files: a device or a pipe named here would
  // block the reader or never end.
  auto host = platToHostPath(clientPath);
  if (!host) return nullptr;
  struct stat st;
  if (::stat(host->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  return std::fopen(host->c_str(), mode);
}

FILE *optOpenUserOptionFile(optionObject *obj, char *path, size_t pathSize, const char *mode) {
  if (!optObjUsable(obj) || path == nullptr || pathSize == 0) return nullptr;
  if (path[0] == 0) {
    std::string config = configPath(obj);
    optCopy(path, pathSize, config.empty() ? "vld.opt" : config.c_str());
  }
  if (optTraceConfigOn())
    optTracePrintf("optOpenUserOptionFile(): Opening user options file '%s' .\n", path);
  return optOpenClientFile(path, mode);
}

FILE *optOpenSysOptionFile(optionObject *obj, char *path, size_t pathSize, const char *mode) {
  if (!optObjUsable(obj) || path == nullptr || pathSize == 0) return nullptr;
  if (path[0]) return optOpenClientFile(path, mode);
  optJoinPath(path, pathSize, obj->values->vd_dir, '\\', "vld.sys");
  FILE *f = optOpenClientFile(path, mode);
  if (f == nullptr) optTraceConfigMsg(MSG_21301_SYSTEM_OPTIONS_FILE_CANNOT, path);
  return f;
}

int optReadInclExclFile(optionObject *obj, OptErrRec *err) {
  if (!optObjUsable(obj) || err == nullptr || obj->values->inclExcl == nullptr) return RC_INVALID_PARM;
  const uint32_t saved = obj->priv->validMode;
  obj->priv->validMode = VALID_INCLEXCL;
  char *name = obj->values->inclExcl;
  size_t n = std::strlen(name);
  if (n > 0 && name[n - 1] == '\n') name[n - 1] = 0;
  std::string fileName = name;  // the list may change while the file is read

  FILE *f = optOpenClientFile(fileName.c_str(), "r");
  if (f == nullptr) {
    optTraceConfigMsg(MSG_21302_INCLUDE_EXCLUDE_FILE_CANNOT, fileName.c_str());
    optCopy(err->fileName, sizeof err->fileName, fileName.c_str());
    obj->priv->validMode = saved;
    return OPT_RC_INCLEXCL_NOT_FOUND;
  }
  LineReader reader{f};
  std::string line;
  bool tooLong;
  ParsedLine p;
  int rc = 0;
  while (reader.next(line, &tooLong)) {
    splitLine(line, &p);
    if (tooLong) rc = OPT_RC_LINE_TOO_LONG;
    else if (holdsNul(line)) rc = OPT_RC_INVALID;
    else if (!p.comment) rc = parseLine(obj, p, reader.lineNumber);
    optYield();
    if (rc) {
      noteLine(err, reader.lineNumber, p);
      optCopy(err->fileName, sizeof err->fileName, fileName.c_str());
      break;
    }
  }
  std::fclose(f);
  obj->priv->validMode = saved;
  return rc;
}

int optReadOptionFile(optionObject *obj, int kind, const char *path, uint8_t source, OptErrRec *err) {
  if (err == nullptr || !optObjUsable(obj)) return RC_INVALID_PARM;
  const uint8_t savedSource = obj->priv->currentSource;
  obj->priv->currentSource = source;
  if (path) optCopy(err->fileName, sizeof err->fileName, path);
  int rc;
  switch (kind) {
    case OPT_FILE_USER:
      obj->priv->validMode = VALID_COMBINED;
      rc = readUserOptions(obj, path, err);
      break;
    case OPT_FILE_USER_OPTIONAL: rc = readUserFileOptional(obj, path, err); break;
    case OPT_FILE_SYSTEM: rc = readSysOptionFile(obj, path, err); break;
    case OPT_FILE_EXTRA: rc = readExtraOptionFile(obj, path, err); break;
    default: rc = RC_INVALID_PARM; break;
  }
  if (err->fileName[0] == 0 && path) optCopy(err->fileName, sizeof err->fileName, path);
  err->returnCode = rc;
  obj->priv->currentSource = savedSource;
  return rc;
}

int optGetLanguageFromFile(char *code, size_t codeSize) {
  if (code == nullptr || codeSize == 0) return 0;
  optCopy(code, codeSize, "ameng");
  optionObject *tmp = new_optionObject(ctCLBackup, nullptr);
  if (tmp == nullptr) return 0;
  if (optSetPathsFromEnv(tmp) != 0) {
    delete_optionObject(tmp);
    return 0;
  }
  char path[OPT_PATH_SIZE] = "";
  FILE *f = optOpenUserOptionFile(tmp, path, sizeof path, "r");
  int result = 1;
  if (f == nullptr) {
    result = 0;
  } else {
    LineReader reader{f};
    std::string line;
    bool tooLong;
    ParsedLine p;
    while (reader.next(line, &tooLong)) {
      if (tooLong) continue;
      splitLine(line, &p);
      if (p.comment || !optAbbrev(p.name, "LANGUAGE", 4)) continue;
      char word[OPT_WORD_SIZE];
      char *cursor = p.rest.data();
      optTok(&cursor, word, sizeof word);
      char out[LANG_OUT_SIZE];
      if (optLookupLanguage(word, out, 0) == 0) {
        optCopy(code, codeSize, out);
        result = 1;
      } else {
        result = 0;
      }
    }
    std::fclose(f);
  }
  delete_optionObject(tmp);
  return result;
}
