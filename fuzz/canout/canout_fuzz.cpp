// Fuzz target: CAN output's initialisation over arbitrary configuration tables, then one pass of
// every raster and of the event messages. Input: the bytes of the interface, message and signal
// tables one after another (what is missing stays unused).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "canout.h"
#include "canout_conf.h"
#include "clock.h"
#include "gw_client.h"
#include "syslog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    plat_clock_start();
    (void)syslog_queue_init();
    (void)syslog_init();
    gw_meas_ini();
    return true;
  }();
  (void)once;
  CanOut_initConfig();
  uint8_t* tables[] = {reinterpret_cast<uint8_t*>(CanOutIntfConf), reinterpret_cast<uint8_t*>(CanOutMailBoxConf),
                       reinterpret_cast<uint8_t*>(CanOutSignalConf)};
  const size_t sizes[] = {sizeof CanOutIntfConf, sizeof CanOutMailBoxConf, sizeof CanOutSignalConf};
  for (int t = 0; t < 3 && size > 0; t++) {
    const size_t n = size < sizes[t] ? size : sizes[t];
    memcpy(tables[t], data, n);
    data += n;
    size -= n;
  }
  // Most fields near their valid ranges, so that the passes get past the first check.
  for (CanOutMailBoxConf_t& m : CanOutMailBoxConf) {
    m.intf = static_cast<uint8_t>(m.intf % 3);
    m.dlc = static_cast<uint8_t>(m.dlc % 16);
    m.raster = static_cast<int16_t>(m.raster % 22 - 1);
  }
  for (CanOutSignalConf_t& c : CanOutSignalConf) {
    if (c.mailbox != 0xFFFF) c.mailbox = static_cast<uint16_t>(c.mailbox % 130);
    c.kind = static_cast<uint8_t>(c.kind % 8);
    c.start_bit = static_cast<uint16_t>(c.start_bit % 520);
    c.length = static_cast<uint8_t>(c.length % 34);
    c.right_shift = static_cast<uint8_t>(c.right_shift % 34);
    c.address &= 0x41FFFFFF; // PIDs up to 65, every class
  }
  if (CanOut_init() == 0) {
    for (int k = 0; k < 10; k++) CanOut_send_message(k);
    CanOut_event_message();
  }
  return 0;
}
