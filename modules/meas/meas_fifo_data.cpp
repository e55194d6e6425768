// Data FIFOs: request with depth and hold check, put with latency alignment, get with hold,
// gating condition and dividers, the 1 s error report and the 100 ms load publication.
#include "meas_fifo_data.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dynkomm.h"
#include "led.h"
#include "raster.h"
#include "meas_fifo_lock.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {

// Buffers stamped measurement slots and hands them out later, thinned at a rate that depends on a
// gating condition. A request derives periods, depth and column layout; a put appends one slot; a
// get takes the head, asks the condition FIFO for the state at its stamp, then copies it out or
// drops it and tries the next. These calls share the ring counters under the entry's lock. Puts
// also leave error flags and peak loads, which the report and publication functions collect and
// reset.
constexpr int LOG_CRIT = 154, LOG_ERR = 155, LOG_WARN = 156, LOG_DEBUG = 158;
constexpr uint32_t PERIOD_100US[10] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
// Samples of one channel packed into a 1 ms slot, from 200 of 5 us to 2 of 500 us. A 2-byte
// channel at 5 us is thus 400 bytes wide.
constexpr uint32_t HIGH_SPEED_FACTOR[5] = {200, 100, 20, 10, 2}; // rasters 14..18
constexpr uint32_t RLAP_SLOT_TIME = 10000;                       // 1 s per lap-raster slot
// The tables above and PUBLISHED are indexed by raster number and depend on these values.
static_assert(R5us == 14 && R500us == 18 && RSYNC == 10 && RLAP_SB == 12);

// fill counts readable slots only. With latency, up to maxLatency newer slots, tracked by prefill,
// are stored but still wait for delayed channels. Stamps and periods are in ticks of 100 us; last
// belongs to the newest stored slot, lastKept to the last one that passed the period dividers.
struct DataFifo {
  uint16_t blkId, pid, raster, channels;
  uint16_t falseDiv, trueDiv, smallDiv, largeDiv, counter;
  uint16_t maxLatency, prefill;
  uint32_t basestep, falsePeriod, truePeriod, slotSize, depth, delay, statIdx;
  uint32_t wr, rd, fill;
  uint32_t tsErrors, fullCount;
  tsyn_timestamp_t last, lastKept;
  bool errorFlag, latencyFlag, conditionFlag, fast, hasKept;
  uint16_t condition;
  uint16_t width[FIFO_DATA_CHANNELS];
  uint16_t latency[FIFO_DATA_CHANNELS];
  tsyn_timestamp_t* ts;                  // depth stamps, then the value columns
  uint8_t* column[FIFO_DATA_CHANNELS];
};

struct Entry {
  DataFifo* fifo;
  std::atomic<SEM_ID> lock;
};

Entry data_mem[FIFO_DATA_COUNT];
std::atomic<uint32_t> ui32_data_mem_count{0};
std::atomic<tsyn_timestamp_t> g_now{0};
std::atomic<bool> g_resync{false};
std::atomic<uint32_t> g_invalid_puts{0};
std::atomic<uint8_t> fifo_load_max_internal[FIFO_LOAD_ROWS];
std::atomic<bool> fifo_load_max_internal_updated[FIFO_LOAD_ROWS];

uint8_t* const PUBLISHED[FIFO_LOAD_PUBLISHED] = {
    &fifo_load_max_R1ms,   &fifo_load_max_R2ms,  &fifo_load_max_R5ms,  &fifo_load_max_R10ms, &fifo_load_max_R20ms,
    &fifo_load_max_R50ms,  &fifo_load_max_R100ms, &fifo_load_max_R200ms, &fifo_load_max_R500ms, &fifo_load_max_R1s,
    &fifo_load_max_Rsync,  &fifo_load_max_Rlap,  &fifo_load_max_Rlap_sb};

using Held = FifoHeld;
constexpr auto later = fifo_later;

const char* raster_text(uint32_t r) {
  const char* n = raster_idx_name(int(r));
  return n != nullptr ? n : "?";
}

// Slots a list of the raster carries: the same as a source FIFO of the network senders.
uint32_t meas_app_getslotnum(uint32_t raster) {
  return raster > 0xFFFF ? 2 : dynkomm_getslotnum_SerNet(uint16_t(raster));
}

// Keeps the peak fill in percent: 24 of 32 slots give 75. FIFOs of one raster share a row but not
// a lock, hence the compare-exchange loop, which ends when another FIFO has stored a higher value.
void raise_load(const DataFifo* f) {
  const uint8_t load = uint8_t(uint64_t(f->fill) * 100 / f->depth);
  auto& m = fifo_load_max_internal[f->statIdx];
  uint8_t cur = m.load(std::memory_order_relaxed);
  while (load > cur && !m.compare_exchange_weak(cur, load, std::memory_order_relaxed)) {
  }
  fifo_load_max_internal_updated[f->statIdx].store(true, std::memory_order_relaxed);
}

// The new slot is dropped and last stays unchanged. A latency FIFO therefore sees a gap at its
// next accepted put and restarts its prefill; one without latency just carries on.
int full(DataFifo* f) {
  ++f->fullCount;
  f->errorFlag = true;
  fifo_full_ctr = uint16_t(fifo_full_ctr + 1);
  raise_load(f);
  return MF_ERR_FULL;
}

void ts_error(DataFifo* f, uint32_t fifo, tsyn_timestamp_t c) {
  ++f->tsErrors;
  f->errorFlag = true;
  SYSLOGX_LIMITED(LOG_WARN, "TS-Err BLK #%d, Fifo #%d, Cnt: %d PID: 0x%X Curr: %d Last: %d Rast: %d Lat: %d", f->blkId,
                  int(fifo), int(f->tsErrors), f->pid, int(c), int(f->last), int(f->basestep), int(f->latencyFlag));
}

// Whether the head of timestamp e in state s survives the dividers.
bool divide(DataFifo* f, tsyn_timestamp_t e, bool s) {
  if (f->raster == RSYNC) {
    if ((s ? f->trueDiv : f->falseDiv) == f->smallDiv) return true;
    if (f->counter == 1) {
      f->counter = 0;
      return true;
    }
    if (f->counter == 0) f->counter = f->largeDiv;
    else --f->counter;
    return false;
  }
  const uint32_t d = s ? f->truePeriod : f->falsePeriod, step = f->basestep;
  bool keep;
  // Must come before the zero test: on the lap rasters both periods and the step are 0, and every
  // slot passes. Otherwise a period of 0 means that this state keeps nothing.
  if (d == step) keep = true;
  else if (d == 0) keep = false;
  else if (f->latencyFlag) keep = e % d < step;
  else {
    // Tolerates stamps that jitter around the grid. With d = 100, step = 10 and 1000 kept last,
    // 1010 is dropped as too close, 1096 is kept for being within 5 of 1100, and 1106 is then
    // dropped as its neighbour.
    const uint32_t since = e - f->lastKept, phase = e % d;
    if (f->hasKept && since <= step) keep = false;
    else if (phase <= step / 2 || phase >= d - step / 2) keep = true;
    else {
      // Off the grid a slot passes if nothing was kept yet or to replace a missed one. After 1000,
      // 1108 passes because it is over 100 later and within one step of 1100; 1130 passes at any
      // phase, being over 110 later.
      const bool far = phase > step && d - phase > step;
      keep = !(f->hasKept && (since <= d || far) && since <= d + step);
    }
  }
  if (keep) {
    f->lastKept = e;
    f->hasKept = true;
  }
  return keep;
}

} // namespace

// The condition FIFOs keep a clock value of their own, so both setters need calling for hold and
// condition answers to agree on the time.
void fifo_data_set_curr_ts(tsyn_timestamp_t now) { g_now.store(now, std::memory_order_relaxed); }
void fifo_data_time_resync(bool flag) { g_resync.store(flag, std::memory_order_relaxed); }

int fifo_data_request(const fifo_data_request_t& req) {
  if (req.fifo >= FIFO_DATA_COUNT) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_data_request BLK #%d for Fifo #%d: index outside the %d FIFOs.", req.blk_id,
                    req.fifo, FIFO_DATA_COUNT);
    return MF_ERR_COND_NUM;
  }
  Entry& en = data_mem[req.fifo];
  const SEM_ID lock = fifo_entry_lock(en.lock, true);
  if (lock == nullptr) {
    SYSLOGX_LIMITED(LOG_WARN, "fifo_data_request BLK #%d for Fifo #%d: MF_ERR_MEM_ALLOC.", req.blk_id, req.fifo);
    return MF_ERR_MEM_ALLOC;
  }
  Held h(lock);
  if (en.fifo != nullptr) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_data_request BLK #%d for Fifo #%d: MF_ERR_FIFO_IN_USE.", req.blk_id, req.fifo);
    return MF_ERR_FIFO_IN_USE;
  }
  if (req.channels > FIFO_DATA_CHANNELS) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_data_request BLK #%d for Fifo #%d: MF_ERR_TYPE, %u channels (at most %d).",
                    req.blk_id, req.fifo, unsigned(req.channels), FIFO_DATA_CHANNELS);
    return MF_ERR_TYPE;
  }
  uint16_t maxLat = 0;
  for (uint32_t c = 0; c < req.channels; ++c) {
    if (req.sizes[c] != 1 && req.sizes[c] != 2 && req.sizes[c] != 4) {
      SYSLOGX_LIMITED(LOG_ERR, "fifo_data_request BLK #%d for Fifo #%d: MF_ERR_TYPE, channel %u of size %u.",
                      req.blk_id, req.fifo, unsigned(c), unsigned(req.sizes[c]));
      return MF_ERR_TYPE;
    }
    maxLat = std::max(maxLat, req.latencies[c]);
  }
  // RSYNC and the lap rasters leave p at 0 and are accepted only without latency, because the
  // latency path needs slots a fixed basestep apart.
  uint32_t p = 0, factor = 1;
  if (req.raster <= R1s) p = PERIOD_100US[req.raster];
  else if (req.raster >= R5us && req.raster <= R500us) p = 10, factor = HIGH_SPEED_FACTOR[req.raster - R5us];
  else if (req.raster < RSYNC || req.raster > RLAP_SB || maxLat > 0) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_data_request BLK #%d for Fifo #%d: MF_ERR_RASTER 0x%X.", req.blk_id, req.fifo,
                    req.raster);
    return MF_ERR_RASTER;
  }
  auto* f = static_cast<DataFifo*>(std::calloc(1, sizeof(DataFifo)));
  if (f == nullptr) {
    SYSLOGX_LIMITED(LOG_WARN, "fifo_data_request BLK #%d for Fifo #%d: MF_ERR_MEM_ALLOC.", req.blk_id, req.fifo);
    return MF_ERR_MEM_ALLOC;
  }
  f->blkId = req.blk_id, f->pid = req.pid, f->raster = req.raster, f->channels = req.channels;
  f->falseDiv = req.false_div, f->trueDiv = req.true_div;
  f->maxLatency = maxLat, f->latencyFlag = maxLat > 0;
  f->condition = req.condition, f->conditionFlag = req.condition > 0;
  f->statIdx = req.raster;
  f->falsePeriod = req.false_div * p, f->truePeriod = req.true_div * p;
  // The finer period: dividers 10 and 1 on 10 ms slots give 1000 and 100, hence 100. If one is 0,
  // the other is taken below.
  f->basestep = std::min(f->falsePeriod, f->truePeriod);
  f->smallDiv = std::min(req.false_div, req.true_div), f->largeDiv = std::max(req.false_div, req.true_div);
  if (f->basestep == 0) f->basestep = std::max(f->falsePeriod, f->truePeriod);
  // A divider of 0 leaves the other one alone (on RSYNC the periods are 0 whatever the dividers).
  if (f->smallDiv == 0) f->smallDiv = f->largeDiv, f->largeDiv = 0;
  // Tells whether the true state has the finer period. Pretrigger entries are read as the state
  // chosen here, so slots just before a change get the finer rate on rasters with a period.
  f->fast = f->basestep == f->truePeriod;
  f->last = FIFO_TS_UNUSED;
  // Without channels the FIFO only occupies its number, with depth 0. Put refuses it before the
  // load division by depth, and get finds it empty.
  if (req.channels == 0) {
    en.fifo = f;
    ++ui32_data_mem_count;
    return MF_OK;
  }
  const uint32_t s = meas_app_getslotnum(req.raster);
  // Leaves at least half the ring beyond the slots waiting for delayed channels: latency 3 gives
  // 32 slots, latency 20 gives 64.
  uint32_t depth = (uint32_t(maxLat) | 0xF) * 2 + 2;
  if (depth <= 4 * s) depth = 4 * s;
  // Slot time of the hold check; both dividers 0 still hold for the raster's own period.
  uint32_t t = req.raster == RSYNC ? 10 : req.raster > RSYNC && req.raster <= RLAP_SB ? RLAP_SLOT_TIME : f->basestep;
  if (t == 0) t = p;
  const uint32_t delayMs = DATADELAY; // reference page, read at every request
  // The ring has to span twice the hold time, or it could fill while get still holds slots back.
  // At 100 ticks per slot and a 500 ms delay, need is 10000: 32 slots cover 3200, so depth doubles
  // to 128, covering 12800.
  const uint64_t need = uint64_t(delayMs) * 2 * 10;
  if (uint64_t(t) * depth < need) {
    SYSLOGX_LIMITED(LOG_WARN, "BLK #%d, Fifo #%d was not deep enough for Laptrigger delay (2 x %d ms)", req.blk_id,
                    req.fifo, int(delayMs));
    SYSLOGX_LIMITED(LOG_WARN, "Old depth: %d for %d ms", int(depth), int(uint64_t(depth) * t / 10));
    while (uint64_t(t) * depth < need && depth <= FIFO_DATA_DEPTH_MAX) depth *= 2;
    if (depth > FIFO_DATA_DEPTH_MAX) {
      SYSLOGX_LIMITED(LOG_ERR, "fifo_data_request BLK #%d for Fifo #%d: Raster %s needs more than %u slots for "
                      "DATADELAY %u ms, refused.", req.blk_id, req.fifo, raster_text(req.raster),
                      unsigned(FIFO_DATA_DEPTH_MAX), unsigned(delayMs));
      std::free(f);
      return MF_ERR_MEM_ALLOC;
    }
    SYSLOGX_LIMITED(LOG_WARN, "New depth: %d for %d ms", int(depth), int(uint64_t(depth) * t / 10));
  }
  f->depth = depth;
  f->delay = delayMs * 10;
  if (seram_active(MEAS_APP_DEBUG) == 1)
    SYSLOGX_LIMITED(LOG_DEBUG, "BLK #%d, Fifo #%d, Raster %s, PID 0x%X, Latency_max %d, %d deep for %d ms",
                    req.blk_id, req.fifo, raster_text(req.raster), req.pid, maxLat, int(depth),
                    int(uint64_t(depth) * t / 10));
  f->slotSize = 4;
  for (uint32_t c = 0; c < req.channels; ++c) {
    f->width[c] = uint16_t(req.sizes[c] * factor);
    f->latency[c] = req.latencies[c];
    f->slotSize += f->width[c];
  }
  // One block for stamps and columns, freed through ts. Depth 32 with widths 2 and 4 takes 320
  // bytes: stamps at 0, columns at 128 and 192.
  auto* mem = static_cast<uint8_t*>(std::calloc(depth, f->slotSize));
  if (mem == nullptr) {
    SYSLOGX_LIMITED(LOG_WARN, "fifo_data_request BLK #%d for Fifo #%d: MF_ERR_MEM_ALLOC.", req.blk_id, req.fifo);
    std::free(f);
    return MF_ERR_MEM_ALLOC;
  }
  f->ts = reinterpret_cast<tsyn_timestamp_t*>(mem);
  for (uint32_t i = 0; i < depth; ++i) f->ts[i] = FIFO_TS_UNUSED;
  uint8_t* col = mem + 4 * size_t(depth);
  // c has already advanced when col moves, so width[c - 1] is the column just placed. Columns may
  // start unaligned; the copies use memcpy, which allows that.
  for (uint32_t c = 0; c < req.channels; ++c, col += size_t(f->width[c - 1]) * depth) f->column[c] = col;
  en.fifo = f;
  ++ui32_data_mem_count;
  return MF_OK;
}

int fifo_data_release(uint32_t fifo) {
  if (fifo >= FIFO_DATA_COUNT) return MF_ERR_COND_NUM;
  const SEM_ID lock = fifo_entry_lock(data_mem[fifo].lock, false);
  if (lock == nullptr) return MF_ERR_RELEASE;
  DataFifo* f;
  {
    Held h(lock);
    f = data_mem[fifo].fifo;
    data_mem[fifo].fifo = nullptr;
  }
  // With the entry already null, no put or get can reach f, so the message and the frees can run
  // outside the lock.
  if (f == nullptr) return MF_ERR_RELEASE;
  --ui32_data_mem_count;
  if (seram_active(MEAS_APP_DEBUG) == 1)
    SYSLOGX_LIMITED(LOG_DEBUG, "BLK #%d, Fifo #%d released, Raster %s, PID 0x%X", f->blkId, int(fifo),
                    raster_text(f->raster), f->pid);
  std::free(f->ts);
  std::free(f);
  return MF_OK;
}

int fifo_data_release_all() {
  for (uint32_t i = 0; i < FIFO_DATA_COUNT; ++i) (void)fifo_data_release(i);
  meas_fifo_data_init_load_vars();
  return MF_OK;
}

uint32_t fifo_data_depth(uint32_t fifo) {
  if (fifo >= FIFO_DATA_COUNT) return 0;
  const SEM_ID lock = fifo_entry_lock(data_mem[fifo].lock, false);
  if (lock == nullptr) return 0;
  Held h(lock);
  return data_mem[fifo].fifo ? data_mem[fifo].fifo->depth : 0;
}

int fifo_data_put(uint32_t fifo, const uint8_t* slot) {
  if (fifo >= FIFO_DATA_COUNT) return MF_ERR_COND_NUM;
  if (slot == nullptr) return MF_ERR_NO_FIFO;
  const SEM_ID lock = fifo_entry_lock(data_mem[fifo].lock, false);
  std::optional<Held> h;
  if (lock != nullptr) h.emplace(lock);
  DataFifo* f = lock != nullptr ? data_mem[fifo].fifo : nullptr;
  if (f == nullptr || f->channels == 0) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_data_put Fifo #%d: MF_ERR_FIFO_INVALID.", int(fifo));
    const uint32_t n = g_invalid_puts.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n % FIFO_INVALID_REPORT_EVERY == 0)
      SYSLOGX_LIMITED(LOG_CRIT, "fifo_data_put, tried to access invalid fifo %u times.", unsigned(n));
    return MF_ERR_NO_FIFO;
  }
  const tsyn_timestamp_t c = uint32_t(slot[0]) << 24 | uint32_t(slot[1]) << 16 | uint32_t(slot[2]) << 8 | slot[3];
  // Refused before last changes, so one wild stamp cannot make the good ones after it look old.
  if (later(c, g_now.load(std::memory_order_relaxed) + FIFO_FUTURE_MARGIN)) {
    ++f->tsErrors;
    f->errorFlag = true;
    return MF_ERR_TS_INVALID;
  }
  const uint32_t g = f->wr;
  const bool hasLast = f->last != FIFO_TS_UNUSED;
  if (f->latencyFlag) {
    // Waiting slots are not in fill, so the ring is full when wr meets rd, not when fill reaches
    // depth; fill > 0 tells this from an empty ring.
    if (hasLast && g == f->rd && f->fill > 0) return full(f);
    // Alignment counts slots, so each stamp must follow the last by exactly basestep: with 100 and
    // last 5000, 5100 passes and 5200 restarts. A repeated 5000 is counted as an error and
    // dropped.
    if (hasLast && c - f->basestep != f->last) {
      ts_error(f, fifo, c);
      if (c == f->last) return MF_OK;
      // The slots still waiting for their delayed channels never complete: start again here.
      const uint32_t n = std::min<uint32_t>(f->maxLatency, f->prefill);
      for (uint32_t m = 1; m <= n; ++m) f->ts[(g + f->depth - m) % f->depth] = FIFO_TS_UNUSED;
      f->prefill = 0;
      // With nothing readable, rd jumps straight past the voided slots; otherwise get skips them
      // by their marker.
      if (f->fill == 0) f->rd = g;
    }
    f->ts[g] = c;
    const uint8_t* v = slot + 4;
    for (uint32_t ch = 0; ch < f->channels; ++ch) {
      // A channel delayed by 3 slots now delivers the value for the slot 3 back: at g = 1 in a
      // ring of 32 it goes to slot 30. Adding depth keeps the unsigned subtraction from wrapping.
      const uint32_t at = (g + f->depth - f->latency[ch] % f->depth) % f->depth;
      std::memcpy(f->column[ch] + size_t(at) * f->width[ch], v, f->width[ch]);
      v += f->width[ch];
    }
    f->wr = (g + 1) % f->depth;
    f->last = c;
    // With maxLatency 3, the first three puts stay uncounted; the fourth completes the first slot
    // and makes fill 1.
    if (f->prefill < f->maxLatency) ++f->prefill;
    else ++f->fill;
  } else {
    // A repeat is dropped without an error; an older stamp is counted as one but still stored.
    // Forward gaps are accepted, and a stamp of 0 skips the test.
    if (c != 0 && hasLast && !later(c, f->last)) {
      if (c == f->last) return MF_OK;
      ts_error(f, fifo, c);
    }
    if (f->fill == f->depth) return full(f);
    f->ts[g] = c;
    const uint8_t* v = slot + 4;
    for (uint32_t ch = 0; ch < f->channels; ++ch) {
      std::memcpy(f->column[ch] + size_t(g) * f->width[ch], v, f->width[ch]);
      v += f->width[ch];
    }
    f->wr = (g + 1) % f->depth;
    f->last = c;
    ++f->fill;
  }
  raise_load(f);
  return MF_OK;
}

// Returns the record length or a negative code; record needs room for slotSize bytes. Slots the
// dividers reject are consumed in the loop, while the wait codes leave the head for the next call.
int fifo_data_get(uint32_t fifo, uint8_t* record, bool hold, tsyn_timestamp_t* ts) {
  if (fifo >= FIFO_DATA_COUNT) return MF_ERR_COND_NUM;
  if (record == nullptr) return MF_ERR_NO_BUFFER;
  const SEM_ID lock = fifo_entry_lock(data_mem[fifo].lock, false);
  if (lock == nullptr) return MF_ERR_NO_FIFO;
  Held h(lock);
  DataFifo* f = data_mem[fifo].fifo;
  if (f == nullptr) return MF_ERR_NO_FIFO;
  while (f->fill > 0) {
    // Voided slots of a latency FIFO were not counted in fill, so skipping leaves it alone;
    // without latency each slot was counted and is taken off. The bound ends the search when no
    // valid stamp is left.
    for (uint32_t skipped = 0; f->ts[f->rd] == FIFO_TS_UNUSED; ++skipped) {
      if (skipped >= f->depth) return MF_ERR_TS_INVALID;
      f->rd = (f->rd + 1) % f->depth;
      if (!f->latencyFlag && --f->fill == 0) return MF_ERR_TS_INVALID;
    }
    const tsyn_timestamp_t e = f->ts[f->rd];
    if (ts != nullptr) *ts = e;
    const tsyn_timestamp_t now = g_now.load(std::memory_order_relaxed);
    // During a resync a head ahead of the clock passes at once, without the hold. Only the other
    // branch computes now - e, so the age cannot wrap.
    if (later(e, now)) {
      if (!g_resync.load(std::memory_order_relaxed)) {
        SYSLOGX_LIMITED(LOG_ERR, "Localtime is older than datatime BLK #%d, Fifo #%d! Localtime: %d, Daten: %d, Diff: %d.",
                        f->blkId, int(fifo), int(now), int(e), int(e - now));
        return MF_ERR_WAIT;
      }
    } else if (hold && now - e <= f->delay) {
      return MF_ERR_WAIT;
    }
    bool keep = true;
    if (f->conditionFlag) {
      const int st = fifo_condition_check(f->condition - 1u, e);
      bool s;
      // Has to return before divide, which changes counter and lastKept and so may run only once
      // per slot.
      if (st == MF_ERR_WAIT) return MF_ERR_COND_WAIT;
      // Any other answer, such as a missing FIFO or a stale state, selects the coarser divider, or
      // the one that is 0 and keeps nothing.
      if (st == FIFO_COND_PRETRIG) s = f->fast;
      else if (st == FIFO_COND_FALSE || st == FIFO_COND_TRUE) s = st == FIFO_COND_TRUE;
      else s = f->falseDiv != f->largeDiv;
      keep = divide(f, e, s);
    }
    const uint32_t r = f->rd;
    if (keep) {
      record[0] = uint8_t(e >> 24), record[1] = uint8_t(e >> 16), record[2] = uint8_t(e >> 8), record[3] = uint8_t(e);
      uint8_t* out = record + 4;
      for (uint32_t ch = 0; ch < f->channels; ++ch) {
        std::memcpy(out, f->column[ch] + size_t(r) * f->width[ch], f->width[ch]);
        out += f->width[ch];
      }
    }
    f->ts[r] = FIFO_TS_UNUSED;
    f->rd = (r + 1) % f->depth;
    --f->fill;
    if (keep) return int(f->slotSize);
  }
  return MF_ERR_NOTHING;
}

// Clearing the flag makes a FIFO reappear only after a new error, while its counters run on. The
// status bit is inverted: cleared when any FIFO had an error, set when none had.
void meas_fifo_data_syslog() {
  bool any = false;
  const tsyn_timestamp_t now = g_now.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < FIFO_DATA_COUNT; ++i) {
    const SEM_ID lock = fifo_entry_lock(data_mem[i].lock, false);
    if (lock == nullptr) continue;
    Held h(lock);
    DataFifo* f = data_mem[i].fifo;
    if (f == nullptr || !f->errorFlag) continue;
    SYSLOGX_LIMITED(LOG_WARN, "New error BLK #%d, Fifo #%d, PID 0x%X, Raster %d, type '%s': FullCnt %d, TS ErrCnt %d, "
                    "LastTS %u CurTs %u", f->blkId, int(i), f->pid, int(f->basestep),
                    f->latencyFlag ? "LATENCY" : "NO_LATENCY", int(f->fullCount), int(f->tsErrors), unsigned(f->last),
                    unsigned(now));
    f->errorFlag = false;
    any = true;
  }
  if (any) meas_led_clr_status(FIFO_STATUS_BIT);
  else meas_led_set_status(FIFO_STATUS_BIT);
}

void meas_fifo_data_update_load_vars() {
  for (int i = 0; i < FIFO_LOAD_PUBLISHED; ++i) {
    // A raster without new puts keeps its last published peak; otherwise the peak restarts from 0
    // after publication.
    if (!fifo_load_max_internal_updated[i].exchange(false, std::memory_order_relaxed)) continue;
    *PUBLISHED[i] = fifo_load_max_internal[i].exchange(0, std::memory_order_relaxed);
  }
}

void meas_fifo_data_init_load_vars() {
  for (uint8_t* p : PUBLISHED) *p = 0;
  fifo_full_ctr = 0;
  for (int i = 0; i < FIFO_LOAD_ROWS; ++i) {
    fifo_load_max_internal[i].store(0, std::memory_order_relaxed);
    fifo_load_max_internal_updated[i].store(false, std::memory_order_relaxed);
  }
}
