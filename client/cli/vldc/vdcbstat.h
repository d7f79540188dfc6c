// The console client's backup progress display: the backup status callback
// the backup and archive front ends give the engine. It counts into the
// command's statistics, prints one line per object in verbose mode with a
// moving progress indicator, reports failures, asks about storage volumes
// and lets the user stop with Q Q.
#pragma once

#include "cmdstats.h"
#include "numutils.h"
#include "vdtimer.h"

#include <cstdint>

struct sessObj;

struct BackupStatsRecord {
  CmdStatistics *stats;
  Num64 objectSize;       // size of the object being sent
  Num64 bytesSoFar;       // how much of it was sent
  uint8_t verbose;        // the low byte of the QUIET/VERBOSE option field (4 verbose)
  int32_t inputRedirected;
  int32_t volumeReply;    // 140, or the reply to the last volume prompt
  uint32_t operandFailures;
  VdTimer *spinTimer;
  int32_t spinPos;        // 0 to 3
  int32_t rows, cols;
  int64_t quitLook;  // when the keyboard was last looked at for Q (steady milliseconds)
  int32_t *allSucceeded;  // cleared by a failure
  int32_t *commandFlag;
  sessObj *session;
  int32_t last;
  bool unfinishedCounted;  // a stop counted the list's unfinished objects as not backed up
};

// Fills the record for one command; false when a timer could not be made.
bool cgInitBackupStatus(BackupStatsRecord *r, sessObj *session, int32_t *allSucceeded, int32_t *commandFlag);
void cgFreeBackupStatus(BackupStatsRecord *r);
int VdcBackupCallback(int msgType, void *record, void *userData);

// The progress indicator for a percentage and a spinner position:
// "<42%> [ - ]". The percentage is shown as at most 99.
void cgProgressText(uint32_t percent, int position, char *out, size_t size);
