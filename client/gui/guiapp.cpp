// Start-up and the exit path of the graphical client.

#include "guiapp.h"

#include "admwin.h"
#include "afxres.h"
#include "archcont.h"
#include "authcont.h"
#include "backcont.h"
#include "corehooks.h"
#include "coreinit.h"
#include "fsdelcont.h"
#include "guibackw.h"
#include "guihooks.h"
#include "guiprefs.h"
#include "guiprof.h"
#include "guirc.h"
#include "guiseldir.h"
#include "guitrace.h"
#include "guiutil.h"
#include "guiwin.h"
#include "mgmtcont.h"
#include "restdlg.h"
#include "retrcont.h"
#include "retrview.h"
#include "syscont.h"
#include "vdmsgnum.h"
#include "workwin.h"
#include "ntsec.h"
#include "ntutil.h"
#include "optfile.h"
#include "opterr.h"
#include "optparse.h"
#include "pktsd.h"
#include "procopts.h"
#include "psplatinfo.h"
#include "session.h"
#include "sesscntl.h"
#include "trace.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The only application object. Free functions such as guiExitOnError reach the exit path through
// it, so fatal errors deep in start-up leave by the same route as the Exit command.
DClientApp theApp;
// These pointers are shared by the start-up, exit and command code. guiStartUp and
// guiProcessOptions fill them one after another, so code that can run early tests them for null;
// guiTerminate frees the status, wait cursor and trace objects.
DcgStatObj *g_stat = nullptr;
DWaitCursor *g_wait = nullptr;
DcgTraceCollector *g_trace = nullptr;
optionObject *g_options = nullptr;
OptErrRec *g_optErr = nullptr;

constexpr size_t kArgBuffer = 79;  // characters of one command-line argument
// The second argument of the two NLInit calls in guiProcessOptions: the first value before the
// option file has been read, the other afterwards.
constexpr int kCacheFirst = 10, kCacheConfigured = 30;
constexpr int kStrConnecting = 15123;
constexpr int kOutputVerbose = 4;
constexpr int kSessTypeBackupClient = 4;
constexpr int kExitNoSession = -1;
constexpr UINT kMainFrameId = 108, kHubTemplateId = 111;

// These codes mean the message texts themselves cannot be read, so guiExitOnError must not look up
// a message for them.
bool isRepositoryError(int rc) { return rc == RC_NLS_CANT_OPEN || rc == RC_NLS_BAD_HEADER || rc == RC_NLS_BAD_CONTROL; }

// The privileges a backup and restore of security data needs (Windows NT).
void guiEnableBackupPrivileges() {
  if (!psIsWinNT()) return;
  // Best effort: without them, objects that need them fail one by one and are reported.
  static_cast<void>(psEnablePrivilege("SeSecurityPrivilege"));
  static_cast<void>(psEnablePrivilege("SeBackupPrivilege"));
  static_cast<void>(psEnablePrivilege("SeRestorePrivilege"));
}

// The work controllers of this client; each declines while its windows are
// missing.
[[maybe_unused]] const bool g_registered = [] {
  // This runs while static objects are initialized, before guiMain. The bool exists only to
  // trigger the calls. OnSystemObjectCommand later asks guiMakeController for a controller by the
  // same work constants.
  guiRegisterController(GUI_WORK_BACKUP, guiNewBackupController);
  guiRegisterController(GUI_WORK_ARCHIVE, guiNewArchiveController);
  guiRegisterController(GUI_WORK_ARCHIVE_DELETE, guiNewArchiveDeleteController);
  guiRegisterController(GUI_WORK_ACCESS, guiNewAccessController);
  guiRegisterController(GUI_WORK_POLICY, guiNewPolicyController);
  guiRegisterController(GUI_WORK_FSDELETE, guiNewFsDeleteController);
  guiRegisterController(GUI_WORK_REGISTRY, guiNewRegistryController);
  guiRegisterController(GUI_WORK_EVENTLOG, guiNewEventLogController);
  guiRegisterController(GUI_WORK_RESTORE, guiNewRestoreController);
  guiRegisterController(GUI_WORK_RETRIEVE, guiNewRetrieveController);
  return true;
}();

}  // namespace

DcgTraceCollector *guiTraceCollector() { return g_trace; }

// ----------------------------------------------------------- start-up

std::string guiLanguageCode(const std::string &language) {
  // Turns the LANGUAGE option's value into the suffix of the resource file names. A value not
  // listed here is returned unchanged and used as the suffix itself.
  if (language == "ameng") return "enu";
  if (language == "japan") return "jpn";
  if (language == "sch") return "chs";
  return language;
}

// The ranges that start and end at the same id are deliberate in form: a range handler receives
// the command id, which OnActionCommand needs to pick its code.
BEGIN_MESSAGE_MAP(DClientApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
ON_COMMAND(ID_APP_EXIT, OnAppExit)
ON_COMMAND_RANGE(guiids::kMenuChangePassword, guiids::kMenuFsDelete, OnActionCommand)
ON_COMMAND_RANGE(guiids::kMenuArchiveDelete, guiids::kMenuArchiveDelete, OnActionCommand)
ON_COMMAND_RANGE(guiids::kMenuSessionInfo, guiids::kMenuSessionInfo, OnActionCommand)
ON_COMMAND(guiids::kMenuPreferences, OnPreferences)
ON_COMMAND_RANGE(guiids::kMenuRegistryBackup, guiids::kMenuRegistryRestore, OnSystemObjectCommand)
ON_COMMAND_RANGE(guiids::kMenuEventLogBackup, guiids::kMenuEventLogRestore, OnSystemObjectCommand)
END_MESSAGE_MAP()

DClientApp::DClientApp() : DClientAppBase("vldgui") {}

BOOL DClientApp::LoadLanguageLibrary() {
  char language[64] = "";
  // No resource library is loaded at this point, so the error text is a literal and not a message
  // number.
  if (!optGetLanguageFromFile(language, sizeof language) || language[0] == '\0') {
    AfxMessageBox("Cannot determine the language resource.\nPlease make sure the LANGUAGE option is specified "
                  "correctly in the options file.",
                  MB_ICONSTOP);
    return FALSE;
  }
  languageName_ = language;
  const std::string code = guiLanguageCode(languageName_);
  // With the language ameng this gives vdc30enu.dll, and the help file becomes vdchenu.hlp.
  libraryName_ = "vdc30" + code + ".dll";
  helpName_ = "vdch" + code + ".hlp";
  savedHelpPath_ = m_pszHelpFilePath ? m_pszHelpFilePath : "";
  // The application now points into helpName_'s own buffer, so that string must not change or go
  // away while the pointer is in use. ExitInstance clears the pointer.
  m_pszHelpFilePath = helpName_.c_str();
  language_ = AfxLoadLanguageLibrary(libraryName_.c_str());
  if (!language_) return FALSE;
  // From here on resources are looked up in the language library. InitInstance therefore loads it
  // before it creates templates and the main frame.
  AfxSetResourceHandle(language_);
  return TRUE;
}

BOOL DClientApp::InitInstance() {
  // The order matters: the core is set up first, then the language library, the document
  // templates, the main frame and the dispatcher, and only then guiStartUp, which may end the
  // process. A step that returns FALSE sends guiMain to its short clean-up.
  coreInstallHooks();
  coreGlobalInit();
  if (!LoadLanguageLibrary()) return FALSE;
  Enable3dControls();
  LoadStdProfileSettings(4);
  // The application holds every template added here and ExitApplication deletes them. hubTemplate_
  // is just a second pointer to this one.
  hubTemplate_ = new CMultiDocTemplate(kHubTemplateId, RUNTIME_CLASS(DBaseDocument), RUNTIME_CLASS(DBaseChildFrame),
                                       RUNTIME_CLASS(DHubNormalView));
  AddDocTemplate(hubTemplate_);
  AddDocTemplate(new CMultiDocTemplate(bwid::kDocTemplate, RUNTIME_CLASS(DBaseDocument),
                                       RUNTIME_CLASS(DChildBackupTreeFrame), RUNTIME_CLASS(DBackupByTree)));
  AddDocTemplate(new CMultiDocTemplate(rwid::kDocTemplate, RUNTIME_CLASS(DBaseDocument),
                                       RUNTIME_CLASS(DChildRestoreTreeFrame), RUNTIME_CLASS(DRestoreByTree)));
  AddDocTemplate(new CMultiDocTemplate(rtid::kDocTemplate, RUNTIME_CLASS(DBaseDocument),
                                       RUNTIME_CLASS(DChildRetrieveTreeFrame), RUNTIME_CLASS(DRetrieveByTree)));

  AddDocTemplate(new CMultiDocTemplate(frid::kDocTemplate, RUNTIME_CLASS(DBaseDocument),
                                       RUNTIME_CLASS(DChildFindResultsFrame), RUNTIME_CLASS(DFindResults)));
  guiInstallWorkWindows(this);
  guiInstallRestoreWindows();
  // The restore destination dialog's Browse button runs the directory chooser.
  guiSetBrowseDirectory([](const char *, char *out, size_t size) { return guiBrowseDirectory(out, size, nullptr); });
  auto *frame = new DMainFrame;
  if (!frame->LoadFrame(kMainFrameId, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) return FALSE;
  // Set before guiStartUp, because ExitApplication destroys the main window through this pointer
  // if start-up fails.
  m_pMainWnd = frame;
  dispatcher_ = new DcgActionController(this);
  guiInstallAdminWindows();
  // The return code is not used: a session check that failed has already shown its message, and
  // the client still opens. Errors that make it impossible to go on do not return from this call.
  guiStartUp(argc_, argv_);
  profile_ = new BaseDataClass("vld.ini");
  CCommandLineInfo info;
  ParseCommandLine(info);
  if (!ProcessShellCommand(info)) return FALSE;
  // The frame stays hidden until options and session have been dealt with; until then the user
  // sees the start-up window.
  frame->ShowWindow(m_nCmdShow);
  frame->UpdateWindow();
  dispatcher_->cgMessage(gcode::kOpenHub, reinterpret_cast<intptr_t>(this));
  return TRUE;
}

int DClientApp::ExitInstance() {
  // The pointer refers to helpName_'s buffer, which the string owns, so it is cleared before the
  // base class shuts down.
  m_pszHelpFilePath = nullptr;
  if (language_) {
    // The resource handle is taken back before the library is freed, so no lookup goes to an
    // unloaded module. Clearing language_ makes a repeated call skip this block.
    AfxSetResourceHandle(nullptr);
    AfxFreeResourceLibrary(language_);
    language_ = nullptr;
  }
  return CWinApp::ExitInstance();
}

// Shows a view of the wanted class on the document of the active child window. An existing view is
// brought to the front; otherwise the template makes a new frame on the same document, so both
// windows share it. Null means there was no active document, no template or no frame.
CView *DClientApp::OpenView(CDocTemplate *tmpl, const CRuntimeClass *viewClass) {
  auto *main = dynamic_cast<CMDIFrameWnd *>(m_pMainWnd);
  CMDIChildWnd *active = main ? main->MDIGetActive() : nullptr;
  CDocument *doc = active ? active->GetActiveDocument() : nullptr;
  if (!doc || !tmpl) return nullptr;
  doc->SetTitle(guiGetMessageText(GUI_STR_TITLE));
  POSITION pos = doc->GetFirstViewPosition();
  while (pos) {
    CView *v = doc->GetNextView(pos);
    // IsKindOf also accepts classes derived from viewClass, so such a view is reused too.
    if (v->IsKindOf(viewClass)) {
      if (CFrameWnd *f = v->GetParentFrame()) f->ActivateFrame();
      return v;
    }
  }
  CFrameWnd *f = tmpl->CreateNewFrame(doc, nullptr);
  if (!f) return nullptr;
  CRect r;
  f->GetWindowRect(&r);
  // Moves the frame to the top left corner and keeps its size: a window spanning 40,40 to 640,440
  // ends up at 0,0 with 600 by 400.
  f->MoveWindow(0, 0, r.Width(), r.Height());
  // The views get their initial update here, so the active view is asked for only afterwards.
  tmpl->InitialUpdateFrame(f, doc, TRUE);
  return f->GetActiveView();
}

void DClientApp::OnAppAbout() { guiShowAbout(1); }
// Does not return: ExitApplication ends the process.
void DClientApp::OnAppExit() { ExitApplication(0); }

// Translates menu ids into the dispatcher's action codes. Ids inside the mapped ranges that have
// no case are ignored, and so are commands that arrive before InitInstance has made the
// dispatcher.
void DClientApp::OnActionCommand(UINT id) {
  int code = 0;
  switch (id) {
  case guiids::kMenuChangePassword: code = gcode::kChangePassword; break;
  case guiids::kMenuAccess: code = gcode::kAccess; break;
  case guiids::kMenuActFor: code = gcode::kActFor; break;
  case guiids::kMenuPolicy: code = gcode::kPolicy; break;
  case guiids::kMenuFsDelete: code = gcode::kFsDelete; break;
  case guiids::kMenuArchiveDelete: code = gcode::kArchiveDelete; break;
  case guiids::kMenuSessionInfo: code = gcode::kSessionInfo; break;
  default: return;
  }
  if (dispatcher_) dispatcher_->cgMessage(code, 0);
}

void DClientApp::OnPreferences() { guiOpenPreferences(g_options); }

// The registry and event-log controllers, made on first use with the session.
void DClientApp::OnSystemObjectCommand(UINT id) {
  const bool registry = id == guiids::kMenuRegistryBackup || id == guiids::kMenuRegistryRestore;
  // A reference to the member pointer, so the controller made below is stored in registry_ or
  // eventLog_ and found again by the next command.
  DcgController *&slot = registry ? registry_ : eventLog_;
  if (!slot) {
    slot = guiMakeController(registry ? GUI_WORK_REGISTRY : GUI_WORK_EVENTLOG, dispatcher_, this, nullptr,
                             g_stat ? g_stat->GetSession() : nullptr);
    // A controller that could not be made leaves the slot null, so the next use of the menu tries
    // again.
    if (!slot) {
      guiMessageBox(MSG_11997_COMMAND_IS_NOT_AVAILABLE, GUI_MB_INFO, nullptr, registry ? "Registry" : "Event Log");
      return;
    }
  }
  // The last arm needs no test of its own: the message map sends only the registry and event-log
  // ids here, and three of them are handled above.
  const int code = id == guiids::kMenuRegistryBackup    ? GUI_CODE_REG_BACKUP
                   : id == guiids::kMenuRegistryRestore ? GUI_CODE_REG_RESTORE
                   : id == guiids::kMenuEventLogBackup  ? GUI_CODE_EVT_BACKUP
                                                        : GUI_CODE_EVT_RESTORE;
  slot->cgMessage(code, 0);
}

void DClientApp::ExitApplication(int code) {
  // Start-up can end here before the profile, window or dispatcher exists, hence the null tests.
  // Changed settings are saved first; then the windows go, then the controllers, then the session
  // and the core.
  if (profile_) profile_->SaveIfChanged();
  if (m_pMainWnd) {
    m_pMainWnd->ShowWindow(SW_HIDE);
    m_pMainWnd->DestroyWindow();
    m_pMainWnd = nullptr;
  }
  delete profile_;
  profile_ = nullptr;
  delete dispatcher_;
  dispatcher_ = nullptr;
  delete registry_;
  registry_ = nullptr;
  delete eventLog_;
  eventLog_ = nullptr;
  // The activity callback is removed before guiTerminate closes the session, so closing it does
  // not call back into a front end whose windows and controllers are already gone.
  if (g_stat && g_stat->GetSession()) {
    sessObj *s = g_stat->GetSession();
    s->sessSetActivityCallback(s, nullptr, nullptr);
  }
  guiTerminate();
  // This also deletes the template hubTemplate_ points to, which is why that pointer is only
  // cleared.
  for (CDocTemplate *t : m_templates) delete t;
  m_templates.clear();
  hubTemplate_ = nullptr;
  ExitInstance();
  coreGlobalTerm();
  AfxWinTerm();
  std::fflush(nullptr);
  // Ending by exit instead of returning lets this be called from any depth, including from the
  // middle of start-up. Output buffers are flushed just before.
  std::exit(code);
}

void guiTerminate() {
  // The session is closed, terminated and deleted in that order, and the status object forgets it
  // before it is itself deleted.
  if (g_stat && g_stat->GetSession()) {
    sessObj *s = g_stat->GetSession();
    s->sessClose(s);
    s->sessTerminate(s);
    sessDelete(s);
    g_stat->SetSession(nullptr);
  }
  // Tracing ends before g_trace is deleted, because the trace callback was given that object. In
  // the same way guiSetStatus drops its two pointers before the objects behind them go.
  trTerminate();
  guiSetStatus(nullptr, nullptr);
  delete g_stat;
  g_stat = nullptr;
  delete g_wait;
  g_wait = nullptr;
  delete g_trace;
  g_trace = nullptr;
}

[[noreturn]] void guiExitOnError(int rc, const char *insert) {
  if (isRepositoryError(rc)) {
    // Without its messages the program can still say why it stops.
    char text[200];
    std::snprintf(text, sizeof text,
                  "The message repository could not be opened (return code %d).\nPlease make sure the client is "
                  "installed correctly.",
                  rc);
    AfxMessageBox(text, MB_ICONSTOP);
  } else {
    // The wait cursor is switched off so that the user can answer the box. It may not exist yet,
    // so it is tested.
    if (g_wait) g_wait->Set(0);
    guiMessageBox(guiRcToMessage(rc), GUI_MB_ERROR, nullptr, insert ? insert : "");
  }
  theApp.ExitApplication(rc);
}

// Returns 0 when every argument was accepted, else the code of the first one refused. Each is
// copied, split at the first equals sign and handed to the option parser; NOTRACE and the
// option-file argument get their own treatment.
int guiParseCommandLine(int argc, char **argv, std::string *optFile) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // An argument that does not fit is refused whole: a cut password or
    // path would be used as if it were right.
    if (std::strlen(arg) > kArgBuffer) {
      // An argument of 79 characters still passes, since work has room for it and the zero; one of
      // 80 is refused here.
      nlFprintf(stderr, MSG_11314_COMMAND_LINE_ARGUMENT_IS, arg);
      return RC_OPT_INVALID;
    }
    char work[kArgBuffer + 1];
    std::snprintf(work, sizeof work, "%s", arg);
    char *value = std::strchr(work, '=');
    // Only the first equals sign splits, and only the name is turned to upper case: -password=Ab=c
    // becomes -PASSWORD with the value Ab=c.
    if (value) *value++ = '\0';
    for (char *p = work; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (TR_GENERAL) {
      trPrintf(__FILE__, __LINE__, "Argument %d is: '%s'", i, work);
      // A password is never traced, only how long it is.
      if (value && work[0] == '-' && pkAbbrevMatch(work + 1, "PASSWORD", 3))
        trPrintf(__FILE__, __LINE__, "   value: (%zu characters)\n", std::strlen(value));
      else if (value) trPrintf(__FILE__, __LINE__, "   value: %s\n", value);
      else trPrintf(__FILE__, __LINE__, "\n");
    }
    if (work[0] != '-') {
      nlFprintf(stderr, MSG_11314_COMMAND_LINE_ARGUMENT_IS, arg);
      return RC_OPT_INVALID;
    }
    char *name = work + 1;
    if (pkAbbrevMatch(name, "NOTRACE", 3)) {
      trReset();
      continue;
    }
    // The value was copied to work above, so the original can be blanked and parsing still sees
    // it. Because arg points to the same memory, the error message further down prints the
    // password argument without its value.
    if (pkAbbrevMatch(name, "PASSWORD", 3) && value && *value) {
      // The password leaves the process's command line.
      if (char *inArg = std::strchr(argv[i], '='))
        for (char *p = inArg + 1; *p; ++p) *p = '\0';
    }
    // An option given without a value is parsed with an empty string instead of null.
    char empty[1] = "";
    const int rc = optParseOption(optGetCurrentObj(), value ? value : empty, name, 0, 1, SRC_APPL);
    // This code is not an error: the option names another option file, which the caller reads
    // after all arguments are done. If several are given, the last one wins.
    if (rc == OPT_RC_OPTFILE) {
      if (optFile) *optFile = value ? value : "";
      continue;
    }
    if (rc == 0 || rc == OPT_RC_VIRTUAL_IS_MACHINE) continue;
    nlFprintf(stderr, MSG_11314_COMMAND_LINE_ARGUMENT_IS, arg);
    return rc;
  }
  return 0;
}

// Sets up options, tracing and messages in the order they depend on each other, then reads the
// option file and the command line. It returns only on success, always 0; each failure ends the
// process.
int guiProcessOptions(int clientType, const char *fileName, int argc, char **argv) {
  g_options = new_optionObject(clientType, nullptr);
  if (!g_options) guiExitOnError(RC_NO_MEMORY);
  // The command-line parser fetches the option object through optGetCurrentObj, so it has to be
  // made current before arguments are parsed.
  optSetCurrentObj(g_options);
  OptionValues *v = optGetValues(g_options);
  int rc = optSetPathsFromEnv(g_options);
  if (rc != 0) guiExitOnError(rc);
  rc = trInit();
  if (rc != 0) guiExitOnError(rc);
  g_trace = new DcgTraceCollector;
  trSetOutputCallback(DcgTraceCollector::Callback, g_trace);
  trReset();
  // The message repository is opened before the option file is read so that errors in that file
  // can be reported. It is opened again below, once the file may have changed the language or
  // error log.
  rc = NLInit(v->language, kCacheFirst, v->error_log);
  if (rc != 0) guiExitOnError(rc);
  g_optErr = new_OptErrRec();
  if (!g_optErr) guiExitOnError(RC_NO_MEMORY);
  std::string used = fileName ? fileName : "";
  rc = optReadOptionFile(g_options, OPT_FILE_USER, used.c_str(), SRC_FILE, g_optErr);
  if (rc == 0) {
    // Fills the platform record the front end reads later.
    static_cast<void>(psGetPlatformInfo());
    rc = NLInit(v->language, kCacheConfigured, v->error_log);
    if (rc != 0) guiExitOnError(rc);
    std::string optFile;
    // The offending argument is kept for the box.
    rc = guiParseCommandLine(argc, argv, &optFile);
    if (rc != 0) {
      std::string bad;
      for (int i = 1; i < argc; ++i) bad = argv[i];
      guiExitOnError(rc, bad.c_str());
    }
    if (optFile.empty()) {
      g_optErr->optErrReset(g_optErr);
      return 0;
    }
    // The file named on the command line is recorded in the options and then read into the same
    // option object, on top of what the first file and the arguments have set.
    std::snprintf(v->optFileName, sizeof v->optFileName, "%s", optFile.c_str());
    used = optFile;
    rc = optReadOptionFile(g_options, OPT_FILE_USER, used.c_str(), SRC_FILE, g_optErr);
    if (rc == 0) {
      g_optErr->optErrReset(g_optErr);
      return 0;
    }
  }
  // Reached only when reading an option file failed. Gaps in the error record are filled so the
  // box can name the file and the exit code matches the failure; what the reader recorded itself
  // is kept.
  if (g_optErr->fileName[0] == '\0')
    std::snprintf(g_optErr->fileName, sizeof g_optErr->fileName, "%s", used.c_str());
  if (g_optErr->returnCode == 0) g_optErr->returnCode = rc;
  guiShowOptionError(g_optErr);
  theApp.ExitApplication(g_optErr->returnCode);
}

int guiStartUp(int argc, char **argv) {
  g_stat = new DcgStatObj;
  g_wait = new DWaitCursor;
  // Hands the two objects to the rest of the front end before anything that might want the status
  // or wait cursor runs.
  guiSetStatus(g_stat, g_wait);
  vdmemSetFailureCallback(guiMemFailure);
  vdmemSetAbortCallback(guiMemAbort);
  if (NlsGlobal *g = nlGetGlobal()) {
    // Severities 0 to 3 go to the information handler, the higher ones to the error handler.
    for (int sev = 0; sev < NL_SEV_COUNT; ++sev) g->callbacks[sev] = sev <= 3 ? guiMsgOutInfo : guiMsgOutError;
  }
  DAboutDialog *splash = guiShowAbout(0);
  psYieldGui(1);
  // Yields after each text so that the start-up window can repaint between the long steps. The
  // splash may be missing; the wait cursor is set again either way.
  auto status = [&](const char *text) {
    if (splash) splash->SetStatusText(text);
    g_wait->Set(1);
    psYieldGui(1);
  };
  status("Starting Up...");
  guiEnableBackupPrivileges();
  status("Reading Options...");
  guiProcessOptions(ctGUIBackup, nullptr, argc, argv);
  OptionValues *v = optGetValues(g_options);
  // Set after the options have been read, so it replaces whatever message mode they chose.
  v->msgMode = kOutputVerbose;
  // This text comes from the message repository, which guiProcessOptions has just opened; the two
  // status texts before it have to be literals.
  status(guiGetMessageText(kStrConnecting));
  sessObj *s = sessNew(v);
  if (!s) {
    g_wait->Set(0);
    guiMessageBox(MSG_1030_CLIENT_RAN_OUT_OF, GUI_MB_ERROR);
    theApp.ExitApplication(kExitNoSession);
  }
  // Session type and owner are set before checkSession.
  s->sessSetByte(s, sessSessionType, kSessTypeBackupClient);
  char owner[256] = "";
  psGetOwnerName(owner);
  s->sessSetString(s, sessOwner, owner);
  // From here on the status object holds the session, so guiTerminate finds and closes it however
  // the program ends.
  g_stat->SetSession(s);
  const int rc = checkSession(s, 1);
  if (rc != 0) {
    // The message of the code, and for a connection that failed, where it
    // was made to and what went wrong.
    guiRcMessageBox(rc, s);
  }
  // Done even when the check failed, with the node name and owner the session holds at that point.
  g_stat->SetNodeOwner(s->sessGetString(s, sessNodeName), s->sessGetString(s, sessOwner));
  if (splash) splash->Close();
  g_wait->Set(0);
  return rc;
}

int guiMain(int argc, char **argv) {
  // No window can be shown without a display, so this failure goes to standard error.
  if (!AfxWinInit(argc, argv)) {
    std::fprintf(stderr, "vldgui: the display cannot be opened (set DISPLAY, or start Xvfb).\n");
    return 1;
  }
  // InitInstance passes these on to guiStartUp, so they must be stored before it is called.
  theApp.argc_ = argc;
  theApp.argv_ = argv;
  if (!theApp.InitInstance()) {
    // InitInstance gave up, so only the language library and the window system are released here,
    // without the full exit path.
    theApp.ExitInstance();
    AfxWinTerm();
    return 1;
  }
  theApp.Run();
  // Every way out goes through the exit path; a loop that ended on its own
  // leaves the same way.
  theApp.ExitApplication(0);
}

// The core calls the front end's hooks by these names. They live beside the
// application object, so that every program the core's reference to psYield
// pulls this front end into has the application as well.
extern "C" void psYield(int force) { psYieldGui(force); }
int psUiCallback(int kind, void *record) { return psUiCallbackGui(kind, record); }
