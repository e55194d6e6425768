// Time service start-up, the master task with the time distribution and export, clock setting and the measurement time.
#include "timeserv.h"

#include <cerrno>
#include <cstring>

#include "appman.h"
#include "bootcount.h"
#include "clock.h"
#include "comint.h"
#include "crc.h"
#include "errno_text.h"
#include "gateway_config.h"
#include "kfxcom_be.h"
#include "msgq.h"
#include "net.h"
#include "onewire.h"
#include "raster.h"
#include "rtc.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "timeserv_internal.h"
#include "timeserv_vc_sync.h"

// Keeps the unit's calendar time and master identity, lets the master send them out, and runs the
// measurement time. Start-up makes the lock, the queue and the task and raises the master role
// last; while that role holds, each queue message makes the task read the clock, broadcast a
// distribution and export a packet. Setting the clock checks the date, tries the RTC, falls back
// to the OS clock and only then takes the qualifier. Role, qualifier and measurement time are
// atomics, while the master identity has several fields and is copied under a mutex.
timeserv_state_t g_ts;
std::atomic<uint32_t> timeserv_MeasTime{0};

namespace {
// Stored before the task is spawned, because the task reads it once at its start and returns at
// once on nullptr.
std::atomic<MSG_Q_ID> g_master_q{nullptr};
std::atomic<bool> g_master_spawned{false};
int g_export_fd = -1; // master task only

// Measurement time: 1 ms raster only.
std::atomic<bool> g_meastime_enabled{false};
// Separates the one start-up re-phasing, done in whatever sync state the core is, from the later
// ones, which need a change to full external sync.
bool g_meastime_synced_once = false;
uint32_t g_meastime_last_xstate = TS_XSTATE_NONE;

// Without a readable date the date and qualifier bytes stay zero from the memset, but the message
// keeps its full length and still carries the next gap and the master identity, so receivers can
// go on following the master.
void send_distribution(const date_kfx_t& d, bool have_date, tsyn_timestamp_t next_gap) {
  ci_msg_t m;
  ci_msg_init(m, app_pid, PID_BROADCAST, TS_CMD_DISTRIBUTE, 0, 0);
  ci_set_length(m, TS_DIST_PAYLOAD);
  std::memset(m.payload(), 0, TS_DIST_PAYLOAD);
  be_put32(m.bytes + TS_OFF_NEXT_GAP, next_gap);
  if (have_date) {
    timeserv_put_date(m.bytes + TS_OFF_DATE, 7, d);
    be_put32(m.bytes + TS_OFF_DIST_QUALIFIER, g_ts.rtc_qualifier.load());
  }
  timeserv_master_id_t id = timeserv_master_get();
  be_put32(m.bytes + TS_OFF_MASTER_ID, id.id);
  be_put32(m.bytes + TS_OFF_MASTER_BOOT, id.boot_count);
  (void)comint_put_cmd(&m, 1);
}

// export_socket → the export socket, made on first use; -1 when it cannot be had now.
int export_socket() {
  if (g_export_fd >= 0) return g_export_fd;
  int fd = net_udp_socket();
  if (fd < 0 || net_bind(fd, 0) != 0) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "timeserv_exportTime, ERROR creating socket: %s", errno_text(errno));
    // Closed only after the log line, since closing could overwrite the errno being reported. A
    // failed net_udp_socket leaves nothing to close.
    if (fd >= 0) (void)net_close(fd);
    return -1;
  }
  // Without the unit's interface and TTL 1 the packet could leave by another route: the
  // socket is given up and the next period tries again.
  if (net_mcast_sender(fd) != 0) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "timeserv_exportTime, set socket option IP_MULTICAST_IF failed! (%s)",
                    errno_text(errno));
    (void)net_close(fd);
    return -1;
  }
  // Kept only once the bind and the multicast options have both succeeded, so a descriptor of 0 or
  // more is always fully set up and later calls return it directly.
  g_export_fd = fd;
  return fd;
}

void timeserv_exportTime(const date_kfx_t& d, bool have_date, tsyn_timestamp_t next_gap) {
  int fd = export_socket();
  if (fd < 0) return;
  uint8_t pkt[TS_EXPORT_SIZE] = {};
  pkt[0] = static_cast<uint8_t>(TS_EXPORT_MARK); // little-endian, unlike the fields after it
  be_put32(pkt + TS_EXPORT_OFF_NEXT_GAP, next_gap);
  // Six fields: the export carries the date down to the second, without the millisecond that the
  // distribution has. With no date the bytes stay zero.
  if (have_date) timeserv_put_date(pkt + TS_EXPORT_OFF_DATE, 6, d);
  if (net_sendto(fd, pkt, sizeof pkt, TS_EXPORT_GROUP, TS_EXPORT_PORT) != static_cast<ssize_t>(sizeof pkt))
    SYSLOGX_LIMITED(GW_LOG_ERR, "timeserv_exportTime, ERROR sendto: %s", errno_text(errno));
}

long timeServMasterTask(long, long, long, long, long, long, long, long, long, long) {
  MSG_Q_ID q = g_master_q.load();
  if (q == nullptr) return 0;
  (void)time_initMrIsr();
  time_initTimeModule();
  time_MrSetControl(1);
  for (;;) {
    uint32_t word = 0;
    // The content of the word is not used; its arrival is the signal to send. The wait has no
    // timeout, so the pace is set by whoever fills the queue.
    if (msgQReceive(q, &word, sizeof word, WAIT_FOREVER) == ERROR) {
      syslogx(GW_LOG_ERR, "timeserv_master_task, error receiving from queue, exiting: %s", errno_text(errnoGet()));
      return 0;
    }
    // The task is spawned before the role is set; a unit that is no longer master stays silent.
    if (!g_ts.isMaster.load()) continue;
    date_kfx_t d{};
    bool have_date = timeserv_readSystemTime(&d) == 1;
    tsyn_timestamp_t next_gap = time_getNextGapTimestamp();
    // The broadcast needs the command interface to be up, the export does not: it goes out over
    // its own socket in either case.
    if (comint_status.load()) send_distribution(d, have_date, next_gap);
    timeserv_exportTime(d, have_date, next_gap);
  }
}

void register_commands() {
  (void)ci_register_handler(TS_CMD_DISTRIBUTE, timeserv_distributeTime_cmd);
  (void)ci_register_handler(TS_CMD_NEW_SYSTEM_TIME, timeserv_newSystemTime_cmd);
  (void)ci_register_handler(TS_CMD_SUGGEST_OWN_TIME, timeserv_suggestOwnTime_cmd);
}

void rephase(tsyn_timestamp_t ts) {
  // The pointer is loaded once and tested, as it stays nullptr until the scheduler has handed its
  // function over. The scheduler gets the plain timestamp, the rasters get it with a fixed lead
  // added.
  if (void (*sync)(uint32_t) = timeserv_vc_sync.load(std::memory_order_acquire)) sync(ts);
  rasterTaskSyncTo100ms(ts + TS_RASTER_SYNC_LEAD);
}
} // namespace

timeserv_master_id_t timeserv_master_get() {
  timeserv_master_id_t m{};
  // Before start-up, or when the lock cannot be taken, the caller gets the zeroed identity with
  // valid false. The copy under the lock keeps id, boot count and PID from being mixed out of two
  // masters.
  if (g_ts.id_lock == nullptr || semTake(g_ts.id_lock, WAIT_FOREVER) != OK) return m;
  m = g_ts.master;
  (void)semGive(g_ts.id_lock);
  return m;
}

void timeserv_master_set(const timeserv_master_id_t& m) {
  if (g_ts.id_lock == nullptr || semTake(g_ts.id_lock, WAIT_FOREVER) != OK) return;
  g_ts.master = m;
  (void)semGive(g_ts.id_lock);
}

void timeserv_get_date(const uint8_t* p, int count, date_kfx_t* d) {
  uint16_t f[7] = {};
  // count may be at most 7, the size of f; p must hold 2 * count bytes. With count 6, twelve bytes
  // are read and f[6] stays 0.
  for (int i = 0; i < count; i++) f[i] = be_get16(p + 2 * i);
  *d = {f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
}

void timeserv_put_date(uint8_t* p, int count, const date_kfx_t& d) {
  const uint16_t f[7] = {d.YEAR, d.MONTH, d.DAY, d.HOUR, d.MINUTE, d.SECOND, d.MILLISECOND};
  for (int i = 0; i < count; i++) be_put16(p + 2 * i, f[i]);
}

int timeserv_init(int write_access, int master) {
  // Made once and kept, so a repeated call does not replace a mutex that another task may hold. It
  // must exist before timeserv_master_set below, which drops the identity without it.
  if (g_ts.id_lock == nullptr) g_ts.id_lock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  register_commands();
  date_kfx_t now{};
  // The first estimate of the clock's quality: 1 when it reads as a date later than the threshold
  // year, else 0. Any qualifier above that can then replace it.
  g_ts.rtc_qualifier.store(timeserv_readSystemTime(&now) == 1 && now.YEAR > TS_QUALIFIER_YEAR_ABOVE ? 1 : 0);
  if (!master) {
    // Without write access a unit that is not to be master leaves the control setting and the role
    // as they are.
    if (write_access) {
      time_MrSetControl(0);
      g_ts.isMaster.store(false);
    }
    return 1;
  }
  if (g_ts.isMaster.load()) SYSLOGX_LIMITED(GW_LOG_NOTICE, "timeserv_init(): init as timeMaster called again!");
  if (!write_access) syslogx(GW_LOG_ERR, "timeserv_init(): timeMaster without write access !?!");
  MSG_Q_ID q = msgQOpen(TSYN_MASTER_QUEUE, TS_MASTER_QUEUE_MSGS, TS_MASTER_QUEUE_MSG_LEN, 0, OM_CREATE, nullptr);
  if (q == nullptr) {
    syslogx(GW_LOG19_ERR, "timeServMasterTask(): msgQOpen failed : %s", errno_text(errnoGet()));
    return 0;
  }
  g_master_q.store(q);
  uint8_t rom[OW_ROM_ID_LEN] = {};
  (void)ow_readRomID(rom);
  // The identity is in place before isMaster is raised, so the first distribution already carries
  // it. Its id is the CRC of the ROM ID, and the boot count tells one run of the same unit from
  // the next.
  timeserv_master_set({crc32_bsd(rom, sizeof rom), base_boot_count_get(), app_pid, true});
  // A second call as master reuses the running task instead of spawning another on the same queue.
  if (!g_master_spawned.load()) {
    if (taskSpawn(TS_MASTER_TASK_NAME, TS_MASTER_TASK_PRIORITY, VX_FP_TASK, TS_MASTER_TASK_STACK,
                  timeServMasterTask) == TASK_ID_ERROR) {
      syslogx(GW_LOG_ERR, "timeserv_init(): create %s failed", TS_MASTER_TASK_NAME);
      return 0;
    }
    g_master_spawned.store(true);
  }
  time_MrSetControl(1);
  g_ts.isMaster.store(true);
  return 1;
}

bool timeserv_isMaster() { return g_ts.isMaster.load(); }
uint32_t timeserv_getQualifier() { return g_ts.rtc_qualifier.load(); }

int timeserv_getMasterIds(uint32_t* id, uint32_t* boot_count) {
  // One copy serves both outputs, so id and boot count belong to the same master. Either pointer
  // may be null when the caller does not need that value.
  timeserv_master_id_t m = timeserv_master_get();
  if (!m.valid) return 0;
  if (id != nullptr) *id = m.id;
  if (boot_count != nullptr) *boot_count = m.boot_count;
  return 1;
}

int timeserv_readSystemTime(date_kfx_t* date) {
  *date = {};
  timespec now{};
  if (plat_clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  if (conv_time_to_date(&now, date) == 1) return 1;
  *date = {};
  return 0;
}

int timeserv_setOSTime(date_kfx_t date) {
  timespec t{};
  if (conv_date_to_time(&date, &t) != 1 || plat_clock_settime(CLOCK_REALTIME, &t) != 0) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "Failed to set system time (user): %s", errno_text(errno));
    return 0;
  }
  return 1;
}

int timeserv_setTime(date_kfx_t date, uint32_t qualifier) {
  // The check converts a copy, so the RTC gets the date exactly as the caller passed it.
  date_kfx_t probe = date;
  timespec t{};
  if (conv_date_to_time(&probe, &t) != 1) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "timeserv_setTime: Illegal date values, RTC not set!");
    return 0;
  }
  // The OS clock alone is tried only when the RTC path fails. If both fail the old qualifier
  // stays, as it still describes the unchanged clock.
  if (rtc_writeAndSetSystemTime(date) != 1 && timeserv_setOSTime(date) != 1) return 0;
  g_ts.rtc_qualifier.store(qualifier);
  return 1;
}

void timeserv_newSystemTime(uint32_t year_month, uint32_t day_hour, uint32_t minute_second, uint32_t millisecond) {
  const uint32_t packed[4] = {year_month, day_hour, minute_second, millisecond};
  ci_msg_t m;
  ci_msg_init(m, app_pid, PID_BROADCAST, TS_CMD_NEW_SYSTEM_TIME, 0, 0);
  ci_set_length(m, TS_SET_PAYLOAD);
  std::memset(m.payload(), 0, TS_SET_PAYLOAD);
  // i / 2 picks the argument and i % 2 its half. With year_month 0x000307E8, i = 0 gives 0x07E8
  // (2024) and i = 1 gives 3; i = 6 takes the low half of the last argument, the millisecond.
  for (int i = 0; i < 7; i++)
    be_put16(m.bytes + TS_OFF_SET_DATE + 2 * i, static_cast<uint16_t>(packed[i / 2] >> (16 * (i % 2))));
  be_put32(m.bytes + TS_OFF_SET_QUALIFIER, TS_QUALIFIER_USER);
  (void)comint_put_cmd(&m, 1);
}

void timeserv_MeasTime_ini() { g_meastime_enabled.store(true); }

void timeserv_MeasTime_1ms() {
  uint32_t xstate = time_getSyncXState();
  uint32_t state = time_getSyncState_reg();
  tsyn_timestamp_t latched = time_getTimestamp_reg();
  uint32_t last = timeserv_MeasTime.load(std::memory_order_relaxed);
  bool first = false;
  if (g_meastime_enabled.load(std::memory_order_relaxed)) {
    if (!g_meastime_synced_once) {
      // The rasters are re-phased onto the core's time: the measurement time starts from it as
      // well, so that every raster of the unit stamps on one base.
      g_meastime_synced_once = first = true;
      rephase(latched);
      syslogx(GW_LOG_DEBUG, "timeserv_MeasTime_1ms: Initial sync: %d, last: %d", static_cast<int>(latched),
              static_cast<int>(last));
    } else if (xstate == TS_XSTATE_FULL_EXTERNAL && g_meastime_last_xstate != TS_XSTATE_FULL_EXTERNAL) {
      rephase(latched);
      SYSLOGX_LIMITED(GW_LOG_DEBUG, "timeserv_MeasTime_1ms: External sync: %d, last: %d", static_cast<int>(latched),
                      static_cast<int>(last));
    }
    // Updated on the initial sync too: if that tick is already in full external sync, the next one
    // does not re-phase a second time.
    g_meastime_last_xstate = xstate;
  }
  // In full sync the latched time is taken over; otherwise the value runs on by one tick's step
  // from the last one. With last 5000 and latched 5234, full sync gives 5234, and without it the
  // result is 5000 plus the step. The separate load and store suffice because there is a single
  // writer.
  timeserv_MeasTime.store(first || state == TSYN_FULL_SYNC ? latched : last + TS_MEASTIME_PER_TICK,
                          std::memory_order_relaxed);
}
