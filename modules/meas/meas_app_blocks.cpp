// Block start and stop: one gateway list per block, its speed, the three gateway callbacks and the raster lists.
#include <cstdio>
#include <cstring>

#include "gw_client.h"
#include "lapoutfra.h"
#include "led.h"
#include "meas_app.h"
#include "meas_app_flags.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "meas_fifo_cond.h"
#include "meas_fifo_data.h"
#include "rtos.h"
#include "sblk.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tele_app.h"

// Turns configured blocks into gateway lists, routes what the gateway delivers and takes the lists
// down again. A start resets the counters, sets up the lists and only then starts them together;
// the start callback counts answers and errors, gives a block its FIFO or buffer and links data
// blocks by raster. Data blocks wait at speed 0 until the lists of a measurement have all answered
// or failed. A stop has two phases: condition blocks go at once, running data blocks drop to speed
// 0 and stay linked until their own block stop, and the last block stop resets the shared state.
Mblk* meas_app_measlist[MEAS_RASTERS];
Mblk* meas_app_condlist[MEAS_TYPES];
Mblk* meas_app_blkcondlist[MEAS_TYPES];

namespace {
constexpr int LOG_ERR = 147;
constexpr int LOG_WARN = 148;
constexpr int LOG19_ERR = 155;
constexpr int LOG19_WARN = 156;
constexpr int LOG19_NOTICE = 158;
constexpr int LOG19_DEBUG = 159;
constexpr uint32_t LED_ALL_ANSWERED = 0x40000;
constexpr uint32_t LED_LISTS_STARTED = 0x400000;
constexpr int MAX_BLOCKS_PER_LIST = 254;

struct RasterRow {
  uint16_t slots;
  uint32_t timeout;  // raster periods
};
// Indexed by raster number, so a row's position matters: raster 3 gets 64 slots and a time-out of
// 50 periods. No row has fewer slots than time-out periods.
constexpr RasterRow RASTER_ROWS[MEAS_RASTERS] = {
    {512, 500}, {256, 250}, {128, 100}, {64, 50}, {32, 25}, {16, 10}, {8, 5}, {4, 3}, {4, 2}, {2, 2},
    {512, 0},   {2, 0},     {2, 0},     {2, 2},   {512, 500}, {512, 500}, {512, 500}, {512, 500}, {512, 500}, {2, 2}};
static_assert(sizeof RASTER_ROWS / sizeof RASTER_ROWS[0] == MEAS_RASTERS);

// The index is the gateway's error code, so the order is fixed: code 6 must stay "NO_DATA" and
// code 8 "OFFLINE".
constexpr const char* GW_ERRORS[] = {"NO_ERROR", "DENIED", "ADDRESS", "TIMEOUT", "STATE", "NO_CONNECTION", "NO_DATA",
                                     "MEAS_FIFO", "OFFLINE", "SENDING", "PID", "OFFLINE2", "MEASLIST"};

// TIMEOUT, OFFLINE and OFFLINE2 in the table above; other start errors count as a refusal.
bool is_offline_code(uint32_t c) { return c == 3 || c == 8 || c == 11; }
uint32_t raster_of(const Mblk* b) { return b->blkinfo != nullptr ? b->blkinfo->raster : MEAS_RASTER_NONE; }
int blk_no(const Mblk* b) { return b->blkinfo != nullptr ? b->blkinfo->block_number : -1; }

void push_head(Mblk*& head, Mblk* b) {
  b->previous = nullptr;
  b->next = head;
  if (head != nullptr) head->previous = b;
  head = b;
}

// The block must be in this list or in none. Both links are cleared at the end, so a second call
// finds no predecessor and returns early; it also means that a loop over the list must fetch the
// next block before it stops the current one.
void unlink(Mblk*& head, Mblk* b) {
  if (head != b && b->previous == nullptr) return;  // not in this list
  if (b->previous != nullptr) b->previous->next = b->next;
  else head = b->next;
  if (b->next != nullptr) b->next->previous = b->previous;
  b->previous = b->next = nullptr;
}

// A failed take is logged but does not stop the caller: the list change goes ahead without the
// lock, and the result is handed to give() so that a semaphore never taken is not posted.
bool take(SEM_ID sem, const char* where, const Mblk* b) {
  if (sem != nullptr && semTake(sem, WAIT_FOREVER) == OK) return true;
  syslogx(LOG_ERR, "%s semTake failed errno %X, idx %u Blk #%u", where, static_cast<unsigned>(errnoGet()),
          static_cast<unsigned>(raster_of(b)), static_cast<unsigned>(blk_no(b)));
  return false;
}
void give(SEM_ID sem, bool taken) {
  if (taken) (void)semGive(sem);
}

void block_message(int prio, const char* what, const Mblk* b) {
  syslogx(prio, "%s m0%d PID: 0x%X, Type: %s, BLK #%d, Ch #%u, Raster: %s", what, b->measType + 1, b->pid,
          meas_app_kindname(b), blk_no(b), b->blkinfo != nullptr ? static_cast<unsigned>(b->blkinfo->channels) : 0u,
          convraster2ascii(raster_of(b)));
}

bool lists_empty(int from, int to) {
  for (int r = from; r <= to; r++)
    if (meas_app_measlist[r] != nullptr) return false;
  return true;
}
// The lap rasters, RLAP to 13, are left out because they are stopped after the others.
bool normal_lists_empty() { return lists_empty(0, RLAP - 1) && lists_empty(14, MEAS_RASTERS - 1); }

// Clears only the stop-requested bit; bit 0, lap data held, stays. A null filter covers every
// block on the lap rasters.
void release_lap_blocks(bool (*covered)(const Mblk*)) {
  for (int r = RLAP; r <= 13; r++)
    for (Mblk* b = meas_app_measlist[r]; b != nullptr; b = b->next)
      if (covered == nullptr || covered(b)) b->lap_state &= static_cast<uint8_t>(~0x02);
}

// The end of a stop. Resetting the FIFO counter lets the next start number its data FIFOs from 0
// again, so it must not happen while data blocks still hold numbers.
void all_lists_stopped(bool skipTele) {
  for (int t = 0; t < MEAS_TYPES; t++)
    if (!(skipTele && t == MEAS_TYPE_TELE) && meas[t].gateway_client != nullptr) gw_kill_all_lists(meas[t].gateway_client);
  meas_app_PreTrigMeasStop(skipTele);
  meas_app_datafifo_counter = 0;
  meas_app_blkstopreq = 0;
  meas_led_clr_status(LED_LISTS_STARTED);
}

// Compares with good answers only: with 5 lists started, 4 answers and 1 error, the light stays
// off although no answer is outstanding.
void update_answer_led() {
  bool waiting = false;
  for (const Measurement_t& m : meas)
    if (m.lists_started > 0 && m.lists_started != m.start_answers) waiting = true;
  if (waiting) meas_led_clr_status(LED_ALL_ANSWERED);
  else (void)meas_led_set_status(LED_ALL_ANSWERED);
}

// Kept at file level because the stop passes covered_by_stop as a plain function pointer, which
// cannot carry the flag itself.
bool keep_tele_flag = false;
bool covered_by_stop(const Mblk* b) { return !(keep_tele_flag && b->measType == MEAS_TYPE_TELE); }
}  // namespace

// Codes from 13 up give text such as "Unknown #13" in a per-thread buffer, which the next unknown
// code in the same thread overwrites. Use the text before calling again.
const char* conv_gwerrors2ascii(uint32_t code) {
  if (code < sizeof GW_ERRORS / sizeof GW_ERRORS[0]) return GW_ERRORS[code];
  static thread_local char other[24];
  std::snprintf(other, sizeof other, "Unknown #%u", static_cast<unsigned>(code));
  return other;
}

uint16_t meas_app_getslotnum(uint32_t raster) { return raster < MEAS_RASTERS ? RASTER_ROWS[raster].slots : 2; }
uint32_t meas_app_getdatatimeout(uint32_t raster) { return raster < MEAS_RASTERS ? RASTER_ROWS[raster].timeout : 2; }

// Returns 0 when the block is skipped before set-up and 0xFFFF otherwise, even if the gateway gave
// no handle. Only a block with a handle counts in lists_started, so a failed set-up does not hold
// up the wait for answers.
uint32_t meas_app_blockstart(Mblk* b) {
  const BlkInfo* bi = b->blkinfo;
  if (bi == nullptr || bi->list_bytes == 0 || bi->list_bytes == 4) return 0;
  // 0x7F covers all the state bits from SPEED0 to SPEED_INIT, so answers, errors and the first
  // speed are handled afresh for this start.
  b->state &= static_cast<uint16_t>(~0x7F);
  if (bi->raster == MEAS_RASTER_NONE || b->pid == 0) return 0;  // off, or an illegal PID: never set up
  Measurement_t* m = b->measurement;
  uint16_t type = 0, start = 1, slots = 4;
  if (b->kind & (MBLK_KIND_COND | MBLK_KIND_TELE)) {
    if (b->kind & MBLK_KIND_COND) {
      b->cycles = 0;
      // 128 keeps the condition check from judging this block before its list has answered; the
      // start callback then sets 0.
      b->cond_state = 128;
      if (b->cond_buffer == nullptr) b->cond_buffer = buffer_request(bi->record_length);
      const bool taken = take(m->lockCondSem, "meas_app_blockstart()", b);
      push_head(meas_app_condlist[b->measType], b);  // linked even without the lock
      give(m->lockCondSem, taken);
    }
  } else {
    // Data, lap and FIFO condition blocks take their slot count from the raster table instead of
    // the fixed 4. Only FIFO conditions among them start at speed 1 here; the others wait at speed
    // 0.
    type = 3;
    slots = meas_app_getslotnum(bi->raster);
    start = (b->kind & MBLK_KIND_FIFOCOND) ? 1 : 0;
  }
  if (b->kind & MBLK_KIND_SB) {
    // Status-block raster lists run from the start. Setting SPEED_INIT now makes the later speed
    // pass skip them, so a false start condition cannot set them to 0. Their list type becomes 3 |
    // 4 = 7.
    if (bi->raster == RLAP_SB) {
      b->state |= MBLK_ST_SPEED_INIT;
      type |= 4;
      start = 1;
    }
    b->lap_state &= static_cast<uint8_t>(~0x03);
  }
  if (!start) b->state |= MBLK_ST_SPEED0;
  // The block itself is the user value, so its address must stay valid for as long as the gateway
  // can call back for this list.
  const uint32_t h = gw_setup_list(m->gateway_client, bi->list, b, static_cast<uint16_t>(bi->list_bytes),
                                   static_cast<uint16_t>(bi->raster), b->pid, 1, type, start, slots,
                                   static_cast<uint16_t>(bi->record_length), meas_app_getdatatimeout(bi->raster));
  if (h != 0) {
    b->list_handle = h;
    b->state |= MBLK_ST_LIST_SETUP;
    m->lists_started++;
  }
  return 0xFFFF;
}

// SPEED0 follows the requested speed whatever the gateway replies. The data callback reads it to
// tell an expected silence from a data time-out.
int meas_app_set_blockspeed(Mblk* b, uint16_t speed) {
  const int ok = gw_list_speed(b->measurement->gateway_client, b->list_handle, speed);
  if (speed == 0) b->state |= MBLK_ST_SPEED0;
  else b->state &= static_cast<uint16_t>(~MBLK_ST_SPEED0);
  return ok != 0 ? 1 : 0;
}

// Gives each linked block its first speed, once per start. SPEED_INIT is set even when the gateway
// refuses, so later calls do not repeat the attempt, and a speed set since by the condition check
// is not overwritten.
void meas_app_init_blockspeed() {
  for (int r = MEAS_RASTERS - 1; r >= 0; r--) {
    int n = 0;
    for (Mblk* b = meas_app_measlist[r]; b != nullptr; b = b->next) {
      // The 255th step ends the walk, so a list whose links form a ring cannot hang the task.
      if (++n > MAX_BLOCKS_PER_LIST) {
        syslogx(LOG_ERR, "meas_app_init_blockspeed(): detected endless loop!!, raster %d", r);
        break;
      }
      if (b->state & MBLK_ST_SPEED_INIT) continue;
      const Measurement_t* m = b->measurement;
      // A pretrigger measurement runs even while its condition is false, because it has to gather
      // data from before the trigger. Without a start mask there is nothing to wait for.
      const bool run = m->configuration->startMask == 0 || m->configuration->PreTriggerTime > 0.0f ||
                       (m->condition_state & MEAS_COND_TRUE);
      if (meas_app_set_blockspeed(b, run ? 1 : 0) != 1)
        syslogx(LOG19_WARN, "m0%d, BLK#%d failed to init block speed.", b->measType + 1, blk_no(b));
      b->state |= MBLK_ST_SPEED_INIT;
    }
  }
}

// Keeps each block in at most one of two counters, start_answers or start_errors, however often
// the gateway reports. The first good answer also sets up the block's storage and links it; later
// ones only update the counters and the log.
int meas_app_gw_cbStart(uint32_t code, const void* latencies, void* user) {
  auto* b = static_cast<Mblk*>(user);
  if (b == nullptr) {
    syslogx(LOG19_ERR, "meas_app_gw_cbStart: zero pointer for container!");
    return 0;
  }
  Measurement_t* m = b->measurement;
  if (code != 0) {
    if (!gw_pid_offline(b->pid))
      syslogx(LOG19_ERR, "meas_app_gw_cbStart error %s for m0%d, BLK #%d, PID 0x%X", conv_gwerrors2ascii(code),
              b->measType + 1, blk_no(b), b->pid);
    // A running block that fails moves from the answers to the errors: 5 answers and 0 errors
    // become 4 and 1, and the sum still matches lists_started.
    if (b->state & MBLK_ST_RUNNING) {
      b->state &= static_cast<uint16_t>(~MBLK_ST_RUNNING);
      if (m->start_answers > 0) m->start_answers--;
    }
    // A block already marked offline or refused has been counted, so a repeated error must not
    // count again.
    if (!(b->state & (MBLK_ST_OFFLINE | MBLK_ST_START_REFUSED))) m->start_errors++;
    if (b->kind & MBLK_KIND_COND) b->cond_state = 255;
    if (b->kind & MBLK_KIND_TELE) b->tele_valid = 255;
    b->state &= static_cast<uint16_t>(~(MBLK_ST_RUNNING | MBLK_ST_START_REFUSED | MBLK_ST_OFFLINE));
    b->state |= is_offline_code(code) ? MBLK_ST_OFFLINE : MBLK_ST_START_REFUSED;
  } else {
    // The way back for a block that failed earlier: its error is withdrawn before the answer is
    // counted.
    if (b->state & (MBLK_ST_OFFLINE | MBLK_ST_START_REFUSED)) {
      b->state &= static_cast<uint16_t>(~(MBLK_ST_OFFLINE | MBLK_ST_START_REFUSED));
      if (m->start_errors > 0) m->start_errors--;
    }
    if (!(b->state & MBLK_ST_RUNNING)) m->start_answers++;
    b->state |= MBLK_ST_RUNNING;
    // FIRST_ANSWER outlives an error, so a block that comes back keeps its FIFO, buffer and list
    // position. Without this test it would be linked twice and take a second FIFO number.
    if (b->state & MBLK_ST_FIRST_ANSWER) {
      syslogx(LOG19_NOTICE, "meas_app_gw_cbStart ok repeated for m0%d, BLK #%d, PID 0x%X", b->measType + 1, blk_no(b), b->pid);
    } else {
      b->state |= MBLK_ST_FIRST_ANSWER | MBLK_ST_RUNNING;
      syslogx(LOG19_NOTICE, "meas_app_gw_cbStart ok for m0%d, BLK #%d, PID 0x%X", b->measType + 1, blk_no(b), b->pid);
      const auto* lat = static_cast<const uint8_t*>(latencies);
      const uint32_t rl = b->blkinfo->record_length;
      if (b->kind & MBLK_KIND_COND) m->cond_started++;
      else if (b->kind & MBLK_KIND_FIFOCOND) m->fifocond_started++;
      else if (b->kind & MBLK_KIND_TELE) m->tele_started++;
      else if (b->kind & MBLK_KIND_DATA) m->data_started++;
      else if (b->kind & MBLK_KIND_SB) (raster_of(b) == RLAP_SB ? m->sb_blocks : m->lap_blocks)++;
      if (b->kind & MBLK_KIND_TELE) {
        b->tele_valid = 0;
        if (b->tele_buffer == nullptr) b->tele_buffer = buffer_request(rl);
      } else if (b->kind & MBLK_KIND_COND) {
        b->cycles = 0;
        // Answered, but no sample yet: the condition keeps its previous value until the data
        // callback sets 1.
        b->cond_state = 0;
      } else {
        const bool taken = take(m->lockDataSem, "meas_app_gw_cbStart()", b);
        if (b->kind & MBLK_KIND_FIFOCOND) {
          b->cond_fifo_in_use = b->cond_fifo;
          (void)meas_app_fifoconditionrequest(b, lat);
          push_head(meas_app_blkcondlist[b->measType], b);
        } else {
          // Numbers are handed out in the order of the first answers, not of the configuration.
          // The number is set before the block is linked, so whoever finds it in the raster list
          // finds its FIFO number too.
          b->data_fifo = meas_app_datafifo_counter++;
          (void)meas_app_fifodatarequest(b, lat);
          if (b->kind & MBLK_KIND_SB) {
            b->sb_buffer = sb_per_buffer_request(rl);
            b->lap_state &= static_cast<uint8_t>(~0x03);
          }
          push_head(meas_app_measlist[raster_of(b)], b);
        }
        give(m->lockDataSem, taken);
      }
    }
  }
  // True once no list is outstanding. With 5 lists, 4 answers and 1 error release the speeds; when
  // the fifth block answers late, 5 + 0 matches again and the repeated call sets just that block's
  // speed.
  if (m->lists_started > 0 && m->lists_started == m->start_errors + m->start_answers) meas_app_init_blockspeed();
  update_answer_led();
  return 0;
}

// Stores one slot by the block's kind, or records the error state when code is not 0. It returns 1
// on every path, so a dropped slot is not reported to the gateway as a failure.
int meas_app_gw_cbData(uint32_t code, const void* data, void* user) {
  auto* b = static_cast<Mblk*>(user);
  if (b == nullptr) {
    syslogx(LOG19_ERR, "meas_app_gw_cbData: zero pointer for container!");
    return 1;
  }
  if (code != 0) {
    // Conditions and telemetry keep the error in the block, where their readers see it. For the
    // rest a time-out raises the global flag only if the block has answered and is not at speed 0,
    // where no data is expected.
    if (b->kind & MBLK_KIND_COND) b->cond_state = 255;
    else if (b->kind & MBLK_KIND_TELE) b->tele_valid = 255;
    else if (!(b->state & MBLK_ST_SPEED0) && (b->state & MBLK_ST_FIRST_ANSWER)) datatimeout = 1;
    return 1;
  }
  const auto* slot = static_cast<const uint8_t*>(data);
  if (slot == nullptr) {
    syslogx(LOG19_ERR, "meas_app_gw_cbData: zero pointer for databuffer! %d for m0%d, BLK #%d, PID 0x%X",
            static_cast<int>(code), b->measType + 1, blk_no(b), b->pid);
    return 1;
  }
  const uint16_t running = MBLK_ST_FIRST_ANSWER | MBLK_ST_RUNNING;
  // Both bits are needed: storage exists only after the first answer, and a stop clears the state,
  // so slots that arrive after it are rejected here before they reach a released buffer.
  if ((b->state & running) != running) {
    SYSLOGX_LIMITED(LOG19_ERR, "meas_app_gw_cbData(): oh mist, illegal databuffer 0x%x",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(slot)));
    block_message(LOG19_ERR, "<meas_app_gw_cbData> unhandled data type:", b);
    return 1;
  }
  const uint32_t rl = b->blkinfo->record_length;
  // Status-block and lap blocks are drained from their data FIFO like data blocks.
  if (b->kind & (MBLK_KIND_DATA | MBLK_KIND_SB)) {
    // During a fast stop or power-down new data records are dropped, while conditions and
    // telemetry below are still updated.
    if (!meas_app_faststopreq && !powerdown) (void)fifo_data_put(b->data_fifo, slot);
  } else if (b->kind & MBLK_KIND_FIFOCOND) {
    (void)fifo_condition_put(b->cond_fifo_in_use, slot);
  } else if (b->kind & MBLK_KIND_COND) {
    // The sample is copied before the state says new, so the condition check does not see the flag
    // ahead of the data.
    if (b->cond_buffer != nullptr) std::memcpy(b->cond_buffer, slot, rl);
    b->cond_state = 1;
    b->cycles = 0;
  } else if (b->kind & MBLK_KIND_TELE) {
    if (b->tele_buffer != nullptr) std::memcpy(b->tele_buffer, slot, rl);
    b->tele_valid = 1;
  } else {
    block_message(LOG19_ERR, "<meas_app_gw_cbData> unhandled data type:", b);
  }
  return 1;
}

int meas_app_gw_cbTout(uint32_t code, const void* pid, void* user) {
  const auto* b = static_cast<const Mblk*>(user);
  if (b == nullptr || pid == nullptr) {
    syslogx(LOG_ERR, "meas_app_gw_cbTout: invalid arguments, errorstate %d  ", static_cast<int>(code));
    return 1;
  }
  // Only condition blocks are reported here; time-outs of other kinds return without a message.
  if (!(b->kind & (MBLK_KIND_COND | MBLK_KIND_FIFOCOND))) return 1;
  const unsigned p = *static_cast<const uint16_t*>(pid);
  const int sb = (b->kind & MBLK_KIND_SB) != 0, data = (b->kind & MBLK_KIND_DATA) != 0;
  const int fc = (b->kind & MBLK_KIND_FIFOCOND) != 0, c = (b->kind & MBLK_KIND_COND) != 0;
  const int te = (b->kind & MBLK_KIND_TELE) != 0;
  if (code == 6)
    syslogx(LOG_ERR, "meas_app_gw_cbTout: PID:0x%X timeout, type(sb%d meas%d fifocond%d cond%d tele%d) ", p, sb, data, fc, c, te);
  else if (code == 0)
    syslogx(LOG_WARN, "meas_app_gw_cbTout: PID:0x%X back online, type(sb%d meas%d fifocond%d cond%d tele%d) ", p, sb, data, fc, c, te);
  else
    syslogx(LOG_ERR, "meas_app_gw_cbTout: PID:0x%X errorstate %d, type(sb%d meas%d fifocond%d cond%d tele%d) ", p,
            static_cast<int>(code), sb, data, fc, c, te);
  return 1;
}

// Every list is set up before the first gw_start_all, so lists_started is complete when the
// answers are counted. Running telemetry is skipped in both loops and keeps its counters and
// lists.
void meas_app_measstart() {
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  syslogx(LOG19_NOTICE, "Measstart with Outing %d (0x%X), Lap %d (0x%X), AbsLap %d (0x%X), Frag %d (0x%X)", pos.outing,
          pos.outing, pos.lap, pos.lap, pos.abslap, pos.abslap, pos.fragment, pos.fragment);
  fifo_condition_init();
  for (int t = 0; t < MEAS_TYPES; t++) {
    Measurement_t& m = meas[t];
    if (!(m.condition_state & MEAS_COND_CREATED)) continue;
    if (t == MEAS_TYPE_TELE && telemetry_block_initialized) continue;
    m.state &= ~MEAS_STATE_STOP_REQ;
    m.records_stored = m.lists_started = m.start_answers = m.start_errors = 0;
    m.data_started = m.cond_stopped = m.cond_started = m.fifocond_stopped = m.fifocond_started = 0;
    m.tele_stopped = m.tele_started = m.sb_blocks = m.lap_blocks = 0;
    m.condition_values = 0;
    // With a start mask the measurement begins held, and the condition check releases it. Without
    // one it counts as started at once, which the two global flags show for the logging
    // measurements.
    if (m.start_mask != 0) m.condition_state |= MEAS_COND_HELD;
    else m.condition_state &= static_cast<uint16_t>(~MEAS_COND_HELD);
    if (m.start_mask == 0 && t == MEAS_TYPE_LOG1) meas_globcond_m01 = 1;
    if (m.start_mask == 0 && t == MEAS_TYPE_LOG2) meas_globcond_m03 = 1;
    const MEASConfiguration* k = m.configuration;
    // Data blocks come first in the array and condition blocks after them, so the sum of both
    // counts covers all of them.
    for (int j = 0; j < k->num_blocks + k->num_conditions; j++) {
      Mblk* b = &m.blocks[j];
      if (MEAS_APP_DEBUG == 1) block_message(LOG19_DEBUG, "<meas_app_measstart> blockstart:", b);
      meas_app_add2pidlist(b, b->pid);
      (void)meas_app_blockstart(b);
    }
    if (t == MEAS_TYPE_TELE) (void)tele_app_start(k);
    m.state |= MEAS_STATE_STARTED;
    m.first_timestamp = 0;
  }
  for (int t = 0; t < MEAS_TYPES; t++) {
    if (meas[t].gateway_client == nullptr || (t == MEAS_TYPE_TELE && telemetry_block_initialized)) continue;
    gw_start_all(meas[t].gateway_client);
    (void)meas_led_set_status(LED_LISTS_STARTED);
  }
  telemetry_block_initialized = 1;
}

// Gives back what the start callback and the block start set up. Returns 0 if the block never got
// its first answer, 0xFFFF after a full stop. The list is killed first, before the storage its
// callback writes to is released.
uint32_t meas_app_blockstop(Mblk* b) {
  if (b->state & MBLK_ST_LIST_SETUP) {
    (void)gw_kill_list(b->list_handle);
    b->list_handle = 0;
    b->state &= static_cast<uint16_t>(~MBLK_ST_LIST_SETUP);
  }
  // Other kinds get their storage and list position at the first answer, so without it there is
  // nothing more to undo. A COND block is linked and given its buffer at block start and must pass
  // on.
  if (!(b->kind & MBLK_KIND_COND) && !(b->state & MBLK_ST_FIRST_ANSWER)) {
    syslogx(LOG19_ERR, "<meas_app_blockstop> blockstop RETURNED!: m0%d PID: 0x%X, Type: %s, BLK #%d, Ch #%u, Raster: %s, blk_setup %d",
            b->measType + 1, b->pid, meas_app_kindname(b), blk_no(b),
            b->blkinfo != nullptr ? static_cast<unsigned>(b->blkinfo->channels) : 0u, convraster2ascii(raster_of(b)),
            (b->state & MBLK_ST_FIRST_ANSWER) ? 1 : 0);
    return 0;
  }
  Measurement_t* m = b->measurement;
  b->state = 0;
  if (b->kind & (MBLK_KIND_DATA | MBLK_KIND_SB)) {
    // A status-block block holds a data FIFO too: it is given back like a data block's.
    if (b->data_fifo != MBLK_NO_DATA_FIFO) (void)fifo_data_release(b->data_fifo);
    b->data_fifo = MBLK_NO_DATA_FIFO;
  }
  if (b->kind & MBLK_KIND_FIFOCOND) {
    if (b->cond_fifo_in_use != MBLK_NO_COND_FIFO) (void)fifo_condition_release(b->cond_fifo_in_use);
    b->cond_fifo_in_use = MBLK_NO_COND_FIFO;
  }
  if (b->kind & MBLK_KIND_SB) {
    sb_per_buffer_release(b->sb_buffer);
    b->sb_buffer = nullptr;
    b->lap_state = 0;
    // Takes back the count made at the first answer; the raster chooses the same counter as there.
    uint32_t& count = raster_of(b) == RLAP_SB ? m->sb_blocks : m->lap_blocks;
    if (count > 0) count--;
  }
  if (b->kind & MBLK_KIND_COND) {
    b->cond_state = 128;
    b->cycles = 0;
    buffer_release(b->cond_buffer);
    b->cond_buffer = nullptr;
  }
  if (b->kind & MBLK_KIND_TELE) {
    b->tele_valid = 0;
    buffer_release(b->tele_buffer);
    b->tele_buffer = nullptr;
  }
  if (b->kind & MBLK_KIND_COND) {
    const bool taken = take(m->lockCondSem, "meas_app_blockstop()", b);
    unlink(meas_app_condlist[b->measType], b);
    give(m->lockCondSem, taken);
  } else if (!(b->kind & MBLK_KIND_TELE)) {
    const bool taken = take(m->lockDataSem, "meas_app_blockstop()", b);
    if (b->kind & MBLK_KIND_FIFOCOND) unlink(meas_app_blkcondlist[b->measType], b);
    else unlink(meas_app_measlist[raster_of(b)], b);
    give(m->lockDataSem, taken);
  }
  block_message(LOG19_DEBUG, "<meas_app_blockstop> blockstop:", b);
  meas_app_close_file(b, 1);
  // The last normal block to stop frees the lap blocks from their stop request; when no lap block
  // is left either, the shared state is reset.
  if (normal_lists_empty()) {
    if (!lists_empty(RLAP, 13)) release_lap_blocks(nullptr);
    else all_lists_stopped(false);
  }
  return 0xFFFF;
}

// Stops conditions at once but lets running data blocks drain, so the stop may not be finished on
// return: meas_app_blkstopreq stays 1 while blocks remain linked. With keepTele the telemetry
// measurement is left out of every step.
void meas_app_measstop(int keepTele) {
  keep_tele_flag = keepTele != 0;
  meas_app_pidlist_delete(keep_tele_flag);
  for (int t = 0; t < MEAS_TYPES; t++) {
    Measurement_t& m = meas[t];
    if ((keep_tele_flag && t == MEAS_TYPE_TELE) || !(m.condition_state & MEAS_COND_CREATED)) continue;
    m.lists_started = m.start_answers = m.start_errors = 0;
    for (Mblk* b = meas_app_condlist[t]; b != nullptr;) {
      // Fetched first, because the block stop clears the links.
      Mblk* next = b->next;
      (void)meas_app_blockstop(b);
      m.cond_stopped++;
      b = next;
    }
  }
  for (int r = MEAS_RASTERS - 1; r >= 0; r--) {
    for (Mblk* b = meas_app_measlist[r]; b != nullptr;) {
      Mblk* next = b->next;
      if (covered_by_stop(b)) {
        // An offline or refused block delivers nothing to wait for, so it is stopped here. Lap
        // blocks are the exception: they may still hold lap data and get a stop request instead.
        if (b->state & (MBLK_ST_OFFLINE | MBLK_ST_START_REFUSED)) {
          if (b->kind & MBLK_KIND_SB) {
            b->lap_state |= 0x02;
            b->measurement->state |= MEAS_STATE_STOP_REQ;
          } else {
            (void)meas_app_blockstop(b);
          }
        } else {
          // Speed 0 ends new records while the block stays linked with its FIFO, so those already
          // queued can still be read.
          if (meas_app_set_blockspeed(b, 0) != 1)
            syslogx(LOG19_WARN, "m0%d, BLK#%d failed to stop data blk, before killing. PID %X, Raster %d", b->measType + 1,
                    blk_no(b), b->pid, b->blkinfo != nullptr ? static_cast<int>(b->blkinfo->raster) : -1);
          if (b->kind & MBLK_KIND_SB) b->lap_state |= 0x02;
          b->measurement->state |= MEAS_STATE_STOP_REQ;
        }
      }
      b = next;
    }
  }
  for (int t = 0; t < MEAS_TYPES; t++) {
    if (keep_tele_flag && t == MEAS_TYPE_TELE) continue;
    for (Mblk* b = meas_app_blkcondlist[t]; b != nullptr;) {
      Mblk* next = b->next;
      (void)meas_app_blockstop(b);
      meas[t].fifocond_stopped++;
      b = next;
    }
  }
  // Also makes the condition check begin the next start from false, since it reloads its previous
  // state from these flags.
  meas_globcond_m01 = 0;
  meas_globcond_m03 = 0;
  Measurement_t& tm = meas[MEAS_TYPE_TELE];
  // Telemetry blocks are in no raster list, so they are found through the measurement's block
  // array.
  if (!keep_tele_flag && (tm.condition_state & MEAS_COND_CREATED)) {
    tele_app_stop();
    const MEASConfiguration* k = tm.configuration;
    for (int j = 0; j < k->num_blocks + k->num_conditions; j++) {
      Mblk* b = &tm.blocks[j];
      if (!(b->kind & MBLK_KIND_TELE)) continue;
      (void)meas_app_blockstop(b);
      tm.tele_stopped++;
    }
    tm.state &= ~MEAS_STATE_STARTED;
  }
  if (!normal_lists_empty()) {
    meas_app_blkstopreq = 1;
  } else if (!lists_empty(RLAP, 13)) {
    // Only lap blocks are left, so there is no normal block whose stop could release them later;
    // it has to be done here.
    release_lap_blocks(covered_by_stop);
    meas_app_blkstopreq = 1;
    syslogx(3, "meas_app_measstop RETURN all_special_blk_stopped, blkstopreq!!");
  } else {
    all_lists_stopped(keep_tele_flag);
  }
}

int meas_app_fastmeasstop() {
  MeasAppStore_closeAllFilesFast();
  // Set before the request is cleared: the data callback drops records while either flag is set,
  // so there is no gap in which one could still be queued.
  powerdown = 1;
  meas_app_faststopreq = 0;
  return 1;
}
