// The console client's dispatcher and its end-of-command statistics.
#pragma once

#include "cmdstats.h"
#include "vdcparse.h"

#include <cstddef>
#include <cstdint>

struct sessObj;

// Runs the parsed command; its return code as a signed 16-bit value.
int16_t vdcDispatch(CmdContext *ctx);
void vdcClearStatistics();
// Print the statistics of a backup or a restore run (nothing when the run
// counted nothing); 0 or the result of the session's final flush.
int vdcShowBackupStats(CmdStatistics stats, sessObj *session, int command);
int vdcShowRestoreStats(CmdStatistics stats, sessObj *session, int command);
// The elapsed time as hours, minutes and seconds with the locale's time
// separator ("01:02:05").
void vdcFormatElapsed(double micros, char *out, size_t size);
