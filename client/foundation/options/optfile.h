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

FILE *optOpenUserOptionFile(optionObject *obj, char *path, size_t pathSize, const char *mode);
FILE *optOpenSysOptionFile(optionObject *obj, char *path, size_t pathSize, const char *mode);
[[nodiscard]] int optReadOptionFile(optionObject *obj, int kind, const char *path, uint8_t source, OptErrRec *err);
[[nodiscard]] int optReadInclExclFile(optionObject *obj, OptErrRec *err);
[[nodiscard]] int optGetLanguageFromFile(char *code, size_t codeSize);

// Opens a file named in the client's view ("C:\dir\vld.opt", "vld.opt")
// through the drive table; names are found without regard to case.
FILE *optOpenClientFile(const char *clientPath, const char *mode);
