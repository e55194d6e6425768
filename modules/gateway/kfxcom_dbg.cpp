// Network diagnostics: transport and gateway counters of the own unit and two observed ones each 100 ms; the ping table.
#include "kfxcom_dbg.h"

#include <algorithm>
#include <mutex>

#include "appman.h"
#include "bc2.h"
#include "ci_msg.h"
#include "comint.h"
#include "gw_debug.h"
#include "kfxcom_be.h"
#include "meas_man.h"
#include "seram_layout.h"
#include "tsyn.h"

namespace {
// Each name in the list expands to +1, so the sum is the number of variables: 18 counters plus one
// per list state.
constexpr int PER_UNIT = 0
#define COUNT_ONE(name) +1
    KFXCOM_DBG_PER_UNIT(COUNT_ONE)
#undef COUNT_ONE
    ;
static_assert(PER_UNIT == 18 + GW_ML_STATES, "one variable per value of the transport and the gateway");

// The first index is the observed unit, the second the position in KFXCOM_DBG_PER_UNIT. observe
// writes purely by position, so the list order is what binds a value to its variable.
uint16_t* const UNIT_VARS[2][PER_UNIT] = {
#define FIRST(name) &name##_1,
    {KFXCOM_DBG_PER_UNIT(FIRST)},
#undef FIRST
#define SECOND(name) &name##_2,
    {KFXCOM_DBG_PER_UNIT(SECOND)},
#undef SECOND
};
uint32_t* const REM_SEQ[2] = {&kfxcom_dbg_bcRemSeqCnt_1, &kfxcom_dbg_bcRemSeqCnt_2};
uint8_t* const CMD_STATE[2] = {&kfxcom_dbg_cmdState_1, &kfxcom_dbg_cmdState_2};
uint8_t* const DATA_STATE[2] = {&kfxcom_dbg_dataState_1, &kfxcom_dbg_dataState_2};

uint16_t u16(uint32_t v) { return static_cast<uint16_t>(v); }

// Both v and b start zeroed, so an unobserved unit overwrites its variables with 0 rather than
// leaving the previous unit's values standing.
void observe(int k, uint8_t pid) {
  uint16_t v[PER_UNIT] = {};
  bc2_debug_pid_t b{};
  // PID 0 is "none"; a PID beyond the network's is none as well.
  if (pid != 0 && pid < PID_COUNT) {
    BC2_debugoutPID(pid, &b);
    gw_debug_pid_t g{};
    gw_debugoutPID(pid, &g);
    // Must follow the order of KFXCOM_DBG_PER_UNIT. The assertion below checks only the number of
    // values, so two swapped entries would still compile. u16 keeps the low 16 bits: 65537 shows
    // as 1.
    const uint16_t head[] = {b.remote_ver,     b.cmd_tx,          b.cmd_tx_err,  b.cmd_rx,      b.cmd_rx_err,
                             b.data_tx_online, b.data_tx_offline, b.data_tx_err, b.data_rx_online, b.data_rx_offline,
                             b.data_rx_err,    g.state,           g.requested,   g.running,     g.lists,
                             u16(g.online),    u16(g.offline),    u16(g.no_data)};
    static_assert(std::size(head) + GW_ML_STATES == PER_UNIT);
    std::copy(std::begin(head), std::end(head), v);
    std::copy(g.list_states, g.list_states + GW_ML_STATES, v + std::size(head));
  }
  for (int i = 0; i < PER_UNIT; i++) *UNIT_VARS[k][i] = v[i];
  *REM_SEQ[k] = b.bc_rem_seq;
  *CMD_STATE[k] = b.cmd_state;
  *DATA_STATE[k] = b.data_state;
}

// The ping: the table, the counters (published by the 10 ms raster only), under one lock shared
// with the command task's replies.
struct Ping {
  std::mutex lock;
  kfxcom_ping_entry_t table[KFXCOM_PING_ENTRIES] = {};
  int next = 0;
  uint16_t round = 0;
  bool active = false;
  uint32_t calls = 0;
  uint32_t cnt = 0;
  uint16_t max = 0, error = 0, over = 0, missing = 0;
} g_ping;

uint16_t since(uint32_t ts, uint32_t now) { return static_cast<uint16_t>(std::min<uint32_t>(now - ts, KFXCOM_PING_RTT_MAX)); }

void ping_reply(ci_msg_t*, const ci_arrival_t*, const uint8_t* data, uint16_t length) { pingCallBack(data, length); }

// One ping period → whether a request is to be sent for (index, round, timestamp).
bool ping_step(uint8_t pid, uint16_t* index, uint16_t* round, uint32_t* ts) {
  const uint32_t now = time_getTimestamp();
  uint16_t mx = 0;
  for (kfxcom_ping_entry_t& e : g_ping.table) {
    if (e.state == KFXCOM_PING_SENT) {
      // A ping still waiting counts with its present age, so the maximum rises while a unit is
      // silent, not only once it answers.
      mx = std::max(mx, since(e.send_ts, now));
    } else if (e.state == KFXCOM_PING_ANSWERED) {
      mx = std::max(mx, e.rtt);
      // An answered entry enters the maximum once and is then free. After this loop, a slot that
      // is not free is one still waiting.
      e.state = KFXCOM_PING_FREE;
    }
  }
  g_ping.max = mx;
  // Slots are used in turn, so this one was last used 100 pings ago: 1 s at the 10 ms rate, 10 s
  // at the 100 ms rate.
  kfxcom_ping_entry_t& e = g_ping.table[g_ping.next];
  if (e.state != KFXCOM_PING_FREE) g_ping.error++;  // lost: its answer did not come within a round
  e.send_ts = now;
  bool send = BC2_connected(pid);
  if (send) {
    e.state = KFXCOM_PING_SENT;
    e.round = g_ping.round;
    *index = static_cast<uint16_t>(g_ping.next);
    *round = g_ping.round;
    *ts = now;
  } else {
    g_ping.missing++;
  }
  if (++g_ping.next >= KFXCOM_PING_ENTRIES) {
    g_ping.next = 0;
    // The round tells successive uses of one slot apart, so a late answer is not taken for the
    // current ping.
    g_ping.round++;
  }
  return send;
}

void publish_ping() {
  kfxcom_dbg_ping_cnt = g_ping.cnt;
  kfxcom_dbg_ping_max = g_ping.max;
  kfxcom_dbg_ping_error = g_ping.error;
  kfxcom_dbg_ping_over = g_ping.over;
  kfxcom_dbg_ping_missing = g_ping.missing;
}
}  // namespace

void kfxcom_dbg() {
  kfxcom_dataloss_offline = meas_man_get_data_loss_cnt();
  kfxcom_version = local_host.version;
  bc2_debug_glob_t g{};
  BC2_debugoutGlob(&g);
  kfxcom_dbg_mcRxCnt = g.mc_rx;
  kfxcom_dbg_mcRxErr = g.mc_rx_err;
  kfxcom_dbg_bcRxCnt = g.bc_rx;
  kfxcom_dbg_bcSeqCnt = g.bc_seq;
  observe(0, seram_active(KFXCOM_DBG_PID_1));
  observe(1, seram_active(KFXCOM_DBG_PID_2));
}

void kfxcom_dbg_10ms() {
  // The static initialiser runs on the first call only, which registers the reply handler before
  // any ping goes out.
  static const bool registered = ci_register_reply_op(CI_REPLY_OP_PING, ping_reply) == 1;
  (void)registered;
  const uint8_t pid = seram_active(KFXCOM_DBG_PING_PID);
  const uint8_t freq = seram_active(KFXCOM_DBG_PING_FREQ);
  uint16_t index = 0, round = 0;
  uint32_t ts = 0;
  bool send = false;
  {
    std::lock_guard<std::mutex> g(g_ping.lock);
    if (pid == 0) {
      g_ping.active = false;
    } else {
      if (!g_ping.active) {
        // Switching on from PID 0 drops old entries. The round and the counters carry on; changing
        // directly from one PID to another does not pass here.
        std::fill(std::begin(g_ping.table), std::end(g_ping.table), kfxcom_ping_entry_t{});
        g_ping.next = 0;
        g_ping.calls = 0;
        g_ping.active = true;
      }
      // calls advances only at the 100 ms setting: calls 0, 10, 20 and so on are due, the first at
      // once.
      const bool due = freq == KFXCOM_PING_EVERY_10MS ||
                       (freq == KFXCOM_PING_EVERY_100MS && g_ping.calls++ % KFXCOM_PING_SLOW_DIVISOR == 0);
      if (due) send = ping_step(pid, &index, &round, &ts);
    }
    publish_ping();
  }
  // Sent outside the lock: a slow channel must not hold up the replies.
  if (send) {
    ci_msg_t m;
    ci_msg_init(m, app_pid, pid, CI_CMD_BOUNCE, CI_REPLY_OP_PING, 0);
    ci_set_length(m, KFXCOM_PING_PAYLOAD);
    // Layout: timestamp in bytes 0 to 3, index in 4 and 5, round in 6 and 7. pingCallBack must
    // read the same offsets.
    be_put32(m.payload(), ts);
    be_put16(m.payload() + 4, index);
    be_put16(m.payload() + 6, round);
    (void)comint_put_cmd(&m, 0);
  }
}

void pingCallBack(const uint8_t* payload, uint16_t length) {
  std::lock_guard<std::mutex> g(g_ping.lock);
  // A reply too short to hold the index and the round names no entry.
  if (payload == nullptr || length < KFXCOM_PING_PAYLOAD) {
    g_ping.error++;
    return;
  }
  const uint16_t index = be_get16(payload + 4);
  const uint16_t round = be_get16(payload + 6);
  // The index comes from the message and must be checked before it selects a table entry.
  if (index >= KFXCOM_PING_ENTRIES) {
    g_ping.error++;
    return;
  }
  // Counted before the round and time checks, so late answers are included in cnt as well as in
  // over.
  g_ping.cnt++;
  kfxcom_ping_entry_t& e = g_ping.table[index];
  if (e.round != round) {
    g_ping.over++;
    return;
  }
  const uint32_t now = time_getTimestamp();
  // The signed difference detects a clock that went back: now 100 and send_ts 105 give -5. Without
  // this check, since would report the maximum time.
  if (static_cast<int32_t>(now - e.send_ts) < 0) {
    g_ping.error++;
    e.state = KFXCOM_PING_FREE;
    return;
  }
  e.rtt = since(e.send_ts, now);
  // The entry is not freed here; the next ping_step takes its rtt into the maximum first.
  e.state = KFXCOM_PING_ANSWERED;
}

// Returns a copy made under the lock; an index out of range yields a zeroed entry.
kfxcom_ping_entry_t kfxcom_ping_entry(int i) {
  std::lock_guard<std::mutex> g(g_ping.lock);
  return i >= 0 && i < KFXCOM_PING_ENTRIES ? g_ping.table[i] : kfxcom_ping_entry_t{};
}
