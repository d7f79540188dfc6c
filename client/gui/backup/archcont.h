// The archive and archive-delete controllers. The archive controller runs
// the objects selected in the archive window through the driver's archive
// path with a description and, if chosen, a management class; the
// archive-delete controller deletes the archived objects selected in its
// window after the user confirms. Both report through the backup
// statistics and own their model and, for one run, the statistics.
#pragma once

#include "backcont.h"
#include "guitree.h"

#include <cstdint>
#include <string>
#include <vector>

class DArchiveTreeData;
struct ArchDescRecord;
struct FileSpec;
struct restObj;

constexpr size_t GUI_DESCRIPTION_MAX = 254;  // characters of an archive description
constexpr uint16_t GUI_DEFAULT_CLASS = 9999;  // the class index of "DEFAULT"

struct DcgArchiveChoices {
  uint32_t forcedMask;   // 0x1 compression, 0x2 compress always fixed by the server
  uint32_t compression;
  uint32_t compressAlways;
  uint32_t deleteFiles;
  char description[GUI_DESCRIPTION_MAX + 1];
  std::vector<std::string> descriptions;  // the default first, then the node's existing ones
  uint32_t classChosen;
  uint16_t classIndex;                     // into classes
  std::vector<std::string> classes;        // texts shown for the classes with an archive copy group
  uint32_t descriptionQuery;               // the server answers description queries
};


class DcgArchiveController : public DcgBackupRunBase {
 public:
  DcgArchiveController(DcgActionController *dispatcher, sessObj *session);
  int cgMessage(int code, intptr_t arg) override;
  int cgArchiveSelection();
  const DcgArchiveChoices &Choices() const { return choices_; }
  // "DEFAULT" for the default class's index, else the class name in upper case.
  std::string cgClassName(uint16_t index) const;

 private:
  void cgReadArchiveOptions();
  int cgFillArchiveWindow();
  // The archive descriptions of the node into list: 0, the query's error,
  // or 101 when the user would not read a long list to its end.
  int cgQueryDescriptions(std::vector<ArchDescRecord> *list, const char *node, const char *owner);
  void cgBuildClassList();
  DcgArchiveChoices choices_{};
  std::vector<std::string> classNames_;  // sorted names of the policy set
  std::vector<uint16_t> classIndex_;     // per shown class: index into classNames_, or GUI_DEFAULT_CLASS
};

class DcgArchiveDeleteController : public DcgBackupRunBase {
 public:
  DcgArchiveDeleteController(DcgActionController *dispatcher, sessObj *session);
  int cgMessage(int code, intptr_t arg) override;
  int cgDeleteSelection();

 private:
  int queryNode(restObj *ctx, TreeNode n, FileSpec *source, bool *found);
  int querySpec(restObj *ctx, TreeNode n, FileSpec *source, uint8_t kind, bool folderEntry, bool *found);
};

DcgController *guiNewArchiveController(DcgActionController *dispatcher, CWinApp *owner, DBaseWindow *hubView,
                                       sessObj *session);
DcgController *guiNewArchiveDeleteController(DcgActionController *dispatcher, CWinApp *owner,
                                             DBaseWindow *hubView, sessObj *session);
