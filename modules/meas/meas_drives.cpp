// Recording drives: the drive tables and the presence debounce.
#include "meas_drives.h"

#include <atomic>
#include <cstring>

#include "kfxcall.h"
#include "meas_config.h"
#include "led.h"
#include "syslog.h"
#include "tsyn.h"

namespace {

// Rows are in measType order. The texts are writable arrays because cfg_meas_setLogging2Target
// rewrites the last row. "none" and "/tyCo/0" are not in the drive list, so the index lookups give
// -1 for them.
cfg_meas_t g_cfg[MEAS_TYPES] = {
    {"cfg:", "cfg:/m01.xml", "cfg:/m01.dat", "cfg:/m01.qmv", "meas:", "usb_meas:", 0},
    {"cfg:", "cfg:/m02.xml", "cfg:/m02.dat", "cfg:/none", "/tyCo/0", "none", 1},
    {"cfg:", "cfg:/m03.xml", "cfg:/m03.dat", "cfg:/m03.qmv", "meas2:", "none", 0},
};

struct Drv2Hw {
  const char* name;
  int hwIdx;
  bool check;
};
// The position in this table is the device index, which meas_drives_boot.cpp also uses for its
// DEV_NAMES and for bit masks; both tables must keep the same order.
constexpr Drv2Hw DRV2HW[MEAS_DRIVES] = {
    {"cfg:", 0, true}, {"meas:", 0, true}, {"meas2:", 0, true}, {"usb_meas:", 1, false}};

struct DevHwInfo {
  uint32_t debounceMs;
  std::atomic<uint32_t> appeared{0};  // time base stamp of the last appearance
  std::atomic<bool> present{false};
  std::atomic<uint32_t> state{0};  // the platform's drive state word, from each presence query
};
// The three internal drives share row 0, which has no settling time, so its appearance stamp and
// presence flag are not used. Row 1 is the USB drive with 3000 ms.
DevHwInfo g_hw[MEAS_DRIVE_HW] = {{0}, {3000}};

constexpr uint32_t STATUS_DISKS_READY = 0x8000;

// The drive part of a path ("meas:" of "meas:/x"), or empty.
void drivePart(const char* path, char* out, size_t len) {
  out[0] = 0;
  const char* colon = std::strchr(path, ':');
  // The length includes the colon: for "meas:/x" it is 5, and a sixth byte is needed for the NUL.
  // A part that does not fit gives the empty text, not a cut name.
  if (colon == nullptr || static_cast<size_t>(colon - path + 1) >= len) return;
  std::memcpy(out, path, colon - path + 1);
  out[colon - path + 1] = 0;
}

}  // namespace

int cfg_meas_getDevIdxFromDrvName(const char* name) {
  if (name == nullptr) {
    syslogx(MEAS_LOG18_ERR, "cfg_meas_getDevIdxFromDrvName() drv NULL");
    return -1;
  }
  for (int i = 0; i < MEAS_DRIVES; i++)
    if (std::strcmp(DRV2HW[i].name, name) == 0) return i;
  return -1;
}

int cfg_meas_getHwIdxFromDrvName(const char* name) {
  if (name == nullptr) {
    syslogx(MEAS_LOG18_ERR, "cfg_meas_getHwIdxFromDrvName() drv NULL");
    return -1;
  }
  const int dev = cfg_meas_getDevIdxFromDrvName(name);
  return dev < 0 ? -1 : DRV2HW[dev].hwIdx;
}

// The pointer leads into the table itself, so a later cfg_meas_setLogging2Target changes the text
// a caller still holds for the second logging.
const char* cfg_meas_getTargetPartition(int measType) {
  return measType >= 0 && measType < MEAS_TYPES ? g_cfg[measType].target : nullptr;
}
const char* cfg_meas_getCopyPartition(int measType) {
  return measType >= 0 && measType < MEAS_TYPES ? g_cfg[measType].copyDrive : nullptr;
}
const cfg_meas_t* cfg_meas_getCfgPartition(int measType) {
  return measType >= 0 && measType < MEAS_TYPES ? &g_cfg[measType] : nullptr;
}

void cfg_meas_setLogging2Target(uint8_t partition) {
  cfg_meas_t& m = g_cfg[MEAS_TYPE_LOG2];
  std::strcpy(m.target, partition == 0 ? "meas:" : "meas2:");
  std::strcpy(m.copyDrive, partition == 0 ? "usb_meas:" : "none");
}

int meas_app_driveAvailable(const char* name, int check, uint32_t* state) {
  if (name == nullptr) return -1;
  constexpr int R_DRIVE_STATE = 6;
  return kfx_syscall(KFX_SYSCALL(KFX_GROUP_MISC, R_DRIVE_STATE), kfx_addr(name), static_cast<kfx_word_t>(check),
                     kfx_addr(state)) == 1
             ? 0
             : -1;
}

int meas_app_driveAvailableService(const char* name) {
  const int dev = cfg_meas_getDevIdxFromDrvName(name);
  if (dev < 0) return -1;
  DevHwInfo& h = g_hw[DRV2HW[dev].hwIdx];
  // Tasks query at once: each gets the word into a local, and the last one's stands.
  uint32_t state = 0;
  // The state word is asked for and stored only for hardware with a settling time, so the word of
  // the internal flash stays 0.
  const int rc = meas_app_driveAvailable(name, DRV2HW[dev].check ? 1 : 0, h.debounceMs != 0 ? &state : nullptr);
  if (h.debounceMs != 0) h.state.store(state);
  return rc;
}

uint32_t meas_app_driveStateWord(int hwIdx) {
  return hwIdx >= 0 && hwIdx < MEAS_DRIVE_HW ? g_hw[hwIdx].state.load() : 0;
}

// The settling time runs from the first query that finds the drive present after one that did not,
// so the result depends on being called repeatedly. An absence between two calls goes unnoticed.
uint32_t meas_app_driveAvDebounce(const char* name) {
  const int hw = cfg_meas_getHwIdxFromDrvName(name);
  if (hw < 0) return MEAS_DRIVE_ABSENT;
  const bool present = meas_app_driveAvailableService(name) == 0;
  DevHwInfo& h = g_hw[hw];
  if (h.debounceMs == 0) return present ? 0 : MEAS_DRIVE_ABSENT;
  const tsyn_timestamp_t now = time_getTimestamp();
  const bool was = h.present.exchange(present);
  if (!present) return MEAS_DRIVE_ABSENT;
  if (!was) h.appeared.store(now);
  // The time base counts tenths of a millisecond. With 12000 counts since the appearance, 1200 ms
  // have passed and 1800 is returned.
  const uint32_t ms = (now - h.appeared.load()) / 10;
  return ms >= h.debounceMs ? 0 : h.debounceMs - ms;
}

int meas_app_DiskReady(int measType) {
  if (measType < 0 || measType >= MEAS_TYPES) return -1;
  const cfg_meas_t& m = g_cfg[measType];
  // A serial line has no drive to wait for.
  if (m.kind == 1 || m.kind == 5) return 0;
  if (meas_app_driveAvDebounce(m.target) != 0) return -1;
  char drv[MEAS_DRIVE_TEXT];
  // The configuration files may lie on another drive than the target, so their drives must be
  // ready as well. A path without a drive part is passed over.
  for (const char* path : {m.channelFile, m.datFile}) {
    if (path[0] == 0) continue;
    drivePart(path, drv, sizeof drv);
    if (drv[0] != 0 && meas_app_driveAvDebounce(drv) != 0) return -1;
  }
  return 0;
}

int meas_app_DisksReady() {
  for (int t = 0; t < MEAS_TYPES; t++) {
    // The first measurement that is not ready clears the status bit and ends the check; the bit is
    // set only after all have passed.
    if (meas_app_DiskReady(t) != 0) {
      meas_led_clr_status(STATUS_DISKS_READY);
      return -1;
    }
  }
  meas_led_set_status(STATUS_DISKS_READY);
  return 0;
}
