// Include/exclude lists of the options object: the statement list (newest
// first, matched from the front), the directory and file-system exclude
// lists, the file-system exclude test, the listing of the statements and
// their removal by source. Patterns are compiled by matchx.
#pragma once

#include "procopts.h"

// Compile the pattern and (store 1 for a statement) put it at the front of
// its list, which owns the copy; a statement already there is not added
// twice. 0; OPT_RC_INVALID for a pattern too long; the compiler's code;
// RC_NO_MEMORY or RC_INVALID_PARM with the list unchanged.
[[nodiscard]] int optAddInclExcl(optionObject *obj, int store, const char *pattern, int mode, int func);
[[nodiscard]] int optAddExcludeDir(optionObject *obj, const char *pattern);
[[nodiscard]] int optAddExcludeFs(optionObject *obj, const char *pattern);
// 0 when the upper-cased file-space name matches an EXCLUDE.FS pattern,
// else 3 (also for an unusable object or a null name).
[[nodiscard]] int optCheckFsExclude(optionObject *obj, const char *fsName);
// Writes the statements (or one pattern's compiled form) to the trace,
// turning it on for the listing; 0, or RC_INVALID_PARM.
int optShowInclExcl(optionObject *obj, const char *pattern);
// Frees the statements whose source is in the mask; 0, or RC_INVALID_PARM.
int optFreeInclExcl(optionObject *obj, uint8_t sourceMask);

// The statement handler (value type 20).
[[nodiscard]] int optInclExclStatement(optionObject *obj, char **cursor, char *word, int lineNumber,
                         const OptDefEntry *def, int store, uint8_t source);
