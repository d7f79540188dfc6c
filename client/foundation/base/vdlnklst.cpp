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

// Natural merge sort. One walk cuts the chain into its ascending runs (ties
// continue a run) and keeps them on a small stack; whenever the run below
// the top is not more than twice as long as the top, the two are merged,
// ties going to the earlier run. Only neighbours are merged, so records that
// compare equal keep their order, and the lengths on the stack at least
// double from top to bottom, so a few dozen entries hold any chain. An already
// ascending chain is one run: one comparison per record, no merge step.
void *sortLinkedList(void *first, LnkSortCompare compare, void *userData) {
  if (!first || !linkOf(first)) return first;
  struct Run {
    void *head;
    void *tail;
    uint64_t length;
  };
  Run stack[65];  // the doubling keeps at most 64 runs below a new one
  int top = 0;

  auto merge = [&](Run &a, const Run &b) {
    void *x = a.head, *y = b.head;
    void *head = nullptr;
    void **link = &head;
    while (x && y) {
      psYield();
      if (compare(x, y, userData) > 0) {
        *link = y;
        link = &linkOf(y);
        y = linkOf(y);
      } else {
        *link = x;
        link = &linkOf(x);
        x = linkOf(x);
      }
    }
    *link = x ? x : y;
    a.tail = x ? a.tail : b.tail;
    a.head = head;
    a.length += b.length;
  };

  void *rest = first;
  while (rest || top > 1) {
    if (rest) {
      Run run = {rest, rest, 1};
      while (linkOf(run.tail) && compare(run.tail, linkOf(run.tail), userData) <= 0) {
        run.tail = linkOf(run.tail);
        ++run.length;
      }
      rest = linkOf(run.tail);
      linkOf(run.tail) = nullptr;
      stack[top++] = run;
      while (top > 1 && (stack[top - 2].length <= 2 * stack[top - 1].length)) {
        merge(stack[top - 2], stack[top - 1]);
        --top;
      }
    } else {
      merge(stack[top - 2], stack[top - 1]);  // the chain has ended: fold the stack
      --top;
    }
  }
  return stack[0].head;
}
