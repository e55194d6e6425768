// Values the recording store takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this
// folder); where an answer is needed now it is the one the system has while the component
// is absent. The component that lands replaces its stand-in here with its own header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crc.h"
#include "meas_drives.h"
#include "onewire.h"
#include "store_config.h"
#include "syslog.h"
#include "tsyn.h"

struct MEASConfiguration;

// ---- measurement store of the application ------------------------------------------------
// The file-info record of one file: what the virtual file reads and writes. The application
// store adds its queue links, block list and close fields, and reaches configuration and
// channel description through its measurement record. Allocated zeroed (calloc) by its maker;
// a virtual file that was made owns it and frees it.
struct MeasAppStore_FileInfo_s {
  const MEASConfiguration* config;  // the measurement's configuration (not owned)
  const char* channels;             // its channel description (.qmv), or none (not owned)
  uint32_t channelsLength;
  uint8_t creationTime[6];          // BCD: yy mm dd hh mm ss
  char fileName[measure::store::FILE_NAME_MAX + 1];
  uint8_t measType;
  uint16_t outing;
  uint16_t lap;
  uint16_t absLap;
  uint16_t fragment;
  tsyn_timestamp_t startTs;         // 0 when no position change was known
  tsyn_timestamp_t closeTs;         // all ones while open
  int32_t vfIdx;                    // -1 until the virtual file exists and again once closed
  uint32_t fileSize;                // head size plus the frames stored
};

// No file queue yet: a closed file has nothing to leave, and no next file to make closeable.
// later: meas_app_file_queue_delete(info); meas_app_set_next_closeable_file(measType);

// The logger id: CRC-32 of the board's 1-wire ROM id, computed once (a failed read gives the
// CRC of eight zero bytes, as the ROM id reads then).
inline uint32_t meas_app_getLoggerId() {
  static const uint32_t id = [] {
    uint8_t rom[OW_ROM_ID_LEN] = {};
    (void)ow_readRomID(rom);
    return crc32_bsd(rom, sizeof rom);
  }();
  return id;
}

// ---- application store -----------------------------------------------------------------------
// No application store yet: at an arm there are no due frames of any measurement to flush.
inline void MeasAppStore_checkForFlushIdx(uint32_t /*measBits*/) {}
