// Two producers add, two owners iterate without the lock and a trimmer removes up to the
// slowest iterator's node: each owner sees every action once and in list order (run it under
// ThreadSanitizer too: ./test.sh --tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "list.h"
#include "store_fixture.h"

namespace {

using namespace storetest;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RealTimeClock);

constexpr int PRODUCERS = 2;
constexpr int OWNERS = 2;
constexpr int PER_PRODUCER = 20000;

std::atomic<int> g_alive{0};
struct Tagged : Action {
  Tagged(int p, int s) : Action(0, 0, WRITERS_ALL, 0), producer(p), seq(s) { g_alive++; }
  ~Tagged() override { g_alive--; }
  uint32_t size() const override { return 8; }
  bool executeFunc(Writer*) override { return true; }
  const int producer;
  const int seq;
};

TEST(StoreStress, EveryOwnerSeesEveryActionOnceInOrderWhileTheTrimmerFollows) {
  List<Action> list;
  Iterator<Action>* its[OWNERS];
  for (auto& it : its) {
    it = list.createIterator("List::iterator", false);
    ASSERT_NE(it, nullptr);
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> trimmed{0};
  // Halfway through, each owner waits until the trimmer has removed nodes, so that trimming
  // overlaps iteration however the host schedules the threads (the guard only ends a hang).
  auto halfway = [&trimmed] {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (trimmed.load() == 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  };
  std::vector<std::vector<int>> seen(OWNERS);  // producer * PER_PRODUCER + seq, in handed-out order
  std::vector<std::thread> threads;
  for (int p = 0; p < PRODUCERS; p++) {
    threads.emplace_back([&list, p] {
      for (int s = 0; s < PER_PRODUCER; s++) {
        auto* a = new Tagged(p, s);
        while (!list.add(a, a->size())) std::this_thread::yield();
      }
    });
  }
  for (int o = 0; o < OWNERS; o++) {
    threads.emplace_back([it = its[o], &out = seen[o], &halfway] {
      out.reserve(PRODUCERS * PER_PRODUCER);
      while (out.size() < static_cast<size_t>(PRODUCERS * PER_PRODUCER)) {
        if (out.size() == static_cast<size_t>(PRODUCERS * PER_PRODUCER / 2)) halfway();
        if (Action* a = it->next()) {
          auto* t = static_cast<Tagged*>(a);
          out.push_back(t->producer * PER_PRODUCER + t->seq);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  std::thread trimmer([&] {
    for (;;) {
      // Read before the positions: once the others are done, the trimmer still catches up.
      const bool last = stop.load();
      // Nodes before every iterator's current node may go (an iterator that has handed out
      // nothing yet stands at the head).
      int32_t slowest = INT32_MAX;
      for (auto* it : its) slowest = std::min(slowest, it->position());
      const int32_t n = slowest - static_cast<int32_t>(list.removed());
      if (n > 0) {
        List<Action>* gone = list.removeSublist(static_cast<uint32_t>(n));
        if (gone != nullptr) trimmed += gone->count();
        delete gone;
      } else if (last) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  trimmer.join();

  for (int o = 0; o < OWNERS; o++) {
    SCOPED_TRACE(o);
    ASSERT_EQ(seen[o].size(), static_cast<size_t>(PRODUCERS * PER_PRODUCER));
    std::vector<int> next(PRODUCERS, 0);
    for (int v : seen[o]) {
      const int p = v / PER_PRODUCER;
      ASSERT_EQ(v % PER_PRODUCER, next[p]) << "producer " << p << ": lost, repeated or out of order";
      next[p]++;
    }
  }
  EXPECT_EQ(seen[0], seen[1]) << "both owners walk the one list order";
  EXPECT_GT(trimmed.load(), 0u);
  EXPECT_EQ(trimmed.load(), list.removed());
  for (auto* it : its) EXPECT_EQ(it->position(), static_cast<int32_t>(list.removed())) << "the trimmer follows";
  EXPECT_EQ(list.removed() + list.count(), static_cast<uint32_t>(PRODUCERS * PER_PRODUCER));
  EXPECT_EQ(static_cast<uint32_t>(g_alive.load()), list.count()) << "trimmed actions are deleted";
  for (auto* it : its) delete it;
}

}  // namespace
