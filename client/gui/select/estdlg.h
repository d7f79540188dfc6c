// The estimation dialog: counts the objects selected in a model and their
// size while the user watches, shows the transfer time the estimate
// predicts from the rates learned for the current server, and lets the
// user forget those rates. It lives only while cgRunEstimationDialog runs.
#pragma once

#include "numutils.h"
#include "guiutil.h"

#include <cstdint>

class DTreeDataSource;

class DEstimationDialog : public CDialog {
 public:
  DEstimationDialog(CWnd *parent, DTreeDataSource *model);
  BOOL OnInitDialog() override;
  // The count: 0 with an estimate shown, else the estimate's result.
  int Count();
  void OnStopOrClose();
  void OnForget();
  void OnHelpButton();
  void OnOK() override { OnStopOrClose(); }
  void OnCancel() override { OnStopOrClose(); }

  int NoEstimate() const { return noEstimate_; }
  void SetNoEstimate(int v) { noEstimate_ = v; }

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  static int progress(uint32_t count, uint32_t high, uint32_t low, void *data);
  void showCounts();
  void setMessage(UINT id, int message);

  DTreeDataSource *model_;
  int stopRequested_ = 0, closed_ = 0, counted_ = 0;
  uint32_t objectCount_ = 0;
  Num64 totalSize_{};
  int noEstimate_ = 1;
};

// Runs the dialog over parent (the main window when null) for the model's
// selection; the estimate's result (0 when an estimate was shown).
int cgRunEstimationDialog(CWnd *parent, DTreeDataSource *model);

// Ids the tests look at.
namespace estids {
constexpr UINT kTime = 1512, kSize = 1510, kCount = 1508, kStop = 1534, kForget = 1506, kHelp = 1505;
}  // namespace estids
