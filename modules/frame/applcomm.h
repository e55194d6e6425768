// Shared-memory exchange with the unit's platform process: USB, load, card and bus state in, the LED blink request out.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- the shared page "/shm/ApplComm" (little-endian; the application reads 0..159, writes 160..163) --------
constexpr uint32_t APPLCOMM_PAGE_SIZE = 4096;
constexpr int APPLCOMM_USB_COUNTERS = 16;
constexpr int APPLCOMM_CORES = 2;
constexpr int APPLCOMM_MON_TASKS = 4;
constexpr int APPLCOMM_CAN_INTERFACES = 2;

#pragma pack(push, 1)
struct applComm_page_t {
  uint32_t usb_portsc1;
  uint32_t usb_intr_status;
  uint16_t usb_counter[APPLCOMM_USB_COUNTERS];  // in the order of the usb_* counter variables
  uint8_t usb_phy_linestate;
  uint8_t reserved_29[3];
  uint8_t usb_serial[20];
  uint32_t usb_mediastate;  // low byte used
  uint16_t usb_errcnt;
  uint8_t sys_media_err;       // flag
  uint8_t usb_media_err;       // flag
  uint8_t usb_hw_incompatible; // flag
  uint8_t can_state[APPLCOMM_CAN_INTERFACES];  // 0 good, 1..5
  uint8_t ftp_err;             // flag
  float cpu_load[APPLCOMM_CORES];
  float cpu_load_10ms[APPLCOMM_CORES];
  float cpu_load_100ms[APPLCOMM_CORES];
  uint32_t prf_timestamp;
  uint32_t prf_baserate;
  uint32_t prf_mon_meas_tid[APPLCOMM_MON_TASKS];
  float cpu_task_load[APPLCOMM_MON_TASKS];
  uint32_t ftp_UserLoggedIn;
  uint32_t card_size;
  uint32_t card_part1_size;
  uint32_t card_part2_size;
  uint8_t laptrig_master_pid;
  uint8_t fuelcons_master_pid;
  uint8_t reserved_9e[2];
  uint32_t blink;  // written by the application
};
#pragma pack(pop)

constexpr uint32_t APPLCOMM_READ_BYTES = 160;  // bytes 0..159 come in
constexpr uint32_t APPLCOMM_BLINK_OFFSET = 160;
static_assert(offsetof(applComm_page_t, usb_counter) == 0x08 && offsetof(applComm_page_t, usb_phy_linestate) == 0x28 &&
              offsetof(applComm_page_t, usb_serial) == 0x2C && offsetof(applComm_page_t, usb_mediastate) == 0x40 &&
              offsetof(applComm_page_t, usb_errcnt) == 0x44 && offsetof(applComm_page_t, sys_media_err) == 0x46 &&
              offsetof(applComm_page_t, usb_media_err) == 0x47 && offsetof(applComm_page_t, usb_hw_incompatible) == 0x48 &&
              offsetof(applComm_page_t, can_state) == 0x49 && offsetof(applComm_page_t, ftp_err) == 0x4B &&
              offsetof(applComm_page_t, cpu_load) == 0x4C && offsetof(applComm_page_t, cpu_load_10ms) == 0x54 &&
              offsetof(applComm_page_t, cpu_load_100ms) == 0x5C && offsetof(applComm_page_t, prf_timestamp) == 0x64 &&
              offsetof(applComm_page_t, prf_baserate) == 0x68 && offsetof(applComm_page_t, prf_mon_meas_tid) == 0x6C &&
              offsetof(applComm_page_t, cpu_task_load) == 0x7C && offsetof(applComm_page_t, ftp_UserLoggedIn) == 0x8C &&
              offsetof(applComm_page_t, card_size) == 0x90 && offsetof(applComm_page_t, card_part1_size) == 0x94 &&
              offsetof(applComm_page_t, card_part2_size) == 0x98 && offsetof(applComm_page_t, laptrig_master_pid) == 0x9C &&
              offsetof(applComm_page_t, fuelcons_master_pid) == 0x9D &&
              offsetof(applComm_page_t, blink) == APPLCOMM_BLINK_OFFSET &&
              sizeof(applComm_page_t) == APPLCOMM_BLINK_OFFSET + 4 && sizeof(applComm_page_t) <= APPLCOMM_PAGE_SIZE);

// ---- behaviour -------------------------------------------------------------------------------------------
constexpr uint32_t APPLCOMM_CAN_START_DELAY = 500;  // exchanges (5 s) before bus states count
constexpr uint8_t APPLCOMM_CAN_STATE_MAX = 5;        // 1..5 are bus errors; others are not error types
constexpr int APPLCOMM_PAGE_SEM_TIMEOUT_TICKS = 5;   // the raster's wait for "/ApplComSem"
constexpr uint32_t APPLCOMM_BLINK_SHUTDOWN = 13;     // kept once set
// Error memory rows and types.
constexpr uint32_t APPLCOMM_ERR_PATH_CAN01 = 423;  // CAN02 follows
constexpr uint32_t APPLCOMM_ERR_PATH_FTP = 485;
constexpr uint32_t APPLCOMM_ERR_PATH_USB = 488;
constexpr uint32_t APPLCOMM_ERR_PATH_SYSTEM = 498;
constexpr uint32_t APPLCOMM_ERR_TYPE_MAXIMUM = 3;
constexpr uint32_t APPLCOMM_ERR_TYPE_CAN_BASE = 24;  // + bus state 1..5
constexpr uint32_t APPLCOMM_ERR_TYPE_HW_INCOMPATIBLE = 35;
constexpr uint32_t APPLCOMM_ERR_TYPE_MEDIA_HANDLING = 37;

// applComm_ini → 1 when the page is mapped and the first exchange made, 0 otherwise (logged;
// start-up goes on and every exchange does nothing).
[[nodiscard]] int applComm_ini();
// applComm_10ms: exchange, copy into the measurement variables, raise and clear the errors.
void applComm_10ms();
// applComm_getLaptrigPID / applComm_getFuelconsPID → the master PIDs the platform published (0 none).
uint8_t applComm_getLaptrigPID();
uint8_t applComm_getFuelconsPID();
// applComm_setBlink → 0: the blink request for the next exchange; appID must be 0 (else logged,
// nothing set). Once the shutdown pattern 13 is set it stays.
int applComm_setBlink(int appID, uint32_t pattern);

// ---- test interface --------------------------------------------------------------------------------------
// applComm_blink → the blink word that the next exchange writes.
uint32_t applComm_blink();
// applComm_test_reset: unmaps the page and forgets every state, as at process start.
void applComm_test_reset();
