// The state request's second form (0x0516): whether this unit's server measures anything for the asking unit.
#include "appman.h"
#include "comint.h"
#include "gw_config.h"
#include "gw_state_cmd.h"
#include "kfxcom_be.h"
#include "meas_man.h"

void meas_man_get_measurement_state2(ci_msg_t* msg, const ci_arrival_t*) {
  if (!meas_man_state_ready()) return; // answered as the first form is
  uint32_t asking = ci_reply_handle(*msg); // the requester's own PID
  uint32_t found = 0;
  for (auto& chain : meas_man_measlist)
    for (meas_man_list_t* rec = chain.load(); rec != nullptr && found == 0; rec = rec->next.load())
      found = rec->req_pid == asking ? 1 : 0;
  uint32_t req = ci_req_handle(*msg);
  uint16_t dst = ci_src(*msg);
  ci_msg_init(*msg, app_pid, dst, GW_CMD_STATE2_REPLY, asking, req);
  ci_set_length(*msg, GW_STATE2_PAYLOAD);
  be_put32(msg->bytes + GW_OFF_STATE2_RESULT, found);
  (void)comint_put_cmd(msg, 1);
}

void meas_man_state2_ini() { (void)ci_register_handler(GW_CMD_STATE2, meas_man_get_measurement_state2); }
