// Cost of one sampling pass of the measurement server: 200 lists of 20 four-byte values on the 1 ms raster.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "appman.h"
#include "clock.h"
#include "comint.h"
#include "dynkomm.h"
#include "gateway_config.h"
#include "kernel.h"
#include "kfxcom_be.h"
#include "meas_man.h"
#include "routing.h"
#include "tsyn_model.h"

namespace {

constexpr uint16_t OWN = 3;
constexpr int32_t SIG = 0x40000; // a signal-page variable
constexpr int LISTS = 200;
constexpr int VALUES = 20;
std::atomic<int> g_served{0};

void count_reply(ci_msg_t* m, const ci_arrival_t*) {
  if (be_get32(m->bytes + MM_OFF_REPLY_FIFO) != 0) g_served.fetch_add(1);
}

// A list of VALUES values on raster 0, every tick, online (the newest slot is kept).
void request_list() {
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  ci_msg_init(m, OWN, OWN, MM_CMD_CREATE, 1, 2);
  uint16_t list_len = 4 * (VALUES + 3);
  ci_set_length(m, static_cast<uint16_t>(MM_REQUEST_FIELDS + list_len));
  be_put16(m.bytes + MM_OFF_RASTER, R1ms);
  be_put16(m.bytes + MM_OFF_DIVISOR, 1);
  be_put16(m.bytes + MM_OFF_SLOT_SIZE, 4 + 4 * VALUES);
  be_put16(m.bytes + MM_OFF_LIST_LEN, list_len);
  be_put16(m.bytes + MM_OFF_SLOT_COUNT, 8);
  be_put16(m.bytes + MM_OFF_TYPE, 0);
  uint8_t* w = m.bytes + MM_OFF_LIST;
  be_put32(w, static_cast<uint32_t>(-4));
  for (int i = 0; i < VALUES; i++) be_put32(w + 4 * (i + 1), SIG + 4 * i);
  while (comint_put_cmd(&m, 0) != 1) std::this_thread::yield();
}

bool unit_once() {
  static bool ok = [] {
    plat_clock_start();
    if (tsyn_model_attach(kernel_irq_raise) != 0) return false;
    app_pid = OWN;
    routing_ini();
    if (dynkomm_ini() != 1) return false;
    comint_ini();
    meas_man_ini();
    if (ci_register_handler(MM_CMD_CREATE_REPLY, count_reply) != 1) return false;
    comint_status.store(true);
    for (int i = 0; i < LISTS; i++) request_list();
    for (int spin = 0; g_served.load() < LISTS && spin < 5000; spin++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_served.load() == LISTS;
  }();
  return ok;
}

// One pass: a slot per list, its timestamp and 20 big-endian copies through prepared handles.
void BM_SamplingPass_200Lists20Values(benchmark::State& state) {
  if (!unit_once()) {
    state.SkipWithError("lists not served");
    return;
  }
  uint32_t t = 1;
  for (auto _ : state) {
    meas_man_copy(R1ms, t++);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * LISTS * VALUES);
}
BENCHMARK(BM_SamplingPass_200Lists20Values);

}  // namespace
