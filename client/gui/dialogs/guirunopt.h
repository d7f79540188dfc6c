// The run-option dialogs of the archive and backup selection windows: each
// shows a small record of per-run choices, keeps the window's restrictions
// (a mask of boxes that may not change, a box that only counts while its
// master box is checked) and copies the record back only on OK.
#pragma once

#include "guiprompt.h"
#include "vdlnklst.h"

#include <cstdint>

struct ArchiveRunOptions {
  uint32_t disableMask;  // bit 0: box 1255 disabled; bit 1: box 1256 disabled
  int32_t option1;       // box 1255
  int32_t option2;       // box 1256, only while option 1 is on
  int32_t option3;       // box 1257
  int32_t option4;       // box 1258; enables the list
  uint16_t selected;     // entry of the list
  LnkList *choices;      // the list's texts (const char *), or NULL
};

struct BackupRunOptions {
  uint32_t disableMask;  // bits 0 to 3: boxes 1238, 1240, 1242, 1834 disabled
  int32_t option1;       // box 1238
  int32_t option2;       // box 1240, only while option 1 is on
  int32_t option3;       // box 1242
  int32_t option4;       // out: 1 when box 1834 is unchecked
  int32_t option5;       // in: box 1834 is checked unless this is 1; out: as option 4
};

class DArchiveOptionsDialog : public DBaseDialog {
  DECLARE_DYNCREATE(DArchiveOptionsDialog)
 public:
  // 0 after OK with the record updated, 101 otherwise.
  static int RunModal(ArchiveRunOptions *options, CWnd *owner);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  virtual void SetOptions(const ArchiveRunOptions &options);

 private:
  DArchiveOptionsDialog();
  void GetOptions();
  ArchiveRunOptions copy_{};
  ArchiveRunOptions *caller_ = nullptr;
};

class DBackupOptionsDialog : public DBaseDialog {
  DECLARE_DYNCREATE(DBackupOptionsDialog)
 public:
  static int RunModal(BackupRunOptions *options, CWnd *owner);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  virtual void SetOptions(const BackupRunOptions &options);

 private:
  DBackupOptionsDialog();
  void GetOptions();
  BackupRunOptions copy_{};
  BackupRunOptions *caller_ = nullptr;
};

namespace guiids {
constexpr UINT kArchiveOptionsDlg = 189, kArchiveOk = 1814, kArchiveCancel = 1815, kArchiveChoice = 1259;
constexpr UINT kBackupOptionsDlg = 103, kBackupOk = 1817, kBackupCancel = 1818;
}  // namespace guiids
