// DELETE ACCESS and FILESPACE, SET ACCESS and PASSWORD, CANCEL RESTORE.
// Every refusal leaves the server untouched; a deletion is confirmed by the
// user first.

#include "vdccmds.h"

#include "corrtabs.h"
#include "cuauth.h"
#include "cufs.h"
#include "cumisc.h"
#include "curestor.h"
#include "fmname.h"
#include "pktsd.h"
#include "sesscntl.h"
#include "session.h"
#include "speccheck.h"
#include "trace.h"
#include "vdcctx.h"
#include "vdcquery.h"
#include "vdcutil.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"
#include "veqnls.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr release the server table through ctFreeServerTable on each return path;
// unique_ptr does not call the deleter for a null pointer.
struct TableDeleter {
  void operator()(ctObject *t) const { ctFreeServerTable(t); }
};
struct SpecDeleter {
  void operator()(FileSpec *s) const { fmDeleteFileSpec(s); }
};

void report(int rc, sessObj *s, const char *name = "") {
  ProcessError(rc, s, name ? name : "", "", "", nullptr, __FILE__, __LINE__);
}

// Works byte by byte in the current C locale; null gives an empty string. The cast to unsigned
// char matters because toupper is undefined for negative char values, as accented letters can be.
std::string upper(const char *text) {
  std::string t = text ? text : "";
  for (char &ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return t;
}

// Loops over list and prompt until a valid number is typed, then asks for confirmation before
// cuFSDel. Leaving the list or the prompt returns 1, declining the confirmation returns 0, and a
// failed deletion returns its own code.
int deleteFilespace() {
  CmdContext *c = vdcContext();
  sessObj *s = c->session;
  ctObject *raw = nullptr;
  corrEntry **sorted = nullptr;
  uint32_t count = 0;
  int rc = vdcLoadFilespaces(s, c->fromNode, &raw, &sorted, &count);
  std::unique_ptr<ctObject, TableDeleter> table(raw);
  if (!table) return rc;
  corrEntry *chosen = nullptr;
  while (!chosen) {
    if (vdcPickFilespace(table.get(), sorted, count) == RC_ABORT_BY_USER) {
      nlPrintf(MSG_1074_OPERATION_WAS_CANCELLED_BY);
      return 1;
    }
    nlPrintf(MSG_11004_ENTER_NUMBER_OF_FILE, static_cast<int>(count));
    // The prompt must be flushed before the wait for input, or it could stay in the stdout buffer.
    std::fflush(stdout);
    const int reply = vdcPrompt(MSG_11004_ENTER_NUMBER_OF_FILE);
    if (reply == 1 || reply == VDC_REPLY_EOF) {
      nlPrintf(MSG_1074_OPERATION_WAS_CANCELLED_BY);
      return 1;
    }
    // A typed number arrives negated, which keeps it apart from the positive reply 1 that cancels.
    // With count 3, reply -2 picks sorted[1]; -4 and 0 are refused and the list is shown again.
    if (reply < 0 && -reply >= 1 && static_cast<uint32_t>(-reply) <= count) chosen = sorted[-reply - 1];
    else nlPrintf(MSG_1118_THAT_IS_NOT_NUMBER);
  }
  const char *name = table->ctGetName(table.get(), chosen);
  nlPrintf(MSG_11317_FILE_SPACE_AND_EVERYTHING, name);
  if (!vdcConfirm()) {
    nlPrintf(MSG_1074_OPERATION_WAS_CANCELLED_BY);
    return 0;
  }
  nlPrintf(MSG_1119_DELETING_FILE_SPACE, name);
  rc = cuFSDel(s, table->ctGetFsID(table.get(), chosen), FSDEL_ALL);
  if (rc == 0) {
    nlPrintf(MSG_1121_FILE_SPACE_WAS_DELETED, name);
    return 0;
  }
  nlPrintf(MSG_1120_FILE_SPACE_WAS_NOT, name);
  // Two refusals have their own message; any other code goes through the general error report.
  if (rc == RC_FSDEL_NOT_ALLOWED) nlPrintf(MSG_1126_SERVER_DOES_NOT_LET);
  else if (rc == 20) nlPrintf(MSG_1122_FILE_SPACE_IS_NOT, name);
  else report(rc, s, name);
  return rc;
}

// Operand 0 is the subcommand word, 1 the kind, 2 the file specification, 3 the node being given
// access and 4 the optional owner, hence the minimum count of 4. The rule is defined only after
// the specification has been checked on the server.
int setAccess() {
  CmdContext *c = vdcContext();
  sessObj *s = c->session;
  int rc = checkSession(s, 1);
  if (rc != 0) {
    report(rc, s);
    return rc;
  }
  // Must come before the node name is taken from the session and the specification is checked
  // under it.
  s->sessSetString(s, sessQueryNode, c->fromNode);
  if (c->operandCount < 4) {
    nlFprintf(stderr, MSG_1140_SET_ACCESS_NEEDS_BACKUP);
    return 1;
  }
  const std::string kindWord = upper(c->operands[1]);
  uint8_t kind;
  if (pkAbbrevMatch(kindWord.c_str(), "BACKUP", 1)) kind = AUTH_BACKUP;
  else if (pkAbbrevMatch(kindWord.c_str(), "ARCHIVE", 1)) kind = AUTH_ARCHIVE;
  else {
    nlFprintf(stderr, MSG_1140_SET_ACCESS_NEEDS_BACKUP);
    return 1;
  }
  const char *text = c->operands[2];
  const std::string node = vdcQueryNodeName(s);
  std::unique_ptr<ctObject, TableDeleter> table(ctNewServerTable(s, node.c_str()));
  if (!table) {
    report(RC_NO_MEMORY, s);
    return 1;
  }
  FileSpec *checked = nullptr;
  rc = restCheckSpecOnServer(s, kind, &checked, table.get(), text, node.c_str());
  // Takes ownership before any result is tested, so the early returns below free the specification
  // too.
  std::unique_ptr<FileSpec, SpecDeleter> spec(checked);
  const int missing = kind == AUTH_BACKUP ? 1084 : 1083;
  if (rc == SPEC_CHECK_NO_FILESPACE) {
    nlFprintf(stderr, missing, text);
    return 1;
  }
  if (rc == SPEC_CHECK_NOTHING_MATCHED) {
    // Here the message names the specification as the check resolved it; with no file space found,
    // it can only repeat the text as typed.
    const std::string full = std::string(spec->fs) + spec->hl + spec->ll;
    nlFprintf(stderr, missing, full.c_str());
    return 1;
  }
  if (rc == SPEC_CHECK_QUERY_FAILED) {
    nlPrintf(MSG_1091_QUERY_COULD_NOT_BE);
    return 1;
  }
  if (rc != 0) {
    nlFprintf(stderr, MSG_1140_SET_ACCESS_NEEDS_BACKUP);
    return 1;
  }
  // A fourth operand names the owner the rule is for; without it, any.
  const char *owner = c->operandCount > 4 ? c->operands[4] : "*";
  rc = cuAuthDef(s, kind, c->operands[3], owner, spec.get());
  if (rc == RC_AUTH_UNKNOWN_NODE) {
    nlPrintf(MSG_1132_ACCESS_WAS_NOT_SET, kind == AUTH_BACKUP ? "Backup" : "Archive", c->operands[3]);
    return 1;
  }
  if (rc == 0) nlPrintf(MSG_1148_COMPLETED, "Set Access");
  return rc;
}

// The user picks one restartable restore by number; -1 when none.
int chooseRestartable(const std::vector<VdcRestartable> &list) {
  for (;;) {
    if (vdcShowRestartable(list) == RC_ABORT_BY_USER) return -1;
    nlPrintf(MSG_11328_ENTER_NUMBER_OF_RESTARTABLE);
    std::fflush(stdout);
    const int reply = vdcPrompt(MSG_11328_ENTER_NUMBER_OF_RESTARTABLE);
    if (reply == 1 || reply == VDC_REPLY_EOF) return -1;
    if (reply < 0 && static_cast<size_t>(-reply) <= list.size()) return -reply - 1;
    nlPrintf(MSG_1118_THAT_IS_NOT_NUMBER);
  }
}

} // namespace

int vdcDelete() {
  CmdContext *c = vdcContext();
  switch (c->subcommand) {
  case VDC_SUB_ACCESS: return vdcAccessList(1);
  case VDC_SUB_FILESPACE: return deleteFilespace();
  default: return 1;
  }
}

// Takes zero to two passwords after the optional subcommand word. SET PASSWORD with two passwords
// has count 3 and skipFirst 1, so given is 2.
int vdcSetPassword(int skipFirst, char **operands, int count, sessObj *s) {
  const int first = skipFirst ? 1 : 0;
  const int given = count - first;
  if (given > 2) {
    nlFprintf(stderr, MSG_1102_COMMAND_HAS_TOO_MANY);
    return 1;
  }
  std::string oldPw = given > 0 ? upper(operands[first]) : "";
  std::string newPw = given > 1 ? upper(operands[first + 1]) : "";
  // A password not given is passed as null, not as an empty string, so the callee can tell the two
  // apart.
  const int rc = changeSessionPassword(s, given > 0 ? oldPw.c_str() : nullptr, given > 1 ? newPw.c_str() : nullptr);
  std::fill(oldPw.begin(), oldPw.end(), '\0');
  std::fill(newPw.begin(), newPw.end(), '\0');
  return rc;
}

int vdcSet() {
  CmdContext *c = vdcContext();
  switch (c->subcommand) {
  case VDC_SUB_ACCESS: return setAccess();
  case VDC_SUB_PASSWORD: return vdcSetPassword(1, c->operands, c->operandCount, c->session);
  default: return 1;
  }
}

int vdcCancelRestore() {
  sessObj *s = vdcContext()->session;
  std::vector<VdcRestartable> list;
  // A load failure is returned unchanged, before anything is shown to the user.
  if (int rc = vdcLoadRestartable(s, &list)) return rc;
  const int chosen = chooseRestartable(list);
  if (chosen < 0) {
    nlPrintf(MSG_1074_OPERATION_WAS_CANCELLED_BY);
    return RC_ABORT_BY_USER;
  }
  // The entry points into the local list, which stays alive until the call returns.
  return cuCancelRestore(s, &list[static_cast<size_t>(chosen)].entry);
}

int vdcCancel() {
  CmdContext *c = vdcContext();
  sessObj *s = c->session;
  // The session is checked here because vdcCancelRestore uses it without a check of its own; the
  // query node is likewise set before the restartable restores are loaded.
  if (int rc = checkSession(s, 0)) {
    report(rc, s);
    return rc;
  }
  s->sessSetString(s, sessQueryNode, c->fromNode);
  return c->subcommand == VDC_SUB_RESTORE ? vdcCancelRestore() : 1;
}
