// Inside the layer only: removing a host object together with the side
// record of its Windows-only metadata. The record is dropped after the
// removal succeeded and only when no other name still holds the object, so
// a refused removal or a remaining hard link keeps its attributes.
#pragma once

#include "wintypes.h"

#include <string>

// Who an object is, taken before it is removed or replaced.
struct PlatMetaOwner {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  unsigned long long links = 0;
  bool directory = false;
  bool valid = false;
};

PlatMetaOwner platMetaOwnerOf(const std::string &hostPath);
// Drops the side record of an object that was removed (or replaced by a
// rename) when it had no other name.
void platForgetRemovedObject(const PlatMetaOwner &owner);

// platGetFileMeta for a caller that has just read the object's status: a
// regular file or directory (plainObject) on a file system that keeps
// extended attributes has nothing in the side store, so a missing item
// costs no further look-up.
DWORD platGetFileMetaOf(const std::string &hostPath, const char *name, std::string *value,
                        bool plainObject);

// Whether the file system holding hostPath keeps "user.vld." items as
// extended attributes (rather than in the side store): asked once per
// folder that a scan lists.
bool platKeepsXattrs(const std::string &hostPath);
// The same for the file system of an open descriptor on device dev: asked
// of the host once per device.
bool platKeepsXattrsOn(int fd, uint64_t dev);
// One listing of the "user.vld." items of a plain object on such a file
// system into names (each short name followed by a NUL). False when the
// listing cannot say (it failed, or is too long): each item is then looked
// up by name.
bool platListFileMeta(const std::string &hostPath, std::string *names);
// The same through an open descriptor of the object.
bool platListFileMetaOn(int fd, std::string *names);
// The same for the object `name` of the open folder dirFd (hostPath: its
// full path): the host looks up the one name, not every folder of the path
// again (where the host cannot list relative to a folder, by hostPath).
bool platListFileMetaAt(int dirFd, const char *name, const std::string &hostPath, std::string *names);

// ---- through an open descriptor ----------------------------------------------
// platGetFileMetaOf for the object an open descriptor is on (hostPath names
// it for the side store): one read of the item, no name looked up.
DWORD platGetFileMetaOn(int fd, const std::string &hostPath, const char *name, std::string *value,
                        bool plainObject);
