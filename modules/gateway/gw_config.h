// Table sizes, codes, layout constants and log priorities of the gateway client and its device monitoring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway_config.h"
#include "kfxcom_config.h"
#include "raster.h"

// ---- system log priorities of facility 19 -------------------------------------------
constexpr int GW_LOG19_WARN = 156;
constexpr int GW_LOG19_INFO = 158;
constexpr int GW_LOG19_DEBUG = 159;

// ---- callback services and codes ---------------------------------------------------------
constexpr int GW_SERVICES = 6;           // entry 0 stays empty
constexpr int GW_SERVICE_DATA = 1;
constexpr int GW_SERVICE_STOP = 2;
constexpr int GW_SERVICE_CREATE = 3;     // start and state
constexpr int GW_SERVICE_SPEED = 4;
constexpr int GW_SERVICE_DATA_STATE = 5;
constexpr uint32_t GW_CODE_OK = 0;
constexpr uint32_t GW_CODE_TIMEOUT = 3;
constexpr uint32_t GW_CODE_NO_DATA = 6;
constexpr uint32_t GW_CODE_REFUSED = 7;
constexpr uint32_t GW_CODE_NOT_CONNECTED = 8;
constexpr uint32_t GW_CODE_WENT_OFFLINE = 11;
constexpr uint32_t GW_CODE_TOO_LONG = 12;

// ---- list states ----------------------------------------------------------------------------
enum gw_mlist_state_t : uint32_t {
  GW_ML_CFG = 0,       // registered, not started
  GW_ML_P_INI = 1,     // start requested by a consumer
  GW_ML_P_ETRY = 2,    // to be requested (again)
  GW_ML_P_ERR = 3,     // the unit went offline before the list ran
  GW_ML_STP = 4,       // create request sent
  GW_ML_MEAS = 5,      // running
  GW_ML_MEAS_PN = 6,   // running while the unit says it measures nothing for this unit
  GW_ML_DEST = 7,      // killed after it had been requested; stop sent
  GW_ML_INS_DEST = 8,  // killed before it was requested
  GW_ML_OFF_ETRY = 9,  // the unit went offline while the list ran
  GW_ML_OFF_ERR = 10,  // consumers told
  GW_ML_ST_ERR = 11,   // start error
};
constexpr int GW_ML_STATES = 12;

// ---- PID states -------------------------------------------------------------------------------
enum gw_pid_state_code_t : uint16_t {
  PID_NOMEAS = 0,
  PID_MEAS = 1,
  PID_OFFLINE = 2,
  PID_STARTUP = 3,  // named in the statistics, never entered
  PID_KILLMEAS = 4,
};
constexpr int16_t GW_REPLY_NONE = 2;          // reply flag: no answer yet
constexpr int16_t GW_REPLY_TIMEOUT_MS = 1500;
constexpr int16_t GW_REQUEST_PERIOD_MS = 150;
constexpr int GW_MONITOR_TICK_MS = 10;        // both 10 ms functions count in these steps
constexpr int16_t GW_KILLMEAS_REQUEST_MS = 10;
constexpr int GW_CREATES_PER_TICK = 20;       // create requests per unit and tick
constexpr uint32_t GW_RETRIES_MAX = 3;        // a list in start error is not retried from here on
constexpr uint32_t GW_MEAS_PN_RESTART_TICKS = 165;

// ---- lists and requests -------------------------------------------------------------------------
constexpr uint16_t GW_LIST_MAX = MM_LIST_MAX;  // bytes
constexpr uint32_t GW_LIST_WORDS_MAX = GW_LIST_MAX / 4;
constexpr uint16_t GW_SHARE_SLOT_MAX = 8;      // only lists of one small value are shared
constexpr uint16_t GW_KILL_DELAY_MS = 100;
constexpr int32_t GW_REQUEST_TIMEOUT_MS = 1500;
constexpr int GW_REQUESTS_MAX = 2048;          // pending requests of all units together
constexpr uint32_t GW_FUTURE_SLOT_LIMIT = 1000; // an offline slot further ahead (100 us) restarts its list
static_assert(GW_REQUESTS_MAX >= PID_COUNT * GW_CREATES_PER_TICK, "one tick's creates to every unit fit");
static_assert(MM_REQUEST_FIELDS + GW_LIST_MAX <= CI_MAX_PAYLOAD, "a whole list fits one create request");

// Receiving-FIFO slots by raster index when a consumer gives 0.
constexpr uint16_t GW_SLOTS_BY_RASTER[RASTER_IDX_ROWS] = {512, 256, 128, 64, 32, 16, 8, 4, 4, 2,
                                                          512, 2,   2,   2,  2,  2,  2, 2, 2, 2};
constexpr uint16_t GW_SLOTS_OTHER = 2;

// ---- commands of the client side ----------------------------------------------------------------
constexpr uint16_t GW_CMD_TIMESTAMP_ERROR2 = 0x0518;
constexpr uint16_t GW_CMD_BREAK2 = 0x0512;
constexpr uint16_t GW_CMD_SPEED2 = 0x0514;
constexpr uint16_t GW_CMD_STATE2 = 0x0516;
constexpr uint16_t GW_CMD_STATE2_REPLY = 0x0517;
constexpr uint16_t GW_SPEED_PAYLOAD = 2;
// Timestamp errors: the raster index in the requester-handle field, the server handle in the reply field.
// State request, second form: the requester's PID at offset 12; the answer's u32 at offset 20.
constexpr size_t GW_OFF_STATE2_RESULT = 20;
constexpr uint16_t GW_STATE2_PAYLOAD = 4;

// Protocol version of this system's transport, and the one from which a unit takes the
// second form of the state request.
constexpr uint16_t GW_OWN_PROTOCOL_VERSION = 0x0205;
constexpr uint16_t GW_STATE2_FROM_VERSION = 0x0203;
constexpr int BC2_FEATURE_STATE2 = 1;

// The reply flag of PID p named in an old-form state request: this tag plus p.
constexpr uint32_t GW_REPLY_FLAG_TAG = 0xC1A10000;
constexpr uint32_t GW_REPLY_FLAG_PID_MASK = 0xFF;
static_assert(PID_COUNT - 1 <= static_cast<int>(GW_REPLY_FLAG_PID_MASK));
static_assert(GW_REPLY_FLAG_TAG > CI_REPLY_OP_FIRST + CI_REPLY_OP_COUNT,
              "reply-flag handles stand apart from the reply operations");
