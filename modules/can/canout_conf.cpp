// CAN output configuration tables and their reset.
#include "canout_conf.h"

// Holds the CAN output tables and resets them, each signal through a helper that other code can
// share.
CanOutIntfConf_t CanOutIntfConf[CANOUT_INTERFACES];
CanOutMailBoxConf_t CanOutMailBoxConf[CANOUT_MAILBOXES];
CanOutSignalConf_t CanOutSignalConf[CANOUT_SIGNALS];

CanOutSignalConf_t canout_unused_signal() {
  CanOutSignalConf_t s{};
  s.mailbox = CANOUT_MAILBOX_FREE;
  s.factor = 1.0f;
  return s;
}

void CanOut_initConfig() {
  for (CanOutIntfConf_t& i : CanOutIntfConf) i = {};
  for (CanOutMailBoxConf_t& m : CanOutMailBoxConf) {
    m = {};
    // Zero is a valid interface number, so the zeroed entry must still be marked free.
    m.intf = CAN_INTF_FREE;
    m.can_id = CAN_ID_FREE;
  }
  for (CanOutSignalConf_t& s : CanOutSignalConf) s = canout_unused_signal();
}
