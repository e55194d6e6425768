// State of the measurement server shared by its request handling, sampling and synchronisation gate.
#pragma once

#include <atomic>
#include <cstdint>

#include "gateway_config.h"
#include "magic.h"
#include "meas_man.h"

// The server table and the record of each of its entries (command task only).
extern magicNumber_mem_t* mm_magics;
// mm_lookup → the record a server handle names, nullptr when the handle is not valid.
meas_man_list_t* mm_lookup(uint32_t handle);

// Sampling passes in progress per raster index: a stopped record is freed only after this was
// seen at 0 after its unlinking.
extern std::atomic<uint32_t> mm_passes_active[MM_CHAINS];

// Readiness for state requests, each set once at start-up.
extern std::atomic<bool> mm_virtchan_ready;
extern std::atomic<bool> mm_canio_ready;

// Gate and counters.
extern std::atomic<bool> meas_man_copy_offline_data;
extern std::atomic<bool> meas_man_offline_data_requested;
extern std::atomic<int> mm_error_grace;
extern std::atomic<uint32_t> data_loss_cnt[MM_CHAINS];
extern std::atomic<uint32_t> measblock_stopped[MM_CHAINS];
// mm_reclaim_due: while stopped lists wait, queues a reclaim for the command task (10 ms raster).
void mm_reclaim_due();
// mm_gate_reset: gate closed, delays and counters as at start.
void mm_gate_reset();
// mm_copy_lock_ini → true when the lock of the shared raster's passes exists (made once).
bool mm_copy_lock_ini();

// mm_new_record → a zeroed record with room for words list words, their handles and runs, or nullptr.
meas_man_list_t* mm_new_record(uint16_t words);
// mm_register: the record a new server handle names.
void mm_register(uint32_t handle, meas_man_list_t* rec);
// mm_resolve: a read handle per list word and the copy runs (words that are no address read nothing).
void mm_resolve(meas_man_list_t* rec);
// mm_forget: the record's server handle goes at once, so no request reaches it any more.
void mm_forget(meas_man_list_t* rec);
// mm_release: measurement handles, server handle and memory of a record that no pass holds.
void mm_release(meas_man_list_t* rec);
// mm_retire: finishes an unlinked record (closing its path when close_path is set) at once, or
// once no pass of its raster index can still hold it.
void mm_retire(meas_man_list_t* rec);
// mm_drop: a record that never served (its path failed): off its DAQ, forgotten, retired.
void mm_drop(meas_man_list_t* rec);
// mm_send: queues a reply for the command task → comint_put_cmd's result.
uint16_t mm_send(uint16_t cmd, uint16_t dst, uint32_t req_handle, uint32_t reply_handle, const uint8_t* payload,
                 uint16_t len);
