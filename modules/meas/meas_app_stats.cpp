// The recording's statistics: the drive writers' counters, the write rates and the counter sums.
#include <atomic>

#include "meas_app_main.h"
#include "meas_config.h"
#include "seram_layout.h"
#include "tsyn.h"

namespace {
constexpr int LOGGINGS = 2;             // measType 0 and 2
constexpr int32_t RATE_PERIOD = 10000;  // 1 s in timestamp units

// Added by the writers' tasks (through meas_cnt_reference), read here.
uint32_t g_cnt_int[LOGGINGS];
uint32_t g_cnt_forked[LOGGINGS];
uint32_t g_bytes_intern[LOGGINGS];
uint32_t g_bytes_usb[LOGGINGS];

struct RateRef {
  bool taken = false;
  tsyn_timestamp_t ts = 0;
  uint32_t intern[LOGGINGS]{};
  uint32_t usb[LOGGINGS]{};
};
RateRef g_ref;
float g_rate_usb[LOGGINGS];

int logging_of(int measType) { return measType == MEAS_TYPE_LOG1 ? 0 : measType == MEAS_TYPE_LOG2 ? 1 : -1; }
uint32_t load(uint32_t& v) { return std::atomic_ref<uint32_t>(v).load(std::memory_order_relaxed); }

void take_reference(tsyn_timestamp_t now) {
  g_ref.taken = true;
  g_ref.ts = now;
  for (int i = 0; i < LOGGINGS; i++) {
    g_ref.intern[i] = load(g_bytes_intern[i]);
    g_ref.usb[i] = load(g_bytes_usb[i]);
  }
}
}  // namespace

meas_cnt_ref_t meas_cnt_reference(int measType, int writerType) {
  const int i = logging_of(measType);
  if (i < 0) return {nullptr, nullptr};
  if (writerType == MEAS_CNT_WRITER_INTERN) return {&g_cnt_int[i], &g_bytes_intern[i]};
  if (writerType == MEAS_CNT_WRITER_USB) return {&g_cnt_forked[i], &g_bytes_usb[i]};
  return {nullptr, nullptr};
}

void meas_cnt_update() {
  const tsyn_timestamp_t now = time_getTimestamp();
  if (!g_ref.taken) {
    take_reference(now);
    return;
  }
  const int32_t elapsed = static_cast<int32_t>(now - g_ref.ts);
  if (elapsed <= 0) {
    for (int i = 0; i < LOGGINGS; i++) meas_write_rate_intern[i] = g_rate_usb[i] = 0.0f;
    take_reference(now);
    return;
  }
  if (elapsed < RATE_PERIOD) return;
  for (int i = 0; i < LOGGINGS; i++) {
    const float scale = static_cast<float>(RATE_PERIOD) / static_cast<float>(elapsed);
    meas_write_rate_intern[i] = static_cast<float>(load(g_bytes_intern[i]) - g_ref.intern[i]) * scale;
    g_rate_usb[i] = static_cast<float>(load(g_bytes_usb[i]) - g_ref.usb[i]) * scale;
  }
  take_reference(now);
}
