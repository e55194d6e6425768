// Run-time records of CAN output shared by its initialisation and its frame builder.
#pragma once

#include <atomic>
#include <cstdint>

#include "can_config.h"
#include "canout_conf.h"
#include "gw_client.h"
#include "seram_meas.h"

constexpr uint32_t CANOUT_RASTERS = 20;
constexpr uint32_t CANOUT_PERIODIC_RASTERS = 10;   // 1 ms .. 1 s send; 10..19 never do
constexpr uint32_t CANOUT_PIDS = 64;
constexpr uint32_t CANOUT_PAYLOAD = 64;
constexpr uint32_t CANOUT_PAYLOAD_WORDS = CANOUT_PAYLOAD / 8;
constexpr uint32_t CANOUT_FIELD_BITS_MAX = 32;
constexpr uint32_t CANOUT_LIST_VALUES_MAX = 100;   // a fuller list gets a new one beside it
constexpr int CANOUT_EVENT_RASTER = 3;             // event messages measure in the 10 ms raster
constexpr uint32_t CANOUT_RATE_MAX = 8;            // messages per ms
constexpr uint32_t CANOUT_BUDGET_FRAME = 10;       // tenths of a message
constexpr int32_t CANOUT_SRC_CONSTANT = -1;
constexpr int32_t CANOUT_SRC_COUNTER = -2;
constexpr int32_t CANOUT_SRC_CHECKSUM = -3;
constexpr uint8_t CANOUT_OUT_SINT32 = 4;
constexpr uint8_t CANOUT_OUT_UINT32 = 5;
constexpr uint8_t CANOUT_OUT_FLOAT = 6;
constexpr uint32_t CANOUT_ERR_PATH = 495;          // CAN-OUT
static_assert(CANOUT_PAYLOAD_WORDS * 8 == CANOUT_PAYLOAD && CANOUT_PAYLOAD == CANIN_FD_PAYLOAD);
static_assert(CANOUT_PERIODIC_RASTERS <= CANOUT_RASTERS);

struct canout_list_t;

// Where one frame field goes and what it carries.
struct canout_chan_t {
  int32_t source;          // measured value index, or CANOUT_SRC_*
  uint8_t lsb_offset;      // bit of the field's least significant bit in its byte
  uint8_t right_shift;
  uint8_t bytes;
  uint8_t first_byte;
  int8_t step;             // +1 big-endian, -1 little-endian
  uint8_t first_mask;
  uint8_t last_mask;
  uint32_t mask;           // shifted down to bit 0
  uint8_t mask_shift;
  uint32_t constant;
  uint8_t scaling;
  float factor;
  float offset;
  double min;
  double max;
  uint16_t data_type;
  uint8_t out_type;
};

struct canout_row_t {
  uint32_t first_chan;
  uint32_t end_chan;
};

struct canout_mb_t {
  uint32_t can_id;         // CAN_ID_FREE: record not used
  uint32_t row_cursor, first_row, end_row;
  uint32_t first_chan, end_chan;
  // The two frames as words: the sender reads one while the builder may write the other.
  std::atomic<uint64_t> buf[2][CANOUT_PAYLOAD_WORDS];
  std::atomic<uint32_t> sent, built;
  std::atomic<uint32_t> begun; // builds begun: built + 1 while one is under way
  canout_mb_t* next_raster;
  canout_mb_t* next_prio;
  int tx_handle;
  int16_t raster;
  uint8_t intf, length, dlc, fdf, brs;
  uint8_t has_chksum, chksum_type, chksum_pos;
  uint64_t chksum_mask;
  uint32_t counter, counter_start, counter_end;
};

struct canout_value_t {
  meas_addr_t address;
  canout_list_t* list;
  int raster;
  uint8_t size;
  uint16_t offset;         // in the list's value buffer
};

struct canout_event_t {
  meas_addr_t address;
  uint32_t mask;
  canout_list_t* list;
  uint16_t offset;
  uint8_t mask_shift;
  uint8_t edges;           // bit 0 rising, bit 1 falling
  uint8_t last_state;
  uint8_t was_valid;
  canout_mb_t* mb;
};

struct canout_list_t {
  canout_list_t* next;     // the PID's chain
  uint32_t handle;
  uint8_t* buffer;
  uint16_t size;
  int raster;
  uint16_t pid;
  uint16_t values;
  std::atomic<uint8_t> valid;
  uint8_t event_list;
};

extern canout_mb_t CanOut_MBs[CANOUT_MAILBOXES];
extern canout_row_t* CanOut_rows;
extern canout_chan_t* CanOut_chans;
extern canout_value_t CanOut_rec_data[CANOUT_SIGNALS];
extern uint32_t CanOut_rec_count;
extern canout_event_t CanOut_events[CANOUT_MAILBOXES];
extern uint32_t CanOut_event_count;
extern canout_list_t* CanOut_MLists[CANOUT_PIDS];
extern canout_mb_t* CanOut_Raster[CANOUT_RASTERS];
extern canout_mb_t* CanOut_Prio_head[CANOUT_INTERFACES];
extern uint8_t CanOut_rate_limit_loc[CANOUT_INTERFACES];
extern uint8_t CanOut_act_rate_loc[CANOUT_INTERFACES];
extern uint16_t CanOut_start_delay_loc[CANOUT_INTERFACES];
extern std::atomic<uint8_t> CanOut_started[CANOUT_INTERFACES];
extern std::atomic<uint32_t> canout_sendmsg_ctr[CANOUT_INTERFACES];
extern std::atomic<uint32_t> canout_man_measerr;
extern std::atomic<bool> canOut_stop;
extern const gw_callbacks_t canout_man_callbacks;

// canid_prio → the send priority of a CAN id word: higher first, 11-bit before 29-bit ids.
uint32_t canid_prio(uint32_t can_id);
// CanOut_process_message: builds the message's next frame.
void CanOut_process_message(canout_mb_t* mb);
// canout_send_buff → true when a pending frame of the message went out.
bool canout_send_buff(canout_mb_t* mb);
// canout_interface_started → true once the interface's start delay has passed (and from then on).
bool canout_interface_started(uint8_t intf);
// canout_reset: every record free and every count 0 (the start of CanOut_init).
void canout_reset();
