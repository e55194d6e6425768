// Doubly linked lists of caller-owned nodes.
#pragma once

#include "rtos_types.h"

struct NODE {
  NODE* next;
  NODE* previous;
};
struct LIST {
  NODE node; // node.next = first, node.previous = last
  int count;
};

void lstInit(LIST* list);
void lstAdd(LIST* list, NODE* node);                  // at the end
void lstInsert(LIST* list, NODE* prev, NODE* node);   // after prev (nullptr: at the start)
void lstDelete(LIST* list, NODE* node);
NODE* lstFirst(LIST* list);
NODE* lstLast(LIST* list);
NODE* lstNext(NODE* node);
NODE* lstPrevious(NODE* node);
NODE* lstGet(LIST* list);                             // removes and returns the first, or nullptr
NODE* lstNth(LIST* list, int n);                      // 1-based, nullptr when out of range
int lstCount(LIST* list);
