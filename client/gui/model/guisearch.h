// The search state of a selection model: a name pattern with its mode, a
// size limit and, for server models, a range of the backup or archive date.
// As a display filter it hides and deselects the files of a subtree that do
// not match, and keeps doing so for every node loaded later; as a find it
// walks a subtree, loading as it goes, and marks matches and the folders
// above them as found. It is the date filter of the find dialog too: a
// file passes only when its last-write date passes both ranges.
#pragma once

#include "guidate.h"
#include "guitree.h"

#include <string>

// Pattern modes.
constexpr uint8_t GUI_PAT_ALL = 1, GUI_PAT_WILDCARD = 2, GUI_PAT_BEGINS = 3, GUI_PAT_ENDS = 4,
                  GUI_PAT_CONTAINS = 5, GUI_PAT_EQUALS = 6;
// Size comparisons.
constexpr uint8_t GUI_SIZE_AT_LEAST = 1, GUI_SIZE_EXACTLY = 2, GUI_SIZE_AT_MOST = 3;
// Date modes.
constexpr uint8_t GUI_DATE_ANY = 1, GUI_DATE_BEFORE = 2, GUI_DATE_AFTER = 3, GUI_DATE_SAME_DAY = 4,
                  GUI_DATE_BETWEEN = 5;

// Progress of a find: (path, tested, found, user value); 0 stops it.
typedef int (*GuiSearchProgress)(const char *path, long tested, long found, intptr_t user);

// 1 when date passes from, to and mode.
int guiDateTest(const ServerDate &date, const ServerDate &from, const ServerDate &to, uint8_t mode);

class DTreeSearch : public DDateFilter {
 public:
  // Searches model, which owns the search and outlives it; no criteria yet.
  explicit DTreeSearch(DTreeDataSource *model);
  ~DTreeSearch() override = default;
  // The ranges mean what their modes say (guiDateTest).
  int DateTest(const ServerDate &date, const ServerDate &from, const ServerDate &to, uint8_t mode) override;

  // Takes a copy of the pattern (null: empty) and its GUI_PAT_... mode; an
  // empty pattern or GUI_PAT_ALL matches every name. The length of the pattern
  // now in force ("*" for all). cgGetPattern: the text as set, owned by the
  // search and valid until the next cgSetPattern, and its mode into *mode.
  size_t cgSetPattern(const char *text, uint8_t mode);
  const char *cgGetPattern(uint8_t *mode) const;
  // The criteria's setters store their values as given; the getters copy them
  // into the pointers that are not null. The current node is where a find or
  // filter starts; it must be a node of the model (or null: nothing in scope).
  void cgSetSizeFilter(uint64_t limitKB, uint8_t comparison);
  void cgGetSizeFilter(uint64_t *limitKB, uint8_t *comparison) const;
  void cgSetServerDateRange(const ServerDate &from, const ServerDate &to, uint8_t mode);
  void cgSetCurrentNode(TreeNode n) { current_ = n; }
  TreeNode cgGetCurrentNode() const { return current_; }
  void cgGetServerDateRange(ServerDate *from, ServerDate *to, uint8_t *mode) const;
  // The model searched (not owned). The progress callback (its 0 stops a find).
  DTreeDataSource *cgGetModel() const { return model_; }
  void cgSetProgressCallback(GuiSearchProgress callback, intptr_t user) {
    progress_ = callback;
    progressUser_ = user;
  }
  // 1 when no criterion (pattern, size, server or file dates) restricts.
  // cgInScope: 1 when n lies at or below the current node and a filter is or
  // was in force there; 0 without a current node.
  int cgIsUnrestricted() const;
  int cgInScope(TreeNode n) const;
  // The display filter over node (the current node when none); 1.
  int cgFindNext(TreeNode n);
  // Finds from the current node; the number of matching files.
  long cgFindFirst();
  // The files tested and found by the last find.
  long TestedCount() const { return tested_; }
  long FoundCount() const { return found_; }

 private:
  bool matches(TreeNode leaf, bool single);
  bool nameMatches(const char *name) const;
  bool walk(TreeNode n, bool single);
  void resetWalk();
  void recompute(TreeNode n);
  void applyFilter(TreeNode n);
  int walking_ = 0;

  int modelKind_;
  std::string matchText_ = "*", patternText_;
  uint8_t patternMode_ = GUI_PAT_ALL;
  uint64_t sizeLimit_ = 0;
  uint8_t sizeComparison_ = GUI_SIZE_AT_LEAST;
  ServerDate serverFrom_{}, serverTo_{};
  uint8_t serverDateMode_ = GUI_DATE_ANY;
  TreeNode current_ = nullptr, scope_ = nullptr;
  int findMode_ = 0, matchAll_ = 1, lastUnrestricted_ = 1, unrestricted_ = 1;
  GuiSearchProgress progress_ = nullptr;
  intptr_t progressUser_ = 0;
  std::string walkPath_;
  long tested_ = 0, found_ = 0;
  int goOn_ = 1;
};
