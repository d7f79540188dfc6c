// The drive table: which host folder each client drive letter stands for,
// with the volume facts the client asks about (type, kind, label, serial).
// Built from VLDPLAT_DRIVES ("C=/;D=/mnt/data,label=DATA,type=NTFS,kind=fixed").
// Also translates client paths ("D:\dir\file") to host paths and back; it
// never lets ".." climb above a drive's root.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct PlatDrive {
  char letter = 'C';          // upper case
  std::string root;           // host folder, no trailing slash except "/"
  std::string label;          // volume label
  std::string fsType = "NTFS";
  std::string kind = "fixed"; // fixed, removable, remote, cdrom, ramdisk
  unsigned serial = 0;
  bool medium = true;         // removable and CD-ROM drives may be empty
  std::string alias;          // non-empty: a DOS-device alias of this target
  std::string remote;         // for remote drives: "\\server\share"
};

// The table as the settings give it, sorted by letter.
const std::vector<PlatDrive> &platDrives();
const PlatDrive *platFindDrive(char letter);

// Client path to host path. Accepts "X:\a\b", "X:/a/b", "\\computer\x$\a"
// (this computer's administrative shares) and relative paths (resolved
// against the current directory). Returns nothing for an unknown drive or
// an unusable form.
std::optional<std::string> platToHostPath(const std::string &clientPath);

// Host path to the client's view, through the drive whose root is the
// longest prefix of the path. Returns nothing when no drive holds it.
std::optional<std::string> platToClientPath(const std::string &hostPath);
