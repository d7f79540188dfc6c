// Linked list object and list sort. Nodes come one at a time from tracked
// allocation; the list owns its nodes and owns the items only through the
// item destructor. The sort relinks records in place and allocates nothing.

#include "vdlnklst.h"

#include "pshooks.h"
#include "vdmem.h"

namespace {

inline void *&linkOf(void *record) { return *static_cast<void **>(record); }

LnkNode *lnkNewNode(void *data) {
  auto *node = static_cast<LnkNode *>(VDMEM_ALLOC(sizeof(LnkNode)));
  if (!node) return nullptr;
  node->next = nullptr;
  node->data = data;
  return node;
}

void freeNode(LnkList *list, LnkNode *node) {
  if (list->itemDestructor) list->itemDestructor(node->data);
  VDMEM_FREE(node);
}

// The end of the ascending run that starts at record (ties continue it).
void *runEnd(void *record, LnkSortCompare compare, void *userData) {
  while (linkOf(record) && compare(record, linkOf(record), userData) <= 0) record = linkOf(record);
  return record;
}

} // namespace

LnkList *new_LnkList(LnkItemDestructor itemDestructor) {
  auto *list = static_cast<LnkList *>(VDMEM_ALLOC(sizeof(LnkList)));
  if (!list) return nullptr;
  list->lnkIsEmpty = lnkIsEmpty;
  list->lnkInsertFirst = lnkInsertFirst;
  list->lnkAppend = lnkAppend;
  list->lnkRemove = lnkRemove;
  list->lnkClear = lnkClear;
  list->lnkFind = lnkFind;
  list->lnkCount = lnkCount;
  list->lnkGetData = lnkGetData;
  list->lnkNext = lnkNext;
  list->lnkNodeAt = lnkNodeAt;
  list->lnkSort = lnkSort;
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
  list->itemDestructor = itemDestructor;
  return list;
}

void delete_LnkList(LnkList *list) {
  if (!list) return;
  lnkClear(list);
  VDMEM_FREE(list);
}

int lnkIsEmpty(LnkList *list) { return list->count == 0 ? 1 : 0; }

LnkNode *lnkInsertFirst(LnkList *list, void *data) {
  LnkNode *node = lnkNewNode(data);
  if (!node) return nullptr;
  node->next = list->head;
  list->head = node;
  if (!list->tail) list->tail = node;
  ++list->count;
  return node;
}

LnkNode *lnkAppend(LnkList *list, void *data) {
  LnkNode *node = lnkNewNode(data);
  if (!node) return nullptr;
  if (list->tail) list->tail->next = node;
  else list->head = node;
  list->tail = node;
  ++list->count;
  return node;
}

int lnkRemove(LnkList *list, LnkNode *node) {
  if (!list || list->count == 0 || !node) return 0;
  LnkNode *prev = nullptr;
  LnkNode *cur = list->head;
  while (cur && cur != node) {
    prev = cur;
    cur = cur->next;
  }
  if (!cur) return 0;
  if (prev) prev->next = cur->next;
  else list->head = cur->next;
  if (list->tail == cur) list->tail = prev;
  --list->count;
  if (list->count == 0) {
    list->head = nullptr;
    list->tail = nullptr;
  }
  freeNode(list, cur);
  return 1;
}

void lnkClear(LnkList *list) {
  LnkNode *node = list->head;
  while (node) {
    LnkNode *next = node->next;
    freeNode(list, node);
    node = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
}

LnkNode *lnkFind(LnkList *list, void *key, LnkFindCompare compare) {
  for (LnkNode *node = list->head; node; node = node->next)
    if (compare(node->data, key) == 0) return node;
  return nullptr;
}

uint32_t lnkCount(LnkList *list) { return list->count; }

void *lnkGetData(LnkList *, LnkNode *node) { return node ? node->data : nullptr; }

LnkNode *lnkNext(LnkList *list, LnkNode *node) { return node ? node->next : list->head; }

LnkNode *lnkNodeAt(LnkList *list, uint32_t index) {
  if (list->count < index + 1u || index == UINT32_MAX) return nullptr;
  LnkNode *node = list->head;
  while (index--) node = node->next;
  return node;
}

void lnkSort(LnkList *list, LnkSortCompare compare, void *userData) {
  list->head = static_cast<LnkNode *>(sortLinkedList(list->head, compare, userData));
  LnkNode *last = list->head;
  while (last && last->next) last = last->next;
  list->tail = last;
}

// Natural merge sort. Each pass walks the chain, takes its ascending runs
// two at a time and merges each pair, ties going to the earlier run, so
// records that compare equal keep their order. A pass that finds a single
// run ends the sort; an already ascending chain costs one comparison per
// record and no merge step.
void *sortLinkedList(void *first, LnkSortCompare compare, void *userData) {
  if (!first || !linkOf(first)) return first;
  for (;;) {
    void *head = nullptr;
    void **tail = &head;
    void *rest = first;
    int runs = 0;
    while (rest) {
      void *a = rest;
      void *aEnd = runEnd(a, compare, userData);
      void *b = linkOf(aEnd);
      ++runs;
      if (!b) {
        *tail = a;  // a last run without a partner stays as it is
        break;
      }
      ++runs;
      void *bEnd = runEnd(b, compare, userData);
      rest = linkOf(bEnd);
      linkOf(aEnd) = nullptr;
      linkOf(bEnd) = nullptr;
      while (a && b) {
        psYield();
        if (compare(a, b, userData) > 0) {
          *tail = b;
          tail = &linkOf(b);
          b = linkOf(b);
        } else {
          *tail = a;
          tail = &linkOf(a);
          a = linkOf(a);
        }
      }
      *tail = a ? a : b;
      tail = &linkOf(a ? aEnd : bEnd);
    }
    first = head;
    if (runs <= 1) return first;
  }
}
