// Forwarders from ploxport's names to the security library's portability
// functions (see ploxport.h).
#include "ploxport.h"

#include "secport.h"

namespace ploxport {

// The Dos names are looked up from inside ploxport, which declares none of its own, so they
// resolve to the global declarations of secport.h. Each signature has to match ploxport.h exactly:
// a changed parameter type would define a new overload and leave the declared function undefined
// at link time.
ulong beep(ulong f, ulong d) { return DosBeep(f, d); }
ulong closeEventSem(void *e) { return DosCloseEventSem(e); }
ulong closeMutexSem(void *m) { return DosCloseMutexSem(m); }
ulong copy(const char *s, const char *t, ulong o) { return DosCopy(s, t, o); }
ulong createEventSem(const char *n, void **o, ulong f, int s) { return DosCreateEventSem(n, o, f, s); }
ulong createMutexSem(const char *n, void **o, ulong f, int s) { return DosCreateMutexSem(n, o, f, s); }
ulong createPipe(intptr_t *r, intptr_t *w, ulong s) { return DosCreatePipe(r, w, s); }
ulong deleteFile(const char *p) { return DosDelete(p); }
ulong findClose(void *h) { return DosFindClose(h); }
ulong findFirst(const char *p, void **h, ulong a, void *r, ulong l, ulong *c) { return DosFindFirst(p, h, a, r, l, c); }
ulong findNext(void *h, void *r, ulong l, ulong *c) { return DosFindNext(h, r, l, c); }
ulong getInfoBlocks(void *t, void *p) { return DosGetInfoBlocks(t, p); }
ulong killThread(void *t) { return DosKillThread(t); }
ulong postEventSem(void *e) { return DosPostEventSem(e); }
ulong queryEventSem(void *e, ulong *c) { return DosQueryEventSem(e, c); }
ulong releaseMutexSem(void *m) { return DosReleaseMutexSem(m); }
ulong requestMutexSem(void *m, ulong t) { return DosRequestMutexSem(m, t); }
ulong resetEventSem(void *e, ulong *c) { return DosResetEventSem(e, c); }
ulong searchPath(ulong c, const char *l, const char *f, char *r, ulong n) { return DosSearchPath(c, l, f, r, n); }
ulong setPriority(ulong s, ulong p, long d, void *h) { return DosSetPriority(s, p, d, h); }
ulong setProcessCp(ulong cp) { return DosSetProcessCp(cp); }
// The namespace keeps this name apart from the POSIX sleep, which counts seconds; the argument
// here is in milliseconds, so two seconds is 2000.
ulong sleep(ulong ms) { return DosSleep(ms); }
ulong startSession(const void *s, ulong *i, ulong *p) {
  return DosStartSession(static_cast<const STARTDATA *>(s), i, p);
}
ulong waitEventSem(void *e, ulong t) { return DosWaitEventSem(e, t); }

} // namespace ploxport
