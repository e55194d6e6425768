// The record of one measurement (first logging, telemetry, second logging) and the table of
// the three, shared by set-up, the state machine, the status block and the application store.
#pragma once

#include <atomic>
#include <cstdint>

#include "meas_config.h"
#include "sem.h"

struct MEASConfiguration;
struct Mblk;
struct gw_client_t;
class eventlogger;
namespace measure::store {
class Pretrigger;
}

// state bits
constexpr uint32_t MEAS_STATE_STARTED = 0x01;
constexpr uint32_t MEAS_STATE_STOP_REQ = 0x02;  // lap-raster blocks finish before they stop
// condition-state bits
constexpr uint16_t MEAS_COND_CREATED = 0x01;
constexpr uint16_t MEAS_COND_HELD = 0x02;       // recording held by the start condition
constexpr uint16_t MEAS_COND_TRUE = 0x04;       // start condition true

struct Measurement_t {
  MEASConfiguration* configuration;             // none while not created
  int32_t configuration_size;
  char* channel_description;                    // .qmv contents (owned), none for telemetry
  int32_t channel_description_size;
  Mblk* blocks;                                 // num_blocks data, then num_conditions condition blocks
  Mblk* first_condition;                        // none without conditions
  uint32_t state;                               // MEAS_STATE_*
  uint16_t condition_state;                     // MEAS_COND_*
  uint16_t blocks_created;
  uint16_t engine_blocks;                       // PID below 20
  uint16_t engine_condition_blocks;             // of those, COND or FIFOCOND
  uint32_t records_stored;                      // data records handed to the store since the start
  uint32_t lists_started;
  uint32_t start_answers;
  uint32_t start_errors;
  uint32_t data_started;
  uint32_t cond_stopped;
  uint32_t cond_started;
  uint32_t fifocond_stopped;
  uint32_t fifocond_started;
  uint32_t tele_stopped;
  uint32_t tele_started;
  uint32_t sb_blocks;                           // running RLAP_SB blocks
  uint32_t lap_blocks;                          // running RLAP blocks
  uint64_t start_mask;                          // the one condition bit that starts recording, 0 none
  uint64_t condition_values;                    // truth of every start condition
  int16_t forced_fragment;                      // 1: the next file starts a new fragment
  gw_client_t* gateway_client;
  measure::store::Pretrigger* pretrigger;       // none for telemetry
  eventlogger* event_logger;                    // first and second logging only
  SEM_ID lockDataSem;                           // raster lists of data blocks
  SEM_ID lockCondSem;                           // list of COND blocks
  uint32_t first_timestamp;                     // of the first record stored, 0 before
  // Set by a flash or USB writer that replayed a file head; tasks of the store write it.
  std::atomic<bool> header_written;
};

// Indexed by measType; zero at process start (nothing created).
extern Measurement_t meas[MEAS_TYPES];

// Per measType: bit PID - 1 for every PID that serves a status-block-raster block.
extern uint64_t ALL_SBLK_CONTROLLERS[MEAS_TYPES];
