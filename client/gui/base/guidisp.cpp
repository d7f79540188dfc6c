// The action dispatcher and the hub controller.

#include "guictl.h"
#include "guirc.h"
#include "guiwin.h"
#include "session.h"
#include "sesscntl.h"
#include "vdmsgnum.h"

#include <cstring>

namespace {

// Turns action codes into open controllers and window changes. DcgActionController::cgMessage
// first frees controllers closed earlier; dispatch then checks the session where the action asks
// for it, and handle finds the code in kActions, kClosed or a switch. startWork follows the
// action's row, makes or reuses the controller kept in work_ for that kind, and sends it the open
// code. Factories must be registered before the first action that needs them, or the user is told
// the command is not available. The hub controller shows the hub window and hands other codes back
// to the dispatcher.
constexpr int kNameCopy = 67;
constexpr uint8_t kArchiveDeleteForbidden = 2;
constexpr int kNothingStarted = -1;

enum NodeCheckKind { kNoCheck, kForQuery, kForBackup };
// When the hub's view is hidden around the open code.
enum HubMove { kHideAfter, kHideBefore, kHideOnZero, kHideBeforeShowOnNothing, kKeepHub, kOneShot };

// One action code: whether it signs on first, the node check, the
// controller kind, the code the controller gets, how the hub moves, and the
// name the user sees when the kind is not part of this client.
struct ActionRow {
  int code;
  // A session check that fails ends the action before any node check or controller.
  bool signOn;
  NodeCheckKind check;
  // Index into work_ and g_factories. Codes with the same kind share one controller, as kBackup
  // and kIncremental do.
  int kind;
  int openCode;
  // Besides the hub, this decides lifetime: a kOneShot controller is never kept in work_.
  HubMove hub;
  const char *name;
};

constexpr ActionRow kActions[] = {
    {gcode::kBackup, true, kForBackup, GUI_WORK_BACKUP, gcode::kOpenBackup, kHideAfter, "Backup"},
    {gcode::kIncremental, true, kForBackup, GUI_WORK_BACKUP, gcode::kRunIncremental, kHideBefore, "Incremental"},
    {gcode::kRestore, true, kForQuery, GUI_WORK_RESTORE, gcode::kOpenWindow, kHideAfter, "Restore"},
    {gcode::kRestartRestore, true, kForBackup, GUI_WORK_RESTORE, gcode::kRestartRestore, kHideBeforeShowOnNothing,
     "Restartable Restores"},
    {gcode::kArchive, true, kForBackup, GUI_WORK_ARCHIVE, gcode::kOpenArchive, kHideOnZero, "Archive"},
    {gcode::kRetrieve, true, kForQuery, GUI_WORK_RETRIEVE, gcode::kOpenWindow, kHideAfter, "Retrieve"},
    {gcode::kArchiveDelete, true, kForQuery, GUI_WORK_ARCHIVE_DELETE, gcode::kOpenWindow, kHideAfter,
     "Delete Archive Data"},
    {gcode::kAccess, false, kNoCheck, GUI_WORK_ACCESS, gcode::kOpenAccess, kKeepHub, "Access Another User"},
    {gcode::kActFor, false, kNoCheck, GUI_WORK_ACCESS, gcode::kChooseNode, kKeepHub, "Node Access List"},
    {gcode::kFsDelete, true, kForBackup, GUI_WORK_FSDELETE, gcode::kOpenWindow, kOneShot, "Delete Filespaces"},
    {gcode::kPolicy, true, kNoCheck, GUI_WORK_POLICY, gcode::kOpenWindow, kKeepHub, "Policy Information"},
};

// A window-closed code: the controller kind it ends and whether the hub
// comes back.
struct ClosedRow {
  int code;
  int kind;
  // False for the kinds whose actions use kKeepHub: their start never hid the hub, so there is
  // nothing to bring back.
  bool showHub;
};
// GUI_WORK_FSDELETE has no row because its controller is already deleted when startWork returns.
constexpr ClosedRow kClosed[] = {
    {gcode::kBackupClosed, GUI_WORK_BACKUP, true},   {gcode::kRestoreClosed, GUI_WORK_RESTORE, true},
    {gcode::kArchiveClosed, GUI_WORK_ARCHIVE, true}, {gcode::kRetrieveClosed, GUI_WORK_RETRIEVE, true},
    {gcode::kArchiveDeleteClosed, GUI_WORK_ARCHIVE_DELETE, true},
    {gcode::kAccessClosed, GUI_WORK_ACCESS, false},  {gcode::kPolicyClosed, GUI_WORK_POLICY, false},
};

const ActionRow *actionOf(int code) {
  for (const ActionRow &r : kActions)
    if (r.code == code) return &r;
  return nullptr;
}

// These codes are refused while busy_ is set. Closed codes and kCloseHub are not among them, so a
// running action can still report that a window has closed.
bool startsWork(int code) {
  return actionOf(code) || code == gcode::kOpenHub || code == gcode::kSessionInfo ||
         code == gcode::kChangePassword;
}

// The volatile writes keep the compiler from dropping the clearing of a buffer that is not read
// again.
void wipe(char *p, size_t n) {
  volatile char *b = p;
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

GuiControllerFactory g_factories[GUI_WORK_KINDS] = {};

}  // namespace

void guiRegisterController(int kind, GuiControllerFactory factory) {
  if (kind >= 0 && kind < GUI_WORK_KINDS) g_factories[kind] = factory;
}

// Null for a kind out of range or without a factory; startWork answers that with a message box.
// The caller owns the controller.
DcgController *guiMakeController(int kind, DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                 sessObj *session) {
  if (kind < 0 || kind >= GUI_WORK_KINDS || !g_factories[kind]) return nullptr;
  return g_factories[kind](dispatcher, owner, hubView, session);
}

int DcgController::cgMessage(int, intptr_t) { return 0; }

// The work controllers were given the hub's view when made, so they are deleted while the hub
// still exists.
DcgActionController::~DcgActionController() {
  deleteClosed();
  for (DcgController *&c : work_) {
    delete c;
    c = nullptr;
  }
  delete hub_;
}

void DcgActionController::deleteClosed() {
  std::vector<DcgController *> closed;
  // The list is emptied before the first delete, so a destructor that closes more work adds to a
  // fresh list and cannot disturb the loop.
  closed.swap(closed_);
  for (DcgController *c : closed) delete c;
}

// Returns 1 to go on and 0 to stop. A query copies the node and owner chosen in the status object
// into the session. A backup must run as the session's own node: if another is chosen the user is
// asked, and a yes puts both the session and the status object back to the own names.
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
  if (std::strcmp(node, ownNode ? ownNode : "") == 0 && std::strcmp(owner, ownOwner ? ownOwner : "") == 0) return 1;
  if (!guiMessageBox(MSG_5146_YOU_ARE_ACTING_FOR, GUI_MB_YESNO)) return 0;
  s->sessSetString(s, sessQueryNode, ownNode);
  s->sessSetString(s, sessQueryOwner, ownOwner);
  st->SetNodeOwner(ownNode, ownOwner);
  return 1;
}

int DcgActionController::cgMessage(int code, intptr_t arg) {
  // Only the outermost call frees closed controllers. A controller that reports its own closing is
  // still running further up the stack, so it waits in closed_ until the next outermost call or
  // the destructor.
  if (depth_ == 0) deleteClosed();
  ++depth_;
  const int rc = dispatch(code, arg);
  --depth_;
  return rc;
}

int DcgActionController::dispatch(int code, intptr_t arg) {
  // Only the low 16 bits count, as a signed value: 0x10005 is handled as 5.
  code = static_cast<int16_t>(code);
  sessObj *s = guiStatObj() ? guiStatObj()->GetSession() : nullptr;
  const ActionRow *row = actionOf(code);
  if (!busy_ && row && row->signOn && s) {
    // Set during the check too, so a starting code that arrives meanwhile returns 0 instead of
    // beginning a second action.
    busy_ = 1;
    const int rc = checkSession(s, 1);
    busy_ = 0;
    if (rc != 0) {
      guiRcMessageBox(rc);
      return rc;
    }
  }
  if (!startsWork(code)) return handle(code, arg);
  // Refused without a message; the caller sees the same 0 as from an action that ended normally.
  if (busy_) return 0;
  busy_ = 1;
  const int rc = handle(code, arg);
  busy_ = 0;
  return rc;
}

void DcgActionController::showHub() {
  if (DBaseWindow *v = hub_ ? hub_->CurrentView() : nullptr) v->Show();
}

void DcgActionController::hideHub() {
  if (DBaseWindow *v = hub_ ? hub_->CurrentView() : nullptr) v->Hide();
}

// Moves the controller to closed_ rather than deleting it. The empty slot makes the next start of
// this kind build a new one.
void DcgActionController::closeWork(int kind, bool showAgain) {
  if (work_[kind]) closed_.push_back(work_[kind]);
  work_[kind] = nullptr;
  if (showAgain) showHub();
}

// The code must be in kActions, since the row is used without a test; handle makes sure of that.
int DcgActionController::startWork(int code) {
  const ActionRow &row = *actionOf(code);
  sessObj *s = guiStatObj() ? guiStatObj()->GetSession() : nullptr;
  if (row.check != kNoCheck && !NodeCheck(row.check == kForBackup)) return 0;
  if (code == gcode::kArchiveDelete && s && s->sessGetByte(s, sessArchiveDelete) == kArchiveDeleteForbidden) {
    guiMessageBox(MSG_5139_SERVER_DOES_NOT_ALLOW, GUI_MB_ERROR);
    return 0;
  }
  DBaseWindow *hubView = hub_ ? hub_->CurrentView() : nullptr;
  const bool session = row.kind != GUI_WORK_ACCESS;
  // A controller already open for this kind is reused and simply receives the open code again.
  DcgController *c = row.hub == kOneShot ? nullptr : work_[row.kind];
  if (!c) c = guiMakeController(row.kind, this, owner_, hubView, session ? s : nullptr);
  if (!c) {
    guiMessageBox(MSG_11997_COMMAND_IS_NOT_AVAILABLE, GUI_MB_INFO, nullptr, row.name);
    return 0;
  }
  if (row.hub == kOneShot) {
    const int rc = c->cgMessage(row.openCode, 0);
    delete c;
    return rc;
  }
  // Stored before the open code is sent, so a closed code arriving during that call finds the
  // controller and moves it to closed_. It stays alive until this call has returned.
  work_[row.kind] = c;
  if (row.hub == kHideBefore || row.hub == kHideBeforeShowOnNothing) hideHub();
  const int rc = c->cgMessage(row.openCode, 0);
  if (row.hub == kHideAfter || (row.hub == kHideOnZero && rc == 0)) hideHub();
  // The hub was hidden in advance, so an answer of -1 must bring it back or the user is left
  // without a window.
  if (row.hub == kHideBeforeShowOnNothing && rc == kNothingStarted) showHub();
  return rc;
}

int DcgActionController::handle(int code, intptr_t) {
  sessObj *s = guiStatObj() ? guiStatObj()->GetSession() : nullptr;
  if (actionOf(code)) return startWork(code);
  for (const ClosedRow &r : kClosed)
    if (r.code == code) {
      closeWork(r.kind, r.showHub);
      return 0;
    }
  switch (code) {
  case gcode::kOpenHub:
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
    // At most 66 characters are copied; the buffer starts zeroed, so the last byte remains the
    // terminator.
    if (const char *pw = s->sessGetPassword(s)) std::strncpy(current, pw, sizeof current - 1);
    const int rc = changeSessionPassword(s, current, nullptr);
    // The copy of the password does not outlive the change.
    wipe(current, sizeof current);
    if (rc != 0) guiRcMessageBox(rc);
    return rc;
  }
  default:
    return 0;
  }
}

int DcgHubController::cgMessage(int code, intptr_t) {
  if (static_cast<int16_t>(code) != gcode::kShowHub) return dispatcher_->cgMessage(code, 0);
  if (normal_) {
    normal_->Show();
  } else {
    DClientAppBase *app = guiApp();
    // When no view of this type comes back, normal_ stays null and the next kShowHub tries to open
    // one again.
    auto *view = dynamic_cast<DHubNormalView *>(app->OpenView(app->HubTemplate(), RUNTIME_CLASS(DHubNormalView)));
    if (!view) return 0;
    if (CFrameWnd *f = view->GetParentFrame()) f->SetWindowText(guiGetMessageText(GUI_STR_TITLE));
    view->owner_ = this;
    normal_ = view;
  }
  current_ = normal_;
  return 0;
}
