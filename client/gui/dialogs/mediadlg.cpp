// The wait-for-media prompt and its runner.

#include "mediadlg.h"

#include "guirc.h"
#include "vdmsgnum.h"
#include "vdrc.h"

namespace {

// Asks the user how to proceed while a volume waits to be mounted, and turns the answer into a
// reply code for the engine. cgRunWaitForMediaDialog builds the dialog, OnOK or OnCancel ends it
// with a choice index, and guiMediaReply maps that index. The radio buttons, their help ids and
// the reply cases all count from the first choice, so their order must change together.
constexpr UINT kTemplate = 3007, kHeading = 1754;
constexpr DWORD kHelpDialog = 0x800006E6, kHelpFirstChoice = 0x800006E0, kHelpOk = 0x80000700;
// These are offsets from kFirstChoice and also dialog results: 2 is button 1762, 3 is 1763 and 5
// is 1765. They must agree with the cases in guiMediaReply.
constexpr int kChoiceSkipObject = 2, kChoiceSkipVolume = 3, kChoiceAbort = 5;

struct Text {
  UINT id;
  int message;
};
constexpr Text kTexts[] = {{kHeading, MSG_15611_SERVER_NEEDS_VOLUME_MOUNTED}, {1755, 15614}, {1757, 15615}, {1759, 15616},
                           {1760, 15617},           {1761, 15618}, {1762, 15619}, {1763, 15620},
                           {1764, 15621},           {1765, 15622}, {mediaids::kOk, 15623},
                           {mediaids::kHelp, 15820}};

}  // namespace

BEGIN_MESSAGE_MAP(DWaitForMediaDialog, CDialog)
ON_BN_CLICKED(mediaids::kOk, OnOK)
ON_BN_CLICKED(mediaids::kHelp, OnHelpButton)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

DWaitForMediaDialog::DWaitForMediaDialog(const char *object, const char *detail1, const char *detail2,
                                         int skipObject, int skipVolume)
    : CDialog(kTemplate),
      object_(object ? object : ""),
      detail1_(detail1 ? detail1 : ""),
      detail2_(detail2 ? detail2 : ""),
      skipObject_(skipObject),
      skipVolume_(skipVolume) {}

void DWaitForMediaDialog::DoDataExchange(CDataExchange *dx) {
  // The exchange works on local copies, so only choice_ brings anything back from the controls.
  CString object(object_), detail1(detail1_), detail2(detail2_);
  DDX_Text(dx, mediaids::kObject, object);
  DDX_Text(dx, mediaids::kDetail1, detail1);
  DDX_Text(dx, mediaids::kDetail2, detail2);
  DDX_Radio(dx, mediaids::kFirstChoice, choice_);
}

BOOL DWaitForMediaDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(guiGetMessageText(MSG_15610_WAITING_FOR_MEDIA));
  for (const Text &t : kTexts)
    if (CWnd *c = GetDlgItem(static_cast<int>(t.id))) guiSetWindowText(c, guiGetMessageText(t.message));
  if (CWnd *heading = GetDlgItem(kHeading)) {
    if (CWnd *main = AfxGetMainWnd()) heading->SetFont(main->GetFont());
  }
  // Relies on consecutive control ids: 1760 to 1765 map to 0x800006E0 to 0x800006E5. The next
  // value is already kHelpDialog, so a seventh choice would collide with it.
  for (UINT id = mediaids::kFirstChoice; id <= mediaids::kLastChoice; ++id)
    helpIds_.AddHelpId(id, kHelpFirstChoice + (id - mediaids::kFirstChoice));
  helpIds_.AddHelpId(mediaids::kOk, kHelpOk);
  helpIds_.AddHelpId(mediaids::kHelp, GUI_HELP_BUTTON);
  // The toolkit always shows one radio button of a group checked: it is
  // the first, whose reply (wait and ask again) is also that of OK without
  // a choice.
  CheckRadioButton(mediaids::kFirstChoice, mediaids::kLastChoice, mediaids::kFirstChoice);
  // Keeps the member in step with the button just checked, since the initial exchange ran with -1.
  choice_ = 0;
  if (!skipObject_) guiEnableWindow(GetDlgItem(mediaids::kFirstChoice + kChoiceSkipObject), 0);
  if (!skipVolume_) guiEnableWindow(GetDlgItem(mediaids::kFirstChoice + kChoiceSkipVolume), 0);
  return TRUE;
}

// UpdateData stores the checked button's index in choice_, and that index ends the dialog. A
// result of 1 therefore means the second choice, not IDOK.
void DWaitForMediaDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(choice_);
}

void DWaitForMediaDialog::OnCancel() {
  const bool stop = guiMessageBox(MSG_15624_STOP_RUN, GUI_MB_YESNO_DEFAULT_NO) != 0;
  // choice_ is left as it was, so the outcome of a cancel can be read only from the modal result.
  EndDialog(stop ? kChoiceAbort : 0);
}

BOOL DWaitForMediaDialog::OnHelpInfo(HELPINFO *info) {
  DWORD id = 0;
  // A control without a registered help id opens nothing, yet the message still counts as handled.
  if (info && helpIds_.LookupHelpId(static_cast<UINT>(info->iCtrlId), &id)) {
    AfxGetApp()->WinHelp(id, HELP_CONTEXT);
    BringWindowToTop();
  }
  return TRUE;
}

void DWaitForMediaDialog::OnHelpButton() { AfxGetApp()->WinHelp(kHelpDialog, HELP_CONTEXT); }

int guiMediaReply(int result) {
  switch (result) {
  case 1: return RC_WAIT_NOASK;
  case 2: return RST_SKIP_MOUNT;
  case 3: return RST_SKIP_VOLUME;
  case 4: return RC_SKIP_WAITING;
  case 5: return RC_ABORT_BY_USER;
  // Covers choice 0 and also the -1 that DoModal returns when the dialog cannot be created, so
  // such a failure asks again rather than skipping or aborting.
  default: return RC_WAIT_ASK;
  }
}

int cgRunWaitForMediaDialog(const char *object, const char *detail1, const char *detail2, int skipObject,
                            int skipVolume) {
  DWaitForMediaDialog dialog(object, detail1, detail2, skipObject, skipVolume);
  return guiMediaReply(static_cast<int>(dialog.DoModal()));
}
