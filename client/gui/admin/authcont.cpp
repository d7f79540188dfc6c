// Access rules, their list and the access controller (see authcont.h). The
// list owns every rule it holds, current or removed, and the server
// file-space table of the signed-on node.

#include "authcont.h"

#include "corrtabs.h"
#include "cuauth.h"
#include "cumisc.h"
#include "fmname.h"
#include "guirc.h"
#include "guiutil.h"
#include "psstr.h"
#include "sesscntl.h"
#include "session.h"
#include "speccheck.h"
#include "vdmsgnum.h"
#include "vdparse.h"
#include "vdrc.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kNameCopy = 67;
constexpr size_t kFsNameSize = CT_NAME_MAX + 3;
// The server's "no rules" end of an access query.
constexpr int kNoRules = 2;

GuiAccessWindowFactory g_windowFactory = nullptr;
GuiNodeNameDialog g_nodeDialog = nullptr;


uint8_t authKind(int ruleKind) { return ruleKind == GUI_RULE_ARCHIVE ? AUTH_ARCHIVE : AUTH_BACKUP; }

bool sameText(const std::optional<std::string> &a, const std::optional<std::string> &b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || strcasecmp(a->c_str(), b->c_str()) == 0;
}

bool empty(const std::optional<std::string> &t) { return !t || t->empty(); }

}  // namespace

// ------------------------------------------------------------------ rule

void DcgAccessRule::set(std::optional<std::string> *field, const char *text) {
  if (text) *field = text;
  else field->reset();
}

void DcgAccessRule::cgClear(int k, uint32_t id) {
  kind = k;
  ruleId = id;
  onServer = 0;
  node.reset();
  user.reset();
  path.reset();
  fileName.reset();
  filespace.reset();
  filespaceName.reset();
}

bool DcgAccessRule::cgEquals(const DcgAccessRule &o) const {
  return kind == o.kind && sameText(node, o.node) && sameText(user, o.user) && sameText(path, o.path) &&
         sameText(fileName, o.fileName) && sameText(filespace, o.filespace) &&
         sameText(filespaceName, o.filespaceName);
}

// ------------------------------------------------------------------ list

DcgAccessRuleList::DcgAccessRuleList() : DcgAccessRuleList(guiStatObj() ? guiStatObj()->GetSession() : nullptr) {}

DcgAccessRuleList::DcgAccessRuleList(sessObj *session) : session_(session), table_(nullptr) {
  rules_.reserve(10);
  if (session_) table_ = ctNewServerTable(session_, ownNode().c_str());
}

DcgAccessRuleList::~DcgAccessRuleList() {
  for (DcgAccessRule *r : rules_) delete r;
  for (DcgAccessRule *r : removed_) delete r;
  if (table_) ctFreeServerTable(table_);
}

// Rules are always the signed-on node's own, whichever node the user acts
// for: their file spaces are looked up among its file spaces.
std::string DcgAccessRuleList::ownNode() const {
  const char *n = session_ ? session_->sessGetString(session_, sessNodeName) : nullptr;
  return n ? n : "";
}

DcgAccessRule *DcgAccessRuleList::cgGetRule(int index) {
  return index >= 0 && index < cgCount() ? rules_[static_cast<size_t>(index)] : nullptr;
}

void DcgAccessRuleList::retire(DcgAccessRule *rule) {
  if (rule->onServer) removed_.push_back(rule);
  else delete rule;
}

int DcgAccessRuleList::cgAdd(DcgAccessRule *rule, int validate) {
  if (!rule) return 0;
  for (const DcgAccessRule *r : rules_)
    if (r->cgEquals(*rule)) {
      guiMessageBox(GUI_MSG_RULE_EXISTS, GUI_MB_ERROR);
      delete rule;
      return 0;
    }
  if (validate && cgValidate(rule) != 0) {
    delete rule;
    return 0;
  }
  rules_.push_back(rule);
  return 1;
}

int DcgAccessRuleList::cgReplace(int index, DcgAccessRule *rule) {
  DcgAccessRule *old = cgGetRule(index);
  if (!rule) return 0;
  if (!old || cgValidate(rule) != 0) {
    delete rule;
    return 0;
  }
  // The window edits no user: a replaced rule stays granted to the user the
  // old one named, never to every user of the node.
  if (!rule->user && old->user) rule->user = old->user;
  retire(old);
  rules_[static_cast<size_t>(index)] = rule;
  return 1;
}

int DcgAccessRuleList::cgRemove(int index) {
  DcgAccessRule *r = cgGetRule(index);
  if (!r) return 0;
  rules_.erase(rules_.begin() + index);
  retire(r);
  return 0;
}

namespace {

// The path and file name part of a rule's specification.
std::string specTail(const DcgAccessRule &rule) {
  std::string tail = rule.path ? *rule.path : "";
  if (!empty(rule.fileName)) {
    if ((*rule.fileName)[0] != '\\') tail += '\\';
    tail += *rule.fileName;
  } else if (!tail.empty()) {
    tail += '\\';
  }
  return tail;
}

// The operand parser upper-cases a specification's names; the server
// compares a rule's names without regard to case, so they are sent as the
// user wrote them and read back so. Only a parse that kept the names as
// written, apart from their case, gets them back.
int keepWrittenCase(FileSpec *spec, const DcgAccessRule &rule) {
  const std::string hl = spec->hl ? spec->hl : "", ll = spec->ll ? spec->ll : "";
  const std::string written = specTail(rule);
  NlsStrVector *v = psStrVector();
  if (!v || !v->strICmp || written.size() != hl.size() + ll.size() || v->strICmp(written.c_str(), (hl + ll).c_str()) != 0)
    return RC_OK;
  if (fmSetHlLen(spec, written.data(), static_cast<int>(hl.size())) != RC_OK ||
      fmSetLlLen(spec, written.data() + hl.size(), static_cast<int>(ll.size())) != RC_OK)
    return RC_NO_MEMORY;
  return RC_OK;
}

}  // namespace

std::string DcgAccessRuleList::cgBuildSpec(const DcgAccessRule &rule) {
  const std::string tail = specTail(rule);
  std::string head;
  if (!empty(rule.filespaceName)) head = "{'" + *rule.filespaceName + "'}";
  else if (!empty(rule.filespace)) head = *rule.filespace;
  if (!head.empty() && (tail.empty() || tail[0] != '\\')) head += '\\';
  return head + tail;
}

int DcgAccessRuleList::cgValidate(DcgAccessRule *rule) {
  if (empty(rule->node)) {
    guiMessageBox(GUI_MSG_RULE_NO_NODE, GUI_MB_ERROR);
    return -1;
  }
  const bool backup = rule->kind != GUI_RULE_ARCHIVE;
  FileSpec *spec = nullptr;
  const int rc = restCheckSpecOnServer(session_, authKind(rule->kind), &spec, table_, cgBuildSpec(*rule).c_str(),
                                       ownNode().c_str());
  fmDeleteFileSpec(spec);
  int msg = 0;
  switch (rc) {
  case SPEC_CHECK_MATCHED: return 0;
  case SPEC_CHECK_NO_FILESPACE: msg = backup ? MSG_15791_SERVER_HOLDS_NO_FILE : MSG_15792_SERVER_HOLDS_NO_ARCHIVE; break;
  case SPEC_CHECK_NOTHING_MATCHED: msg = backup ? MSG_15794_NO_BACKUP_COPY_ON : MSG_15795_NO_ARCHIVE_COPY_ON; break;
  case SPEC_CHECK_QUERY_FAILED: msg = MSG_15793_SERVER_COULD_NOT_BE; break;
  case SPEC_CHECK_INVALID: {
    // Which of the window's fields made the file specification, and what they
    // hold: the user sees what to correct.
    char text[GUI_MSG_TEXT_MAX + 1];
    const NlArg none[] = {NlArg{}};
    guiFormatMessage(MSG_5082_FILE_SPECIFICATION_IS_NOT, text, sizeof text, none, 0);
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
    shown += "\n\n" + cgBuildSpec(*rule);
    const std::pair<const char *, const std::optional<std::string> *> fields[] = {
        {"Space", &rule->filespaceName}, {"Drive", &rule->filespace}, {"Path", &rule->path}, {"File", &rule->fileName}};
    for (const auto &[label, value] : fields)
      if (!empty(*value)) shown += std::string("\n") + label + ": " + **value;
    guiMessageBoxText(shown.c_str(), GUI_MB_ERROR);
    return -1;
  }
  default: return -1;
  }
  guiMessageBox(msg, GUI_MB_ERROR);
  return -1;
}

int DcgAccessRuleList::checkAndLoad() {
  if (!session_ || !table_) return RC_NO_MEMORY;
  const int rc = checkSession(session_, 0);
  if (rc != 0) return rc;
  // The node is set on the table; its copy is not needed here.
  static_cast<void>(ctSetServerNode(table_, session_, ownNode().c_str()));
  return table_->ctLoad(table_);
}

int DcgAccessRuleList::cgQueryServer() {
  int rc = checkAndLoad();
  if (rc != 0) return rc;
  if ((rc = cuAuthQry(session_)) != 0) return rc;
  GuiSpecPtr spec(fmNewFileSpec("", "", ""));
  if (!spec) return RC_NO_MEMORY;
  for (;;) {
    uint32_t id = 0;
    uint8_t kind = 0;
    char node[CU_AUTH_NAME_SIZE] = "", owner[CU_AUTH_NAME_SIZE] = "";
    spec->fsID = 0;
    if (fmSetFs(spec.get(), "") != RC_OK) return RC_NO_MEMORY;
    rc = cuGetAuthQryResp(session_, &id, &kind, node, owner, spec.get());
    // The end of the list, or no rules at all, is success; anything else
    // (a refused query, a broken reply) is reported, not taken as an
    // empty list.
    if (rc == RC_FINISHED || rc == kNoRules) return 0;
    if (rc != 0) return rc;
    auto *rule = new DcgAccessRule;
    const char *hl = spec->hl ? spec->hl : "";
    const char *ll = spec->ll ? spec->ll : "";
    std::string fsName;
    if (spec->fsID != 0 || *hl || std::strcmp(ll, "\\") != 0) {
      if (spec->fsID != 0) {
        if (corrEntry *e = table_->ctFind(table_, spec->fsID, nullptr)) {
          const char *n = table_->ctGetName(table_, e);
          fsName = n ? n : "";
        }
      } else {
        hl = "";
      }
    } else {
      hl = "";
      ll = "";
      if (fmSetFs(spec.get(), "") != RC_OK) {
        delete rule;
        return RC_NO_MEMORY;
      }
    }
    const std::string path = std::string(spec->fs ? spec->fs : "") + hl;
    rule->cgClear(kind == AUTH_ARCHIVE ? GUI_RULE_ARCHIVE : GUI_RULE_BACKUP, id);
    rule->cgSetPath(path.c_str());
    rule->cgSetFileName(ll[0] == '\\' ? ll + 1 : ll);
    rule->cgSetNode(node);
    rule->cgSetUser(owner);
    // The server keeps the file space a rule names, not whether it was
    // given by name or by drive letter: the rule comes back under its file
    // space's name (the field it was most likely written in), and no drive
    // letter is made up beside it, which a later edit would have to undo.
    if (!fsName.empty()) rule->cgSetDriveName(fsName.c_str());
    rule->onServer = 1;
    cgAdd(rule, 0);
  }
}

int DcgAccessRuleList::cgCommit() {
  refused_ = nullptr;
  int rc = checkAndLoad();
  if (rc != 0) return rc;
  fsInstallServerTableLookup();
  const std::string node = ownNode();
  for (DcgAccessRule *rule : rules_) {
    if (rule->onServer) continue;
    const std::string text = cgBuildSpec(*rule);
    GuiSpecPtr spec;
    if (!text.empty()) {
      std::vector<char> operand(text.begin(), text.end());
      operand.push_back('\0');
      char fsName[kFsNameSize] = "";
      spec.reset(parseRestOperand(operand.data(), node.c_str(), fsName, table_,
                                  reinterpret_cast<sessionObject *>(session_)));
    } else {
      spec.reset(fmNewFileSpec("", "", "\\"));
      if (spec) spec->fsID = 0;
    }
    if (!spec) continue;
    if (keepWrittenCase(spec.get(), *rule) != RC_OK) return RC_NO_MEMORY;
    // The rule goes to the user it names; an empty owner only for a rule
    // that names none.
    const char *owner = rule->user ? rule->user->c_str() : "";
    rc = cuAuthDef(session_, authKind(rule->kind), rule->node ? rule->node->c_str() : "", owner, spec.get());
    if (rc != 0) {
      refused_ = rule;
      return rc;
    }
    rule->onServer = 1;
  }
  if ((rc = checkSession(session_, 0)) != 0) return rc;
  while (!removed_.empty()) {
    DcgAccessRule *r = removed_.front();
    if ((rc = cuAuthDel(session_, r->ruleId)) != 0) return rc;
    delete r;
    removed_.erase(removed_.begin());
  }
  return 0;
}

// ------------------------------------------------------------ controller

void guiSetAccessWindowFactory(GuiAccessWindowFactory factory) { g_windowFactory = factory; }
void guiSetNodeNameDialog(GuiNodeNameDialog dialog) { g_nodeDialog = dialog; }

DcgAuthorisationAccessController::~DcgAuthorisationAccessController() { delete window_; }

int DcgAuthorisationAccessController::cgMessage(int code, intptr_t) {
  switch (code) {
  case GUI_CODE_OPEN_ACCESS:
    if (window_) {
      window_->BringToTop();
    } else if (!g_windowFactory) {
      guiMessageBox(MSG_11997_COMMAND_IS_NOT_AVAILABLE, GUI_MB_INFO, nullptr, "Node Access List");
    } else {
      window_ = g_windowFactory(this, owner_, hubView_);
    }
    return 0;
  case GUI_CODE_CLOSE_ACCESS:
    delete window_;
    window_ = nullptr;
    return 0;
  case GUI_CODE_ACT_FOR_NODE:
    cgActForNode();
    return 0;
  default:
    return 0;
  }
}

int DcgAuthorisationAccessController::cgActForNode() {
  DcgStatObj *st = status_;
  if (!st) return 0;
  if (!g_nodeDialog) {
    guiMessageBox(MSG_11997_COMMAND_IS_NOT_AVAILABLE, GUI_MB_INFO, nullptr, "Access Another User");
    return 0;
  }
  char node[kNameCopy] = "", owner[kNameCopy] = "";
  st->GetNodeOwner(node, owner);
  const int rc = g_nodeDialog(node, sizeof node, owner);
  node[sizeof node - 1] = '\0';
  if (rc == GUI_NODE_DIALOG_OK) {
    st->SetNodeOwner(node, owner);
  } else if (rc == GUI_NODE_DIALOG_RESET) {
    sessObj *s = st->GetSession();
    st->SetNodeOwner(s ? s->sessGetString(s, sessNodeName) : nullptr, s ? s->sessGetString(s, sessOwner) : nullptr);
  }
  return rc;
}

DcgController *guiNewAccessController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                      sessObj *) {
  return new DcgAuthorisationAccessController(dispatcher, owner, hubView);
}
