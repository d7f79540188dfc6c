// The console client's restore progress display: the restore status
// callback the restore and retrieve front ends give the engine. It counts
// restored and failed objects into the command's statistics, prints one
// line per object and a moving percentage in verbose mode, asks the
// questions the engine raises and lets the user stop with Q Q.
#pragma once

#include "numutils.h"
#include "restore.h"
#include "vdtimer.h"
#include "veqnls.h"

#include <cstdint>

struct RestoreProgress {
  char title[40];        // the run's name, for the start and finish lines
  Num64 objectSize;      // size of the object being restored
  Num64 objectBytes;     // how much of it arrived
  uint16_t spinner;      // 0 to 3
  VdTimer *progressTimer;
  int64_t quitLook;  // when the keyboard was last looked at for Q (steady milliseconds)
  int32_t verbose;       // the QUIET/VERBOSE word at the start of the run (4 verbose)
  // Whether standard output and input are the console, asked once at the
  // start of the run: the callback runs for every object and data verb.
  bool outputRedirected;
  bool inputRedirected;
  // Read once per run rather than for every object: the verb of the object
  // lines ("Restoring"), and the source file space's name as the table
  // names it for the file space id shownFsId (empty: not read yet).
  char verb[64];
  uint32_t shownFsId;
  char shownFs[1025];
  // The object lines' messages ("Restoring" with and without a target)
  // and the outcome that ends them, kept once a run (linesKept) so that
  // each object's line is its pieces and names appended.
  bool linesKept;
  NlKeptMsg line, lineTo, done;
  // A full disk ended the run where nobody could answer: said once, at the
  // object, so the run's end does not say it again.
  bool diskFullSaid;
};

void cgInitRestoreStatus(RestoreProgress *p);
// Frees the timers a run left (the finish message frees them too).
void cgFreeRestoreStatus(RestoreProgress *p);
int vdcRestoreStatusCallback(int type, RestoreStatus *status, void *progress, int32_t rc, Num64 value,
                             double seconds, int32_t mode);
