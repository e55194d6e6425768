// Data paths to other units: the source FIFO and 0x0300 at the server, the receiving FIFO and 0x0107 at the requester, closing by 0x0301.
#include <cstring>

#include "appman.h"
#include "comint.h"
#include "dynkomm_internal.h"
#include "dynkomm_path.h"
#include "kfxcom_be.h"
#include "routing.h"
#include "sernet.h"
#include "syslog.h"

namespace {
// Opens and closes data paths between a source FIFO in one unit and a receiving FIFO in another,
// and plays both roles. The server creates the source FIFO and sends the open request; the
// requester creates the receiving FIFO and answers with its handle, or with 0 when it refuses. On
// that answer the server stores the handle as target, calls the kept reply operation and lists the
// FIFO for sending, or unlinks it after a refusal. On closing, the peer is told the target handle
// and retires its receiving FIFO.
uint16_t round4(uint16_t n) { return static_cast<uint16_t>((n + 3u) & ~3u); }

// A missing arrival counts as a mismatch. The message has to fit the arrival it came with, and its
// source PID has to be the expected one.
bool from_its_sender(const ci_msg_t& m, const ci_arrival_t* a, uint16_t expected, const char* fname) {
  if (a != nullptr && ci_source_matches_arrival(m, *a) && ci_src(m) == expected) return true;
  SYSLOGX_LIMITED(KFX_LOG_WARN, "%s: 0x%X from PID 0x%02X refused, it does not come from 0x%02X", fname, ci_cmd(m),
                  ci_src(m), expected);
  return false;
}

// The path reply to the server: offsets 8 and 12 of the request, the served list, the FIFO.
uint16_t answer_open(const ci_msg_t& req, uint16_t server, uint32_t fifo_handle) {
  ci_msg_t a;
  // Both handles of the request go back unchanged: the first leads the server to its source FIFO,
  // the second to the reply operation. The receiving handle fills both FIFO fields because the
  // server reads each of them.
  dynkomm_path_reply_msg(a, server, ci_req_handle(req), ci_reply_handle(req), be_get32(req.bytes + SN_OFF_LIST),
                         fifo_handle, fifo_handle);
  return comint_put_cmd(&a, 1);
}

// Sets the depth of the source FIFO only; the slot count of the open request is meant for the
// receiving FIFO.
uint16_t source_slots(uint16_t requester, uint16_t raster_idx) {
  const uint32_t type = routing_get_next(requester).type;
  return type == ROUTE_TYPE_ETHERNET || type == ROUTE_TYPE_LOCAL_SOCKET ? dynkomm_getslotnum_SerNet(raster_idx) : 1;
}

// The kept reply operation is invoked as by a path reply of this unit: the source FIFO's own
// handle at 24 (0: refused), the requester's receiving FIFO at 28.
void call_kept(uint32_t op_id, uint32_t served_list, uint32_t own_fifo, uint32_t receiving) {
  ci_reply_op_t op = ci_reply_op(op_id);
  // An id without a registered operation ends here, with nothing logged.
  if (op == nullptr) return;
  ci_msg_t m;
  dynkomm_path_reply_msg(m, app_pid, 0, op_id, served_list, own_fifo, receiving);
  const ci_arrival_t local{};
  op(&m, &local, m.bytes, static_cast<uint16_t>(CI_HEADER_SIZE + DK_PATH_REPLY_PAYLOAD));
}
} // namespace

int dynkomm_open_serial_network_path(uint16_t requester, uint16_t slot_size, uint16_t raster_idx, uint16_t slot_count,
                                     uint16_t flags, uint32_t reply_op, uint32_t served_list) {
  // Both ends round with round4, so 10 becomes 12 here and stays 12 at the requester, and the
  // record length equals the slot size on both sides.
  const uint16_t size = round4(slot_size);
  uint32_t h = dynkomm_fifo_reserve(app_pid);
  dynkomm_fifo_t* f = nullptr;
  if (h != 0 && dynkomm_fifo_prepare(h) == 1)
    f = dynkomm_fifo_create(h, app_pid, reply_op, requester, raster_idx, source_slots(requester, raster_idx), size, flags);
  if (f == nullptr) {
    // A handle that was reserved but got no FIFO is given back, and the reply operation is then
    // told of the refusal by two zero handles.
    if (h != 0) (void)dynkomm_free_magic_direct(h);
    return dynkomm_path_reply_self(reply_op, served_list, 0, 0);
  }
  f->path_list = served_list;
  ci_msg_t m;
  // h comes back as the request handle of the answer, and CI_REPLY_OP_OPEN_PATH leads that answer
  // to dynkomm_open_serial_network_path_reply.
  ci_msg_init(m, app_pid, requester, SERNET_CMD_OPEN_PATH, h, CI_REPLY_OP_OPEN_PATH);
  ci_set_length(m, SN_OPEN_PAYLOAD);
  // Cleared first, so payload bytes that no field below covers go out as 0 and not as stack
  // content.
  std::memset(m.payload(), 0, SN_OPEN_PAYLOAD);
  be_put16(m.bytes + SN_OFF_SERVER, app_pid);
  be_put16(m.bytes + SN_OFF_REQUESTER, requester);
  be_put16(m.bytes + SN_OFF_RASTER, raster_idx);
  be_put16(m.bytes + SN_OFF_SLOT_SIZE, size);
  be_put32(m.bytes + SN_OFF_LIST, served_list);
  be_put16(m.bytes + SN_OFF_SLOT_COUNT, slot_count);
  be_put16(m.bytes + SN_OFF_FLAGS, flags);
  if (comint_put_cmd(&m, 1) == 1) return 1;
  // The request never left, so no answer will come to clean up; the source FIFO has to go now.
  if (dynkomm_fifo_unlink(requester, app_pid, h) == 0)
    syslogx(KFX_LOG_ERR, "dynkomm_open_serial_network_path() freeing f %X after comint failed", h);
  return 0;
}

void dynkomm_open_serial_network_path_reply(ci_msg_t* msg, const ci_arrival_t* arrival, const uint8_t*, uint16_t) {
  if (ci_length(*msg) < DK_PATH_REPLY_PAYLOAD) return;
  dynkomm_fifo_t* f = nullptr;
  const uint32_t h = ci_req_handle(*msg);
  // The handle must name a source FIFO of this unit with a remote peer, so that a reply cannot
  // alter a receiving or a purely local FIFO.
  if (dynkomm_get_fifo(h, &f) != 1 || f->owner_pid != app_pid || f->peer_pid == app_pid) return;
  // Only the unit the open request went to answers for the path, and only once.
  if (!from_its_sender(*msg, arrival, f->peer_pid, "dynkomm_open_serial_network_path_reply") || f->path_open != 0) return;
  // Saved first, because accepting overwrites target_handle and refusing unlinks the FIFO.
  const uint32_t op = f->target_handle, list = f->path_list;
  const uint32_t receiving = be_get32(msg->bytes + DK_OFF_PATH_FIFO);
  if (receiving != 0) {
    // Must be in place before the FIFO is listed, since a send pass copies it into the header of
    // each record.
    f->target_handle = receiving;
    f->path_open = 1;
    call_kept(op, list, h, be_get32(msg->bytes + DK_OFF_PATH_REQ_FIFO));
    (void)SerNet_man_start_sending(f);
    return;
  }
  if (dynkomm_fifo_unlink(f->peer_pid, app_pid, h) == 0)
    syslogx(KFX_LOG_ERR, "dynkomm_open_serial_network_path_reply() fifo f %X already freed?", h);
  call_kept(op, list, 0, 0);
}

void dynkomm_close_SerNet_path(dynkomm_fifo_t* f, uint16_t requester) {
  if (!dynkomm_fifo_known(f)) return;
  // Copied before the unlink, after which f must not be read any more; the close message still
  // needs the values.
  const uint32_t own = f->own_handle, target = f->target_handle;
  const uint16_t peer = f->peer_pid;
  if (!sernet_man_listed(f))
    syslogx(KFX_LOG_ERR, "dynkomm_close_SerNet_path(): tried to stop not listed fifo 0x%08X, pid 0x%02X", own, requester);
  else
    (void)dynkomm_fifo_unlink(requester, app_pid, own);
  ci_msg_t m;
  ci_msg_init(m, app_pid, peer, SERNET_CMD_CLOSE_PATH, 0, 0);
  ci_set_length(m, SN_CLOSE_PAYLOAD);
  std::memset(m.payload(), 0, SN_CLOSE_PAYLOAD);
  // The peer knows the path by its own receiving FIFO, so the target handle is sent and not the
  // source's.
  be_put32(m.bytes + SN_OFF_CLOSE_FIFO, target);
  be_put16(m.bytes + SN_OFF_CLOSE_PID, requester);
  be_put16(m.bytes + SN_OFF_CLOSE_DST, requester);
  (void)comint_put_cmd(&m, 1);
}

void SerNet_man_openpath(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (ci_length(*msg) < SN_OPEN_PAYLOAD) {
    SYSLOGX_LIMITED(KFX_LOG_WARN, "SerNet_man_openpath: request of %u bytes from PID 0x%02X refused", ci_length(*msg),
                    ci_src(*msg));
    return;
  }
  const uint16_t server = be_get16(msg->bytes + SN_OFF_SERVER), requester = be_get16(msg->bytes + SN_OFF_REQUESTER);
  // A path opens only for the server that asks itself: the receiving FIFO takes that unit's records.
  if (server >= PID_COUNT || !from_its_sender(*msg, arrival, server, "SerNet_man_openpath")) return;
  if (requester != app_pid) {
    ci_set_dst(*msg, requester);
    ci_set_src(*msg, app_pid);
    if (comint_put_cmd(msg, 1) != 1) (void)answer_open(*msg, server, 0);
    return;
  }
  const uint16_t size = round4(be_get16(msg->bytes + SN_OFF_SLOT_SIZE)), count = be_get16(msg->bytes + SN_OFF_SLOT_COUNT);
  const uint16_t raster = be_get16(msg->bytes + SN_OFF_RASTER), flags = be_get16(msg->bytes + SN_OFF_FLAGS);
  uint32_t h = 0;
  // Limits are tested before a handle is reserved. h stays 0 on a refusal, so the server gets an
  // answer in either case.
  if (!dynkomm_fifo_slots_ok(count, size) || raster >= SERNET_LISTS) {
    SYSLOGX_LIMITED(KFX_LOG_WARN, "SerNet_man_openpath: PID 0x%02X asked for %u slots of %u bytes on raster %u, refused",
                    server, count, size, raster);
  } else if ((h = dynkomm_fifo_reserve(server)) != 0 &&
             dynkomm_fifo_activate(h, server, raster, count, size, flags) != h) {
    (void)dynkomm_free_magic_direct(h);
    h = 0;
  }
  if (answer_open(*msg, server, h) == 1 || h == 0) return;
  // The answer did not go out, so no peer knows the handle and the FIFO can be released at once,
  // without the wait that closing needs.
  dynkomm_fifo_release(dynkomm_fifo_take(h, false));
}

void SerNet_man_closepath(ci_msg_t* msg, const ci_arrival_t* arrival) {
  if (ci_length(*msg) < SN_CLOSE_PAYLOAD) return;
  const uint16_t dst = be_get16(msg->bytes + SN_OFF_CLOSE_DST);
  if (dst != app_pid) {
    ci_set_dst(*msg, dst);
    ci_set_src(*msg, app_pid);
    be_put16(msg->bytes + SN_OFF_CLOSE_PID, app_pid);
    (void)comint_put_cmd(msg, 1);
    return;
  }
  const uint32_t h = be_get32(msg->bytes + SN_OFF_CLOSE_FIFO);
  dynkomm_fifo_t* f = nullptr;
  // Owned elsewhere with its peer here marks a receiving FIFO; source FIFOs and local ones are
  // left alone.
  if (dynkomm_get_fifo(h, &f) != 1 || f->peer_pid != app_pid || f->owner_pid == app_pid) return;
  // Only the unit that fills a receiving FIFO closes it.
  if (!from_its_sender(*msg, arrival, f->owner_pid, "SerNet_man_closepath")) return;
  // With the handle taken the FIFO can no longer be looked up, but a receive task may still be
  // writing a slot, so its memory is freed later by the 1 s hook.
  sernet_retire(dynkomm_fifo_take(h, true));
}

void dynkomm_tidy_up(ci_msg_t* msg, const ci_arrival_t*) {
  SYSLOGX_LIMITED(KFX_LOG_WARN, "dynkomm_tidy_up(): mem leak:  fifo will remain 0x%08x", ci_reply_handle(*msg));
}
