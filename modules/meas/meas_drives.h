// Recording drives: which drive each measurement reads and writes, and whether a drive is
// present and stable (the USB drive settles for 3 s after it appears).
#pragma once

#include <cstdint>

constexpr int MEAS_DRIVES = 4;          // cfg:, meas:, meas2:, usb_meas:
constexpr int MEAS_DRIVE_HW = 2;        // 0 internal flash, 1 USB
constexpr unsigned MEAS_DRIVE_TEXT = 40;
constexpr uint32_t MEAS_DRIVE_ABSENT = 0xFFFFFFFFu;

struct cfg_meas_t {
  char cfgDrive[MEAS_DRIVE_TEXT];
  char xmlFile[MEAS_DRIVE_TEXT];
  char datFile[MEAS_DRIVE_TEXT];
  char channelFile[MEAS_DRIVE_TEXT];
  char target[MEAS_DRIVE_TEXT];
  char copyDrive[MEAS_DRIVE_TEXT];
  int kind;  // 0 files on a drive, 1 a serial line
};

// cfg_meas_getDevIdxFromDrvName → 0..3, or -1 (unknown, none).
int cfg_meas_getDevIdxFromDrvName(const char* name);
// cfg_meas_getHwIdxFromDrvName → 0 internal, 1 USB, or -1.
int cfg_meas_getHwIdxFromDrvName(const char* name);
const char* cfg_meas_getTargetPartition(int measType);
const char* cfg_meas_getCopyPartition(int measType);
const cfg_meas_t* cfg_meas_getCfgPartition(int measType);
// cfg_meas_setLogging2Target: the second logging's drive by LOGGING2_TARGET_PARTITION
// (0: "meas:" with copies on "usb_meas:", else "meas2:").
void cfg_meas_setLogging2Target(uint8_t partition);

// meas_app_driveAvDebounce → 0 present and stable, ms still to wait, or MEAS_DRIVE_ABSENT.
uint32_t meas_app_driveAvDebounce(const char* name);
// meas_app_driveAvailableService → 0 present, -1 not or unknown.
int meas_app_driveAvailableService(const char* name);
// meas_app_DiskReady → 0 when measType's drives are present and stable, else -1.
int meas_app_DiskReady(int measType);
int meas_app_DisksReady();
