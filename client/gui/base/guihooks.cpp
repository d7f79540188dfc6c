// The user-interaction hook, the yield hook and the message-output
// callbacks of the graphical client.

#include "guihooks.h"

#include "afxwin.h"
#include "guictl.h"
#include "guiprompt.h"
#include "guirc.h"
#include "pshooks.h"
#include "vdmem.h"
#include "vdmsgnum.h"
#include "vdrc.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Answers the core's calls to its front end with dialogs, message boxes and a message pump.
// psUiCallbackGui picks the dialog or box by request kind, lets it fill the caller's record, and
// then forces a run of psYieldGui. That function takes its clock and pump from g_seams and keeps
// the time of its last run in g_lastRun. The memory callbacks turn a yes/no answer into the
// allocator's code or end the program, and msgOut shows message text in a box.
uint32_t systemTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
int layerPending() { return AfxHasPendingMessage() ? 1 : 0; }
void layerPumpOne() {
  if (CWinApp *app = AfxGetApp()) app->PumpMessage();
  else AfxPumpMessage();
}

const GuiYieldSeams kLayerSeams = {systemTicks, layerPending, layerPumpOne};
GuiYieldSeams g_seams = kLayerSeams;
uint32_t g_lastRun = 0;
constexpr uint32_t kPumpInterval = 1000;
// The allocator's reading of the failure callback's answer.
constexpr int kMemGiveUp = 1, kMemAbort = 2;

// The answer is 1 for every code; one without a case shows no box.
int notice(const UiNoticeRec &r) {
  switch (r.code) {
  case 1: guiMessageBox(MSG_5001_SIGN_ON_WAS_REFUSED, GUI_MB_ERROR); break;
  case 2: guiMessageBox(MSG_5002_NODE_COULD_NOT_BE, GUI_MB_ERROR); break;
  case 4: guiMessageBox(MSG_5000_PASSWORD_WAS_NOT_CHANGED, GUI_MB_ERROR); break;
  case 5: guiMessageBox(MSG_5143_PASSWORD_WAS_CHANGED, GUI_MB_INFO); break;
  // A wrong password: the core asks again (or gives up) after the box.
  case 10: guiMessageBox(guiRcToMessage(RC_AUTH_FAILURE), GUI_MB_ERROR); break;
  case 8: guiMessageBox(MSG_15528_PASSWORD_WILL_BE_STORED, GUI_MB_INFO); break;
  case 9: guiMessageBox(MSG_15529_PASSWORD_WILL_NOT_BE, GUI_MB_INFO); break;
  case 13: guiMessageBox(MSG_5157_PASSWORD_IS_NOT_VALID, GUI_MB_ERROR); break;
  case 14: guiMessageBox(MSG_1834_STORED_PASSWORD_COULD_NOT, GUI_MB_INFO, nullptr, r.text ? r.text : ""); break;
  default: break;
  }
  return 1;
}

// Returns 0 without a dialog when a node is given and promptFlag is 0, and 1 when a password is
// already there. Otherwise the dialog decides: 0 after OK, RC_ABORT_BY_USER after cancel. With
// promptFlag 0 and no node, it opens with the password field disabled.
int signOn(UiSignOnRec &r) {
  if (r.node && r.node[0] && r.promptFlag == 0) return 0;
  if (r.password && r.password[0]) return 1;
  return guiPromptPassword(r.node, r.nodeSize, r.password, r.passwordSize, r.promptFlag);
}

}  // namespace

void guiSetYieldSeams(const GuiYieldSeams &seams) {
  if (seams.ticks) g_seams.ticks = seams.ticks;
  if (seams.pending) g_seams.pending = seams.pending;
  if (seams.pumpOne) g_seams.pumpOne = seams.pumpOne;
  // A reading of the former clock means nothing to the new one, so the interval starts again from
  // 0.
  g_lastRun = 0;
}

void guiResetYieldSeams() {
  g_seams = kLayerSeams;
  g_lastRun = 0;
}

uint32_t psYieldGui(int force) {
  const uint32_t now = g_seams.ticks();
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x400 is 0x500,
  // or 1280 ms, so the pump runs. A gap of exactly 1000 does not, and only a force of 1 skips the
  // test.
  if (force != 1 && now - g_lastRun <= kPumpInterval) return g_lastRun;
  while (g_seams.pending()) {
    g_seams.pumpOne();
    // Dispatching may have put the normal cursor back.
    if (DWaitCursor *w = guiWaitCursor(); w && w->GetOwner()) w->Set(1);
  }
  // Read again after the pumping, so time spent in dispatching does not count towards the next
  // interval.
  g_lastRun = g_seams.ticks();
  return g_lastRun;
}

int psStubOneGui() { return 1; }
int psStubZeroGui() { return 0; }

int psUiCallbackGui(int kind, void *record) {
  auto *r = static_cast<UiRecord *>(record);
  // Stays 1 for a kind without a case.
  int rc = 1;
  switch (static_cast<uint16_t>(kind)) {
  case UI_SIGNON: rc = r ? signOn(r->signOn) : 1; break;
  case UI_PW_EXPIRED:
    rc = guiPromptPasswordChange(r->newPassword.node, r->newPassword.current, r->newPassword.newPassword,
                                 r->newPassword.size);
    break;
  case UI_PASSWORD: rc = guiPromptString(r->password.node, r->password.password, r->password.size); break;
  case UI_PW_CHANGE:
    rc = guiPromptPasswordChangeAlt(r->newPassword.node, r->newPassword.current, r->newPassword.newPassword,
                                    r->newPassword.size);
    break;
  case UI_REGISTER:
    rc = guiPromptTwoStrings(r->reg.node, r->reg.password, r->reg.size, r->reg.contact, r->reg.contactSize);
    break;
  case UI_NOTICE: rc = r ? notice(r->notice) : 1; break;
  case UI_SERVER_INFO: rc = 0; break;
  case UI_SESSION_INFO:
    if (r) guiShowServerInfo(r->sessionInfo.texts, r->sessionInfo.serverSetting14);
    rc = 1;
    break;
  default: break;
  }
  // Forced, so messages left waiting when a dialog closes are handled before the core goes on.
  psYieldGui(1);
  return rc;
}

int guiMemFailure() {
  return guiMessageBoxText("Memory is running low (allocation failure).  Do you wish to abort the program?",
                           GUI_MB_YESNO_DEFAULT_NO)
             ? kMemAbort
             : kMemGiveUp;
}

void guiMemAbort() {
  // The function is declared noreturn, so the std::exit below must stay as the last resort even
  // where an application object exists.
  if (DClientAppBase *app = guiApp()) app->ExitApplication(RC_NO_MEMORY);
  // A program without the application object leaves with the same code.
  std::exit(RC_NO_MEMORY);
}

void vdmemSetFailureCallback(int (*callback)()) { vdmemSetOutOfMemHandler(callback); }
void vdmemSetAbortCallback(void (*callback)()) { vdmemSetOutOfMemTerm(callback); }

namespace {

// The text comes in the message module's work area, which reading the
// caption from the repository may overwrite: it is copied first.
void msgOut(const char *text, int kind) {
  const std::string shown = text ? text : "";
  const std::string caption = guiGetMessageText(MSG_15640_BACKUP_ARCHIVE_CLIENT_MESSAGE);
  guiMessageBoxText(shown.c_str(), kind, caption.c_str());
}

}  // namespace

void guiMsgOutInfo(const char *text) { msgOut(text, GUI_MB_INFO); }
void guiMsgOutError(const char *text) { msgOut(text, GUI_MB_ERROR); }
