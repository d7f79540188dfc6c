// What the backup, archive and archive-delete controllers need of their
// windows: the selection window, the activity holder that shows a run's
// progress and opens the failed-objects list, and the set of windows that
// makes them. The window layer implements these; until it registers its
// set, the controllers are not offered.
#pragma once

#include "backstat.h"
#include "guirunctl.h"

#include <cstdint>

struct sessObj;
class DcgController;
class DcgEstimate;
class DTreeDataSource;
struct DcgBackupChoices;
struct DcgArchiveChoices;

class DcgSelectionWindow : public DcgRunWindow {
 public:
  virtual void cgSetModel(DTreeDataSource *model) = 0;
  // The backup window's choices, given by value and taken back before a run.
  virtual void cgSetBackupChoices(const DcgBackupChoices &) {}
  virtual void cgGetBackupChoices(DcgBackupChoices *) {}
  // The archive window's choices, likewise.
  virtual void cgSetArchiveChoices(const DcgArchiveChoices &) {}
  virtual void cgGetArchiveChoices(DcgArchiveChoices *) {}
};

// The activity holder: the progress windows of a run.
class DcgProgressHolder : public DcgBackupDisplayTarget, public DcgRunHolder {
 public:
  // Shows the backup progress (mode 1) for the selection window.
  virtual void cgShowBackupProgress(DcgSelectionWindow *owner) = 0;
  virtual void cgRunEnded() = 0;
};

class DcgWorkWindows {
 public:
  virtual ~DcgWorkWindows() = default;
  // The selection window of a model kind (backup, archive, archive delete).
  virtual DcgSelectionWindow *cgOpenSelection(int modelKind, DcgController *controller) = 0;
  virtual DcgProgressHolder *cgNewHolder(DcgController *controller) = 0;
  // The estimation dialog over the model's selection.
  virtual void cgEstimate(DcgSelectionWindow *owner, DTreeDataSource *model) = 0;
  // 1 when the selection window of the model kind can be opened; the
  // controller of a kind without its window is not offered.
  virtual int cgOffersSelection(int) { return 1; }
};

void guiSetWorkWindows(DcgWorkWindows *windows);
DcgWorkWindows *guiWorkWindows();

// The start of a backup-side run's display, the one way every backup-side
// controller begins a run: the holder (made through the work windows when
// there is none yet) shows the backup progress over the window (null: over
// the hub), and new statistics of the run kind, with the estimate that
// learns from them (if any), start and report to the holder, or to
// noHolder when none could be made. The caller owns the statistics.
DcgBackupStats *guiStartBackupRun(DcgController *controller, sessObj *session, int runKind,
                                  DcgSelectionWindow *window, DcgProgressHolder **holder, DcgEstimate *estimate,
                                  DcgBackupDisplayTarget *noHolder);
// The end of a backup-side run's display: the statistics detached from the
// holder and freed, then the holder freed; both left null.
void guiEndBackupRun(DcgBackupStats **stats, DcgProgressHolder **holder);
// Shows the backup progress over the window, making the holder first when
// there is none; the holder, or null when none can be made.
DcgProgressHolder *guiShowBackupHolder(DcgController *controller, DcgSelectionWindow *window,
                                       DcgProgressHolder **holder);
