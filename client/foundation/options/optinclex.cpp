// Include/exclude lists: statements are compiled as they are read and put at
// the front of their list, so the newest statement is tried first. The
// lists own their entries; an entry is freed only when its source is removed
// or the value record is released. A dropped duplicate changes no entry.

#include "optinclex.h"

#include "optdeps.h"
#include "optparse.h"
#include "psstr.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <cstring>
#include <string>

namespace {

// Compiles text into code, mapping the compiler's codes onto option codes.
int compilePattern(optionObject *obj, const char *text, uint8_t *code, size_t codeSize,
                   size_t *codeLen) {
  // The compiler may rewrite its pattern in place (universal names), so it
  // works on a copy with room for the longest rewritten form.
  char work[OPT_PATTERN_MAX + 1 + 1024];
  optCopy(work, sizeof work, text);
  // Patterns and the names matched against them are in the one fold of names.
  psFoldText(work, sizeof work);
  int rc = mxCompile(work, sizeof work, code, codeSize, codeLen, optSpecChars(obj), 0);
  if (rc == 0) return 0;
  optLogPrintf("Pattern compilation failed, mxCompile rc= %d\n", rc);
  switch (rc) {
    case MX_RC_TOO_BIG: return OPT_RC_PATTERN_TOO_BIG;
    case MX_RC_BAD_END: return OPT_RC_PATTERN_BAD_END;
    case MX_RC_DIRWILD_AFTER:
    case MX_RC_DIRWILD_BEFORE:
    case MX_RC_DBCS_CLASS: return rc;
    default:
      optLogPrintf("Unknown error from mxCompile, rc = %d\n", rc);
      return OPT_RC_PATTERN_TOO_BIG;
  }
}

// Adds a statement; *added tells whether an entry was made (a duplicate is not).
int addInclExcl(optionObject *obj, int store, const char *pattern, int mode, int func, bool *added) {
  *added = false;
  if (std::strlen(pattern) > OPT_PATTERN_MAX) return OPT_RC_INVALID;
  uint8_t code[OPT_CODE_SIZE];
  size_t codeLen = 0;
  if (int rc = compilePattern(obj, pattern, code, sizeof code, &codeLen)) return rc;
  if (store == 0) return 0;
  OptionValues *v = obj->values;
  for (InclExclEntry *e = v->fileInExList; e; e = e->nextP)
    if (e->mode == mode && e->func == func && std::strcmp(e->rawForm, pattern) == 0) return 0;
  auto *e = static_cast<InclExclEntry *>(optAlloc(offsetof(InclExclEntry, pattern) + codeLen));
  char *raw = e ? optStrdup(pattern) : nullptr;
  if (raw == nullptr) {
    optFreeMem(e);
    return RC_NO_MEMORY;
  }
  std::memset(e, 0, offsetof(InclExclEntry, pattern));
  e->mode = mode;
  e->func = func;
  e->rawForm = raw;
  e->mcName = nullptr;
  e->patternLen = codeLen;
  std::memcpy(e->pattern, code, codeLen);
  e->nextP = v->fileInExList;
  v->fileInExList = e;
  *added = true;
  return 0;
}

// Adds a compiled pattern at the front of the list the record holds in list.
int addPattern(optionObject *obj, const char *pattern, ExclPatternEntry *OptionValues::*list) {
  if (!optObjUsable(obj) || pattern == nullptr) return RC_INVALID_PARM;
  ExclPatternEntry **head = &(obj->values->*list);
  if (std::strlen(pattern) > OPT_PATTERN_MAX) return OPT_RC_INVALID;
  uint8_t code[OPT_CODE_SIZE];
  size_t codeLen = 0;
  if (int rc = compilePattern(obj, pattern, code, sizeof code, &codeLen)) return rc;
  auto *e = static_cast<ExclPatternEntry *>(optAlloc(offsetof(ExclPatternEntry, pattern) + codeLen));
  if (e == nullptr) {
    optTraceConfigMsg(MSG_21318_OUT_OF_MEMORY_FOR, pattern);
    return RC_NO_MEMORY;
  }
  e->raw = nullptr;
  e->patternLen = codeLen;
  std::memcpy(e->pattern, code, codeLen);
  e->next = *head;
  *head = e;
  return 0;
}

const char *modeText(int mode) { return mode == 1 ? "Incl" : mode == 2 ? "Excl" : "????"; }

const char *funcText(int func) {
  static const char *const names[] = {"All      ", "Archive  ", "Backup   ", "HSM      ", "HSM Impl "};
  return func >= 1 && func <= 5 ? names[func - 1] : "unknown  ";
}

} // namespace

int optAddInclExcl(optionObject *obj, int store, const char *pattern, int mode, int func) {
  if (!optObjUsable(obj) || pattern == nullptr) return RC_INVALID_PARM;
  bool added;
  return addInclExcl(obj, store, pattern, mode, func, &added);
}

int optAddExcludeDir(optionObject *obj, const char *pattern) {
  return addPattern(obj, pattern, &OptionValues::dirExList);
}

int optAddExcludeFs(optionObject *obj, const char *pattern) {
  return addPattern(obj, pattern, &OptionValues::fsExList);
}

int optInclExclStatement(optionObject *obj, char **cursor, char *word, int lineNumber,
                         const OptDefEntry *d, int store, uint8_t source) {
  if (optQuotedTok(cursor, word, OPT_WORD_SIZE)) return OPT_RC_NO_CLOSING_QUOTE;
  optUpperInPlace(word);
  if (std::strlen(word) > OPT_PATTERN_MAX) return OPT_RC_INVALID;
  if (store == 0) return 0;
  if (d->id == OPT_EXCLUDE_DIR) return optAddExcludeDir(obj, word);
  // File-system excludes from files are checked but not listed: the
  // file-space layer adds its own through optAddExcludeFs.
  if (d->id == OPT_EXCLUDE_FS) return 0;
  bool added = false;
  const int mode = static_cast<int>(d->minValue);
  if (int rc = addInclExcl(obj, store, word, mode, static_cast<int>(d->maxValue), &added)) return rc;
  obj->priv->hitInclExcl = 1;
  InclExclEntry *front = added ? obj->values->fileInExList : nullptr;
  if (front) front->source = source;
  if (mode != 1) return 0;
  if (optQuotedTok(cursor, word, OPT_WORD_SIZE)) return OPT_RC_NO_CLOSING_QUOTE;
  if (front == nullptr) return 0;
  optUpperInPlace(word);
  char *mc = optStrdup(word);
  if (mc == nullptr) return RC_NO_MEMORY;
  front->mcName = mc;
  front->lineNumber = lineNumber;
  return 0;
}

int optCheckFsExclude(optionObject *obj, const char *fsName) {
  if (!optObjUsable(obj) || fsName == nullptr) return 3;
  std::string name = fsName;
  psFoldText(name.data(), name.size());
  const specialChars *sx = optSpecChars(obj);
  for (ExclPatternEntry *e = obj->values->fsExList; e; e = e->next)
    if (mxMatch(e->pattern, name.c_str(), sx)) return 0;
  return 3;
}

int optShowInclExcl(optionObject *obj, const char *pattern) {
  if (!optObjUsable(obj)) return RC_INVALID_PARM;
  bool wasOn = optTraceIsEnabled() && obj->priv->clitype != ctCLSpaceMGT;
  optTraceEnable(true);
  char text[1280];
  if (pattern == nullptr || pattern[0] == 0) {
    optTracePrintf("Mode Function  Pattern (match from top down)\n");
    optTracePrintf("---- --------- -----------------------------\n");
    if (obj->values->dirExList == nullptr) optTracePrintf("No exclude directory statements defined.\n");
    for (ExclPatternEntry *e = obj->values->dirExList; e; e = e->next) {
      const char *shown = mxDecompile(e->pattern, text, sizeof text) == 0
                              ? text : "error processing directory exclude statement";
      optTracePrintf("%s %s %s\n", "Excl", "Directory", shown);
    }
    if (obj->values->fileInExList == nullptr) optTracePrintf("No include/exclude statements defined.\n");
    for (InclExclEntry *e = obj->values->fileInExList; e; e = e->nextP) {
      const char *shown = mxDecompile(e->pattern, text, sizeof text) == 0
                              ? text : "error processing include/exclude statement";
      optTracePrintf("%s %s %s\n", modeText(e->mode), funcText(e->func), shown);
    }
  } else {
    std::string up = optUpper(pattern);
    uint8_t code[1024];
    size_t codeLen = 0;
    char work[OPT_PATTERN_MAX + 1 + 1024];
    optCopy(work, sizeof work, up.c_str());
    bool ok = up.size() <= OPT_PATTERN_MAX &&
              mxCompile(work, sizeof work, code, sizeof code, &codeLen, optSpecChars(obj), 0) == 0 &&
              mxDecompile(code, text, sizeof text) == 0;
    optTracePrintf("compiled pattern: %s\n", ok ? text : "error processing include/exclude statement");
  }
  if (!wasOn) optTraceEnable(false);
  return 0;
}

int optFreeInclExcl(optionObject *obj, uint8_t sourceMask) {
  if (!optObjUsable(obj)) return RC_INVALID_PARM;
  InclExclEntry **link = &obj->values->fileInExList;
  while (*link) {
    InclExclEntry *e = *link;
    if (e->source & sourceMask) {
      *link = e->nextP;
      optFreeInclExclEntry(e);
    } else {
      link = &e->nextP;
    }
  }
  return 0;
}
