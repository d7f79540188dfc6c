// The action dispatcher and the hub controller.

#include "guiapp.h"
#include "guirc.h"
#include "guiwin.h"
#include "session.h"
#include "sesscntl.h"

#include <cstring>

namespace {

// The size of the node, owner and password copies here, terminator included.
constexpr int kNameCopy = 67;
constexpr int kMsgActForQuestion = 5146, kMsgArchiveDeleteForbidden = 5139;
constexpr uint8_t kArchiveDeleteForbidden = 2;

// Codes for which cgMessage checks the session before it handles them. They are also part of
// startsWork, so they run under the busy mark too.
bool needsSignOn(int code) {
  switch (code) {
  case gcode::kBackup: case gcode::kRestore: case gcode::kArchive: case gcode::kRetrieve:
  case gcode::kArchiveDelete: case gcode::kFsDelete: case gcode::kPolicy: case gcode::kIncremental:
  case gcode::kRestartRestore:
    return true;
  default:
    return false;
  }
}

// Codes that cgMessage handles one at a time under busy_. kCloseHub is not among them, so it is
// still handled while work is running.
bool startsWork(int code) {
  return needsSignOn(code) || code == gcode::kOpenHub || code == gcode::kAccess || code == gcode::kSessionInfo ||
         code == gcode::kChangePassword || code == gcode::kActFor;
}

// The volatile pointer keeps the compiler from dropping these writes, which it could do for a
// buffer that is not read again.
void wipe(char *p, size_t n) {
  volatile char *b = p;
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

}  // namespace

int DcgController::cgMessage(int, intptr_t) { return 0; }

// The hub is owned here; without one the pointer is null and the delete does nothing.
DcgActionController::~DcgActionController() { delete hub_; }

// Returns 1 when the work may go on, 0 without a session or when the user declines. For reading
// work the session's queries are pointed at the chosen node and owner. A backup must run under the
// session's own names, so a differing choice is put back after a question.
int DcgActionController::NodeCheck(bool forBackup) {
  DcgStatObj *st = guiStatObj();
  sessObj *s = st ? st->GetSession() : nullptr;
  if (!s) return 0;
  char node[kNameCopy] = "", owner[kNameCopy] = "";
  st->GetNodeOwner(node, owner);
  if (!forBackup) {
    s->sessSetString(s, sessQueryNode, node);
    s->sessSetString(s, sessQueryOwner, owner);
    return 1;
  }
  const char *ownNode = s->sessGetString(s, sessNodeName);
  const char *ownOwner = s->sessGetString(s, sessOwner);
  // A name the session does not have compares as empty, since strcmp must not be given null.
  if (std::strcmp(node, ownNode ? ownNode : "") == 0 && std::strcmp(owner, ownOwner ? ownOwner : "") == 0) return 1;
  // Declining leaves both the chosen names and the query names as they were.
  if (!guiMessageBox(kMsgActForQuestion, GUI_MB_YESNO)) return 0;
  s->sessSetString(s, sessQueryNode, ownNode);
  s->sessSetString(s, sessQueryOwner, ownOwner);
  st->SetNodeOwner(ownNode, ownOwner);
  return 1;
}

int DcgActionController::cgMessage(int code, intptr_t arg) {
  // Just the low 16 bits count: 0x10005 is handled as code 5.
  code = static_cast<int16_t>(code);
  sessObj *s = guiStatObj() ? guiStatObj()->GetSession() : nullptr;
  // busy_ is set during the check as well, so a starting code that arrives while it runs gets 0 at
  // the test below and does not start a second check.
  if (!busy_ && needsSignOn(code) && s) {
    busy_ = 1;
    const int rc = checkSession(s, 1);
    busy_ = 0;
    if (rc != 0) {
      guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR);
      return rc;
    }
  }
  if (!startsWork(code)) return handle(code, arg);
  if (busy_) return 0;
  busy_ = 1;
  // busy_ must be cleared after this call whatever rc is, or later starting codes would be
  // dropped.
  const int rc = handle(code, arg);
  busy_ = 0;
  return rc;
}

int DcgActionController::handle(int code, intptr_t) {
  sessObj *s = guiStatObj() ? guiStatObj()->GetSession() : nullptr;
  switch (code) {
  case gcode::kOpenHub:
    // Made on first use and kept until kCloseHub or the destructor, so opening again reaches the
    // same hub.
    if (!hub_) hub_ = new DcgHubController(this);
    return hub_->cgMessage(gcode::kShowHub, reinterpret_cast<intptr_t>(owner_));
  case gcode::kCloseHub:
    delete hub_;
    hub_ = nullptr;
    return 0;
  case gcode::kSessionInfo:
    if (s) showSessionInfo(s);
    return 0;
  case gcode::kChangePassword: {
    if (!s) return 0;
    char current[kNameCopy] = "";
    // At most 66 bytes are copied into the zeroed array, so the last byte stays as terminator.
    if (const char *pw = s->sessGetPassword(s)) std::strncpy(current, pw, sizeof current - 1);
    const int rc = changeSessionPassword(s, current, nullptr);
    // The copy of the password does not outlive the change.
    wipe(current, sizeof current);
    if (rc != 0) guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR);
    return rc;
  }
  case gcode::kArchiveDelete:
    if (!NodeCheck(false)) return 0;
    if (s && s->sessGetByte(s, sessServerSetting13) == kArchiveDeleteForbidden)
      guiMessageBox(kMsgArchiveDeleteForbidden, GUI_MB_ERROR);
    return 0;
  case gcode::kRestore:
  case gcode::kRetrieve:
    (void)NodeCheck(false);
    return 0;
  case gcode::kBackup:
  case gcode::kArchive:
  case gcode::kIncremental:
  case gcode::kFsDelete:
  case gcode::kRestartRestore:
    (void)NodeCheck(true);
    return 0;
  default:
    // The work windows and their controllers are not part of this client
    // yet: their codes are taken and nothing opens.
    return 0;
  }
}

// Shows the hub window for kShowHub and hands other codes to the dispatcher, with 0 in place of
// their argument.
int DcgHubController::cgMessage(int code, intptr_t) {
  if (static_cast<int16_t>(code) != gcode::kShowHub) return dispatcher_->cgMessage(code, 0);
  if (normal_) {
    normal_->Show();
  } else {
    DClientApp *app = guiApp();
    auto *view = dynamic_cast<DHubNormalView *>(app->OpenView(app->HubTemplate(), RUNTIME_CLASS(DHubNormalView)));
    // A view that could not be opened and one of another class both end up null here. normal_
    // stays unset, so the next kShowHub tries again.
    if (!view) return 0;
    if (CFrameWnd *f = view->GetParentFrame()) f->SetWindowText(guiGetMessageText(GUI_STR_TITLE));
    view->owner_ = this;
    normal_ = view;
  }
  current_ = normal_;
  return 0;
}
