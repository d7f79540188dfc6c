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
#include "vdmsgnum.h"
#include "vdrc.h"
#include "veqpsqry.h"

#include <strings.h>

#include <cstring>
#include <iterator>

namespace {

// Serialization codes 1-4 and copy modes 1-2, by their texts.
constexpr int kSerializationMsgs[] = {15945, 15946, 15947, 15948};
// Both tables start at 0 while the codes start at 1, so addCodes subtracts 1.
constexpr int kModeMsgs[] = {15949, 15950};
// A limited number of this value means "no limit".
constexpr long kNoLimit = 10000;
// Digits asked of numFormatLong; the buffer has one more byte for the terminator.
constexpr int kNumberWidth = 16;
// The session's own policy set (not another node's).
constexpr int kOwnSet = 0;

// Null until guiSetPolicyViewFactory runs; opening then answers that the command is not available.
GuiPolicyViewFactory g_viewFactory = nullptr;

// Building a std::string from a null pointer is undefined, and the policy's text fields pass
// through here first.
std::string orEmpty(const char *t) { return t ? t : ""; }

// Null without a session or when the session has no policy object; both callers test for it.
PolicySetObj *policyOf(sessObj *s) { return s ? static_cast<PolicySetObj *>(s->sessGetPolicyObj(s)) : nullptr; }

}  // namespace

void guiSetPolicyViewFactory(GuiPolicyViewFactory factory) { g_viewFactory = factory; }

DcgMgmtClassController::~DcgMgmtClassController() { delete view_; }

int DcgMgmtClassController::cgMessage(int code, intptr_t) {
  if (code == GUI_CODE_OPEN_POLICY) {
    // A second open request brings the existing view up again, without a new session check or
    // refill.
    if (view_) {
      view_->Show();
      return 0;
    }
    if (!g_viewFactory) {
      guiMessageBox(MSG_11997_COMMAND_IS_NOT_AVAILABLE, GUI_MB_INFO, nullptr, "Policy Information");
      return 0;
    }
    DWaitCursor *wait = guiWaitCursor();
    if (wait) wait->Set(1);
    const int rc = session_ ? checkSession(session_, 1) : RC_NO_MEMORY;
    // Switched off before the error message, so the box does not appear under a wait cursor.
    if (wait) wait->Set(0);
    if (rc != 0) {
      guiRcMessageBox(rc);
      return rc;
    }
    // The factory may return null. view_ then stays null and the next open request tries again.
    view_ = g_viewFactory(this, owner_, hubView_);
    if (view_) view_->Fill();
    return 0;
  }
  if (code == GUI_CODE_CLOSE_POLICY) {
    delete view_;
    // Must be cleared before the dispatcher is told: it deletes this controller, whose destructor
    // deletes view_ as well.
    view_ = nullptr;
    // The dispatcher deletes this controller: nothing may follow.
    if (dispatcher_) dispatcher_->cgMessage(gcode::kPolicyClosed, 0);
    return 0;
  }
  return 0;
}

// Reads the policy set into the controller's text fields and the list of class names, and returns
// 0. On -1 the user has been told and the fields keep their earlier values, since nothing is
// assigned before the check.
int DcgMgmtClassController::cgGetPolicyInfo() {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgMgmtClassController::cgGetPolicyInfo\n");
  PolicySetObj *pol = policyOf(session_);
  PolicySetData *set = pol ? polGetPolicySet(pol, kOwnSet) : nullptr;
  char **names = set ? polSortedClassNames(pol, kOwnSet) : nullptr;
  // The list ends with a null entry, so a null first entry means no classes. That array still has
  // to be freed. A missing session also ends here, which is why session_ can be used freely below.
  if (!names || !names[0]) {
    if (names) VDMEM_FREE(names);
    guiMessageBox(guiRcToMessage(RC_NO_MEMORY), GUI_MB_ERROR);
    return -1;
  }
  char date[DATE_TEXT_SIZE] = "", time[DATE_TEXT_SIZE] = "";
  dateFormat(&set->activation, date, time);
  activationText = guiMessageString(MSG_15924_ACTIVATED_ON_AT, date, time);
  serverText = guiMessageString(MSG_15941_SERVER, session_->sessGetString(session_, sessServerName));
  domainName = orEmpty(set->firstName);
  policySetName = orEmpty(set->secondName);
  defaultClassName = orEmpty(set->defaultName);
  classNames.clear();
  defaultIndex = 0;
  for (char **n = names; *n; ++n) {
    // The index is the list size before the name is added. With the classes A, B and STANDARD and
    // the default "standard", the size is 2 at the match, so the index is 2. Case is ignored;
    // without a match it stays 0, the first class.
    if (strcasecmp(*n, defaultClassName.c_str()) == 0) defaultIndex = static_cast<uint16_t>(classNames.size());
    classNames.emplace_back(*n);
  }
  // One call frees the array; the entries are not freed singly. It must come after the loop, which
  // reads the names from it.
  VDMEM_FREE(names);
  return 0;
}

void DcgMgmtClassController::addLine(int label, const std::string &value) {
  // An empty value is stored as one blank, so a line has a value even where the policy has none or
  // where it is a heading.
  classLines.emplace_back(guiMessageString(label), value.empty() ? " " : value);
}

void DcgMgmtClassController::addNumber(int label, int valueMsg, long value, bool limited) {
  // The value 10000 means "no limit" only for limited fields. The backup frequency passes false,
  // so 10000 days there is shown as a number.
  if (limited && value == kNoLimit) {
    addLine(label, guiMessageString(MSG_15942_NO_LIMIT));
    return;
  }
  char buf[kNumberWidth + 1] = "";
  const char *n = numFormatLong(value, buf, kNumberWidth, 0);
  if (!n) n = "";
  while (*n == ' ') ++n;
  addLine(label, guiMessageString(valueMsg, n));
}

void DcgMgmtClassController::addCodes(uint8_t serialization, uint8_t mode) {
  // A code outside its range keeps its label and gets a blank value, and the tables are not read
  // past their ends. Code 2 takes entry 1, which is message 15946.
  addLine(MSG_15935_COPY_SERIALIZATION, serialization >= 1 && serialization <= 4 ? guiMessageString(kSerializationMsgs[serialization - 1])
                                                                      : std::string());
  addLine(MSG_15936_COPY_MODE, mode >= 1 && mode <= 2 ? guiMessageString(kModeMsgs[mode - 1]) : std::string());
}

// The index counts in classNames, so cgGetPolicyInfo must have succeeded first. The old lines are
// cleared before any check: a bad index or an unknown class leaves the list empty instead of
// showing the previous class.
void DcgMgmtClassController::cgGetMgmtClassInfo(int index) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering --> DcgMgmtClassController::cgGetMgmtClassInfo\n");
  classLines.clear();
  PolicySetObj *pol = policyOf(session_);
  if (!pol || index < 0 || static_cast<size_t>(index) >= classNames.size()) return;
  // The class is looked up by name on each call, so no pointer into the policy is kept between
  // calls.
  MgmtClass *mc = polClassByName(pol, classNames[static_cast<size_t>(index)].c_str(), kOwnSet);
  if (!mc) return;
  addLine(MSG_15925_DESCRIPTION, orEmpty(mc->description));
  addLine(MSG_15926_SPACE_MANAGEMENT_TECHNIQUE, orEmpty(mc->migrationDestination));
  // A class may lack either copy group; its whole block is then left out. Lines are appended in
  // this order, backup before archive.
  if (const CopyGroup *g = mc->backupCG) {
    addLine(MSG_15927_COPY_GROUP, "");
    addLine(MSG_15928_COPY_GROUP_NAME, orEmpty(g->name));
    addLine(MSG_15929_COPY_TYPE, guiMessageString(MSG_15951_BACKUP));
    addNumber(MSG_15930_FREQUENCY, MSG_15943_DAY_S, g->frequency, false);
    addNumber(MSG_15931_VERSIONS_DATA_EXISTS, MSG_15944_VERSION_S, g->versionsExist, true);
    addNumber(MSG_15932_VERSIONS_DATA_DELETED, MSG_15944_VERSION_S, g->versionsDeleted, true);
    addNumber(MSG_15933_RETAIN_EXTRA_VERSIONS, MSG_15943_DAY_S, g->retainExtra, true);
    addNumber(MSG_15934_RETAIN_ONLY_VERSION, MSG_15943_DAY_S, g->retainOnly, true);
    addCodes(g->serialization, g->mode);
    addLine(MSG_15937_COPY_DESTINATION, orEmpty(g->destination));
  }
  if (const CopyGroup *g = mc->archiveCG) {
    addLine(MSG_15927_COPY_GROUP, "");
    addLine(MSG_15928_COPY_GROUP_NAME, orEmpty(g->name));
    addLine(MSG_15929_COPY_TYPE, guiMessageString(MSG_15952_ARCHIVE));
    // An archive copy has no number of days here: the frequency is a fixed text.
    addLine(MSG_15939_ARCHIVE_FREQUENCY, guiMessageString(MSG_15527_COMMAND));
    addNumber(MSG_15938_RETAIN_VERSION, MSG_15943_DAY_S, g->retainVersion, true);
    addCodes(g->serialization, g->mode);
    addLine(MSG_15937_COPY_DESTINATION, orEmpty(g->destination));
  }
}

DcgController *guiNewPolicyController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                      sessObj *session) {
  return new DcgMgmtClassController(dispatcher, owner, hubView, session);
}
