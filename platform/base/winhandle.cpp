// Handle close and the pseudo handles of the current process and thread.

#include "winhandle.h"

#include "winerr.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace {

std::mutex g_lock;
std::atomic<uint64_t> g_destroyed{0};
std::unordered_set<const void *> &liveObjects() {
  static auto *live = new std::unordered_set<const void *>;  // outlives static objects
  return *live;
}

// Windows gives -1 and -2; the layer does the same so that callers that
// compare against them keep working.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

} // namespace

PlatObject::PlatObject() {
  std::lock_guard<std::mutex> g(g_lock);
  liveObjects().insert(static_cast<const void *>(this));
}

PlatObject::~PlatObject() {
  std::lock_guard<std::mutex> g(g_lock);
  // Counted before the object leaves the table, under the same lock as the
  // table's look-ups: a caller that found it live read the count before.
  g_destroyed.fetch_add(1, std::memory_order_acq_rel);
  liveObjects().erase(static_cast<const void *>(this));
}

uint64_t platObjectsDestroyed() { return g_destroyed.load(std::memory_order_acquire); }

bool platIsLiveObject(HANDLE h) {
  if (!h) return false;
  std::lock_guard<std::mutex> g(g_lock);
  return liveObjects().count(h) != 0;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL CloseHandle(HANDLE h) {
  if (h == kCurrentProcess || h == kCurrentThread) return TRUE;
  PlatObject *o = platObject<PlatObject>(h);
  if (!o) return platFail(ERROR_INVALID_HANDLE);
  delete o;
  return TRUE;
}
