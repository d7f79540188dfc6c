// Include/exclude lists of the options object: the statement list (newest
// first, matched from the front), the directory and file-system exclude
// lists, the file-system exclude test, the listing of the statements and
// their removal by source. Patterns are compiled by matchx.
#pragma once

#include "procopts.h"

[[nodiscard]] int optAddInclExcl(optionObject *obj, int store, const char *pattern, int mode, int func);
[[nodiscard]] int optAddExcludeDir(optionObject *obj, const char *pattern);
[[nodiscard]] int optAddExcludeFs(optionObject *obj, const char *pattern);
[[nodiscard]] int optCheckFsExclude(optionObject *obj, const char *fsName);
int optShowInclExcl(optionObject *obj, const char *pattern);
int optFreeInclExcl(optionObject *obj, uint8_t sourceMask);

// The statement handler (value type 20).
[[nodiscard]] int optInclExclStatement(optionObject *obj, char **cursor, char *word, int lineNumber,
                         const OptDefEntry *def, int store, uint8_t source);
