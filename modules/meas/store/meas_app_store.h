// The application's side of file writing: which file every record of every block goes to,
// opening files at position changes, closing them through their status block, the 1 s flush
// and close time-out, and the clean-up of old files off a drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lapoutfra.h"
#include "lst.h"
#include "store_config.h"
#include "tsyn.h"

struct MEASConfiguration;
struct Measurement_t;
struct Mblk;
struct MeasAppStore_BlockData;
namespace measure::store {
class Pretrigger;
}

// Close types of a file.
constexpr int32_t MAS_CLOSE_UNDECIDED = 0;
constexpr int32_t MAS_CLOSE_FRAGMENT = 1;  // closed for a new fragment: a periodic status block
constexpr int32_t MAS_CLOSE_OTHER = 2;     // any other reason, a lap trigger above all
constexpr int32_t MAS_CLOSE_SB_REQUESTED = 3;
// Close reasons of meas_app_close_file.
constexpr int MAS_REASON_LAPTRIG = 0;
constexpr int MAS_REASON_PERIOD = 1;

constexpr uint32_t MAS_CLOSE_GRACE = 30000;       // 3 s in timestamp units
constexpr uint32_t MAS_FRAME_MAX_AGE = 10000;     // 1 s
constexpr uint32_t MAS_FLAGS_REQUESTS = 0x7F;     // request bits 0..6 of the recording
constexpr uint32_t MAS_FRAME_RECORDS = 64;
constexpr uint32_t MAS_FRAME_BYTES = 4096;
constexpr unsigned MAS_TEXT_LEN = 80;             // texts of a status-block request, with the NUL

// One measurement file (allocated zeroed). Also the file info of its virtual file, which owns
// it once made and frees it.
struct MeasAppStore_FileInfo_s {
  NODE node;                        // links of gFileQueue (first: the queue's nodes are records)
  Mblk* blocks;                     // blocks whose records go into this file
  Measurement_t* measurement;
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
  int32_t closeType;                // MAS_CLOSE_*
  tsyn_timestamp_t startTs;         // 0 when no position change was known
  tsyn_timestamp_t closeTs;         // all ones while open
  tsyn_timestamp_t closeDeadline;   // all ones until the close timestamp is set
  uint8_t closeable;                // the oldest file of its measurement: may be closed
  int32_t vfIdx;                    // -1 until the virtual file exists and again once closed
  uint32_t fileSize;                // head size plus the frames stored
  uint8_t deferred;                 // 1 + close reason of a request refused as not oldest, 0 none
};
static_assert(offsetof(MeasAppStore_FileInfo_s, node) == 0);

// What the status block needs of a file (handed over by value).
struct MeasAppStore_SbRequest {
  int32_t vfIdx;
  uint32_t udpHandle;               // always 0: that writer kind is never made
  measure::store::Pretrigger* pretrigger;
  uint8_t creationTime[6];
  uint8_t requestTime[6];
  char fileName[MAS_TEXT_LEN];
  char projectFileName[MAS_TEXT_LEN];
  char logFileName[MAS_TEXT_LEN];
  char userInfo[MAS_TEXT_LEN];
};

// MeasAppStore_init → 0, or 1 when the queue's mutex cannot be made.
[[nodiscard]] int MeasAppStore_init();
// MeasAppStore_initData → 0, or 1 (no frame: logged). c4, c2, c1: the block's channels by size.
[[nodiscard]] int MeasAppStore_initData(MeasAppStore_BlockData* data, uint32_t max_records, uint32_t max_bytes,
                                        uint32_t record_len, uint32_t sub_samples, uint32_t c4, uint32_t c2,
                                        uint32_t c1);
void MeasAppStore_deinitData(MeasAppStore_BlockData* data);

// meas_app_store_block: one record of the block (stamped with blk->last_timestamp).
void meas_app_store_block(Mblk* blk, const uint8_t* record);
void meas_app_store_block_close_check_only(Mblk* blk);
void meas_app_close_file(Mblk* blk, int reason);
void MeasAppStore_checkForFlush();
void MeasAppStore_checkForFlushIdx(uint32_t measBits);
void MeasAppStore_closeAllFilesFast();
// The held records of the lap raster / status-block raster → how many were written.
int meas_app_store_frame_lr_dyn(int32_t vfIdx, int measType, tsyn_timestamp_t lapTs);
int meas_app_store_frame_sb_dyn(int32_t vfIdx, int measType, tsyn_timestamp_t lapTs);
void meas_app_store_statusblock(MeasAppStore_FileInfo_s* info, int type);
// meas_app_get_lof_file → the queued file of the block's measurement at that position, or none.
MeasAppStore_FileInfo_s* meas_app_get_lof_file(const Mblk* blk, const LapOutFraState_t* pos);
void meas_app_file_queue_delete(MeasAppStore_FileInfo_s* info);
void meas_app_set_next_closeable_file(int measType);
void meas_app_fsflush(int measIdx);
void meas_app_fsflush_drive(const char* drive);
// MeasAppStore_filesQueued → files of the two loggings still in the queue (not yet closed).
int MeasAppStore_filesQueued();

// MeasAppStore_driveCheckDirectoryFlags → 1 checked, 0 a request failed, -1 no drive.
int MeasAppStore_driveCheckDirectoryFlags(const char* drive);
// MeasAppStore_cleanup_old_measfiles → files deleted, -1 when the drive cannot be opened.
int MeasAppStore_cleanup_old_measfiles(const char* drive, int fd);
// meas_app_is_measfile_name: "A" or "B", seven hex digits, a dot, three hex digits.
bool meas_app_is_measfile_name(const char* name);

// get_bcd_time → true with yy mm dd hh mm ss of the wall clock; false when it cannot be read.
bool get_bcd_time(uint8_t bcd[6]);
// meas_app_getLoggerId → CRC-32 of the board's 1-wire ROM id (computed once).
uint32_t meas_app_getLoggerId();

// Statistics of the frames of the two loggings.
struct MeasAppStore_Stats {
  uint64_t uncompressed;
  uint64_t packed;
};
MeasAppStore_Stats MeasAppStore_getStats(int measType);
