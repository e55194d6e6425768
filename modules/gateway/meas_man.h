// Measurement server by address: lists of any unit served from this unit's values, sampled once per due raster tick.
#pragma once

#include <atomic>
#include <cstdint>

#include "ci_msg.h"
#include "dynkomm.h"
#include "raster.h"
#include "seram_meas.h"

struct meas_man_list_t;
// The ECU master's operation that takes a list off the DAQ it was linked to.
using meas_man_daq_unlink_fn = void (*)(meas_man_list_t* rec);

// One served list, allocated at the request with its list and one read handle per list word.
struct meas_man_list_t {
  std::atomic<uint32_t> tag;             // MM_TAG_CREATED or MM_TAG_SERVING
  dynkomm_fifo_t* fifo;                  // the FIFO the sampling writes
  uint32_t req_handle;                   // the request's requester handle, returned in every reply
  uint32_t req_fifo_handle;              // the requester's receiving FIFO
  std::atomic<meas_man_list_t*> next;    // chain of its raster index
  uint32_t last_ts;                      // last offline sample (backwards check)
  bool has_last_ts;
  uint32_t raster_idx;
  std::atomic<uint16_t> divisor;         // 0 paused
  std::atomic<uint16_t> countdown;
  std::atomic<uint32_t> server_handle;   // in the server table; 0 once forgotten (read by passes)
  uint16_t req_pid;
  uint16_t type;                         // MM_TYPE_*
  uint16_t list_len;                     // bytes, words x 4
  uint16_t addr_count;
  std::atomic<uint8_t> stopped;          // a timestamp error was sent: no longer sampled
  uint8_t by_name;                       // a list by name: its FIFO is linked, not a path
  uint32_t fifo_handle;                  // by name: the handle its FIFO is unlinked by
  int32_t* list;                         // host order
  seram_meas_handle_t* handles;          // one per list word
  seram_meas_run_t* runs;                // the values' copy runs, made with the handles
  uint32_t run_count;
  bool close_path;                       // stopped: its path is closed with it (command task)
  meas_man_list_t* retired_next;         // stopped, waiting for the passes that may hold it
  meas_man_daq_unlink_fn daq_unlink;     // set while an ECU master's DAQ fills the list (raster RDAQ)
};

// The served lists of each raster index; changed by the command task only, walked by the
// sampling passes without a lock.
extern std::atomic<meas_man_list_t*> meas_man_measlist[RASTER_IDX_ROWS];

// ---- lists timed by an ECU master's DAQ ----------------------------------------------
// The CCP and XCP masters lie above the gateway: each hands over its two operations when it
// starts. checkMeasList → 1 when the list (host-order words, length in bytes) is to be timed by
// a DAQ of that master, which it names in *daq; measlist_create → the unlink operation once the
// list is linked to that DAQ, nullptr when it could not be linked.
struct meas_man_ecu_master_t {
  int (*checkMeasList)(const int32_t* words, uint16_t len, void** daq, int big_endian);
  meas_man_daq_unlink_fn (*measlist_create)(meas_man_list_t* rec, void* daq);
};
constexpr int MM_ECU_CCPMR = 0;
constexpr int MM_ECU_XCPMR = 1;
extern std::atomic<const meas_man_ecu_master_t*> meas_man_ecu_masters[2];
// meas_man_offer_daq: offers a list with type bit 0 to the CCP, then the XCP master; a list one
// of them links gets raster index RDAQ and its unlink operation (the XCP master wins); a list
// that none links keeps its raster (command task, before its path is opened).
void meas_man_offer_daq(meas_man_list_t* rec);
// meas_man_daq_unlink: takes the list off its DAQ, if one fills it (command task).
void meas_man_daq_unlink(meas_man_list_t* rec);
// A DAQ task serves its linked lists between these two calls; a list taken off a DAQ is freed
// only once no such service that may hold it is under way.
void meas_man_daq_pass_begin();
void meas_man_daq_pass_end();
// meas_man_daq_serving → true when the list has its FIFO and is served (read in the DAQ pass,
// after the list was taken from a link).
bool meas_man_daq_serving(const meas_man_list_t* rec);

// meas_man_ini: empty chains, gate closed, the server table made and the commands registered
// (a failing table is logged).
void meas_man_ini();
// meas_man_copy: one sampling pass over the served lists of raster r with timestamp t.
void meas_man_copy(int r, uint32_t t);
// meas_man_10ms: the synchronisation gate of offline lists and the loss statistics.
void meas_man_10ms();
// meas_man_copy_offline_data_enabled → true while offline lists are sampled.
bool meas_man_copy_offline_data_enabled();
// meas_man_get_data_loss_cnt → the last reported sum of samples lost to full FIFOs.
uint32_t meas_man_get_data_loss_cnt();
// Readiness of the virtual channels and of CAN input and output: state requests are answered
// only once both are set.
void meas_man_virtChan_registered();
void meas_man_CanIO_initialized();
// meas_man_state_ready → true once both are set: both forms of the state request are answered.
bool meas_man_state_ready();

// Handlers of the command task.
void meas_man_create(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_break(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_speed(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_kill_my_measurements(ci_msg_t* msg, const ci_arrival_t* arrival);
void meas_man_get_measurement_state(ci_msg_t* msg, const ci_arrival_t* arrival);
// meas_man_openreply: the path of a created list is answered; fifo nullptr refuses it.
void meas_man_openreply(const ci_msg_t* msg, dynkomm_fifo_t* fifo);
// meas_man_stop → 1 stopped (or no record), 0 not a serving record of its chain. The memory
// goes only once no sampling pass can still hold it.
int meas_man_stop(meas_man_list_t* rec, int keep_path);
// meas_man_reclaim: frees stopped lists no sampling pass can hold any more (command task).
void meas_man_reclaim();
