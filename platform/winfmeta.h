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
