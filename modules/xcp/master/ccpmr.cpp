// CCP master: start-up, the 10 ms supervision, the receive callbacks and the DAQ task.
#include "ccpmr.h"

#include <cstring>
#include <new>

#include "can_drv.h"
#include "ccpmr_internal.h"
#include "errno_text.h"
#include "error_mgr.h"
#include "msgq.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "time_util.h"
#include "tsyn.h"

// Brings up the configured CCP instances, decides every 10 ms which of them should measure, and
// moves received CAN frames from the callbacks to tasks. ccpmr_10ms and ccpmr_RxHandler post to
// the queue of the instance's own task, while ccpmr_DaqHandler posts measurement frames to one
// queue shared by both instances, which daq_task empties into the value store. The parties meet in
// ccpmr_status and the atomic fields of the handle. ccpmr_ini has to run first, because the 10 ms
// function skips an instance without a handle.
ccpmr_handle_t* ccpmr_handle[CCPMR_INSTANCES];

namespace {
MSG_Q_ID g_daq_q = nullptr;
TASK_ID g_daq_task = TASK_ID_ERROR;

long daq_task(long, long, long, long, long, long, long, long, long, long) {
  ccpmr_daq_msg_t m;
  for (;;) {
    if (msgQReceive(g_daq_q, &m, sizeof m, WAIT_FOREVER) == ERROR) {
      SYSLOGX_LIMITED(ECUMR_LOG_ERR, "ccpmrDaqTask: _msgq_receive()");
      taskDelay(1);
      // Yields for one tick so that a lasting receive error cannot make this loop take all the
      // processor time.
      continue;
    }
    if (m.instance >= CCPMR_INSTANCES) continue;
    ecumr_inst_t& in = ccpmr_store::inst[m.instance];
    if (m.daq >= in.daq_count || m.len == 0 || m.len > CCPMR_CAN_BYTES) continue;
    ecumr_daq_t* d = &in.daqs[m.daq];
    // The cast makes the subtraction wrap within one byte: first PID 250 and frame PID 2 give ODT
    // 8. The PID itself is not payload, hence frame + 1 and len - 1 below.
    uint32_t odt = static_cast<uint8_t>(m.frame[0] - d->first_pid.load(std::memory_order_relaxed));
    ccpmr_store::receive_odt(d, odt, m.ts, m.frame + 1, m.len - 1u);
  }
  return 0;
}

// Runs once per configured instance, but only the first call creates anything. The queue must
// exist before the spawn, since the task reads g_daq_q at once.
int daq_task_create() {
  if (g_daq_task != TASK_ID_ERROR) return 0;
  g_daq_q = msgQCreate(CCPMR_QUEUE_MSGS, sizeof(ccpmr_daq_msg_t), MSG_Q_FIFO);
  if (g_daq_q == nullptr) {
    syslogx(ECUMR_LOG_ERR, "ccpmrDaqTask: _msgq_open()!");
    return -1;
  }
  g_daq_task = taskSpawn("T_cmrDaq", CCPMR_TASK_PRIORITY, VX_FP_TASK, CCPMR_TASK_STACK, daq_task, 0);
  if (g_daq_task == TASK_ID_ERROR) {
    syslogx(ECUMR_LOG_ERR, "ccpmrDaqTaskCreate(): create failed");
    return -1;
  }
  return 0;
}

// The result is false in every case, so the callers' conditional always yields -1 and start-up
// ends there.
bool bind_failed(uint32_t intf, const char* text) {
  syslogx(ECUMR_LOG_ERR, "%s", text);
  (void)error_mgr_set(CAN_ERR_PATH_CAN01 + (intf > 0 ? 1 : 0), CAN_ERR_TYPE_RXID_EXHAUSTED, 0);
  return false;
}

uint8_t can_format(uint32_t configured) { return can_id_extended(configured) ? CAN_FORMAT_EXT_RX : CAN_FORMAT_STD; }

int64_t appl_ms() {
  timespec t;
  clock_appltime(&t);
  return timespec_to_ms(t);
}

// Whether the instance is to be measured now (step 2 of the 10 ms function).
bool wanted(uint32_t i) {
  if (CfgMat_CcpMr_ACTIVE[i] == 0) return false;
  int64_t ms = appl_ms();
  // The delay itself is still excluded: with 500 configured, the instance is wanted from 501 ms
  // on.
  if (ms <= CfgMat_CcpMr_STARTDELAY[i]) return false;
  ecumr_cond_t* c = ccpmr_store::conds[i];
  if (c[0].configured && ms < ECUMR_START_COND_HOLD_MS) return false;
  // Each flag is loaded with acquire ahead of its value, so the value is not read before the flag
  // that vouches for it.
  bool v1 = c[0].valid.load(std::memory_order_acquire) != 0, v2 = c[1].valid.load(std::memory_order_acquire) != 0;
  if (!v1 && !v2) return true;
  int r1 = v1 ? calc_cond(c[0].value.load(), c[0].width, CfgMat_CcpMr_Cond1_Val[i], CfgMat_CcpMr_Cond1_Op[i]) : 0;
  int r2 = v2 ? calc_cond(c[1].value.load(), c[1].width, CfgMat_CcpMr_Cond2_Val[i], CfgMat_CcpMr_Cond2_Op[i]) : 0;
  if (v1 && v2) {
    switch (CfgMat_CcpMr_CondComb_Op[i]) {
      case 0: return r1 && r2;
      case 1: return r1 || r2;
      // Both results are reduced to true or false first, so two different nonzero results count as
      // equal.
      case 2: return (r1 != 0) != (r2 != 0);
      default: return r1 != 0;
    }
  }
  // Just one condition has a value here, and it decides alone, whatever the combination operator
  // says.
  return v1 ? r1 != 0 : r2 != 0;
}

// Does not wait on a full queue, as that would hold up the 10 ms raster. A lost start or a stop
// for an unwanted instance is posted again on the next call, because the status has not changed.
void request(ccpmr_handle_t* h, uint32_t tag) {
  ccpmr_msg_t m{static_cast<uint16_t>(tag), 0, {}};
  if (msgQSend(h->q, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    h->queue_errors.fetch_add(1);
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "ccpmr_10ms(): _msgq_send() error: %s", errno_text(errnoGet()));
  }
}
} // namespace

// Pairs with the release store in ccpmr_status_set: whoever sees a new status also sees what was
// written before it.
uint8_t ccpmr_status_get(uint32_t i) { return __atomic_load_n(&ccpmr_status[i], __ATOMIC_ACQUIRE); }
void ccpmr_status_set(uint32_t i, uint8_t v) { __atomic_store_n(&ccpmr_status[i], v, __ATOMIC_RELEASE); }

int ccpmr_handler_ini(uint32_t i, uint32_t intf, uint32_t cro_id, uint32_t crm_id) {
  ccpmr_handle_t* h = ccpmr_handle[i];
  h->tx = canRegisterTxFunc(intf, can_format(cro_id), can_id_masked(cro_id), 0, 0);
  if (h->tx < 0) return bind_failed(intf, "CCPMR: cannot bind CCP CAN-ID(TX) ccp master") ? 0 : -1;
  if (canRegisterRxFunc(intf, can_format(crm_id), can_id_masked(crm_id), ccpmr_RxHandler, h) != 0)
    return bind_failed(intf, "CCPMR: cannot bind CCP CAN-ID(RX) ccp master") ? 0 : -1;
  // Must come before the loop below, which takes the identifiers from the DAQ records and hands
  // their addresses to the driver as callback context.
  if (ccpmr_store::daq_setup(i, ECUMR_ODT_CAN, UseBytesOnlyDaq[i] != 0, CfgMat_CcpMr_OdtElemIdx) != 0) return -1;
  h->daqs = ccpmr_store::inst[i].daqs;
  h->daq_count = ccpmr_store::inst[i].daq_count;
  for (uint16_t k = 0; k < h->daq_count; k++) {
    uint32_t id = h->daqs[k].canid;
    if (canRegisterRxFunc(intf, can_format(id), can_id_masked(id), ccpmr_DaqHandler, &h->daqs[k]) != 0)
      return bind_failed(intf, "CCPMR: cannot bind CCP CAN-ID(DAQ-RX)") ? 0 : -1;
  }
  return 0;
}

int ccpmr_ini() {
  ccpmr_data_ini();
  for (uint32_t i = 0; i < CCPMR_INSTANCES; i++) {
    ccpmr_status_set(i, 0);
    uint8_t intf = CfgMat_CcpMr_CANINT[i];
    if (intf == ECUMR_NO_INSTANCE) continue;
    if (daq_task_create() != 0) return -1;
    // Needed before ccpmr_handler_ini, which passes it on to the DAQ set-up.
    UseBytesOnlyDaq[i] = (CfgMat_CcpMr_MODE[i] & CCPMR_MODE_BYTES_ONLY) != 0;
    auto* h = new (std::nothrow) ccpmr_handle_t();
    if (h == nullptr) {
      syslogx(ECUMR_LOG_ERR, "CCPMR: cannot alloc memory for ccp master");
      return -1;
    }
    h->instance = static_cast<uint8_t>(i);
    h->intf = intf;
    h->station = CfgMat_CcpMr_STATIONADDRESS[i];
    h->mode = CfgMat_CcpMr_MODE[i];
    h->big_endian = CfgMat_CcpMr_BIGENDIAN[i] != 0;
    // Entered before the next two calls because both look the handle up here. The CRM callback is
    // registered before the task has its queue; status 0 makes it drop frames until then.
    ccpmr_handle[i] = h;
    if (ccpmr_handler_ini(i, intf, CfgMat_CcpMr_CMD_CANID[i], CfgMat_CcpMr_CMDRET_CANID[i]) != 0) return -1;
    if (ccpmrTaskCreate(i) != 0) return -1;
    // Releases the instance to ccpmr_10ms, so only after its callbacks and task exist.
    ccpmr_store::inst[i].present.store(true);
    syslogx(ECUMR_LOG_INFO, "CCPMR: starting instance %d, %d DAQs.", static_cast<int>(i), h->daq_count);
    ccpmr_status_set(i, CCPMR_ST_READY);
  }
  meas_man_ecu_masters[MM_ECU_CCPMR].store(&ccpmr_store::master_ops, std::memory_order_release);
  ccpmr_meas_ini();
  return 0;
}

void ccpmr_10ms() {
  for (uint32_t i = 0; i < CCPMR_INSTANCES; i++) {
    ccpmr_handle_t* h = ccpmr_handle[i];
    if (h == nullptr || !ccpmr_store::inst[i].present.load()) continue;
    uint8_t st = ccpmr_status_get(i);
    if (st == CCPMR_ST_ERROR) {
      // With a limit of 100, 99 calls end here; the 100th sets status 0 and carries on, so a start
      // can be requested in the same call.
      if (++h->err_wait < CCPMR_ERROR_WAIT_TICKS) continue;
      h->err_wait = 0;
      ccpmr_status_set(i, CCPMR_ST_IDLE);
      st = CCPMR_ST_IDLE;
    }
    bool want = wanted(i);
    bool check = false, watchdog_stop = false;
    if (st == CCPMR_ST_RUNNING && h->state.load() == 3 && (h->mode & CCPMR_MODE_KEEPALIVE)) {
      if (++h->keepalive >= CCPMR_KEEPALIVE_TICKS) {
        h->keepalive = 0;
        check = true;
      }
      // Counts only if the keep-alive bit is set as well. The stop comes on the 101st call in a
      // row without an accepted DTO. If the instance is still wanted, this works as a restart: the
      // stop ends in status 3, from which a start is requested.
      if ((h->mode & CCPMR_MODE_WATCHDOG) && h->watchdog.fetch_add(1) + 1 > CCPMR_WATCHDOG_TICKS) {
        h->watchdog.store(0);
        watchdog_stop = true;
      }
    } else {
      h->keepalive = 0;
      h->watchdog.store(0);
    }
    // At most one request goes out per call, with start and stop ahead of a status check.
    if (want && (st == CCPMR_ST_IDLE || st == CCPMR_ST_READY))
      request(h, CCPMR_TAG_START);
    else if ((!want && st == CCPMR_ST_RUNNING) || watchdog_stop)
      request(h, CCPMR_TAG_STOP);
    else if (check)
      request(h, CCPMR_TAG_CHECK);
  }
  ccpmr_data_10ms();
}

int ccpmr_RxHandler(void* context, uint32_t, uint8_t, uint32_t dlc, const uint8_t* data) {
  auto* h = static_cast<ccpmr_handle_t*>(context);
  if (h == nullptr) return 0;
  uint8_t st = ccpmr_status_get(h->instance);
  // Lets statuses 2 to 5 pass; in idle and error nobody expects an answer.
  if (st < CCPMR_ST_STOPPING || st > CCPMR_ST_RUNNING) return 0;
  // The length is tested first so that data[0] is read only from a frame that has bytes.
  if (canDLC2length(dlc) == 0 || (data[0] != CCP_CRM_PID && data[0] != CCP_EVENT_PID)) return 0;
  h->frames.fetch_add(1);
  uint32_t len = canDLC2length(dlc);
  if (len > CCPMR_CAN_BYTES) len = CCPMR_CAN_BYTES;
  ccpmr_msg_t m{CCPMR_TAG_CRM, static_cast<uint16_t>(len), {}};
  std::memcpy(m.frame, data, len);
  if (msgQSend(h->q, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    h->queue_errors.fetch_add(1);
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "ccpmr_RxHandler(): _msgq_send() error: %s", errno_text(errnoGet()));
  }
  return 0;
}

int ccpmr_DaqHandler(void* context, uint32_t, uint8_t, uint32_t dlc, const uint8_t* data) {
  auto* d = static_cast<ecumr_daq_t*>(context);
  if (d == nullptr) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "CCPMR: received ODT with NULL handle");
    return 0;
  }
  ccpmr_handle_t* h = ccpmr_handle[d->instance];
  // DTOs that arrive while further lists are still being started are dropped here, since status 5
  // is set only after the last start.
  if (h == nullptr || ccpmr_status_get(d->instance) != CCPMR_ST_RUNNING || d->running.load() == 0) return 0;
  uint32_t len = canDLC2length(dlc);
  uint8_t first = d->first_pid.load(std::memory_order_relaxed);
  uint32_t odt = static_cast<uint8_t>(data[0] - first);
  // With first PID 10 and 3 ODTs, PIDs 10 to 12 pass; PID 9 wraps to 255 and is refused. Only
  // frames that pass reset the watchdog.
  if (len == 0 || odt >= d->odts_used.load(std::memory_order_relaxed)) return 0;
  h->watchdog.store(0);
  ccpmr_daq_msg_t m{};
  m.instance = d->instance;
  m.daq = static_cast<uint8_t>(d - h->daqs);
  m.len = static_cast<uint8_t>(len < CCPMR_CAN_BYTES ? len : CCPMR_CAN_BYTES);
  // Taken in the callback, so time spent in the queue does not shift it. Only ODT 0 carries the
  // cycle's time, the others carry 0.
  m.ts = odt == 0 ? time_getTimestamp() : 0;
  std::memcpy(m.frame, data, m.len);
  if (msgQSend(g_daq_q, &m, sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK)
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "ccpmr_DaqHandler(): _msgq_send()!");
  return 0;
}

uint32_t ccpmr_frames(uint32_t i) { return i < CCPMR_INSTANCES && ccpmr_handle[i] ? ccpmr_handle[i]->frames.load() : 0; }
uint32_t ccpmr_queue_errors(uint32_t i) {
  return i < CCPMR_INSTANCES && ccpmr_handle[i] ? ccpmr_handle[i]->queue_errors.load() : 0;
}
uint8_t ccpmr_state(uint32_t i) { return i < CCPMR_INSTANCES && ccpmr_handle[i] ? ccpmr_handle[i]->state.load() : 0; }
