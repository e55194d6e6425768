// Fuzz target: ping replies of any length and content against a table that has pings open.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kfxcom_dbg.h"
#include "seram_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte steers the table: odd sends a ping period first (to a PID the unit is not
  // connected to, so only the table moves).
  if (size > 0 && (data[0] & 1)) {
    KFXCOM_DBG_PING_PID = 9;
    KFXCOM_DBG_PING_FREQ = KFXCOM_PING_EVERY_10MS;
    kfxcom_dbg_10ms();
  }
  std::vector<uint8_t> reply(data + (size > 0), data + size);  // exact size: a read beyond is seen
  pingCallBack(reply.empty() ? nullptr : reply.data(), static_cast<uint16_t>(reply.size()));
  return 0;
}
