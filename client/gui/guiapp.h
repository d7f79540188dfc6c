// The graphical client's application: start-up (language library, frames,
// options, sign-on, profile, hub), the status object and the wait cursor
// every controller reaches, the controllers' base and the action
// dispatcher, and the single exit path.
#pragma once

#include "afxwin.h"

#include <cstdint>
#include <string>

struct sessObj;
struct OptionValues;
struct OptErrRec;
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
  int handle(int code, intptr_t arg);
  int startWork(int code);
  void closeWork(int kind, bool showHub);
  void showHub();
  void hideHub();
  CWinApp *owner_;
  DcgHubController *hub_ = nullptr;
  DcgController *work_[GUI_WORK_KINDS] = {};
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

class DClientApp : public CWinApp {
 public:
  DClientApp();
  BOOL InitInstance() override;
  int ExitInstance() override;
  // The view of that class on the shared document, activated, or a new
  // frame of the template; null when none can be made.
  CView *OpenView(CDocTemplate *tmpl, const CRuntimeClass *viewClass);
  [[noreturn]] void ExitApplication(int code);

  DcgActionController *Dispatcher() const { return dispatcher_; }
  BaseDataClass *Profile() const { return profile_; }
  CDocTemplate *HubTemplate() const { return hubTemplate_; }
  const std::string &LibraryName() const { return libraryName_; }
  const std::string &HelpFileName() const { return helpName_; }

  int argc_ = 0;
  char **argv_ = nullptr;

  void OnAppAbout();
  void OnAppExit();
  void OnActionCommand(UINT id);
  void OnPreferences();
  void OnSystemObjectCommand(UINT id);

 protected:
  BOOL LoadLanguageLibrary();
  DECLARE_MESSAGE_MAP()

 private:
  BaseDataClass *profile_ = nullptr;
  DcgActionController *dispatcher_ = nullptr;
  DcgController *registry_ = nullptr, *eventLog_ = nullptr;
  CDocTemplate *hubTemplate_ = nullptr;
  HINSTANCE language_ = nullptr;
  std::string languageName_, libraryName_, helpName_, savedHelpPath_;
};

DClientApp *guiApp();

// The program: starts the window system and runs the application; the
// process's exit code.
int guiMain(int argc, char **argv);

int guiStartUp(int argc, char **argv);
int guiProcessOptions(int clientType, const char *fileName, int argc, char **argv);
// 0, 400 for an argument that is not an option or does not fit the work
// buffer, or the option parser's code. *optFile receives an OPTFILE value.
int guiParseCommandLine(int argc, char **argv, std::string *optFile = nullptr);
// Shows the message of rc (insert: the text at fault, if any) and leaves.
[[noreturn]] void guiExitOnError(int rc, const char *insert = "");
void guiShowOptionError(const OptErrRec *err);
void guiTerminate();
// For a failed TCP/IP connection (rc), the line that names the server's
// address and port and what went wrong; "" for any other failure.
std::string guiConnectionHint(sessObj *s, const OptionValues *v, int rc);
// "enu" for ameng, "jpn" for japan, "chs" for sch, the name otherwise.
std::string guiLanguageCode(const std::string &language);
