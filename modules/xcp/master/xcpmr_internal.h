// The XCP master's instance record, codes and the parts its files share (sequence, transports, DTO decoding, clock).
#pragma once

#include <atomic>
#include <cstdint>

#include "rtos_types.h"
#include "xcpmr.h"

// Status (xcpmr_status).
constexpr uint8_t XCPMR_ST_IDLE = 0;
constexpr uint8_t XCPMR_ST_STOPPING = 2;
constexpr uint8_t XCPMR_ST_READY = 3;
constexpr uint8_t XCPMR_ST_STARTING = 4;
constexpr uint8_t XCPMR_ST_RUNNING = 5;
constexpr uint8_t XCPMR_ST_ERROR = 6;
constexpr uint8_t XCPMR_ST_SETUP_FAILED = 7;
// Instance task message tags.
constexpr uint16_t XCPMR_TAG_PACKET = 0;
constexpr uint16_t XCPMR_TAG_START = 1;
constexpr uint16_t XCPMR_TAG_STATUS = 2;
constexpr uint16_t XCPMR_TAG_CLOCK = 3;
constexpr uint16_t XCPMR_TAG_STOP = 4;
// Packet identifiers and commands.
constexpr uint8_t XCP_PID_RES = 0xFF;
constexpr uint8_t XCP_PID_ERR = 0xFE;
constexpr uint8_t XCP_PID_EV = 0xFD;
constexpr uint8_t XCP_PID_SERV = 0xFC;
constexpr uint8_t XCP_ERR_CMD_SYNCH = 0x00;
constexpr uint8_t XCP_CMD_CONNECT = 0xFF;
constexpr uint8_t XCP_CMD_DISCONNECT = 0xFE;
constexpr uint8_t XCP_CMD_GET_STATUS = 0xFD;
constexpr uint8_t XCP_CMD_SYNCH = 0xFC;
constexpr uint8_t XCP_CMD_SET_DAQ_PTR = 0xE2;
constexpr uint8_t XCP_CMD_WRITE_DAQ = 0xE1;
constexpr uint8_t XCP_CMD_SET_DAQ_LIST_MODE = 0xE0;
constexpr uint8_t XCP_CMD_START_STOP_DAQ_LIST = 0xDE;
constexpr uint8_t XCP_CMD_START_STOP_SYNCH = 0xDD;
constexpr uint8_t XCP_CMD_GET_DAQ_CLOCK = 0xDC;
constexpr uint8_t XCP_CMD_GET_DAQ_PROCESSOR_INFO = 0xDA;
constexpr uint8_t XCP_CMD_FREE_DAQ = 0xD6;
constexpr uint8_t XCP_CMD_ALLOC_DAQ = 0xD5;
constexpr uint8_t XCP_CMD_ALLOC_ODT = 0xD4;
constexpr uint8_t XCP_CMD_ALLOC_ODT_ENTRY = 0xD3;
constexpr uint8_t XCP_DAQ_MODE_TIMESTAMP = 0x10;
constexpr uint8_t XCP_PID_NONE = 0xFF;        // a PID map entry without DAQ
constexpr uint8_t XCPMR_TL_CAN = 1;

struct xcpmr_handle_t;
using xcpmr_send_fn = int (*)(xcpmr_handle_t* h, const uint8_t* packet, uint32_t len);

struct xcpmr_udp_t {
  int fd = -1;
  uint32_t addr = 0;
  uint16_t port = 0;
  uint16_t ctr = 0;
  uint8_t* buf = nullptr;                 // XCPMR_UDP_BUFFER bytes
  uint32_t fill = 0, pos = 0;
  uint16_t last_ctr = 0;
  uint16_t last_cto_ctr = 0;              // the ECU's counter on its last command-channel packet
  bool cto_seen = false, ctr_counts = false;
  std::atomic<uint32_t> runts{0};
  std::atomic<uint32_t> foreign{0};       // datagrams from another address or port
  std::atomic<uint32_t> repeats{0};       // command-channel packets the network delivered twice
};
struct xcpmr_can_t {
  int tx = -1;
  uint8_t intf = 0;
  uint32_t cmd_id = 0, rsp_id = 0;
  int64_t ids[XCPMR_CAN_IDS];             // registered identifiers, -1 free
};

struct xcpmr_handle_t {
  MSG_Q_ID q = nullptr;
  std::atomic<uint32_t> frames{0};
  std::atomic<uint32_t> dtos{0};          // DTOs handed to the DAQ task
  std::atomic<uint32_t> queue_errors{0};
  uint32_t err_wait = 0, keepalive = 0, clock_ctr = XCPMR_CLOCK_START; // 10 ms raster
  std::atomic<int32_t> clock_corr{0};
  SEM_ID start_sem = nullptr;
  std::atomic<uint8_t> state{0};
  uint8_t next_state = 0;
  uint8_t tl = 0;                         // XCPMR_TL_CAN or UDP
  xcpmr_can_t can;
  xcpmr_udp_t udp;
  xcpmr_send_fn send = nullptr;
  ecumr_daq_t* daqs = nullptr;
  uint16_t daq_count = 0;
  uint16_t daq_used = 0;                  // DAQs with used ODTs: the lists allocated
  uint16_t list_daq[XCPMR_DAQS];          // list number → DAQ record
  double ts_factor = 1.0;
  uint8_t ts_size = 0;
  bool ts_used = false;                   // DTO timestamps read from the ECU
  std::atomic<uint16_t> watchdog{0};
  uint8_t instance = 0;
  uint8_t retry = 0;
  uint16_t seq = 0;                       // DAQ record of the step
  bool no_answer = false, waiting = false, synching = false;
  uint8_t synchs_owed = 0;                // SYNCHs of this session not answered yet
  uint16_t since_free = 0;                // positive answers of the DAQ set-up since its FREE_DAQ
  uint16_t replay = 0;                    // answers a set-up started again owes before its failed step
  uint64_t deadline = 0;
  uint8_t sent_cmd = 0;
  uint8_t big_endian = 0;
  std::atomic<uint8_t> daq_key{0};        // bits 7..6: the DTO identification
  uint8_t daq_props = 0, min_daq = 0;
  uint16_t max_daq = 0, max_event = 0;
  std::atomic<uint16_t> pid_map[XCPMR_PIDS];  // DAQ record << 8 | ODT; XCP_PID_NONE << 8 none
};

extern xcpmr_handle_t* xcpmr_handle[XCPMR_INSTANCES];
uint8_t xcpmr_status_get(uint32_t i);
void xcpmr_status_set(uint32_t i, uint8_t v);
int xcpmrTaskCreate(uint32_t instance);
int xcpmr_handler_ini(uint32_t instance);
// Transports (xcpmr_tpl.cpp).
int xcpmr_CanInit(uint32_t instance);
int xcpmr_CanDaqInit(uint32_t instance, ecumr_daq_t* d);
int xcpmr_CanSendPacket(xcpmr_handle_t* h, const uint8_t* packet, uint32_t len);
int xcpmr_UdpInit(uint32_t instance, uint32_t addr, uint16_t port);
int xcpmr_UdpSendPacket(xcpmr_handle_t* h, const uint8_t* packet, uint32_t len);
int xcpmr_UdpReceivePacket(xcpmr_handle_t* h, uint8_t* buf, uint32_t* len);
int xcpmrTplRxTaskCreate(uint32_t instance);
int xcpmr_TimestampInit(uint32_t instance);
int xcpmrDaqTaskCreate();
// xcpmr_dto: identifies a DTO (after the transport's framing) and queues it for the DAQ task;
// on_can: the CAN path (PID map, reception time).
void xcpmr_dto(xcpmr_handle_t* h, const uint8_t* p, uint32_t len, bool on_can);
// xcpmr_to_task: a command-channel packet for the instance task, without waiting.
void xcpmr_to_task(xcpmr_handle_t* h, const uint8_t* p, uint32_t len, const char* full_text);
// xcpmr_clock: the clock synchronisation on a GET_DAQ_CLOCK answer.
void xcpmr_clock(xcpmr_handle_t* h, const uint8_t* p);
