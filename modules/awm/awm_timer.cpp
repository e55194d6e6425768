// Timer channels (0x16): a stopwatch or countdown in hundredths with start, stop and reset edges, resumed after a restart by the wall clock.
#include <cstring>
#include <ctime>
#include <new>

#include "awm_button.h"
#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_upn.h"
#include "clock.h"
#include "nvram_dbs.h"
#include "power.h"
#include "syslog.h"

namespace {
// Three button edges steer a counter that moves one hundredth per pass, and outputs and persistent
// record both come from that one instance. Ini claims a record by the timer's rank among the
// channels and loads it, but the stored state is applied only in the first cyclic pass beyond the
// power and quiet-time gate. Edges write the record together with the wall-clock end, while passes
// without an edge write nothing, because a restart works the value out from that end. Setupmeas
// hands out pointers into the instance, so the measurement operations have nothing to do.
constexpr int64_t NS_PER_S = 1000000000, NS_PER_HUNDREDTH = 10000000;

struct timer_inst_t {
  const vc_cfg_t* rec;
  button_t start, stop, reset;
  // For a stopwatch 0 means there is no end to reach.
  uint16_t preset;  // hundredths
  uint8_t mode, edge_start, edge_stop, edge_reset;
  uint16_t index;   // record of the persistent element
  // Loaded by ini, read once by restore, then overwritten by store.
  timer_nv_t nv;    // as stored
  uint8_t running;
  // Passes for which the end output still stays 1.
  uint8_t end_count;
  uint8_t restore_pending;
  // outputs
  uint16_t value;
  uint8_t end;
};

// Any other mode value runs as a countdown.
bool stopwatch(const timer_inst_t* t) { return t->mode == TIMER_MODE_STOPWATCH; }

// The wall clock keeps its meaning across a restart, which a clock counted from boot would not.
int64_t wall_ns() {
  timespec now{};
  (void)plat_clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}
// The cast comes before the product because 5 s in nanoseconds already exceeds 32 bits.
int64_t ns_of(uint32_t s, uint32_t ns) { return static_cast<int64_t>(s) * NS_PER_S + ns; }

// updateStartTime: the end by the wall clock, unless the timer has no end to reach.
void store(timer_inst_t* t) {
  if (stopwatch(t) && (t->preset == 0 || t->value >= t->preset)) return;
  // A stopwatch at 400 with preset 1000 has 600 hundredths left, so its end is stored 6 s ahead; a
  // countdown's value is itself what is left.
  const uint32_t remaining = stopwatch(t) ? static_cast<uint32_t>(t->preset - t->value) : t->value;
  const int64_t now = wall_ns(), end = now + static_cast<int64_t>(remaining) * NS_PER_HUNDREDTH;
  // The time of writing lets restore notice a clock that has since been set back.
  t->nv.changed_s = static_cast<uint32_t>(now / NS_PER_S);
  t->nv.changed_ns = static_cast<uint32_t>(now % NS_PER_S);
  t->nv.end_s = static_cast<uint32_t>(end / NS_PER_S);
  t->nv.end_ns = static_cast<uint32_t>(end % NS_PER_S);
  t->nv.value = t->value;
  t->nv.running = t->running;
  t->nv.mode = t->mode;
  (void)nvram_dbs_write(nvram_AwmTime_Elem, t->index, &t->nv, sizeof t->nv);
}

// The timers of the channels before chan: this one's record index.
uint16_t timers_before(uint16_t chan) {
  // Only timers that already have an instance count, so the index is right only if earlier
  // channels went through ini first and a failed one takes no record.
  uint16_t n = 0;
  for (uint16_t c = 0; c < chan; c++) {
    const vc_data_entry_t* e = awm_man_get_cfg_by_chan(c);
    if (e != nullptr && e->record != nullptr && e->record->type == 0x16 && e->instance != nullptr) n++;
  }
  return n;
}

void* timer_ini(const vc_cfg_t* rec, uint16_t chan, uint16_t* raster) {
  const uint16_t index = timers_before(chan);
  if (index >= TIMER_INSTANCES) {
    syslogx(AWM_PRIO_ERROR, "awm_0x16_time_ini: VC %u is timer %u, at most %u have a record: none made", chan,
            index + 1, TIMER_INSTANCES);
    return nullptr;
  }
  auto* t = new (std::nothrow) timer_inst_t{};
  if (t == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x16_time_ini: mem alloc fail, VC %u", chan);
    return nullptr;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(rec);
  t->rec = rec;
  t->index = index;
  // 1.5 s becomes 150; anything above 655.35 s saturates at 65535.
  t->preset = static_cast<uint16_t>(awm_upn_sat(vc_rec_field<float>(rec, TIMER_OFF_PRESET) * 100.0, 0, UINT16_MAX));
  t->mode = b[TIMER_OFF_MODE];
  t->edge_start = b[TIMER_OFF_EDGE_START];
  t->edge_stop = b[TIMER_OFF_EDGE_STOP];
  t->edge_reset = b[TIMER_OFF_EDGE_RESET];
  button_open(&t->start, rec, TIMER_OFF_START);
  button_open(&t->stop, rec, TIMER_OFF_STOP);
  button_open(&t->reset, rec, TIMER_OFF_RESET);
  // A failed or short read is replaced by a zeroed record, which describes a stopped timer at 0.
  if (nvram_dbs_read(nvram_AwmTime_Elem, index, &t->nv, sizeof t->nv) != static_cast<int>(sizeof t->nv)) {
    memset(&t->nv, 0, sizeof t->nv);
    (void)nvram_dbs_write(nvram_AwmTime_Elem, index, &t->nv, sizeof t->nv);
    syslogx(AWM_PRIO_ERROR, "awm_0x16_time_ini: repaired nv object (%d)", index);
  }
  t->restore_pending = 1;
  *raster = R10ms;
  return t;
}

uint16_t timer_len() { return TIMER_LEN; }

// A stored running timer whose end still lies ahead takes up what is left of it.
void restore(timer_inst_t* t) {
  t->restore_pending = 0;
  const timer_nv_t& s = t->nv;
  // A value stored in the other mode counts in the other direction, so the timer stays stopped at
  // 0.
  if (s.mode != t->mode) return;
  if (!s.running) {
    t->value = s.value;
    t->running = 0;
    return;
  }
  const int64_t now = wall_ns(), end = ns_of(s.end_s, s.end_ns);
  // An end already passed, or a clock earlier than the last write, also leaves the timer stopped
  // at 0.
  if (now >= end || now < ns_of(s.changed_s, s.changed_ns)) return;
  const int64_t left = end - now;
  // Whole seconds and the rest are converted apart: 2.345 s left gives 200 + 34 = 234 hundredths,
  // and a stopwatch with preset 1000 resumes at 766.
  const int64_t remaining = left / NS_PER_S * 100 + left % NS_PER_S / NS_PER_HUNDREDTH;
  const int64_t v = stopwatch(t) ? t->preset - remaining : remaining;
  // The preset may be smaller now than when the end was stored, which would make a stopwatch
  // negative.
  t->value = static_cast<uint16_t>(v < 0 ? 0 : v > UINT16_MAX ? UINT16_MAX : v);
  t->running = 1;
}

void timer_cyclic(void* instance, uint32_t) {
  auto* t = static_cast<timer_inst_t*>(instance);
  if (!power_getPwrGood() || button_app_ms() <= BUTTON_QUIET_MS) return;
  if (t->restore_pending) restore(t);
  // Stop, reset and start are handled in this order, so a start in the same pass wins and leaves
  // the timer running.
  if (button_edge(&t->stop, t->edge_stop == 1, t->edge_stop == 0)) {
    t->running = 0;
    store(t);
  }
  if (button_edge(&t->reset, t->edge_reset == 1, t->edge_reset == 0)) {
    // The running flag is left alone: a running timer carries on from the new value.
    t->value = stopwatch(t) ? 0 : t->preset;
    store(t);
  }
  if (button_edge(&t->start, t->edge_start == 1, t->edge_start == 0)) {
    if (stopwatch(t)) {
      // Start on a stopped stopwatch continues from its value; on a running or finished one it
      // begins again at 0.
      if (t->running || (t->preset != 0 && t->value >= t->preset)) t->value = 0;
    } else if (t->running || t->value == 0) {
      t->value = t->preset;
    }
    t->running = 1;
    store(t);
  }
  if (t->running) {
    bool ended = false;
    if (stopwatch(t)) {
      // The end is noticed one pass after the value reaches the preset, just as a countdown shows
      // 0 for a pass before it ends.
      if (t->preset != 0 && t->value >= t->preset) ended = true;
      else if (t->value < TIMER_STOPWATCH_MAX) t->value++;
    } else if (t->value != 0) {
      t->value--;
    } else {
      ended = true;
    }
    if (ended) {
      // Nothing is stored here, since the recorded end now lies in the past and restore ignores
      // it.
      t->running = 0;
      t->end_count = TIMER_END_PASSES;
    }
  }
  // Output first, then decrement, so the end shows for exactly TIMER_END_PASSES passes, this one
  // included.
  t->end = t->end_count != 0 ? 1 : 0;
  if (t->end_count != 0) t->end_count--;
}

void* timer_setupmeas(uint32_t addr, uint16_t, void** value) {
  vc_data_entry_t* e = awm_man_get_cfg(addr);
  if (e == nullptr || e->record == nullptr) return nullptr;
  auto* t = static_cast<timer_inst_t*>(e->instance);
  const uint32_t out = addr & 0xFF;
  if (out > TIMER_OUT_END) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_0x16_time_setupmeas: invalid subchannel measurement request");
    *value = &error_toggle;
    return nullptr;
  }
  // Without an instance *value stays untouched.
  if (t == nullptr) return nullptr;
  *value = out == TIMER_OUT_VALUE ? static_cast<void*>(&t->value) : &t->end;
  return nullptr;
}

void timer_meas(void*, uint32_t) {}
uint16_t timer_latency(void*) { return 0; }
int timer_shutdown_measure(void*) { return 0; }

int timer_shutdown(void* instance, vc_data_entry_t*) {
  auto* t = static_cast<timer_inst_t*>(instance);
  if (t == nullptr) return 0;
  // The button slots are members of the instance and must be closed before it is freed.
  button_close(&t->start);
  button_close(&t->stop);
  button_close(&t->reset);
  delete t;
  return 1;
}
}  // namespace

vc_input_t* awm_0x16_test_slot(void* instance, uint32_t k) {
  auto* t = static_cast<timer_inst_t*>(instance);
  if (t == nullptr || k > 2) return nullptr;
  return k == 0 ? &t->start.slot : k == 1 ? &t->stop.slot : &t->reset.slot;
}

const awm_entry_t entry_0x16_time = {timer_ini,  timer_len,     timer_cyclic,           timer_setupmeas,
                                     timer_meas, timer_latency, timer_shutdown_measure, nullptr,
                                     nullptr,    timer_shutdown, nullptr};
