// The lap-trigger command family: the master's sends and every unit's handlers of lap events and counters.
//
// The master state is written by the model's 10 ms task and the command task (init), the
// receiver state by the command task only; readers take single words without a lock.
#include "laptrigger.h"

#include <atomic>
#include <cmath>

#include "appman.h"
#include "byte_order.h"
#include "cfg_system.h"
#include "comint.h"
#include "fuelcons.h"
#include "lap_model_ops.h"
#include "lapfunc.h"
#include "lapoutfra.h"
#include "raster.h"
#include "sb_lapstack.h"
#include "sblk.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tsyn.h"

namespace {
// Moves lap events, counters and lap-function control requests between units over the command
// interface. On the sending side a lap event or update is first stored in g_master and then
// broadcast from there, so a later counter query is answered from the same values. On the
// receiving side each signal updates g_recv, and one of a lap kind from the configured master goes
// on to the lap/outing counters, fuel consumption, lap stack and block task. Control requests are
// broadcast without payload; their handlers call the lap function and also count the request, and
// lapfunc_ctrl_Get hands the counted ones out one at a time.
constexpr int LOG_ERR = 147, LOG_DEBUG = 151, LOG_NOTE = 158;
constexpr uint16_t PID_NONE = 0xFFFF;  // a query with no master to ask goes nowhere
constexpr int RASTER_LAP = -4, RASTER_STATUS_BLOCK = -7;
// Destinations of 0x1200, zero-terminated.
constexpr uint16_t laptrigger_targets[] = {PID_BROADCAST, 0};

struct Master {
  std::atomic<uint32_t> laptime{0}, timestamp{0};
  std::atomic<uint16_t> outing{0}, lap{0};
  std::atomic<uint8_t> valid{0};
} g_master;
// Holds the content of the last signal received. The timestamp moves only with events and updates,
// because a refresh carries 0 there.
struct Receiver {
  std::atomic<uint32_t> laptime{0};
  std::atomic<uint16_t> outing{0}, lap{0};
  std::atomic<uint32_t> timestamp{0};
} g_recv;
// The start value lies above the clock readings to be expected, so the first refresh request is
// not held back.
uint32_t g_last_refresh = 0xFFFFFFFFu;   // command task only
std::atomic<uint32_t> g_query_word{0};   // the word of the last counter query sent
std::atomic<bool> g_query_sent{false};
// A request is pending while its two counters differ; handlers raise the first, lapfunc_ctrl_Get
// raises the second.
std::atomic<uint32_t> lapfunc_ctrl_req_cnt[LAPFUNC_CTRL_NUM];
std::atomic<uint32_t> lapfunc_ctrl_ack_cnt[LAPFUNC_CTRL_NUM];

// Rounds to the nearest hundredth, so 83.456 s becomes 8346. Negative, NaN and infinite times give
// 0, and a finite value too large for the word is held at its maximum; the checks come before the
// cast because converting such values would be undefined.
uint32_t hundredths(float s) {
  const double v = std::round(static_cast<double>(s) * 100.0);
  return v <= 0.0 || !std::isfinite(v) ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Fills exactly LAPTRIGGER_EVENT_SIZE bytes: three 32-bit words at 0, 4 and 8, then two 16-bit
// words at 12 and 14. A negative kind travels as its two's complement, e.g. -1 as 0xFFFFFFFF.
// get_event must keep the same layout.
void put_event(uint8_t* p, const laptrigger_event_t& e) {
  be_put32(p, static_cast<uint32_t>(e.kind));
  be_put32(p + 4, e.timestamp);
  be_put32(p + 8, e.laptime);
  be_put16(p + 12, e.lap);
  be_put16(p + 14, e.outing);
}
// Reads 16 bytes unchecked, so callers run payload_ok first.
laptrigger_event_t get_event(const uint8_t* p) {
  return {static_cast<int32_t>(be_get32(p)), be_get32(p + 4), be_get32(p + 8), be_get16(p + 12), be_get16(p + 14)};
}

// A null payload is allowed with len 0, since the copy loop then never runs.
void send(uint16_t dst, uint16_t cmd, const uint8_t* payload, uint16_t len, uint32_t req = 0, uint32_t reply = 0) {
  ci_msg_t m;
  ci_msg_init(m, app_pid, dst, cmd, req, reply);
  for (uint16_t k = 0; k < len; ++k) m.payload()[k] = payload[k];
  ci_set_length(m, len);
  (void)comint_put_cmd(&m, 1);
}

// Takes lap, outing and lap time from g_master, so master_set has to run before it. The timestamp
// is passed separately because a refresh sends 0 instead of the stored one.
void send_signal(int32_t kind, uint32_t timestamp) {
  uint8_t p[LAPTRIGGER_EVENT_SIZE];
  put_event(p, {kind, timestamp, g_master.laptime.load(), g_master.lap.load(), g_master.outing.load()});
  for (const uint16_t* t = laptrigger_targets; *t != 0; ++t) send(*t, LAPTRIGGER_CMD_SIGNAL, p, sizeof p);
}

void master_set(uint16_t lap, uint16_t outing, float laptime, uint32_t timestamp) {
  g_master.laptime = hundredths(laptime);
  g_master.timestamp = timestamp;
  g_master.lap = lap;
  g_master.outing = outing;
  // Set last, so a query handler that sees valid for the first time also sees the values stored
  // above.
  g_master.valid = 1;
}

// Each handler first makes sure the payload it reads is there.
bool payload_ok(const ci_msg_t& m, uint16_t need, const char* who) {
  // A longer payload is accepted too; only the first bytes are read then.
  if (ci_length(m) >= need) return true;
  SYSLOGX_LIMITED(LOG_ERR, "%s(): payload of %u bytes from PID %u, %u needed, ignored", who,
                  static_cast<unsigned>(ci_length(m)), static_cast<unsigned>(ci_src(m)), static_cast<unsigned>(need));
  return false;
}

// The configured lap-trigger master, as the arrival check confirms the sender.
bool from_master(const ci_msg_t& m, const ci_arrival_t* a) {
  // The "no PID" value is tested before the cast to 16 bits, where it could look like a real PID.
  // Without a configured master or without arrival data nobody counts as master.
  return cfg_system.laptrigger_pid != CFG_SYSTEM_NO_PID && ci_src(m) == static_cast<uint16_t>(cfg_system.laptrigger_pid) &&
         a != nullptr && ci_source_matches_arrival(m, *a);
}

// The lap function's request of each control code, in code order.
constexpr void (*CTRL_REQUEST[LAPFUNC_CTRL_NUM])() = {
    lapfunc_resetLap,  lapfunc_resetOut, lapfunc_resetLapDist, lapfunc_resetBestLapTime,
    lapfunc_incrOuting, lapfunc_incrLap, lapfunc_resetSegments,
};

void ctrl_request(lapfunc_ctrl_t c, const char* text) {
  if (awm_0x08_lapfunc_configured()) {
    syslogx(LOG_DEBUG, "%s", text);
    // The code is the table index, so CTRL_REQUEST has to follow the order of lapfunc_ctrl_t.
    CTRL_REQUEST[c]();
  }
  // Counted even while the lap function is not configured, so lapfunc_ctrl_Get still reports a
  // request that was not passed on above.
  lapfunc_ctrl_req_cnt[c].fetch_add(1);
}

// The command is the base plus the code, e.g. 0x1205 + 6 = 0x120B for the segment reset.
void send_ctrl(lapfunc_ctrl_t c) { send(PID_BROADCAST, static_cast<uint16_t>(LAPTRIGGER_CMD_CTRL + c), nullptr, 0); }
}  // namespace

// Sends nothing; it makes the state valid with timestamp 0, so counter queries are answered before
// the first lap event.
void laptrigger_init(uint16_t lap, uint16_t outing, float laptime) { master_set(lap, outing, laptime, 0); }

void laptrigger_event(uint16_t lap, uint16_t outing, float laptime) {
  // One clock reading serves both the stored state and the signal, so a query answered later
  // reports the same timestamp as the broadcast.
  const uint32_t now = time_getTimestamp();
  master_set(lap, outing, laptime, now);
  send_signal(LAPTRIGGER_KIND_EVENT, now);
}

// Differs from laptrigger_event only in the kind, which keeps receivers from adding a lap stack
// entry.
void laptrigger_update(uint16_t lap, uint16_t outing, float laptime) {
  const uint32_t now = time_getTimestamp();
  master_set(lap, outing, laptime, now);
  send_signal(LAPTRIGGER_KIND_UPDATE, now);
}

void laptrigger_meas_req() {
  // The content is not used, but laptrigger_meas drops requests shorter than 16 bytes.
  const uint8_t zero[16] = {};
  // The request goes to the configured master only if that master is marked external; otherwise
  // this unit asks itself.
  const uint16_t dst = cfg_system.ext_laptrigger_master && cfg_system.laptrigger_pid != CFG_SYSTEM_NO_PID
                           ? static_cast<uint16_t>(cfg_system.laptrigger_pid)
                           : app_pid;
  send(dst, LAPTRIGGER_CMD_MEAS, zero, sizeof zero);
}

// The word comes back in the kind field of the answer and ties it to this query. A newer query
// with another word replaces it, and answers to the older one are then refused.
void laptrigger_get_info_req(int word) {
  uint8_t p[16] = {};
  be_put32(p, static_cast<uint32_t>(word));
  // Word and flag are stored before sending, so that the answer cannot arrive ahead of them.
  g_query_word = static_cast<uint32_t>(word);
  g_query_sent = true;
  send(cfg_system.laptrigger_pid == CFG_SYSTEM_NO_PID ? PID_NONE : static_cast<uint16_t>(cfg_system.laptrigger_pid),
       LAPTRIGGER_CMD_GET_INFO, p, sizeof p);
}

uint32_t laptrigger_getLapTimeStamp() { return g_recv.timestamp.load(std::memory_order_relaxed); }

void laptrigger_resetlap() { send_ctrl(LAPFUNC_CTRL_RESET_LAP); }
void laptrigger_resetout() { send_ctrl(LAPFUNC_CTRL_RESET_OUT); }
void laptrigger_resetlapdist() { send_ctrl(LAPFUNC_CTRL_RESET_LAPDIST); }
void laptrigger_reset_best_laptime() { send_ctrl(LAPFUNC_CTRL_RESET_BEST_LAPTIME); }
void laptrigger_incr_outing() { send_ctrl(LAPFUNC_CTRL_INCR_OUTING); }
void laptrigger_incr_lap() { send_ctrl(LAPFUNC_CTRL_INCR_LAP); }
void laptrigger_reset_segments() { send_ctrl(LAPFUNC_CTRL_RESET_SEGMENTS); }
// Has its own command outside the control range and is not counted in the request counters.
void laptrigger_check_outctr() { send(PID_BROADCAST, LAPTRIGGER_CMD_CHECK_OUTCTR, nullptr, 0); }

void laptrigger_signal_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!payload_ok(*msg, LAPTRIGGER_EVENT_SIZE, "laptrigger_signal_cmd")) return;
  const laptrigger_event_t e = get_event(msg->payload());
  // Kept before the overwrite, because the lap stack and block task below need the counters as
  // they stood before this signal. With lap 4 stored, an event with lap 5 and lap time 8346 makes
  // a stack entry for lap 4.
  const uint16_t prev_lap = g_recv.lap, prev_outing = g_recv.outing;
  g_recv.lap = e.lap;
  g_recv.outing = e.outing;
  g_recv.laptime = e.laptime;
  const bool lap_kind = e.kind == LAPTRIGGER_KIND_EVENT || e.kind == LAPTRIGGER_KIND_UPDATE;
  if (lap_kind) g_recv.timestamp = e.timestamp;
  // Split for the log only: 8346 prints as 83,46, and %.2d keeps the leading zero of 5 hundredths.
  const int s = static_cast<int>(e.laptime / 100), hs = static_cast<int>(e.laptime % 100);

  // In this mode events and updates end here without touching counters, fuel or lap stack; a
  // refresh still triggers the status block.
  if (OUTINGCTR_MODE != 0) {
    if (e.kind == LAPTRIGGER_KIND_EVENT)
      syslogx(LOG_NOTE, "Testbenchmode! Ignoring received Laptrigger Event. Outing: %d, Lap: %d, Laptime %d,%.2d",
              e.outing, e.lap, s, hs);
    else if (e.kind == LAPTRIGGER_KIND_REFRESH)
      (void)raster_triggerTask(RASTER_STATUS_BLOCK);
    return;
  }
  if (lap_kind) {
    if (!from_master(*msg, arrival)) {
      syslogx(LOG_NOTE, "Ignoring received Laptrigger Event from non-LTM (%d). Outing: %d, Lap: %d, Laptime %d,%.2d",
              ci_src(*msg), e.outing, e.lap, s, hs);
      return;
    }
    LapOutFra_setLapOutCnt(e.lap, e.outing, e.timestamp);
    // Called once per accepted event or update and its result kept, since both the log and the lap
    // stack need it.
    const float fuel = awm_0x0A_fuelcons_setLaptrigger();
    syslogx(LOG_NOTE, "Received Laptrigger %s. Outing %d, Lap %d, Laptime %d,%.2d, fuelcons %5.2f",
            e.kind == LAPTRIGGER_KIND_EVENT ? "Event" : "Update", e.outing, e.lap, s, hs, static_cast<double>(fuel));
    (void)raster_triggerTask(RASTER_LAP);
    // An update adds no entry. For an event, only the fuel consumption unit adds one, or every
    // unit when none is configured.
    if (e.kind == LAPTRIGGER_KIND_EVENT &&
        (cfg_system.fuelcons_pid == CFG_SYSTEM_NO_PID || static_cast<uint16_t>(cfg_system.fuelcons_pid) == app_pid))
      sb_lapstack_add_entry(prev_lap, e.laptime, fuel);
    sblk_task_laptrigger(prev_lap, prev_outing, e.timestamp, e.laptime);
  } else if (e.kind == LAPTRIGGER_KIND_REFRESH) {
    (void)raster_triggerTask(RASTER_STATUS_BLOCK);
  }
}

void laptrigger_meas(ci_msg_t* msg, const ci_arrival_t*) {
  if (!payload_ok(*msg, 16, "laptrigger_meas")) return;
  const uint32_t now = time_getTimestamp();
  // Drops requests within 59000 ticks of the last refresh: after one at 100000, 150000 is dropped
  // and 159000 passes. If the clock reads less than the stored value, the refresh goes out. The
  // 64-bit sum keeps the limit from wrapping near the top of the range.
  if (g_last_refresh <= now && static_cast<uint64_t>(now) < static_cast<uint64_t>(g_last_refresh) + LAPTRIGGER_REFRESH_TICKS)
    return;
  g_last_refresh = now;
  send_signal(LAPTRIGGER_KIND_REFRESH, 0);
}

void laptrigger_get_info_cmd(ci_msg_t* msg, const ci_arrival_t*) {
  if (!payload_ok(*msg, 16, "laptrigger_get_info_cmd")) return;
  // A unit that never held master state stays silent instead of answering with zeros.
  if (!g_master.valid) return;
  uint8_t p[LAPTRIGGER_EVENT_SIZE];
  put_event(p, {static_cast<int32_t>(be_get32(msg->payload())), g_master.timestamp.load(), g_master.laptime.load(),
                g_master.lap.load(), g_master.outing.load()});
  // The handles are swapped: the asker's reply handle addresses the answer, and its request handle
  // is returned as the reply handle.
  send(ci_src(*msg), LAPTRIGGER_CMD_GET_INFO_REPLY, p, sizeof p, ci_reply_handle(*msg), ci_req_handle(*msg));
}

void laptrigger_get_info_reply_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!payload_ok(*msg, LAPTRIGGER_EVENT_SIZE, "laptrigger_get_info_reply_cmd")) return;
  const laptrigger_event_t e = get_event(msg->payload());
  // Only the master's answer to the query this unit sent sets the counters.
  if (!from_master(*msg, arrival) || !g_query_sent || static_cast<uint32_t>(e.kind) != g_query_word) {
    SYSLOGX_LIMITED(LOG_ERR, "laptrigger_get_info_reply_cmd(): answer from PID %u not taken (not the lap-trigger "
                    "master's answer to this unit's query)", static_cast<unsigned>(ci_src(*msg)));
    return;
  }
  // Counters that are already valid win over the answer, so a late or repeated one changes
  // nothing.
  if (!LapOutFra_isValid()) LapOutFra_initLapOutCnt(e.lap, e.outing);
}

void laptrigger_check_outctr_cmd(ci_msg_t*, const ci_arrival_t*) {
  if (awm_0x08_lapfunc_configured()) awm_0x08_lapfunc_checkOutCtr();
}

// The control handlers read no payload and therefore check no length.
void laptrigger_reset_lap_cmd(ci_msg_t*, const ci_arrival_t*) {
  ctrl_request(LAPFUNC_CTRL_RESET_LAP, "laptrigger_reset_lap_cmd(): laptrigger: received lap reset request");
}
void laptrigger_reset_out_cmd(ci_msg_t*, const ci_arrival_t*) {
  ctrl_request(LAPFUNC_CTRL_RESET_OUT, "laptrigger_reset_out_cmd(): laptrigger: received outing reset request");
}
void laptrigger_reset_lapdist_cmd(ci_msg_t*, const ci_arrival_t*) {
  ctrl_request(LAPFUNC_CTRL_RESET_LAPDIST, "laptrigger_reset_lapdist_cmd(): laptrigger: received lapdist reset request");
}
void laptrigger_reset_best_laptime_cmd(ci_msg_t*, const ci_arrival_t*) {
  ctrl_request(LAPFUNC_CTRL_RESET_BEST_LAPTIME,
               "laptrigger_reset_best_laptime_cmd(): laptrigger: received best laptime reset request");
}
void laptrigger_incr_outing_cmd(ci_msg_t*, const ci_arrival_t*) {
  ctrl_request(LAPFUNC_CTRL_INCR_OUTING, "laptrigger_incr_outing_cmd(): laptrigger: received outing increment request");
}
void laptrigger_incr_lap_cmd(ci_msg_t*, const ci_arrival_t*) {
  ctrl_request(LAPFUNC_CTRL_INCR_LAP, "laptrigger_incr_lap_cmd(): laptrigger: received lap increment request");
}
void laptrigger_reset_segments_cmd(ci_msg_t*, const ci_arrival_t*) {
  ctrl_request(LAPFUNC_CTRL_RESET_SEGMENTS,
               "laptrigger_reset_segments_cmd(): laptrigger: received reset segments request");
}

void lapfunc_ctrl_Get(lapfunc_ctrl_t code, uint8_t* flag) {
  // With a bad code *flag is left as it was, so the caller should preset it.
  if (code >= LAPFUNC_CTRL_NUM || flag == nullptr) return;
  *flag = 0;
  // The acknowledge count is read before the request count; the other way round, requests made and
  // taken in between could look like a pending one. The exchange lets only one caller take a
  // request. With 3 requests and 1 acknowledged, two calls give 1 and the third gives 0.
  uint32_t ack = lapfunc_ctrl_ack_cnt[code].load();
  if (lapfunc_ctrl_req_cnt[code].load() != ack && lapfunc_ctrl_ack_cnt[code].compare_exchange_strong(ack, ack + 1))
    *flag = 1;
}

int laptrigger_register() {
  static constexpr struct {
    uint16_t code;
    ci_handler_t fn;
  } HANDLERS[] = {
      {LAPTRIGGER_CMD_SIGNAL, laptrigger_signal_cmd},
      {LAPTRIGGER_CMD_GET_INFO, laptrigger_get_info_cmd},
      {LAPTRIGGER_CMD_GET_INFO_REPLY, laptrigger_get_info_reply_cmd},
      {LAPTRIGGER_CMD_MEAS, laptrigger_meas},
      {LAPTRIGGER_CMD_CHECK_OUTCTR, laptrigger_check_outctr_cmd},
      {LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_RESET_LAP, laptrigger_reset_lap_cmd},
      {LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_RESET_OUT, laptrigger_reset_out_cmd},
      {LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_RESET_LAPDIST, laptrigger_reset_lapdist_cmd},
      {LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_RESET_BEST_LAPTIME, laptrigger_reset_best_laptime_cmd},
      {LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_INCR_OUTING, laptrigger_incr_outing_cmd},
      {LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_INCR_LAP, laptrigger_incr_lap_cmd},
      {LAPTRIGGER_CMD_CTRL + LAPFUNC_CTRL_RESET_SEGMENTS, laptrigger_reset_segments_cmd},
  };
  // Breaks the build when a control code is added without its handler: 5 + 7 = 12 entries now.
  static_assert(sizeof HANDLERS / sizeof HANDLERS[0] == 5 + LAPFUNC_CTRL_NUM);
  int ok = 1;
  // Goes on after a refusal, so each refused command is logged and the others still work.
  for (const auto& h : HANDLERS)
    if (!ci_register_handler(h.code, h.fn)) {
      syslogx(LOG_ERR, "laptrigger_register(): command 0x%04X not taken by the command interface", h.code);
      ok = 0;
    }
  return ok;
}

void laptrigger_receiver_state(uint16_t* lap, uint16_t* outing, uint32_t* laptime) {
  if (lap) *lap = g_recv.lap;
  if (outing) *outing = g_recv.outing;
  if (laptime) *laptime = g_recv.laptime;
}
bool laptrigger_master_valid() { return g_master.valid != 0; }
// The query word may keep its value, since no answer is taken while g_query_sent is false.
void laptrigger_reset_state() {
  g_master.laptime = g_master.timestamp = 0;
  g_master.lap = g_master.outing = 0;
  g_master.valid = 0;
  g_recv.laptime = g_recv.timestamp = 0;
  g_recv.lap = g_recv.outing = 0;
  g_last_refresh = 0xFFFFFFFFu;
  g_query_sent = false;
  for (int k = 0; k < LAPFUNC_CTRL_NUM; ++k) lapfunc_ctrl_req_cnt[k] = lapfunc_ctrl_ack_cnt[k] = 0;
}
