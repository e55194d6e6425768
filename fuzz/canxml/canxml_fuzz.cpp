// Fuzz target: the reader of "cfg:/CAN.xml" over arbitrary text, into freshly reset tables.
#include <cstddef>
#include <cstdint>
#include <string>

#include "can_vkt.h"
#include "canin.h"
#include "canout_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // the reader takes NUL-terminated text
  CanIn_initConfig();
  CanOut_initConfig();
  const int r = XmlCanIOParse(text.c_str());
  if (r != 0 && r != -1) __builtin_trap();
  // Whatever was read keeps every index inside its table.
  for (const CanInMailBoxConf_t& m : CanInMailBoxConf)
    if (m.intf != CAN_INTF_FREE && m.fdf > 1) __builtin_trap();
  return 0;
}
