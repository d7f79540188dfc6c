// Kernel-object handles: every object the layer hands out as a HANDLE
// derives from PlatObject; live objects are kept in a table so that a stale
// or foreign handle is refused (ERROR_INVALID_HANDLE) instead of being used.
// CloseHandle destroys the object; the pseudo handles of the current process
// and thread are never destroyed.
#pragma once

#include "wintypes.h"


struct PlatObject {
  PlatObject();
  PlatObject(const PlatObject &) = delete;
  PlatObject &operator=(const PlatObject &) = delete;
  virtual ~PlatObject();
};

// True while the handle names a live object of the layer.
bool platIsLiveObject(HANDLE h);

// The object behind a handle when it is live and of type T, else null.
template <typename T> T *platObject(HANDLE h) {
  if (!platIsLiveObject(h)) return nullptr;
  return dynamic_cast<T *>(static_cast<PlatObject *>(h));
}

// Pseudo handles, valid only in the calling process and thread.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

BOOL CloseHandle(HANDLE h);
