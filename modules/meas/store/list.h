// List: a locked singly linked queue with running counters, advanced lock-free by up to 16
// registered iterators; Node is one entry, Iterator one reader's position in it.
//
// Producers append under the list's lock; each iterator is advanced only by its one owner
// task, without the lock. A node's next link is written once, when its successor is
// appended, and published with release; readers load it with acquire, so an advance never
// sees a half-made node. Nodes leave the head only up to the slowest iterator's current node
// (the owner of the list sees to that), so every iterator's current node stays valid.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "lock.h"
#include "store_config.h"
#include "syslog.h"

namespace measure::store {

template <class T> class List;
template <class T> class Iterator;

template <class T>
class Node {
public:
  Node(T* action, uint32_t size) : size(size), action(action) {}
  virtual ~Node() = default;  // the action is not deleted with its node: the list's clearing does
  Node* nextNode() const { return next.load(std::memory_order_acquire); }

  std::atomic<Node*> next{nullptr};
  uint32_t size;  // bytes charged to the list: the action's size plus NODE_CHARGE
  T* action;
};

template <class T>
class List : public Lock {
public:
  List() : Lock(true) {}
  ~List() override { clearNodes(true); }

  // add → false for a null action, no memory or no lock; else the action is queued at the tail.
  bool add(T* action, uint32_t size);
  // del → the head node, unlinked (the caller owns node and action), or nullptr when empty.
  Node<T>* del();
  // appendAndClearSrc → true when the source's chain now hangs at this list's tail and the
  // source is empty (its removed counter stays); false, changing nothing, without the locks.
  bool appendAndClearSrc(List* source);
  // removeSublist → a new list holding the first n nodes (all when n >= count), or nullptr
  // (no memory, no lock, a broken chain). The caller deletes it with its nodes and actions.
  List* removeSublist(uint32_t n);
  // createIterator → a registered iterator (the caller deletes it), or nullptr when 16 are
  // registered or the lock cannot be taken. A head iterator first hands out the head, a tail
  // iterator first the node after the present tail.
  Iterator<T>* createIterator(const char* name, bool fromTail);
  // clear: deletes every node with its action. Iterators still registered are invalidated
  // first, so neither their advance nor their destruction touches the list again.
  void clear() { clearNodes(false); }

  uint32_t count() const { return count_.load(std::memory_order_relaxed); }
  uint32_t peakCount() const { return peakCount_.load(std::memory_order_relaxed); }
  uint32_t removed() const { return removed_.load(std::memory_order_relaxed); }
  uint32_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint32_t peakBytes() const { return peakBytes_.load(std::memory_order_relaxed); }
  uint32_t iteratorCount() const { return iteratorCount_.load(std::memory_order_relaxed); }
  Node<T>* head() const { return head_.load(std::memory_order_acquire); }
  Node<T>* tail() const { return tail_; }  // only under the lock

private:
  friend class Iterator<T>;
  void grow(uint32_t nodes, uint32_t bytes);
  // clearNodes: without the lock only when the list is being destroyed (no one else may use it).
  void clearNodes(bool destroying);
  void removeIterator(Iterator<T>* it);

  std::atomic<Node<T>*> head_{nullptr};
  Node<T>* tail_ = nullptr;
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> peakCount_{0};
  std::atomic<uint32_t> removed_{0};
  std::atomic<uint32_t> bytes_{0};
  std::atomic<uint32_t> peakBytes_{0};
  std::atomic<uint32_t> iteratorCount_{0};
  Iterator<T>* iterators_[LIST_ITERATORS_MAX] = {};
};

template <class T>
class Iterator {
public:
  virtual ~Iterator();
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;

  // next → the following action (the owner task only), or nullptr when none has been
  // appended yet or the iterator is no longer valid.
  T* next();
  // detach: the iterator hands out nothing more and leaves the list's table; the object and
  // its position stay for its owner.
  void detach() {
    if (valid_.exchange(false, std::memory_order_acq_rel)) list_->removeIterator(this);
  }
  bool valid() const { return valid_.load(std::memory_order_acquire); }
  Node<T>* current() const { return current_; }
  // position → the absolute position of the current node (read by any task).
  int32_t position() const { return position_.load(std::memory_order_acquire); }

private:
  friend class List<T>;
  Iterator(List<T>* list, Node<T>* current, Node<T>* next, int32_t position)
      : list_(list), current_(current), next_(next), position_(position) {}

  std::atomic<bool> valid_{true};
  List<T>* list_;
  Node<T>* current_;
  Node<T>* next_;
  std::atomic<int32_t> position_;
};

// ---- List ---------------------------------------------------------------------------------

template <class T>
void List<T>::grow(uint32_t nodes, uint32_t bytes) {
  const uint32_t c = count_.load(std::memory_order_relaxed) + nodes;
  const uint32_t b = bytes_.load(std::memory_order_relaxed) + bytes;
  count_.store(c, std::memory_order_relaxed);
  bytes_.store(b, std::memory_order_relaxed);
  if (c > peakCount_.load(std::memory_order_relaxed)) peakCount_.store(c, std::memory_order_relaxed);
  if (b > peakBytes_.load(std::memory_order_relaxed)) peakBytes_.store(b, std::memory_order_relaxed);
}

template <class T>
bool List<T>::add(T* action, uint32_t size) {
  if (action == nullptr) return false;
  auto* node = new (std::nothrow) Node<T>(action, size + NODE_CHARGE);
  if (node == nullptr) {
    syslogx(LOG_ERR, "List<T>::add() failed to create new node.");
    return false;
  }
  ScopeLock sl(this, "List::add");
  if (!sl.locked()) {
    delete node;
    return false;
  }
  grow(1, node->size);
  if (tail_ != nullptr) {
    tail_->next.store(node, std::memory_order_release);
  } else {
    head_.store(node, std::memory_order_release);
  }
  tail_ = node;
  return true;
}

template <class T>
Node<T>* List<T>::del() {
  ScopeLock sl(this, "List::del");
  Node<T>* node = head_.load(std::memory_order_relaxed);
  if (!sl.locked() || node == nullptr) return nullptr;
  head_.store(node->nextNode(), std::memory_order_release);
  if (head_.load(std::memory_order_relaxed) == nullptr) tail_ = nullptr;
  count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  removed_.store(removed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  bytes_.store(bytes_.load(std::memory_order_relaxed) - node->size, std::memory_order_relaxed);
  node->next.store(nullptr, std::memory_order_relaxed);
  return node;
}

template <class T>
bool List<T>::appendAndClearSrc(List* source) {
  if (source == nullptr || source == this) return false;
  ScopeLock src(source, "List::concat(src)");
  if (!src.locked()) return false;
  Node<T>* first = source->head_.load(std::memory_order_relaxed);
  if (first == nullptr) return true;
  ScopeLock dst(this, "List::concat(dst)");
  if (!dst.locked()) return false;
  grow(source->count(), source->bytes());
  if (tail_ != nullptr) {
    tail_->next.store(first, std::memory_order_release);
  } else {
    head_.store(first, std::memory_order_release);
  }
  tail_ = source->tail_;
  source->head_.store(nullptr, std::memory_order_relaxed);
  source->tail_ = nullptr;
  source->count_.store(0, std::memory_order_relaxed);
  source->bytes_.store(0, std::memory_order_relaxed);
  return true;
}

template <class T>
List<T>* List<T>::removeSublist(uint32_t n) {
  List* out = nullptr;
  try {
    out = new (std::nothrow) List();
  } catch (const char*) {
    return nullptr;  // no semaphore for it; the constructor has logged
  }
  if (out == nullptr || n == 0) return out;
  ScopeLock sl(this, "List::removeSublist");
  if (!sl.locked()) {
    delete out;
    return nullptr;
  }
  const uint32_t have = count();
  Node<T>* first = head_.load(std::memory_order_relaxed);
  if (n >= have) {
    out->head_.store(first, std::memory_order_relaxed);
    out->tail_ = tail_;
    out->grow(have, bytes());
    head_.store(nullptr, std::memory_order_release);
    tail_ = nullptr;
    count_.store(0, std::memory_order_relaxed);
    bytes_.store(0, std::memory_order_relaxed);
    removed_.store(removed() + have, std::memory_order_relaxed);
    return out;
  }
  Node<T>* last = first;
  uint32_t moved_bytes = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (last == nullptr) {
      syslogx(LOG18_CRIT, "List::removeSublist(%u) had unexpected NULL ptr (0x08X / 0x08X)", n);
      delete out;
      return nullptr;
    }
    moved_bytes += last->size;
    if (i + 1 < n) last = last->nextNode();
  }
  head_.store(last->nextNode(), std::memory_order_release);
  last->next.store(nullptr, std::memory_order_relaxed);
  out->head_.store(first, std::memory_order_relaxed);
  out->tail_ = last;
  out->grow(n, moved_bytes);
  count_.store(have - n, std::memory_order_relaxed);
  bytes_.store(bytes() - moved_bytes, std::memory_order_relaxed);
  removed_.store(removed() + n, std::memory_order_relaxed);
  return out;
}

template <class T>
Iterator<T>* List<T>::createIterator(const char* name, bool fromTail) {
  ScopeLock sl(this, name);
  if (!sl.locked()) return nullptr;
  const uint32_t registered = iteratorCount();
  if (registered >= LIST_ITERATORS_MAX) {
    syslogx(LOG_ERR, "%s(): Already assigned the maximum number of iterators! %u", name ? name : "", registered);
    return nullptr;
  }
  const auto first = static_cast<int32_t>(removed());
  Iterator<T>* it = nullptr;
  if (fromTail) {
    const uint32_t c = count();
    it = new (std::nothrow) Iterator<T>(this, tail_, nullptr, c == 0 ? first : first + static_cast<int32_t>(c) - 1);
  } else {
    it = new (std::nothrow) Iterator<T>(this, nullptr, head_.load(std::memory_order_relaxed), first);
  }
  if (it == nullptr) return nullptr;
  iterators_[registered] = it;
  iteratorCount_.store(registered + 1, std::memory_order_relaxed);
  return it;
}

template <class T>
void List<T>::removeIterator(Iterator<T>* it) {
  ScopeLock sl(this, "List::removeIterator");
  if (!sl.locked()) return;
  const uint32_t n = iteratorCount();
  for (uint32_t i = 0; i < n; i++) {
    if (iterators_[i] != it) continue;
    iterators_[i] = iterators_[n - 1];
    iterators_[n - 1] = nullptr;
    iteratorCount_.store(n - 1, std::memory_order_relaxed);
    return;
  }
}

template <class T>
void List<T>::clearNodes(bool destroying) {
  ScopeLock sl(this, "List::clear()");
  if (!sl.locked() && !destroying) return;
  const uint32_t n = iteratorCount();
  if (n != 0) {
    syslogx(LOG_CRIT,
            "List::~List(): Iterator count is not equal to zero, dangling references to this deleted list will persist!");
    for (uint32_t i = 0; i < n; i++) {
      iterators_[i]->valid_.store(false, std::memory_order_release);
      iterators_[i] = nullptr;
    }
    iteratorCount_.store(0, std::memory_order_relaxed);
  }
  Node<T>* node = head_.load(std::memory_order_relaxed);
  head_.store(nullptr, std::memory_order_release);
  tail_ = nullptr;
  while (node != nullptr) {
    Node<T>* next = node->nextNode();
    delete node->action;
    delete node;
    node = next;
  }
  count_.store(0, std::memory_order_relaxed);
  bytes_.store(0, std::memory_order_relaxed);
}

// ---- Iterator -----------------------------------------------------------------------------

template <class T>
Iterator<T>::~Iterator() {
  if (!valid_.exchange(false, std::memory_order_acq_rel)) return;
  list_->removeIterator(this);
}

template <class T>
T* Iterator<T>::next() {
  if (!valid()) return nullptr;
  Node<T>* candidate = next_;
  if (candidate == nullptr) {
    candidate = current_ != nullptr ? current_->nextNode() : list_->head();
    next_ = candidate;
    if (candidate == nullptr) return nullptr;
  }
  const bool had_current = current_ != nullptr;
  current_ = candidate;
  next_ = candidate->nextNode();
  // Published after the move: a trimmer reading the new position no longer needs the old node.
  if (had_current) position_.store(position_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return candidate->action;
}

}  // namespace measure::store
