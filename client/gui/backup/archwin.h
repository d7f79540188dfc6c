// The archive selection window: where the user picks local drives,
// directories and files to archive, types or chooses the archive
// description and starts the archive. Built as the backup window is (a
// frame with the archive bar, the tree and list panes over the local model,
// a status line and the hidden form); the form turns the bar's buttons into
// the archive controller's codes and hands the description back with the
// choices, never longer than the choices' field.
#pragma once

#include "archcont.h"
#include "guibackw.h"

namespace archids {
constexpr UINT kTemplate = 184, kDescription = 1247, kDescriptionLabel = 1246, kOptions = 1248, kArchive = 1250,
               kEstimate = 1251, kHelp = 1769;
}  // namespace archids

class DArchiveTreeView : public DSelectionTreePane {
  DECLARE_DYNCREATE(DArchiveTreeView)
};

class DArchiveListView : public DSelectionListView {
  DECLARE_DYNCREATE(DArchiveListView)
};

using DArchiveDialogBar = DSelectionDialogBar;

class DChildArchiveTreeFrame : public DSelectionTreeFrame {
  DECLARE_DYNCREATE(DChildArchiveTreeFrame)

 protected:
  Layout layout() const override;
};

class DArchiveByTree : public DSelectionForm {
  DECLARE_DYNCREATE(DArchiveByTree)
 public:
  DArchiveByTree() : DSelectionForm(archids::kTemplate, 15014) {}
  void OnInitialUpdate() override;

  virtual void cgSetStatus(const char *text) { setStatus(text); }
  virtual int cgCloseWindow() { return closeFrame(); }
  virtual void cgSetChoices(const DcgArchiveChoices &choices) { choices_ = choices; }
  // The description first: the selected entry's text, else the typed one.
  virtual void cgGetChoices(DcgArchiveChoices *out);
  virtual void cgFillDescriptions();
  virtual void cgSetDataModel(DTreeDataSource *model);
  virtual DTreeDataSource *cgGetModel() { return model_; }
  virtual void cgHook(intptr_t) {}
  virtual void cgRun() { sendLocked(acode::kArchive); }
  virtual void cgOptions();
  virtual void cgObjectInfo() { showObjectInfo(); }
  virtual void cgEstimate() { sendLocked(runcode::kEstimate); }
  virtual void cgCloseRequest() { closeLocked(acode::kClose); }
  virtual void cgFind() { startFind(); }

  void cgClose() override { cgCloseWindow(); }
  void cgSetStatusText(const char *text) override { cgSetStatus(text); }
  void cgSetModel(DTreeDataSource *model) override { cgSetDataModel(model); }
  void cgSetArchiveChoices(const DcgArchiveChoices &choices) override {
    cgSetChoices(choices);
    cgFillDescriptions();
  }
  void cgGetArchiveChoices(DcgArchiveChoices *out) override { cgGetChoices(out); }

  CComboBox *DescriptionCombo() const;
  void OnHelpButton();

 protected:
  DcgArchiveChoices choices_{};
  DECLARE_MESSAGE_MAP()
};

// Opens (or brings forward) the archive window over owner's frame; null
// when it cannot be made.
DArchiveByTree *cgOpenArchiveWindow(CWnd *owner);
