// Replacing a host file in one step: the new contents go to a temporary
// file of a unique name in the same folder, which is written, synced and
// renamed over the old name, and the folder is synced so that the rename
// survives a crash too. A reader, a crash or a second writer at the same
// moment sees the old file or a whole new one, never a part; a failure
// removes the temporary file and leaves the old file as it was.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

// One replacement under way. Write through fd (or the stream that
// platReplaceStream gives) between the open and platReplaceCommit or
// platReplaceAbandon (one of them must follow a successful open; each
// leaves the record closed).
struct PlatReplace {
  int fd = -1;
  FILE *stream = nullptr;  // over fd once asked for; owns it then
  std::string tempPath;
  std::string targetPath;
};

// Open flags.
constexpr unsigned kPlatReplaceOwnerOnly = 1;  // the new file is owner-only (0600), whatever the old was

// Opens the temporary file beside hostPath. It gets the old file's
// permission bits when there is one, else newMode less the process umask.
// 0, or the errno of the failure (nothing is left behind).
[[nodiscard]] int platReplaceOpen(PlatReplace *r, const std::string &hostPath, mode_t newMode, unsigned flags = 0);
// The same with a temporary file of the caller's fixed name (a work file
// whose name is part of a format), made or emptied; the caller keeps two
// writers of that name apart.
[[nodiscard]] int platReplaceOpenNamed(PlatReplace *r, const std::string &hostPath, const std::string &tempHostPath,
                                       mode_t newMode, unsigned flags = 0);
// A stdio stream that writes the temporary file, made at the first call;
// null when none can be made. Commit flushes it; a write error on it makes
// the commit fail.
FILE *platReplaceStream(PlatReplace *r);
// Writes all the bytes (through interruptions): 0 or the errno.
[[nodiscard]] int platReplaceWrite(PlatReplace *r, const void *data, size_t size);
// Syncs and closes the temporary file, renames it over the target and syncs
// the folder: 0, or the errno of the step that failed, the temporary file
// removed and the old file untouched.
[[nodiscard]] int platReplaceCommit(PlatReplace *r);
// Closes and removes the temporary file; the old file is untouched.
void platReplaceAbandon(PlatReplace *r);

// The whole replacement with contents in memory: 0 or the errno.
[[nodiscard]] int platReplaceFile(const std::string &hostPath, std::string_view contents, mode_t newMode,
                                  unsigned flags = 0);

// The syncs made so far in this process: of temporary files before their
// rename, and of folders after it. They are the replacement's durability,
// which no other outcome shows.
struct PlatReplaceSyncs {
  unsigned long files = 0;
  unsigned long folders = 0;
};
PlatReplaceSyncs platReplaceSyncs();
