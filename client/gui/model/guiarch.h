// The archive source of the retrieve and archive-deletion windows (node,
// descriptions, file spaces, folders and files; or node, file spaces and a
// flat load when the server keeps no descriptions), and the archive
// descriptions query: its verb, its reply and the collection of the
// replies. A query is always read to the server's end of transaction.
#pragma once

#include "cuqrepos.h"
#include "guisrc.h"
#include "ntfileio.h"
#include "vdrc.h"

#include <string>
#include <vector>

// Verb codes of the descriptions query and its reply.
constexpr uint32_t VB_ArchDescQry = 0x45, VB_ArchDescQryResp = 0x0F;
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
// *isNew (may be null) 1 when the server holds no archive under description,
// else 0 (0 also on failure): 0, RC_NO_DESCRIPTIONS without the server's
// support, or the query's code.
int hlArchDescriptionIsNew(sessObj *s, const char *description, const char *node, const char *owner,
                           int keepGoing, int *isNew);

class DArchiveTreeData : public DServerTreeData {
 public:
  // The session stays the caller's (see DServerTreeData); descriptions are used
  // when the server supports them (DescriptionsSupported).
  DArchiveTreeData(sessObj *session, int kind);

  // With descriptions a node loads its descriptions, a description its file
  // spaces, and a file space its first level (or all its objects for a
  // description without folders); without them a node loads its file spaces
  // and a file space all its objects, grouped under their descriptions. Codes
  // as DServerTreeData's. cgLoadChildren: one level by archive queries within
  // the description the node stands under. cgPrepareRun as the server's, with
  // the descriptions of a wholly selected node loaded too.
  int cgExpandByKind(TreeNode n, int mode) override;
  int cgPrepareRun() override;
  int cgLoadChildren(TreeNode n, int mode) override;

  // The loads add what the queries give: 0, RC_NO_MEMORY (what was added
  // stays), RC_NO_DESCRIPTIONS, or the query's code. cgLoadArchiveObjects
  // reads the whole file space (descMode 1: under the node's description) and
  // builds it with cgBuildFromList.
  virtual int cgLoadDescriptionFileSpaces(TreeNode n);
  virtual int cgLoadDescriptions(TreeNode n);
  virtual int cgLoadArchiveObjects(TreeNode n, int descMode);
  struct ArchiveFilter {
    ServerDate insLo, insHi, expLo, expHi;
    char description[256];
  };
  // Date bounds of the archive queries; the description is replaced by every
  // cgLoadChildren with the description the node stands under.
  virtual void cgSetArchiveFilter(ArchiveFilter filter);
  // A description item (date may be null); nullptr when memory runs out.
  virtual DTreeItem *cgNewDescriptionItem(const char *description, int type, uint8_t flag, const ServerDate *date);
  struct ArchiveObject {
    std::string description, path, name;
    FioAttrib attrib;
    SrvAttrib srv;
  };
  // Sorts list by description and path and adds its objects below n (descMode
  // 0: under a description item each), making the folders on their paths: 0,
  // or RC_NO_MEMORY with what was added kept.
  virtual int cgBuildFromList(TreeNode n, std::vector<ArchiveObject> &list, int type, int descMode);
  // The description the node stands under, cut to text (none: "*"), and its
  // flag (left alone when none); always 0.
  virtual int cgGetDescription(TreeNode n, char *text, size_t size, uint8_t *flag);

  // 1 when the server supports archive descriptions.
  int DescriptionsSupported() const { return descriptions_; }

 private:
  int loadLevel(TreeNode n, const char *fs, const char *path, int32_t fsId, uint8_t objType);
  ServerDate insLo_{}, insHi_{}, expLo_{}, expHi_{};
  std::string descriptionFilter_ = "*";
  int descriptions_;
};
