// The retrieve controller: the retrieve selection window with its archive
// model (descriptions, file spaces, folders and files) and the retrieve run
// of the selected objects to where they came from or to a chosen folder.
// It is the restore run without versions, point in time, no-query restore
// or restart. Owns the model, the records and, for one run, the holder and
// the statistics.
#pragma once

#include "restcont.h"

class DcgRetrieveController : public DcgRestoreRunBase {
 public:
  DcgRetrieveController(DcgActionController *dispatcher, sessObj *session);
  int cgMessage(int code, intptr_t arg) override;
  DServerTreeData *Model() const { return model_; }

 protected:
  void itemDescription(TreeNode item, char *text, size_t size) override;

 private:
  int open();
  int fill();
  int retrieveSelection();
};

DcgController *guiNewRetrieveController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                        sessObj *session);
