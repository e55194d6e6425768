// XCP master instance task: connect, allocate and write the DAQ lists, start them synchronously, keep-alive and clock reads, failures with SYNCH.
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "ecumr_task.h"
#include "errno_text.h"
#include "msgq.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "xcpmr_internal.h"

namespace {
enum step_result { STEP_CHANGED, STEP_SENT, STEP_END };

void put16(const xcpmr_handle_t* h, uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(h->big_endian ? v >> 8 : v);
  p[1] = static_cast<uint8_t>(h->big_endian ? v : v >> 8);
}
void put32(const xcpmr_handle_t* h, uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = static_cast<uint8_t>(v >> (8 * (h->big_endian ? 3 - k : k)));
}
uint16_t get16(const xcpmr_handle_t* h, const uint8_t* p) {
  return static_cast<uint16_t>(h->big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

void set_state(xcpmr_handle_t* h, uint8_t s) { h->state.store(s); }
ecumr_daq_t* cur(xcpmr_handle_t* h) { return &h->daqs[h->seq]; }
// The first DAQ with used ODTs from k on (daq_count: none).
uint16_t used_from(const xcpmr_handle_t* h, uint16_t k) {
  while (k < h->daq_count && h->daqs[k].odts_packed == 0) k++;
  return k;
}

step_result send(xcpmr_handle_t* h, const uint8_t* p, uint32_t len, bool expects_answer = true) {
  h->sent_cmd = p[0];
  h->no_answer = !expects_answer;
  h->synching = false;
  h->waiting = true;
  h->deadline = tickGet() + XCPMR_ANSWER_TICKS;
  (void)h->send(h, p, len);
  return STEP_SENT;
}

// The answer length each command needs.
uint32_t answer_len(uint8_t cmd) {
  switch (cmd) {
    case XCP_CMD_CONNECT:
    case XCP_CMD_GET_DAQ_PROCESSOR_INFO:
    case XCP_CMD_GET_DAQ_CLOCK: return 8;
    case XCP_CMD_GET_STATUS: return 6;
    case XCP_CMD_START_STOP_DAQ_LIST: return 2;
    default: return 1;
  }
}

step_result step(xcpmr_handle_t* h) {
  uint8_t p[8] = {};
  ecumr_daq_t* d = h->seq < h->daq_count ? cur(h) : nullptr;
  switch (h->state.load()) {
    case 0:
      for (uint16_t k = 0; k < h->daq_count; k++) {
        h->daqs[k].cur_odt = h->daqs[k].cur_elem = 0;
        h->daqs[k].running.store(0);
      }
      h->synchs_owed = 0;
      h->since_free = h->replay = 0;
      h->next_state = 3;
      set_state(h, 9);
      return STEP_CHANGED;
    case 1:
      set_state(h, 8);
      return STEP_CHANGED;
    case 8:
      h->next_state = 2;
      set_state(h, 9);
      return STEP_CHANGED;
    case 9:
      for (uint16_t k = 0; k < h->daq_count; k++) h->daqs[k].running.store(0);
      __atomic_store_n(&xcpmr_timestamp[h->instance], uint8_t{0}, __ATOMIC_RELAXED);
      p[0] = XCP_CMD_DISCONNECT;
      return send(h, p, 1, false);
    case 2:
      return STEP_END;
    case 3:
      p[0] = XCP_CMD_CONNECT;
      return send(h, p, 2);
    case 4:
    case 18:
      p[0] = XCP_CMD_GET_STATUS;
      return send(h, p, 1);
    case 5:
      p[0] = XCP_CMD_GET_DAQ_PROCESSOR_INFO;
      return send(h, p, 1);
    case 10:
      // The lists are allocated anew: nothing of an earlier allocation identifies a DTO.
      for (uint16_t k = 0; k < h->daq_count; k++) h->daqs[k].running.store(0);
      for (auto& e : h->pid_map) e.store(XCP_PID_NONE << 8);
      p[0] = XCP_CMD_FREE_DAQ;
      return send(h, p, 1);
    case 11:
      p[0] = XCP_CMD_ALLOC_DAQ;
      put16(h, p + 2, h->daq_used);
      return send(h, p, 4);
    case 12:
      p[0] = XCP_CMD_ALLOC_ODT;
      put16(h, p + 2, d->list_no);
      p[4] = d->odts_packed;
      return send(h, p, 5);
    case 13:
      p[0] = XCP_CMD_ALLOC_ODT_ENTRY;
      put16(h, p + 2, d->list_no);
      p[4] = static_cast<uint8_t>(d->cur_odt);
      p[5] = static_cast<uint8_t>(d->odts[d->cur_odt].elem_count);
      return send(h, p, 6);
    case 6:
      p[0] = XCP_CMD_SET_DAQ_PTR;
      put16(h, p + 2, d->list_no);
      p[4] = static_cast<uint8_t>(d->cur_odt);
      p[5] = 0;
      return send(h, p, 6);
    case 7: {
      const ecumr_elem_t& el = d->odts[d->cur_odt].elem[d->cur_elem];
      p[0] = XCP_CMD_WRITE_DAQ;
      p[1] = 0xFF;
      p[2] = el.size;
      p[3] = CfgMat_XcpMr_CHAN_ADEXTR[el.chan];
      put32(h, p + 4, CfgMat_XcpMr_CHAN_ADR[el.chan]);
      return send(h, p, 8);
    }
    case 14:
      p[0] = XCP_CMD_SET_DAQ_LIST_MODE;
      p[1] = h->ts_used ? XCP_DAQ_MODE_TIMESTAMP : 0;
      put16(h, p + 2, d->list_no);
      put16(h, p + 4, d->evt_chan);
      p[6] = static_cast<uint8_t>(d->presc);
      return send(h, p, 8);
    case 15:
      p[0] = XCP_CMD_START_STOP_DAQ_LIST;
      p[1] = 2;
      put16(h, p + 2, d->list_no);
      return send(h, p, 4);
    case 16:
    case 19:
      p[0] = XCP_CMD_GET_DAQ_CLOCK;
      return send(h, p, 1);
    case 17:
      p[0] = XCP_CMD_START_STOP_SYNCH;
      p[1] = 1;
      return send(h, p, 2);
    default:
      set_state(h, 1);
      return STEP_CHANGED;
  }
}

void run(xcpmr_handle_t* h) {
  h->waiting = false;
  for (int guard = 0; guard < 64; guard++)
    if (step(h) != STEP_CHANGED) return;
}

// The states that allocate and write the DAQ lists: each command moves the ECU's allocation or
// its DAQ pointer, so none of them can be sent again alone.
bool in_daq_setup(uint8_t s) { return s == 6 || s == 7 || (s >= 10 && s <= 15); }

void send_synch(xcpmr_handle_t* h) {
  uint8_t synch = XCP_CMD_SYNCH;
  h->synching = true;
  h->waiting = true;
  h->no_answer = false;
  if (h->synchs_owed < UINT8_MAX) h->synchs_owed++;
  h->deadline = tickGet() + XCPMR_ANSWER_TICKS;
  (void)h->send(h, &synch, 1);
}

// A failure: the third in a row stops the session. Otherwise SYNCH, and nothing is taken before
// its answer: an answer given up on may still come, and must never be read as a later command's.
void failure(xcpmr_handle_t* h) {
  h->waiting = false;
  h->synching = false;
  if (++h->retry > XCPMR_RETRIES) {
    xcpmr_status_set(h->instance, XCPMR_ST_ERROR);
    set_state(h, 1);
    run(h);
    return;
  }
  if (h->state.load() == 2) return; // no command of a session to repeat
  send_synch(h);
}

// The ECU answered the last SYNCH: what it sent before is behind. The step runs again; within the
// DAQ set-up the ECU may have carried out the failed command, so the set-up starts again at
// FREE_DAQ, and its answers up to the failed step do not count as the step's success.
void in_step(xcpmr_handle_t* h) {
  h->synching = false;
  h->waiting = false;
  if (in_daq_setup(h->state.load())) {
    h->replay = static_cast<uint16_t>(h->replay + h->since_free);
    h->since_free = 0;
    set_state(h, 10);
  }
  run(h);
}

// Reaching state 2 ends a stop: status 2 becomes 3.
void reach(xcpmr_handle_t* h, uint8_t s) {
  set_state(h, s);
  if (s == 2 && xcpmr_status_get(h->instance) == XCPMR_ST_STOPPING) xcpmr_status_set(h->instance, XCPMR_ST_READY);
}

// After the allocations, writes and modes: the state that follows the last DAQ.
uint8_t after_selections(const xcpmr_handle_t* h) { return h->ts_used && h->ts_size == 4 ? 16 : 17; }

// The state after a positive answer in state s (cursors advance here: a retried step repeats).
uint8_t next_after(xcpmr_handle_t* h, uint8_t s, const uint8_t* a) {
  ecumr_daq_t* d = h->seq < h->daq_count ? cur(h) : nullptr;
  switch (s) {
    case 3: return 4;
    case 4: return h->tl == XCPMR_TL_CAN ? 10 : 5;
    case 5:
      h->daq_props = a[1];
      h->max_daq = get16(h, a + 2);
      h->max_event = get16(h, a + 4);
      h->min_daq = a[6];
      h->daq_key.store(a[7]);
      return 10;
    case 10: return 11;
    case 11:
      h->seq = used_from(h, 0);
      return h->seq < h->daq_count ? 12 : after_selections(h);
    case 12:
      h->seq = used_from(h, h->seq + 1);
      if (h->seq < h->daq_count) return 12;
      h->seq = used_from(h, 0);
      cur(h)->cur_odt = 0;
      return 13;
    case 13:
      if (++d->cur_odt < d->odts_packed) return 13;
      d->cur_odt = 0;
      h->seq = used_from(h, h->seq + 1);
      if (h->seq < h->daq_count) return 13;
      h->seq = used_from(h, 0);
      cur(h)->cur_odt = cur(h)->cur_elem = 0;
      return 6;
    case 6:
      d->cur_elem = 0;
      return 7;
    case 7:
      if (++d->cur_elem < d->odts[d->cur_odt].elem_count) return 7;
      d->cur_elem = 0;
      if (++d->cur_odt < d->odts_packed) return 6;
      h->seq = used_from(h, h->seq + 1);
      if (h->seq < h->daq_count) {
        cur(h)->cur_odt = cur(h)->cur_elem = 0;
        return 6;
      }
      h->seq = used_from(h, 0);
      return 14;
    case 14:
      d->running.store(1);
      h->seq = used_from(h, h->seq + 1);
      if (h->seq < h->daq_count) return 14;
      h->seq = used_from(h, 0);
      return 15;
    case 15:
      // Absolute ODT numbers: the ECU's FIRST_PID maps this list's PIDs.
      if ((h->daq_key.load() & 0xC0) == 0) {
        d->first_pid.store(a[1]);
        for (uint32_t o = 0; o < d->odts_packed; o++)
          if (a[1] + o < XCPMR_PIDS) h->pid_map[a[1] + o].store(static_cast<uint16_t>(h->seq << 8 | o));
      }
      h->seq = used_from(h, h->seq + 1);
      return h->seq < h->daq_count ? 15 : after_selections(h);
    case 16:
      xcpmr_clock(h, a);
      return 17;
    case 17:
      xcpmr_status_set(h->instance, XCPMR_ST_RUNNING);
      return 2;
    case 18: return 2;
    case 19:
      xcpmr_clock(h, a);
      return 2;
    default: return 2;
  }
}

void answer(xcpmr_handle_t* h, const xcpmr_msg_t& m) {
  if (m.len == 0) return;
  uint8_t pid = m.packet[0];
  if (pid == XCP_PID_EV || pid == XCP_PID_SERV) return; // the answer's time-out runs on
  // Only SYNCH is answered with ERR_CMD_SYNCH, so this answer is counted wherever it comes.
  bool synch_answer = pid == XCP_PID_ERR && m.len >= 2 && m.packet[1] == XCP_ERR_CMD_SYNCH;
  if (synch_answer && h->synchs_owed > 0) h->synchs_owed--;
  if (!h->waiting || h->no_answer) return;               // late, or after a DISCONNECT
  if (h->synching) {
    // Only the answer of the last SYNCH sent puts the command channel in step again.
    if (synch_answer && h->synchs_owed == 0) in_step(h);
    return;
  }
  if (synch_answer) return; // an earlier SYNCH answered late: the command's answer is still to come
  if (pid == XCP_PID_ERR) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "XCPMR: error packet 0x%02X to command 0x%02X", m.len >= 2 ? m.packet[1] : 0,
                    h->sent_cmd);
    failure(h);
    return;
  }
  if (pid != XCP_PID_RES) return;
  if (m.len < answer_len(h->sent_cmd)) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "XCPMR: answer of %u bytes to command 0x%02X, %u expected", m.len, h->sent_cmd,
                    answer_len(h->sent_cmd));
    failure(h);
    return;
  }
  uint8_t s = h->state.load();
  if (s > 19) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "XCPMR: state machine in the wood on receive");
    failure(h);
    return;
  }
  if (s == 1) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "XCPMR: receive returncode without command");
    failure(h);
    return;
  }
  h->waiting = false;
  if (in_daq_setup(s)) h->since_free++;
  if (h->replay > 0)
    h->replay--;
  else
    h->retry = 0; // failures count in a row
  reach(h, next_after(h, s, m.packet));
  run(h);
}

void timeout(xcpmr_handle_t* h) {
  h->waiting = false;
  if (h->no_answer) {
    reach(h, h->next_state);
    run(h);
    return;
  }
  // The pre-action of the standard, SYNCH, follows; a SYNCH unanswered is followed by another.
  failure(h);
}

void handle(xcpmr_handle_t* h, const xcpmr_msg_t& m) {
  uint8_t st = xcpmr_status_get(h->instance);
  bool running = st == XCPMR_ST_STOPPING || st == XCPMR_ST_STARTING || st == XCPMR_ST_RUNNING;
  bool idle_running = st == XCPMR_ST_RUNNING && h->state.load() == 2 && !h->waiting;
  switch (m.tag) {
    case XCPMR_TAG_PACKET:
      answer(h, m);
      break;
    case XCPMR_TAG_START:
      if (running) break;
      set_state(h, 0);
      xcpmr_status_set(h->instance, XCPMR_ST_STARTING);
      h->retry = 0;
      run(h);
      break;
    case XCPMR_TAG_STATUS:
    case XCPMR_TAG_CLOCK:
      if (!idle_running) break;
      set_state(h, m.tag == XCPMR_TAG_STATUS ? 18 : 19);
      run(h);
      break;
    case XCPMR_TAG_STOP:
      if (st != XCPMR_ST_RUNNING) break;
      xcpmr_status_set(h->instance, XCPMR_ST_STOPPING);
      set_state(h, 1);
      run(h);
      break;
    default:
      SYSLOGX_LIMITED(ECUMR_LOG_ERR, "xcpmrTask: receiption of wrong message tag");
      failure(h);
      break;
  }
}

long instance_task(long a0, long, long, long, long, long, long, long, long, long) {
  auto* h = reinterpret_cast<xcpmr_handle_t*>(a0);
  if (semGive(h->start_sem) != OK)
    syslogx(ECUMR_LOG_ERR, "xcpmrTask: instance %d: failed to give semaphore", static_cast<int>(h->instance));
  xcpmr_msg_t m;
  for (;;) {
    int got = ecumr_task_wait(h->q, &m, sizeof m, h->waiting, h->deadline, "xcpmrTask: _msgq_receive() result: %#x");
    if (got == 0) timeout(h);
    if (got != 1) continue;
    handle(h, m);
  }
  return 0;
}
} // namespace

int xcpmrTaskCreate(uint32_t i) {
  if (i >= XCPMR_INSTANCES || xcpmr_handle[i] == nullptr) {
    syslogx(ECUMR_LOG_ERR, "xcpmrTaskCreate(): invalid instance");
    return -1;
  }
  xcpmr_handle_t* h = xcpmr_handle[i];
  static constexpr ecumr_task_spec_t SPEC = {"xcpmrTaskCreate", "r_xcpmr", XCPMR_TASK_PRIORITY, XCPMR_TASK_STACK,
                                             XCPMR_QUEUE_MSGS, sizeof(xcpmr_msg_t)};
  return ecumr_task_create(SPEC, i, instance_task, h, &h->q, &h->start_sem);
}
