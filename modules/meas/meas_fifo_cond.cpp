// Condition FIFOs: request, sampling with the pretrigger window, the state at a time, release.
#include "meas_fifo_cond.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "appman.h"
#include "meas_app_flags.h"
#include "raster.h"
#include "meas_fifo_lock.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {

// Remembers what each gating condition was in the recent past, so that a reader holding an older
// data slot can ask for the state at that slot's stamp. A request fills a table entry; puts append
// stamped states and rewrite recent ones when the value flips; checks search the same ring by
// time. These calls and release work on an entry under its lock, and stamps are judged against a
// separately fed clock in ticks of 100 us.
constexpr int LOG_ERR = 155, LOG_DEBUG = 158;

struct CondFifo {
  uint32_t depth, wr, rd, fill, window;
  uint16_t latency, period;
  uint8_t size;
  bool latencyFlag;
  tsyn_timestamp_t* ts; // depth entries, then the state column
  uint8_t* state;
};

// The lock stays in the entry after a release, so a late put or check takes the same lock and
// finds a null fifo.
struct Entry {
  CondFifo* fifo;
  std::atomic<SEM_ID> lock;
};

Entry cond_mem[FIFO_COND_COUNT];
uint32_t ui32_cond_mem_count = 0;
std::atomic<uint8_t> fifo_condition_invalid_state[FIFO_COND_COUNT];
std::atomic<tsyn_timestamp_t> g_now{0};

using Held = FifoHeld;
constexpr auto later = fifo_later;

uint32_t be_value(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

} // namespace

void fifo_cond_set_curr_ts(tsyn_timestamp_t now) { g_now.store(now, std::memory_order_relaxed); }

void fifo_condition_init() {
  for (auto& f : fifo_condition_invalid_state) f.store(0, std::memory_order_relaxed);
}

int fifo_condition_request(const fifo_cond_request_t& req) {
  if (req.fifo >= FIFO_COND_COUNT) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_cond_request BLK #%d for Fifo #%d: MF_ERR_COND_NUM.", req.blk_id, req.fifo);
    return MF_ERR_COND_NUM;
  }
  Entry& e = cond_mem[req.fifo];
  const SEM_ID lock = fifo_entry_lock(e.lock, true);
  if (lock == nullptr) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_cond_request BLK #%d for Fifo #%d: MF_ERR_MEM_ALLOC.", req.blk_id, req.fifo);
    return MF_ERR_MEM_ALLOC;
  }
  Held h(lock);
  if (e.fifo != nullptr) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_cond_request BLK #%d for Fifo#%d: MF_ERR_FIFO_IN_USE.", req.blk_id, req.fifo);
    return MF_ERR_FIFO_IN_USE;
  }
  if (req.size != 1 && req.size != 2 && req.size != 4) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_cond_request BLK #%d for Fifo #%d: MF_ERR_TYPE.", req.blk_id, req.fifo);
    return MF_ERR_TYPE;
  }
  if (req.raster != FIFO_COND_RASTER) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_cond_request BLK #%d for Fifo #%d: MF_ERR_RASTER.", req.blk_id, req.fifo);
    return MF_ERR_RASTER;
  }
  auto* f = static_cast<CondFifo*>(std::calloc(1, sizeof(CondFifo)));
  // One block holds both columns: 6768 stamps of 4 bytes (27072 bytes), then 6768 state bytes.
  // Freeing ts therefore frees the states too.
  void* mem = f ? std::calloc(FIFO_COND_DEPTH, FIFO_COND_ENTRY) : nullptr;
  if (mem == nullptr) {
    std::free(f);
    SYSLOGX_LIMITED(LOG_ERR, "fifo_cond_request BLK #%d for Fifo #%d: MF_ERR_MEM_ALLOC.", req.blk_id, req.fifo);
    return MF_ERR_MEM_ALLOC;
  }
  f->depth = FIFO_COND_DEPTH;
  f->ts = static_cast<tsyn_timestamp_t*>(mem);
  f->state = reinterpret_cast<uint8_t*>(f->ts + f->depth);
  for (uint32_t i = 0; i < f->depth; ++i) f->ts[i] = FIFO_TS_UNUSED;
  f->size = req.size;
  f->latency = req.latency;
  f->latencyFlag = req.latency > 0;
  f->period = uint16_t(raster2rate(req.raster) * 10);
  // In ticks of 100 us: a pretrigger of 5 ms gives 50 + 200 = 250 here, 50 + 400 = 450 for another
  // unit.
  f->window = uint32_t(req.pretrigger) * 10 + (req.pid == app_pid ? FIFO_COND_WINDOW_OWN : FIFO_COND_WINDOW_OTHER);
  if (seram_active(MEAS_APP_DEBUG) == 1)
    SYSLOGX_LIMITED(LOG_DEBUG, "Condition BLK #%d, Fifo #%d, Raster %s, PID 0x%X, %d deep for %d ms", req.blk_id,
                    req.fifo, raster_idx_name(req.raster), req.pid, int(f->depth), int(f->depth * 5));
  e.fifo = f;
  ++ui32_cond_mem_count;
  return MF_OK;
}

int fifo_condition_release(uint32_t fifo) {
  if (fifo >= FIFO_COND_COUNT) return MF_ERR_COND_NUM;
  Entry& e = cond_mem[fifo];
  const SEM_ID lock = fifo_entry_lock(e.lock, false);
  if (lock == nullptr) return MF_ERR_RELEASE;
  CondFifo* f;
  {
    // Detach under the lock, free after it: once the entry is null, no put or check can reach the
    // block.
    Held h(lock);
    f = e.fifo;
    e.fifo = nullptr;
    if (f != nullptr) --ui32_cond_mem_count;
  }
  if (f == nullptr) return MF_ERR_RELEASE;
  std::free(f->ts);
  std::free(f);
  return MF_OK;
}

int fifo_condition_release_all() {
  for (uint32_t i = 0; i < FIFO_COND_COUNT; ++i) (void)fifo_condition_release(i);
  return MF_OK;
}

int fifo_condition_put(uint32_t fifo, const uint8_t* slot) {
  if (fifo >= FIFO_COND_COUNT) return MF_ERR_COND_NUM;
  Entry& e = cond_mem[fifo];
  const SEM_ID lock = fifo_entry_lock(e.lock, false);
  if (slot == nullptr || lock == nullptr) return MF_ERR_NO_FIFO;
  Held h(lock);
  CondFifo* f = e.fifo;
  if (f == nullptr) return MF_ERR_NO_FIFO;
  const tsyn_timestamp_t c = be_value(slot, 4);
  if (later(c, g_now.load(std::memory_order_relaxed) + FIFO_FUTURE_MARGIN)) return MF_ERR_TS_INVALID;
  const uint32_t shift = 10u * f->latency;
  if (f->latencyFlag && c < shift) return MF_OK; // before the delayed channel can say anything
  // A full ring gives up its oldest entry, so a put does not fail for lack of room.
  if (f->fill == f->depth) {
    f->rd = (f->rd + 1) % f->depth;
    --f->fill;
  }
  uint8_t st = FIFO_COND_BADSIZE;
  if (f->size == 1 || f->size == 2 || f->size == 4) st = be_value(slot + 4, f->size) != 0 ? 1 : 0;
  f->ts[f->wr] = f->latencyFlag ? c - shift : c;
  f->state[f->wr] = st;
  // Marking only reaches entries before the one being stored, so the newest entry still holds its
  // raw state here. Comparing with it finds a change in either direction; the first entry has no
  // predecessor.
  if (f->fill > 0 && st <= FIFO_COND_TRUE) {
    const uint32_t prev = (f->wr + f->depth - 1) % f->depth;
    if (f->state[prev] != st) {
      // Only an upper bound for the walk; the stamp test decides what is marked. With window 250
      // and no latency, a change at 10000 visits up to 26 entries and, at 50 ticks per sample,
      // marks the five from 9950 down to 9750.
      uint32_t n = f->window / 10 + 1;
      if (n > f->fill) n = f->fill;
      const tsyn_timestamp_t lo = c < f->window ? 0 : c - f->window;
      for (uint32_t m = 1; m <= n; ++m) {
        const uint32_t i = (f->wr + f->depth - m) % f->depth;
        if (f->ts[i] >= lo) f->state[i] = FIFO_COND_PRETRIG;
      }
    }
  }
  f->wr = (f->wr + 1) % f->depth;
  ++f->fill;
  return MF_OK;
}

// States are 0 or above and errors negative, so one int carries both. The state returned is that
// of the last entry not later than t.
int fifo_condition_check(uint32_t fifo, tsyn_timestamp_t t) {
  if (fifo >= FIFO_COND_COUNT) return MF_ERR_COND_NUM;
  if (t == FIFO_TS_UNUSED) {
    SYSLOGX_LIMITED(LOG_ERR, "fifo_condition_check Fifo #%d: MF_ERR_TS_INVALID.", int(fifo));
    return MF_ERR_TS_INVALID;
  }
  Entry& e = cond_mem[fifo];
  const SEM_ID lock = fifo_entry_lock(e.lock, false);
  // Logs once per outage: exchange returns the old flag, and a check that finds the FIFO clears it
  // again. During a requested block stop the flag is not touched.
  auto missing = [fifo] {
    if (!meas_app_blkstopreq && fifo_condition_invalid_state[fifo].exchange(1) == 0)
      SYSLOGX_LIMITED(LOG_ERR, "fifo_condition_check Fifo #%d: MF_ERR_FIFO_INVALID.", int(fifo));
    return MF_ERR_NO_FIFO;
  };
  if (lock == nullptr) return missing();
  Held h(lock);
  CondFifo* f = e.fifo;
  if (f == nullptr) return missing();
  if (fifo_condition_invalid_state[fifo].exchange(0) != 0)
    SYSLOGX_LIMITED(LOG_DEBUG, "fifo_condition_check Fifo #%d: reset MF_ERR_FIFO_INVALID. error healed ", int(fifo));
  if (f->fill == 0) return MF_ERR_EMPTY;
  auto at = [f](uint32_t p) { return f->ts[(f->rd + p) % f->depth]; };
  const tsyn_timestamp_t oldest = at(0), newest = at(f->fill - 1);
  if (later(oldest, t)) return MF_ERR_TOO_OLD;
  // No entry reaches t yet. While the newest one is under 200 ms old a later sample may still
  // come; beyond that the answer is stale.
  if (later(t, newest)) {
    const tsyn_timestamp_t now = g_now.load(std::memory_order_relaxed);
    if (!later(now, newest)) return MF_ERR_TS_INVALID;
    return now - newest < FIFO_COND_KNOWN_AGE ? MF_ERR_WAIT : MF_ERR_STALE;
  }
  // From an estimate of how far back t lies, forward past earlier entries, back past later ones.
  uint32_t back = (newest - t) / 10;
  // The cap keeps p from going below 0. Dividing by 10 overshoots for samples 50 ticks apart:
  // newest 10000 and t 9900 give back = 10 though the entry is 2 back, and the forward walk
  // corrects it.
  if (back > f->fill / 2) back = f->fill / 2;
  uint32_t p = f->fill - 1 - back;
  while (p + 1 < f->fill && !later(at(p + 1), t)) ++p;
  while (p > 0 && later(at(p), t)) --p;
  return f->state[(f->rd + p) % f->depth];
}
