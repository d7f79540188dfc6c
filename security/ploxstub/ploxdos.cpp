// The portability functions as the library exports them: C names with the
// argument orders and results of the library's own functions. They are weak,
// so that a build of the security library that gives these functions C
// names itself provides them instead (ploxport then reaches those).
#include "ploxport.h"

using ploxport::ulong;

// C linkage gives each export an unmangled name, and the weak attribute lets a strong definition
// of the same name replace it at link time without a duplicate-symbol error. A call runs from the
// export to its ploxport function and from there to the library's function; the chain ends there
// because that function is a different symbol from the export.
#define PLOX_EXPORT extern "C" __attribute__((weak))

PLOX_EXPORT ulong DosBeep(ulong f, ulong d) { return ploxport::beep(f, d); }
PLOX_EXPORT ulong DosCloseEventSem(void *e) { return ploxport::closeEventSem(e); }
PLOX_EXPORT ulong DosCloseMutexSem(void *m) { return ploxport::closeMutexSem(m); }
PLOX_EXPORT ulong DosCopy(const char *s, const char *t, ulong o) { return ploxport::copy(s, t, o); }
PLOX_EXPORT ulong DosCreateEventSem(const char *n, void **o, ulong f, int s) {
  return ploxport::createEventSem(n, o, f, s);
}
PLOX_EXPORT ulong DosCreateMutexSem(const char *n, void **o, ulong f, int s) {
  return ploxport::createMutexSem(n, o, f, s);
}
// The pipe ends are intptr_t, wide enough for a pointer-sized value, while the size and the result
// stay 32 bits wide: ulong is uint32_t here, even where unsigned long has 64 bits.
PLOX_EXPORT ulong DosCreatePipe(intptr_t *r, intptr_t *w, ulong s) { return ploxport::createPipe(r, w, s); }
PLOX_EXPORT ulong DosDelete(const char *p) { return ploxport::deleteFile(p); }
PLOX_EXPORT ulong DosFindClose(void *h) { return ploxport::findClose(h); }
PLOX_EXPORT ulong DosFindFirst(const char *p, void **h, ulong a, void *r, ulong l, ulong *c) {
  return ploxport::findFirst(p, h, a, r, l, c);
}
PLOX_EXPORT ulong DosFindNext(void *h, void *r, ulong l, ulong *c) { return ploxport::findNext(h, r, l, c); }
PLOX_EXPORT ulong DosGetInfoBlocks(void *t, void *p) { return ploxport::getInfoBlocks(t, p); }
PLOX_EXPORT ulong DosKillThread(void *t) { return ploxport::killThread(t); }
PLOX_EXPORT ulong DosPostEventSem(void *e) { return ploxport::postEventSem(e); }
PLOX_EXPORT ulong DosQueryEventSem(void *e, ulong *c) { return ploxport::queryEventSem(e, c); }
PLOX_EXPORT ulong DosReleaseMutexSem(void *m) { return ploxport::releaseMutexSem(m); }
PLOX_EXPORT ulong DosRequestMutexSem(void *m, ulong t) { return ploxport::requestMutexSem(m, t); }
PLOX_EXPORT ulong DosResetEventSem(void *e, ulong *c) { return ploxport::resetEventSem(e, c); }
PLOX_EXPORT ulong DosSearchPath(ulong c, const char *l, const char *f, char *r, ulong n) {
  return ploxport::searchPath(c, l, f, r, n);
}
// d is signed, so a change can go down as well as up. Its type is plain long and must stay the
// same in ploxport.h.
PLOX_EXPORT ulong DosSetPriority(ulong s, ulong p, long d, void *h) { return ploxport::setPriority(s, p, d, h); }
PLOX_EXPORT ulong DosSetProcessCp(ulong cp) { return ploxport::setProcessCp(cp); }
PLOX_EXPORT ulong DosSleep(ulong ms) { return ploxport::sleep(ms); }
// s stays an untyped pointer because its structure type is not declared here;
// ploxport::startSession casts it back.
PLOX_EXPORT ulong DosStartSession(const void *s, ulong *i, ulong *p) { return ploxport::startSession(s, i, p); }
PLOX_EXPORT ulong DosWaitEventSem(void *e, ulong t) { return ploxport::waitEventSem(e, t); }
