// Device monitoring: the state of every unit from its answers to state requests, and what that means for its lists.
#include <cstdio>

#include "appman.h"
#include "bc2.h"
#include "comint.h"
#include "errno_text.h"
#include "gw_internal.h"
#include "kfxcom_be.h"
#include "syslog.h"
#include "clock.h"
#include "sem.h"
#include "task.h"

// Follows each unit's state and drives its lists accordingly. A state request clears the PID's
// reply_flag, gw_meas_state_reply stores the answer there from the command task, and a later tick
// in monitor_one turns it into the new state and runs the matching handler. The handlers send
// create requests, repeat speed changes, tell consumers about lost units and clear measurements
// nobody here asked for. gw_request_timeout works beside this on the pending requests and puts
// lists whose create went unanswered back among the waiting ones. List and PID records are changed
// under gw_mhandle_sem; only reply_flag is written without it.
gw_pid_state_t pid_states[PID_COUNT];

namespace {
// The names are indexed by the state value itself, so their order has to follow the PID_ values.
// Being unsigned, the value needs only the upper bound checked.
const char* state_name(uint16_t s) {
  static const char* const NAMES[] = {"NOMEAS", "MEAS", "OFFLINE", "STARTUP", "KILLMEAS"};
  return s < sizeof NAMES / sizeof NAMES[0] ? NAMES[s] : "UNDEF";
}

void send_state_request(uint16_t p) {
  gw_pid_state_t& ps = pid_states[p];
  ps.reply_countdown = ps.reply_timeout;
  ps.request_countdown = ps.request_period;
  // Cleared before the request is sent, so that a quick answer can't be wiped out again.
  ps.reply_flag.store(GW_REPLY_NONE);
  ci_msg_t m;
  // A result of 0 selects the newer state command; other results fall back to MM_CMD_STATE.
  if (BC2_getRemoteCapabilty(p, BC2_FEATURE_STATE2) == 0)
    ci_msg_init(m, app_pid, p, GW_CMD_STATE2, 0, app_pid);
  else
    ci_msg_init(m, app_pid, p, MM_CMD_STATE, GW_REPLY_FLAG_TAG | p, app_pid);
  ci_set_length(m, 0);
  (void)comint_put_cmd(&m, 1);
}

// Only GW_ML_ST_ERR is limited by retries; lists in the other waiting states are requested for as
// long as the unit answers.
bool waiting_for_request(const gw_mlist_t* ml) {
  if (ml->killed != 0) return false;
  switch (ml->state) {
  case GW_ML_P_INI: case GW_ML_P_ETRY: case GW_ML_P_ERR: case GW_ML_OFF_ETRY: case GW_ML_OFF_ERR: return true;
  case GW_ML_ST_ERR: return ml->retries < GW_RETRIES_MAX;
  default: return false;
  }
}

// Step 1: killed lists are stopped until the stop is out and freed after their delay; lists
// that must restart are stopped and requested anew.
void stop_and_free(gw_pid_state_t& ps) {
  for (gw_mlist_t* ml = ps.lists; ml != nullptr;) {
    // Read first, because gw_kill_list_internal takes the list out of this chain.
    gw_mlist_t* next = ml->pid_next;
    if (ml->killed != 0) {
      if (ml->state == GW_ML_DEST || ml->state == GW_ML_INS_DEST) {
        // Compared before subtracting, as the unsigned delay would wrap below zero. If the delay
        // were 250 and the tick 100, it would go to 150, then 50, and the third tick would free
        // the list.
        if (ml->kill_delay < GW_MONITOR_TICK_MS)
          gw_kill_list_internal(ml);
        else
          ml->kill_delay = static_cast<uint16_t>(ml->kill_delay - GW_MONITOR_TICK_MS);
      } else {
        gw_stop_killed(ml);
      }
    } else if (ml->restart != 0 && (ml->state == GW_ML_MEAS || ml->state == GW_ML_MEAS_PN)) {
      // If the stop can't be sent, restart stays set and the next tick tries again. server_handle
      // is cleared only afterwards because the stop carries it.
      if (gw_send_stop(ml) == 1) {
        syslogx(GW_LOG_INFO, "gw_meas_monitoring(): restart block because of timestamp error PID 0x%02X", ml->pid);
        ml->server_handle = 0;
        ml->state = GW_ML_P_ETRY;
        ml->restart = 0;
      }
    }
    ml = next;
  }
}

// request_some: create requests for the waiting lists while fewer than 20 went out this tick.
void request_one(gw_mlist_t* ml, int& sent) {
  // Lists beyond the limit keep their state and get their turn on a later tick. Only requests that
  // really went out are counted.
  if (sent >= GW_CREATES_PER_TICK) return;
  if (gw_start_list_internal(ml) == 1) {
    sent++;
    ml->restart = 0;
  }
}

void on_meas(uint16_t p, gw_pid_state_t& ps) {
  if (ps.prev_state != PID_NOMEAS && ps.prev_state != PID_MEAS && ps.prev_state != PID_KILLMEAS)
    syslogx(GW_LOG19_INFO, "MeasGate: PID 0x%X is detected online(PID_MEAS)", p);
  // The unit measures although nothing is running or requested here. monitor_one then holds
  // PID_KILLMEAS for as long as the unit keeps answering that it measures.
  if (ps.running == 0 && ps.requested == 0) {
    gw_kill_pid(p);
    ps.state = PID_KILLMEAS;
    ps.request_countdown = GW_KILLMEAS_REQUEST_MS;
    syslogx(GW_LOG19_INFO,
            "MeasGate: PID 0x%X reports a measurement but none is registerd here. Kill all meas on client.", p);
    return;
  }
  if (ps.prev_state != PID_MEAS) syslogx(GW_LOG19_INFO, "MeasGate: Measurement for PID 0x%X is set up and running", p);
  int sent = 0;
  for (gw_mlist_t* ml = ps.lists; ml != nullptr; ml = ml->pid_next) {
    if (ml->state > GW_ML_ST_ERR) {
      SYSLOGX_LIMITED(GW_LOG19_ERR, "measlist state undefined: state %X, PID %X, FIFO %u, raster %u, type %u",
                      ml->state, ml->pid, ml->fifo_handle, ml->raster_idx, ml->type);
      continue;
    }
    switch (ml->state) {
    case GW_ML_P_INI: case GW_ML_P_ETRY: case GW_ML_P_ERR: case GW_ML_ST_ERR:
      if (waiting_for_request(ml)) request_one(ml, sent);
      break;
    case GW_ML_MEAS_PN:
    case GW_ML_MEAS:
      ml->state = GW_ML_MEAS;
      // Catches a divisor whose speed command failed or was asked for while the list wasn't
      // measuring.
      if (ml->divisor != ml->confirmed_divisor && ml->is_private != 0) {
        SYSLOGX_LIMITED(GW_LOG19_INFO, "MeasGate: GW_SERVICE_MEAS_SPEED repeated");
        (void)gw_list_speed_internal(ml, ml->divisor);
      }
      break;
    case GW_ML_OFF_ETRY:
    case GW_ML_OFF_ERR:
      (void)gw_call_all(ml, GW_SERVICE_CREATE, GW_CODE_OK, nullptr);
      // The unit is back and still measuring, so the list resumes without a new create request.
      // The state has to be set before the speed call, which sends only for measuring lists; the
      // divisor may have changed while the unit was away.
      ml->state = GW_ML_MEAS;
      if (ml->is_private != 0) (void)gw_list_speed_internal(ml, ml->divisor);
      break;
    default: break;
    }
  }
}

void on_offline(uint16_t p, gw_pid_state_t& ps) {
  if (ps.prev_state != PID_OFFLINE) syslogx(GW_LOG19_INFO, "MeasGate: PID 0x%X is detected offline", p);
  for (gw_mlist_t* ml = ps.lists; ml != nullptr; ml = ml->pid_next) {
    // Lists in GW_ML_ST_ERR that had used up their tries may be requested again when the unit
    // returns.
    ml->retries = 0;
    // Consumers are told once per loss, since the new state no longer matches on the next tick. A
    // list still in GW_ML_STP is left to gw_request_timeout, which moves it to GW_ML_P_ETRY so
    // that it is reported here later.
    if (ml->state == GW_ML_P_ETRY) {
      (void)gw_call_all(ml, GW_SERVICE_CREATE, GW_CODE_WENT_OFFLINE, nullptr);
      ml->state = GW_ML_P_ERR;
    } else if (ml->state == GW_ML_MEAS || ml->state == GW_ML_MEAS_PN) {
      (void)gw_call_all(ml, GW_SERVICE_CREATE, GW_CODE_WENT_OFFLINE, nullptr);
      ml->state = GW_ML_OFF_ETRY;
    }
  }
}

void on_nomeas(uint16_t p, gw_pid_state_t& ps) {
  if (ps.prev_state != PID_NOMEAS && ps.prev_state != PID_MEAS && ps.prev_state != PID_KILLMEAS)
    syslogx(GW_LOG19_INFO, "MeasGate: PID 0x%X is detected online(PID_NOMEAS)", p);
  if (ps.prev_state == PID_KILLMEAS) syslogx(GW_LOG19_INFO, "MeasGate: PID 0x%X finished kill all meas, setting up new meas", p);
  int sent = 0;
  bool reset = false;
  for (gw_mlist_t* ml = ps.lists; ml != nullptr; ml = ml->pid_next) {
    if (ml->state == GW_ML_MEAS) {
      ml->state = GW_ML_MEAS_PN;
      ml->ticks_meas_pn = 0;
      continue;
    }
    if (ml->state == GW_ML_MEAS_PN) {
      // One answer without measurement isn't enough, as on_meas moves the list back to GW_ML_MEAS
      // and the count starts over. If the limit were 3, the first pass would enter GW_ML_MEAS_PN,
      // the next two would count 1 and 2, and the fourth would request the list anew.
      if (++ml->ticks_meas_pn < GW_MEAS_PN_RESTART_TICKS) continue;
      // The unit measures nothing for this unit while the list runs: it has restarted.
      ml->state = GW_ML_P_ETRY;
      ml->retries = 0;
      reset = true;
    }
    if (waiting_for_request(ml)) request_one(ml, sent);
  }
  if (!reset) return;
  syslogx(GW_LOG19_INFO, "MeasGate: PID 0x%X reset detected, restart measurement.", p);
  // Also covers lists earlier in the chain, which this tick has already passed over with their
  // tries used up.
  for (gw_mlist_t* ml = ps.lists; ml != nullptr; ml = ml->pid_next) ml->retries = 0;
}

void on_killmeas(uint16_t p, gw_pid_state_t& ps) {
  // As soon as a list is requested or running the kill is no longer repeated, since it would end
  // that measurement too.
  if (ps.running != 0 || ps.requested != 0 || ps.request_countdown > GW_KILLMEAS_REQUEST_MS) return;
  gw_kill_pid(p);
  syslogx(GW_LOG19_INFO,
          "MeasGate: repeat: PID 0x%X reports a measurement but none is registerd here. Kill all meas on client.", p);
}

void statistics(uint16_t p, gw_pid_state_t& ps) {
  uint16_t now[GW_ML_STATES + 1] = {};
  for (const gw_mlist_t* ml = ps.lists; ml != nullptr; ml = ml->pid_next) {
    // The last slot holds the total. A list with an undefined state counts only there, so the
    // states can add up to less than the total.
    if (ml->state < GW_ML_STATES) now[ml->state]++;
    now[GW_ML_STATES]++;
  }
  bool changed = false;
  for (int i = 0; i <= GW_ML_STATES; i++) changed |= now[i] != ps.stats[i];
  if (!changed) return;
  for (int i = 0; i <= GW_ML_STATES; i++) ps.stats[i] = now[i];
  syslogx(GW_LOG19_INFO,
          "MeasGate: PID 0x%02X is %s, ReqM:%3u, RunM:%3u; mlist cnt:%3u, Cfg:%3u, P_Ini:%3u, P_Etry:%3u, P_Err:%3u, "
          "Stp:%3u, Meas:%3u, MeasPN:%3u, Dest:%3u",
          p, state_name(ps.state), ps.requested, ps.running, now[GW_ML_STATES], now[0], now[1], now[2], now[3], now[4],
          now[5], now[6], now[7]);
  syslogx(GW_LOG19_INFO, "   MeasGate(cont): PID 0x%02X: Ins_Dest:%3u, Off_Etry:%3u, Off_Err:%3u, StErr: %3u", p, now[8],
          now[9], now[10], now[11]);
}

// monitor_one → false when the lock could not be given (the tick ends).
bool monitor_one(uint16_t p) {
  gw_pid_state_t& ps = pid_states[p];
  stop_and_free(ps);
  ps.reply_countdown = static_cast<int16_t>(ps.reply_countdown - GW_MONITOR_TICK_MS);
  ps.request_countdown = static_cast<int16_t>(ps.request_countdown - GW_MONITOR_TICK_MS);
  int16_t flag = ps.reply_flag.load();
  // While an answer is outstanding and its time isn't up, neither a handler nor a new state
  // request runs. When the time is up, the untouched flag becomes the state.
  if (flag != GW_REPLY_NONE || ps.reply_countdown < 1) {
    // After a kill the unit may go on reporting a measurement for a while. Ignoring that answer
    // keeps on_meas from treating it as a normal one.
    if (!(ps.state == PID_KILLMEAS && flag == PID_MEAS)) ps.state = static_cast<uint16_t>(flag);
    if (ps.request_countdown < 1) send_state_request(p);
    switch (ps.state) {
    case PID_MEAS: on_meas(p, ps); break;
    case PID_OFFLINE: on_offline(p, ps); break;
    case PID_KILLMEAS: on_killmeas(p, ps); break;
    case PID_NOMEAS: on_nomeas(p, ps); break;
    default: break;
    }
  }
  statistics(p, ps);
  if (!gw_unlock()) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "gw_meas_monitoring: failed to give semaphore.");
    return false;
  }
  // Kept for the next tick, where the handlers compare it with the new state to log each change
  // once.
  ps.prev_state = ps.state;
  return true;
}
} // namespace

void gw_monitor_reset() {
  for (gw_pid_state_t& ps : pid_states) {
    ps.reply_timeout = GW_REPLY_TIMEOUT_MS;
    ps.reply_countdown = 0;
    ps.request_period = GW_REQUEST_PERIOD_MS;
    // With both countdowns at 0, the first tick that visits the PID sends a state request at once.
    ps.request_countdown = 0;
    ps.reply_flag.store(GW_REPLY_NONE);
    ps.state = PID_OFFLINE;
    ps.prev_state = PID_OFFLINE;
    ps.running = 0;
    ps.requested = 0;
    // The chain is dropped, not freed, so this belongs before the first list is set up.
    ps.lists = nullptr;
    for (uint16_t& s : ps.stats) s = 0;
  }
}

void gw_meas_monitoring() {
  if (gateway_stop.load()) return;
  for (uint16_t p = 0; p < PID_COUNT; p++) {
    // A unit that lost its connection is visited until its state is PID_OFFLINE, so on_offline
    // still runs and tells the consumers.
    if (!BC2_connected(p) && pid_states[p].state == PID_OFFLINE) continue;
    // Taken anew for each PID, which lets other tasks in between two units.
    if (!gw_lock("gw_meas_monitoring(): Error acquiring semaphore %s")) return;
    if (!monitor_one(p)) return;
  }
}

void gw_request_timeout() {
  if (gateway_stop.load()) return;
  gw_request_t* expired = nullptr;
  if (!gw_request_lock("gw_request_timeout(): Error acquiring semaphore %s")) return;
  for (gw_request_t** link = &request_head; *link != nullptr;) {
    gw_request_t* rq = *link;
    if (rq->answered) {
      *link = rq->next;
      gw_delete_handle(rq->handle, true);
      gw_request_release(rq);
    } else if (rq->countdown_ms > GW_MONITOR_TICK_MS) {
      rq->countdown_ms -= GW_MONITOR_TICK_MS;
      link = &rq->next;
    } else if (rq->mlist == nullptr) {
      SYSLOGX_LIMITED(GW_LOG19_INFO, "gw_request_timeout: Mlist is NULL request serv 0x%X ", rq->service);
      link = &rq->next;
    } else {
      // Claimed here, so that an answer arriving now finds it answered and changes nothing.
      rq->answered = true;
      *link = rq->next;
      rq->next = expired;
      expired = rq;
    }
  }
  gw_request_unlock();
  if (expired == nullptr) return;
  // The consumers are called under the list lock, which is never taken inside the request lock.
  bool locked = gw_lock("gw_request_timeout(): Error acquiring semaphore2 %s");
  while (expired != nullptr) {
    gw_request_t* rq = expired;
    // Read before the request goes back to the pool.
    expired = rq->next;
    gw_mlist_t* ml = rq->mlist;
    if (locked) {
      if (rq->service == GW_SERVICE_CREATE) {
        syslogx(GW_LOG19_INFO, "MeasGate: Request for measurement on PID 0x%X timed out, retry...", ml->pid);
        // The next tick finds the list waiting again. The failed try counts in retries, which
        // matters only if the list later ends up in GW_ML_ST_ERR.
        ml->state = GW_ML_P_ETRY;
        ml->retries++;
      }
      // A plain stop isn't reported to the consumers; one by name is. A request without a code of
      // its own reports GW_CODE_TIMEOUT.
      if (rq->service != GW_SERVICE_STOP || ml->by_name != 0)
        (void)gw_call_all(ml, rq->service, rq->code != 0 ? rq->code : GW_CODE_TIMEOUT, nullptr);
    }
    // Done even when the list lock failed: the consumers then hear nothing, but the request and
    // its handle are still given back.
    if (gw_request_lock("gw_request_timeout(): Error acquiring semaphore %s")) {
      gw_delete_handle(rq->handle, true);
      gw_request_release(rq);
      gw_request_unlock();
    }
  }
  if (locked) (void)gw_unlock();
}

void gw_meas_1s() { magicNumber_garbageCollection(gw_magics); }

void gw_stop() {
  gateway_stop.store(true);
  // Waits a tenth of a second at most, 100 ticks at a clock rate of 1000, so shutdown can't hang
  // on the lock. The flag set before makes later ticks return at once.
  if (semTake(gw_mhandle_sem, sysClkRateGet() / 10) != OK) {
    syslogx(GW_LOG_WARN, "gw_stop: Failed to take semaphore %s", errno_text(errnoGet()));
    return;
  }
  for (uint16_t p = 0; p < PID_COUNT; p++) {
    gw_pid_state_t& ps = pid_states[p];
    // Only units that answered the latest state request and were last seen measuring get the kill.
    if (ps.state != PID_MEAS || ps.reply_flag.load() == GW_REPLY_NONE) continue;
    gw_kill_pid(p);
    ps.state = PID_KILLMEAS;
  }
  if (semGive(gw_mhandle_sem) != OK) syslogx(GW_LOG_ERR, "gw_stop: Failed to give semaphore.");
}

// A PID out of range counts as offline.
bool gw_pid_offline(uint16_t pid) { return pid >= PID_COUNT || pid_states[pid].state == PID_OFFLINE; }

// No pending request is kept for the kill. Its effect shows in the unit's later state answers, and
// on_killmeas repeats it if needed.
void gw_kill_pid(uint16_t pid) {
  ci_msg_t m;
  ci_msg_init(m, app_pid, pid, MM_CMD_KILL_MINE, 0, 0);
  ci_set_length(m, 0);
  (void)comint_put_cmd(&m, 1);
}

void gw_meas_state_reply(uint16_t pid, uint32_t value) {
  // Only the two answers a unit can give; anything else from outside leaves the state alone.
  if (pid >= PID_COUNT || value > 1) return;
  // The value is used directly as a PID state, 1 being PID_MEAS, and takes effect on the next tick
  // that visits the unit.
  pid_states[pid].reply_flag.store(static_cast<int16_t>(value));
}

void gw_print_pidstate() {
  for (int p = 0; p < PID_COUNT; p++) {
    uint16_t s = pid_states[p].state;
    if (s == PID_OFFLINE) continue;
    std::printf("PID: %i [0x%X] online", p, static_cast<unsigned>(p));
    // A unit in PID_KILLMEAS is printed as having no measure, although it may still be reporting
    // one.
    std::printf(s == PID_MEAS ? " -- measure is running\n" : " -- no measure\n");
  }
}
