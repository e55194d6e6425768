// Doubly linked lists of caller-owned nodes (no allocation, no locking).
#include "lst.h"

// Links nodes the caller owns into a list whose head holds both ends, so neither end needs a walk.
// Nodes at the ends have null outer links, and the head is updated in their place.
void lstInit(LIST* l) {
  l->node.next = l->node.previous = nullptr;
  l->count = 0;
}

void lstInsert(LIST* l, NODE* prev, NODE* n) {
  NODE* next = prev ? prev->next : l->node.next;
  n->previous = prev;
  n->next = next;
  if (prev) prev->next = n;
  else l->node.next = n;
  if (next) next->previous = n;
  else l->node.previous = n;
  l->count++;
}

void lstAdd(LIST* l, NODE* n) { lstInsert(l, l->node.previous, n); }

// n must be in l; membership is not tested, and an unlinked node would make both else branches
// empty the head.
void lstDelete(LIST* l, NODE* n) {
  if (n->previous) n->previous->next = n->next;
  else l->node.next = n->next;
  if (n->next) n->next->previous = n->previous;
  else l->node.previous = n->previous;
  n->next = n->previous = nullptr;
  l->count--;
}

NODE* lstFirst(LIST* l) { return l->node.next; }
NODE* lstLast(LIST* l) { return l->node.previous; }
NODE* lstNext(NODE* n) { return n->next; }
NODE* lstPrevious(NODE* n) { return n->previous; }
int lstCount(LIST* l) { return l->count; }

NODE* lstGet(LIST* l) {
  NODE* n = l->node.next;
  if (n) lstDelete(l, n);
  return n;
}

NODE* lstNth(LIST* l, int k) {
  // k = 3 follows two links from the first node.
  if (k < 1 || k > l->count) return nullptr;
  NODE* n = l->node.next;
  while (--k > 0) n = n->next;
  return n;
}
