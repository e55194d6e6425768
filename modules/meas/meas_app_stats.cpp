// The recording's statistics: the drive writers' counters and write rates, compression, request counters, buffer levels.
#include <algorithm>
#include <atomic>

#include "led.h"
#include "meas_app_flags.h"
#include "meas_app_main.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "meas_cfg.h"
#include "measurement.h"
#include "seram_layout.h"
#include "tsyn.h"

namespace {
// Slot 0 and slot 1 mean the same logging in each two-element array here. logging_of is the
// inverse of LOGGING_TYPE, so the two must change together.
constexpr int LOGGINGS = 2;                   // measType 0 and 2
constexpr int LOGGING_TYPE[LOGGINGS] = {MEAS_TYPE_LOG1, MEAS_TYPE_LOG2};
constexpr int32_t RATE_PERIOD = 10000;        // 1 s in timestamp units
constexpr uint32_t LED_NO_DATA_ERROR = 0x20000;
// The factor is exactly 10/512: 51200 uncompressed bytes since the last check give a rate of 1000.
constexpr float RATE_FACTOR = 0.01953125f;
constexpr uint32_t LEVEL_FULL_KIB = 512;      // buffer levels are published in percent of 512 KiB

// Added by the writers' tasks (through meas_cnt_reference), read here.
uint32_t g_bytes_intern[LOGGINGS];
uint32_t g_bytes_usb[LOGGINGS];

// Start of the current rate window. Rates are differences against these values, so nothing here
// has to reset the byte counters while writers add to them.
struct RateRef {
  bool taken = false;
  tsyn_timestamp_t ts = 0;
  uint32_t intern[LOGGINGS]{};
  uint32_t usb[LOGGINGS]{};
};
RateRef g_ref;
MeasAppStore_Stats g_last_stats[LOGGINGS];

int logging_of(int measType) { return measType == MEAS_TYPE_LOG1 ? 0 : measType == MEAS_TYPE_LOG2 ? 1 : -1; }
// Writers' tasks may add while this reads. The atomic access yields a whole value, and relaxed
// order is enough because no other data is reached through it.
uint32_t load(uint32_t& v) { return std::atomic_ref<uint32_t>(v).load(std::memory_order_relaxed); }
uint8_t low_byte(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint16_t sat16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF)); }
// Rounds down twice, first to whole KiB, then to whole percent: 256 KiB gives 50, 5 KiB gives 500
// / 512 = 0. The result is not capped at 100; 1 MiB gives 200.
uint16_t level(uint32_t bytes) { return sat16(static_cast<uint64_t>(bytes / 1024) * 100 / LEVEL_FULL_KIB); }

void take_reference(tsyn_timestamp_t now) {
  g_ref.taken = true;
  g_ref.ts = now;
  for (int i = 0; i < LOGGINGS; i++) {
    g_ref.intern[i] = load(g_bytes_intern[i]);
    g_ref.usb[i] = load(g_bytes_usb[i]);
  }
}

// Filled by position in meas_app_refresh_channels. Eight of the nine members have the same type,
// so a swapped pair there still compiles and publishes under the wrong channel.
struct BufferChannels {
  uint8_t& state;
  uint16_t &cnt, &size, &cnt_max, &size_max;
  uint16_t &be_cnt, &be_size, &be_cnt_max, &be_size_max;
};

void publish_buffers(int t, const BufferChannels& c) {
  int state = 0;
  uint32_t bytes = 0, peakBytes = 0, count = 0, peakCount = 0;
  uint32_t beBytes = 0, bePeakBytes = 0, beCount = 0, bePeakCount = 0;
  const Measurement_t& m = meas[t];
  // Without a pretrigger the zeros from above are published, so levels of an earlier recording do
  // not linger in the channels.
  if (m.configuration != nullptr && m.configuration->PreTriggerTime > 0.0f && m.pretrigger != nullptr) {
    meas_app_PreTrigGetMeasVarsPT(m.pretrigger, &state, &bytes, &peakBytes, &count, &peakCount);
    meas_app_PreTrigGetMeasVarsBE(m.pretrigger, &beBytes, &bePeakBytes, &beCount, &bePeakCount);
  }
  c.state = static_cast<uint8_t>(state);
  c.cnt = sat16(count);
  c.size = level(bytes);
  c.cnt_max = sat16(peakCount);
  c.size_max = level(peakBytes);
  c.be_cnt = sat16(beCount);
  c.be_size = level(beBytes);
  c.be_cnt_max = sat16(bePeakCount);
  c.be_size_max = level(bePeakBytes);
}
}  // namespace

// Hands out the addresses of the counters themselves, so a writer adds straight into what
// meas_cnt_update reads. An unknown type or writer gets a pair of null pointers, which the caller
// has to test for.
meas_cnt_ref_t meas_cnt_reference(int measType, int writerType) {
  const int i = logging_of(measType);
  if (i < 0) return {nullptr, nullptr};
  if (writerType == MEAS_CNT_WRITER_INTERN) return {&meas_cnt_int_arr[i], &g_bytes_intern[i]};
  if (writerType == MEAS_CNT_WRITER_USB) return {&meas_cnt_forked_arr[i], &g_bytes_usb[i]};
  return {nullptr, nullptr};
}

void meas_cnt_update() {
  // The totals are refreshed on every call, ahead of the early returns that concern only the
  // rates.
  meas_cnt_int = load(meas_cnt_int_arr[0]) + load(meas_cnt_int_arr[1]);
  meas_cnt_forked = load(meas_cnt_forked_arr[0]) + load(meas_cnt_forked_arr[1]);
  const tsyn_timestamp_t now = time_getTimestamp();
  if (!g_ref.taken) {
    take_reference(now);
    return;
  }
  const int32_t elapsed = static_cast<int32_t>(now - g_ref.ts);
  // A clock that stood still or stepped back leaves no span to divide by, so the rates drop to 0
  // and a new window starts at the present time.
  if (elapsed <= 0) {
    for (int i = 0; i < LOGGINGS; i++) meas_write_rate_intern[i] = meas_write_rate_usb[i] = 0.0f;
    take_reference(now);
    return;
  }
  // Too early: the published rates and the reference both stay, so frequent calls just let the
  // window grow to a full second.
  if (elapsed < RATE_PERIOD) return;
  // Normalises a late call to one second: 25000 bytes in 12500 units are scaled by 0.8 to 20000
  // bytes per second.
  const float scale = static_cast<float>(RATE_PERIOD) / static_cast<float>(elapsed);
  for (int i = 0; i < LOGGINGS; i++) {
    // The unsigned subtraction stays right when the 32-bit counter wraps inside the window.
    meas_write_rate_intern[i] = static_cast<float>(load(g_bytes_intern[i]) - g_ref.intern[i]) * scale;
    meas_write_rate_usb[i] = static_cast<float>(load(g_bytes_usb[i]) - g_ref.usb[i]) * scale;
  }
  take_reference(now);
}

void meas_app_refresh_channels() {
  meas_cnt_ecu = meas[MEAS_TYPE_LOG1].records_stored;
  meas_cnt_kqs = meas[MEAS_TYPE_LOG2].records_stored;
  // These channels are 8 bits wide and show the counter modulo 256, so 256 reads as 0 again.
  meas_cnt_m01request = low_byte(meas[MEAS_TYPE_LOG1].lists_started);
  meas_cnt_m01reply = low_byte(meas[MEAS_TYPE_LOG1].start_answers);
  meas_cnt_m02request = low_byte(meas[MEAS_TYPE_TELE].lists_started);
  meas_cnt_m02reply = low_byte(meas[MEAS_TYPE_TELE].start_answers);
  meas_cnt_m03request = low_byte(meas[MEAS_TYPE_LOG2].lists_started);
  meas_cnt_m03reply = low_byte(meas[MEAS_TYPE_LOG2].start_answers);
  publish_buffers(MEAS_TYPE_LOG1, {meas_pretrig_buf_state_ecu, meas_pretrig_buf_cnt_ecu, meas_pretrig_buf_size_ecu,
                                   meas_pretrig_buf_cnt_ecu_max, meas_pretrig_buf_size_ecu_max, meas_backend_buf_cnt_ecu,
                                   meas_backend_buf_size_ecu, meas_backend_buf_cnt_ecu_max,
                                   meas_backend_buf_size_ecu_max});
  publish_buffers(MEAS_TYPE_LOG2, {meas_pretrig_buf_state_kqs, meas_pretrig_buf_cnt_kqs, meas_pretrig_buf_size_kqs,
                                   meas_pretrig_buf_cnt_kqs_max, meas_pretrig_buf_size_kqs_max, meas_backend_buf_cnt_kqs,
                                   meas_backend_buf_size_kqs, meas_backend_buf_cnt_kqs_max,
                                   meas_backend_buf_size_kqs_max});
}

void meas_app_calc_recording_rates() {
  uint8_t* compression[LOGGINGS] = {&meas_compression_m01, &meas_compression_m03};
  uint16_t* rate[LOGGINGS] = {&meas_rate_m01, &meas_rate_m03};
  for (int i = 0; i < LOGGINGS; i++) {
    // The store's byte counters only grow: the last second is the difference to the last check.
    const MeasAppStore_Stats now = MeasAppStore_getStats(LOGGING_TYPE[i]);
    // Compression is published in tenths, at most 255: 30000 raw bytes packed into 12000 give 25,
    // a ratio of 2.5. If nothing was packed it is 0, which also avoids the division by zero.
    const uint64_t raw = now.uncompressed - g_last_stats[i].uncompressed;
    const uint64_t packed = now.packed - g_last_stats[i].packed;
    g_last_stats[i] = now;
    *compression[i] = packed != 0 ? static_cast<uint8_t>(std::min<uint64_t>(raw * 10 / packed, 255)) : 0;
    *rate[i] = sat16(static_cast<uint64_t>(static_cast<double>(raw) * RATE_FACTOR));
  }
}

// The exchange reads and zeroes the flag in one step, so a report arriving during the check is
// kept for the next call.
void meas_app_check_datatimeout() {
  // Without a data error the bit stays as the FIFO report of the same second left it: setting it
  // here would hide a FIFO error reported on the same light.
  if (datatimeout.exchange(0) != 0) meas_led_clr_status(LED_NO_DATA_ERROR);
}
