// The archive source of the retrieve and archive-deletion windows (node,
// descriptions, file spaces, folders and files; or node, file spaces and a
// flat load when the server keeps no descriptions), and the archive
// descriptions query: its verb, its reply and the collection of the
// replies. A query is always read to the server's end of transaction.
#pragma once

#include "cuqrepos.h"
#include "guisrc.h"
#include "ntfileio.h"

#include <string>
#include <vector>

// Verb codes of the descriptions query and its reply.
constexpr uint32_t VB_ArchDescQry = 0x45, VB_ArchDescQryResp = 0x0F;
// The server keeps no archive descriptions; the client refused a server's
// confirmation (vote 2) and the query ended early.
constexpr int RC_NO_DESCRIPTIONS = 906, RC_QUERY_STOPPED = 907;
// The server capability bit of archive descriptions.
constexpr int GUI_CAP_DESCRIPTIONS = 6;

namespace archdesc {
// Request (offsets from the verb's first byte; texts after the fixed part).
constexpr size_t kNode = 4, kDescr = 8, kOwner = 12, kInsLo = 16, kInsHi = 23, kFixed = 46;
// Reply.
constexpr size_t kText1 = 4, kText2 = 8, kFsId = 12, kText3 = 16, kDate = 20, kFlag = 27, kRespFixed = 44;
}  // namespace archdesc

struct ArchDescRecord {
  std::string description, text2, text3;
  int32_t fsId = 0;
  ServerDate date{};
  uint8_t flag = 0;
};

// Sends the query: node (upper-cased), description (wildcards marked),
// owner ("*" when empty), insertion-date bounds. 0 or the send error.
int cuArchDescQry(sessObj *s, const char *node, const char *owner, const ServerDate *lower, const ServerDate *upper,
                  const char *description);
// Reads verbs until one reply (0), the end of the list (121, or 907 when a
// confirmation was refused), the server's abort reason, 136 for any other
// verb, or a receive error. A server's confirmation is answered with vote 1
// when keepGoing is 1, else 2; *stopped remembers a refusal.
int cuGetArchDescQryResp(sessObj *s, ArchDescRecord *out, int keepGoing, int *stopped);
// The whole query into list: 0 at the end of the list, 906 without the
// server's support, or the first error.
int hlQueryArchDescriptions(sessObj *s, std::vector<ArchDescRecord> *list, const char *description,
                            const char *node, const char *owner, int keepGoing);
int hlArchDescriptionIsNew(sessObj *s, const char *description, const char *node, const char *owner,
                           int keepGoing, int *isNew);

class DArchiveTreeData : public DServerTreeData {
 public:
  DArchiveTreeData(sessObj *session, int kind);

  int cgExpandByKind(TreeNode n, int mode) override;
  int cgPrepareRun() override;
  int cgLoadChildren(TreeNode n, int mode) override;

  virtual int cgLoadDescriptionFileSpaces(TreeNode n);
  virtual int cgLoadDescriptions(TreeNode n);
  virtual int cgLoadArchiveObjects(TreeNode n, int descMode);
  struct ArchiveFilter {
    ServerDate insLo, insHi, expLo, expHi;
    char description[256];
  };
  virtual void cgSetArchiveFilter(ArchiveFilter filter);
  virtual DTreeItem *cgNewDescriptionItem(const char *description, int type, uint8_t flag, const ServerDate *date);
  struct ArchiveObject {
    std::string description, path, name;
    FioAttrib attrib;
    SrvAttrib srv;
  };
  virtual int cgBuildFromList(TreeNode n, std::vector<ArchiveObject> &list, int type, int descMode);
  virtual int cgGetDescription(TreeNode n, char *text, size_t size, uint8_t *flag);

  int DescriptionsSupported() const { return descriptions_; }

 private:
  int loadLevel(TreeNode n, const char *fs, const char *path, int32_t fsId, uint8_t objType);
  ServerDate insLo_{}, insHi_{}, expLo_{}, expHi_{};
  std::string descriptionFilter_ = "*";
  int descriptions_;
};
