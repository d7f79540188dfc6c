// The registry and event-log commands of the console client: REGBACK and
// REGREST (Windows NT and 95/98), EVENTBACK and EVENTREST (Windows NT).
// A backup stages the keys or logs as files on the system drive, then backs
// those files up selectively; a restore brings the files back, then, for
// the registry, schedules the replacement of the live keys. The commands
// change the operand list and the REPLACE and SUBDIR options only for the
// inner command and leave the operand list empty.
#pragma once

#include "vdcctx.h"

#include <cstddef>
#include <cstdint>

// Modes of the three front ends.
constexpr int VDC_SYSOBJ_BACKUP = 0;
constexpr int VDC_SYSOBJ_RESTORE = 1;
// Room for one keyword of the operands (the longest is "APPLICATION").
constexpr size_t VDC_SYSOBJ_WORD_SIZE = 16;
// The result of an operand, platform, staging or saving refusal.
constexpr int VDC_SYSOBJ_REFUSED = 4;

int VdcProcessRegistry(CmdContext *c, int mode);
int VdcProcess95Registry(CmdContext *c, int mode);
int VdcProcessEventLog(CmdContext *c, int mode);

// Operand checks: true when valid, the keywords upper-cased into first and
// second (VDC_SYSOBJ_WORD_SIZE bytes each; second empty for ENTIRE). The
// event-log form also gives EVENTREST's destination (an operand, or null).
bool vdcParseRegOperands(char **operands, int count, char *first, char *second, int mode);
bool vdcParse95RegOperands(char **operands, int count, char *first, char *second, int mode);
bool vdcParseEventOperands(char **operands, int count, char *first, char *second, int mode,
                           const char **destination);
// The flag words of the keywords; 0 for a pair no table holds.
uint32_t vdcRegKeyMask(const char *first, const char *second);
uint32_t vdc95RegKeyMask(const char *first, const char *second);
uint32_t vdcEventLogMask(const char *first, const char *second);
// Progress callbacks of the save and replace functions; data is an int
// counting the keys or logs started so far.
void vdcRegProgress(const char *root, const char *key, const char *file, int phase, void *data);
void vdc95RegProgress(const char *root, const char *key, const char *file, int phase, void *data);
void vdcEventLogProgress(const char *log, const char *file, int phase, void *data);
bool vdcNonEmpty(const char *text);

// The inner restore, run over the operand list with the command set to
// RESTORE and its options in place: the command's result, or
// RC_ABORT_NO_MATCH when it brought nothing back. (The backups run the
// console's SELECTIVE, VdcSelBack, over the staged files.)
typedef int (*VdcSysObjRunFn)(CmdContext *c);
int vdcSysObjRestore(CmdContext *c);
// The restore engine's front end that vdcSysObjRestore calls; without one
// (null) the restore is refused as not available in this client (249).
void vdcSetSysObjRestore(VdcSysObjRunFn fn);
