// Data paths between the FIFO a measurement server fills and the FIFO its requester's gateway reads.
#pragma once

#include <cstdint>

#include "ci_msg.h"
#include "dynkomm.h"

// 0x0107 path reply (offsets from the message start); payload length 16.
constexpr size_t DK_OFF_PATH_LIST = 20;     // the server's handle of the served list
constexpr size_t DK_OFF_PATH_FIFO = 24;     // the receiving FIFO's handle, 0: not opened
constexpr size_t DK_OFF_PATH_REQ_FIFO = 28; // the same handle, for the requester's gateway
constexpr size_t DK_OFF_PATH_PID = 32;      // the requester PID
constexpr uint16_t DK_PATH_REPLY_PAYLOAD = 16;

// dynkomm_openpath → 1 when the path reply is under way (the reply operation will be invoked
// with it, a refusal included), 0 when it could not be sent (nothing is left behind). A path
// within this unit is one local FIFO; a server PID other than the own is recorded (0xE000).
[[nodiscard]] int dynkomm_openpath(uint16_t server_pid, uint16_t requester_pid, uint16_t slot_size,
                                   uint16_t raster_idx, uint16_t slot_count, uint16_t flags, uint32_t reply_op,
                                   uint32_t served_list);
// dynkomm_path_local_fifo → the FIFO of this unit a path reply of this process names (the local
// FIFO, or the source FIFO of a path to another unit), nullptr for none.
dynkomm_fifo_t* dynkomm_path_local_fifo(uint32_t handle);
// dynkomm_closepath: closes the path of the FIFO; a local FIFO is released (logged when it
// was released already), a remote one leaves sending and its requester is told (0x0301).
void dynkomm_closepath(uint16_t server_pid, dynkomm_fifo_t* fifo, uint16_t requester_pid);
// dynkomm_path_reply_msg: a path reply (0x0107) to dst with the request's handles, the served
// list, the FIFO's handle and the requester's handle of it.
void dynkomm_path_reply_msg(ci_msg_t& m, uint16_t dst, uint32_t req_handle, uint32_t reply_handle, uint32_t served_list,
                            uint32_t fifo_handle, uint32_t req_fifo);
// dynkomm_path_reply_self → the result of queueing a path reply to the own command task for the
// reply operation: the served list and the FIFO's handle (0: refused), the requester's handle.
uint16_t dynkomm_path_reply_self(uint32_t reply_op, uint32_t served_list, uint32_t fifo_handle, uint32_t req_fifo);
