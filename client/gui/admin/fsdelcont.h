// The file-space delete controller: shows the signed-on node's file spaces
// on the server in a modal window and deletes the ones the user selected,
// each only after its own Yes. It lives for one run of that window and owns
// the window's data model.
#pragma once

#include "guictl.h"

class DServerTreeData;
class DcgFilespaceDeleteController;

// Codes of the controller: show the window, delete the selection.
constexpr int GUI_CODE_SHOW_FILESPACES = 3600, GUI_CODE_DELETE_SELECTED = 3601;

// The file-space delete window, run modally: it shows the model and sends
// GUI_CODE_DELETE_SELECTED to the controller for its Delete button; its
// result is the controller's. The window installs it; until then the
// action says the command is not available.
typedef int (*GuiFsDeleteDialog)(DcgFilespaceDeleteController *controller, DServerTreeData *model, CWinApp *owner,
                                 DBaseWindow *hubView);
void guiSetFsDeleteDialog(GuiFsDeleteDialog dialog);

class DcgFilespaceDeleteController : public DcgController {
 public:
  DcgFilespaceDeleteController(DcgActionController * /*dispatcher*/, CWinApp *owner, DBaseWindow *hubView,
                               sessObj *session)
      : owner_(owner), hubView_(hubView), session_(session) {}
  ~DcgFilespaceDeleteController() override;
  // 3600 cgShowFilespaces, 3601 cgDeleteSelected.
  int cgMessage(int code, intptr_t arg) override;
  virtual int cgShowFilespaces();
  virtual int cgDeleteSelected();
  DServerTreeData *Model() const { return model_; }

 private:
  CWinApp *owner_;
  DBaseWindow *hubView_;
  sessObj *session_;
  DServerTreeData *model_ = nullptr;
};

DcgController *guiNewFsDeleteController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                        sessObj *session);
