// The policy controller: the texts the policy-information view shows (the
// server, the domain, the policy set and its activation, the default
// class, the classes in sorted order) and, for one chosen class, the lines
// describing its backup and archive copy groups. It reads only the policy
// set the signed-on session already holds and sends no query of its own.
#pragma once

#include "guictl.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DcgMgmtClassController;
class DTreeDataSource;
struct PolicySetObj;
struct DcgTreeNode;

// Codes of the controller.
constexpr int GUI_CODE_OPEN_POLICY = 3600, GUI_CODE_CLOSE_POLICY = 3602;

// What the policy-information view offers its controller.
class DPolicyInfoIfc {
 public:
  virtual ~DPolicyInfoIfc() = default;
  virtual void Show() = 0;
  // Reads the controller's texts (cgGetPolicyInfo, then the lines of the
  // default class).
  virtual void Fill() = 0;
};
typedef DPolicyInfoIfc *(*GuiPolicyViewFactory)(DcgMgmtClassController *controller, CWinApp *owner,
                                               DBaseWindow *hubView);
// The view installs it; until then the action says the command is not
// available.
void guiSetPolicyViewFactory(GuiPolicyViewFactory factory);

class DcgMgmtClassController : public DcgController {
 public:
  DcgMgmtClassController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView, sessObj *session)
      : dispatcher_(dispatcher), owner_(owner), hubView_(hubView), session_(session) {}
  ~DcgMgmtClassController() override;
  // 3600 opens the view (or shows it again), 3602 closes it and asks the
  // dispatcher to delete this controller; other codes reply 0.
  int cgMessage(int code, intptr_t arg) override;
  // 0 with the texts filled; -1 after the message.
  virtual int cgGetPolicyInfo();
  // Fills classLines for the class at that position of classNames.
  virtual void cgGetMgmtClassInfo(int index);

  std::string serverText, domainName, policySetName, activationText, defaultClassName;
  std::vector<std::string> classNames;
  uint16_t defaultIndex = 0;
  // {label, value}; an empty value is a single blank.
  std::vector<std::pair<std::string, std::string>> classLines;

 private:
  void addLine(int label, const std::string &value);
  void addNumber(int label, int valueMsg, long value, bool limited);
  void addCodes(uint8_t serialization, uint8_t mode);
  DcgActionController *dispatcher_;
  CWinApp *owner_;
  DBaseWindow *hubView_;
  sessObj *session_;
  DPolicyInfoIfc *view_ = nullptr;
};

DcgController *guiNewPolicyController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                      sessObj *session);
