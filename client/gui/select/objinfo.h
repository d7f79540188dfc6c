// The object-information dialog of the selection windows: what it shows of
// one tree item of a selection model (names, type, size, path, the local
// and the server's dates, the management class) and the modeless dialog
// that shows it for the focused object of a window's panes.
#pragma once

#include "afxwin.h"

#include <cstdint>
#include <string>

class DHierArrayView;
class DTreeDataSource;
struct DcgTreeNode;
struct PolicySetObj;

// What the object-information dialog shows of one tree item of a selection
// model. Every text is "-" until something fills it.
struct DcgObjectInfo {
  // policy: the set the management class is named from; null takes the
  // signed-on session's.
  DcgObjectInfo(DcgTreeNode *item, int position, DTreeDataSource *model, PolicySetObj *policy = nullptr);

  int32_t modelKind = 10;
  std::string name = "-", path = "-", type = "-", size = "-";
  // The local object's creation, last-write and last-access dates.
  std::string dates[3] = {"-", "-", "-"};
  std::string serverDate = "-", mgmtClass = "-";
};

// The details of one tree item, modeless; it deletes itself when its
// window is destroyed. The owner hears 3300 when the user closes it.
class DObjInformation : public CDialog {
 public:
  // Null when the dialog cannot be made.
  static DObjInformation *Create(CWnd *owner);
  BOOL OnInitDialog() override;
  // Shows the item (null: every text "-").
  virtual void Show(DcgTreeNode *item, int position, DTreeDataSource *model);
  void OnClose();
  void PostNcDestroy() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  const std::string &AttributeText() const { return attributes_; }

 protected:
  explicit DObjInformation(CWnd *owner) : CDialog(191, owner), owner_(owner) {}
  DECLARE_MESSAGE_MAP()

 private:
  CWnd *owner_;
  int fileSpace_ = 0;
  std::string attributes_ = "-";
  CFont bold_;
};

// A selection window's object-information dialog: made on first use, shown
// the focused object of the window's panes, refreshed when a pane is
// clicked while it is open, forgotten when the user closes it (3300).
class DcgObjectInfoParts {
 public:
  explicit DcgObjectInfoParts(CWnd *owner) : owner_(owner) {}
  // Shows the focused object (the tree's caret item when the tree has the
  // focus, else the list's first selected item); an empty page when none.
  void cgShow(DHierArrayView *tree, DTreeDataSource *model);
  // A pane was clicked: the open dialog follows the focused object.
  void cgPaneClicked(DHierArrayView *tree, DTreeDataSource *model);
  // The dialog told its owner it was closed.
  void cgForget() { dialog = nullptr; }
  // Destroys the open dialog (the window is closing).
  void cgClose();

  DObjInformation *dialog = nullptr;

 private:
  CWnd *owner_;
};

// The attribute text of Windows attribute bits: archive, hidden, read-only,
// system, each its own text; "-" when none is set; at most 49 characters.
std::string guiAttributeText(uint32_t winAttributes);

namespace guiids {
constexpr UINT kInfoName = 1742, kInfoType = 1902, kInfoAttributes = 1747, kInfoLabel1 = 1265, kInfoLabel2 = 1900;
}  // namespace guiids
