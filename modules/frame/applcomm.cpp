// Shared-memory exchange: the page is copied under the access mutex and "/ApplComSem", then turned into variables and errors.
#include "applcomm.h"

#include <cstring>

#include "can_drv.h"
#include "errno_text.h"
#include "error_mgr.h"
#include "rtos.h"
#include "seram_layout.h"
#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147, PRIO_ERROR_19 = 155;
constexpr const char* PAGE_NAME = "/shm/ApplComm";
constexpr const char* PAGE_SEM = "/ApplComSem";

// applCommData: what came in and the blink word that goes out.
struct applComm_data_t {
  applComm_page_t in;  // bytes 0..159 of the last exchange (blink field unused)
  uint32_t blink;
};
applComm_data_t applCommData{};
SEM_ID g_access = nullptr;   // guards applCommData
SEM_ID g_page_sem = nullptr; // "/ApplComSem"
uint8_t* g_page = nullptr;   // the mapped page, or none

// Previous values of the flags and bus states, and the exchanges counted towards the CAN delay.
struct applComm_prev_t {
  uint8_t sys_media_err, usb_media_err, usb_hw_incompatible, ftp_err;
  uint8_t can_state[APPLCOMM_CAN_INTERFACES];
};
applComm_prev_t g_prev{};
uint32_t g_exchanges = 0;

uint16_t* const USB_COUNTER_VARS[APPLCOMM_USB_COUNTERS] = {
    &usb_reset_endp_err, &usb_errint_cnt, &usb_scsi_err,  &usb_urb_err,   &usb_stall_cnt, &usb_mount_err,
    &usb_mount_ok,       &usb_msc_err,    &usb_bbb_err,   &usb_xbd_err,   &usb_ehcd_err,  &usb_einit_err,
    &usb_trans_err,      &usb_util_err,   &usb_reset_cnt, &usb_reset_mask};
static_assert(sizeof(usb_serial) == sizeof(applComm_page_t::usb_serial));
static_assert(sizeof(cpu_load) == sizeof(applComm_page_t::cpu_load) &&
              sizeof(cpu_task_load) == sizeof(applComm_page_t::cpu_task_load) &&
              sizeof(prf_mon_meas_tid) == sizeof(applComm_page_t::prf_mon_meas_tid));

// → false when the page is absent or the exchange was skipped (logged).
bool exchange(_Vx_ticks_t page_wait) {
  if (!g_page) return false;
  if (semTake(g_access, WAIT_FOREVER) != OK) {
    SYSLOGX_LIMITED(PRIO_ERROR, "applComm_10ms: could not take access semaphore (%s)", errno_text(errnoGet()));
    return false;
  }
  bool done = false;
  if (semTake(g_page_sem, page_wait) != OK) {
    SYSLOGX_LIMITED(PRIO_ERROR, "applComm_10ms: could not take shared memory semaphore (%s)", errno_text(errnoGet()));
  } else {
    memcpy(&applCommData.in, g_page, APPLCOMM_READ_BYTES);
    memcpy(g_page + APPLCOMM_BLINK_OFFSET, &applCommData.blink, sizeof applCommData.blink);
    done = true;
    if (semGive(g_page_sem) != OK)
      SYSLOGX_LIMITED(PRIO_ERROR, "applComm_10ms: could not give shared memory semaphore (%s)", errno_text(errnoGet()));
  }
  if (semGive(g_access) != OK)
    SYSLOGX_LIMITED(PRIO_ERROR, "applComm_10ms: could not give access semaphore (%s)", errno_text(errnoGet()));
  return done;
}

void copy_variables(const applComm_page_t& p) {
  usb_portsc1 = p.usb_portsc1;
  usb_intr_status = p.usb_intr_status;
  for (int i = 0; i < APPLCOMM_USB_COUNTERS; i++) *USB_COUNTER_VARS[i] = p.usb_counter[i];
  usb_phy_linestate = p.usb_phy_linestate;
  memcpy(usb_serial, p.usb_serial, sizeof usb_serial);
  usb_mediastate = static_cast<uint8_t>(p.usb_mediastate & 0xFF);
  usb_errcnt = p.usb_errcnt;
  memcpy(cpu_load, p.cpu_load, sizeof cpu_load);
  memcpy(cpu_load_10ms, p.cpu_load_10ms, sizeof cpu_load_10ms);
  memcpy(cpu_load_100ms, p.cpu_load_100ms, sizeof cpu_load_100ms);
  prf_timestamp = p.prf_timestamp;
  prf_baserate = p.prf_baserate;
  memcpy(prf_mon_meas_tid, p.prf_mon_meas_tid, sizeof prf_mon_meas_tid);
  memcpy(cpu_task_load, p.cpu_task_load, sizeof cpu_task_load);
  ftp_UserLoggedIn = p.ftp_UserLoggedIn;
  card_part1_size = p.card_part1_size;
  card_part2_size = p.card_part2_size;
}

// A flag that became non-zero raises its error, one that became 0 clears it.
void flag_edge(uint8_t now, uint8_t* prev, uint32_t path, uint32_t type) {
  if ((now != 0) == (*prev != 0)) {
    *prev = now;
    return;
  }
  *prev = now;
  if (now) (void)error_mgr_set(path, type, 0);
  else (void)error_mgr_clear(path);
}

void can_states(const applComm_page_t& p) {
  if (g_exchanges < APPLCOMM_CAN_START_DELAY) {
    g_exchanges++;
    return;
  }
  for (uint32_t i = 0; i < APPLCOMM_CAN_INTERFACES; i++) {
    uint8_t s = p.can_state[i];
    if (s != g_prev.can_state[i]) {
      g_prev.can_state[i] = s;
      if (s == 0) {
        (void)error_mgr_clear(APPLCOMM_ERR_PATH_CAN01 + i);
      } else if (s <= APPLCOMM_CAN_STATE_MAX) {
        (void)error_mgr_set(APPLCOMM_ERR_PATH_CAN01 + i, APPLCOMM_ERR_TYPE_CAN_BASE + s, 0);
      } else {
        // Not one of the bus errors: an error type from it would name some unrelated row.
        SYSLOGX_LIMITED(PRIO_ERROR, "applComm_10ms: CAN%02u bus state %u from the platform is not 0..%u (ignored)",
                        i + 1, s, APPLCOMM_CAN_STATE_MAX);
      }
    }
    RtpManUsrCan_ReportNodeStatus(i, s);
  }
}

// A byte of the last exchange, for readers in other tasks than the raster's.
uint8_t read_locked(uint8_t applComm_page_t::*field) {
  bool locked = g_access && semTake(g_access, WAIT_FOREVER) == OK;
  uint8_t v = applCommData.in.*field;
  if (locked) (void)semGive(g_access);
  return v;
}
}  // namespace

int applComm_ini() {
  g_page_sem = semOpen(PAGE_SEM, SEM_TYPE_MUTEX, 0, 0, 0, nullptr);
  if (!g_page_sem) {
    syslogx(PRIO_ERROR_19, "applComm_ini(): semOpen failed : %s", errno_text(errnoGet()));
    return 0;
  }
  g_access = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (!g_access) {
    syslogx(PRIO_ERROR_19, "applComm_ini(): semMCreate failed : %s", errno_text(errnoGet()));
    return 0;
  }
  int fd = plat_shm_open(PAGE_NAME, O_RDWR, 0);
  if (fd < 0) {
    syslogx(PRIO_ERROR, "applComm: could not open shared memory (%s)", errno_text(errno));
    return 0;
  }
  void* p = plat_shm_map(fd, APPLCOMM_PAGE_SIZE, PROT_READ | PROT_WRITE);
  int map_err = errno;
  (void)plat_shm_close(fd);
  if (!p) {
    syslogx(PRIO_ERROR, "applComm: could not map shared memory (%s)", errno_text(map_err));
    return 0;
  }
  g_page = static_cast<uint8_t*>(p);
  (void)exchange(WAIT_FOREVER);
  return 1;
}

void applComm_10ms() {
  if (!exchange(APPLCOMM_PAGE_SEM_TIMEOUT_TICKS)) return;
  const applComm_page_t& p = applCommData.in;  // written by this task only, in exchange()
  copy_variables(p);
  flag_edge(p.usb_media_err, &g_prev.usb_media_err, APPLCOMM_ERR_PATH_USB, APPLCOMM_ERR_TYPE_MEDIA_HANDLING);
  flag_edge(p.usb_hw_incompatible, &g_prev.usb_hw_incompatible, APPLCOMM_ERR_PATH_USB, APPLCOMM_ERR_TYPE_HW_INCOMPATIBLE);
  flag_edge(p.sys_media_err, &g_prev.sys_media_err, APPLCOMM_ERR_PATH_SYSTEM, APPLCOMM_ERR_TYPE_MEDIA_HANDLING);
  flag_edge(p.ftp_err, &g_prev.ftp_err, APPLCOMM_ERR_PATH_FTP, APPLCOMM_ERR_TYPE_MAXIMUM);
  can_states(p);
}

uint8_t applComm_getLaptrigPID() { return read_locked(&applComm_page_t::laptrig_master_pid); }
uint8_t applComm_getFuelconsPID() { return read_locked(&applComm_page_t::fuelcons_master_pid); }

int applComm_setBlink(int appID, uint32_t pattern) {
  if (appID != 0) {
    SYSLOGX_LIMITED(PRIO_ERROR, "applComm_setBlink() wrong appID %d", appID);
    return 0;
  }
  // Before the exchange exists (or without a page) the word is kept for the first exchange.
  bool locked = g_access && semTake(g_access, WAIT_FOREVER) == OK;
  if (applCommData.blink != APPLCOMM_BLINK_SHUTDOWN) applCommData.blink = pattern;
  if (locked) (void)semGive(g_access);
  return 0;
}

uint32_t applComm_blink() { return applCommData.blink; }

void applComm_test_reset() {
  if (g_page) (void)plat_shm_unmap(g_page, APPLCOMM_PAGE_SIZE);
  g_page = nullptr;
  if (g_page_sem) (void)semClose(g_page_sem);
  g_page_sem = nullptr;
  if (g_access) (void)semDelete(g_access);
  g_access = nullptr;
  applCommData = {};
  g_prev = {};
  g_exchanges = 0;
}
