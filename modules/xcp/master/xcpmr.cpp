// XCP master: start-up of the instances with their transports and DAQs, and the 10 ms supervision.
#include <new>

#include "errno_text.h"
#include "msgq.h"
#include "syslog.h"
#include "time_util.h"
#include "xcpmr_internal.h"

xcpmr_handle_t* xcpmr_handle[XCPMR_INSTANCES];

namespace {
int64_t appl_ms() {
  timespec t;
  clock_appltime(&t);
  return timespec_to_ms(t);
}

bool wanted(uint32_t i) {
  if (CfgMat_XcpMr_ACTIVE[i] == 0) return false;
  int64_t ms = appl_ms();
  if (ms <= CfgMat_XcpMr_STARTDELAY[i]) return false;
  ecumr_cond_t& c = xcpmr_store::conds[i][0];
  // A configured condition holds the start back for this time even if its value has already
  // arrived.
  if (c.configured && ms < ECUMR_START_COND_HOLD_MS) return false;
  // With no valid value, because there is no condition or the gateway has stopped delivering, the
  // instance may start.
  if (!c.valid.load(std::memory_order_acquire)) return true;
  return calc_cond(c.value.load(), c.width, CfgMat_XcpMr_Cond_Val[i], CfgMat_XcpMr_Cond_Op[i]) != 0;
}

void request(xcpmr_handle_t* h, uint16_t tag) {
  xcpmr_msg_t m{tag, 0, {}};
  // The 10 ms supervision must not block on a full queue, so a message that does not fit is
  // counted and dropped. START is asked for again on later ticks while the instance is wanted and
  // still idle or ready.
  if (msgQSend(h->q, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    h->queue_errors.fetch_add(1);
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "xcpmr_10ms(): _msgq_send() error: %s", errno_text(errnoGet()));
  }
}
} // namespace

uint8_t xcpmr_status_get(uint32_t i) { return __atomic_load_n(&xcpmr_status[i], __ATOMIC_ACQUIRE); }
void xcpmr_status_set(uint32_t i, uint8_t v) { __atomic_store_n(&xcpmr_status[i], v, __ATOMIC_RELEASE); }

// Needs xcpmr_handle[i] to be set. The transport comes up before the DAQ records are made, and the
// CAN set-up of each DAQ comes last because it is handed the finished record with its final list
// number.
int xcpmr_handler_ini(uint32_t i) {
  xcpmr_handle_t* h = xcpmr_handle[i];
  h->state.store(0);
  xcpmr_status_set(i, XCPMR_ST_IDLE);
  h->watchdog.store(0);
  h->big_endian = CfgMat_XcpMr_BIGENDIAN[i] != 0;
  for (auto& e : h->pid_map) e.store(XCP_PID_NONE << 8);
  if (h->tl != XCPMR_TL_CAN) {
    if (xcpmr_TimestampInit(i) != 0) {
      syslogx(ECUMR_LOG_ERR, "xcpmr_handler_ini: init timestamp support");
      return -1;
    }
    // A timestamp of 1 or 2 bytes wraps within seconds: its cycles are stamped on reception.
    h->ts_used = h->ts_size != 0;
  }
  if (h->tl == XCPMR_TL_CAN ? xcpmr_CanInit(i) != 0
                            : xcpmr_UdpInit(i, CfgMat_XcpMr_UDP_ADDRESS[i], CfgMat_XcpMr_UDP_PORT[i]) != 0) {
    syslogx(ECUMR_LOG_ERR, h->tl == XCPMR_TL_CAN ? "xcpmr_handler_ini: init transport layer CAN"
                                                 : "xcpmr_handler_ini: init transport layer UDP");
    return -1;
  }
  if (xcpmr_store::daq_setup(i, h->tl == XCPMR_TL_CAN ? ECUMR_ODT_CAN : ECUMR_ODT_UDP, false, nullptr) != 0) return -1;
  h->daqs = xcpmr_store::inst[i].daqs;
  h->daq_count = xcpmr_store::inst[i].daq_count;
  // List numbers count only the DAQs with used ODTs, as the allocation does.
  h->daq_used = 0;
  // With three DAQs of which the second is empty, the first gets list number 0 and the third 1,
  // and list_daq holds 0, 2 to lead back from list number to record. The empty one keeps the
  // number daq_setup gave it.
  for (uint16_t k = 0; k < h->daq_count; k++) {
    if (h->daqs[k].odts_packed == 0) continue;
    h->daqs[k].list_no = h->daq_used;
    h->list_daq[h->daq_used++] = k;
  }
  if (h->tl == XCPMR_TL_CAN)
    for (uint16_t k = 0; k < h->daq_count; k++)
      if (xcpmr_CanDaqInit(i, &h->daqs[k]) != 0) return -1;
  return 0;
}

int xcpmr_ini() {
  xcpmr_data_ini();
  for (uint32_t i = 0; i < XCPMR_INSTANCES; i++) {
    xcpmr_status_set(i, XCPMR_ST_IDLE);
    __atomic_store_n(&xcpmr_timestamp[i], uint8_t{0}, __ATOMIC_RELAXED);
    // An ACTIVE value of 0 still builds the instance and its tasks; wanted() then keeps it from
    // starting.
    if (CfgMat_XcpMr_ACTIVE[i] == ECUMR_NO_INSTANCE) continue;
    auto* h = new (std::nothrow) xcpmr_handle_t();
    if (h == nullptr) {
      syslogx(ECUMR_LOG_ERR, "XCPMR: cannot alloc memory for xcp master");
      return -1;
    }
    h->instance = static_cast<uint8_t>(i);
    h->tl = CfgMat_XcpMr_TransportLayer[i] == XCPMR_TL_CAN ? XCPMR_TL_CAN : 0;
    h->clock_ctr = XCPMR_CLOCK_START;
    // Entered before the set-up, because xcpmr_handler_ini reads the handle from this table.
    xcpmr_handle[i] = h;
    // A failed set-up costs only this instance: present stays false, so xcpmr_10ms passes it over,
    // and the loop goes on. A task that cannot be made ends the whole start-up instead.
    if (xcpmr_handler_ini(i) != 0) {
      xcpmr_status_set(i, XCPMR_ST_SETUP_FAILED);
      continue;
    }
    if (xcpmrDaqTaskCreate() != 0 || xcpmrTaskCreate(i) != 0 ||
        (h->tl != XCPMR_TL_CAN && xcpmrTplRxTaskCreate(i) != 0)) {
      xcpmr_status_set(i, XCPMR_ST_ERROR);
      return -1;
    }
    // Set only after the records and tasks exist, since get_daq_handle_by_index and xcpmr_10ms use
    // the instance as soon as they see it.
    xcpmr_store::inst[i].present.store(true);
    syslogx(ECUMR_LOG_INFO, "XCPMR: starting instance %d, %d DAQs.", static_cast<int>(i), h->daq_count);
    xcpmr_status_set(i, XCPMR_ST_READY);
  }
  meas_man_ecu_masters[MM_ECU_XCPMR].store(&xcpmr_store::master_ops, std::memory_order_release);
  xcpmr_meas_ini();
  return 0;
}

void xcpmr_10ms() {
  for (uint32_t i = 0; i < XCPMR_INSTANCES; i++) {
    xcpmr_handle_t* h = xcpmr_handle[i];
    if (h == nullptr || !xcpmr_store::inst[i].present.load()) continue;
    uint8_t st = xcpmr_status_get(i);
    if (st == XCPMR_ST_SETUP_FAILED) continue;
    if (st == XCPMR_ST_ERROR) {
      // An instance in error rests for XCPMR_ERROR_WAIT_TICKS calls, then turns idle and can be
      // asked to start in the same call.
      if (++h->err_wait < XCPMR_ERROR_WAIT_TICKS) continue;
      h->err_wait = 0;
      xcpmr_status_set(i, XCPMR_ST_IDLE);
      st = XCPMR_ST_IDLE;
    }
    bool want = wanted(i);
    bool status = false, clock = false, watchdog_stop = false;
    if (st == XCPMR_ST_RUNNING && h->state.load() == 2) {
      if (++h->keepalive >= XCPMR_KEEPALIVE_TICKS) status = true;
      if (h->ts_used && h->ts_size == 4 && ++h->clock_ctr >= XCPMR_CLOCK_TICKS) clock = true;
      // fetch_add returns the old count, so 1 is added to compare the new one. The stop must
      // exceed the limit, not just reach it.
      if (h->watchdog.fetch_add(1) + 1 > XCPMR_WATCHDOG_TICKS) {
        h->watchdog.store(0);
        watchdog_stop = true;
      }
    } else {
      h->keepalive = 0;
      h->watchdog.store(0);
      h->clock_ctr = XCPMR_CLOCK_START;
    }
    // At most one message goes out per instance and tick, in the order stop, start, clock, status.
    // A counter is cleared only when its message is chosen: if clock and status fall due together,
    // clock goes now and status on the next tick, because keepalive is still at its limit.
    if ((!want && st == XCPMR_ST_RUNNING) || watchdog_stop) {
      request(h, XCPMR_TAG_STOP);
    } else if (want && (st == XCPMR_ST_IDLE || st == XCPMR_ST_READY)) {
      request(h, XCPMR_TAG_START);
    } else if (clock) {
      h->clock_ctr = 0;
      request(h, XCPMR_TAG_CLOCK);
    } else if (status) {
      h->keepalive = 0;
      request(h, XCPMR_TAG_STATUS);
    }
  }
  xcpmr_data_10ms();
}

// These getters give 0 for a number out of range and for an instance without a handle, which a
// caller can't tell from a true 0.
uint32_t xcpmr_frames(uint32_t i) { return i < XCPMR_INSTANCES && xcpmr_handle[i] ? xcpmr_handle[i]->frames.load() : 0; }
uint32_t xcpmr_dtos(uint32_t i) { return i < XCPMR_INSTANCES && xcpmr_handle[i] ? xcpmr_handle[i]->dtos.load() : 0; }
uint8_t xcpmr_state(uint32_t i) { return i < XCPMR_INSTANCES && xcpmr_handle[i] ? xcpmr_handle[i]->state.load() : 0; }
uint32_t xcpmr_udp_dropped(uint32_t i) {
  if (i >= XCPMR_INSTANCES || xcpmr_handle[i] == nullptr) return 0;
  const xcpmr_udp_t& u = xcpmr_handle[i]->udp;
  // The three counters are read one after another, so the sum is not a snapshot of one moment.
  return u.runts.load() + u.foreign.load() + u.repeats.load();
}
