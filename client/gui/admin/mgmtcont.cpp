// The policy controller (see mgmtcont.h).

#include "mgmtcont.h"

#include "corrtabc.h"
#include "corrtabs.h"
#include "cuqrepos.h"
#include "guirc.h"
#include "guiutil.h"
#include "guitree.h"
#include "ntfileio.h"
#include "sesscntl.h"
#include "session.h"
#include "trace.h"
#include "vddate.h"
#include "vdmem.h"
#include "vdrc.h"
#include "veqpsqry.h"

#include <strings.h>

#include <cstring>
#include <iterator>

namespace {

constexpr int kMsgNotAvailable = 11997;
constexpr int kMsgServer = 15941, kMsgActivation = 15924, kMsgDescription = 15925, kMsgSecondDescription = 15926,
              kMsgCopyGroup = 15927, kMsgGroupName = 15928, kMsgCopyType = 15929, kMsgFrequency = 15930,
              kMsgVersionsExist = 15931, kMsgVersionsDeleted = 15932, kMsgRetainExtra = 15933,
              kMsgRetainOnly = 15934, kMsgSerialization = 15935, kMsgMode = 15936, kMsgDestination = 15937,
              kMsgRetainArchive = 15938, kMsgArchiveFrequency = 15939, kMsgNoLimit = 15942, kMsgDays = 15943,
              kMsgVersions = 15944, kMsgBackupType = 15951, kMsgArchiveType = 15952, kMsgCommand = 15527;
// Serialization codes 1-4 and copy modes 1-2, by their texts.
constexpr int kSerializationMsgs[] = {15945, 15946, 15947, 15948};
constexpr int kModeMsgs[] = {15949, 15950};
// A limited number of this value means "no limit".
constexpr long kNoLimit = 10000;
constexpr int kNumberWidth = 16;
// The session's own policy set (not another node's).
constexpr int kOwnSet = 0;

GuiPolicyViewFactory g_viewFactory = nullptr;

std::string orEmpty(const char *t) { return t ? t : ""; }

PolicySetObj *policyOf(sessObj *s) { return s ? static_cast<PolicySetObj *>(s->sessGetPolicyObj(s)) : nullptr; }

}  // namespace

void guiSetPolicyViewFactory(GuiPolicyViewFactory factory) { g_viewFactory = factory; }

DcgMgmtClassController::~DcgMgmtClassController() { delete view_; }

int DcgMgmtClassController::cgMessage(int code, intptr_t) {
  if (code == GUI_CODE_OPEN_POLICY) {
    if (view_) {
      view_->Show();
      return 0;
    }
    if (!g_viewFactory) {
      guiMessageBox(kMsgNotAvailable, GUI_MB_INFO, nullptr, "Policy Information");
      return 0;
    }
    DWaitCursor *wait = guiWaitCursor();
    if (wait) wait->Set(1);
    const int rc = session_ ? checkSession(session_, 1) : RC_NO_MEMORY;
    if (wait) wait->Set(0);
    if (rc != 0) {
      guiRcMessageBox(rc);
      return rc;
    }
    view_ = g_viewFactory(this, owner_, hubView_);
    if (view_) view_->Fill();
    return 0;
  }
  if (code == GUI_CODE_CLOSE_POLICY) {
    delete view_;
    view_ = nullptr;
    // The dispatcher deletes this controller: nothing may follow.
    if (dispatcher_) dispatcher_->cgMessage(gcode::kPolicyClosed, 0);
    return 0;
  }
  return 0;
}

int DcgMgmtClassController::cgGetPolicyInfo() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgMgmtClassController::cgGetPolicyInfo\n");
  PolicySetObj *pol = policyOf(session_);
  PolicySetData *set = pol ? polGetPolicySet(pol, kOwnSet) : nullptr;
  char **names = set ? polSortedClassNames(pol, kOwnSet) : nullptr;
  if (!names || !names[0]) {
    if (names) VDMEM_FREE(names);
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return -1;
  }
  char date[DATE_TEXT_SIZE] = "", time[DATE_TEXT_SIZE] = "";
  dateFormat(&set->activation, date, time);
  activationText = guiMessageString(kMsgActivation, date, time);
  serverText = guiMessageString(kMsgServer, session_->sessGetString(session_, sessServerName));
  domainName = orEmpty(set->firstName);
  policySetName = orEmpty(set->secondName);
  defaultClassName = orEmpty(set->defaultName);
  classNames.clear();
  defaultIndex = 0;
  for (char **n = names; *n; ++n) {
    if (strcasecmp(*n, defaultClassName.c_str()) == 0) defaultIndex = static_cast<uint16_t>(classNames.size());
    classNames.emplace_back(*n);
  }
  VDMEM_FREE(names);
  return 0;
}

void DcgMgmtClassController::addLine(int label, const std::string &value) {
  classLines.emplace_back(guiMessageString(label), value.empty() ? " " : value);
}

void DcgMgmtClassController::addNumber(int label, int valueMsg, long value, bool limited) {
  if (limited && value == kNoLimit) {
    addLine(label, guiMessageString(kMsgNoLimit));
    return;
  }
  char buf[kNumberWidth + 1] = "";
  const char *n = numFormatLong(value, buf, kNumberWidth, 0);
  if (!n) n = "";
  while (*n == ' ') ++n;
  addLine(label, guiMessageString(valueMsg, n));
}

void DcgMgmtClassController::addCodes(uint8_t serialization, uint8_t mode) {
  addLine(kMsgSerialization, serialization >= 1 && serialization <= 4 ? guiMessageString(kSerializationMsgs[serialization - 1])
                                                                      : std::string());
  addLine(kMsgMode, mode >= 1 && mode <= 2 ? guiMessageString(kModeMsgs[mode - 1]) : std::string());
}

void DcgMgmtClassController::cgGetMgmtClassInfo(int index) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgMgmtClassController::cgGetMgmtClassInfo\n");
  classLines.clear();
  PolicySetObj *pol = policyOf(session_);
  if (!pol || index < 0 || static_cast<size_t>(index) >= classNames.size()) return;
  MgmtClass *mc = polClassByName(pol, classNames[static_cast<size_t>(index)].c_str(), kOwnSet);
  if (!mc) return;
  addLine(kMsgDescription, orEmpty(mc->description));
  addLine(kMsgSecondDescription, orEmpty(mc->migrationDestination));
  if (const CopyGroup *g = mc->backupCG) {
    addLine(kMsgCopyGroup, "");
    addLine(kMsgGroupName, orEmpty(g->name));
    addLine(kMsgCopyType, guiMessageString(kMsgBackupType));
    addNumber(kMsgFrequency, kMsgDays, g->frequency, false);
    addNumber(kMsgVersionsExist, kMsgVersions, g->versionsExist, true);
    addNumber(kMsgVersionsDeleted, kMsgVersions, g->versionsDeleted, true);
    addNumber(kMsgRetainExtra, kMsgDays, g->retainExtra, true);
    addNumber(kMsgRetainOnly, kMsgDays, g->retainOnly, true);
    addCodes(g->serialization, g->mode);
    addLine(kMsgDestination, orEmpty(g->destination));
  }
  if (const CopyGroup *g = mc->archiveCG) {
    addLine(kMsgCopyGroup, "");
    addLine(kMsgGroupName, orEmpty(g->name));
    addLine(kMsgCopyType, guiMessageString(kMsgArchiveType));
    addLine(kMsgArchiveFrequency, guiMessageString(kMsgCommand));
    addNumber(kMsgRetainArchive, kMsgDays, g->retainVersion, true);
    addCodes(g->serialization, g->mode);
    addLine(kMsgDestination, orEmpty(g->destination));
  }
}

DcgController *guiNewPolicyController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                      sessObj *session) {
  return new DcgMgmtClassController(dispatcher, owner, hubView, session);
}
