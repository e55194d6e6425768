// The adjustment cycle of each channel, the loading of the stored records at start and the storing of downloaded ones.
#include "awm_adjust.h"

#include <cmath>
#include <cstring>

#include "awm_error_toggle.h"
#include "awm_man.h"
#include "awm_sched.h"
#include "nvram_dbs.h"
#include "seram_layout.h"
#include "syslog.h"
#include "time_util.h"

// Runs one adjustment state machine per channel and keeps the resulting records in the adapt page
// and in NVRAM. awm_man_adjust steps each channel: a request is seen, must stand unchanged, is
// sampled, handed to the type's adjustment function and stored, and the state then waits for the
// request cell to return to zero. awm_man_trigger_adjust enters the same path at the sampling
// state. awm_man_adj_load must run first, since it fills the page and the type codes that later
// stores use.
uint32_t adjust_mem_awmtype[ADJ_RECORDS];
adjust_state_t adjust_states[ADJ_RECORDS];
// One set of times for all channels, not one per channel.
timespec cal_start, cal_end, cal_time, adjust_time_buffer;

// awm_adj_record treats the raw page as an array of records, so the page must be exactly 256 x 28
// = 7168 bytes.
static_assert(sizeof(adjust_data_nv_copy) == ADJ_RECORDS * sizeof(adjust_data_t));
static_assert(seram_addr::adjust_data_nv_copy == seram_addr::usb_serial + 20);
// store writes one 32-byte element per record, so the NVRAM table entry must agree in size and
// count.
static_assert(ADJ_RECORDS == AWM_CHANNELS && nvramElemsClone[7].id == nvram_awmadj &&
              nvramElemsClone[7].size == ADJ_NV_SIZE && nvramElemsClone[7].count == ADJ_RECORDS);

namespace {
// With steps every 10 ms, a request passes at the fifth step after it was seen, even if that step
// comes slightly under 50 ms.
constexpr long SETTLE_NS = 49000000;  // a request must stand longer than this
constexpr adjust_data_t DEFAULT_RECORD = {0.0f, {0, 1000, 2000, 3000, 4000, 5000}};

timespec now() {
  timespec t{};
  clock_appltime(&t);
  return t;
}
timespec since(const timespec& from) {
  timespec t = now(), d{};
  clock_difftime(&t, &from, &d);
  return d;
}
// Only the part below one second, printed next to tv_sec: 2.035 s appears as "2,035 s".
int msec(const timespec& d) { return static_cast<int>(d.tv_nsec / 1000000); }

// The request cell of the record as the active page holds it.
uint16_t request_cell(const vc_cfg_t* rec) {
  // The page offset is loaded on each call, so a page switch takes effect at the next step. The
  // copy avoids any demand on the cell's alignment.
  uint16_t v;
  memcpy(&v, reinterpret_cast<const uint8_t*>(rec) + seramActiveOffset.load() + VC_CFG_OFF_ADJ_REQ, sizeof v);
  return v;
}

// True only when all 32 bytes, type code and record, were written.
bool store(uint32_t index, uint32_t type, const adjust_data_t& rec) {
  uint8_t b[ADJ_NV_SIZE];
  memcpy(b, &type, 4);
  memcpy(b + 4, &rec, sizeof rec);
  return nvram_dbs_write(nvram_awmadj, index, b, sizeof b) == static_cast<int>(sizeof b);
}

// Takes one sample per step, so a full set needs ten steps; only the tenth goes on to the mean and
// the adjustment.
void sampled(uint16_t chan, const vc_data_entry_t* e, adjust_state_t& s, const awm_entry_t* ops) {
  if (ops != nullptr && ops->get_raw != nullptr) s.samples[s.count] = ops->get_raw(chan);
  if (++s.count < ADJ_SAMPLES) return;
  float sum = 0;
  for (float v : s.samples) sum += v;
  // The factor is 1 / ADJ_SAMPLES and has to change together with it.
  const float mean = sum * 0.1f;
  if (ops != nullptr && ops->adjustment != nullptr) {
    const int result = ops->adjustment(awm_man_get_cfg_by_chan(chan), chan, mean, s.request);
    const timespec d = since(cal_start);
    syslogx(AWM_PRIO_INFO, "awm_man_adjust: calibration for ch #%d finished after:  %d,%03d s", chan,
            static_cast<int>(d.tv_sec), msec(d));
    // Only a result of 1 leads to a store; with other results the NVRAM record stays as it is.
    if (result == 1) {
      const uint16_t idx = awm_man_get_adj_idx(chan);
      adjust_data_t* rec = awm_man_get_adj_data(idx);
      if (rec == nullptr) {
        syslogx(AWM_PRIO_ERROR, "awm_man_adjust: adj_data NULL");
      } else {
        // Kept so that a later download stores this record under the same type.
        adjust_mem_awmtype[idx] = e->record->type;
        if (!store(idx, e->record->type, *rec))
          SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_adjust: error writing adjustment data");
      }
    }
  }
  // The request is kept while count and samples are cleared. ADJ_DONE stops a request that is
  // still standing from starting a second cycle.
  s = {ADJ_DONE, 0, s.request, {}};
  adjust_time_buffer = now();
}

void step(uint16_t chan, const vc_data_entry_t* e) {
  adjust_state_t& s = adjust_states[chan];
  const uint16_t cell = request_cell(e->record);
  const awm_entry_t* ops = awm_tab_entry(e->record->type);
  switch (s.state) {
    case ADJ_IDLE:
      if (cell == 0) return;
      // The first value seen is held as the reference: a cell going from 1 to 2 while settling
      // cancels the request, and it must return to 0 before a new one counts.
      s.request = cell;
      s.state = ADJ_SEEN;
      cal_start = cal_end = {};
      adjust_time_buffer = cal_start = now();
      return;
    case ADJ_SEEN: {
      if (cell != s.request) {  // changed while it settled: cancelled
        s.request = 0;
        s.state = ADJ_DONE;
        s.count = 0;
        adjust_time_buffer = now();
        return;
      }
      const timespec d = since(adjust_time_buffer);
      // Both parts are needed: after 1.02 s tv_nsec is only 20000000, below the limit, and tv_sec
      // lets the request through.
      if (d.tv_sec < 1 && d.tv_nsec <= SETTLE_NS) return;
      // This type has nothing to average, so its function is called with mean 0 and the state
      // skips sampling.
      if (e->record->type == ADJ_TYPE_GROUP) {
        if (ops != nullptr && ops->adjustment != nullptr)
          (void)ops->adjustment(awm_man_get_cfg_by_chan(chan), chan, 0.0f, 0);
        s.state = ADJ_DONE;
        s.count = 0;
        adjust_time_buffer = now();
      } else {
        s.state = ADJ_SAMPLING;
      }
      return;
    }
    case ADJ_SAMPLING:
      // A type without get_raw samples nothing: its cycle still runs through.
      sampled(chan, e, s, ops);
      return;
    // ADJ_DONE waits here for the cell to be zero. A cycle begun by awm_man_trigger_adjust with
    // the cell at zero ends at the next step.
    default:
      if (cell != 0) return;
      cal_end = now();
      clock_difftime(&cal_end, &cal_start, &cal_time);
      syslogx(AWM_PRIO_INFO, "awm_man_adjust: calibration cycle for ch #%d ended after:  %d,%03d s", chan,
              static_cast<int>(cal_time.tv_sec), msec(cal_time));
      s.count = 0;
      s.state = ADJ_IDLE;
  }
}

// The 28 bytes are checked as seven floats; one NaN or infinity condemns the whole record.
bool damaged(const adjust_data_t& r) {
  float w[7];
  memcpy(w, &r, sizeof w);
  for (float v : w)
    if (!std::isfinite(v)) return true;
  return false;
}
}  // namespace

adjust_data_t* awm_adj_record(uint32_t i) { return reinterpret_cast<adjust_data_t*>(adjust_data_nv_copy) + i; }

uint16_t awm_man_get_adj_idx(uint16_t chan) { return chan < AWM_CHANNELS ? CfgMat_AdjIndex[chan] : ADJ_INDEX_NONE; }

adjust_data_t* awm_man_get_adj_data(uint16_t index) { return index <= ADJ_INDEX_LAST ? awm_adj_record(index) : nullptr; }

void awm_man_adjust() {
  // Runs before the stop check, so the toggle keeps moving while the channels are halted.
  awm_error_toggle_step();
  if (AWM_sched_STOP.load()) return;
  for (uint16_t chan = 0; chan < AWM_CHANNELS; chan++)
    if (vc_data_tab[chan].record != nullptr) step(chan, &vc_data_tab[chan]);
}

void awm_man_trigger_adjust(uint16_t chan) {
  if (chan >= AWM_CHANNELS || vc_data_tab[chan].record == nullptr) return;
  adjust_state_t& s = adjust_states[chan];
  // A cycle that is running or waiting in ADJ_DONE is left alone. An idle channel skips the
  // settling time and takes its first sample at its next step.
  if (s.state != ADJ_IDLE) return;
  s.request = 1;
  s.count = 0;
  s.state = ADJ_SAMPLING;
  cal_start = now();
}

void awm_man_adj_load() {
  memset(adjust_data_nv_copy, 0, sizeof adjust_data_nv_copy);
  memset(adjust_mem_awmtype, 0, sizeof adjust_mem_awmtype);
  memset(adjust_states, 0, sizeof adjust_states);
  for (uint16_t chan = 0; chan < AWM_CHANNELS; chan++) {
    const vc_cfg_t* rec = vc_data_tab[chan].record;
    const uint16_t idx = awm_man_get_adj_idx(chan);
    if (rec == nullptr || idx > ADJ_INDEX_LAST) continue;
    uint8_t b[ADJ_NV_SIZE] = {};
    uint32_t type = rec->type;
    adjust_data_t data = DEFAULT_RECORD;
    bool repaired = false;
    // After a short read data still holds the defaults, which are then written back.
    if (nvram_dbs_read(nvram_awmadj, idx, b, sizeof b) < static_cast<int>(sizeof b)) {
      repaired = true;
    } else {
      uint32_t stored;
      memcpy(&stored, b, 4);
      memcpy(&data, b + 4, sizeof data);
      // An offset found for another sensor type would falsify this one, so the record is replaced
      // as a whole.
      if (stored != type) {
        SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_ini(): adjustment data for wrong awm, type (VC=0x%02X), initializing",
                        chan);
        data = DEFAULT_RECORD;
        repaired = true;
      }
    }
    if (damaged(data)) {
      data = DEFAULT_RECORD;
      repaired = true;
    }
    // Intact records are not written again, which spares the NVRAM a write at each start.
    if (repaired) (void)store(idx, type, data);
    *awm_adj_record(idx) = data;
    adjust_mem_awmtype[idx] = type;
  }
}

void awm_man_dwnl_adj_data(const void*, uint8_t* addr, uint16_t len) {
  const auto* first = reinterpret_cast<const uint8_t*>(awm_adj_record(0));
  const int64_t offset = addr - first;
  const int64_t size = sizeof(adjust_data_t);
  const int64_t from = offset < 0 ? 0 : offset / size;
  // Rounds up, so partly touched records count: offset 20 with length 20 covers bytes 20 to 39 and
  // gives records 0 and 1.
  int64_t to = (offset + len + size - 1) / size - 1;
  if (offset + len + size - 1 < 0) return;  // ends before record 0
  // A download running past the page stores only records up to 255; one starting before it begins
  // at record 0.
  if (to > static_cast<int64_t>(ADJ_RECORDS - 1)) to = ADJ_RECORDS - 1;
  for (int64_t i = from; i <= to; i++)
    if (!store(static_cast<uint32_t>(i), adjust_mem_awmtype[i], *awm_adj_record(static_cast<uint32_t>(i))))
      SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_dwnl_adj_data(): could not write data to nvram (%d)", static_cast<int>(i));
}
