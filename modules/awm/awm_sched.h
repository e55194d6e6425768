// The virtual-channel raster task and its per-raster lists of module computations and channel measurements.
#pragma once

#include <atomic>
#include <cstdint>

#include "awm_config.h"
#include "rtos_types.h"

struct awm_meas_t;

// A handler of a raster list: user data and the slot's timestamp.
using awm_sched_handler_t = void (*)(void* user, uint32_t timestamp);

// One node of a raster list, owned by the list.
struct awm_sched_node_t {
  awm_sched_handler_t handler;
  void* user;
  awm_sched_node_t* prev;
  awm_sched_node_t* next;
  uint16_t raster;
  awm_meas_t* meas;  // channel measurements only
};

extern awm_sched_node_t* awm_cyclic_head[RASTER_IDX_ROWS];
extern awm_sched_node_t* awm_cyclic_tail[RASTER_IDX_ROWS];
extern SEM_ID awm_sched_semaphore;
// Set: no list is called any more (read without the lock).
extern std::atomic<uint8_t> AWM_sched_STOP;
extern std::atomic<TASK_ID> softSched_taskID;

// awm_sched_common_ini: empties all lists (their nodes are dropped) and makes the list lock.
void awm_sched_common_ini();
// awm_sched_queue_head → the new node at the head of raster's list, nullptr when out of memory
// or raster is not a raster row (logged).
awm_sched_node_t* awm_sched_queue_head(awm_sched_handler_t handler, void* user, uint16_t raster);
// awm_sched_queue_tail → the new node at the tail, nullptr as awm_sched_queue_head.
awm_sched_node_t* awm_sched_queue_tail(awm_sched_handler_t handler, void* user, awm_meas_t* meas, uint16_t raster);
// awm_sched_unqueue → 1 unlinked and freed, 0 for nullptr.
int awm_sched_unqueue(awm_sched_node_t* node);
// awm_sched_check_filter_in_queue → the measurement of a running FIR filter of this PID, channel
// and raster whose handler is handler; nullptr when there is none or addr is 0 (logged).
awm_meas_t* awm_sched_check_filter_in_queue(uint32_t addr, uint16_t raster, awm_sched_handler_t handler);
// awm_sched_call: runs raster's list with the slot's timestamp (nothing once stopped).
void awm_sched_call(uint16_t raster, uint32_t timestamp);

// start_softSched → the id of "r_tAWM_SS", or TASK_ID_ERROR (logged).
TASK_ID start_softSched();
// softSchedSyncTo100ms: the raster task's next pass re-phases its tick counter onto timestamp
// (the measurement time of the newest slot); called by the time service in the 1 ms raster.
void softSchedSyncTo100ms(uint32_t timestamp);
// adc_calc_meas: body of the raster task.
long adc_calc_meas(long, long, long, long, long, long, long, long, long, long);
// softSched_pass: what the raster task does with each take of adc_sem (took: its result): the
// consumer slot moved on, a pending re-phase applied, then every due raster's list and served
// lists run on that slot's timestamp. The task calls it in its loop; a benchmark may call it
// directly with its own take of adc_sem, the task not started.
void softSched_pass(STATUS took);

// ---- test and benchmark interface -------------------------------------------
// → the timestamp the tick counter is re-phased from: timestamp less 1 ms per pending slot.
uint32_t softSched_rephase_ts(uint32_t timestamp, uint32_t pending);
// → the raster task's tick counter (the count of the next pass).
uint32_t softSched_tick_counter();
