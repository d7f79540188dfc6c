// The graphical client's base that every window and controller reaches:
// the status object and the wait cursor, the controllers' base with the
// action codes, the registry of work controllers, the action dispatcher and
// the hub controller, and the services of the application object (opening
// a view, the profile, the hub's template, the single exit path).
#pragma once

#include "afxwin.h"

#include <cstdint>
#include <string>
#include <vector>

struct sessObj;
class BaseDataClass;
class DcgHubController;
class DBaseWindow;

// The session and the node and owner the user acts for.
class DcgStatObj {
 public:
  void SetSession(sessObj *s) { session_ = s; }
  sessObj *GetSession() const { return session_; }
  void SetNodeOwner(const char *node, const char *owner);
  // Copies out (67 bytes each at most), empty texts for missing ones.
  void GetNodeOwner(char *node, char *owner) const;

 private:
  sessObj *session_ = nullptr;
  std::string node_, owner_;
};

// The wait cursor, on or off without nesting; the busy marker keeps it on
// while a long tree operation runs.
class DWaitCursor {
 public:
  void Set(int on);
  void Restore() { Set(busy_ != 0); }
  intptr_t GetOwner() const { return busy_; }
  void SetOwner(intptr_t v) { busy_ = v; }
  int IsOn() const { return on_; }

 private:
  intptr_t busy_ = 0;
  int on_ = 0;
};

DcgStatObj *guiStatObj();
DWaitCursor *guiWaitCursor();
// The start-up hands over the two once it made them, and takes them back
// (null, null) before it ends them.
void guiSetStatus(DcgStatObj *stat, DWaitCursor *wait);

// Every controller: a code and an argument in, 0 (handled), a return code
// or -1 (nothing done) out.
class DcgController {
 public:
  virtual ~DcgController() = default;
  virtual int cgMessage(int code, intptr_t arg);
};

// Action codes of the dispatcher.
namespace gcode {
constexpr int kOpenHub = 3000, kCloseHub = 3001, kBackup = 3002, kRestore = 3004, kArchive = 3006,
              kRetrieve = 3008, kArchiveDelete = 3012, kAccess = 3014, kFsDelete = 3016, kPolicy = 3018,
              kSessionInfo = 3020, kChangePassword = 3021, kIncremental = 3022, kActFor = 3802,
              kRestartRestore = 4000, kShowHub = 3100;
// A work window closed: the dispatcher deletes its controller.
constexpr int kBackupClosed = 3003, kRestoreClosed = 3005, kArchiveClosed = 3007, kRetrieveClosed = 3009,
              kArchiveDeleteClosed = 3013, kAccessClosed = 3015, kPolicyClosed = 3019;
// Sent by the dispatcher to open a controller's window or run its work.
constexpr int kOpenBackup = 3200, kRunIncremental = 3208, kOpenArchive = 3400, kOpenWindow = 3600,
              kOpenAccess = 3800, kChooseNode = 3802;
}  // namespace gcode

// The kinds of work controller; each is made on first use through the
// factory registered for its kind. A kind without a factory is not part of
// this client: its actions tell the user so and do nothing.
enum GuiWorkKind {
  GUI_WORK_BACKUP, GUI_WORK_ARCHIVE, GUI_WORK_RESTORE, GUI_WORK_RETRIEVE, GUI_WORK_ARCHIVE_DELETE,
  GUI_WORK_ACCESS, GUI_WORK_POLICY, GUI_WORK_FSDELETE, GUI_WORK_REGISTRY, GUI_WORK_EVENTLOG, GUI_WORK_KINDS
};
class DcgActionController;
typedef DcgController *(*GuiControllerFactory)(DcgActionController *dispatcher, CWinApp *owner,
                                               DBaseWindow *hubView, sessObj *session);
void guiRegisterController(int kind, GuiControllerFactory factory);
// A new controller of the kind, or null when the kind has no factory.
DcgController *guiMakeController(int kind, DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                 sessObj *session);

class DcgActionController : public DcgController {
 public:
  explicit DcgActionController(CWinApp *owner) : owner_(owner) {}
  ~DcgActionController() override;
  int cgMessage(int code, intptr_t arg) override;
  DcgHubController *Hub() const { return hub_; }
  int IsBusy() const { return busy_; }

  // 1 when the work may go on for the node acted for (query or backup).
  int NodeCheck(bool forBackup);

 private:
  int dispatch(int code, intptr_t arg);
  int handle(int code, intptr_t arg);
  int startWork(int code);
  // Ends the work of a kind. Its controller reported its close from inside
  // one of its own methods, so it is deleted only once that has returned:
  // when the dispatcher is next entered from outside, or with the
  // dispatcher. A controller says nothing to the dispatcher after its close.
  void closeWork(int kind, bool showHub);
  void deleteClosed();
  void showHub();
  void hideHub();
  CWinApp *owner_;
  DcgHubController *hub_ = nullptr;
  DcgController *work_[GUI_WORK_KINDS] = {};
  std::vector<DcgController *> closed_;
  int depth_ = 0;  // calls of cgMessage under way
  int busy_ = 0;
};

class DcgHubController : public DcgController {
 public:
  explicit DcgHubController(DcgActionController *dispatcher) : dispatcher_(dispatcher) {}
  int cgMessage(int code, intptr_t arg) override;
  DBaseWindow *CurrentView() const { return current_; }

 private:
  DcgActionController *dispatcher_;
  DBaseWindow *normal_ = nullptr;
  DBaseWindow *current_ = nullptr;
};

// The application as the windows and controllers see it; the program's
// application object implements it.
class DClientAppBase : public CWinApp {
 public:
  explicit DClientAppBase(LPCTSTR appName) : CWinApp(appName) {}
  // The view of that class on the shared document, activated, or a new
  // frame of the template; null when none can be made.
  virtual CView *OpenView(CDocTemplate *tmpl, const CRuntimeClass *viewClass) = 0;
  [[noreturn]] virtual void ExitApplication(int code) = 0;
  virtual DcgActionController *Dispatcher() const = 0;
  virtual BaseDataClass *Profile() const = 0;
  virtual CDocTemplate *HubTemplate() const = 0;
};

// The running application, or null when the program made none.
DClientAppBase *guiApp();
