// The file-space delete controller (see fsdelcont.h).

#include "fsdelcont.h"

#include "corrtabs.h"
#include "cufs.h"
#include "fmname.h"
#include "guirc.h"
#include "guiutil.h"
#include "guisrc.h"
#include "sesscntl.h"
#include "session.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <memory>

namespace {

// Deletes the file space with every object in it.
constexpr uint8_t kDeleteWholeFileSpace = 1;

// Null until guiSetFsDeleteDialog runs; cgShowFilespaces tests it before it touches the session.
GuiFsDeleteDialog g_dialog = nullptr;

// The wait cursor for one step; nothing when the application has none.
class WaitScope {
 public:
  WaitScope() {
    if (DWaitCursor *w = guiWaitCursor()) w->Set(1);
  }
  ~WaitScope() {
    if (DWaitCursor *w = guiWaitCursor()) w->Set(0);
  }
  // A copy would switch the cursor off a second time when it was destroyed, possibly while the
  // first scope still runs.
  WaitScope(const WaitScope &) = delete;
  WaitScope &operator=(const WaitScope &) = delete;
};


}  // namespace

void guiSetFsDeleteDialog(GuiFsDeleteDialog dialog) { g_dialog = dialog; }

DcgFilespaceDeleteController::~DcgFilespaceDeleteController() { delete model_; }

// The results of both steps are dropped: the sender gets 0 even after a failure, which the step
// has already shown to the user. Other codes, such as the frame's close request 3602, do nothing.
int DcgFilespaceDeleteController::cgMessage(int code, intptr_t) {
  if (code == GUI_CODE_SHOW_FILESPACES) cgShowFilespaces();
  else if (code == GUI_CODE_DELETE_SELECTED) cgDeleteSelected();
  return 0;
}

int DcgFilespaceDeleteController::cgShowFilespaces() {
  if (!g_dialog) {
    guiMessageBox(MSG_11997_COMMAND_IS_NOT_AVAILABLE, GUI_MB_INFO, nullptr, "Delete Filespaces");
    return 0;
  }
  {
    // This scope closes before the dialog runs, so the modal window does not come up under a wait
    // cursor.
    WaitScope wait;
    const int rc = session_ ? checkSession(session_, 0) : RC_NO_MEMORY;
    if (rc != 0) {
      guiRcMessageBox(rc);
      return rc;
    }
    // Each showing builds a new tree, so ticks from an earlier run cannot carry over.
    delete model_;
    model_ = new DServerTreeData(session_, GUI_MODEL_FS_DELETE);
    const char *node = session_->sessGetString(session_, sessNodeName);
    TreeNode root = model_->cgAddSibling(nullptr, model_->cgNewNodeItem(node ? node : "", 0));
    if (root) {
      model_->cgExpand(root, 0, 0);
      model_->cgSetExpanded(root, 1);
      // A file space is deleted whole: it is never opened.
      for (TreeNode fs = model_->cgGetFirstChild(root); fs; fs = model_->cgGetNext(fs))
        model_->cgSetHasChildren(fs, 0);
    }
  }
  return g_dialog(this, model_, owner_, hubView_);
}

int DcgFilespaceDeleteController::cgDeleteSelected() {
  if (!model_) return 0;
  {
    WaitScope wait;
    // The session is checked again because the window may have stood open for a long time since
    // cgShowFilespaces.
    const int rc = session_ ? checkSession(session_, 0) : RC_NO_MEMORY;
    if (rc != 0) {
      guiRcMessageBox(rc);
      return rc;
    }
  }
  GuiSpecPtr spec(fmNewFileSpec("", "", ""));
  if (!spec) {
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return RC_NO_MEMORY;
  }
  ctObject *table = model_->cgGetServerTable();
  model_->cgPrepareRun();
  TreeNode n = nullptr;
  int more = model_->cgNextSelected(&n, 0);
  // The node item is ticked along with its file spaces when the whole tree is selected. It is
  // stepped over here, so a selection of the node alone ends in the "select file spaces" message.
  if (more && model_->cgGetItemKind(n) == GUI_ITEM_NODE) more = model_->cgNextSelected(&n, 0);
  if (!more) {
    guiMessageBox(MSG_5130_SELECT_FILE_SPACES_TO, GUI_MB_ERROR);
    return 0;
  }
  for (; more; more = model_->cgNextSelected(&n, 0)) {
    if (model_->cgGetItemKind(n) != GUI_ITEM_FILESPACE) continue;
    void *entry = nullptr;
    uint8_t kind = 0;
    // The one spec is refilled for each item; an item that yields none is passed over without a
    // message.
    if (model_->cgMakeFileSpec(n, spec.get(), &kind, &entry) != 0) continue;
    auto *e = static_cast<corrEntry *>(entry);
    const int32_t fsID = e && table ? table->ctGetFsID(table, e) : 0;
    const char *name = model_->cgGetItemName(n);
    // A No ends the whole run, not just this item. With three ticked and the answers Yes, No, the
    // first is already deleted, the second is kept and the third is not asked about.
    if (!guiMessageBox(MSG_5142_DELETE_FILE_SPACE_WITH, GUI_MB_YESNO_DEFAULT_NO, nullptr, name)) {
      guiMessageBox(MSG_5132_DELETION_WAS_STOPPED, GUI_MB_INFO);
      return 0;
    }
    int rc;
    {
      // The scope covers the server call alone, so the result messages below appear with the
      // normal cursor.
      WaitScope wait;
      rc = cuFSDel(session_, fsID, kDeleteWholeFileSpace);
    }
    // A failed deletion is reported and the loop goes on to the next ticked file space.
    if (rc == 0) guiMessageBox(MSG_5133_FILE_SPACE_WAS_DELETED, GUI_MB_INFO, nullptr, name);
    else if (rc == RC_FSDEL_NOT_ALLOWED) guiMessageBox(MSG_5134_SERVER_DOES_NOT_ALLOW, GUI_MB_ERROR);
    else guiRcMessageBox(rc);
  }
  return 0;
}

DcgController *guiNewFsDeleteController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                        sessObj *session) {
  return new DcgFilespaceDeleteController(dispatcher, owner, hubView, session);
}
