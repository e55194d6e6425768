// Data paths of lists served to this unit itself: one local FIFO, opened through a path reply to the own command task.
#include "dynkomm_path.h"

#include <cstring>

#include "appman.h"
#include "comint.h"
#include "kfxcom_config.h"
#include "sernet.h"
#include "syslog.h"

namespace {
// Rounds up to the multiple of 4 that dynkomm_fifo_slots_ok demands: 10 becomes 13, then 12. Above
// 65532 the result wraps to 0, which dynkomm_fifo_create refuses.
uint16_t round4(uint16_t n) { return static_cast<uint16_t>((n + 3u) & ~3u); }

uint16_t reply_to_self(uint32_t reply_op, uint32_t served_list, uint32_t fifo_handle) {
  return dynkomm_path_reply_self(reply_op, served_list, fifo_handle, fifo_handle);
}

// dynkomm_path_local_fifo also accepts the source FIFO of a path to another unit; the peer check
// leaves only FIFOs with both ends here.
dynkomm_fifo_t* local_fifo(uint32_t handle) {
  dynkomm_fifo_t* f = dynkomm_path_local_fifo(handle);
  return f != nullptr && f->peer_pid == app_pid ? f : nullptr;
}
} // namespace

void dynkomm_path_reply_msg(ci_msg_t& m, uint16_t dst, uint32_t req_handle, uint32_t reply_handle, uint32_t served_list,
                            uint32_t fifo_handle, uint32_t req_fifo) {
  ci_msg_init(m, app_pid, dst, CI_CMD_RETURN_FUNC, req_handle, reply_handle);
  ci_set_length(m, DK_PATH_REPLY_PAYLOAD);
  // The fields below fill 14 of the 16 payload bytes, so the last two would otherwise go out
  // unset.
  std::memset(m.payload(), 0, DK_PATH_REPLY_PAYLOAD);
  be_put32(m.bytes + DK_OFF_PATH_LIST, served_list);
  be_put32(m.bytes + DK_OFF_PATH_FIFO, fifo_handle);
  be_put32(m.bytes + DK_OFF_PATH_REQ_FIFO, req_fifo);
  be_put16(m.bytes + DK_OFF_PATH_PID, app_pid);
}

uint16_t dynkomm_path_reply_self(uint32_t reply_op, uint32_t served_list, uint32_t fifo_handle, uint32_t req_fifo) {
  ci_msg_t m;
  // The reply operation travels as the reply handle; the request handle stays 0.
  dynkomm_path_reply_msg(m, app_pid, 0, reply_op, served_list, fifo_handle, req_fifo);
  return comint_put_cmd(&m, 1);
}

int dynkomm_openpath(uint16_t server_pid, uint16_t requester_pid, uint16_t slot_size, uint16_t raster_idx,
                     uint16_t slot_count, uint16_t flags, uint32_t reply_op, uint32_t served_list) {
  if (server_pid != app_pid) {
    (void)dynkomm_error(DYNKOMM_ERR_LOCAL_FOREIGN_SERVER, nullptr);
    return 0;
  }
  if (requester_pid != app_pid)
    return dynkomm_open_serial_network_path(requester_pid, slot_size, raster_idx, slot_count, flags, reply_op,
                                            served_list);
  // The handle starts as reserved; dynkomm_fifo_link prepares and activates it, and deletes it
  // itself on failure, so no clean-up is needed here.
  uint32_t h = dynkomm_fifo_reserve(app_pid);
  dynkomm_fifo_t* f = h != 0 ? dynkomm_fifo_link(h, app_pid, app_pid, raster_idx, slot_count, round4(slot_size), flags)
                             : nullptr;
  // A failed link is still reported, with FIFO handle 0, so a result of 1 does not mean that the
  // path is open.
  if (reply_to_self(reply_op, served_list, f != nullptr ? h : 0) == 1) return 1;
  // Without a queued reply nobody learns the handle, so the FIFO is taken back here.
  if (f != nullptr) (void)dynkomm_fifo_unlink(app_pid, app_pid, h);
  return 0;
}

dynkomm_fifo_t* dynkomm_path_local_fifo(uint32_t handle) {
  dynkomm_fifo_t* f = nullptr;
  if (handle == 0 || dynkomm_get_fifo(handle, &f) != 1) return nullptr;
  // A receiving FIFO carries the serving peer as its owner and is therefore rejected.
  return f->owner_pid == app_pid ? f : nullptr;
}

void dynkomm_closepath(uint16_t server_pid, dynkomm_fifo_t* fifo, uint16_t requester_pid) {
  if (fifo == nullptr) return;
  if (requester_pid != app_pid) {
    dynkomm_close_SerNet_path(fifo, requester_pid);
    return;
  }
  // A FIFO closed before is no longer in the table and is not read: a second close finds
  // nothing to release.
  uint32_t h = dynkomm_fifo_known(fifo) ? fifo->own_handle : 0;
  // The handle must lead back to this very FIFO before dynkomm_fifo_unlink removes it and releases
  // the memory; fifo must not be read afterwards.
  if (h == 0 || local_fifo(h) != fifo || dynkomm_fifo_unlink(requester_pid, server_pid, h) == 0)
    SYSLOGX_LIMITED(KFX_LOG_ERR, "dynkomm_closepath() fifo f %X already freed?", h);
}
