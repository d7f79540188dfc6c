// The search state: matching, the filter walk and the find walk.

#include "guisearch.h"

#include "cucommon.h"
#include "cuqrepos.h"
#include "guihooks.h"
#include "guiutil.h"
#include "matchx.h"
#include "ntfileio.h"
#include "psstr.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Tests the files of a selection tree against name, size and date criteria, and applies the
// results by walking the tree. The setters only store criteria; a later find or filter call acts
// on them. Both run through the same recursive walk, which asks matches() about each file and,
// depending on findMode_, either marks finds or shows, hides and deselects. The walk reads its
// stopping point from current_ and the shortcut for "no criteria" from unrestricted_, so callers
// set both beforehand and restore current_ after moving it. walking_ keeps a second walk from
// starting over that shared state.
constexpr int kReportEvery = 10;
constexpr size_t kShownPath = 50;

// Names and what is searched for compare in the one fold of names.
std::string folded(std::string s) {
  // Folds the by-value copy in place, so the caller's text keeps its case.
  psFoldText(s.data(), s.size());
  return s;
}

bool sameDay(const ServerDate &a, const ServerDate &b) {
  return std::memcmp(&a, &b, 4) == 0;  // year (2 bytes), month, day
}

}  // namespace

int guiDateTest(const ServerDate &date, const ServerDate &from, const ServerDate &to, uint8_t mode) {
  switch (mode) {
  case GUI_DATE_ANY: return 1;
  case GUI_DATE_BEFORE: return dateCompare(&date, &from) < 0;
  case GUI_DATE_AFTER: return dateCompare(&date, &from) > 0;
  case GUI_DATE_SAME_DAY: return sameDay(date, from);
  case GUI_DATE_BETWEEN: {
    // The two ends may come in either order: they are sorted first, and a date equal to either end
    // passes. Before and after, in contrast, exclude the boundary itself.
    const bool ordered = dateCompare(&from, &to) <= 0;
    const ServerDate &lo = ordered ? from : to, &hi = ordered ? to : from;
    return dateCompare(&date, &lo) >= 0 && dateCompare(&date, &hi) <= 0;
  }
  // An unknown mode lets no date pass.
  default: return 0;
  }
}

DTreeSearch::DTreeSearch(DTreeDataSource *model) : DDateFilter(model), modelKind_(model ? model->cgGetKind() : 0) {}

int DTreeSearch::DateTest(const ServerDate &date, const ServerDate &from, const ServerDate &to, uint8_t mode) {
  return guiDateTest(date, from, to, mode);
}

size_t DTreeSearch::cgSetPattern(const char *text, uint8_t mode) {
  patternText_ = text ? text : "";
  patternMode_ = mode;
  // The text and mode are kept as given for cgGetPattern, even when matchText_ becomes "*". An
  // empty text with GUI_PAT_BEGINS therefore matches every name and returns 1, yet still reads
  // back as empty with that mode.
  if (mode == GUI_PAT_ALL || patternText_.empty()) {
    matchText_ = "*";
    matchAll_ = 1;
  } else {
    matchText_ = patternText_;
    matchAll_ = 0;
  }
  return matchText_.size();
}

const char *DTreeSearch::cgGetPattern(uint8_t *mode) const {
  if (mode) *mode = patternMode_;
  return patternText_.c_str();
}

void DTreeSearch::cgSetSizeFilter(uint64_t limitKB, uint8_t comparison) {
  sizeLimit_ = limitKB;
  sizeComparison_ = comparison;
}

void DTreeSearch::cgGetSizeFilter(uint64_t *limitKB, uint8_t *comparison) const {
  if (limitKB) *limitKB = sizeLimit_;
  if (comparison) *comparison = sizeComparison_;
}

void DTreeSearch::cgSetServerDateRange(const ServerDate &from, const ServerDate &to, uint8_t mode) {
  serverFrom_ = from;
  serverTo_ = to;
  serverDateMode_ = mode;
}

void DTreeSearch::cgGetServerDateRange(ServerDate *from, ServerDate *to, uint8_t *mode) const {
  if (from) *from = serverFrom_;
  if (to) *to = serverTo_;
  if (mode) *mode = serverDateMode_;
}

int DTreeSearch::cgIsUnrestricted() const {
  // A limit of 0 is neutral only with "at least"; "at most 0" or "exactly 0" still restricts.
  return matchAll_ == 1 && sizeLimit_ == 0 && sizeComparison_ == GUI_SIZE_AT_LEAST &&
         serverDateMode_ == GUI_DATE_ANY && IsUnrestricted();
}

int DTreeSearch::cgInScope(TreeNode n) const {
  if (!current_) return 0;
  // Climbs from n through its parents, so the current node counts as in scope itself.
  // lastUnrestricted_ stays 0 after the criteria are cleared until the filter runs again, which is
  // what lets that run reach the nodes still hidden.
  for (TreeNode p = n; p; p = model_->cgGetParent(p))
    if (p == current_) return lastUnrestricted_ == 0 || !cgIsUnrestricted();
  return 0;
}

bool DTreeSearch::nameMatches(const char *rawName) const {
  if (matchAll_) return true;
  // Leading backslashes are skipped so that patterns apply to the bare name; otherwise "begins
  // with" and "equals" would have to include the delimiter.
  const char *name = rawName;
  while (*name == '\\') ++name;
  switch (patternMode_) {
  case GUI_PAT_WILDCARD: {
    std::string n = folded(name), p = folded(matchText_);
    // The wildcards are marked in the folded copy, leaving matchText_ unchanged for the next file.
    cuMarkWildcards(p.data(), p.size());
    return wildcardMatch(n.c_str(), n.size(), p.c_str(), p.size()) == 1;
  }
  case GUI_PAT_BEGINS:
  case GUI_PAT_ENDS:
  case GUI_PAT_CONTAINS: {
    const std::string n = folded(name), p = folded(matchText_);
    if (p.empty()) return false;
    if (patternMode_ == GUI_PAT_BEGINS) return n.size() >= p.size() && n.compare(0, p.size(), p) == 0;
    // The length test must come first, as the unsigned subtraction would wrap for a name shorter
    // than the pattern. With "notes.txt" and ".txt" the comparison starts at 9 - 4 = 5.
    if (patternMode_ == GUI_PAT_ENDS) return n.size() >= p.size() && n.compare(n.size() - p.size(), p.size(), p) == 0;
    return n.find(p) != std::string::npos;
  }
  case GUI_PAT_EQUALS: return folded(name) == folded(matchText_);
  default: return false;
  }
}

bool DTreeSearch::matches(TreeNode leaf, bool single) {
  // Relies on unrestricted_ as set before the walk, not on the criteria as they stand now.
  if (unrestricted_ || single) return true;
  DTreeItem *it = model_->cgGetItem(leaf);
  if (!it) return false;
  if (!Matches(it)) return false;
  if (it->attributes) {
    // Whole kilobytes, rounded down: a file of 1535 bytes counts as 1, so "exactly 1" takes 1024
    // to 2047 bytes, and "at most 1" also takes 2047.
    const uint64_t kb = Num64ToU64(it->attributes->size) / 1024;
    const bool sizeOk = sizeComparison_ == GUI_SIZE_AT_LEAST ? kb >= sizeLimit_
                        : sizeComparison_ == GUI_SIZE_EXACTLY ? kb == sizeLimit_
                                                              : kb <= sizeLimit_;
    if (!sizeOk) return false;
  } else if (sizeLimit_ != 0 || sizeComparison_ != GUI_SIZE_AT_LEAST) {
    return false;
  }
  // Only restore and retrieve trees are tested by server date. An item without server attributes
  // passes only when any date will do.
  if (modelKind_ == GUI_MODEL_RESTORE || modelKind_ == GUI_MODEL_RETRIEVE) {
    if (!it->srvAttributes) {
      if (serverDateMode_ != GUI_DATE_ANY) return false;
    } else if (!guiDateTest(it->srvAttributes->insDate, serverFrom_, serverTo_, serverDateMode_)) {
      return false;
    }
  }
  return nameMatches(it->name ? it->name : "");
}

void DTreeSearch::resetWalk() {
  tested_ = found_ = 0;
  goOn_ = 1;
  walkPath_.clear();
  if (progress_ && current_) {
    char full[GUI_PATH_MAX + 1] = "";
    model_->cgGetFullPath(current_, full, sizeof full);
    walkPath_ = full;
  }
}

// One node's sibling chain from n; true when anything in it matched.
bool DTreeSearch::walk(TreeNode n, bool single) {
  bool any = false;
  bool first = true;
  for (; n && goOn_; n = model_->cgGetNext(n)) {
    // A find loads the node before its files and folders are read; a display filter works only on
    // what is already loaded.
    if (findMode_) model_->cgExpand(n, 1, 0);
    bool below = false;
    for (TreeNode l = model_->cgGetFirstLeaf(n); l; l = model_->cgGetNext(l)) {
      const bool hit = matches(l, single && first);
      if (hit) {
        ++found_;
        below = true;
      }
      // A file the filter hides is also deselected, so that nothing selected stays out of sight.
      if (!findMode_ && !hit) model_->cgSetSelType(l, GUI_SEL_NONE, 0);
      if (findMode_) model_->cgSetFound(l, hit);
      else model_->cgSetShown(l, hit);
      // Counts tested files across the whole recursion, so the callback or the yield comes at
      // every tenth file, not once per folder.
      if (++tested_ % kReportEvery == 0) {
        if (progress_) {
          std::string shown = walkPath_.substr(0, GUI_PATH_MAX);
          std::vector<char> buf(shown.begin(), shown.end());
          buf.push_back('\0');
          psShortenPath(buf.data(), kShownPath);
          goOn_ = progress_(buf.data(), tested_, found_, progressUser_);
        } else {
          psYieldGui(1);
        }
        // Once goOn_ is 0 the loops at every level end too, but folders on the way back up are
        // still marked for matches found so far.
        if (!goOn_) break;
      }
    }
    for (TreeNode c = model_->cgGetFirstChild(n); c && goOn_; c = model_->cgGetNext(c)) {
      const std::string name = model_->cgGetItemName(c);
      const size_t kept = walkPath_.size();
      if (progress_ && !name.empty() && name[0] == '\\') walkPath_ += name;
      // Each child alone: its siblings come in this loop.
      bool childAny = false;
      {
        TreeNode saved = current_;
        // Making the child the current node ends the inner walk after it. Without this the inner
        // walk would go on to the siblings, and this loop would then visit them again.
        current_ = c;
        childAny = walk(c, false);
        current_ = saved;
      }
      walkPath_.resize(kept);
      below = below || childAny;
    }
    if (findMode_) model_->cgSetFound(n, below);
    any = any || below;
    if (n == current_ || single) break;
    first = false;
  }
  return any;
}

long DTreeSearch::cgFindFirst() {
  // A call made from within a running walk starts nothing and gets the count so far.
  if (walking_) return found_;
  findMode_ = 1;
  resetWalk();
  unrestricted_ = cgIsUnrestricted();
  walking_ = 1;
  if (current_) walk(current_, false);
  walking_ = 0;
  return found_;
}

int DTreeSearch::cgFindNext(TreeNode n) {
  // A node loaded by a walk of this search is walked by it: the filter
  // does not start a second walk over the first one's state.
  if (walking_) return 1;
  walking_ = 1;
  applyFilter(n);
  walking_ = 0;
  return 1;
}

void DTreeSearch::applyFilter(TreeNode n) {
  // Without a current node, the first node filtered becomes it and stays so after the call.
  if (!current_) current_ = n;
  if (!n) n = current_;
  if (!n) return;
  // No filter applies to this node, so its own files are shown without testing.
  if (!cgInScope(n)) {
    findMode_ = 0;
    resetWalk();
    TreeNode saved = current_;
    current_ = n;
    walk(n, true);
    current_ = saved;
    return;
  }
  // The current node has moved away from the subtree filtered last. That subtree is walked once
  // with unrestricted_ forced to 1, which shows all its loaded files again, before the new one is
  // filtered.
  if (scope_ && !cgInScope(scope_)) {
    const int keep = unrestricted_;
    unrestricted_ = 1;
    findMode_ = 0;
    TreeNode saved = current_;
    current_ = scope_;
    walk(scope_, false);
    current_ = saved;
    unrestricted_ = keep;
  }
  unrestricted_ = cgIsUnrestricted();
  if (lastUnrestricted_ && unrestricted_) return;
  lastUnrestricted_ = unrestricted_;
  scope_ = n;
  findMode_ = 0;
  TreeNode saved = current_;
  current_ = n;
  walk(n, false);
  current_ = saved;
  if (unrestricted_) recompute(n);
}

// After a filter is lifted: a folder selected whole or through its files
// whose files are now partly or not at all selected is worked out again.
void DTreeSearch::recompute(TreeNode n) {
  // Children come first, because the parent's new state may depend on theirs.
  for (TreeNode c = model_->cgGetFirstChild(n); c; c = model_->cgGetNext(c)) recompute(c);
  // The files of a node not yet loaded are unknown, so its selection stays as it is.
  if (!model_->cgIsLoaded(n)) return;
  const int type = model_->cgGetSelType(n);
  if (type != GUI_SEL_ALL_BELOW && type != GUI_SEL_WHOLE) return;
  int selected = 0, files = 0;
  for (TreeNode l = model_->cgGetFirstLeaf(n); l; l = model_->cgGetNext(l)) {
    ++files;
    const int t = model_->cgGetSelType(l);
    if (t == GUI_SEL_ALL_BELOW || t == GUI_SEL_WHOLE) ++selected;
  }
  int next = type;
  // With 5 files of which the filter deselected 3, selected is 2 and the folder becomes partly
  // selected. With all 5 selected, or no files at all, it keeps its type.
  if (selected > 0 && selected < files) {
    next = GUI_SEL_PARTLY;
  } else if (files > 0 && selected == 0) {
    // No file is left selected, but a selected subfolder still makes the folder partly selected
    // rather than unselected.
    bool childSelected = false;
    for (TreeNode c = model_->cgGetFirstChild(n); c; c = model_->cgGetNext(c))
      if (model_->cgGetSelType(c) != GUI_SEL_NONE) childSelected = true;
    next = childSelected ? GUI_SEL_PARTLY : GUI_SEL_NONE;
  }
  if (next == type) return;
  model_->cgSetSelType(n, next, 0);
  // The folders above must learn of the change, or they would go on showing the old selection.
  model_->cgPropagateUp(model_->cgGetParent(n), next);
}
