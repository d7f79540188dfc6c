// The archive source and the archive descriptions query.

#include "guiarch.h"

#include "corrtabs.h"
#include "cuarch.h"
#include "cubackup.h"
#include "cucommon.h"
#include "cuqattr.h"
#include "cutxn.h"
#include "cuvar.h"
#include "fmname.h"
#include "guihooks.h"
#include "guirc.h"
#include "guiutil.h"
#include "pktsd.h"
#include "session.h"
#include "sesscntl.h"
#include "sesslog.h"
#include "trace.h"
#include "vdmsgnum.h"
#include "veqnls.h"
#include "vdparse.h"
#include "vdrc.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int kYieldEvery = 50;
constexpr uint8_t kVoteContinue = 1, kVoteStop = 2;
// The two ends of an open date range: in byte order no date lies below the first or above the
// second.
const ServerDate kLowest{}, kHighest{{0xFF, 0xFF}, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Copies the text that the descriptor at desc points to. The bytes come with a length, so they are
// assigned by count; out is untouched when cuVerbText refuses the descriptor.
bool text(const uint8_t *vb, uint32_t total, size_t desc, std::string *out) {
  const uint8_t *p = nullptr;
  size_t n = 0;
  if (!cuVerbText(vb, total, archdesc::kRespFixed, desc, &p, &n)) return false;
  out->assign(reinterpret_cast<const char *>(p), n);
  return true;
}

// Works on its own copy and converts it in place, so the length stays the same.
std::string fromServer(sessObj *s, std::string t) {
  cuTextFromServer(s->sessGetByte(s, sessServerCodePage), t.data(), t.size());
  return t;
}

void logMessage(int number, int value) {
  char line[GUI_MSG_TEXT_MAX + 1];
  const NlArg args[] = {nlArg(value)};
  guiFormatMessage(number, line, sizeof line, args, 1);
  LogMsg(line);
}

// Turns the ordinary ends of a query, an empty result among them, into 0. Other codes, such as
// RC_QUERY_STOPPED, pass through to the caller.
int queryEnd(int rc) { return rc == 0 || rc == RC_ABORT_NO_MATCH || rc == RC_FINISHED ? 0 : rc; }

// Compares the insertion dates byte by byte, the first differing byte deciding; equal dates are
// not later.
bool later(const SrvAttrib &a, const SrvAttrib &b) { return std::memcmp(&a.insDate, &b.insDate, sizeof a.insDate) > 0; }

}  // namespace

// Builds the query in the session's verb buffer: a zeroed fixed part, three texts behind it, then
// the date bounds. A null or empty owner becomes "*", while a null node or description goes out
// empty. It only sends; the replies are read with cuGetArchDescQryResp.
int cuArchDescQry(sessObj *s, const char *node, const char *owner, const ServerDate *lower, const ServerDate *upper,
                  const char *description) {
  using namespace archdesc;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  std::memset(vb, 0, kFixed);
  VarArea var(vb, kFixed, sessVerbBufferSize(s));
  const uint8_t cp = s->sessGetByte(s, sessServerCodePage);
  std::string n = node ? node : "";
  // Upper-casing comes before the conversion, while the bytes are still in the client's code page.
  pkStrUpperN(n.data(), n.size());
  cuTextToServer(cp, n.data(), n.size());
  std::string d = description ? description : "";
  // Unlike node and owner, the description is not converted to the server's code page. The reply
  // reader leaves it unconverted too, so a description read from the server can be sent back and
  // still match.
  cuMarkWildcards(d.data(), d.size());
  std::string o = owner && *owner ? owner : "*";
  cuMarkWildcards(o.data(), o.size());
  cuTextToServer(cp, o.data(), o.size());
  // Nothing has been sent yet when a text does not fit, so the caller gets the error with no reply
  // outstanding.
  if (!var.add(kNode, n) || !var.add(kDescr, d) || !var.add(kOwner, o)) return RC_STRING_TOO_LONG;
  std::memcpy(vb + kInsLo, lower ? lower : &kLowest, sizeof(ServerDate));
  std::memcpy(vb + kInsHi, upper ? upper : &kHighest, sizeof(ServerDate));
  if (TR_FLAG(TF_SESSVERB)) {
    char d1[DATE_TEXT_SIZE + 1], t1[DATE_TEXT_SIZE + 1], d2[DATE_TEXT_SIZE + 1], t2[DATE_TEXT_SIZE + 1];
    // The dates are read back from the buffer, so the trace shows the bounds really sent, defaults
    // included.
    dateFormat(reinterpret_cast<const ServerDate *>(vb + kInsLo), d1, t1);
    dateFormat(reinterpret_cast<const ServerDate *>(vb + kInsHi), d2, t2);
    trPrintf(__FILE__, __LINE__, "cuArchDescQry: owner: '%s', descr: '%s'\n", owner ? owner : "",
             description ? description : "");
    trPrintf(__FILE__, __LINE__, "           insDateLower: %s %s, insDateUpper: %s %s\n", d1, t1, d2, t2);
  }
  const int rc = cuSendBuilt(s, vb, var.total(), VB_ArchDescQry, "cuArchDescQry");
  if (rc != 0) {
    char line[120];
    std::snprintf(line, sizeof line, "cuArchDescQry: Received rc: %d trying to send ArchQry verb\n", rc);
    LogMsg(line);
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "%s", line);
  }
  return rc;
}

// Returns 0 with one record, or a non-zero code at the end of the query or on an error. Confirm
// requests are answered inside the loop. The caller must pass the same stopped to each call of one
// query, because the stop vote and the closing EndTxn may fall into different calls.
int cuGetArchDescQryResp(sessObj *s, ArchDescRecord *out, int keepGoing, int *stopped) {
  using namespace archdesc;
  uint8_t *vb = s->sessGetVerbBuffer(s);
  for (;;) {
    const int rc = s->sessRecvVerb(s, vb);
    if (rc != 0) return rc;
    const uint32_t code = sessVerbCode(vb);
    const uint32_t total = sessVerbLength(vb);
    if (code == VB_Confirm) {
      // A keepGoing other than exactly 1 votes to stop; the loop then reads on until the server
      // closes the transaction.
      const uint8_t vote = keepGoing == 1 ? kVoteContinue : kVoteStop;
      if (vote == kVoteStop && stopped) *stopped = 1;
      const int sent = cuConfirmResp(s, vote);
      if (sent != 0) return sent;
      continue;
    }
    if (code == VB_ArchDescQryResp) {
      // Filled locally first, so a malformed reply leaves the caller's record unchanged.
      ArchDescRecord r;
      std::string t2, t3;
      // The length test comes first because the file space id, date and flag are read from the
      // fixed part without further checks.
      if (total < kRespFixed || !text(vb, total, kText1, &r.description) || !text(vb, total, kText2, &t2) ||
          !text(vb, total, kText3, &t3))
        return RC_PROTOCOL_VIOLATION;
      r.text2 = fromServer(s, t2);
      r.text3 = fromServer(s, t3);
      r.fsId = static_cast<int32_t>(sessGet4(vb + kFsId));
      std::memcpy(&r.date, vb + kDate, sizeof r.date);
      r.flag = vb[kFlag];
      if (out) *out = r;
      return 0;
    }
    if (code == VB_EndTxn) {
      if (total < endtxn::kFixed) return RC_PROTOCOL_VIOLATION;
      if (vb[endtxn::kVote] == TXN_VOTE_ABORT) {
        const int reason = vb[endtxn::kReason];
        // No match is an ordinary empty result, so it is returned without a log line.
        if (reason != RC_ABORT_NO_MATCH) logMessage(MSG_20725_ARCHIVE_DESCRIPTION_QUERY_WAS, reason);
        return reason;
      }
      // Separates a list cut short by the stop vote from a complete one.
      return stopped && *stopped ? RC_QUERY_STOPPED : RC_FINISHED;
    }
    logMessage(MSG_20726_UNEXPECTED_VERB_0X_ARRIVED, static_cast<int>(code));
    return RC_PROTOCOL_VIOLATION;
  }
}

// Runs one query in its own transaction and appends the records to list, which may be null.
// Records received before a failure or a stop stay in the list, so callers must look at the result
// before using it.
int hlQueryArchDescriptions(sessObj *s, std::vector<ArchDescRecord> *list, const char *description,
                            const char *node, const char *owner, int keepGoing) {
  if (!s->sessTestServerCap(s, GUI_CAP_DESCRIPTIONS)) return RC_NO_DESCRIPTIONS;
  int rc = cuBeginTxn(s);
  if (rc != 0) return rc;
  rc = cuArchDescQry(s, node, owner, &kLowest, &kHighest, description);
  if (rc != 0) return rc;
  int stopped = 0;
  for (long n = 0;; ++n) {
    // Lets the windows work before replies 0, 50, 100 and so on.
    if (n % kYieldEvery == 0) psYieldGui(0);
    ArchDescRecord r;
    rc = cuGetArchDescQryResp(s, &r, keepGoing, &stopped);
    if (rc != 0) break;
    if (list) list->push_back(std::move(r));
  }
  return queryEnd(rc);
}

// Asks the server for the description and calls it new when no record comes back.
int hlArchDescriptionIsNew(sessObj *s, const char *description, const char *node, const char *owner,
                           int keepGoing, int *isNew) {
  // Cleared first, so a failed or stopped query reads as not new.
  if (isNew) *isNew = 0;
  if (!s->sessTestServerCap(s, GUI_CAP_DESCRIPTIONS)) return RC_NO_DESCRIPTIONS;
  std::vector<ArchDescRecord> list;
  const int rc = hlQueryArchDescriptions(s, &list, description, node, owner, keepGoing);
  if (rc == 0 && isNew) *isNew = list.empty() ? 1 : 0;
  return rc;
}

// ------------------------------------------------------------ archive source

DArchiveTreeData::DArchiveTreeData(sessObj *session, int kind)
    : DServerTreeData(session, kind),
      insHi_(kHighest), expHi_(kHighest),
      descriptions_(session && session->sessTestServerCap(session, GUI_CAP_DESCRIPTIONS) ? 1 : 0) {}

// The filter comes by value, so the terminator is forced into this copy and not into the caller's.
// The dates stay in force for later loads by loadLevel, while cgLoadChildren replaces the
// description for the node it loads.
void DArchiveTreeData::cgSetArchiveFilter(ArchiveFilter filter) {
  insLo_ = filter.insLo;
  insHi_ = filter.insHi;
  expLo_ = filter.expLo;
  expHi_ = filter.expHi;
  filter.description[sizeof filter.description - 1] = '\0';
  descriptionFilter_ = filter.description;
}

DTreeItem *DArchiveTreeData::cgNewDescriptionItem(const char *description, int type, uint8_t flag,
                                                   const ServerDate *date) {
  DTreeItem *it = newItem(GUI_ITEM_DESCRIPTION, description, type);
  if (!it) return nullptr;
  it->descFlag = flag;
  if (date) it->descDate = *date;
  return it;
}

// Looks from n upwards for the nearest description item. Without one the buffer gets "*", which
// matches every description, and flag is left alone, so callers set it beforehand.
int DArchiveTreeData::cgGetDescription(TreeNode n, char *buffer, size_t size, uint8_t *flag) {
  for (; n; n = cgGetParent(n))
    if (cgGetItemKind(n) == GUI_ITEM_DESCRIPTION) {
      if (buffer && size) std::snprintf(buffer, size, "%s", cgGetItemName(n));
      if (flag) *flag = cgGetItem(n)->descFlag;
      return 0;
    }
  if (buffer && size) std::snprintf(buffer, size, "*");
  return 0;
}

// Fills the node with one item per distinct description, each taking over the node's selection.
int DArchiveTreeData::cgLoadDescriptions(TreeNode n) {
  std::vector<ArchDescRecord> list;
  const int rc = hlQueryArchDescriptions(session(), &list, "*", session()->sessGetString(session(), sessQueryNode),
                                         session()->sessGetString(session(), sessQueryOwner), 1);
  if (rc != 0) return rc;
  // Sorting puts equal descriptions side by side, which the comparison with the previous one
  // relies on. Records (A, x), (A, y), (B, x) become the items A and B, with A's flag and date
  // from the (A, x) record.
  std::stable_sort(list.begin(), list.end(), [](const ArchDescRecord &a, const ArchDescRecord &b) {
    return a.description != b.description ? a.description < b.description : a.text2 < b.text2;
  });
  const int type = cgGetSelType(n);
  TreeNode last = nullptr;
  const std::string *previous = nullptr;
  for (const ArchDescRecord &r : list) {
    // A description held in several file spaces comes once per file
    // space: it is one item.
    if (previous && *previous == r.description) continue;
    // Pointing into the list is possible because it is not changed after the sort.
    previous = &r.description;
    DTreeItem *it = cgNewDescriptionItem(r.description.c_str(), type, r.flag, &r.date);
    TreeNode added = appendItem(n, &last, it, false);
    if (!added) return RC_NO_MEMORY;
  }
  return 0;
}

// Shows the file spaces that hold archives of this description. The records supply just the ids;
// names come from the server table, which therefore has to be loaded first.
int DArchiveTreeData::cgLoadDescriptionFileSpaces(TreeNode n) {
  ctObject *table = cgGetServerTable();
  if (!table) return RC_NO_MEMORY;
  if (table->ctCount(table) == 0) {
    const int rc = table->ctLoad(table);
    if (rc != 0) return rc;
  }
  std::vector<ArchDescRecord> list;
  const int rc = hlQueryArchDescriptions(session(), &list, cgGetItemName(n),
                                         session()->sessGetString(session(), sessQueryNode),
                                         session()->sessGetString(session(), sessQueryOwner), 1);
  if (rc != 0) return rc;
  const int type = cgGetSelType(n);
  TreeNode last = nullptr;
  std::vector<int32_t> seen;
  for (const ArchDescRecord &r : list) {
    corrEntry *e = table->ctFind(table, r.fsId, nullptr);
    // Skips ids the table does not know and repeats of an id, as one file space can send several
    // records. The items keep the order in which their ids first appeared.
    if (!e || std::find(seen.begin(), seen.end(), r.fsId) != seen.end()) continue;
    seen.push_back(r.fsId);
    DTreeItem *it = cgNewServerFileSpaceItem(e, type);
    TreeNode added = appendItem(n, &last, it, false);
    if (!added) return RC_NO_MEMORY;
  }
  return 0;
}

// Queries one level below path, folders or files by objType, and adds the replies under n. The
// date and description filters come from the members, so cgLoadChildren sets the description
// before calling.
int DArchiveTreeData::loadLevel(TreeNode n, const char *fs, const char *path, int32_t fsId, uint8_t objType) {
  GuiSpecPtr spec(fmNewFileSpec(fs, path, "\\*"));
  if (!spec) return RC_NO_MEMORY;
  fmSetFsID(spec.get(), fsId);
  sessObj *s = session();
  // Folders are asked for whoever owns them, files for the query owner alone, unless that is
  // empty.
  const char *owner = objType == CU_OBJ_DIR ? "*" : s->sessGetString(s, sessQueryOwner);
  int rc = cuBeginTxn(s);
  if (rc == 0)
    rc = cuArchQry(s, s->sessGetString(s, sessQueryNode), spec.get(), objType, 0, 0, owner && *owner ? owner : "*",
                   1, &insLo_, &insHi_, &expLo_, &expHi_, descriptionFilter_.c_str());
  if (rc != 0) return rc;
  auto hl = std::make_unique<char[]>(QR_NAME_SIZE);
  auto ll = std::make_unique<char[]>(QR_NAME_SIZE);
  auto descr = std::make_unique<char[]>(QR_DESCR_SIZE);
  const int type = cgGetSelType(n);
  const bool dirs = objType == CU_OBJ_DIR;
  // Taken before the loop. Files are compared with existing leaves only if n had some already,
  // because that search walks the leaf list for every reply.
  const bool again = dirs ? cgGetFirstChild(n) != nullptr : cgGetFirstLeaf(n) != nullptr;
  long count = 0;
  TreeNode last = nullptr;
  for (;;) {
    FioAttrib attrib{};
    SrvAttrib srv{};
    // Reset for each reply, since the call gets its address and may change it.
    int32_t id = fsId;
    rc = cuGetArchQryResp(s, &id, hl.get(), ll.get(), &attrib, &srv, descr.get());
    if (rc != 0) break;
    if (std::strcmp(ll.get(), "\\") == 0) continue;
    TreeNode seen = nullptr;
    if (dirs) seen = cgFindChild(n, ll.get());
    else if (again)
      for (TreeNode l = cgGetFirstLeaf(n); l && !seen; l = cgGetNext(l))
        if (pathCompare(cgGetItemName(l), ll.get()) == 0) seen = l;
    // The facts are overwritten inside the existing item, so its node and selection stay. With
    // equal dates the copy that came first is kept.
    if (seen) {
      // Copies of one name in one level are one item, with the later facts.
      DTreeItem *it = cgGetItem(seen);
      if (it->srvAttributes && it->attributes && later(srv, *it->srvAttributes)) {
        *it->srvAttributes = srv;
        *it->attributes = attrib;
      }
      continue;
    }
    DTreeItem *it = dirs ? cgNewDirItem(ll.get(), &attrib, &srv, 1, type) : cgNewFileItem(ll.get(), &attrib, &srv, type);
    TreeNode added = appendItem(n, &last, it, !dirs);
    if (!added) {
      // The remaining replies are read and dropped, or the next query on this session would
      // receive them as its own.
      while (cuGetArchQryResp(s, &id, hl.get(), ll.get(), &attrib, &srv, descr.get()) == 0) {
      }
      return RC_NO_MEMORY;
    }
    // The first item reports 1. A non-zero answer stops the load and is returned, after the rest
    // of the replies has been read off the session.
    if (const int p = progress(path, ++count); p != 0) {
      while (cuGetArchQryResp(s, &id, hl.get(), ll.get(), &attrib, &srv, descr.get()) == 0) {
      }
      return p;
    }
  }
  return queryEnd(rc);
}

// Bit 1 of mode loads folders and bit 2 files, so 3 loads both, folders first. An error in the
// folders leaves the files unqueried.
int DArchiveTreeData::cgLoadChildren(TreeNode n, int mode) {
  char fs[GUI_FS_NAME_MAX + 1] = "", path[GUI_NAME_PATH_MAX + 1] = "";
  void *entry = nullptr;
  int rc = cgGetPathParts(n, 0, fs, sizeof fs, path, sizeof path, nullptr, 0, &entry);
  if (rc != 0) return rc;
  progress(path, 0);
  ctObject *table = cgGetServerTable();
  const int32_t fsId = entry && table ? table->ctGetFsID(table, static_cast<corrEntry *>(entry)) : 0;
  char description[256];
  cgGetDescription(n, description, sizeof description, nullptr);
  // loadLevel reads the filter from the member, so it must be set for this node first; a node
  // under no description item gets "*".
  descriptionFilter_ = description;
  if ((mode & 1) && (rc = loadLevel(n, fs, path, fsId, CU_OBJ_DIR)) != 0) return rc;
  if (mode & 2) return loadLevel(n, fs, path, fsId, CU_OBJ_FILE);
  return 0;
}

// Fetches a whole file space with one query, collects the objects and then builds the tree from
// them. With descMode 1 just the objects of n's description are asked for; with 0 those of all
// descriptions, and cgBuildFromList adds the description level. The date range is open here,
// whatever the filter holds.
int DArchiveTreeData::cgLoadArchiveObjects(TreeNode n, int descMode) {
  char fs[GUI_FS_NAME_MAX + 1] = "";
  void *entry = nullptr;
  int rc = cgGetPathParts(n, 0, fs, sizeof fs, nullptr, 0, nullptr, 0, &entry);
  if (rc != 0) return rc;
  ctObject *table = cgGetServerTable();
  const int32_t fsId = entry && table ? table->ctGetFsID(table, static_cast<corrEntry *>(entry)) : 0;
  // The names are left open; the file space is chosen by the id set below.
  GuiSpecPtr spec(fmNewFileSpec("", "*", "*"));
  if (!spec) return RC_NO_MEMORY;
  fmSetFsID(spec.get(), fsId);
  char description[256] = "*";
  if (descMode == 1) cgGetDescription(n, description, sizeof description, nullptr);
  sessObj *s = session();
  const char *owner = s->sessGetString(s, sessQueryOwner);
  rc = cuBeginTxn(s);
  if (rc == 0)
    rc = cuArchQry(s, s->sessGetString(s, sessQueryNode), spec.get(), CU_OBJ_ANY, 0, 0, owner && *owner ? owner : "*",
                   1, &kLowest, &kHighest, &kLowest, &kHighest, description);
  if (rc != 0) return rc;
  std::vector<ArchiveObject> list;
  auto hl = std::make_unique<char[]>(QR_NAME_SIZE);
  auto ll = std::make_unique<char[]>(QR_NAME_SIZE);
  auto descr = std::make_unique<char[]>(QR_DESCR_SIZE);
  for (long count = 0;; ++count) {
    if (count % kYieldEvery == 0) psYieldGui(0);
    ArchiveObject o{};
    int32_t id = fsId;
    rc = cuGetArchQryResp(s, &id, hl.get(), ll.get(), &o.attrib, &o.srv, descr.get());
    if (rc != 0) break;
    o.description = descr.get();
    o.path = hl.get();
    o.name = ll.get();
    list.push_back(std::move(o));
  }
  // The tree is built from a complete answer only, so a query that breaks off adds no items.
  if (rc != RC_FINISHED && rc != RC_ABORT_NO_MATCH) return rc;
  return cgBuildFromList(n, list, cgGetSelType(n), descMode);
}

// Builds the folders and files below n from the collected objects, sorting the caller's list in
// place. The sort groups objects by description and path, so the current description and folder
// can be carried from one object to the next.
int DArchiveTreeData::cgBuildFromList(TreeNode n, std::vector<ArchiveObject> &list, int type, int descMode) {
  std::stable_sort(list.begin(), list.end(), [](const ArchiveObject &a, const ArchiveObject &b) {
    return a.description != b.description ? a.description < b.description : a.path < b.path;
  });
  // A string of one zero byte, which no text copied from a C string can equal. An empty first
  // description or path is therefore still seen as a change.
  const std::string none = std::string(1, '\0');
  std::string currentDescr = none, currentPath = none;
  TreeNode description = nullptr, lastDescription = nullptr, dir = nullptr;
  for (ArchiveObject &o : list) {
    if (descMode == 0 && o.description != currentDescr) {
      currentDescr = o.description;
      DTreeItem *it = cgNewDescriptionItem(o.description.c_str(), type, 0, nullptr);
      TreeNode added = appendItem(n, &lastDescription, it, false);
      if (!added) return RC_NO_MEMORY;
      // Everything below this item comes from the list, so it is marked as loaded and expanding it
      // sends no query.
      it->flags |= GUI_ITEM_LOADED | GUI_ITEM_DIRS_LOADED | GUI_ITEM_FILES_LOADED;
      description = added;
      // The same path under another description is another folder: (A, \x) followed by (B, \x)
      // must create \x twice.
      currentPath = none;
    }
    TreeNode parent = descMode == 0 ? description : n;
    if (o.path != currentPath) {
      currentPath = o.path;
      int created = 0;
      // An empty path puts the object directly under the description item or n.
      dir = o.path.empty() ? parent : cgEnsurePath(parent, o.path.c_str(), &created, 1);
    }
    const bool isDir = o.attrib.objType == FIO_OBJTYPE_DIR;
    if (isDir) {
      // A folder's own copy gives its path, and its facts to the item.
      int created = 0;
      TreeNode d = cgEnsurePath(dir, o.name.c_str(), &created, 1);
      // An item without server facts was made from a path alone, so it is replaced by one with the
      // folder's facts. Further copies of the folder find the facts present and change nothing.
      // When d is dir itself, no folder was added and the item is left alone.
      if (DTreeItem *it = cgGetItem(d); it && d != dir && !it->srvAttributes) {
        DTreeItem *fresh = cgNewDirItem(o.name.c_str(), &o.attrib, &o.srv, 1, it->selType);
        if (fresh) {
          // The flags, like the selection type passed above, carry over the node's state, which
          // the new item would otherwise lose.
          fresh->flags = it->flags;
          delete it;
          cgSetItem(d, fresh);
        }
      }
      continue;
    }
    DTreeItem *it = cgNewFileItem(o.name.c_str(), &o.attrib, &o.srv, type);
    // A leaf that was not taken still belongs to this function and is deleted here; deleting null
    // is harmless.
    if (!it || !cgAddLeaf(dir ? dir : parent, it)) {
      delete it;
      return RC_NO_MEMORY;
    }
  }
  return 0;
}

// Picks the loader by kind of item. With description support the levels are node, descriptions,
// file spaces, then folders and files; without it the node lists file spaces and each is loaded in
// one go.
int DArchiveTreeData::cgExpandByKind(TreeNode n, int mode) {
  sessObj *s = session();
  if (!s) return RC_NO_MEMORY;
  const int rc = checkSession(s, 1);
  if (rc != 0) return rc;
  const uint8_t kind = cgGetItemKind(n);
  if (descriptions_) {
    switch (kind) {
    case GUI_ITEM_FILESPACE: {
      // Preset to 0 because cgGetDescription leaves it alone when it finds no description item.
      uint8_t flag = 0;
      cgGetDescription(n, nullptr, 0, &flag);
      // Loading level by level needs a set flag and the session's own node and owner; otherwise
      // the objects of this file space and description are fetched at once.
      return flag != 0 && !actingForOther() ? cgLoadChildren(n, mode) : cgLoadArchiveObjects(n, 1);
    }
    case GUI_ITEM_DIR:
    case GUI_ITEM_FILE: return cgLoadChildren(n, mode);
    case GUI_ITEM_NODE: return cgLoadDescriptions(n);
    case GUI_ITEM_DESCRIPTION: return cgLoadDescriptionFileSpaces(n);
    default: return RC_SYSTEM_ERROR;
    }
  }
  switch (kind) {
  case GUI_ITEM_FILESPACE: return cgLoadArchiveObjects(n, 0);
  case GUI_ITEM_NODE: return cgLoadFileSpaces(n);
  // Without description support, items below a file space came with it, so there is nothing more
  // to load.
  default: return 0;
  }
}

// Turns a wholly selected root into a selection of its children, and does the same for wholly
// selected descriptions, so that the selection rests on file spaces.
int DArchiveTreeData::cgPrepareRun() {
  TreeNode root = cgGetRoot();
  if (!root || cgGetSelType(root) != GUI_SEL_WHOLE) return 0;
  // Expanding comes before the change of selection, because new children copy their parent's type
  // at load time and must still find GUI_SEL_WHOLE there.
  int rc = cgExpand(root, 0, 0);
  if (rc != 0) return rc;
  cgSetSelType(root, GUI_SEL_ALL_BELOW, 0);
  // Without descriptions the root's children are file spaces already, so one step is enough.
  if (!descriptions_) return 0;
  for (TreeNode c = cgGetFirstChild(root); c; c = cgGetNext(c)) {
    if (cgGetSelType(c) != GUI_SEL_WHOLE) continue;
    // An error ends the run here; descriptions handled before it keep their changed selection.
    if ((rc = cgExpand(c, 0, 0)) != 0) return rc;
    cgSetSelType(c, GUI_SEL_ALL_BELOW, 0);
  }
  return 0;
}
