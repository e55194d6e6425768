// CCP master instance task: the command sequence that sets up and starts an ECU's DAQ lists, answers, time-outs and retries.
#include <cstdio>
#include <cstring>

#include "can_drv.h"
#include "ccpmr_internal.h"
#include "clock.h"
#include "ecumr_task.h"
#include "errno_text.h"
#include "msgq.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"

namespace {
// Runs one command sequence per instance: step sends the CRO of the current state, send notes the
// state to follow, and answer or timeout moves on through run until a command is outstanding or
// the sequence rests in state 3. A start goes from 0 through the optional 4 and 10, then 5, 6 and
// 7 for the DAQ lists and their channels, the optional 11, and 8 for the starts. Failures restart
// through state 1 or give up through state 2. All of this happens in the instance's task, so only
// the fields that callbacks and the 10 ms raster also use are atomic.
enum step_result { STEP_CHANGED, STEP_SENT, STEP_END };

// Multi-byte ECU fields in the ECU's byte order.
void put32(const ccpmr_handle_t* h, uint8_t* p, uint32_t v) {
  // For 0x12345678 the first byte is 0x12 with big_endian set and 0x78 without.
  for (int k = 0; k < 4; k++) p[k] = static_cast<uint8_t>(v >> (8 * (h->big_endian ? 3 - k : k)));
}
void put16(const ccpmr_handle_t* h, uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(h->big_endian ? v >> 8 : v);
  p[1] = static_cast<uint8_t>(h->big_endian ? v : v >> 8);
}

// Leaves the state as it is, so answer can still tell which command was sent. The counter wraps
// after 255 and must come back in the answer. A CRO lost on the bus shows only as a time-out.
step_result send(ccpmr_handle_t* h, uint8_t* cro, uint8_t next, bool expects_answer = true) {
  cro[1] = ++h->ctr;
  h->sent_cmd = cro[0];
  h->next_state = next;
  h->no_answer = !expects_answer;
  h->waiting = true;
  h->deadline = tickGet() + CCPMR_ANSWER_TICKS;
  canTxMsg(static_cast<uint32_t>(h->tx), CCPMR_CAN_BYTES, cro);
  return STEP_SENT;
}

void set_state(ccpmr_handle_t* h, uint8_t s) { h->state.store(s); }
ecumr_daq_t* cur(ccpmr_handle_t* h) { return &h->daqs[h->daq_idx]; }
bool bytes_only(const ccpmr_handle_t* h) { return (h->mode & CCPMR_MODE_BYTES_ONLY) != 0; }

// From here on ccpmr_DaqHandler drops the DTOs of these lists.
void clear_running(ccpmr_handle_t* h) {
  for (uint16_t k = 0; k < h->daq_count; k++) h->daqs[k].running.store(0);
}

// After the write phase: SET_S_STATUS (DAQ) with MODE bit 1, then the starts.
uint8_t end_of_writes(ccpmr_handle_t* h) {
  // The start phase walks the lists again from the first one.
  h->daq_idx = 0;
  return (h->mode & CCPMR_MODE_SET_STATUS) ? 11 : 8;
}
// The next DAQ's GET_DAQ_SIZE, or the end of the write phase.
uint8_t next_daq_write(ccpmr_handle_t* h) { return ++h->daq_idx < h->daq_count ? 5 : end_of_writes(h); }

// Advances the write cursor past the channel just written → the next state.
uint8_t advance_write(ccpmr_handle_t* h) {
  ecumr_daq_t* d = cur(h);
  const ecumr_elem_t& el = d->odts[d->cur_odt].elem[d->cur_elem];
  // In bytes-only mode each byte is written as an element of its own: a 4-byte channel passes
  // states 6 and 7 with byte_step 0, 1, 2 and 3 before the cursor moves on.
  if (bytes_only(h) && h->byte_step + 1u < el.size) {
    h->byte_step++;
    return 6;
  }
  h->byte_step = 0;
  d->cur_elem++;
  uint8_t used = d->odts_used.load();
  // A loop rather than a single test, so that ODTs without elements are skipped too.
  while (d->cur_odt < used && d->cur_elem >= d->odts[d->cur_odt].elem_count) {
    d->cur_odt++;
    d->cur_elem = 0;
  }
  return d->cur_odt < used ? 6 : next_daq_write(h);
}

// Carries out the current state once. STEP_CHANGED means nothing was sent and the new state can
// run at once; the other two results hand control back to the task's wait.
step_result step(ccpmr_handle_t* h) {
  uint8_t cro[CCPMR_CAN_BYTES] = {};
  switch (h->state.load()) {
    case 0:
      for (uint16_t k = 0; k < h->daq_count; k++) {
        h->daqs[k].cur_odt = h->daqs[k].cur_elem = 0;
        h->daqs[k].running.store(0);
      }
      h->daq_idx = 0;
      set_state(h, (h->mode & CCPMR_MODE_CONNECT) ? 4 : 5);
      return STEP_CHANGED;
    // Entry for a retry: an open session is closed first, then everything is set up anew from
    // state 0.
    case 1:
      if ((h->mode & CCPMR_MODE_CONNECT) == 0) {
        set_state(h, 0);
        return STEP_CHANGED;
      }
      cro[0] = CCP_DISCONNECT;
      cro[2] = 1;
      // The station address goes out low byte first whatever big_endian says, here and in CONNECT.
      cro[4] = static_cast<uint8_t>(h->station);
      cro[5] = static_cast<uint8_t>(h->station >> 8);
      return send(h, cro, 0, false);
    // Entry for a stop. Without CONNECT there is no session to close, so the stop is complete
    // without a command.
    case 2:
      if (h->mode & CCPMR_MODE_CONNECT) {
        set_state(h, 9);
        return STEP_CHANGED;
      }
      clear_running(h);
      ccpmr_status_set(h->instance, CCPMR_ST_READY);
      set_state(h, 3);
      return STEP_END;
    case 3:
      return STEP_END;
    case 4:
      cro[0] = CCP_CONNECT;
      cro[2] = static_cast<uint8_t>(h->station);
      cro[3] = static_cast<uint8_t>(h->station >> 8);
      return send(h, cro, (h->mode & CCPMR_MODE_SET_STATUS) ? 10 : 5);
    case 10:
      cro[0] = CCP_SET_S_STATUS;
      return send(h, cro, 5);
    case 11:
      cro[0] = CCP_SET_S_STATUS;
      cro[2] = CCP_SESSION_DAQ;
      return send(h, cro, 8);
    case 12:
      cro[0] = CCP_GET_S_STATUS;
      return send(h, cro, 3);
    case 5: {
      // Holds at once for an instance without DAQ lists, which then passes on to the end of the
      // write phase.
      if (h->daq_idx >= h->daq_count) {
        set_state(h, end_of_writes(h));
        return STEP_CHANGED;
      }
      ecumr_daq_t* d = cur(h);
      cro[0] = CCP_GET_DAQ_SIZE;
      cro[2] = d->daq_id;
      put32(h, cro + 4, d->canid);
      h->byte_step = 0;
      return send(h, cro, 6);
    }
    case 6: {
      ecumr_daq_t* d = cur(h);
      const ecumr_elem_t& el = d->odts[d->cur_odt].elem[d->cur_elem];
      cro[0] = CCP_SET_DAQ_PTR;
      cro[2] = d->daq_id;
      cro[3] = static_cast<uint8_t>(d->cur_odt);
      // For element number 2 and a 4-byte channel in bytes-only mode, this addresses elements 2,
      // 3, 4 and 5 in turn.
      cro[4] = static_cast<uint8_t>(CfgMat_CcpMr_OdtElemIdx[el.chan] + h->byte_step);
      return send(h, cro, 7);
    }
    case 7: {
      ecumr_daq_t* d = cur(h);
      const ecumr_elem_t& el = d->odts[d->cur_odt].elem[d->cur_elem];
      cro[0] = CCP_WRITE_DAQ;
      cro[2] = bytes_only(h) ? 1 : el.size;
      cro[3] = CfgMat_CcpMr_CHAN_ADEXTR[el.chan];
      put32(h, cro + 4, CfgMat_CcpMr_CHAN_ADR[el.chan] + h->byte_step);
      // Moves the cursor and byte_step, so the CRO has to be complete before this call. A failed
      // write needs no step back, because a retry begins again at state 0.
      uint8_t next = advance_write(h);
      return send(h, cro, next);
    }
    case 8: {
      if (h->daq_idx < h->daq_count && cur(h)->odts_used.load() > 0) {
        ecumr_daq_t* d = cur(h);
        cro[0] = CCP_START_STOP;
        cro[2] = 1;
        cro[3] = d->daq_id;
        // The number of the last ODT, not the count: 3 used ODTs give 2. The test above keeps 0
        // from wrapping to 255.
        cro[4] = static_cast<uint8_t>(d->odts_used.load() - 1);
        cro[5] = d->evt_chan;
        put16(h, cro + 6, d->presc);
        // Set before the command goes out, so the flag is up by the time the ECU sends its first
        // DTO.
        d->running.store(1);
        return send(h, cro, 8);
      }
      // Passes over a list without used ODTs and stays in state 8. If the last list is such a one,
      // the start ends here instead of in answer.
      if (++h->daq_idx < h->daq_count) return STEP_CHANGED;
      ccpmr_status_set(h->instance, CCPMR_ST_RUNNING);
      set_state(h, 3);
      return STEP_END;
    }
    case 9:
      clear_running(h);
      cro[0] = CCP_DISCONNECT;
      cro[2] = 1;
      cro[4] = static_cast<uint8_t>(h->station);
      cro[5] = static_cast<uint8_t>(h->station >> 8);
      return send(h, cro, 3, false);
    default:
      set_state(h, 2);
      return STEP_CHANGED;
  }
}

void run(ccpmr_handle_t* h) {
  h->waiting = false;
  // Bounds a chain of states that send nothing; 20 empty DAQ lists in a row still fit.
  for (int guard = 0; guard < 64; guard++)
    if (step(h) != STEP_CHANGED) return;
}

void failure(ccpmr_handle_t* h) {
  h->waiting = false;
  // With 2 retries, the first and second failure without a good answer between them restart the
  // sequence, and the third gives up.
  if (++h->retry > CCPMR_RETRIES) {
    ccpmr_status_set(h->instance, CCPMR_ST_ERROR);
    set_state(h, 2);
  } else {
    set_state(h, 1);
  }
  run(h);
}

// Reaching state 3 ends a stop: status 2 becomes 3.
void reach(ccpmr_handle_t* h, uint8_t s) {
  set_state(h, s);
  if (s == 3 && ccpmr_status_get(h->instance) == CCPMR_ST_STOPPING) ccpmr_status_set(h->instance, CCPMR_ST_READY);
}

void daq_size_answer(ccpmr_handle_t* h, const uint8_t* f) {
  ecumr_daq_t* d = cur(h);
  uint8_t cfg = CfgMat_CcpMr_DAQ_ODT_NUM[d->row], ecu = f[3];
  if (ecu != cfg) SYSLOGX_LIMITED(ECUMR_LOG_ERR, "CCPMR: number of ODT differ");
  d->odt_num = ecu < cfg ? ecu : cfg;
  // The smallest of three counts wins: with 10 ODTs configured, 4 in the ECU and 6 packed, 4 are
  // used and the channels in the last 2 are left out.
  uint8_t used = d->odts_packed < d->odt_num ? d->odts_packed : d->odt_num;
  if (used < d->odts_packed)
    SYSLOGX_LIMITED(ECUMR_LOG_WARN, "CCPMR: DAQ row %u has channels in %u ODTs, the ECU %u: the rest is not measured",
                    d->row, d->odts_packed, d->odt_num);
  d->odts_used.store(used);
  d->first_pid.store(f[4]);
  d->cur_odt = d->cur_elem = 0;
  // Nothing can be written for this list, so its pointer and write commands are skipped.
  if (d->odt_num == 0 || used == 0) {
    reach(h, next_daq_write(h));
    return;
  }
  reach(h, 6);
}

void answer(ccpmr_handle_t* h, const ccpmr_msg_t& m) {
  // A frame with no command outstanding (late, or after a DISCONNECT) changes nothing; an
  // event message leaves the answer's time-out running.
  if (!h->waiting || h->no_answer || m.len == 0 || m.frame[0] != CCP_CRM_PID) return;
  // daq_size_answer reads bytes 3 and 4 as well, so that answer needs 5 bytes.
  uint32_t need = h->sent_cmd == CCP_GET_DAQ_SIZE ? CCP_DAQ_SIZE_BYTES : CCP_CRM_BYTES;
  if (m.len < need) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "CCPMR: answer of %u bytes to command 0x%02X, %u expected", m.len, h->sent_cmd, need);
    failure(h);
    return;
  }
  // Refuses an error code and also an answer whose counter belongs to another command.
  if (m.frame[1] != 0 || m.frame[2] != h->ctr) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "CCPMR: got negative response");
    failure(h);
    return;
  }
  h->waiting = false;
  h->retry = 0; // failures count in a row
  uint8_t s = h->state.load();
  if (s == 1 || s > 12) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "CCPMR: state machine in the wood on receive");
    failure(h);
    return;
  }
  if (s == 2) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "CCPMR: receive returncode without command");
    failure(h);
    return;
  }
  if (s == 5) {
    daq_size_answer(h, m.frame);
  } else if (s == 3 || s == 12) {
    reach(h, 3);
  } else if (s == 8) {
    // The list just acknowledged is done. After the last one status 5 opens the way for DTOs.
    if (++h->daq_idx < h->daq_count) {
      set_state(h, 8);
    } else {
      ccpmr_status_set(h->instance, CCPMR_ST_RUNNING);
      set_state(h, 3);
    }
  } else {
    reach(h, h->next_state);
  }
  run(h);
}

void timeout(ccpmr_handle_t* h) {
  h->waiting = false;
  // The normal end of a DISCONNECT: its answer time is waited out and the sequence goes on to the
  // state noted by send.
  if (h->no_answer) {
    reach(h, h->next_state);
    run(h);
    return;
  }
  failure(h);
}

void handle(ccpmr_handle_t* h, const ccpmr_msg_t& m) {
  uint8_t st = ccpmr_status_get(h->instance);
  bool running = st == CCPMR_ST_STOPPING || st == CCPMR_ST_STARTING || st == CCPMR_ST_RUNNING;
  switch (m.tag) {
    case CCPMR_TAG_CRM:
      answer(h, m);
      break;
    case CCPMR_TAG_START:
      // ccpmr_10ms may have queued several starts before the status changed; the surplus ones end
      // here.
      if (running) break;
      set_state(h, 0);
      ccpmr_status_set(h->instance, CCPMR_ST_STARTING);
      h->retry = 0;
      run(h);
      break;
    case CCPMR_TAG_CHECK:
      // Only a resting sequence may be checked, otherwise the state of an outstanding command
      // would be overwritten. Status 5 stays, so DTOs are still accepted meanwhile.
      if (st != CCPMR_ST_RUNNING || h->state.load() != 3) break;
      set_state(h, 12);
      run(h);
      break;
    case CCPMR_TAG_STOP:
      if (st != CCPMR_ST_RUNNING) break;
      set_state(h, 2);
      // Has to precede run, which without CONNECT sets status 3 itself; afterwards it would undo
      // that.
      ccpmr_status_set(h->instance, CCPMR_ST_STOPPING);
      run(h);
      break;
    default:
      SYSLOGX_LIMITED(ECUMR_LOG_ERR, "ccpmrTask: reception of wrong message tag");
      failure(h);
      break;
  }
}

long instance_task(long a0, long, long, long, long, long, long, long, long, long) {
  auto* h = reinterpret_cast<ccpmr_handle_t*>(a0);
  (void)semGive(h->start_sem);
  ccpmr_msg_t m;
  for (;;) {
    // The deadline was fixed when the CRO was sent, so other messages arriving meanwhile do not
    // extend it. A result of 0 is the time-out and 1 a message; any other result just waits again.
    int got = ecumr_task_wait(h->q, &m, sizeof m, h->waiting, h->deadline, "ccpmrTask: _msgq_receive() result: %#x");
    if (got == 0) timeout(h);
    if (got != 1) continue;
    handle(h, m);
  }
  return 0;
}
} // namespace

// The handle must already be in ccpmr_handle, because the new task receives it as its argument.
int ccpmrTaskCreate(uint32_t i) {
  if (i >= CCPMR_INSTANCES || ccpmr_handle[i] == nullptr) {
    syslogx(ECUMR_LOG_ERR, "ccpmrTaskCreate(): invalid instance");
    return -1;
  }
  ccpmr_handle_t* h = ccpmr_handle[i];
  static constexpr ecumr_task_spec_t SPEC = {"ccpmrTaskCreate", "r_ccpmr", CCPMR_TASK_PRIORITY, CCPMR_TASK_STACK,
                                             CCPMR_QUEUE_MSGS, sizeof(ccpmr_msg_t)};
  return ecumr_task_create(SPEC, i, instance_task, h, &h->q, &h->start_sem);
}
