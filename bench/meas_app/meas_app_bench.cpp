// The recording's data callback: CPU time per delivered slot with 100 running data blocks on the 1 ms raster.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>

#include "../bench_unit.h"
#include "gw_client.h"
#include "meas_app.h"
#include "meas_cfg_load.h"
#include "meas_fifo_data.h"
#include "tsyn.h"

namespace {

// Builds a measurement of 100 like-shaped blocks by hand, creates and starts it, then feeds every
// block one slot per simulated tick. Only the loop over the data callback lies between two reads
// of the thread's CPU clock. The FIFOs are emptied after each tick outside that span, so records
// do not pile up from tick to tick.
constexpr int BLOCKS = 100;
constexpr int CHANNELS = 8;  // 4-byte values per block
constexpr uint8_t NO_LATENCY[2 * CHANNELS] = {};

MEASConfiguration* config() {
  auto* k = new MEASConfiguration();
  k->num_blocks = BLOCKS;
  k->blocks = new BlkInfo[BLOCKS]();
  for (int i = 0; i < BLOCKS; i++) {
    BlkInfo& b = k->blocks[i];
    b.list[0] = -4;
    for (int c = 0; c < CHANNELS; c++) {
      b.list[1 + c] = 0x040010 + 4 * c;
      b.sizes[c] = 4;
    }
    b.list_bytes = 4 * (CHANNELS + 3);
    b.channels = CHANNELS;
    b.count4 = CHANNELS;
    b.record_length = 4 + 4 * CHANNELS;
    b.raster = 0;  // R1ms
    // The pid wraps after 63 while the block number stays unique: index 62 gets pid 63, index 63
    // gets pid 1 again but block number 64.
    b.pid = static_cast<uint16_t>(1 + i % 63);
    b.block_number = static_cast<uint16_t>(i + 1);
    b.true_div = b.false_div = 1;
    b.sub_samples = 1;
  }
  return k;
}

// Counts CPU time of the calling thread only, so waiting and work in other threads stay out. 2 s
// and 5 ns give 2000000005.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void BM_CbDataPerSlot100BlocksOn1ms(benchmark::State& state) {
  if (!bench_unit_start()) {
    state.SkipWithError("unit start-up failed");
    return;
  }
  gw_meas_ini();
  if (meas_app_meascreate(0, config(), 0) != 1) {
    state.SkipWithError("measurement not created");
    return;
  }
  meas_app_measstart();
  Mblk* blocks = meas[0].blocks;
  for (int i = 0; i < BLOCKS; i++) (void)meas_app_gw_cbStart(0, NO_LATENCY, &blocks[i]);
  uint8_t slot[4 + 4 * CHANNELS] = {};
  uint8_t record[4 + 4 * CHANNELS];
  tsyn_timestamp_t ts = time_getTimestamp();
  int64_t cpu = 0;
  uint64_t slots = 0, drained = 0;
  for (auto _ : state) {
    // One tick: a slot for every block, as the delivery hands them over; then the drain, untimed.
    ts += 10;
    slot[0] = static_cast<uint8_t>(ts >> 24);
    slot[1] = static_cast<uint8_t>(ts >> 16);
    slot[2] = static_cast<uint8_t>(ts >> 8);
    slot[3] = static_cast<uint8_t>(ts);
    fifo_data_set_curr_ts(ts);
    const int64_t t0 = thread_cpu_ns();
    for (int i = 0; i < BLOCKS; i++) benchmark::DoNotOptimize(meas_app_gw_cbData(0, slot, &blocks[i]));
    // One pair of clock reads covers 100 callbacks, which spreads the cost of reading the clock
    // thinly over the slots.
    cpu += thread_cpu_ns() - t0;
    slots += BLOCKS;
    state.PauseTiming();
    tsyn_timestamp_t head = 0;
    for (int i = 0; i < BLOCKS; i++)
      while (fifo_data_get(blocks[i].data_fifo, record, false, &head) > 0) drained++;
    state.ResumeTiming();
  }
  state.counters["cpu_ns_per_slot"] = slots > 0 ? static_cast<double>(cpu) / static_cast<double>(slots) : 0.0;
  // Records the FIFOs released again: shows that the slots were taken, not refused.
  state.counters["records_per_slot"] = slots > 0 ? static_cast<double>(drained) / static_cast<double>(slots) : 0.0;
  // The blocks pointer leads into meas[0], so the blocks are stopped before the measurement is
  // destroyed.
  meas_app_measstop(0);
  for (int i = 0; i < BLOCKS; i++) (void)meas_app_blockstop(&blocks[i]);
  meas_app_measdestroy();
}
// The fixed count gives 2000 ticks of 100 slots, 200000 in all, without trial runs that would
// repeat the set-up.
BENCHMARK(BM_CbDataPerSlot100BlocksOn1ms)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
