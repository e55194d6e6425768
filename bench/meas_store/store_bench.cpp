// Actions per second through the store's list (add, two iterators' advance, the trim behind
// the slower one) on one task and with producers, iterators and trimmer on tasks of their
// own; the time to build one measurement file head and replay it on a writer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "action.h"
#include "list.h"
#include "meas_cfg.h"
#include "virtual_file.h"
#include "writer.h"

namespace {

using namespace measure::store;

struct Frame : Action {
  Frame() : Action(0, 0, WRITERS_ALL, 0) {}
  uint32_t size() const override { return 64; }
  bool executeFunc(Writer*) override { return true; }
};

void trim(List<Action>& list, Iterator<Action>* a, Iterator<Action>* b) {
  const int32_t n = std::min(a->position(), b->position()) - static_cast<int32_t>(list.removed());
  if (n > 0) delete list.removeSublist(static_cast<uint32_t>(n));
}

// One task: a batch added, walked by both iterators, trimmed.
void BM_ListAddIterateTrim(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  List<Action> list;
  Iterator<Action>* a = list.createIterator("List::iterator", false);
  Iterator<Action>* b = list.createIterator("List::iterator", false);
  for (auto _ : state) {
    for (int i = 0; i < batch; i++) (void)list.add(new Frame, 64);
    for (Iterator<Action>* it : {a, b})
      while (it->next() != nullptr) {
      }
    trim(list, a, b);
  }
  state.counters["actions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * batch, benchmark::Counter::kIsRate);
  delete a;
  delete b;
}
BENCHMARK(BM_ListAddIterateTrim)->Arg(1)->Arg(64);

// Two producers, two iterating owners and a trimmer, each on a thread of its own.
void BM_ListConcurrent(benchmark::State& state) {
  constexpr int PER_PRODUCER = 50000;
  for (auto _ : state) {
    List<Action> list;
    Iterator<Action>* its[2] = {list.createIterator("List::iterator", false),
                                list.createIterator("List::iterator", false)};
    std::atomic<bool> done{false};
    std::vector<std::thread> t;
    for (int p = 0; p < 2; p++)
      t.emplace_back([&] {
        for (int i = 0; i < PER_PRODUCER; i++) (void)list.add(new Frame, 64);
      });
    for (Iterator<Action>* it : its)
      t.emplace_back([it] {
        for (int seen = 0; seen < 2 * PER_PRODUCER;)
          if (it->next() != nullptr) seen++;
          else std::this_thread::yield();
      });
    std::thread trimmer([&] {  // paced as a backend trims: here every millisecond
      while (!done.load()) {
        trim(list, its[0], its[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    for (auto& x : t) x.join();
    done = true;
    trimmer.join();
    for (Iterator<Action>* it : its) delete it;
  }
  state.counters["actions/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2 * PER_PRODUCER,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListConcurrent)->UseRealTime()->Unit(benchmark::kMillisecond);

// A writer whose copy of the file is a reused buffer.
struct MemoryWriter : Writer {
  MemoryWriter() : Writer(WRITER_BFS, 0) { setID(0); }
  bool taskMain() override { return false; }
  bool isOpen(int32_t) override { return true; }
  bool open(int32_t) override { return true; }
  bool write(int32_t, const uint8_t* data, uint32_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  std::string bytes;
};

// Three blocks and a condition block, a 1000-byte channel description.
void BM_HeadBuildAndReplay(benchmark::State& state) {
  std::vector<BlkInfo> blocks(3), conditions(1);
  for (int i = 0; i < 3; i++) {
    blocks[i].block_number = static_cast<uint16_t>(i + 1);
    blocks[i].record_length = 28;
  }
  MEASConfiguration cfg{};
  cfg.blocks = blocks.data();
  cfg.conditions = conditions.data();
  cfg.num_blocks = 3;
  cfg.num_conditions = 1;
  const std::string qmv(1000, 'q');
  MemoryWriter w;
  w.bytes.reserve(4096);
  for (auto _ : state) {
    auto* info = static_cast<MeasAppStore_FileInfo_s*>(std::calloc(1, sizeof(MeasAppStore_FileInfo_s)));
    info->config = &cfg;
    info->channels = qmv.data();
    info->channelsLength = static_cast<uint32_t>(qmv.size());
    std::strcpy(info->fileName, "A0102012.301");
    VirtualFile* vf = virtualFiles().create(0, info);
    w.bytes.clear();
    benchmark::DoNotOptimize(vf->writeHeader(&w));
    delete virtualFiles().remove(0, vf->index());
  }
  state.counters["head bytes"] = static_cast<double>(w.bytes.size());
}
BENCHMARK(BM_HeadBuildAndReplay)->Unit(benchmark::kMicrosecond);

}  // namespace
