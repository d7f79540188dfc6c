// The object-information dialog of the selection windows.

#include "objinfo.h"

#include "corrtabc.h"
#include "corrtabs.h"
#include "cuqrepos.h"
#include "guictl.h"
#include "guirc.h"
#include "guitree.h"
#include "guiutil.h"
#include "guiview.h"
#include "guiwin.h"
#include "ntfileio.h"
#include "session.h"
#include "vddate.h"
#include "vdmsgnum.h"
#include "veqpsqry.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace {

// Gathers what is known about one tree item into texts and shows them in a modeless dialog.
// DcgObjectInfo reads the model once, in its constructor; DObjInformation::Show builds a new
// record on each call and copies it into the controls, so the dialog keeps no pointer to node or
// model. DcgObjectInfoParts holds the window's pointer to the dialog, which deletes itself once
// its window is gone. That pointer must therefore be cleared, by cgForget on event 3300 or by
// cgClose, before it is used again.
constexpr size_t kAttributeMax = 49;
constexpr int kCodeInfoClosed = 3300;
// The session's own policy set (not another node's).
constexpr int kOwnSet = 0;
constexpr int kNumberWidth = 16;

std::string orEmpty(const char *t) { return t ? t : ""; }

// Without a session the result is null, and classOf then answers "-".
PolicySetObj *policyOf(sessObj *s) { return s ? static_cast<PolicySetObj *>(s->sessGetPolicyObj(s)) : nullptr; }

// Type texts of the items that are neither file spaces, folders nor files.
struct KindText {
  uint8_t kind;
  int message;
};
constexpr KindText kKindTexts[] = {{GUI_ITEM_GROUP4, 15672}, {GUI_ITEM_GROUP5, 15375}, {GUI_ITEM_GROUP6, 15374},
                                   {GUI_ITEM_NODE, 15376},   {GUI_ITEM_DESCRIPTION, 15359}};
// The local dates in the order shown: creation, last write, last access.
constexpr int kDateKinds[] = {FIO_DATE_CREATE, FIO_DATE_WRITE, FIO_DATE_ACCESS};
constexpr int kSizeWidth = 12, kCapacityWidth = 35;

// GUI_MODEL_FS_DELETE is not among these kinds although its file spaces are corrEntry records too,
// so the constructor tests for it separately.
bool isServerModel(int kind) {
  return kind == GUI_MODEL_ARCHIVE_DELETE || kind == GUI_MODEL_RESTORE || kind == GUI_MODEL_RETRIEVE;
}

std::string dateText(const ServerDate &d) {
  char out[DATE_TIME_TEXT_SIZE] = "";
  dateFormatDateTime(&d, out);
  return out;
}

std::string bytesText(Num64 n, int width) {
  char buf[64] = "";
  // The returned pointer may lead into buf, so the text is copied into a string before buf goes
  // out of scope.
  const char *t = numFormatBytes(n, buf, sizeof buf, width);
  return t ? t : "";
}

// The class the record names: for local models the class it was bound to
// (or, for an archive selection, the default class); for server models the
// class of the server's copy.
std::string classOf(const FioAttrib *a, int modelKind, PolicySetObj *pol) {
  // This comes before the record's own class name is looked at, so without a policy set even a
  // bound class shows as "-".
  if (!pol) return "-";
  const char *name = nullptr;
  if (modelKind == GUI_MODEL_BACKUP || modelKind == 1 || modelKind == GUI_MODEL_ARCHIVE) {
    // The bound class wins, then the class id, where 0 counts as none. With neither, an archive
    // item takes the set's default class, while a backup item leaves name null and ends as "-".
    if (a->mgmtClass && a->mgmtClass->name) name = a->mgmtClass->name;
    else if (a->mcId != 0) name = polClassNameById(pol, a->mcId, kOwnSet);
    else if (modelKind == GUI_MODEL_ARCHIVE) {
      PolicySetData *set = polGetPolicySet(pol, kOwnSet);
      name = set ? set->defaultName : nullptr;
    }
  } else {
    name = polClassNameById(pol, a->mcId, kOwnSet);
  }
  return name && *name ? name : "-";
}

}  // namespace

DcgObjectInfo::DcgObjectInfo(DcgTreeNode *item, int, DTreeDataSource *model, PolicySetObj *policy) {
  // An early return leaves every text at "-" and modelKind at 10, which Show checks before it
  // changes any labels.
  if (!item || !model) return;
  DTreeItem *it = model->cgGetItem(item);
  if (!it) return;
  if (!policy && guiStatObj()) policy = policyOf(guiStatObj()->GetSession());
  modelKind = model->cgGetKind();
  name = orEmpty(model->cgGetItemName(item));
  const bool server = isServerModel(modelKind);
  char full[GUI_PATH_MAX + 1] = "";
  // File spaces and the kinds in kKindTexts return from inside the switch; only folders and files
  // go on to the dates and the management class.
  switch (it->kind) {
  case GUI_ITEM_FILESPACE:
    if (server || modelKind == GUI_MODEL_FS_DELETE) {
      // The model kind decides what fsEntry points to: a corrEntry here, a ctClientEntry in the
      // other branch. This condition must stay in step with what the models store.
      auto *e = static_cast<corrEntry *>(it->fsEntry);
      type = guiMessageString(MSG_15679_FILE_SPACE, e && e->fsType ? e->fsType : "");
      ServerDate lowest{};
      dateSetLowest(&lowest);
      // A backup end equal to the lowest date counts as no date, and serverDate stays "-".
      if (e && std::memcmp(&e->backupEnd, &lowest, sizeof lowest) != 0) serverDate = dateText(e->backupEnd);
    } else {
      auto *e = static_cast<ctClientEntry *>(it->fsEntry);
      type = guiMessageString(MSG_15679_FILE_SPACE, e && e->fsType ? e->fsType : "");
      if (e) {
        char pct[kNumberWidth + 1] = "";
        // The cast drops any fraction, and leading blanks are skipped below so the number sits
        // directly in the message text.
        const char *p = numFormatLong(static_cast<long>(e->percentUsed), pct, kNumberWidth, 0);
        while (p && *p == ' ') ++p;
        size = guiMessageString(MSG_15678, bytesText(e->capacity, kCapacityWidth).c_str(), p ? p : "");
      }
    }
    return;
  case GUI_ITEM_DIR:
  case GUI_ITEM_FILE:
    type = guiMessageString(it->kind == GUI_ITEM_DIR ? MSG_15370_DIRECTORY : MSG_15372_FILE);
    model->cgGetFullPath(item, full, sizeof full);
    path = full;
    if (it->kind == GUI_ITEM_FILE && it->attributes) size = bytesText(it->attributes->size, kSizeWidth);
    break;
  default:
    for (const KindText &k : kKindTexts)
      if (k.kind == it->kind) type = guiMessageString(k.message);
    return;
  }
  if (server && it->srvAttributes) serverDate = dateText(it->srvAttributes->insDate);
  if (const FioAttrib *a = it->attributes) {
    for (size_t i = 0; i < std::size(kDateKinds); ++i) {
      ServerDate d{};
      // A date that cannot be read keeps its "-" without affecting the other two.
      if (fioGetAttribDate(a, &d, kDateKinds[i]) == 0) dates[i] = dateText(d);
    }
    mgmtClass = classOf(a, modelKind, policy);
  }
}

std::string guiAttributeText(uint32_t attrs) {
  // The table's order is the order of the words: 0x21 gives text 7751, then 7753. The texts are
  // joined without a separator, so each must bring its own trailing blank.
  static const std::pair<uint32_t, int> kBits[] = {{0x20, 7751}, {0x02, 7752}, {0x01, 7753}, {0x04, 7754}};
  std::string text;
  for (const auto &b : kBits)
    if (attrs & b.first) text += guiGetMessageText(b.second);
  // Whole words only: a text that would not fit is cut after the last
  // attribute that does.
  if (text.size() > kAttributeMax) {
    text.resize(kAttributeMax);
    // The cut at 49 characters may fall inside a word, so the text goes back to the last blank;
    // with no blank at all the hard cut stands.
    const size_t blank = text.find_last_of(' ');
    if (blank != std::string::npos) text.resize(blank + 1);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "-" : text;
}

BEGIN_MESSAGE_MAP(DObjInformation, CDialog)
ON_WM_CLOSE()
END_MESSAGE_MAP()

DObjInformation *DObjInformation::Create(CWnd *owner) {
  auto *dlg = new DObjInformation(owner);
  if (!dlg->CDialog::Create(191, owner)) {
    delete dlg;
    return nullptr;
  }
  dlg->ShowWindow(SW_SHOW);
  return dlg;
}

BOOL DObjInformation::OnInitDialog() {
  CDialog::OnInitDialog();
  guiSetMessageText(this, 0, MSG_15361_INFORMATION);
  static const std::pair<int, int> kLabels[] = {{1262, 15360}, {1263, 15362}, {1898, 15358}, {1265, 15364},
                                                {1899, 15357}, {1268, 15379}, {1266, 15367}, {1270, 15369},
                                                {1279, 15378}, {1776, 15820}};
  for (const auto &l : kLabels) guiSetMessageText(this, l.first, l.second);
  // The font is a member because a control does not copy the font it is given, so it must last as
  // long as the window.
  guiSetBoldFont(this, 1262, &bold_);
  // Fills every value control with "-" until the first real item is shown.
  Show(nullptr, 0, nullptr);
  return TRUE;
}

void DObjInformation::Show(DcgTreeNode *item, int position, DTreeDataSource *model) {
  DcgObjectInfo info(item, position, model);
  // Both members are reset first so that nothing of the previously shown item remains.
  attributes_.assign(1, '-');
  fileSpace_ = 0;
  DTreeItem *it = item && model ? model->cgGetItem(item) : nullptr;
  if (it && it->kind == GUI_ITEM_FILESPACE) fileSpace_ = 1;
  if (it && (it->kind == GUI_ITEM_DIR || it->kind == GUI_ITEM_FILE) && it->attributes)
    attributes_ = guiAttributeText(fioAttribWinAttrs(it->attributes));
  SetDlgItemText(1742, info.name.c_str());
  SetDlgItemText(1902, info.type.c_str());
  SetDlgItemText(1743, info.size.c_str());
  SetDlgItemText(1903, info.path.c_str());
  // Control numbers do not follow the date order: creation goes to 1745 and last write to 1744.
  SetDlgItemText(1745, info.dates[0].c_str());
  SetDlgItemText(1744, info.dates[1].c_str());
  SetDlgItemText(1746, info.dates[2].c_str());
  SetDlgItemText(1904, info.serverDate.c_str());
  SetDlgItemText(1905, info.mgmtClass.c_str());
  SetDlgItemText(1747, attributes_.c_str());
  // The kind is still 10 when there was no item to read; the two labels then keep their present
  // texts.
  if (info.modelKind != 10) {
    guiSetMessageText(this, 1265, fileSpace_ ? MSG_15674_SPACE : MSG_15364_PATH);
    guiSetMessageText(this, 1900, fileSpace_ ? MSG_15676_REGISTERED : MSG_15670_BACKED_UP);
  }
}

// Enter and Escape arrive as IDOK and IDCANCEL. The base class would answer them with EndDialog,
// which only hides a modeless dialog, so both go to OnClose instead.
BOOL DObjInformation::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
  case 1776: AfxGetApp()->WinHelp(0x800006F0, HELP_CONTEXT); return TRUE;
  case IDCANCEL:
  case IDOK: OnClose(); return TRUE;
  default: return CDialog::OnCommand(wParam, lParam);
  }
}

// The owner is told first so it can drop its pointer; DestroyWindow ends in PostNcDestroy, which
// deletes this object, so no member may be touched afterwards.
void DObjInformation::OnClose() {
  if (auto *w = dynamic_cast<DBaseWindow *>(owner_)) w->WindowEvent(kCodeInfoClosed, 0);
  DestroyWindow();
}

// Requires an object made with new, as Create does.
void DObjInformation::PostNcDestroy() { delete this; }

void DcgObjectInfoParts::cgShow(DHierArrayView *tree, DTreeDataSource *model) {
  // The focused object first: a dialog made now takes the focus.
  TreeNode focused = tree ? tree->cgGetFocusedNode() : nullptr;
  if (!dialog) dialog = DObjInformation::Create(owner_);
  if (!dialog) return;
  dialog->Show(focused, 0, model);
  dialog->BringWindowToTop();
}

// Does nothing while no dialog is open, so a click never creates one.
void DcgObjectInfoParts::cgPaneClicked(DHierArrayView *tree, DTreeDataSource *model) {
  if (dialog) dialog->Show(tree ? tree->cgGetFocusedNode() : nullptr, 0, model);
}

// The pointer is cleared before the dialog deletes itself. Calling DestroyWindow directly bypasses
// OnClose, so the owner gets no 3300 event.
void DcgObjectInfoParts::cgClose() {
  DObjInformation *d = dialog;
  dialog = nullptr;
  if (d) d->DestroyWindow();
}
