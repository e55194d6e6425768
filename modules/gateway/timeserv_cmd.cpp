// Time commands served in the command task: time distribution, a new system time and a slave's time suggestion.
#include <cstring>

#include "appman.h"
#include "clock.h"
#include "comint.h"
#include "error_mgr.h"
#include "gateway_config.h"
#include "kfxcom_be.h"
#include "rtc.h"
#include "syslog.h"
#include "time_util.h"
#include "timeserv.h"
#include "timeserv_internal.h"

namespace {
// Serves the three time commands, each dropped unless its sender matches its channel and its
// length suffices. A distribution first hands on the next gap, then either counts foreign masters
// or follows the sender, depending on the role, and last decides whether its date is taken, which
// needs full sync. A new system time is set whatever its qualifier, a suggestion only by the
// master and only when it is better. The counters and the not_taken flag in g_ts have no lock, so
// the handlers must stay in one task.
#define TS_DATE_FMT "%.2d.%.2d.%.4d  %.2d:%.2d:%.2d.%.3d, q:%d"
#define TS_DATE_ARGS(d, q) \
  (d).DAY, (d).MONTH, (d).YEAR, (d).HOUR, (d).MINUTE, (d).SECOND, (d).MILLISECOND, static_cast<int>(q)

// A time command acts on every unit's clock: only the unit that can have sent it is heard.
bool sender_ok(const ci_msg_t& msg, const ci_arrival_t* arrival, const char* fname) {
  // A message without arrival data cannot be checked and is refused like a mismatch.
  if (arrival != nullptr && ci_source_matches_arrival(msg, *arrival)) return true;
  SYSLOGX_LIMITED(GW_LOG_WARN, "%s: PID 0x%02X does not match its channel, ignored", fname, ci_src(msg));
  return false;
}

// ahead_or_unknown → true when the date is more than 0.5 s ahead of the system clock, or when
// either cannot be read as a time; a date behind the clock counts as no difference.
bool ahead_or_unknown(date_kfx_t d) {
  timespec msg_t{}, sys_t{}, diff{};
  if (conv_date_to_time(&d, &msg_t) != 1 || plat_clock_gettime(CLOCK_REALTIME, &sys_t) != 0) return true;
  clock_difftime(&msg_t, &sys_t, &diff);
  // The sum is formed in 64 bits because three seconds in nanoseconds already exceed 32 bits. A
  // date 0.7 s ahead gives 700000000 and counts as ahead.
  return static_cast<int64_t>(diff.tv_sec) * 1000000000LL + diff.tv_nsec > TS_AHEAD_NS;
}

void count_foreign_masters(uint16_t src) {
  // Once reported, the count stays at this mark, so the error is set and logged a single time and
  // own messages no longer lower it.
  if (g_ts.multi_master >= TS_MULTI_MASTER_REPORTED) return;
  if (src == app_pid) {
    // Each distribution under the own PID takes one off again, so a few stray foreign messages
    // fade away and only repeated ones reach the limit.
    if (g_ts.multi_master > 0) g_ts.multi_master--;
    return;
  }
  g_ts.multi_master += TS_MULTI_MASTER_FOREIGN;
  if (g_ts.multi_master > TS_MULTI_MASTER_LIMIT) {
    (void)error_mgr_set(GW_ERR_PATH_SYNC, GW_ERR_TYPE_MULTI_MASTER, 1);
    syslogx(GW_LOG_ERR, "timeserv_distributeTime_cmd: multiple time masters detected");
    g_ts.multi_master = TS_MULTI_MASTER_REPORTED;
  }
}

void follow_master(const ci_msg_t& msg) {
  timeserv_master_id_t seen{be_get32(msg.bytes + TS_OFF_MASTER_ID), be_get32(msg.bytes + TS_OFF_MASTER_BOOT),
                            ci_src(msg), true};
  timeserv_master_id_t known = timeserv_master_get();
  // With no master known there is nothing to defend, so the first one heard is taken at once.
  if (!known.valid) {
    timeserv_master_set(seen);
    return;
  }
  bool same = seen.id == known.id && seen.boot_count == known.boot_count && seen.pid == known.pid;
  if (same && g_ts.change_count == 0) return;
  // A change needs an unbroken run from one PID. A message from another PID, the known master
  // included, restarts the count at 1 for that PID. The same master with a new boot count also
  // goes through this count.
  if (g_ts.change_count == 0 || g_ts.change_pid != seen.pid) {
    if (g_ts.change_count == 0)
      SYSLOGX_LIMITED(GW_LOG_WARN, "timeserv_distributeTime_cmd: trying to change time master PID to 0x%02X", seen.pid);
    g_ts.change_pid = seen.pid;
    g_ts.change_count = 1;
    return;
  }
  // The first message set the count to 1, so with a threshold of N the identity is replaced on
  // message N + 1 of the run, with the values that message carries.
  if (++g_ts.change_count > TS_MASTER_CHANGE_ABOVE) {
    SYSLOGX_LIMITED(GW_LOG_INFO, "timeserv_distributeTime_cmd: changing time master to PID 0x%02X", seen.pid);
    timeserv_master_set(seen);
    g_ts.change_count = 0;
  }
}

void suggest_own_time() {
  date_kfx_t d{};
  if (timeserv_readSystemTime(&d) != 1) return;
  ci_msg_t m;
  ci_msg_init(m, app_pid, PID_BROADCAST, TS_CMD_SUGGEST_OWN_TIME, 0, 0);
  ci_set_length(m, TS_SUGGEST_PAYLOAD);
  std::memset(m.payload(), 0, TS_SUGGEST_PAYLOAD);
  timeserv_put_date(m.bytes + TS_OFF_SET_DATE, 7, d);
  be_put32(m.bytes + TS_OFF_SET_QUALIFIER, g_ts.rtc_qualifier.load());
  // The copy repeats five of the fields as 32-bit words, low byte first, unlike the big-endian
  // date before it: millisecond 500 (0x1F4) becomes F4 01 00 00.
  const uint32_t copy[5] = {d.MINUTE & 0xFFu, d.HOUR & 0xFFu, d.MILLISECOND, d.SECOND, d.DAY & 0xFFu};
  for (int i = 0; i < 5; i++)
    for (int b = 0; b < 4; b++) m.bytes[TS_OFF_SUGGEST_COPY + 4 * i + b] = static_cast<uint8_t>(copy[i] >> (8 * b));
  (void)comint_put_cmd(&m, 1);
}

// Full synchronisation: the master's date is taken once after each gain of it, later only from
// a better clock.
void take_master_date(const ci_msg_t& msg, bool has_q, uint32_t rq) {
  uint16_t len = ci_length(msg);
  if (len < TS_DIST_DATE_PAYLOAD) return;
  date_kfx_t d{};
  // The shorter form has no millisecond; it is then read as 0.
  timeserv_get_date(msg.bytes + TS_OFF_DATE, len >= TS_DIST_DATE_MS_PAYLOAD ? 7 : 6, &d);
  uint32_t own = g_ts.rtc_qualifier.load();
  if (!g_ts.not_taken) {
    // An equal qualifier is not enough here, so once a date or its qualifier was accepted, the
    // repeated distributions with that qualifier end at this line.
    if (rq <= own) return;
    if (ahead_or_unknown(d)) {
      if (rtc_writeAndSetSystemTime(d) != 1) {
        SYSLOGX_LIMITED(GW_LOG_ERR, "timeserv_distributeTime_cmd: rtc update failed: " TS_DATE_FMT,
                        TS_DATE_ARGS(d, rq));
        // The own qualifier is left as it was, so the next distribution tries the RTC again.
        return;
      }
      SYSLOGX_LIMITED(GW_LOG_INFO, "timeserv_distributeTime_cmd: update rtc on better qualifier: " TS_DATE_FMT,
                      TS_DATE_ARGS(d, rq));
    }
    // Reached also without a write, when the date is not ahead: with own 0, offered 1 and a date
    // 0.2 s ahead, the clock stays and only the qualifier becomes 1.
    g_ts.rtc_qualifier.store(rq);
    return;
  }
  // Decides on the RTC only. With own 1 and received 0 it is false, and the branch below still
  // sets the OS clock to the master's date while the own qualifier stays 1. If both writes fail,
  // not_taken stays true and the next distribution tries again.
  bool update = has_q ? rq > own || (rq == own && ahead_or_unknown(d)) : ahead_or_unknown(d);
  if (update && rtc_writeAndSetSystemTime(d) == 1) {
    SYSLOGX_LIMITED(GW_LOG_INFO, "Sync on timemaster systemtime: " TS_DATE_FMT, TS_DATE_ARGS(d, rq));
    g_ts.not_taken = false;
    g_ts.rtc_qualifier.store(rq);
  } else if (timeserv_setOSTime(d) == 1) {
    SYSLOGX_LIMITED(GW_LOG_INFO, "Sync on timemaster systemtime w/o RTC update: " TS_DATE_FMT, TS_DATE_ARGS(d, rq));
    g_ts.not_taken = false;
  } else {
    SYSLOGX_LIMITED(GW_LOG_ERR, "Failed to sync on timemaster systemtime: " TS_DATE_FMT, TS_DATE_ARGS(d, rq));
  }
}
} // namespace

void timeserv_distributeTime_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!sender_ok(*msg, arrival, "timeserv_distributeTime_cmd")) return;
  uint16_t len = ci_length(*msg);
  if (len < TS_DIST_MIN_PAYLOAD) return;
  // Kept apart from rq because a missing qualifier also reads as 0 and would otherwise set off a
  // suggestion from each unit with a higher one.
  bool has_q = len >= TS_DIST_QUALIFIER_PAYLOAD;
  uint32_t rq = has_q ? be_get32(msg->bytes + TS_OFF_DIST_QUALIFIER) : 0;
  time_putNextGapTimestamp(be_get32(msg->bytes + TS_OFF_NEXT_GAP));
  if (g_ts.isMaster.load()) {
    count_foreign_masters(ci_src(*msg));
  } else {
    if (len >= TS_DIST_PAYLOAD) follow_master(*msg);
    if (has_q && rq < g_ts.rtc_qualifier.load()) suggest_own_time();
  }
  if (time_getSyncState() == TSYN_FULL_SYNC)
    take_master_date(*msg, has_q, rq);
  else
    g_ts.not_taken = true;
}

void timeserv_newSystemTime_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!sender_ok(*msg, arrival, "timeserv_newSystemTime_cmd")) return;
  uint16_t len = ci_length(*msg);
  if (len < TS_SET_DATE_PAYLOAD) return;
  date_kfx_t d{};
  timeserv_get_date(msg->bytes + TS_OFF_SET_DATE, 7, &d);
  // A message too short for a qualifier counts as set by the user.
  uint32_t q = len > TS_SET_QUALIFIER_ABOVE ? be_get32(msg->bytes + TS_OFF_SET_QUALIFIER) : TS_QUALIFIER_USER;
  (void)timeserv_setTime(d, q);
}

void timeserv_suggestOwnTime_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (!sender_ok(*msg, arrival, "timeserv_suggestOwnTime_cmd")) return;
  if (!g_ts.isMaster.load() || ci_length(*msg) < TS_SET_PAYLOAD) return;
  uint32_t offered = be_get32(msg->bytes + TS_OFF_SET_QUALIFIER);
  // Strictly better only. After acceptance the master distributes the offered qualifier, the
  // suggesting unit no longer finds it below its own, and the suggestions end.
  if (offered <= g_ts.rtc_qualifier.load()) return;
  date_kfx_t d{};
  timeserv_get_date(msg->bytes + TS_OFF_SET_DATE, 7, &d);
  (void)timeserv_setTime(d, offered);
}
