// The core's singly linked list object (LnkList, a record of method slots
// over nodes {next, data}) and the natural merge sort for any chain of
// records that begin with their link word.
#pragma once

#include <cstdint>

struct LnkNode {
  LnkNode *next;  // NULL at the end
  void *data;     // the caller's word, as a rule a pointer to its record
};

struct LnkList;

// Called for the data of every node that lnkRemove or lnkClear frees.
typedef void (*LnkItemDestructor)(void *data);
// lnkFind: 0 means the node's data matches the key.
typedef int (*LnkFindCompare)(void *data, void *key);
// The sort's comparison: > 0 when a sorts after b, 0 on a tie, < 0 before.
typedef int (*LnkSortCompare)(void *a, void *b, void *userData);

struct LnkList {
  int (*lnkIsEmpty)(LnkList *list);
  LnkNode *(*lnkInsertFirst)(LnkList *list, void *data);
  LnkNode *(*lnkAppend)(LnkList *list, void *data);
  int (*lnkRemove)(LnkList *list, LnkNode *node);
  void (*lnkClear)(LnkList *list);
  LnkNode *(*lnkFind)(LnkList *list, void *key, LnkFindCompare compare);
  uint32_t (*lnkCount)(LnkList *list);
  void *(*lnkGetData)(LnkList *list, LnkNode *node);
  LnkNode *(*lnkNext)(LnkList *list, LnkNode *node);
  LnkNode *(*lnkNodeAt)(LnkList *list, uint32_t index);
  void (*lnkSort)(LnkList *list, LnkSortCompare compare, void *userData);
  // Invariants: count is the number of nodes reachable from head; head is
  // NULL exactly when count is 0; tail is the last node.
  LnkNode *head;
  LnkNode *tail;
  uint32_t count;
  LnkItemDestructor itemDestructor;  // NULL: the items are not the list's
};

// An empty list, the caller's to delete; with a destructor the list owns
// its items and frees them with their nodes. Null without memory.
[[nodiscard]] LnkList *new_LnkList(LnkItemDestructor itemDestructor);
// Clears the list and frees it; null does nothing.
void delete_LnkList(LnkList *list);

[[nodiscard]] int lnkIsEmpty(LnkList *list);
// Insert at the head or the tail: the new node (the list's), or null
// without memory (the list unchanged, the data still the caller's).
[[nodiscard]] LnkNode *lnkInsertFirst(LnkList *list, void *data);
[[nodiscard]] LnkNode *lnkAppend(LnkList *list, void *data);
// Frees the node (and its item under a destructor): 1, or 0 when the node
// is not in the list.
[[nodiscard]] int lnkRemove(LnkList *list, LnkNode *node);
// Frees every node (and item under a destructor); the list stays.
void lnkClear(LnkList *list);
// The first node whose data compare matches with key, else null.
[[nodiscard]] LnkNode *lnkFind(LnkList *list, void *key, LnkFindCompare compare);
[[nodiscard]] uint32_t lnkCount(LnkList *list);
// The node's data, null for a null node.
void *lnkGetData(LnkList *list, LnkNode *node);
// The node after node, the head for a null node; null at the end.
[[nodiscard]] LnkNode *lnkNext(LnkList *list, LnkNode *node);
// The node at index from 0, null past the end.
[[nodiscard]] LnkNode *lnkNodeAt(LnkList *list, uint32_t index);
// Sorts the nodes stably with sortLinkedList.
void lnkSort(LnkList *list, LnkSortCompare compare, void *userData);

// Sorts a chain whose records are linked through their first word; returns
// the first record of the sorted chain. Stable: records that tie keep their
// order. Allocates nothing and calls psYield once per merge step.
void *sortLinkedList(void *first, LnkSortCompare compare, void *userData);
