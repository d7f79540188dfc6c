// The archive selection window: its panes and frame, and the hidden form
// with the description, the run options and the buttons.

#include "archwin.h"

#include "guirc.h"
#include "guirunopt.h"
#include "guiutil.h"
#include "vdlnklst.h"
#include "workwin.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kStrDescription = 15013, kStrArchive = 15010, kStrEstimate = 15011, kStrHelp = 15820;
constexpr DWORD kHelpContext = 0x800006E9;

}  // namespace

IMPLEMENT_DYNCREATE(DArchiveTreeView, DSelectionTreePane)
IMPLEMENT_DYNCREATE(DArchiveListView, DSelectionListView)
IMPLEMENT_DYNCREATE(DChildArchiveTreeFrame, DSelectionTreeFrame)
IMPLEMENT_DYNCREATE(DArchiveByTree, DSelectionForm)

DSelectionTreeFrame::Layout DChildArchiveTreeFrame::layout() const {
  using namespace archids;
  return {kTemplate,
          {{kOptions, GUI_HELP_BASE + kOptions},
           {kDescription, GUI_HELP_BASE + kDescription},
           {kArchive, GUI_HELP_BASE + kArchive},
           {kEstimate, GUI_HELP_BASE + kEstimate},
           {kHelp, GUI_HELP_BUTTON}},
          RUNTIME_CLASS(DArchiveTreeView),
          RUNTIME_CLASS(DArchiveListView),
          RUNTIME_CLASS(DArchiveByTree),
          acode::kClose,
          {kOptions}};
}

BEGIN_MESSAGE_MAP(DArchiveByTree, DSelectionForm)
ON_BN_CLICKED(archids::kArchive, cgRun)
ON_BN_CLICKED(archids::kEstimate, cgEstimate)
ON_BN_CLICKED(archids::kOptions, cgOptions)
ON_BN_CLICKED(archids::kHelp, OnHelpButton)
ON_COMMAND(bwid::kObjectInfo, cgObjectInfo)
ON_COMMAND(frcmd::kFind, cgFind)
END_MESSAGE_MAP()

void DArchiveByTree::OnInitialUpdate() {
  DSelectionForm::OnInitialUpdate();
  DSelectionTreeFrame *f = Frame();
  if (!f) return;
  const std::pair<UINT, int> texts[] = {{archids::kDescriptionLabel, kStrDescription},
                                        {archids::kArchive, kStrArchive},
                                        {archids::kEstimate, kStrEstimate},
                                        {archids::kHelp, kStrHelp}};
  for (const auto &[id, text] : texts) f->dialogBar.SetDlgItemText(static_cast<int>(id), guiGetMessageText(text));
  if (CComboBox *combo = DescriptionCombo()) combo->LimitText(static_cast<int>(GUI_DESCRIPTION_MAX));
}

void DArchiveByTree::OnHelpButton() { AfxGetApp()->WinHelp(kHelpContext, HELP_CONTEXT); }

// The bar's combo box, not the hidden form's copy of the template.
CComboBox *DArchiveByTree::DescriptionCombo() const {
  DSelectionTreeFrame *f = Frame();
  return f ? dynamic_cast<CComboBox *>(f->dialogBar.GetDlgItem(archids::kDescription)) : nullptr;
}

void DArchiveByTree::cgGetChoices(DcgArchiveChoices *out) {
  if (CComboBox *combo = DescriptionCombo()) {
    CString text;
    const int selected = combo->GetCurSel();
    if (selected >= 0) combo->GetLBText(selected, text);
    else combo->GetWindowText(text);
    // A text set into the box is not cut by its limit: the field's size is
    // what counts.
    const size_t n = std::min<size_t>(static_cast<size_t>(text.GetLength()), GUI_DESCRIPTION_MAX);
    std::memcpy(choices_.description, static_cast<LPCTSTR>(text), n);
    choices_.description[n] = '\0';
  }
  if (out) *out = choices_;
}

void DArchiveByTree::cgFillDescriptions() {
  CComboBox *combo = DescriptionCombo();
  if (!combo) return;
  combo->ResetContent();
  for (const std::string &d : choices_.descriptions) combo->AddString(d.c_str());
  if (!choices_.descriptions.empty()) combo->SetCurSel(0);
}

void DArchiveByTree::cgSetDataModel(DTreeDataSource *model) {
  if (!model) return;
  model_ = model;
  guiWireSelectionPanes(Frame(), this, model, controller,
                        {{{15101, 175}, {15102, 80}, {15103, 110}, {15104, 110}, {15105, 100}}, true});
}

// The options dialog works on a copy: compression, compress always, delete
// after archive and the management class come back only on OK; the
// server-forced mask is only shown.
void DArchiveByTree::cgOptions() {
  LnkList *classes = new_LnkList(nullptr);
  for (const std::string &c : choices_.classes)
    // A class that cannot be listed (no memory) is left out of the choices.
    if (classes) static_cast<void>(lnkAppend(classes, const_cast<char *>(c.c_str())));
  ArchiveRunOptions o{};
  o.disableMask = choices_.forcedMask;
  o.option1 = static_cast<int32_t>(choices_.compression);
  o.option2 = static_cast<int32_t>(choices_.compressAlways);
  o.option3 = static_cast<int32_t>(choices_.deleteFiles);
  o.option4 = static_cast<int32_t>(choices_.classChosen);
  o.selected = choices_.classIndex;
  o.choices = classes;
  if (DArchiveOptionsDialog::RunModal(&o, this) == 0) {
    choices_.compression = static_cast<uint32_t>(o.option1);
    choices_.compressAlways = static_cast<uint32_t>(o.option2);
    choices_.deleteFiles = static_cast<uint32_t>(o.option3);
    choices_.classChosen = static_cast<uint32_t>(o.option4);
    choices_.classIndex = o.selected;
  }
  if (classes) delete_LnkList(classes);
}

DArchiveByTree *cgOpenArchiveWindow(CWnd *owner) {
  return dynamic_cast<DArchiveByTree *>(
      guiOpenSelectionFrame(guiWorkTemplate(GUI_TMPL_ARCHIVE), RUNTIME_CLASS(DArchiveByTree), owner));
}
