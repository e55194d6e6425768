// The CCP master's instance record, codes and the parts its files share.
#pragma once

#include <atomic>
#include <cstdint>

#include "ccpmr.h"
#include "rtos_types.h"

// Status (ccpmr_status).
constexpr uint8_t CCPMR_ST_IDLE = 0;
constexpr uint8_t CCPMR_ST_STOPPING = 2;
constexpr uint8_t CCPMR_ST_READY = 3;
constexpr uint8_t CCPMR_ST_STARTING = 4;
constexpr uint8_t CCPMR_ST_RUNNING = 5;
constexpr uint8_t CCPMR_ST_ERROR = 6;
// MODE bits.
constexpr uint8_t CCPMR_MODE_CONNECT = 0x01;
constexpr uint8_t CCPMR_MODE_SET_STATUS = 0x02;
constexpr uint8_t CCPMR_MODE_KEEPALIVE = 0x04;
constexpr uint8_t CCPMR_MODE_WATCHDOG = 0x08;
constexpr uint8_t CCPMR_MODE_BYTES_ONLY = 0x10;
// Instance task message tags.
constexpr uint16_t CCPMR_TAG_CRM = 0;
constexpr uint16_t CCPMR_TAG_START = 1;
constexpr uint16_t CCPMR_TAG_CHECK = 2;
constexpr uint16_t CCPMR_TAG_STOP = 3;
// CCP codes.
constexpr uint8_t CCP_CRM_PID = 0xFF;
constexpr uint8_t CCP_EVENT_PID = 0xFE;
constexpr uint8_t CCP_CONNECT = 0x01;
constexpr uint8_t CCP_START_STOP = 0x06;
constexpr uint8_t CCP_DISCONNECT = 0x07;
constexpr uint8_t CCP_SET_S_STATUS = 0x0C;
constexpr uint8_t CCP_GET_S_STATUS = 0x0D;
constexpr uint8_t CCP_GET_DAQ_SIZE = 0x14;
constexpr uint8_t CCP_SET_DAQ_PTR = 0x15;
constexpr uint8_t CCP_WRITE_DAQ = 0x16;
constexpr uint8_t CCP_SESSION_DAQ = 0x02;
constexpr uint32_t CCP_CRM_BYTES = 3;      // PID, return code, counter
constexpr uint32_t CCP_DAQ_SIZE_BYTES = 5; // ... ODT count, first PID

struct ccpmr_handle_t {
  MSG_Q_ID q = nullptr;
  std::atomic<uint32_t> frames{0};
  std::atomic<uint32_t> queue_errors{0};
  uint32_t err_wait = 0;                 // 10 ms raster
  uint32_t keepalive = 0;                // 10 ms raster
  std::atomic<uint32_t> watchdog{0};     // 10 ms raster, reset by DTOs
  SEM_ID start_sem = nullptr;
  ecumr_daq_t* daqs = nullptr;
  uint16_t daq_count = 0;
  int tx = -1;
  uint16_t station = 0;
  uint8_t instance = 0;
  uint8_t intf = 0;
  uint8_t mode = 0;
  uint8_t big_endian = 0;
  // The instance task's own state.
  uint8_t retry = 0;
  uint16_t daq_idx = 0;
  std::atomic<uint8_t> state{0};         // read by the 10 ms raster
  uint8_t next_state = 0;
  bool no_answer = false;                // the last CRO expects none
  bool waiting = false;                  // a CRO is outstanding
  uint64_t deadline = 0;                 // its answer's last tick
  uint8_t ctr = 0;                       // counter of the outstanding CRO
  uint8_t sent_cmd = 0;
  uint8_t byte_step = 0;
};

extern ccpmr_handle_t* ccpmr_handle[CCPMR_INSTANCES];
uint8_t ccpmr_status_get(uint32_t i);
void ccpmr_status_set(uint32_t i, uint8_t v);
// ccpmrTaskCreate → 0, or -1 (logged): the instance task and its queue, running once it signalled.
int ccpmrTaskCreate(uint32_t instance);
int ccpmr_handler_ini(uint32_t instance, uint32_t intf, uint32_t cro_id, uint32_t crm_id);
