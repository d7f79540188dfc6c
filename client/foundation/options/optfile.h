// Options files: the user options file "vld.opt", the system options file
// "vld.sys" with one stanza per server, the include/exclude file that
// INCLEXCL names, and files read on top of the current values. Every line
// goes through the option parser; the first failing line ends a read and is
// described in the option error record.
#pragma once

#include "opterr.h"
#include "procopts.h"

#include <cstdio>

// File kinds of optReadOptionFile.
constexpr int OPT_FILE_USER = 0;
constexpr int OPT_FILE_USER_OPTIONAL = 1;
constexpr int OPT_FILE_SYSTEM = 2;
constexpr int OPT_FILE_EXTRA = 3;

// The longest line the reader takes, without its line end.
constexpr size_t OPT_LINE_MAX = 1023;

// Open the user (or system) options file: path names it, or, empty, gets
// the name used (the configured file or "vld.opt"; "vld.sys" in the client
// folder). The stream is the caller's to close; null when it cannot be
// opened or the object is unusable.
FILE *optOpenUserOptionFile(optionObject *obj, char *path, size_t pathSize, const char *mode);
FILE *optOpenSysOptionFile(optionObject *obj, char *path, size_t pathSize, const char *mode);
// Reads one options file of the kind into the object, the values noted as
// coming from source; a user file also sets the valid mode to the combined
// one. 0; the code of the first failing line with err describing it (the
// lines before it applied); RC_INVALID_PARM for a null err, an unusable
// object or an unknown kind.
[[nodiscard]] int optReadOptionFile(optionObject *obj, int kind, const char *path, uint8_t source, OptErrRec *err);
// Reads the file INCLEXCL names (a trailing line end is cut off the value
// in place): 0; OPT_RC_INCLEXCL_NOT_FOUND; the first failing line's code
// with err describing it; RC_INVALID_PARM without INCLEXCL.
[[nodiscard]] int optReadInclExclFile(optionObject *obj, OptErrRec *err);
// The LANGUAGE of the user options file (the last one that names a known
// language) into code: 1 when found, else 0 with code "ameng".
[[nodiscard]] int optGetLanguageFromFile(char *code, size_t codeSize);

// Opens a file named in the client's view ("C:\dir\vld.opt", "vld.opt")
// through the drive table; names are found without regard to case.
FILE *optOpenClientFile(const char *clientPath, const char *mode);
