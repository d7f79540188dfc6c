// The status object and the wait cursor of the graphical client, and the
// application object as the windows and controllers reach it.

#include "guictl.h"

#include <cstdio>

namespace {

constexpr int kNameCopy = 67;

DcgStatObj *g_stat = nullptr;
DWaitCursor *g_wait = nullptr;

}  // namespace

DClientAppBase *guiApp() { return dynamic_cast<DClientAppBase *>(AfxGetApp()); }
DcgStatObj *guiStatObj() { return g_stat; }
DWaitCursor *guiWaitCursor() { return g_wait; }

void guiSetStatus(DcgStatObj *stat, DWaitCursor *wait) {
  g_stat = stat;
  g_wait = wait;
}

// ------------------------------------------------ status and wait cursor

void DcgStatObj::SetNodeOwner(const char *node, const char *owner) {
  node_ = node ? node : "";
  owner_ = owner ? owner : "";
}

void DcgStatObj::GetNodeOwner(char *node, char *owner) const {
  if (node) std::snprintf(node, kNameCopy, "%s", node_.c_str());
  if (owner) std::snprintf(owner, kNameCopy, "%s", owner_.c_str());
}

void DWaitCursor::Set(int on) {
  CWinApp *app = AfxGetApp();
  if (on && !on_) {
    app->BeginWaitCursor();
    on_ = 1;
  } else if (on) {
    app->RestoreWaitCursor();
  } else if (on_) {
    app->EndWaitCursor();
    on_ = 0;
  }
}

