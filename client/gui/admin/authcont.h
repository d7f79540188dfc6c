// Access rules of the signed-on node: one rule per other node (and user)
// that may restore or retrieve this node's files, the list the access
// window edits (queried from the server, committed on OK: new rules sent,
// removed ones deleted), and the controller that opens that window and
// chooses the node the user acts for. A rule keeps the user it was granted
// to; nothing here ever widens a rule to every user of a node.
#pragma once

#include "guictl.h"
#include "vdrc.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ctObject;
struct FileSpec;
struct sessObj;

// Rule kinds.
constexpr int GUI_RULE_BACKUP = 0, GUI_RULE_ARCHIVE = 1;

// Messages of the rule list.
constexpr int GUI_MSG_RULE_EXISTS = 15790, GUI_MSG_RULE_NO_NODE = 15796;

// Codes of the access controller.
constexpr int GUI_CODE_OPEN_ACCESS = 3800, GUI_CODE_CLOSE_ACCESS = 3801, GUI_CODE_ACT_FOR_NODE = 3802;

// Replies of the node-name dialog.
constexpr int GUI_NODE_DIALOG_OK = 0, GUI_NODE_DIALOG_CANCEL = RC_ABORT_BY_USER,
              GUI_NODE_DIALOG_RESET = GUI_RC_OWN_NODE;

class DcgAccessRule {
 public:
  DcgAccessRule() { cgClear(GUI_RULE_BACKUP, 0); }
  // kind, id, not known to the server, every text absent.
  void cgClear(int kind, uint32_t id);
  // Each stores its own copy; null leaves the field absent.
  void cgSetNode(const char *text) { set(&node, text); }
  void cgSetUser(const char *text) { set(&user, text); }
  void cgSetPath(const char *text) { set(&path, text); }
  void cgSetFileName(const char *text) { set(&fileName, text); }
  void cgSetFilespace(const char *text) { set(&filespace, text); }
  void cgSetDriveName(const char *text) { set(&filespaceName, text); }
  // Same kind and, text by text, both absent or both present and equal
  // without regard to case.
  bool cgEquals(const DcgAccessRule &other) const;

  int kind = GUI_RULE_BACKUP;
  uint32_t ruleId = 0;
  int onServer = 0;
  std::optional<std::string> node, user, path, fileName, filespace, filespaceName;

 private:
  static void set(std::optional<std::string> *field, const char *text);
};

class DcgAccessRuleList {
 public:
  // The session comes from the status object, or is given.
  DcgAccessRuleList();
  explicit DcgAccessRuleList(sessObj *session);
  ~DcgAccessRuleList();
  DcgAccessRuleList(const DcgAccessRuleList &) = delete;
  DcgAccessRuleList &operator=(const DcgAccessRuleList &) = delete;

  int cgCount() const { return static_cast<int>(rules_.size()); }
  // The rule at index, or null outside the current rules.
  DcgAccessRule *cgGetRule(int index);
  // The list takes the rule in every case: 1 added; 0 refused (an equal
  // rule exists: message 15790; or validate is set and the rule is not
  // valid) and the rule freed.
  int cgAdd(DcgAccessRule *rule, int validate);
  // 1 replaced; 0 (rule freed) for an index outside the list or a rule that
  // is not valid. A rule without a user keeps the user of the one it
  // replaces.
  int cgReplace(int index, DcgAccessRule *rule);
  // 0; a rule the server knows waits for the next commit to be deleted.
  int cgRemove(int index);
  // Loads the node's rules from the server: 0 or the failure's code.
  int cgQueryServer();
  // Sends the new rules and deletes the removed ones: 0 or the code of the
  // first failure (what was done before it stays done and marked).
  int cgCommit();
  // 0 when valid; -1 after its message.
  int cgValidate(DcgAccessRule *rule);
  // The rule as a file specification text.
  static std::string cgBuildSpec(const DcgAccessRule &rule);

  int cgRemovedCount() const { return static_cast<int>(removed_.size()); }
  // The rule the server refused at the last commit, null when none.
  const DcgAccessRule *cgRefusedRule() const { return refused_; }
 private:
  // The node whose rules these are: always the signed-on node.
  std::string ownNode() const;
  void retire(DcgAccessRule *rule);
  // The session checked and the server file-space table loaded afresh.
  int checkAndLoad();
  sessObj *session_;
  std::vector<DcgAccessRule *> rules_, removed_;
  ctObject *table_;
  const DcgAccessRule *refused_ = nullptr;
};

// What the access-authorisation window offers its controller.
class DAccessWindowIfc {
 public:
  virtual ~DAccessWindowIfc() = default;
  virtual void BringToTop() = 0;
};
class DcgAuthorisationAccessController;
typedef DAccessWindowIfc *(*GuiAccessWindowFactory)(DcgAuthorisationAccessController *controller, CWinApp *owner,
                                                    DBaseWindow *hubView);
// The node-name dialog: edits node (a buffer of nodeSize bytes, the edit
// limited to it) and shows owner; GUI_NODE_DIALOG_OK, _RESET or _CANCEL.
typedef int (*GuiNodeNameDialog)(char *node, size_t nodeSize, const char *owner);
// The windows install these; until then their actions say the command is
// not available.
void guiSetAccessWindowFactory(GuiAccessWindowFactory factory);
void guiSetNodeNameDialog(GuiNodeNameDialog dialog);

class DcgAuthorisationAccessController : public DcgController {
 public:
  // status: the status object whose node and owner the user acts for.
  DcgAuthorisationAccessController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                   DcgStatObj *status = guiStatObj())
      : dispatcher_(dispatcher), owner_(owner), hubView_(hubView), status_(status) {}
  ~DcgAuthorisationAccessController() override;
  // 3800 opens the window (or raises it), 3801 closes it, 3802 chooses the
  // node to act for; every code replies 0.
  int cgMessage(int code, intptr_t arg) override;
  virtual int cgActForNode();
  DcgActionController *Dispatcher() const { return dispatcher_; }
  DAccessWindowIfc *Window() const { return window_; }

 private:
  DAccessWindowIfc *window_ = nullptr;
  DcgActionController *dispatcher_;
  CWinApp *owner_;
  DBaseWindow *hubView_;
  DcgStatObj *status_;
};

DcgController *guiNewAccessController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                      sessObj *session);
