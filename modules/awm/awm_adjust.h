// Sensor adjustment: request cells of the active page, sampling and adjustment cycles, the stored records and the adapt page.
#pragma once

#include <cstdint>
#include <ctime>

#include "awm_tab.h"

// One adjustment record (28 bytes, little-endian in the adapt page).
struct adjust_data_t {
  float offset;       // added to the physical value by the sensor modules
  float setpoint[6];  // mV, multiplexer setpoints
};
static_assert(sizeof(adjust_data_t) == 28);

constexpr uint32_t ADJ_RECORDS = 256;
constexpr uint16_t ADJ_INDEX_NONE = 0xFFFF;
constexpr uint16_t ADJ_INDEX_LAST = 254;   // 255 names no record either
constexpr uint32_t ADJ_SAMPLES = 10;
constexpr uint32_t ADJ_NV_SIZE = 4 + sizeof(adjust_data_t);  // type code, then the record
constexpr uint16_t ADJ_TYPE_GROUP = 0x13;  // adjusts at once, without samples

enum adjust_state_code_t : uint16_t { ADJ_IDLE, ADJ_SEEN, ADJ_SAMPLING, ADJ_DONE };
struct adjust_state_t {
  uint16_t state;
  uint16_t count;
  uint16_t request;
  float samples[ADJ_SAMPLES];
};

extern uint32_t adjust_mem_awmtype[ADJ_RECORDS];
extern adjust_state_t adjust_states[ADJ_RECORDS];
extern timespec cal_start, cal_end, cal_time, adjust_time_buffer;

// adjust_data_nv_copy → record i of the adapt page.
adjust_data_t* awm_adj_record(uint32_t i);
// awm_man_get_adj_idx → the channel's adjustment index, ADJ_INDEX_NONE past the table.
uint16_t awm_man_get_adj_idx(uint16_t chan);
// awm_man_get_adj_data → the record of index, nullptr for none (0xFFFF, 255 and above).
adjust_data_t* awm_man_get_adj_data(uint16_t index);
// awm_man_adjust: the error toggle, then one step of every channel's adjustment (every 10 ms).
void awm_man_adjust();
// awm_man_trigger_adjust: starts an offset adjustment of chan at once when it is idle.
void awm_man_trigger_adjust(uint16_t chan);
// awm_man_adj_load: the stored records of every channel into the adapt page, repaired where
// short, made for another type or damaged (written back then); the states idle.
void awm_man_adj_load();
// awm_man_dwnl_adj_data: stores the records a download into the adapt page touched.
void awm_man_dwnl_adj_data(const void* src, uint8_t* addr, uint16_t len);
