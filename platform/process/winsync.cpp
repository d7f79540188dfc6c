// Event objects over a mutex and a condition variable (see winsync.h).

#include "winsync.h"

#include "winerr.h"
#include "winproc.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Keeps each event as one flag guarded by a mutex: setting it wakes the waiters, and a wait that
// succeeds on an automatic-reset event clears it before releasing the mutex.
struct EventObject : PlatObject {
  EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
  std::mutex mu;
  std::condition_variable changed;
  const bool manualReset;
  bool signalled;
};

} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return new EventObject(manualReset != FALSE, initialState != FALSE);
}

BOOL SetEvent(HANDLE event) {
  auto *e = platObject<EventObject>(event);
  if (!e) return platFail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> g(e->mu);
  // A flag, not a count: two sets before any wait release just one wait on an automatic-reset
  // event.
  e->signalled = true;
  // Wakes every waiter even for automatic reset; the first to retake the mutex clears the flag,
  // and the rest find it false and sleep on.
  e->changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto *e = platObject<EventObject>(event);
  if (!e) return platFail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> g(e->mu);
  e->signalled = false;
  return TRUE;
}

bool platIsEvent(HANDLE h) { return platObject<EventObject>(h) != nullptr; }

DWORD platWaitEvent(HANDLE event, DWORD milliseconds) {
  auto *e = platObject<EventObject>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> g(e->mu);
  // Tested before sleeping and after each wake-up, so an earlier set is not missed, and 0
  // milliseconds just polls.
  const auto isSet = [e] { return e->signalled; };
  if (milliseconds == INFINITE) e->changed.wait(g, isSet);
  else if (!e->changed.wait_for(g, std::chrono::milliseconds(milliseconds), isSet)) return WAIT_TIMEOUT;
  if (!e->manualReset) e->signalled = false;
  return WAIT_OBJECT_0;
}
