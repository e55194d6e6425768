// Logging system configuration: whether this unit logs, follows another time master, and which units are the
// lap-trigger and fuel-consumption masters; built once at start-up from the data set and the shared page.
#pragma once

#include <cstdint>

constexpr int16_t CFG_SYSTEM_NO_PID = -1;
// The PIDs a master can have; any other value in the data set or the shared page names none.
constexpr int CFG_SYSTEM_PID_MIN = 1, CFG_SYSTEM_PID_MAX = 63;
constexpr uint32_t CFG_SYSTEM_DEVICE_CONFIG_UNSET = 0xFFFFFFFF;
// DEVICE_CONFIG: byte k is bits 8k..8k+7 of the value.
constexpr uint32_t CFG_SYSTEM_DC_LOGGING = 1u << 0, CFG_SYSTEM_DC_TIME_MASTER = 1u << 1;
constexpr unsigned CFG_SYSTEM_DC_LTM_SHIFT = 8, CFG_SYSTEM_DC_FCM_SHIFT = 16;
constexpr int CFG_SYSTEM_EXT_NAME_MAX = 7;
// A missing lap-trigger master: path "SYSTEM", type "laptrigger master" of the error tables.
constexpr uint32_t CFG_SYSTEM_ERR_PATH = 498;
constexpr uint32_t CFG_SYSTEM_ERR_TYPE_LTM = 20;

struct cfg_system_t {
  uint8_t logging_active;         // 1: recording runs
  uint8_t time_slave;             // 1: another unit is time master
  uint8_t ext_laptrigger_master;  // 1: the lap-trigger master is another unit
  int16_t laptrigger_pid;         // CFG_SYSTEM_NO_PID for none
  int16_t fuelcons_pid;           // CFG_SYSTEM_NO_PID for none
  uint16_t ecu_id;                // reported in the status block; 0 none
  uint16_t reserved;              // 0
};

// Written by cfg_system_ini before the tasks that read it start; until then it holds what the
// built-in data set gives (ECU_TYPE 0, DEVICE_CONFIG unset).
extern cfg_system_t cfg_system;

// cfg_system_ini: builds cfg_system from ECU_TYPE, DEVICE_CONFIG, OUTINGCTR_MODE (reference page) and
// the master PIDs of the shared page, which take precedence; logs the outcome.
void cfg_system_ini();
// get_external_name → the ECU type's name ("None", "JX2", ..., "UNKNOWN"), at most 7 characters.
const char* get_external_name();
