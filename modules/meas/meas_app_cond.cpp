// Start conditions every 10 ms (pretrigger, held data blocks, test-bench counter reset) and the close time-out of lap-raster files.
#include "clock.h"
#include "lapoutfra.h"
#include "led.h"
#include "meas_app.h"
#include "meas_app_flags.h"
#include "meas_app_main.h"
#include "meas_app_pretrig.h"
#include "meas_app_store.h"
#include "raster.h"
#include "rtos.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tsyn.h"

namespace {
// Decides from the latest condition samples whether each measurement records, and closes
// lap-raster files left open after a lap change. Each check turns the samples into bits, compares
// them with the start mask and then either drives the pretrigger or switches the data blocks
// between speed 0 and 1. The samples come from the gateway's data callback through the block's
// cond_state and cond_buffer. The previous start state is shared with the start and stop code
// through meas_globcond_m01 and meas_globcond_m03.
constexpr int LOG_ERR = 147;
constexpr int LOG19_WARN = 156;
constexpr int LOG19_NOTICE = 158;
constexpr int LOG19_DEBUG = 159;
constexpr uint32_t COND_LOST_CYCLES = 201;         // 10 ms checks: about 2 s without an answer
constexpr uint64_t COND_LOST_PROCESS_S = 2;        // and never in the first 2 s of the process
constexpr int32_t COND_FUTURE_LIMIT = 1000;        // 100 ms in timestamp units
constexpr int32_t TIMEOUT_CLOSE_AGE = 10000;       // 1 s in timestamp units
constexpr uint32_t LED_NOT_HELD = 0x10000;

uint8_t g_prev_start[MEAS_TYPES];  // last start condition (mirrored in meas_globcond_m01/_m03)
uint8_t g_prev_testbench = 0;

// Most significant byte first: 01 02 gives 258. Sizes above 4 would shift the leading bytes out.
uint32_t be_value(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; i++) v = v << 8 | p[i];
  return v;
}

bool process_ran_2s() { return tickGet() >= COND_LOST_PROCESS_S * static_cast<uint64_t>(sysClkRateGet()); }

// The value of one COND block: 1 true, 0 false, -1 none this time (the bit stays as it is).
int condition_value(Mblk* b, tsyn_timestamp_t now) {
  // Read once, so that all tests below judge the same state even if the callback changes it
  // meanwhile.
  const uint8_t st = b->cond_state;
  if (st == 128) return -1;
  // A condition in error keeps its last bit for 200 checks and counts as true from the 201st, so a
  // lost sender leads to recording, not to a measurement held for good. The counter stops at the
  // limit, and a new sample sets it back to 0.
  if (st == 255) {
    if (powerdown) return -1;
    if (b->cycles < COND_LOST_CYCLES) b->cycles++;
    return b->cycles >= COND_LOST_CYCLES && process_ran_2s() ? 1 : -1;
  }
  if (st == 0 || st > 127 || b->cond_buffer == nullptr) return -1;
  // Cleared before the buffer is read: a sample that arrives during the evaluation sets 1 again
  // and is judged at the next check.
  b->cond_state = 0;
  const tsyn_timestamp_t ts = be_value(b->cond_buffer, MEAS_TIMESTAMP_BYTES);
  // The signed difference survives the wrap of the 32-bit time: ts 5 against now 0xFFFFFFF0 gives
  // 21, which is accepted. Only samples more than 1000 units ahead are rejected; old ones pass.
  if (static_cast<int32_t>(ts - now) > COND_FUTURE_LIMIT) {
    syslogx(LOG19_DEBUG, "meas_app_check_measconditions: Illegal condition timestamp! m0%d, BLK #%d, PID 0x%X, %u >> %u",
            b->measType + 1, b->blkinfo->block_number, b->pid, static_cast<unsigned>(ts), static_cast<unsigned>(now));
    return -1;
  }
  // Only the first channel decides, and it follows the timestamp in the record.
  const uint32_t size = b->blkinfo->sizes[0];
  if (size != 1 && size != 2 && size != 4) return -1;
  return be_value(b->cond_buffer + MEAS_TIMESTAMP_BYTES, size) != 0 ? 1 : 0;
}

void set_prev(int t, uint8_t v) {
  g_prev_start[t] = v;
  if (t == MEAS_TYPE_LOG1) meas_globcond_m01 = v;
  if (t == MEAS_TYPE_LOG2) meas_globcond_m03 = v;
}

// Every data block of the measurement (not status-block raster ones, not conditions) to speed.
void set_data_speed(Measurement_t& m, uint16_t speed) {
  const MEASConfiguration* k = m.configuration;
  for (int j = 0; j < k->num_blocks; j++) {
    Mblk* b = &m.blocks[j];
    // Status-block raster blocks keep running whatever the condition says, and a block without a
    // list has no valid handle to set a speed on.
    if (b->blkinfo->raster == RLAP_SB || !(b->state & MBLK_ST_LIST_SETUP)) continue;
    const int n = b->blkinfo->block_number;
    if (meas_app_set_blockspeed(b, speed) == 1)
      syslogx(LOG19_DEBUG, speed ? "m0%d, BLK #%d started" : "m0%d, BLK #%d stopped", b->measType + 1, n);
    else
      syslogx(LOG19_WARN, speed ? "m0%d, BLK#%d start returned error." : "m0%d, BLK#%d stop returned error.",
              b->measType + 1, n);
  }
}

// Measurements without a start mask are left alone, as they already run. If the lock fails, the
// whole check is skipped and the old state stays.
void check_measurement(int t, tsyn_timestamp_t now) {
  Measurement_t& m = meas[t];
  if (!(m.condition_state & MEAS_COND_CREATED) || m.configuration == nullptr || m.start_mask == 0) return;
  if (meas_app_condlist[t] == nullptr) return;
  if (m.lockCondSem == nullptr || semTake(m.lockCondSem, WAIT_FOREVER) != OK) {
    syslogx(LOG_ERR, "meas_app_check_measconditions() semTake failed errno %X", static_cast<unsigned>(errnoGet()));
    return;
  }
  for (Mblk* b = meas_app_condlist[t]; b != nullptr; b = b->next) {
    const int v = condition_value(b, now);
    if (v == 1) m.condition_values |= b->cond_bit;
    else if (v == 0) m.condition_values &= ~b->cond_bit;
  }
  (void)semGive(m.lockCondSem);

  // One matching bit is enough: mask 0110 with values 0100 starts. Bits without a new sample still
  // hold their earlier value.
  const uint8_t start = (m.condition_values & m.start_mask) != 0 ? 1 : 0;
  if (start) m.condition_state |= MEAS_COND_TRUE;
  else m.condition_state &= static_cast<uint16_t>(~MEAS_COND_TRUE);
  const uint8_t prev = g_prev_start[t];
  set_prev(t, start);
  const bool pretrigger = t != MEAS_TYPE_TELE && m.configuration->PreTriggerTime > 0.0f;
  // With a pretrigger the data blocks run all the time, so only the edges matter: a rise triggers,
  // a fall arms again. The return keeps the speed switching below away from them.
  if (pretrigger) {
    if (!prev && start) {
      meas_app_PreTrigTrigger(m.pretrigger);
      m.condition_state &= static_cast<uint16_t>(~MEAS_COND_HELD);
    } else if (prev && !start) {
      meas_app_PreTrigArm(m.pretrigger);
      m.condition_state |= MEAS_COND_HELD;
    }
    return;
  }
  // Compares with the held flag rather than the previous state, so speeds are sent once per change
  // and a fresh start, which begins held, is released by the first true check.
  const bool held = (m.condition_state & MEAS_COND_HELD) != 0;
  if (start && held) {
    set_data_speed(m, 1);
    m.condition_state &= static_cast<uint16_t>(~MEAS_COND_HELD);
  } else if (!start && !held) {
    set_data_speed(m, 0);
    m.condition_state |= MEAS_COND_HELD;
  }
}

// Acts on a change from 0 to 1 only. The last input is stored before the mode is tested, so
// switching to mode 1 with the input already at 1 resets nothing.
void testbench_reset() {
  const uint8_t now = seram_active(OUTINGCTR_MODE_TESTBENCH_RESET);
  const uint8_t was = g_prev_testbench;
  g_prev_testbench = now;
  if (OUTINGCTR_MODE != 1 || was != 0 || now != 1) return;
  LapOutFraState_t pos{};
  LapOutFra_getState(&pos);
  syslogx(LOG19_NOTICE, "Testbenchmode, resetting counters from Lap/Out %d/%d to 1/1", pos.lap, pos.outing);
  LapOutFra_setLapOutCnt(1, 1, time_getTimestamp());
}
}  // namespace

void meas_app_conditions_reset() {
  for (int t = 0; t < MEAS_TYPES; t++) g_prev_start[t] = 0;
}

void meas_app_check_measconditions() {
  const tsyn_timestamp_t now = time_getTimestamp();
  for (int t = 0; t < MEAS_TYPES; t++) {
    // A stop cleared the kept state: the next start begins from false.
    if (t == MEAS_TYPE_LOG1) g_prev_start[t] = meas_globcond_m01;
    if (t == MEAS_TYPE_LOG2) g_prev_start[t] = meas_globcond_m03;
    check_measurement(t, now);
  }
  // Only the two logging measurements count; held telemetry does not affect the light.
  const bool held = (meas[MEAS_TYPE_LOG1].condition_state & MEAS_COND_HELD) ||
                    (meas[MEAS_TYPE_LOG2].condition_state & MEAS_COND_HELD);
  if (held) meas_led_clr_status(LED_NOT_HELD);
  else (void)meas_led_set_status(LED_NOT_HELD);
  testbench_reset();
}

// Closes files that began before the last lap change, once that change is more than 1 s old. A
// pending request puts the check off to a later call.
void meas_app_timeout_close(uint32_t list) {
  if (list != RLAP && list != RLAP_SB) return;
  if (meas_app_startreq || meas_app_stopreq || meas_app_reinitreq || meas_app_hstinitreq || meas_app_destroyreq ||
      meas_app_blkstopreq)
    return;
  const tsyn_timestamp_t now = time_getTimestamp();
  const tsyn_timestamp_t changed = LapOutFra_getTimeStamp();
  if (static_cast<int32_t>(now - changed) <= TIMEOUT_CLOSE_AGE) return;
  for (Mblk* b = meas_app_measlist[list]; b != nullptr;) {
    Mblk* next = b->next;
    const MeasAppStore_FileInfo_s* f = b->store.file;
    // A file whose start equals the last change belongs to the current lap and stays open; a start
    // of 0 is skipped too.
    if (f != nullptr && f->startTs != 0 && f->startTs != changed) {
      syslogx(LOG19_DEBUG, "meas_app_timeout_close pMblk #%d time %u", b->blkinfo->block_number,
              static_cast<unsigned>(now));
      meas_app_close_file(b, MAS_REASON_LAPTRIG);
    }
    b = next;
  }
}
