// The security library's portability functions under names of their own,
// for the exported C names of ploxdos.cpp: that file cannot see the
// library's declarations, whose linkage differs from its exports'.
#pragma once

#include <cstdint>

namespace ploxport {

using ulong = uint32_t;

ulong beep(ulong frequency, ulong durationMs);
ulong closeEventSem(void *event);
ulong closeMutexSem(void *mutex);
ulong copy(const char *source, const char *target, ulong options);
ulong createEventSem(const char *name, void **out, ulong flags, int initialState);
ulong createMutexSem(const char *name, void **out, ulong flags, int initiallyOwned);
ulong createPipe(intptr_t *readEnd, intptr_t *writeEnd, ulong size);
ulong deleteFile(const char *path);
ulong findClose(void *handle);
ulong findFirst(const char *pattern, void **handle, ulong attrMask, void *result, ulong resultLen, ulong *count);
ulong findNext(void *handle, void *result, ulong resultLen, ulong *count);
ulong getInfoBlocks(void *thread, void *process);
ulong killThread(void *thread);
ulong postEventSem(void *event);
ulong queryEventSem(void *event, ulong *count);
ulong releaseMutexSem(void *mutex);
ulong requestMutexSem(void *mutex, ulong timeoutMs);
ulong resetEventSem(void *event, ulong *count);
ulong searchPath(ulong control, const char *pathList, const char *fileName, char *result, ulong resultLen);
ulong setPriority(ulong scope, ulong priorityClass, long delta, void *handle);
ulong setProcessCp(ulong codePage);
ulong sleep(ulong ms);
ulong startSession(const void *start, ulong *sessionId, ulong *processId);
ulong waitEventSem(void *event, ulong timeoutMs);

} // namespace ploxport
