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
// meas_app_driveAvailable → 0 present, -1 not: the platform's drive-state service, which fills
// *state (when given) with the drive's state word.
int meas_app_driveAvailable(const char* name, int check, uint32_t* state);
// meas_app_driveStateWord → the last state word of a hardware index (bit 0x10000: no copy of the
// last file when the USB drive appears).
uint32_t meas_app_driveStateWord(int hwIdx);
// meas_app_driveAvailableService → 0 present, -1 not or unknown.
int meas_app_driveAvailableService(const char* name);
// meas_app_DiskReady → 0 when measType's drives are present and stable, else -1.
int meas_app_DiskReady(int measType);
int meas_app_DisksReady();

// ---- start-up, file counts, copies -----------------------------------------------------------
constexpr int MEAS_FORMAT_MSG_LEN = 17;   // size code and a 16-byte drive name
constexpr int MEAS_FORMAT_ENTRIES = 340;  // directory entries per size code step
constexpr uint32_t MEAS_FILECNT_NONE = 0xFFFFFFFFu;

// The file-count channels (signal-page rows meas_fileCnt_part1/_part2/_usb and
// meas_maxFileCnt_*): files used, and used + free, of each recording drive.

// meas_app_formatSizeCode → the directory size code of a file-count parameter (at most 255).
uint8_t meas_app_formatSizeCode(uint32_t fileCount);
// meas_app_BootPrepareDisks → 0 when every awaited drive came within the time-out (ticks)
// and was checked, else -1.
int meas_app_BootPrepareDisks(int step, int timeout);
// cfg_meas_getBfsFileCounts → 0 with the used and the maximum file count, or -1 (used 0,
// maximum MEAS_FILECNT_NONE).
int cfg_meas_getBfsFileCounts(const char* drive, uint32_t* used, uint32_t* maximum);
void cfg_meas_formatInfos_1s();
// meas_app_copyFile → 0 when the file from (a drive path) is whole on destDrive under its
// name, read-only; else -1 (logged).
int meas_app_copyFile(const char* from, const char* destDrive);
// meas_app_copyFileTask: body of a copy task; drive is a text (freed when owned is not 0).
long meas_app_copyFileTask(long outing, long lap, long absLap, long fragment, long measType, long drive,
                           long owned, long, long, long);
