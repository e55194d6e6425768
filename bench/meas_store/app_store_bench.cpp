// The application store in a real-time unit: records of 100 blocks through meas_app_store_block
// into files on both drives (records and file bytes per second), beside a raw sequential write of
// the same bytes to the same drives; and events per second from 0x1500 into the files.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "../bench_unit.h"
#include "clock.h"
#include "eventlogging.h"
#include "fs.h"
#include "kfxcom_be.h"
#include "lapoutfra.h"
#include "mblk.h"
#include "meas_app.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "meas_cfg.h"
#include "meas_drives.h"
#include "measurement.h"
#include "nvram_dbs.h"
#include "sblk.h"
#include "task.h"

namespace {

// Drives the application store with a hand-built measurement of 100 blocks and compares its
// throughput with plain file writes. All three benchmarks share one rig, made on first use, whose
// lap counter moves on before each storing run. The store benchmark leaves its average file size
// in the rig, and the raw benchmark needs that figure, so it has to run after it. The event
// benchmark first fills frames for a running file, then times only the events.
constexpr int BLOCKS = 100;
constexpr uint32_t REC_LEN = 64;
constexpr int ROUNDS = 200;  // records per block and file

struct Rig {
  MEASConfiguration cfg{};
  std::vector<BlkInfo> info = std::vector<BlkInfo>(BLOCKS);
  std::vector<Mblk> blocks = std::vector<Mblk>(BLOCKS);
  uint16_t lap = 1;
  uint64_t lastFileBytes = 0;
};

// The static initializer runs once per process, and a null result is kept too, so a failed
// start-up is not tried again. The rig is never deleted, because meas[0] and meas_app_measlist
// keep pointers into its vectors; these must not be resized.
Rig* rig() {
  static Rig* r = []() -> Rig* {
    // Success is reported differently here: nvram_dbs_init and sblk_task_init return 1,
    // LapOutFra_init and MeasAppStore_init return 0. The first failure ends the chain.
    if (!bench_unit_start() || nvram_dbs_init() != 1 || LapOutFra_init() != 0) return nullptr;
    LapOutFra_initLapOutCnt(1, 1);
    if (MeasAppStore_init() != 0 || sblk_task_init(SBLK_TASK_NAME, SBLK_TASK_PRIORITY, SBLK_TASK_STACK) != 1)
      return nullptr;
    if (FILE* f = fs_fopen("cfg:/apps.xml", "w")) {
      std::fputs("<Applicationlist><Application pid=\"1\" name=\"Bench\"/></Applicationlist>\n", f);
      std::fclose(f);
    }
    auto* g = new Rig;
    for (int i = 0; i < BLOCKS; i++) {
      g->info[i].record_length = REC_LEN;
      g->info[i].block_number = static_cast<uint16_t>(i + 1);
      g->info[i].raster = 3;
    }
    g->cfg.blocks = g->info.data();
    g->cfg.num_blocks = BLOCKS;
    Measurement_t& m = meas[0];
    m.configuration = &g->cfg;
    m.pretrigger = meas_app_PreTrigInit(0, 0.0f);
    for (int i = 0; i < BLOCKS; i++) {
      Mblk& b = g->blocks[i];
      b.measurement = &m;
      b.blkinfo = &g->info[i];
      b.kind = MBLK_KIND_DATA;
      // The same pid as the one application written to apps.xml above.
      b.pid = 1;
      if (MeasAppStore_initData(&b.store, MAS_FRAME_RECORDS, MAS_FRAME_BYTES, REC_LEN, 1, 0, 0, 0) != 0) return nullptr;
    }
    m.blocks = g->blocks.data();
    // Links the blocks in array order with null at both ends. The head goes into list 3, matching
    // the raster value 3 set in each BlkInfo.
    for (int i = 0; i < BLOCKS; i++) {
      g->blocks[i].previous = i > 0 ? &g->blocks[i - 1] : nullptr;
      g->blocks[i].next = i + 1 < BLOCKS ? &g->blocks[i + 1] : nullptr;
    }
    meas_app_measlist[3] = g->blocks.data();
    // The logger is given the pretrigger, so this has to follow meas_app_PreTrigInit.
    m.event_logger = eventLoggerInit(0, m.pretrigger);
    while (meas_app_driveAvDebounce("usb_meas:") != 0) taskDelay(sysClkRateGet() / 10);
    taskDelay(sysClkRateGet() / 2);
    return g;
  }();
  return r;
}

// Polls once per tick, sleeping in between so that the writing tasks get to run.
void waitFlushed() {
  while (!meas_app_PreTrigIsOfflineDataFlushed()) taskDelay(1);
}

void BM_StoreBlocksToBothDrives(benchmark::State& state) {
  Rig* g = rig();
  if (g == nullptr) {
    state.SkipWithError("no unit");
    return;
  }
  uint8_t rec[REC_LEN] = {};
  uint64_t bytes = 0;
  for (auto _ : state) {
    LapOutFra_setLapOutCnt(++g->lap, 1, time_getTimestamp());
    // The packed count keeps running across iterations, so each file's share is the difference
    // between this reading and the one after the flush.
    const uint64_t before = MeasAppStore_getStats(0).packed;
    for (int k = 0; k < ROUNDS; k++) {
      const tsyn_timestamp_t ts = time_getTimestamp() + static_cast<uint32_t>(k);
      be_put32(rec, ts);
      for (int i = 0; i < BLOCKS; i++) {
        // The value grows by i per round: block 0 always stores 0, block 99 reaches 199 * 99 =
        // 19701 in the last round. The remaining bytes stay zero.
        be_put32(rec + 4, static_cast<uint32_t>(k * i));
        g->blocks[i].last_timestamp = ts;
        meas_app_store_block(&g->blocks[i], rec);
      }
    }
    MeasAppStore_closeAllFilesFast();
    waitFlushed();
    bytes += MeasAppStore_getStats(0).packed - before;
  }
  // Average per iteration, with a divisor of at least 1. When the library repeats the benchmark
  // with more iterations, the last call's figure remains.
  g->lastFileBytes = bytes / (state.iterations() > 0 ? state.iterations() : 1);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ROUNDS * BLOCKS);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// Wall time is needed because the closing wait mostly sleeps, which the thread's CPU time would
// leave out.
BENCHMARK(BM_StoreBlocksToBothDrives)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame bytes of one file of the run above, written straight to each drive in 4 KiB pieces
// and made durable, as the writers make theirs at the close.
void BM_RawSameBytesToBothDrives(benchmark::State& state) {
  Rig* g = rig();
  if (g == nullptr || g->lastFileBytes == 0) {
    state.SkipWithError("run BM_StoreBlocksToBothDrives first");
    return;
  }
  const std::vector<char> piece(4096, '\x11');
  // Static, so names go on counting when the library calls the function again; O_EXCL would refuse
  // a name already used.
  static unsigned n = 0;
  for (auto _ : state) {
    for (const char* drive : {"meas:", "usb_meas:"}) {
      char path[64];
      std::snprintf(path, sizeof path, "%s/R%07u.301", drive, n);
      const int fd = fs_open(path, O_RDWR | O_CREAT | O_EXCL, 0777);
      // Writes whole pieces only, rounding up: 10000 bytes take three pieces, 12288 bytes on the
      // drive.
      for (uint64_t done = 0; done < g->lastFileBytes; done += piece.size())
        if (fs_write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) state.SkipWithError("write");
      (void)fs_ioctl(fd, FIOFLUSH, 0);
      ::close(fd);
    }
    n++;
  }
  // Counts one file's bytes per iteration, although each drive receives its own copy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g->lastFileBytes));
}
BENCHMARK(BM_RawSameBytesToBothDrives)->Unit(benchmark::kMillisecond)->UseRealTime();

// Received 0x1500s of the own unit through eventlogging_cmd, written into the running file.
void BM_EventsIntoFiles(benchmark::State& state) {
  Rig* g = rig();
  if (g == nullptr || meas[0].event_logger == nullptr) {
    state.SkipWithError("no unit or no logger");
    return;
  }
  LapOutFra_setLapOutCnt(++g->lap, 1, time_getTimestamp());
  uint8_t rec[REC_LEN] = {};
  // A running file that covers the events, on the drives already (full frames open it there).
  for (uint32_t k = 0; k < MAS_FRAME_RECORDS; k++) {
    for (Mblk& b : g->blocks) {
      b.last_timestamp = time_getTimestamp() + k;
      be_put32(rec, b.last_timestamp);
      meas_app_store_block(&b, rec);
    }
  }
  const ci_arrival_t local{};
  for (auto _ : state) {
    for (int i = 0; i < 64; i++) {
      ci_msg_t m;
      const event_record_t e{EVENT_ID_CHANNEL + 1, time_getTimestamp(), 0, EVENT_KIND_CHANNEL, EVENT_SEV_INFO, {}};
      (void)eventlogging_build(&m, &e, "Shift", "up");
      eventlogging_cmd(&m, &local);
    }
    (void)eventLoggerFlushUntil(meas[0].event_logger, time_getTimestamp());
  }
  // Closing and flushing come after the loop, so their time is not part of the event rate.
  MeasAppStore_closeAllFilesFast();
  waitFlushed();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_EventsIntoFiles)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
