// Operand parsing into file specifications, and the path services around
// it. Owns nothing beyond a call: every spec, info and copy made on a
// failing path is freed. Never writes past a fixed buffer: paths and
// components past their limits are refused with 113.

#include "vdparse.h"

#include "fmname.h"
#include "pktsd.h"
#include "procopts.h"
#include "psparse.h"
#include "psstr.h"
#include "trace.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqnls.h"
#include "winapi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The terminator counts too, so currentDirectory takes a directory of at most 1025 bytes.
constexpr size_t kCurrentDirSize = 1026;
// Slots that parseGrowArray adds at a time, so the capacity runs 20, 40, 60.
constexpr int kGrowStep = 20;

void setRc(int *rc, int value) {
  if (rc) *rc = value;
}

// In a double-byte code page the second byte of a character can have the value of a backslash. The
// scans below use this test to step over such pairs instead of splitting inside a character.
bool leadByte(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }

bool hasWildcard(const std::string &text) {
  return text.find_first_of("*?") != std::string::npos;
}

// The position of the last single-byte delimiter, or npos.
size_t lastDelimiter(const std::string &text, char delimiter) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lead byte that is the last byte of the text has no partner and is compared like a single
    // byte.
    if (leadByte(text[i]) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (text[i] == delimiter) last = i;
  }
  return last;
}

// True when every component stays within its limit.
bool componentsFit(const std::string &path, char delimiter) {
  size_t run = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == delimiter && !(i > 0 && leadByte(path[i - 1]))) {
      run = 0;
      continue;
    }
    // The run counts bytes without the delimiter, and a component of exactly PARSE_COMPONENT_MAX
    // bytes still passes.
    if (++run > PARSE_COMPONENT_MAX) return false;
  }
  return true;
}

bool currentDirectory(std::string *out, bool upper) {
  char dir[kCurrentDirSize];
  DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
  // GetCurrentDirectoryA returns the size it needs when the buffer is too small, so a count of
  // sizeof dir or more means that dir holds no usable path.
  if (n == 0 || n >= sizeof dir) return false;
  if (upper) psStrVector()->strUpr(dir);
  *out = dir;
  return true;
}

// Splits the low-level name off the rest: from the last delimiter on, with
// a delimiter put in front when the rest held none.
std::string splitLowLevel(std::string *rest, char delimiter) {
  // An empty rest gives an empty low-level name. "\dir\a.txt" splits into "\dir" and "\a.txt";
  // "a.txt" leaves the rest empty and gives "\a.txt".
  if (rest->empty()) return "";
  size_t pos = lastDelimiter(*rest, delimiter);
  std::string ll;
  if (pos == std::string::npos) {
    ll = std::string(1, delimiter) + *rest;
    rest->clear();
  } else {
    ll = rest->substr(pos);
    rest->resize(pos);
  }
  return ll;
}

void fixHighLevel(std::string *hl, char delimiter) {
  // The order matters for the root: an empty name or a lone "\" is "\" after this step and empty
  // after the next one. "dir\" becomes "\dir".
  if (hl->empty() || (*hl)[0] != delimiter) hl->insert(hl->begin(), delimiter);
  if (!hl->empty() && hl->back() == delimiter) hl->pop_back();
}

// An operand ending in a delimiter means every object of the directory;
// "*.*" followed only by "*" means the same as "*".
void completeLowLevel(std::string *ll, char delimiter) {
  if (*ll == std::string(1, delimiter)) {
    *ll += '*';
    return;
  }
  // The search starts behind the leading delimiter, and an empty name finds nothing. "\*.*" has
  // its match at 1 and is cut to "\*", "\ab*.*" becomes "\ab*", and "\*.*x" stays because
  // something other than "*" follows.
  size_t pos = ll->find("*.*", 1);
  if (pos == std::string::npos) return;
  if (ll->find_first_not_of('*', pos + 3) == std::string::npos) ll->resize(pos + 1);
}

// RC_OK, or RC_NO_MEMORY when the name cannot be set.
int specialTree(FileSpec *spec) {
  // These two types replace the low-level name that setNames stored, so the parsers call this
  // after setNames.
  if (spec->tsaType == FM_TSA_BINDERY) return fmSetLl(spec, "/BINDERY");
  if (spec->tsaType == FM_TSA_SERVER_INFO) return fmSetLl(spec, "/Server Specific Info");
  return RC_OK;
}

// Carries over what the name parser learned about the file space. The names, drive letter and the
// fixed and local flags are left to setNames, which runs later, when the path has been split.
int copyInfo(FileSpec *spec, const FsNameInfo *info) {
  if (fmSetServerName(spec, info->serverName) || fmSetTargetService(spec, info->targetService) ||
      fmSetVolume(spec, info->volume))
    return RC_NO_MEMORY;
  fmSetTsaType(spec, info->tsaType);
  fmSetNameSpace(spec, info->nameSpace);
  fmSetDelimiters(spec, info->nameSpace);
  fmSetConnection(spec, info->connection);
  return RC_OK;
}

// The file-space name is a parameter of its own because the callers differ: ParseBackOperand
// passes info->fsName, the restore and destination parsers pass the text returned by the name
// parser.
int setNames(FileSpec *spec, const char *fs, const std::string &hl, const std::string &ll,
             const FsNameInfo *info) {
  if (fmSetFs(spec, fs) || fmSetHl(spec, hl.c_str()) || fmSetLl(spec, ll.c_str()))
    return RC_NO_MEMORY;
  fmSetDriveLetter(spec, info->driveLetter);
  fmSetFixedDrive(spec, info->fixedDrive);
  fmSetLocal(spec, info->local);
  return RC_OK;
}

// Puts the high-level name, and a low-level name without wildcards, into
// the letter case the file system stores, component by component from the
// top, so that an operand names its objects exactly as a walk of the whole
// file space finds them. A component that is not found ends the lookup;
// it and what follows keep the case they have.
int diskCase(FileSpec *spec) {
  // A pattern must not reach FindFirstFileA, which would return the first matching object and put
  // its name in place of the pattern.
  const bool withLl = !hasWildcard(spec->ll ? spec->ll : "");
  const char *dir = fmGetDirName(spec);
  if (!dir) return RC_NO_MEMORY;
  const std::string hl = spec->hl ? spec->hl : "", ll = withLl && spec->ll ? spec->ll : "";
  const std::string dirName = dir;
  // The high-level name has to be the tail of the directory name, since the offsets below are used
  // to cut the corrected path apart again. Otherwise the names keep the case they have.
  if (dirName.size() < hl.size() || dirName.compare(dirName.size() - hl.size(), hl.size(), hl) != 0) return RC_OK;
  // With "C:\DIR" and a high-level name of "\DIR" the prefix is 2, so the walk starts behind the
  // drive, which is not looked up itself.
  const size_t prefix = dirName.size() - hl.size();
  std::string path = dirName + ll;
  const char d = spec->dirDelim ? spec->dirDelim : '\\';
  // For "C:\DIR\A.TXT" the first round looks up "C:\DIR" and may turn it into "C:\Dir"; the second
  // looks up "C:\Dir\A.TXT" and corrects the last component. Each lookup uses the components
  // already corrected.
  for (size_t i = prefix; i < path.size();) {
    if (path[i] == d) ++i;
    // The next delimiter between characters (a trail byte may have its value).
    const char *sep = psStrVector()->strChr(path.c_str() + i, static_cast<unsigned char>(d));
    const size_t end = sep ? static_cast<size_t>(sep - path.c_str()) : path.size();
    // An empty component, as behind a closing delimiter, has no name to look up.
    if (end == i) break;
    WIN32_FIND_DATAA fd;
    std::memset(&fd, 0, sizeof fd);
    HANDLE h = FindFirstFileA(path.substr(0, end).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) break;
    FindClose(h);
    // Another length would be an alias of the name; the typed one stays.
    if (std::strlen(fd.cFileName) == end - i) path.replace(i, end - i, fd.cFileName);
    i = end;
  }
  // Replacements keep the length of a component, so the boundary between the two names is still at
  // prefix + hl.size().
  if (fmSetHl(spec, path.substr(prefix, hl.size()).c_str())) return RC_NO_MEMORY;
  if (withLl && fmSetLl(spec, path.substr(prefix + hl.size()).c_str())) return RC_NO_MEMORY;
  return RC_OK;
}

// Frees what a parse made and reports why it gave up.
FileSpec *fail(FileSpec *spec, FsNameInfo *info, int *rc, int why) {
  // Both records are released by the same function. On success the parsers release info in the
  // same way but hand the spec to the caller.
  fmDeleteFileSpec(spec);
  fmDeleteFileSpec(info);
  setRc(rc, why);
  return nullptr;
}

// Refuses a path too long for the file layer (with lead bytes in front of
// it) and folds its "." and ".." components. 0 or 113.
int foldPath(std::string *path, size_t lead, char delimiter) {
  // The length is checked before folding, so a path that "." and ".." would have shortened below
  // the limit is refused as well. The lead is the length of a "{name}" head, which is not part of
  // path but is passed on together with it.
  if (lead + path->size() > PARSE_PATH_MAX || !componentsFit(*path, delimiter))
    return RC_STRING_TOO_LONG;
  // Folding works in place and does not lengthen the path, so a copy with its terminator is room
  // enough.
  std::vector<char> buf(path->begin(), path->end());
  buf.push_back('\0');
  parseNormalizePath(buf.data(), delimiter);
  *path = buf.data();
  return RC_OK;
}

} // namespace

// Works in place: "\a\.\b\..\c\" becomes "\a\c\". Null and empty paths are left alone.
void parseNormalizePath(char *path, char delimiter) {
  if (!path || !*path) return;
  std::string p = path;
  // Splitting drops a closing delimiter, so it is noted here and put back at the end. Without it
  // completeLowLevel could not tell "every object of the directory" from the directory itself.
  bool trailing = p.size() > 1 && p.back() == delimiter && !(p.size() >= 2 && leadByte(p[p.size() - 2]));
  size_t pos = 0;
  std::string prefix;
  // Two or three leading delimiters are kept as they are, because two mark a universal name.
  // Further ones count as empty components and vanish.
  if (p.size() >= 2 && p[0] == delimiter && p[1] == delimiter) {
    prefix.assign(2, delimiter);
    pos = 2;
    if (pos < p.size() && p[pos] == delimiter) {
      prefix += delimiter;
      ++pos;
    }
  } else if (p[0] == delimiter) {
    prefix.assign(1, delimiter);
    pos = 1;
  }
  // Components, split at single-byte delimiters only.
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = pos; i < p.size(); ++i) {
    if (leadByte(p[i]) && i + 1 < p.size()) {
      cur += p[i];
      cur += p[++i];
      continue;
    }
    if (p[i] == delimiter) {
      // Empty components are dropped, so a doubled delimiter becomes one. The parsers count on
      // this when the current directory is a root: "C:\" plus "\" plus "X" is folded back to
      // "C:\X".
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += p[i];
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // The part ".." may not climb above: a drive, or a universal name's
  // server and share.
  size_t fixedParts = 0;
  // "\\pc\share\..\x" thus becomes "\\pc\share\x", and "C:\..\x" becomes "C:\x".
  if (prefix.size() >= 2) fixedParts = 2;
  else if (prefix.empty() && !parts.empty() && parts[0].size() == 2 && parts[0][1] == ':' &&
           !leadByte(parts[0][0]))
    fixedParts = 1;
  std::vector<std::string> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string &c = parts[i];
    bool dbcs = leadByte(c[0]);
    if (i >= fixedParts && !dbcs && c == ".") continue;
    if (i >= fixedParts && !dbcs && c == "..") {
      // With nothing left to remove, the ".." is dropped and not kept as a component.
      if (kept.size() > fixedParts) kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  std::string out = prefix;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += delimiter;
    out += kept[i];
  }
  if (trailing && (out.empty() || out.back() != delimiter)) out += delimiter;
  // The result is never longer than the path.
  std::memcpy(path, out.c_str(), out.size() + 1);
}

// Works in two steps. A call with a path loads the state and returns null; calls with a null path
// then return one component each, with the delimiter in front: "\dir\a" gives "\dir", "\a" and
// then null. Null also means failure, so the caller must look at state->error to tell the end from
// an error. The returned text lies in the state and is overwritten by the next call.
char *parsePath(ParsePathState *state, const char *path) {
  if (path) {
    if (TR_DIRDETAIL) trPrintf(__FILE__, __LINE__, "parsePath: path: '%s'\n", path);
    state->error = RC_OK;
    state->cursor = 0;
    state->path[0] = '\0';
    size_t len = std::strlen(path);
    if (len > PARSE_PATH_MAX) {
      state->error = RC_STRING_TOO_LONG;
      return nullptr;
    }
    std::memcpy(state->path, path, len + 1);
    // The first byte of the path decides the delimiter and is consumed here. An empty path leaves
    // the cursor on the terminator, so the next call reports the end.
    state->delimiter = path[0];
    state->cursor = len > 0 ? 1 : 0;
    return nullptr;
  }
  if (TR_DIRDETAIL) trPrintf(__FILE__, __LINE__, "parsePath: path: '%s'\n", "Null");
  const char *p = state->path;
  // An error sticks until a new path is loaded. A closing delimiter gives no extra empty
  // component, because the cursor then stands on the terminator.
  if (state->error || p[state->cursor] == '\0') return nullptr;
  size_t n = 0;
  state->component[n++] = state->delimiter;
  size_t i = state->cursor;
  while (p[i] != '\0' && p[i] != state->delimiter) {
    // A double-byte character is copied whole, so its second byte cannot end the component. The
    // test of the next byte keeps a lone lead byte from carrying the scan past the terminator.
    size_t width = leadByte(p[i]) && p[i + 1] ? 2 : 1;
    // The delimiter in front is not counted. With it and the terminator a component takes up to
    // PARSE_COMPONENT_MAX + 2 bytes.
    if (n - 1 + width > PARSE_COMPONENT_MAX) {
      state->error = RC_STRING_TOO_LONG;
      return nullptr;
    }
    std::memcpy(state->component + n, p + i, width);
    n += width;
    i += width;
  }
  state->component[n] = '\0';
  state->cursor = p[i] == state->delimiter ? i + 1 : i;
  if (TR_DIRDETAIL) trPrintf(__FILE__, __LINE__, "parsePath: Returning '%s'\n", state->component);
  return state->component;
}

// Expects the text behind the two leading backslashes: "PC\Share\Dir\f" gives "pc", "share" and
// "\Dir\f". The rest keeps its delimiter and its case. Null counts as empty text, and missing
// parts come out empty.
int parseUncName(const char *text, char *server, char *share, char *rest, size_t size) {
  std::string t = text ? text : "";
  size_t s1 = t.find('\\');
  std::string sv = t.substr(0, s1);
  std::string sh, rs;
  if (s1 != std::string::npos) {
    size_t s2 = t.find('\\', s1 + 1);
    sh = t.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    if (s2 != std::string::npos) rs = t.substr(s2);
  }
  // The three lengths are checked before anything is copied, so the outputs are either all filled
  // or all empty. The one size holds for each of them.
  if (sv.size() >= size || sh.size() >= size || rs.size() >= size) {
    server[0] = share[0] = rest[0] = '\0';
    return RC_STRING_TOO_LONG;
  }
  std::memcpy(server, sv.c_str(), sv.size() + 1);
  std::memcpy(share, sh.c_str(), sh.size() + 1);
  std::memcpy(rest, rs.c_str(), rs.size() + 1);
  psStrVector()->strLwr(server);
  psStrVector()->strLwr(share);
  return RC_OK;
}

namespace {

// Refuses a full path too long for the file layer, folds its "." and ".."
// components and splits it into the file-space name and the rest.
int splitFullPath(std::string *path, char d, char *fsText, char *restText, FsNameInfo *info) {
  // Folding comes first so that the file space is taken from the path that remains after ".." is
  // resolved. The caller's path is changed.
  int rc = foldPath(path, 0, d);
  return rc ? rc : psParseFsName(path->c_str(), fsText, restText, info);
}

} // namespace

// Upper-cases the caller's operand in place. The returned spec belongs to the caller; null means
// failure, with the reason in rc. An operand "d:\docs\" whose rest is "\DOCS\" gives the
// high-level name "\DOCS" and the low-level name "\*".
FileSpec *ParseBackOperand(char *operand, int *rc) {
  setRc(rc, RC_OK);
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter ParseBackOperand with %s\n", operand);
  // Kept because a dotted name space is parsed again from the original text.
  std::string asTyped = operand;
  psStrVector()->strUpr(operand);
  FileSpec *spec = fmNewFileSpec("", "", "");
  FsNameInfo *info = spec ? fmNewFsNameInfo("") : nullptr;
  if (!spec || !info) return fail(spec, info, rc, RC_NO_MEMORY);
  std::string cwd;
  if (!currentDirectory(&cwd, true)) return fail(spec, info, rc, RC_SYSTEM_ERROR);
  const char d = info->dirDelim;
  std::string path = operand;
  // An operand that is neither absolute, in drive form nor braced is taken relative to the current
  // directory. An empty operand becomes the directory with a delimiter behind it, which means all
  // its objects.
  if (path[0] != d && !(path.size() > 1 && path[1] == ':') && path[0] != '{')
    path = cwd + d + path;
  char fsText[PS_FSNAME_BUFSIZE], restText[PS_FSNAME_BUFSIZE];
  int prc = splitFullPath(&path, d, fsText, restText, info);
  // In a dotted name space the operand is parsed a second time as typed, neither upper-cased nor
  // folded. This result replaces the first one.
  if (prc == RC_OK && info->nameSpace == FM_NS_DOTTED)
    prc = psParseFsName(asTyped.c_str(), fsText, restText, info);
  if (prc) return fail(spec, info, rc, prc);
  if (copyInfo(spec, info)) return fail(spec, info, rc, RC_NO_MEMORY);

  std::string rest = restText;
  std::string ll = splitLowLevel(&rest, d);
  // The check follows the split, so wildcards are accepted in the last component only: "C:\DIR\A*"
  // passes, "C:\D*\A" is refused.
  if (hasWildcard(fsText) || hasWildcard(rest)) return fail(spec, info, rc, RC_INVALID_PARM);
  fixHighLevel(&rest, d);
  completeLowLevel(&ll, d);
  if (setNames(spec, info->fsName, rest, ll, info)) return fail(spec, info, rc, RC_NO_MEMORY);
  // Needs the names set just before, and comes ahead of specialTree so that the fixed tree names
  // are not looked up on disk.
  if (diskCase(spec)) return fail(spec, info, rc, RC_NO_MEMORY);
  if (specialTree(spec) != RC_OK) return fail(spec, info, rc, RC_NO_MEMORY);
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "ParseBackOperand fileSpec:\n");
    fmDumpFileSpec(spec);
  }
  fmDeleteFileSpec(info);
  return spec;
}

// Unlike ParseBackOperand this leaves the operand unchanged and does not look up the letter case
// on disk. fsName is an output that psParseRestFsName fills, so it needs PS_FSNAME_BUFSIZE bytes.
// The returned spec belongs to the caller.
FileSpec *parseRestOperand(char *operand, const char *node, char *fsName, ctObject *table,
                           sessionObject *session, int *rc) {
  setRc(rc, RC_OK);
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "parseRestOperand: enter with '%s'\n", operand);
  std::string asTyped = operand;
  FileSpec *spec = fmNewFileSpec("", "", "");
  FsNameInfo *info = spec ? fmNewFsNameInfo("") : nullptr;
  if (!spec || !info) return fail(spec, info, rc, RC_NO_MEMORY);
  const char d = info->dirDelim;
  std::string text = operand;
  size_t start = 0;
  if (text[0] == '{') {
    size_t close = text.find('}');
    // A missing closing brace is reported before the quote is looked at.
    if (close == std::string::npos) return fail(spec, info, rc, RC_INVALID_PARM);
    char quote = text.size() > 1 && (text[1] == '"' || text[1] == '\'') ? text[1] : 0;
    if (quote && text.find(quote, 2) == std::string::npos)
      return fail(spec, info, rc, RC_UNTERMINATED_QUOTE);
    start = close + 1;
    // A colon behind the brace belongs to the head: "{name}:\dir" splits into "{name}:" and
    // "\dir".
    if (start < text.size() && text[start] == ':') ++start;
  }
  std::string head = text.substr(0, start), path = text.substr(start);
  // Only the path is upper-cased; the name in braces keeps the case it was typed in.
  psStrVector()->strUpr(path.data());
  // A path behind a braced name is not completed with the current directory, since the braces
  // already say which file space is meant.
  if (head.empty() && path[0] != d && !(path.size() > 1 && path[1] == ':')) {
    std::string cwd;
    if (!currentDirectory(&cwd, true)) return fail(spec, info, rc, RC_SYSTEM_ERROR);
    path = cwd + d + path;
  }
  if (int frc = foldPath(&path, head.size(), d)) return fail(spec, info, rc, frc);
  std::string full = head + path;

  char fsText[PS_FSNAME_BUFSIZE], restText[PS_FSNAME_BUFSIZE];
  int prc = psParseRestFsName(info, session, table, node, full.c_str(), fsName, fsText, restText);
  if (prc == RC_OK && info->nameSpace == FM_NS_DOTTED)
    prc = psParseRestFsName(info, session, table, node, asTyped.c_str(), fsName, fsText, restText);
  // The name parser's -1 is not a code of this interface and is turned into RC_INVALID_PARM; other
  // codes pass unchanged.
  if (prc) return fail(spec, info, rc, prc == -1 ? RC_INVALID_PARM : prc);
  if (copyInfo(spec, info)) return fail(spec, info, rc, RC_NO_MEMORY);

  std::string rest = restText;
  std::string ll;
  // With an empty rest the operand names just the file space: both names stay empty and no id is
  // looked up.
  if (!rest.empty()) {
    char display[PS_FSNAME_BUFSIZE];
    int32_t fsID = 0;
    // A failed lookup does not fail the parse; the spec is then returned without this id being
    // set. That is the case for all names until a lookup is installed.
    if (psFsTableFind(table, session, node, fsName, display, sizeof display, &fsID) == 0)
      fmSetFsID(spec, fsID);
    ll = splitLowLevel(&rest, d);
    if (hasWildcard(fsText)) return fail(spec, info, rc, RC_INVALID_PARM);
    fixHighLevel(&rest, d);
  }
  completeLowLevel(&ll, d);
  if (setNames(spec, fsText, rest, ll, info)) return fail(spec, info, rc, RC_NO_MEMORY);
  if (specialTree(spec) != RC_OK) return fail(spec, info, rc, RC_NO_MEMORY);
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "parseRestOperand fileSpec:\n");
    fmDumpFileSpec(spec);
  }
  fmDeleteFileSpec(info);
  return spec;
}

// Keeps the typed case, refuses wildcards anywhere and does not complete a closing delimiter:
// "C:\new\" yields the low-level name "\" and not "\*".
FileSpec *parseDestOperand(const FileSpec * /*source*/, const char *destination, int *rc) {
  setRc(rc, RC_OK);
  if (!destination) destination = "";
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "parseDestOperand: enter with '%s'\n", destination);
  std::string path = destination;
  // Nothing has been allocated yet, hence the two null records.
  if (hasWildcard(path)) return fail(nullptr, nullptr, rc, RC_INVALID_PARM);
  FileSpec *spec = fmNewFileSpec("", "", "");
  FsNameInfo *info = spec ? fmNewFsNameInfo("") : nullptr;
  if (!spec || !info) return fail(spec, info, rc, RC_NO_MEMORY);
  const char d = info->dirDelim;
  int clientType = 0;
  bool agent = optGetClientType(optGetCurrentObj(), &clientType) == RC_OK &&
               clientType == ctDIAgent;
  bool driveForm = path.size() > 1 && path[1] == ':' && !leadByte(path[0]);
  // For the ctDIAgent client type a relative path is passed on as it is; other clients get the
  // current directory put in front.
  if (!agent && (path.empty() || path[0] != d) && !driveForm) {
    std::string cwd;
    if (!currentDirectory(&cwd, false)) return fail(spec, info, rc, RC_SYSTEM_ERROR);
    path = cwd + d + path;
  }
  char fsText[PS_FSNAME_BUFSIZE], restText[PS_FSNAME_BUFSIZE];
  int prc = splitFullPath(&path, d, fsText, restText, info);
  if (prc) return fail(spec, info, rc, prc);
  if (copyInfo(spec, info)) return fail(spec, info, rc, RC_NO_MEMORY);
  std::string rest = restText;
  std::string ll = splitLowLevel(&rest, d);
  // A path such as "\dir\a" names no file space, so that of the current directory is used. This
  // second parse fills info again, so setNames takes the drive letter and the fixed and local
  // flags from the current directory's file space.
  if (fsText[0] == '\0') {
    std::string cwd;
    char ignored[PS_FSNAME_BUFSIZE];
    if (!currentDirectory(&cwd, false)) return fail(spec, info, rc, RC_SYSTEM_ERROR);
    prc = psParseFsName(cwd.c_str(), fsText, ignored, info);
    if (prc) return fail(spec, info, rc, prc);
  }
  if (!rest.empty()) fixHighLevel(&rest, d);
  if (setNames(spec, fsText, rest, ll, info)) return fail(spec, info, rc, RC_NO_MEMORY);
  if (specialTree(spec) != RC_OK) return fail(spec, info, rc, RC_NO_MEMORY);
  // Marks the spec as a destination; the other two parsers do not set this.
  spec->destination = 1;
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "ParseDestOperand fileSpec:\n");
    fmDumpFileSpec(spec);
  }
  fmDeleteFileSpec(info);
  return spec;
}

// The table ends at the entry without a name. Old values are cleared without being freed, so a
// caller that reuses a table must free them first. On success the values are heap copies that the
// caller frees with vdmemFree. Tokens without "/" or "-" in front and unknown keywords are skipped
// without an error.
int parseKeywordArgs(const char **cursor, ParseKeyword *table) {
  for (ParseKeyword *k = table; k->name; ++k) k->value = nullptr;
  auto freeValues = [table]() {
    for (ParseKeyword *k = table; k->name; ++k) {
      if (k->value) vdmemFree(k->value, __FILE__, __LINE__);
      k->value = nullptr;
    }
  };
  const char *text = *cursor;
  // No token is longer than the text it comes from.
  std::vector<char> token(std::strlen(text) + 1);
  std::vector<char> value(token.size());
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    // The token reader moves p on, so the start is kept to find the value again in the original
    // text.
    const char *start = p;
    if (*p == '"') {
      // A token that opens with a quote is consumed whole and is not taken as a keyword, even if a
      // "/" follows the quote.
      if (pkGetQuotedToken(&p, token.data(), token.size()) == RC_UNTERMINATED_QUOTE) {
        nlFprintf(stderr, MSG_1125_ARGUMENT_OPENS_QUOTE_THAT, token.data());
        freeValues();
        *cursor = p;
        return 1;
      }
      continue;
    }
    // An empty token is skipped by the check below.
    static_cast<void>(pkGetToken(&p, token.data(), token.size()));
    if (token[0] != '/' && token[0] != '-') continue;
    std::string name = token.data() + 1;
    const char *valueText = "";
    // For /DIR="a b" the "=" is at 3 in the name, so the value is read from start + 5, the opening
    // quote. The token alone would not do, as a quoted value may hold blanks.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      name.resize(eq);
      // The value starts right behind the "=" and may be quoted, blanks and
      // all; a blank right behind it leaves the value empty.
      p = start + 1 + eq + 1;
      if (pkGetOptionValue(&p, value.data(), value.size()) == RC_UNTERMINATED_QUOTE) {
        nlFprintf(stderr, MSG_1125_ARGUMENT_OPENS_QUOTE_THAT, token.data());
        freeValues();
        *cursor = p;
        return 1;
      }
      valueText = value.data();
    }
    psStrVector()->strUpr(name.data());
    // The first entry that matches wins, so the table order decides when an abbreviation fits
    // several keywords.
    for (ParseKeyword *k = table; k->name; ++k) {
      if (!pkAbbrevMatch(name.c_str(), k->name, k->minLength)) continue;
      // A keyword without "=" gets a copy of the empty string, so a null value means that the
      // keyword was not given.
      char *copy = vdmemStrdup(valueText, __FILE__, __LINE__);
      if (!copy) {
        *cursor = p;
        return RC_NO_MEMORY;
      }
      // When a keyword is repeated the last value counts and the earlier copy is freed.
      if (k->value) vdmemFree(k->value, __FILE__, __LINE__);
      k->value = copy;
      break;
    }
  }
  *cursor = p;
  return RC_OK;
}

// Makes room for one more pointer at index *used; the caller stores it and raises *used itself. A
// null array gets its first 20 slots, and a full one with 20 of 20 used grows to 40.
int parseGrowArray(void ***array, int *used, int *capacity) {
  if (!*array) {
    *array = static_cast<void **>(vdmemCalloc(kGrowStep, sizeof(void *), __FILE__, __LINE__));
    if (!*array) return RC_NO_MEMORY;
    *capacity = kGrowStep;
    return RC_OK;
  }
  if (*used < *capacity) return RC_OK;
  int grown = *capacity + kGrowStep;
  auto **bigger = static_cast<void **>(
      vdmemRealloc(*array, static_cast<long>(grown * sizeof(void *)), __FILE__, __LINE__));
  if (!bigger) {
    // On failure the old block is given up and the array reset to null, so a later call starts
    // again with a first block.
    vdmemFree(*array, __FILE__, __LINE__);
    *array = nullptr;
    *used = 0;
    return RC_NO_MEMORY;
  }
  // The first block comes zeroed; the added slots are cleared here so that unused slots read as
  // null there too.
  for (int i = *capacity; i < grown; ++i) bigger[i] = nullptr;
  *array = bigger;
  *capacity = grown;
  return RC_OK;
}

int pathCompare(const char *a, const char *b) { return psStrVector()->strICmp(a, b); }

// The name ":" is hidden when the high-level name is missing, empty or starts with a backslash.
// Otherwise the argument itself comes back, null included, so the result must not be freed on its
// own.
const char *fsNameForDisplay(const char *fsName, const char *hl) {
  if (fsName && std::strcmp(fsName, ":") == 0 && (!hl || hl[0] == '\0' || hl[0] == '\\'))
    return "";
  return fsName;
}
