// The wait-for-media prompt: when the server must mount a volume for an
// object, the user picks what the engine does (wait, skip the object, the
// volume's objects or every such object, or stop the run) and the runner
// turns the choice into the engine's reply code.
#pragma once

#include "guiutil.h"

#include <string>

class DWaitForMediaDialog : public CDialog {
 public:
  DWaitForMediaDialog(const char *object, const char *detail1, const char *detail2, int skipObject,
                      int skipVolume);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange *dx) override;
  void OnOK() override;
  // Escape or the close box: never a choice the dialog has disabled. The
  // user confirms stopping the run; otherwise it is a wait, as OK without
  // a choice.
  void OnCancel() override;
  BOOL OnHelpInfo(HELPINFO *info);
  void OnHelpButton();

  int Choice() const { return choice_; }

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  std::string object_, detail1_, detail2_;
  int choice_ = -1;
  int skipObject_, skipVolume_;
  DHelpIdMap helpIds_;
};

// The dialog's result (index of the choice) turned into the reply. Results
// other than the choices 1 to 5 mean "wait" (908).
int guiMediaReply(int result);

// Runs the prompt modally; the engine's reply.
int cgRunWaitForMediaDialog(const char *object, const char *detail1, const char *detail2, int skipObject,
                            int skipVolume);

// Ids the tests look at.
namespace mediaids {
constexpr UINT kObject = 1385, kDetail1 = 1756, kDetail2 = 1758, kFirstChoice = 1760, kLastChoice = 1765,
               kOk = 1533, kHelp = 1766;
}  // namespace mediaids
