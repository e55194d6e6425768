// State of the time service shared by its start-up, master task and command handlers.
#pragma once

#include <atomic>
#include <cstdint>

#include "calendar.h"
#include "rtos_types.h"

struct timeserv_master_id_t {
  uint32_t id;
  uint32_t boot_count;
  uint16_t pid;
  bool valid;
};

struct timeserv_state_t {
  std::atomic<bool> isMaster{false};
  std::atomic<uint32_t> rtc_qualifier{0}; // written by start-up and the command task
  SEM_ID id_lock = nullptr;               // guards master
  timeserv_master_id_t master{};
  // Command task only.
  uint16_t change_pid = 0;
  uint16_t change_count = 0;              // 0: no change pending
  uint32_t multi_master = 0;
  bool not_taken = true;                  // the master's date not taken since full sync
};
extern timeserv_state_t g_ts;

// timeserv_master_get → the known master identity (valid false while none or before start-up).
timeserv_master_id_t timeserv_master_get();
void timeserv_master_set(const timeserv_master_id_t& m);

// Date fields on the wire: seven big-endian u16 from p (count 6 leaves the millisecond 0).
void timeserv_get_date(const uint8_t* p, int count, date_kfx_t* d);
void timeserv_put_date(uint8_t* p, int count, const date_kfx_t& d);
