// Configuration records of one measurement: the measurement, its telemetry settings and its blocks.
//
// A MEASConfiguration is made by the configuration loaders (XML or binary), owned by its
// measurement from set-up to tear-down and freed with meas_app_free_MEASConfiguration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meas_config.h"

class ChanData;

// Telemetry settings (the telemetry copies the whole record).
struct TeleInfo {
  uint32_t baudrate;       // serial rate of the radio
  uint32_t DataRate;       // data rate of the link, 0 = not given
  uint32_t projectCode;    // sent in every telemetry frame
  uint32_t TeleIp;         // IPv4 address in network order, 0 = not given
  uint16_t TelePort;       // UDP port, set only together with TeleIp
  uint8_t TelemetrieMode;  // 0 "KW62" (serial radio), 1 "GSM", 2 "ETHERNET"
  uint8_t pause;           // pause value of the radio link
  uint8_t SoftwareID;      // sent in every frame
  uint8_t spare[3];        // zero
  ChanData* lapdist;       // the channels belong to the configuration
  ChanData* GPSLat;
  ChanData* GPSLong;
  ChanData* StartCond;
  uint32_t active;         // 0 here; the telemetry sets it in its own copy
};
static_assert(offsetof(TeleInfo, TelePort) == 16 && offsetof(TeleInfo, spare) == 21);
static_assert(offsetof(TeleInfo, lapdist) % alignof(ChanData*) == 0);

// Telemetry modes.
constexpr uint8_t TELE_MODE_KW62 = 0;
constexpr uint8_t TELE_MODE_GSM = 1;
constexpr uint8_t TELE_MODE_ETHERNET = 2;

// One block: its measurement list, sizes and timing.
struct BlkInfo {
  int32_t list[MEAS_LIST_WORDS];        // measlist: width code, 24-bit addresses, 0 ... final 0
  uint8_t sizes[MEAS_LIST_CHANNELS];    // byte size of each channel in list order
  uint32_t list_bytes;                  // including the final 0 (condition blocks: 12)
  uint32_t record_length;               // 4 + sum of channel sizes x sub-samples
  uint32_t channels;
  char name[MEAS_TEXT_SIZE];            // condition blocks: "CondBlk #%d", 1-based
  uint32_t raster;                      // raster_idx_t
  uint16_t pid;                         // unit that serves the list
  uint64_t cond_mask;                   // data block: gating condition bit; condition: its own bit
  uint16_t block_mode;                  // carried into the data FIFO, not interpreted
  uint16_t true_div;                    // divider while the gating condition is true
  uint16_t false_div;                   // divider while it is false
  uint16_t block_number;                // idx + 1; 0 for condition blocks
  int16_t tele_blk;                     // telemetry block number, -1 none
  uint16_t reserved;                    // 0
  uint16_t pretrigger;                  // condition blocks: ms window; data blocks 0
  uint16_t count4;                      // channels of alignment 4
  uint16_t count2;                      // channels of alignment 2
  uint16_t count1;                      // channels of alignment 1
  uint16_t sub_samples;                 // samples per record (high-speed rasters)
};

// The configuration of one measType.
struct MEASConfiguration {
  char ident[MEAS_TEXT_SIZE];           // configuration identifier
  char projectFileName[MEAS_TEXT_SIZE]; // from "cfg:/no_check.xml"; empty when absent
  char AsapName[MEAS_TEXT_SIZE];
  char PstName[MEAS_TEXT_SIZE];
  char UserInfo[MEAS_TEXT_SIZE];
  uint16_t protocol;                    // 0 none, 1 telemetry configured, other: unusable
  TeleInfo* teleInfo;                   // owned; nullptr when absent
  uint32_t teleInfoSize;                // sizeof(TeleInfo) when present, else 0
  BlkInfo* blocks;                      // num_blocks data blocks (nullptr when 0)
  BlkInfo* conditions;                  // num_conditions condition blocks (nullptr when 0)
  uint16_t num_blocks;                  // 0..MEAS_MAX_BLOCKS
  uint16_t num_conditions;              // 0..MEAS_MAX_CONDITIONS
  uint64_t startMask;                   // bit i: condition block i starts the measurement
  uint16_t startCondFlag;               // 1 when the file names a start condition
  float PreTriggerTime;                 // seconds; 0 = no pretrigger
};

// sub-samples per record of raster index r: the high-speed rasters pack several samples.
[[nodiscard]] uint16_t meas_app_subsamples(uint32_t raster);
