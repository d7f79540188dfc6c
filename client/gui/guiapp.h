// The graphical client's application: start-up (language library, frames,
// options, sign-on, profile, hub), the work controllers it offers, and the
// single exit path. What the windows and controllers reach of it is in
// guictl.h.
#pragma once

#include "guictl.h"

#include <string>

struct sessObj;
struct OptionValues;
class BaseDataClass;

class DClientApp : public DClientAppBase {
 public:
  DClientApp();
  BOOL InitInstance() override;
  int ExitInstance() override;
  CView *OpenView(CDocTemplate *tmpl, const CRuntimeClass *viewClass) override;
  [[noreturn]] void ExitApplication(int code) override;

  DcgActionController *Dispatcher() const override { return dispatcher_; }
  BaseDataClass *Profile() const override { return profile_; }
  CDocTemplate *HubTemplate() const override { return hubTemplate_; }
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
void guiTerminate();
// "enu" for ameng, "jpn" for japan, "chs" for sch, the name otherwise.
std::string guiLanguageCode(const std::string &language);
