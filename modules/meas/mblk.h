// Run-time descriptor of one recorded block and the telemetry block table.
#pragma once

#include <cstdint>

#include "meas_cfg.h"

struct Measurement_t;
struct MeasAppStore_FileInfo_s;
struct MeasFrame;
struct Mblk;

// The store's per-block file state, kept inside the block.
struct MeasAppStore_BlockData {
  Mblk* prev_in_file;                   // links in the block list of its file
  Mblk* next_in_file;
  MeasAppStore_FileInfo_s* file;        // the file it writes to, nullptr none
  uint32_t file_start;                  // start timestamp of that file
  MeasFrame* frame;                     // the block's frame
};

// Kind bits.
constexpr uint16_t MBLK_KIND_TELE = 0x01;
constexpr uint16_t MBLK_KIND_COND = 0x02;
constexpr uint16_t MBLK_KIND_FIFOCOND = 0x04;
constexpr uint16_t MBLK_KIND_DATA = 0x08;
constexpr uint16_t MBLK_KIND_SB = 0x10;   // lap-raster and status-block blocks

// State bits.
constexpr uint16_t MBLK_ST_SPEED0 = 0x01;
constexpr uint16_t MBLK_ST_FIRST_ANSWER = 0x02;
constexpr uint16_t MBLK_ST_LIST_SETUP = 0x04;
constexpr uint16_t MBLK_ST_OFFLINE = 0x08;
constexpr uint16_t MBLK_ST_START_REFUSED = 0x10;
constexpr uint16_t MBLK_ST_RUNNING = 0x20;
constexpr uint16_t MBLK_ST_SPEED_INIT = 0x40;

constexpr uint16_t MBLK_NO_DATA_FIFO = 0xFFFF;
constexpr uint8_t MBLK_NO_COND_FIFO = 255;

// One block of a measurement: data blocks first, then condition blocks.
struct Mblk {
  Mblk* previous;                       // links in the block's raster list
  Mblk* next;
  Measurement_t* measurement;           // owner
  int32_t measType;
  const BlkInfo* blkinfo;               // the block's configuration
  uint32_t last_timestamp;              // of the last record read from its data FIFO
  int32_t sub_samples;                  // copy of BlkInfo::sub_samples
  uint64_t cond_bit;                    // condition blocks: bit in the condition state
  uint16_t pid;                         // serving unit (1..63)
  uint16_t tele_id;                     // 0 none
  uint16_t global_id;                   // running number over all measurements
  uint16_t data_fifo;                   // MBLK_NO_DATA_FIFO none
  uint8_t cond_fifo_in_use;             // MBLK_NO_COND_FIFO none
  uint8_t cond_fifo;                    // assigned condition FIFO number
  uint8_t gating_cond;                  // 1-based, plus the measurement's offset; 0 none
  uint16_t kind;                        // MBLK_KIND_*
  uint8_t* sb_buffer;                   // status-block buffer
  uint8_t lap_state;                    // bit 0 lap data held, bit 1 stop requested while held
  uint8_t* cond_buffer;                 // latest sample of a COND block
  uint32_t cycles;                      // ticks since the last COND sample
  uint8_t cond_state;                   // 0 none, 1 new, 128 waiting for the first, 255 error
  uint8_t* tele_buffer;                 // latest sample of a TELE block
  uint8_t tele_valid;                   // 0 none, 1 new, 255 error
  uint16_t state;                       // MBLK_ST_*
  MeasAppStore_BlockData store;
  uint32_t list_handle;                 // gateway list handle, 0 none
};

// One entry of the telemetry block table: consecutive blocks with one telemetry id.
struct MeasTeleEntry {
  Mblk* first;
  uint16_t count;
};
// Indexed by telemetry id - 1; filled by measurement set-up, read by the telemetry.
extern MeasTeleEntry tele[MEAS_TELE_ENTRIES];
