// Gateway client: how a consumer of this process subscribes measurement lists of any unit and receives their slots.
//
// A measurement list (measlist) is a sequence of int32 words in host order: a group opens with a
// width code (-8, -4, -2, -1 for 8-, 4-, 2- or 1-byte values), lists 24-bit addresses and closes
// with 0; a 0 where a width code would stand ends the list. The PID is given beside the list.
// A data slot holds a big-endian u32 timestamp (100 us) and the values in list order, each
// big-endian in its group's width; a slot is valid only during the data callback.
#pragma once

#include <cstdint>

#include "gw_config.h"

// A consumer's callback: code (GW_CODE_*), data (slot, latencies, PID or nullptr), the
// consumer's user pointer of the list. The data entry returns non-zero when it took the slot.
using gw_callback_fn = int (*)(uint32_t code, const void* data, void* user);
struct gw_callback_entry_t {
  gw_callback_fn op; // nullptr: the entry is skipped
  uint32_t param;    // kept for the consumer, never read
};
// Indexed by service: 1 data, 2 stop, 3 start and state, 4 speed, 5 data state; entry 0 empty.
// Entry 3 gets, with code 0 once a list runs, the reply's latencies: one big-endian u16 per
// address of the list, in list order (nullptr when the list has none); every consumer of a
// shared list, first or joining, gets them in this one form.
struct gw_callbacks_t {
  gw_callback_entry_t entry[GW_SERVICES];
};

struct gw_mhandle_t;
// One per consumer, from gw_connect; kept for the life of the consumer's lists.
struct gw_client_t {
  const gw_callbacks_t* callbacks;
  gw_mhandle_t* handles; // chain of the consumer's list handles
  gw_client_t* deferred_next;
};

// gw_meas_ini: empty lists and requests, the 64 PID states, both locks, the handle table and
// the reply handlers; failures are logged.
void gw_meas_ini();
// gw_connect → a new client, or nullptr (no callback record, no memory).
gw_client_t* gw_connect(const gw_callbacks_t* callbacks);
// gw_setup_list → the gateway handle of the consumer's list, 0 on failure. list_len in bytes;
// slot_count 0 takes the raster's default; timeout in ticks of the raster, 0 never.
[[nodiscard]] uint32_t gw_setup_list(gw_client_t* client, const int32_t* list, void* user, uint16_t list_len,
                                     uint16_t raster_idx, uint16_t pid, uint16_t is_private, uint16_t type,
                                     uint16_t divisor, uint16_t slot_count, uint16_t slot_size, uint32_t timeout);
// gw_start_list: asks for the list to be started; the monitoring sends the request.
void gw_start_list(uint32_t handle);
// gw_start_all: gw_start_list for every list of the client.
void gw_start_all(gw_client_t* client);
// gw_list_speed → 1 the speed request was sent, 0 not (not private, unknown handle, not running).
int gw_list_speed(gw_client_t* client, uint32_t handle, uint16_t divisor);
// gw_kill_list → the consumers left, 1 when the last one has gone, 0 for an unknown handle.
int gw_kill_list(uint32_t handle);
// gw_kill_all_lists: kills every list of the client.
void gw_kill_all_lists(gw_client_t* client);
// gw_disconnect: kills every list of the client and frees it; the pointer is gone afterwards.
void gw_disconnect(gw_client_t* client);
// gw_raster: delivers the slots of the lists of raster index r to their consumers.
void gw_raster(int r);
// gw_getslotnum → the receiving-FIFO slot count used for raster index r when a consumer gives 0.
uint16_t gw_getslotnum(int r);

// ---- device monitoring --------------------------------------------------------------------------
// gw_meas_monitoring: the per-unit state machine (10 ms raster).
void gw_meas_monitoring();
// gw_request_timeout: expires requests without answer and tells the consumers (10 ms raster).
void gw_request_timeout();
// gw_meas_1s: one step of the handle table's hold countdown (1000 ms raster).
void gw_meas_1s();
// gw_stop: ends delivery, monitoring and time-outs, and asks every measuring unit to stop.
void gw_stop();
// gw_pid_offline → true when pid is above 63 or the unit is offline.
bool gw_pid_offline(uint16_t pid);
// gw_kill_pid: asks the unit to stop every list it serves for this unit (0x0504).
void gw_kill_pid(uint16_t pid);
// gw_meas_state_reply: the unit's answer to a state request (0 nothing for this unit, 1 measures).
void gw_meas_state_reply(uint16_t pid, uint32_t value);
// gw_print_pidstate: prints every unit that is not offline, one line each (shell "meas pidstate").
void gw_print_pidstate();
