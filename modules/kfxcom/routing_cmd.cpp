// Routing commands and generic replies, served in the command task; every field is checked before use.
#include "routing_cmd.h"

#include "appman.h"
#include "comint.h"
#include "routing.h"
#include "kfxcom_config.h"
#include "syslog.h"

namespace {
// The answer of a routing command: no payload, the request's requester handle in the reply
// handle, queued so that the command task sends it.
void answer(const ci_msg_t& req, bool ok) {
  ci_msg_t reply;
  ci_msg_init(reply, app_pid, ci_src(req), ok ? CI_CMD_RETURN_TRUE : CI_CMD_RETURN_FALSE, 0,
              ci_req_handle(req));
  ci_set_length(reply, 0);
  (void)comint_put_cmd(&reply, 1);
}

// Shared end of both generic replies: the reply handle names the waiting flag, and a handle that
// ci_set_reply_flag refuses is recorded with code 102.
void set_reply_flag(const ci_msg_t& msg, uint16_t value) {
  if (!ci_set_reply_flag(ci_reply_handle(msg), value)) (void)comint_error(CI_ERR_UNKNOWN, &msg);
}
} // namespace

void routing_set_table_entries_cmd(ci_msg_t* msg, const ci_arrival_t*) {
  // A payload too short for the range is refused like an implausible range.
  if (ci_length(*msg) < CI_ROUTE_RANGE_PAYLOAD) {
    answer(*msg, false);
    return;
  }
  const uint8_t* p = msg->payload();
  uint16_t first = be_get16(p), last = be_get16(p + 2);
  syslogx(KFX_LOG_DEBUG, "routing_set_table_entries_cmd entering start_pid %X, end_pid %X", first, last);
  // The range includes both ends and is checked as a whole before the first write, so a false
  // answer means no route changed.
  answer(*msg, routing_set_table_entries({be_get32(p + 4), be_get32(p + 8)}, first, last) == 1);
}

void routing_set_table_entries_by_list_cmd(ci_msg_t* msg, const ci_arrival_t*) {
  // The division drops an incomplete last entry: 30 bytes give 2 entries and the last 6 are
  // ignored. An empty list changes nothing and is answered true.
  size_t n = ci_length(*msg) / CI_ROUTE_LIST_ENTRY;
  bool all = true;
  for (size_t i = 0; i < n; i++) {
    const uint8_t* e = msg->payload() + i * CI_ROUTE_LIST_ENTRY;
    uint16_t pid = static_cast<uint16_t>(be_get32(e));
    syslogx(KFX_LOG_DEBUG, "routing_set_table_entries_by_list_cmd entering pid %X", pid);
    // The first refused entry ends the writing, but entries before it stay in the table, so a
    // false answer can follow a partial update. Later entries are still logged.
    if (all) all = routing_set_table_entries({be_get32(e + 4), be_get32(e + 8)}, pid, pid) == 1;
  }
  answer(*msg, all);
}

// Unlike the other two table commands, this one queues no answer.
void routing_initialize_routing_table_cmd(ci_msg_t*, const ci_arrival_t*) { routing_ini(); }

void routing_return_cmd(ci_msg_t* msg, const ci_arrival_t*) { set_reply_flag(*msg, 1); }

void routing_return_false_cmd(ci_msg_t* msg, const ci_arrival_t*) { set_reply_flag(*msg, 0); }

void routing_bounce_cmd(ci_msg_t* msg, const ci_arrival_t*) {
  // Source and requester handle are saved first because the swap below overwrites both in place.
  // The length and payload stay as received, so the sender gets its own data back.
  uint16_t src = ci_src(*msg);
  uint32_t req = ci_req_handle(*msg);
  ci_set_src(*msg, ci_dst(*msg));
  ci_set_dst(*msg, src);
  ci_set_req_handle(*msg, ci_reply_handle(*msg));
  ci_set_reply_handle(*msg, req);
  ci_set_cmd(*msg, CI_CMD_BOUNCE_RETURN);
  (void)comint_put_cmd(msg, 1);
}

void routing_bounce_return_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  uint32_t h = ci_reply_handle(*msg);
  // Handle 0 ends quietly; only a non-zero handle without an operation is recorded as an error.
  if (h == 0) return;
  ci_reply_op_t op = ci_reply_op(h);
  if (op == nullptr) {
    (void)comint_error(CI_ERR_UNKNOWN, msg);
    return;
  }
  op(msg, arrival, msg->payload(), ci_length(*msg));
}

void routing_return_func(ci_msg_t* msg, const ci_arrival_t* arrival) {
  ci_reply_op_t op = ci_reply_op(ci_reply_handle(*msg));
  if (op == nullptr) {
    (void)comint_error(CI_ERR_UNKNOWN, msg);
    return;
  }
  // Here the operation gets the whole message, header included, where the bounce return passes the
  // payload alone: 12 payload bytes give length 32.
  op(msg, arrival, msg->bytes, static_cast<uint16_t>(CI_HEADER_SIZE + ci_length(*msg)));
}
