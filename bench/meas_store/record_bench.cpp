// Sustained file bytes per second through the whole store (pretrigger, backend, flash and USB
// writers as tasks) onto the unit's drive folders, beside a raw sequential write of the same
// bytes in the same sizes to the same folders; their ratio is the store's cost. Also the
// backend's peak queue while the USB drive is slow to take the data (a drive rate of the
// file layer).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../bench_unit.h"
#include "backend.h"
#include "clock.h"
#include "fs.h"
#include "meas_app_pretrig.h"
#include "meas_cfg.h"
#include "meas_drives.h"
#include "measurement.h"
#include "pretrigger.h"
#include "task.h"
#include "virtual_file.h"

namespace {

using namespace measure::store;

constexpr int FILE_BYTES = 8 * 1048576;

MEASConfiguration* config() {
  static MEASConfiguration* c = [] {
    auto* cfg = new MEASConfiguration{};
    static BlkInfo blk{};
    blk.record_length = 64;
    blk.block_number = 1;
    cfg->blocks = &blk;
    cfg->num_blocks = 1;
    return cfg;
  }();
  return c;
}

std::chrono::steady_clock::time_point g_storeMade;

PreTrigHandle store() {
  static PreTrigHandle pt = [] {
    g_storeMade = std::chrono::steady_clock::now();
    if (!bench_unit_start()) return PreTrigHandle{};
    PreTrigHandle p = meas_app_PreTrigInit(0, 0.0f);
    meas[0].pretrigger = p;
    while (meas_app_driveAvDebounce("usb_meas:") != 0) taskDelay(sysClkRateGet() / 10);
    taskDelay(sysClkRateGet() / 2);
    return p;
  }();
  return pt;
}

void waitFlushed() {
  while (!meas_app_PreTrigIsOfflineDataFlushed()) taskDelay(1);
}

void BM_StoreToBothDrives(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  PreTrigHandle pt = store();
  if (pt == nullptr) {
    state.SkipWithError("no unit");
    return;
  }
  std::string frame(size, '\x11');
  frame[0] = 1;
  static unsigned n = 0;
  for (auto _ : state) {
    auto* info = static_cast<MeasAppStore_FileInfo_s*>(std::calloc(1, sizeof(MeasAppStore_FileInfo_s)));
    info->config = config();
    std::snprintf(info->fileName, sizeof info->fileName, "B%07u.301", n++);
    info->closeTs = CLOSE_TS_OPEN;
    info->vfIdx = -1;
    meas_app_PreTrigOpenFile(pt, info);
    const int32_t vf = info->vfIdx;
    for (uint32_t done = 0; done < FILE_BYTES; done += size)
      meas_app_PreTrigPutMeasFrameCopy(pt, vf, reinterpret_cast<const uint8_t*>(frame.data()), size, 1, 1);
    meas_app_PreTrigCloseFile(pt, vf);
    waitFlushed();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
  uint32_t peak = 0;
  meas_app_PreTrigGetMeasVarsBE(pt, nullptr, &peak, nullptr, nullptr);
  state.counters["backend_peak_bytes"] = peak;
}
BENCHMARK(BM_StoreToBothDrives)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes in the same sizes written straight to a file on each drive, made durable at
// the end, as the writers make theirs at their close.
void BM_RawToBothDrives(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  if (store() == nullptr) {
    state.SkipWithError("no unit");
    return;
  }
  std::string frame(size, '\x11');
  static unsigned n = 0;
  for (auto _ : state) {
    for (const char* drive : {"meas:", "usb_meas:"}) {
      char path[64];
      std::snprintf(path, sizeof path, "%s/R%07u.301", drive, n);
      const int fd = fs_open(path, O_RDWR | O_CREAT | O_EXCL, 0777);
      for (uint32_t done = 0; done < FILE_BYTES; done += size)
        if (fs_write(fd, frame.data(), size) != static_cast<ssize_t>(size)) state.SkipWithError("write");
      (void)fs_ioctl(fd, FIOFLUSH, 0);
      ::close(fd);
    }
    n++;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_BYTES);
}
BENCHMARK(BM_RawToBothDrives)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The backend's queue while the USB drive is slow: 4 MiB of frames put at 4 MB/s, the USB
// drive taking range(0) KiB/s (0: as fast as the host). The queue holds what the USB writer
// has not taken yet; the flash writer stays at the head.
void BM_BackendPeakWithSlowUsb(benchmark::State& state) {
  constexpr uint32_t SIZE = 4096, BYTES = 4 * 1048576, PER_MS = 4000;
  PreTrigHandle pt = store();
  if (pt == nullptr) {
    state.SkipWithError("no unit");
    return;
  }
  // Past the backend's start phase, in which it keeps everything for writers still to come.
  while (std::chrono::steady_clock::now() - g_storeMade < std::chrono::milliseconds(BACKEND_START_PHASE_MS + 1000)) taskDelay(100);
  (void)fs_set_drive_rate("usb_meas:", static_cast<uint64_t>(state.range(0)) * 1024);
  std::string frame(SIZE, '\x11');
  frame[0] = 1;
  static unsigned n = 0;
  uint32_t peak = 0, bytes = 0;
  const auto sample = [&] {
    meas_app_PreTrigGetMeasVarsBE(pt, &bytes, nullptr, nullptr, nullptr);
    peak = std::max(peak, bytes);
  };
  for (auto _ : state) {
    auto* info = static_cast<MeasAppStore_FileInfo_s*>(std::calloc(1, sizeof(MeasAppStore_FileInfo_s)));
    info->config = config();
    std::snprintf(info->fileName, sizeof info->fileName, "S%07u.301", n++);
    info->closeTs = CLOSE_TS_OPEN;
    info->vfIdx = -1;
    meas_app_PreTrigOpenFile(pt, info);
    const int32_t vf = info->vfIdx;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t done = 0; done < BYTES; done += SIZE) {
      while (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() *
                 PER_MS < done)
        taskDelay(1);
      meas_app_PreTrigPutMeasFrameCopy(pt, vf, reinterpret_cast<const uint8_t*>(frame.data()), SIZE, 1, 1);
      sample();
    }
    meas_app_PreTrigCloseFile(pt, vf);
    while (!meas_app_PreTrigIsOfflineDataFlushed()) {
      sample();
      taskDelay(1);
    }
  }
  (void)fs_set_drive_rate("usb_meas:", 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BYTES);
  state.counters["backend_peak_bytes"] = peak;
}
BENCHMARK(BM_BackendPeakWithSlowUsb)->Arg(0)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
