// Kernel-object handles: every object the layer hands out as a HANDLE
// derives from PlatObject; live objects are kept in a table so that a stale
// or foreign handle is refused (ERROR_INVALID_HANDLE) instead of being used.
// CloseHandle destroys the object; the pseudo handles of the current process
// and thread are never destroyed.
#pragma once

#include "wintypes.h"

#include <cstdint>


struct PlatObject {
  PlatObject();
  PlatObject(const PlatObject &) = delete;
  PlatObject &operator=(const PlatObject &) = delete;
  virtual ~PlatObject();
};

// True while the handle names a live object of the layer.
bool platIsLiveObject(HANDLE h);

// How many objects have been destroyed so far: while it stays the same, a
// handle found live is still live (an object made later at the same place
// comes only after one was destroyed).
uint64_t platObjectsDestroyed();

// The object behind a handle when it is live and of type T, else null.
// A file is used through its handle many times in a row (a write, its
// times, its security, its close): the last answer of the thread is taken
// again while no object has been destroyed since, without the table's lock
// and the type check.
template <typename T> T *platObject(HANDLE h) {
  struct Last {
    HANDLE h = nullptr;
    T *object = nullptr;
    uint64_t destroyed = 0;
  };
  thread_local Last last;
  // Read before the table is asked: a destruction after this read makes
  // the answer kept below miss next time.
  const uint64_t destroyed = platObjectsDestroyed();
  if (h && h == last.h && destroyed == last.destroyed) return last.object;
  if (!platIsLiveObject(h)) return nullptr;
  T *object = dynamic_cast<T *>(static_cast<PlatObject *>(h));
  last = Last{h, object, destroyed};
  return object;
}

// Pseudo handles, valid only in the calling process and thread.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

BOOL CloseHandle(HANDLE h);
