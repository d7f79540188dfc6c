// What the restore and retrieve controllers need of their windows: the
// selection window, the activity holder that shows a run's progress and
// opens the failed-objects list, the destination dialog, the list of
// interrupted restores, and the set of windows that makes them. The window
// layer implements these; until it registers its set, the controllers are
// not offered. The records the user edits live here too.
#pragma once

#include "guirunctl.h"
#include "reststat.h"
#include "vdrc.h"

#include <cstdint>
#include <vector>

class DcgController;
class DcgDateTime;
class DTreeDataSource;

// The user's restore choices (the options dialog edits a copy).
struct DcgRestoreOptions {
  uint32_t runKind;            // 5 restore, 6 retrieve
  uint32_t forcedMask;         // 0x8, 0x10, 0x200, 0x400: fixed by the server (below)
  uint32_t filesOnly;
  uint32_t dirsOnly;
  uint32_t firstChoice;
  uint32_t replaceYes;
  uint32_t replacePrompt;
  uint32_t replaceAll;
  uint32_t ifNewer;
  uint32_t skipNtPermissions;
  uint32_t skipNtSecurityCrc;
};
constexpr uint32_t GUI_FORCED_SKIPNTPERM = 0x8, GUI_FORCED_SKIPNTCRC = 0x10, GUI_FORCED_REPLACE = 0x200,
                   GUI_FORCED_IFNEWER = 0x400;

// Where restored objects go (the destination dialog edits it in place).
struct DcgRestoreDestination {
  int32_t runKind;       // 5 restore, 6 retrieve
  int32_t inPlace;       // 1: each object where it was backed up from
  char path[1025];       // the chosen directory, no trailing backslash
  int32_t completePath;
  int32_t subtreePath;
  int32_t flatten;
  int32_t noBase;
  int32_t labelVariant;
};

// REPLACE (1 to 4) from the options' three replace fields, and back.
int guiReplaceFromOptions(const DcgRestoreOptions &options);
void guiReplaceToOptions(int replace, DcgRestoreOptions *options);
// PRESERVEPATH of a run from the destination; singleDirectory: exactly one
// item is selected and it is a directory.
int guiPreservePath(const DcgRestoreDestination &destination, bool singleDirectory);

class DcgRestoreWindow : public DcgRunWindow {
 public:
  // The model to show; filled 1 when the window showed one before.
  virtual void cgSetDataModel(DTreeDataSource *model, int filled) = 0;
  virtual void cgResetPanes() = 0;
  // The options record the window's options dialog edits (the controller's own).
  virtual void cgSetChoices(DcgRestoreOptions *options) = 0;
  // The point in time: the date, the flag the window sets, and whether the
  // server offers it (restore window only).
  virtual void cgSetPointInTime(DcgDateTime *, int *, int) {}
};

// The activity holder: the progress windows of a run.
class DcgRestoreHolder : public DcgRestoreDisplayTarget, public DcgRunHolder {
 public:
  // Shows the restore progress window over the selection window (null: over
  // the hub, for a restart).
  virtual void cgShowRestoreProgress(DcgRestoreWindow *owner) = 0;
  virtual void cgRunEnded() = 0;
  // Closes the failed-objects list it opened (its window sends 3900 as it
  // goes).
  virtual void cgCloseFailedList() = 0;
};

// One row of the interrupted-restore list.
struct DcgRestartRow {
  uint32_t index;           // of the entry in the server's list
  const char *owner;
  uint32_t replaceText, pathText, subdirText;  // message numbers
  const char *source, *destination;
  ServerDate started;
};
// Answers of the interrupted-restore list.
constexpr int GUI_RESTART_CHOSEN = 0, GUI_RESTART_DELETE = GUI_RC_DELETE_CHOSEN,
              GUI_RESTART_CANCELLED = RC_FINISHED;

class DcgRestoreWindows {
 public:
  virtual ~DcgRestoreWindows() = default;
  // The selection window of model kind 5 (restore) or 6 (retrieve).
  virtual DcgRestoreWindow *cgOpenRestoreWindow(int modelKind, DcgController *controller) = 0;
  virtual DcgRestoreHolder *cgNewHolder(DcgController *controller) = 0;
  virtual void cgEstimate(DcgRestoreWindow *owner, DTreeDataSource *model) = 0;
  // 0 with the record updated, 101 cancelled (record unchanged).
  virtual int cgRunDestinationDialog(DcgRestoreDestination *destination) = 0;
  // GUI_RESTART_CHOSEN or GUI_RESTART_DELETE with the row's index, or
  // GUI_RESTART_CANCELLED.
  virtual int cgChooseRestartable(const std::vector<DcgRestartRow> &rows, uint32_t *index) = 0;
};

void guiSetRestoreWindows(DcgRestoreWindows *windows);
DcgRestoreWindows *guiRestoreWindows();
