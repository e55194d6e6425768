// Recording drives at start-up and every second: waiting for the drives, the directory-size
// check with its format request, and the file-count channels.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "clock.h"
#include "errno_text.h"
#include "fs.h"
#include "meas_config.h"
#include "meas_drives.h"
#include "led.h"
#include "msgq.h"
#include "sem.h"
#include "seram_layout.h"
#include "syslog.h"
#include "task.h"

namespace {

constexpr int MEAS_LOG19_ERR = 155;
constexpr int MEAS_LOG18_NOTICE = 150;
constexpr uint32_t STATUS_DISKS_READY = 0x8000;
constexpr int FORMAT_ANSWER_S = 2;

const char* const DEV_NAMES[MEAS_DRIVES] = {"cfg:", "meas:", "meas2:", "usb_meas:"};

// The file-count parameter of a device, or none.
bool fileCountParam(int dev, uint32_t* param, uint32_t** channel, uint32_t** used) {
  // Only "meas:" and "meas2:" have a parameter. For "cfg:" and "usb_meas:" the result is false and
  // the outputs stay untouched, so their directory size is not checked.
  if (dev == 1) {
    *param = MEAS_MAXFILECNT_PART1;
    *channel = &meas_maxFileCnt_part1;
    *used = &meas_fileCnt_part1;
    return true;
  }
  if (dev == 2) {
    *param = MEAS_MAXFILECNT_PART2;
    *channel = &meas_maxFileCnt_part2;
    *used = &meas_fileCnt_part2;
    return true;
  }
  return false;
}

void formatRequest(const char* drive) {
  const int dev = cfg_meas_getDevIdxFromDrvName(drive);
  uint32_t param = 0, *channel = nullptr, *used = nullptr;
  if (dev < 0 || !fileCountParam(dev, &param, &channel, &used)) {
    syslogx(MEAS_LOG18_ERR, "meas_app_BootPrepareDisks() devIdx invalid @ '%s' ", drive);
    return;
  }
  // One size code byte followed by 16 bytes of name: "meas:" takes five of them and the other
  // eleven stay 0. A name of 16 characters would fill the field without a NUL, so the receiver
  // must not rely on one.
  uint8_t msg[MEAS_FORMAT_MSG_LEN] = {};
  msg[0] = meas_app_formatSizeCode(param);
  std::memcpy(msg + 1, drive, strnlen(drive, MEAS_FORMAT_MSG_LEN - 1));  // NUL-padded, not terminated
  MSG_Q_ID tx = msgQOpen("/MeasAppFormat", 1, MEAS_FORMAT_MSG_LEN, MSG_Q_FIFO, 0, nullptr);
  if (tx == nullptr) {
    syslogx(MEAS_LOG19_ERR, "meas_app_BootPrepareDisks_format() msgQTx open failed: %s", errno_text(errno));
    return;
  }
  // The answer queue is opened before the request is sent, so a missing queue stops the exchange
  // before any format is asked for.
  MSG_Q_ID rx = msgQOpen("/MeasAppFormatAck", 1, MEAS_FORMAT_MSG_LEN, MSG_Q_FIFO, 0, nullptr);
  if (rx == nullptr) {
    syslogx(MEAS_LOG19_ERR, "meas_app_BootPrepareDisks_format() msgQRx open failed: %s", errno_text(errno));
    msgQClose(tx);
    return;
  }
  if (msgQSend(tx, msg, sizeof msg, FORMAT_ANSWER_S * sysClkRateGet(), MSG_PRI_NORMAL) != OK) {
    syslogx(MEAS_LOG19_ERR, "meas_app_BootPrepareDisks_format() error sending format request, %s", errno_text(errno));
  } else {
    uint8_t answer[MEAS_FORMAT_MSG_LEN];
    const ssize_t n = msgQReceive(rx, answer, sizeof answer, FORMAT_ANSWER_S * sysClkRateGet());
    // Only the length of the answer is checked; its content is not evaluated. Sending and
    // receiving may each wait up to two seconds, which adds to the start-up time.
    if (n != MEAS_FORMAT_MSG_LEN)
      syslogx(MEAS_LOG19_ERR, "meas_app_BootPrepareDisks_format() error receiving format request, %s %d %d",
              errno_text(errno), errno, static_cast<int>(n));
  }
  msgQClose(rx);
  msgQClose(tx);
}

void checkDir(int dev) {
  uint32_t param = 0, *channel = nullptr, *usedChannel = nullptr;
  if (!fileCountParam(dev, &param, &channel, &usedChannel)) return;
  uint32_t used = 0, maximum = MEAS_FILECNT_NONE;
  // The counts go into locals first, so the channels keep their values when the drive cannot be
  // read.
  if (cfg_meas_getBfsFileCounts(DEV_NAMES[dev], &used, &maximum) != 0) {
    syslogx(MEAS_LOG18_ERR, "meas_app_BootPrepareDisks_checkDir(%s) failed to read file count", DEV_NAMES[dev]);
    return;
  }
  *channel = maximum;
  *usedChannel = used;
  // The channels are already updated here. A request goes out only when both numbers are known and
  // they differ, whether the directory is too small or too large.
  if (maximum == MEAS_FILECNT_NONE || param == MEAS_FILECNT_NONE || maximum == param) return;
  syslogx(MEAS_LOG18_NOTICE, "meas_app_BootPrepareDisks_checkDir(%s) should be reformated NOW: directory size %d -> %d ",
          DEV_NAMES[dev], static_cast<int>(maximum), static_cast<int>(param));
  formatRequest(DEV_NAMES[dev]);
}

}  // namespace

uint8_t meas_app_formatSizeCode(uint32_t fileCount) {
  // Rounds down and adds one step: 0 to 339 files give 1, 340 give 2, and 1000 give 1340 / 340 =
  // 3. The sum is made in 64 bits so that a count near the 32-bit limit does not wrap to a small
  // code. From 86700 files on, the cap of 255 applies.
  const uint64_t code = (static_cast<uint64_t>(fileCount) + MEAS_FORMAT_ENTRIES) / MEAS_FORMAT_ENTRIES;
  return code > 255 ? 255 : static_cast<uint8_t>(code);  // one byte on the queue
}

// Waits in ticks until each awaited drive is present and stable, then checks the directories. The
// status bit is cleared on entry and set only on success, so it stays off after a time-out.
int meas_app_BootPrepareDisks(int step, int timeout) {
  meas_led_clr_status(STATUS_DISKS_READY);
  const int rate = sysClkRateGet();
  if (step < 1) step = 1;
  // A negative time-out or one above ten seconds becomes ten seconds. The step is then held
  // between one tick and the smaller of one second and the time-out. With a time-out of 0 the step
  // becomes 0 as well, and the drives are queried just once, since the deadline ends the loop
  // before the delay.
  if (timeout == -1 || timeout > 10 * rate || timeout < 0) timeout = 10 * rate;
  if (step > timeout) step = timeout;
  if (step > rate) step = rate;
  unsigned awaited = 0;
  for (int t = 0; t < MEAS_TYPES; t++) {
    const cfg_meas_t* m = cfg_meas_getCfgPartition(t);
    for (const char* d : {m->target, m->cfgDrive}) {
      // Names outside the drive list, such as the serial line of the telemetry, are left out. With
      // the table as initialised the mask is 0x07: "cfg:", "meas:" and "meas2:". Drives named by
      // several measurements share one bit.
      const int dev = cfg_meas_getDevIdxFromDrvName(d);
      if (dev >= 0) awaited |= 1u << dev;
    }
  }
  // The loop below clears the bits of awaited, so the full set is kept for the directory checks.
  const unsigned all = awaited;
  const uint64_t start = tickGet();
  while (awaited != 0) {
    for (int dev = 0; dev < MEAS_DRIVES; dev++)
      if ((awaited & (1u << dev)) && meas_app_driveAvDebounce(DEV_NAMES[dev]) == 0) awaited &= ~(1u << dev);
    if (awaited == 0) break;
    // Tested after the drives were queried, so a drive that becomes ready during the last delay
    // still counts. The logged mask holds the drives still missing.
    if (tickGet() - start >= static_cast<uint64_t>(timeout)) {
      syslogx(MEAS_LOG18_ERR, "meas_app_BootPrepareDisks() timeout checking mask '0x%02X' ", awaited);
      return -1;
    }
    taskDelay(step);
  }
  for (int dev = 0; dev < MEAS_DRIVES; dev++)
    if (all & (1u << dev)) checkDir(dev);
  meas_led_set_status(STATUS_DISKS_READY);
  return 0;
}

int cfg_meas_getBfsFileCounts(const char* drive, uint32_t* used, uint32_t* maximum) {
  if (drive == nullptr) {
    syslogx(MEAS_LOG18_ERR, "cfg_meas_getBfsFileCounts() missing drive name");
    return -1;
  }
  *used = 0;
  *maximum = MEAS_FILECNT_NONE;
  const int fd = fs_open(drive, O_RDONLY, 0);
  if (fd < 0) {
    SYSLOGX_LIMITED(MEAS_LOG18_ERR, "cfg_meas_getBfsFileCounts(%s) could not read drive", drive);
    return -1;
  }
  // Two of the words are used: the sixth is the number of files in use, and the seventh is added
  // to it for the maximum. With 120 and 1240 the maximum is 1360.
  uint32_t words[FS_STATS_WORDS] = {};
  const int rc = fs_ioctl(fd, FIO_FS_STATS, reinterpret_cast<intptr_t>(words));
  ::close(fd);
  if (rc != 0) {
    syslogx(MEAS_LOG18_ERR, "cfg_meas_getBfsFileCounts(%s) ioctl failed", drive);
    return -1;
  }
  *used = words[5];
  *maximum = words[5] + words[6];
  return 0;
}

// ---- the file-count channels, once a second --------------------------------------------------

namespace {
SEM_ID g_countMutex = nullptr;
SEM_ID g_countSem = nullptr;
bool g_countTask = false;
// True from the moment the caller requests a count until the task picks it up.
std::atomic<bool> g_countPending{false};
// Touched only by the once-a-second caller, so it needs no lock.
int g_busy = 0;

long countTask(long, long, long, long, long, long, long, long, long, long) {
  struct Row {
    const char* drive;
    uint32_t* used;
    uint32_t* maximum;
  };
  const Row rows[] = {{"meas:", &meas_fileCnt_part1, &meas_maxFileCnt_part1},
                      {"meas2:", &meas_fileCnt_part2, &meas_maxFileCnt_part2},
                      {"usb_meas:", &meas_fileCnt_usb, &meas_maxFileCnt_usb}};
  for (;;) {
    if (semTake(g_countSem, WAIT_FOREVER) != OK) {
      syslogx(MEAS_LOG18_ERR, "cfg_meas_formatInfos_task(): error taking binary semaphore");
      // Without this pause a semaphore that keeps failing would make the task spin and flood the
      // log.
      taskDelay(sysClkRateGet());
      continue;
    }
    // Cleared before the counting, not after it, so a request that arrives during a slow count is
    // kept and served in the next round.
    g_countPending = false;
    if (semTake(g_countMutex, WAIT_FOREVER) != OK) {
      syslogx(MEAS_LOG18_ERR, "cfg_meas_formatInfos_int(): error taking mutex.");
      continue;
    }
    // An absent drive keeps its last counts.
    for (const Row& r : rows) {
      uint32_t used = 0, maximum = 0;
      // The debounce comes first, so a USB drive is not opened before it has settled. Both
      // channels are written only after a successful read, so a failed one leaves the old pair in
      // place.
      if (meas_app_driveAvDebounce(r.drive) == 0 && cfg_meas_getBfsFileCounts(r.drive, &used, &maximum) == 0) {
        *r.used = used;
        *r.maximum = maximum;
      }
    }
    if (semGive(g_countMutex) != OK) syslogx(MEAS_LOG18_ERR, "cfg_meas_formatInfos_int(): Task return of mutex failed.");
  }
  return 0;
}
}  // namespace

// Creates what it needs on the first call, then only wakes the task, so the slow drive queries do
// not hold up the caller. A semaphore that could not be created is tried again on the next call.
void cfg_meas_formatInfos_1s() {
  if (g_countMutex == nullptr) {
    g_countMutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    if (g_countMutex == nullptr) {
      syslogx(MEAS_LOG18_ERR, "cfg_meas_formatInfos_int(1): semaphore creation failed.");
      return;
    }
  }
  if (g_countSem == nullptr) {
    g_countSem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    if (g_countSem == nullptr) {
      syslogx(MEAS_LOG18_ERR, "cfg_meas_formatInfos_int(2): semaphore creation failed.");
      return;
    }
  }
  // Both semaphores must exist before this point, because the task takes them as soon as it runs.
  if (!g_countTask) {
    g_countTask = true;  // started once: a refused start is not retried every second
    if (taskSpawn("r_CfgMeasFrmtInfo", 162, VX_FP_TASK, 50000, countTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) ==
        TASK_ID_ERROR) {
      syslogx(MEAS_LOG18_ERR, "cfg_meas_formatInfos_int(): start of query task failed!");
      return;
    }
  }
  // A give the task has not taken yet counts as failed: the task is still busy.
  if (g_countPending.exchange(true)) {
    // Equality, not "at least", so a long blockage is logged once. The count starts again after
    // the next request that goes through.
    if (++g_busy == 10) syslogx(MEAS_LOG18_ERR, "cfg_meas_formatInfos_int(): unable to complete. Task busy for >= 10 sec.");
    return;
  }
  g_busy = 0;
  (void)semGive(g_countSem);
}
