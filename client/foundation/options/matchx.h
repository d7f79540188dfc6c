// Include/exclude patterns: compiles a pattern (wildcards, classes, the
// directory wildcard "...", drive and UNC prefixes) once into flat match code
// and matches object names against it; callers give both in the one fold of
// names (psFoldText). Also the small matcher for the wildcard form used
// inside verbs (0x18 any string, 0x19 one character).
// Matching never takes time exponential in the number of wildcards.
#pragma once

#include "vdrc.h"

#include <cstddef>
#include <cstdint>

// The pattern syntax of a platform type (type 22 on this client).
struct specialChars {
  char onechar;        // match one character
  char anychars;       // match any run within a component
  char dirsep;         // directory separator
  char drivesep;       // drive separator (0: none)
  char openclass;
  char range;
  char closeclass;
  char literal;        // escape inside a class
  char maybedir;       // written three times: the directory wildcard (0: none)
  char unc1, unc2;     // UNC prefix characters
  int32_t leading_dirsep;  // anchored patterns
};

constexpr int MX_SYNTAX_WINNT = 22;

// Match-code operations.
constexpr uint8_t MX_END = 0x00;
constexpr uint8_t MX_DIRWILD = 0x04;
constexpr uint8_t MX_ANYRUN = 0x08;
constexpr uint8_t MX_ANYFS = 0x10;
constexpr uint8_t MX_ONE = 0x20;
constexpr uint8_t MX_CLASS = 0x40;
constexpr uint8_t MX_LITERAL = 0x80;

constexpr size_t MX_HEADER_SIZE = 4;   // minimum length, choice-point count
constexpr size_t MX_CLASS_BYTES = 32;

// Compiler results: MX_RC_* in vdrc.h.

[[nodiscard]] int mxGetSyntax(int type, specialChars *out);

// Compiles pattern into code (codeSize bytes); *codeLen receives the length.
// The pattern buffer (patternCap bytes) may be rewritten in place with the
// universal name of a network drive, or the drive form of this computer's
// administrative share, before compilation. kind is 0 on this platform.
[[nodiscard]] int mxCompile(char *pattern, size_t patternCap, uint8_t *code, size_t codeSize, size_t *codeLen,
              const specialChars *syntax, int kind);

// 1 when name matches the compiled code, else 0.
[[nodiscard]] int mxMatch(const uint8_t *code, const char *name, const specialChars *syntax);

// How many candidate positions the last mxMatch on this thread tried: the
// work one name cost, which stays polynomial in the name's length whatever
// the pattern (the failure memo sees to that).
size_t mxLastMatchTries();

// Display form of compiled code: 0 done, 146 text too small, 109 unknown operation.
[[nodiscard]] int mxDecompile(const uint8_t *code, char *text, size_t textSize);

// The verb wildcard form: MX_VERB_ANY any string, MX_VERB_ONE any one character.
constexpr char MX_VERB_ANY = 0x18;
constexpr char MX_VERB_ONE = 0x19;
// 1 when the name matches the pattern, else 0. When `steps` is given, it
// gets the number of comparison steps taken (the work stays within
// (nameLen + 1) * (patternLen + 1) steps whatever the pattern).
[[nodiscard]] int wildcardMatch(const char *name, size_t nameLen, const char *pattern, size_t patternLen,
                                size_t *steps = nullptr);

// The universal name of a network drive ("\\server\share", lower-cased,
// without a trailing backslash) from its connection, made or only
// remembered; 1 when found, 0 for a drive that is no network drive or a name
// that does not fit.
[[nodiscard]] int mxLookupUniversalName(char driveLetter, char *out, size_t outSize);
