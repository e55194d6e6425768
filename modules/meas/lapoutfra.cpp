// Recording position: its persistent records, its changes under LapOutFraSem, file names and the free-name search.
#include "lapoutfra.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cfg_system.h"
#include "errno_text.h"
#include "error_mgr.h"
#include "filehelp.h"
#include "meas_drives.h"
#include "laptrigger.h"
#include "meas_app_main.h"
#include "nvram_dbs.h"
#include "sb_lapstack.h"
#include "seram_layout.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "clock.h"

namespace {

constexpr int LOG_ERR = 147, LOG_WARN = 148, LOG_DEBUG = 151, LOG19_ERR = 155;
constexpr uint32_t LOF_REC_BYTES = 6, LOF_ABS_BYTES = 2;
// The free-name search ends at the first free name; at the latest when every absolute lap was tried.
constexpr uint32_t LOF_SEARCH_MAX = 65536u * LOF_FRAGMENT_MAX;
// Drive, "/" and a file name.
constexpr size_t LOF_PATH_SIZE = 32;

struct Position {
  uint16_t lap, outing, fragment;
};

// Null until LapOutFra_init has made the lock; every change tests for that through Held and is
// then refused.
std::atomic<SEM_ID> LapOutFraSem{nullptr};
Position g_pos{};                       // under LapOutFraSem
// Atomic because LapOutFra_genFilename reads it without the lock.
std::atomic<uint16_t> g_abslap{0};      // written under LapOutFraSem
std::atomic<tsyn_timestamp_t> g_timestamp{0};
std::atomic<uint8_t> g_valid{0};

// Holds LapOutFraSem for the length of a scope. Callers must test ok() before they touch g_pos,
// since the constructor also returns when the lock is missing or semTake fails; the destructor
// gives back only what was really taken.
class Held {
public:
  Held() : sem_(LapOutFraSem.load()), ok_(sem_ != nullptr && semTake(sem_, WAIT_FOREVER) == OK) {}
  ~Held() {
    if (ok_) (void)semGive(sem_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return ok_; }
  bool no_lock() const { return sem_ == nullptr; }

private:
  // Must stay declared before ok_: members are initialised in this order, and ok_ is worked out
  // from sem_.
  SEM_ID sem_;
  bool ok_;
};

// Stores fragment, outing and lap in that order, low byte first, and LapOutFra_init must read them
// the same way. Lap 0x0102, outing 2, fragment 1 become 01 00 02 00 02 01. A failed write is only
// logged, and the position in memory stays in force.
void write_position() {
  const uint8_t rec[LOF_REC_BYTES] = {uint8_t(g_pos.fragment), uint8_t(g_pos.fragment >> 8), uint8_t(g_pos.outing),
                                      uint8_t(g_pos.outing >> 8), uint8_t(g_pos.lap), uint8_t(g_pos.lap >> 8)};
  if (nvram_dbs_write(nvram_LapOutFra_Elem, 0, rec, LOF_REC_BYTES) != int(LOF_REC_BYTES))
    SYSLOGX_LIMITED(LOG_ERR, "LapOutFra: the recording position could not be stored");
}

void write_abslap() {
  const uint16_t a = g_abslap.load();
  const uint8_t rec[LOF_ABS_BYTES] = {uint8_t(a), uint8_t(a >> 8)};
  if (nvram_dbs_write(nvram_LapOutFra_AbsLapCnt, 0, rec, LOF_ABS_BYTES) != int(LOF_ABS_BYTES))
    SYSLOGX_LIMITED(LOG_ERR, "LapOutFra: the absolute lap counter could not be stored");
}

// Lap, outing and fragment go out as their low byte, so lap 300 shows as 44; the absolute lap is
// not masked.
void update_channels() {
  ::fractr = g_pos.fragment & 0xFF;
  ::outctr = g_pos.outing & 0xFF;
  ::lapctr = g_pos.lap & 0xFF;
  ::abslap = g_abslap.load();
}

// The end of every change: channels, then both records.
void publish() {
  update_channels();
  write_position();
  write_abslap();
}

// The load and the store are two steps, so the caller must hold the lock to avoid losing a count.
// After 65535 it continues at 0.
void raise_abslap() { g_abslap.store(uint16_t(g_abslap.load() + 1)); }

// Fragment 255 is the last that fits the two hex digits of a file name, so the step after it takes
// fragment 1 of the next absolute lap, which again gives a new name.
void next_fragment() {
  if (g_pos.fragment >= LOF_FRAGMENT_MAX) {
    raise_abslap();
    g_pos.fragment = 1;
  } else {
    g_pos.fragment++;
  }
}

// → 1 when a file of the position's name exists on a drive its recording may go to, 0 when not,
// -1 when a name cannot be built. The A name is looked for on the first logging's drive; the B
// name on the second logging's drive and on the first one's as well, because the start-up's
// first search runs before LOGGING2_TARGET_PARTITION decides between them.
int name_taken() {
  // 0 and 2 are the measurement types with a file, letters A and B; type 1 has none and would make
  // the name builder return -1.
  for (int t : {0, 2}) {
    char name[LOF_FILENAME_SIZE];
    if (LapOutFra_genFilenameAbsLap(name, sizeof name, t, g_pos.outing, g_pos.lap, g_pos.fragment, g_abslap.load()) !=
        int(LOF_FILENAME_SIZE - 1))
      return -1;
    for (int d : {t, 0}) {
      const char* drive = cfg_meas_getTargetPartition(d);
      // The second pass is skipped when both recordings share a drive, as the same path was just
      // looked up.
      if (drive == nullptr || (d != t && std::strcmp(drive, cfg_meas_getTargetPartition(t)) == 0)) continue;
      char path[LOF_PATH_SIZE];
      if (snprintf(path, sizeof path, "%s/%s", drive, name) >= int(sizeof path)) return -1;
      if (fexist(path)) return 1;
    }
  }
  return 0;
}

// Moves the position on to the first name no file has on the receiving drives: an existing file
// of that name would be overwritten by the new recording.
void search_free_name(const char* caller) {
  // Needs the lock, as it moves g_pos and g_abslap. With fragments 254 and 255 of absolute lap 7
  // taken, a search from 254 ends at fragment 1 of absolute lap 8 if that is free. If a name
  // cannot be built, the position stays where the search had got to.
  for (uint32_t step = 0; step < LOF_SEARCH_MAX; ++step) {
    const int taken = name_taken();
    if (taken < 0) {
      syslogx(LOG19_ERR, "%s(): Error LapOutFra_genFilename()", caller);
      return;
    }
    if (taken == 0) return;
    next_fragment();
  }
  syslogx(LOG19_ERR, "%s(): every file name of the position is taken", caller);
}

} // namespace

// Works on the position without a lock, so it has to run before other tasks use it. On the first
// call the lock is created last, so that changes arriving earlier are refused instead of mixing
// with half-read records.
int LapOutFra_init() {
  uint8_t rec[LOF_REC_BYTES];
  if (nvram_dbs_read(nvram_LapOutFra_Elem, 0, rec, LOF_REC_BYTES) == int(LOF_REC_BYTES)) {
    g_pos.fragment = uint16_t(rec[0] | rec[1] << 8);
    g_pos.outing = uint16_t(rec[2] | rec[3] << 8);
    g_pos.lap = uint16_t(rec[4] | rec[5] << 8);
  } else {
    g_pos = {1, 1, 1};
    syslogx(LOG_ERR, "intLapOutFra_init() calling nvram_dbs_read failed ");
  }
  uint8_t abs[LOF_ABS_BYTES];
  if (nvram_dbs_read(nvram_LapOutFra_AbsLapCnt, 0, abs, LOF_ABS_BYTES) == int(LOF_ABS_BYTES)) {
    // The cast wraps a stored 65535 to 0.
    g_abslap.store(uint16_t((abs[0] | abs[1] << 8) + 1));
  } else {
    g_abslap.store(0);
    syslogx(LOG_ERR, "intLapOutFra_init() calling nvram_dbs_read LapOutFraAbsLapCnt failed ");
  }
  // Stored at once, so that the next start counts on even if no position change follows in this
  // one.
  write_abslap();
  update_channels();
  g_timestamp.store(0);
  g_valid.store(0);
  if (LapOutFraSem.load() == nullptr) LapOutFraSem.store(semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE));
  if (LapOutFraSem.load() == nullptr) {
    syslogx(LOG_ERR, "LapOutFra_init() semaphore create failed");
    syslogx(LOG_ERR, "LapOutFra_init() failed %u", 1u);
    return 1;
  }
  return 0;
}

void LapOutFra_initLapOutCnt(uint16_t lap, uint16_t outing) {
  Held h;
  if (!h.ok()) {
    syslogx(LOG_ERR, "LapOutFra_initLapOutCnt() semTake errors errno 0x%X", unsigned(errnoGet()));
    return;
  }
  // The same lap and outing as stored keep their fragment and absolute lap; the search below then
  // steps past files that already exist. The comparison has to come before the new values are
  // assigned.
  if (lap != g_pos.lap || outing != g_pos.outing) {
    sb_lapstack_reset_history();
    raise_abslap();
    g_pos.fragment = 1;
  }
  g_pos.lap = lap;
  g_pos.outing = outing;
  search_free_name("LapOutFra_initLapOutCnt");
  g_valid.store(1);
  char name[LOF_FILENAME_SIZE] = "";
  (void)LapOutFra_genFilenameAbsLap(name, sizeof name, 0, g_pos.outing, g_pos.lap, g_pos.fragment, g_abslap.load());
  syslogx(LOG_DEBUG, "LapOutFra_initLapOutCnt(): Starting with file: %s", name);
  publish();
}

// Raises the absolute lap even when lap and outing are unchanged, and leaves the valid flag as it
// is; LapOutFra_initLapOutCnt is what sets it.
void LapOutFra_setLapOutCnt(uint16_t lap, uint16_t outing, tsyn_timestamp_t timestamp) {
  {
    Held h;
    if (!h.ok()) {
      if (h.no_lock())
        syslogx(LOG_WARN, "LapOutFra_setLapOutCnt() semTake error: semID invalid (comint before init?)");
      else
        syslogx(LOG_ERR, "LapOutFra_setLapOutCnt() semTake errors errno 0x%X", unsigned(errnoGet()));
      return;
    }
    raise_abslap();
    // Compares with the old outing, so it must precede the assignment of g_pos.
    if (outing != g_pos.outing) sb_lapstack_mark_for_reset();
    g_pos = {lap, outing, 1};
    g_timestamp.store(timestamp);
    search_free_name("LapOutFra_setLapOutCnt");
    publish();
  }
  // Called after the inner block has released the lock, and not reached when the change was
  // refused.
  meas_app_clearsegmentation();
}

void LapOutFra_setFragmentTrig(tsyn_timestamp_t timestamp) {
  Held h;
  if (!h.ok()) {
    syslogx(LOG_ERR, "LapOutFra_setFragmentTrig() semTake failed errno 0x%X", unsigned(errnoGet()));
    return;
  }
  // Step first, search second: the current fragment's name is left behind even if no file of that
  // name exists.
  next_fragment();
  g_timestamp.store(timestamp);
  search_free_name("LapOutFra_setFragmentTrig");
  publish();
}

void LapOutFra_getState(LapOutFraState_t* copy) {
  if (copy == nullptr) return;
  Held h;
  if (!h.ok()) {
    *copy = {};
    return;
  }
  *copy = {g_pos.lap, g_pos.outing, g_abslap.load(), g_pos.fragment, g_timestamp.load(), g_valid.load()};
}

tsyn_timestamp_t LapOutFra_getTimeStamp() { return g_timestamp.load(); }
int LapOutFra_isValid() { return g_valid.load(); }

// Outing 1, lap 2, absolute lap 0x0123 and fragment 1 give "A0102012.301" for type 0: the upper
// three hex digits of the absolute lap stand before the dot, the last one after it. Lap and outing
// are cut to their low byte, so laps 1 and 257 differ in the name only through the absolute lap.
int LapOutFra_genFilenameAbsLap(char* buffer, size_t size, int measType, uint16_t outing, uint16_t lap,
                                uint16_t fragment, uint16_t abslapCnt) {
  if (buffer == nullptr || size == 0 || measType < 0 || measType > 2) {
    syslogx(LOG_ERR, "LapOutFra_genFilename() illegal argument: buffer %d, size %d, idx %d", buffer != nullptr,
            int(size), measType);
    return -1;
  }
  if (measType == 1) {
    buffer[0] = 0;
    return -1;
  }
  // Type 2 gives 66, the letter B.
  const char letter = measType == 0 ? 'A' : char(measType + 64);
  const int n = snprintf(buffer, size, "%c%02x%02x%03x.%1x%02x", letter, outing & 0xFF, lap & 0xFF, abslapCnt >> 4,
                         abslapCnt & 0xF, fragment & 0xFF);
  // snprintf returns the length it needed; the cut text in the buffer still ends in a NUL.
  if (n < 0 || size_t(n) >= size) {
    syslogx(LOG_ERR, "LapOutFra_genFilename() insufficient space in filename output buffer - filename corrupt");
    return int(size) - 1;
  }
  return n;
}

int LapOutFra_genFilename(char* buffer, size_t size, int measType, uint16_t outing, uint16_t lap, uint16_t fragment) {
  return LapOutFra_genFilenameAbsLap(buffer, size, measType, outing, lap, fragment, g_abslap.load());
}

void LapOutFra_checkExtLaptrgInit() {
  // Each call sends a new request without waiting; the requests stop as soon as the position is
  // valid.
  if (cfg_system.ext_laptrigger_master && cfg_system.logging_active && !g_valid.load())
    laptrigger_get_info_req(cfg_system.laptrigger_pid);
}

long LapOutFra_queryLapOutCntTask(long, long, long, long, long, long, long, long, long, long) {
  // The answer is not returned here. It shows only in the valid flag, which is looked at once,
  // after the full delay.
  laptrigger_get_info_req(cfg_system.laptrigger_pid);
  (void)taskDelay(LOF_LTM_WAIT_S * sysClkRateGet());
  if (!g_valid.load()) {
    (void)error_mgr_set(CFG_SYSTEM_ERR_PATH, CFG_SYSTEM_ERR_TYPE_LTM, 1);
    syslogx(LOG_ERR, "LapOutFra_queryLapOutCntTask() no laptrigger master found via comint");
  }
  return 0;
}

void LapOutFra_test_reset() {
  // The handle is taken out before it is deleted, so a later Held finds no lock instead of a
  // deleted one.
  if (SEM_ID s = LapOutFraSem.exchange(nullptr)) (void)semDelete(s);
  g_pos = {};
  g_abslap.store(0);
  g_timestamp.store(0);
  g_valid.store(0);
}
