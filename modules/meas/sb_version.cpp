// Version requests and answers between units, the slots of their texts, the lap-stack information of a fuel master.
#include "sb_version.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "appman.h"
#include "bc2.h"
#include "comint.h"
#include "kfxcom_be.h"
#include "sb_lapstack.h"
#include "sblk.h"
#include "seram.h"
#include "syslog.h"

namespace {

constexpr int LOG_WARN = 148;
constexpr uint16_t CI_PID_BITS = 64;

// The command task, the status-block task and lap timing meet here. Lock order: the status
// block's entry mutex (taken by sb_pages_put_versions) before this one, never the other way.
std::mutex g_lock;
tSB_static g_sb{};

// bit_of → the mask bit of a PID (bit PID - 1), 0 for a PID outside 1..64.
uint64_t bit_of(uint16_t pid) { return pid >= 1 && pid <= CI_PID_BITS ? uint64_t{1} << (pid - 1) : 0; }

void empty_slots() {
  for (int s = 0; s < SB_VERSION_SLOTS; s++) g_sb.pid[s] = SB_VERSION_SLOT_EMPTY;
  std::memset(g_sb.text, 0, sizeof g_sb.text);
  g_sb.asked = 0;
  g_sb.answered = bit_of(app_pid);
}

// store_text: the text of pid into its slot, inserted in PID order; dropped when the ten slots
// hold other PIDs.
void store_text(uint16_t pid, const char* text) {
  int s = 0;
  while (s < SB_VERSION_SLOTS && g_sb.pid[s] != SB_VERSION_SLOT_EMPTY && g_sb.pid[s] < pid) s++;
  if (s == SB_VERSION_SLOTS) return;
  if (g_sb.pid[s] != pid) {
    if (g_sb.pid[SB_VERSION_SLOTS - 1] != SB_VERSION_SLOT_EMPTY) return; // full
    for (int k = SB_VERSION_SLOTS - 1; k > s; k--) {
      g_sb.pid[k] = g_sb.pid[k - 1];
      std::memcpy(g_sb.text[k], g_sb.text[k - 1], SB_VERSION_TEXT);
    }
    g_sb.pid[s] = pid;
  }
  std::memset(g_sb.text[s], 0, SB_VERSION_TEXT);
  std::memcpy(g_sb.text[s], text, strnlen(text, SB_VERSION_TEXT - 1));
}

// sender_ok: a version text or a fuel figure is believed only from the unit that can have sent it.
bool sender_ok(const ci_msg_t& msg, const ci_arrival_t* arrival, const char* fname) {
  if (arrival != nullptr && ci_source_matches_arrival(msg, *arrival)) return true;
  SYSLOGX_LIMITED(LOG_WARN, "%s: PID 0x%02X does not match its channel, ignored", fname, ci_src(msg));
  return false;
}

} // namespace

void sb_version_ini() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_sb = tSB_static{};
    empty_slots();
  }
  sb_pages_put_versions();
  (void)ci_register_handler(CI_CMD_VERSION_REQ, ci_get_version_info_req);
  (void)ci_register_handler(CI_CMD_VERSION_REPLY, ci_get_version_info_reply);
  (void)ci_register_handler(CI_CMD_LAPSTACK_INFO, ci_get_lapstack_info);
}

void sb_version_text_of(uint16_t pid, char out[SB_VERSION_TEXT]) {
  static constexpr const char* POSITION[] = {"FL ", "FR ", "RL ", "RR ", "F ", "R ", "C ", "GB "};
  const char* ident = SeramInfo.epk != nullptr ? SeramInfo.epk : "";
  const char* pos = pid >= 40 && pid <= 47 ? POSITION[pid - 40] : "";
  std::memset(out, 0, SB_VERSION_TEXT);
  std::snprintf(out, SB_VERSION_TEXT, "%s%s", pos, ident);
}

uint16_t ci_send_version_info_req(uint16_t pid) {
  ci_msg_t m;
  ci_msg_init(m, app_pid, pid, CI_CMD_VERSION_REQ, 0, 0);
  std::memset(m.payload(), 0, 4);
  ci_set_length(m, 4);
  return comint_put_cmd(&m, 1);
}

void sb_version_empty() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    empty_slots();
  }
  sb_pages_put_versions();
}

void sb_check_vers_info() {
  uint64_t to_ask = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The connection mask has bit PID; the bookkeeping bit PID - 1.
    const uint64_t connected = (comint_get_connect_mask() >> 1) | bit_of(app_pid);
    g_sb.asked &= connected;
    g_sb.answered &= connected;
    to_ask = connected & ~g_sb.answered;
    if (sblk_fast_mode()) to_ask &= ~g_sb.asked; // once until the fast mode ends
    if ((connected & ~g_sb.answered) == 0) g_sb.status &= ~SB_STATIC_VERSIONS_PENDING;
  }
  for (uint16_t pid = 1; pid <= CI_PID_BITS; pid++) {
    if ((to_ask & bit_of(pid)) == 0) continue;
    const uint16_t sent = ci_send_version_info_req(pid);
    std::lock_guard<std::mutex> hold(g_lock);
    g_sb.status |= SB_STATIC_VERSIONS_PENDING;
    if (sent != 0) g_sb.asked |= bit_of(pid);
  }
}

void ci_get_version_info_req(ci_msg_t* msg, const ci_arrival_t*) {
  ci_msg_t r;
  ci_msg_init(r, app_pid, ci_src(*msg), CI_CMD_VERSION_REPLY, ci_req_handle(*msg), ci_reply_handle(*msg));
  char text[SB_VERSION_TEXT];
  sb_version_text_of(app_pid, text);
  std::memcpy(r.payload(), text, SB_VERSION_TEXT);
  ci_set_length(r, SB_VERSION_TEXT);
  (void)comint_put_cmd(&r, 1);
}

void ci_get_version_info_reply(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!sender_ok(*msg, arrival, "ci_get_version_info_reply")) return;
  const uint16_t pid = ci_src(*msg);
  if (bit_of(pid) == 0) {
    SYSLOGX_LIMITED(LOG_WARN, "ci_get_version_info_reply: PID 0x%02X outside 1..64, ignored", pid);
    return;
  }
  // At most 31 characters of what arrived; a shorter payload ends the text where it ends.
  char text[SB_VERSION_TEXT] = {};
  const uint16_t n = ci_length(*msg) < SB_VERSION_TEXT - 1 ? ci_length(*msg) : SB_VERSION_TEXT - 1;
  std::memcpy(text, msg->payload(), n);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    store_text(pid, text);
    g_sb.answered |= bit_of(pid);
    g_sb.asked &= ~bit_of(pid);
    if (g_sb.asked == 0) g_sb.status &= ~SB_STATIC_VERSIONS_PENDING;
  }
  sb_pages_put_versions();
}

void ci_get_lapstack_info(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!sender_ok(*msg, arrival, "ci_get_lapstack_info")) return;
  const uint16_t pid = ci_src(*msg);
  const uint16_t len = ci_length(*msg);
  const uint8_t* p = msg->payload();
  if (len < SB_LAPSTACK_INFO_SHORT) {
    SYSLOGX_LIMITED(LOG_WARN, "ci_get_lapstack_info: PID 0x%02X: payload of %u bytes too short, ignored", pid, len);
    return;
  }
  uint16_t lap = 0;
  uint32_t laptime = 0;
  float fuel = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if ((g_sb.lapstack_controllers & bit_of(pid)) == 0) {
      SYSLOGX_LIMITED(LOG_WARN, "ci_get_lapstack_info: PID 0x%02X is no lap-stack controller, ignored", pid);
      return;
    }
    if (len == SB_LAPSTACK_INFO_LONG) {
      const uint32_t w = be_get32(p + 4);
      std::memcpy(&g_sb.fuel, &w, sizeof w);
      g_sb.fuel_extra[0] = p[8];
      g_sb.fuel_extra[1] = p[9];
    } else {
      g_sb.fuel = float(be_get16(p)) / 64.0f;
    }
    g_sb.lapstack_received |= bit_of(pid);
    // A lap enters once: a repeated or late message (after the status block gave up) adds none.
    if ((g_sb.status & SB_STATIC_LAPSTACK_PENDING) == 0) return;
    if ((g_sb.lapstack_received & g_sb.lapstack_controllers) != g_sb.lapstack_controllers) return;
    g_sb.status &= ~SB_STATIC_LAPSTACK_PENDING;
    if (sblk_switched_off()) return;
    lap = g_sb.lap;
    laptime = g_sb.laptime;
    fuel = g_sb.fuel;
  }
  sb_lapstack_add_entry(lap, laptime, fuel);
}

tSB_static sb_static_get() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_sb;
}

uint32_t sb_static_status() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_sb.status;
}

void sb_static_status_set(uint32_t bits) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sb.status |= bits;
}

bool sb_static_lapstack_timeout(uint16_t* lap, uint32_t* laptime) {
  std::lock_guard<std::mutex> hold(g_lock);
  if ((g_sb.status & SB_STATIC_LAPSTACK_PENDING) == 0) return false;
  g_sb.status &= ~SB_STATIC_LAPSTACK_PENDING;
  *lap = g_sb.lap;
  *laptime = g_sb.laptime;
  return true;
}

void sb_static_set_laptrigger(uint16_t outing, uint16_t lap, uint32_t laptime, uint32_t timestamp,
                              uint64_t controllers) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sb.outing = outing;
  g_sb.lap = lap;
  g_sb.laptime = laptime;
  g_sb.lap_timestamp = timestamp;
  g_sb.lapstack_controllers = controllers;
  g_sb.lapstack_pending = controllers;
  g_sb.lapstack_received = 0;
  if (controllers != 0) g_sb.status |= SB_STATIC_LAPSTACK_PENDING;
}
