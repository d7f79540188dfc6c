// The document templates of the work windows and the window set the
// backup, archive and archive-delete controllers open them through.

#include "workwin.h"

#include "activwin.h"
#include "adelwin.h"
#include "archwin.h"
#include "estdlg.h"
#include "failview.h"
#include "guibackw.h"
#include "guitree.h"

namespace {

// The frames take their title from the window they hold; the archive and
// archive-delete windows have menus of their own.
constexpr UINT kFrameResource = 140, kArchiveResource = 188, kArchiveDeleteResource = 3080;

// Indexed by GuiWorkTemplate and null until guiInstallWorkWindows fills it. Once added, the
// templates belong to the application's document manager, so the table only points to them and
// frees nothing.
CDocTemplate *g_templates[GUI_TMPL_COUNT] = {};

// Turns a model kind into the matching window. It holds no state, so the single instance below
// serves all controllers.
class DcgWindowSet : public DcgWorkWindows {
 public:
  DcgSelectionWindow *cgOpenSelection(int modelKind, DcgController *controller) override {
    auto *main = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
    // The active child frame becomes the owner; it is null when the main window is not an MDI
    // frame or no child is open.
    CWnd *owner = main ? main->MDIGetActive() : nullptr;
    if (modelKind == GUI_MODEL_ARCHIVE || modelKind == GUI_MODEL_ARCHIVE_DELETE) {
      DSelectionForm *window = modelKind == GUI_MODEL_ARCHIVE
                                   ? static_cast<DSelectionForm *>(cgOpenArchiveWindow(owner))
                                   : cgOpenArchiveDeleteWindow(owner);
      // Opening may bring forward a window that already exists, and that one is handed to the new
      // controller too.
      if (window) window->controller = controller;
      return window;
    }
    if (modelKind == GUI_MODEL_BACKUP) {
      DBackupByTree *window = cgOpenBackupWindow(owner);
      if (window) window->controller = controller;
      return window;
    }
    return nullptr;
  }
  // Must name the same kinds that cgOpenSelection can open; for others that method returns null.
  int cgOffersSelection(int modelKind) override {
    return modelKind == GUI_MODEL_ARCHIVE || modelKind == GUI_MODEL_ARCHIVE_DELETE || modelKind == GUI_MODEL_BACKUP
               ? 1
               : 0;
  }
  // The set keeps no pointer to the new holder and never deletes it.
  DcgProgressHolder *cgNewHolder(DcgController *controller) override {
    return new DcgActivityController(controller);
  }
  void cgEstimate(DcgSelectionWindow *owner, DTreeDataSource *model) override {
    // DcgSelectionWindow is not derived from CWnd, so this is a cast across to the other base of
    // the form; it gives null for an owner that is not a window.
    cgRunEstimationDialog(dynamic_cast<CWnd *>(owner), model);
  }
};

DcgWindowSet g_set;

}  // namespace

CDocTemplate *guiWorkTemplate(int which) {
  // GUI_TMPL_COUNT is 4, so 0 to 3 reach the table, while -1 or 4 gives null.
  return which >= 0 && which < GUI_TMPL_COUNT ? g_templates[which] : nullptr;
}

DcgWorkWindows *guiWorkWindowSet() { return &g_set; }

void guiInstallWorkWindows(CWinApp *app) {
  // Slot 0 is GUI_TMPL_ACTIVITY_LOW and doubles as the mark that installation is done, so a second
  // call adds no duplicate templates.
  if (g_templates[0]) return;
  const CRuntimeClass *doc = RUNTIME_CLASS(DBaseDocument);
  g_templates[GUI_TMPL_ACTIVITY_LOW] =
      new CMultiDocTemplate(kFrameResource, doc, RUNTIME_CLASS(DActivityFrame), RUNTIME_CLASS(DActivityLow));
  g_templates[GUI_TMPL_ACTIVITY_HIGH] =
      new CMultiDocTemplate(kFrameResource, doc, RUNTIME_CLASS(DActivityFrame), RUNTIME_CLASS(DActivityHigh));
  g_templates[GUI_TMPL_ARCHIVE_DELETE] = new CMultiDocTemplate(
      kArchiveDeleteResource, doc, RUNTIME_CLASS(DChildArchiveDeleteTreeFrame), RUNTIME_CLASS(DArchiveDeleteByTree));
  g_templates[GUI_TMPL_ARCHIVE] = new CMultiDocTemplate(kArchiveResource, doc, RUNTIME_CLASS(DChildArchiveTreeFrame),
                                                        RUNTIME_CLASS(DArchiveByTree));
  app->AddDocTemplate(g_templates[GUI_TMPL_ACTIVITY_LOW]);
  app->AddDocTemplate(g_templates[GUI_TMPL_ACTIVITY_HIGH]);
  // This call makes and adds its own template, which is why no AddDocTemplate goes with it. Its
  // place between the others sets its position in the application's list.
  guiFailedListTemplate(app);
  app->AddDocTemplate(g_templates[GUI_TMPL_ARCHIVE_DELETE]);
  app->AddDocTemplate(g_templates[GUI_TMPL_ARCHIVE]);
  // Registered last, so controllers receive the set only when the templates its windows need
  // exist.
  guiSetWorkWindows(&g_set);
}
