// Fuzz target: a 0x0510 request by name, checked against the label registry (the part of the handler that reads the message).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ci_msg.h"
#include "meas_man_name.h"
#include "meascalinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = meascalinfo_init();
  (void)ready;
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  std::memcpy(m.bytes, data, size < sizeof m.bytes ? size : sizeof m.bytes);
  static mm2_request_t r;
  if (!mm2_parse(m, &r)) return 0;
  // What is accepted fits one reply and one FIFO slot, with a list in groups closed by 0.
  if (r.count == 0 || r.count > MM2_CHANNELS_MAX || r.ordered != r.count || r.slot_size < 8) __builtin_trap();
  if (r.words > MM2_LIST_WORDS || r.list[r.words - 1] != 0) __builtin_trap();
  for (uint32_t k = 0; k < r.count; k++)
    if (r.channels[k].slot_offset + r.channels[k].size > r.slot_size) __builtin_trap();
  return 0;
}
