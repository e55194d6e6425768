// Runs one LED channel for an independent model: reads its record and deliveries, prints the outputs of each pass.
//
//   R <hex of the record>   starts the channel (answers "ok", or "refused")
//   V <slot> <hex of the float's bits>   a delivery to slot 0..31 (conditions), 32 (speed), 33 (gear)
//   E <slot>                the slot's source reports an error
//   P                       one pass; answers outputs 1, 2, 3, 4..13 and 24 in decimal
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "awm_led.h"
#include "awm_man.h"
#include "gw_config.h"

namespace {
template <typename T>
uint32_t out_of(uint32_t sub) {
  void* v = nullptr;
  (void)entry_0x0B_led.setupmeas(31u << 18 | sub, 3, &v);
  return v == nullptr ? 0xFFFFFFFFu : *static_cast<const T*>(v);
}
}  // namespace

int main() {
  std::vector<uint8_t> rec;
  void* inst = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, hex;
    uint32_t k = 0;
    in >> cmd;
    if (cmd == "R") {
      in >> hex;
      rec.clear();
      for (size_t i = 0; i + 1 < hex.size(); i += 2) rec.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      uint16_t raster = 0;
      const auto* r = reinterpret_cast<const vc_cfg_t*>(rec.data());
      inst = entry_0x0B_led.ini(r, 0, &raster);
      *awm_man_get_cfg_by_chan(0) = {inst, nullptr, r};
      puts(inst != nullptr && raster == 3 ? "ok" : "refused");
    } else if (cmd == "V" || cmd == "E") {
      in >> k;
      vc_input_t* s = awm_0x0B_test_slot(inst, k);
      if (!in || s == nullptr) return 2;
      if (cmd == "E") {
        (void)awm_man_meas_read(GW_CODE_OK + 1, nullptr, s);
        continue;
      }
      in >> hex;
      const uint32_t bits = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      const uint8_t data[8] = {0, 0, 0, 1, static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                               static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
      (void)awm_man_meas_read(GW_CODE_OK, data, s);
      continue;
    } else if (cmd == "P") {
      if (inst == nullptr) return 2;
      entry_0x0B_led.cyclicCall(inst, 0);
      printf("%u %u %u", out_of<uint8_t>(LED_OUT_COND), out_of<uint16_t>(LED_OUT_LIT), out_of<uint32_t>(LED_OUT_RGB));
      for (uint32_t i = 0; i < 10; i++) printf(" %u", out_of<uint8_t>(LED_OUT_CODE0 + i));
      printf(" %u\n", out_of<uint16_t>(LED_OUT_SHIFT));
    } else {
      return 2;
    }
    fflush(stdout);
  }
  if (inst != nullptr) (void)entry_0x0B_led.shutdown(inst, nullptr);
  return 0;
}
