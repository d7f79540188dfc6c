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
