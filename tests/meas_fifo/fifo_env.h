// Shared helpers of the FIFO tests: a stepped unit, slots as the gateway delivers them.
#pragma once

#include <cstdint>
#include <vector>

#include "../frame/unit_env.h"

namespace fifotest {

inline std::vector<uint8_t> slot(uint32_t ts, std::vector<uint8_t> values) {
  std::vector<uint8_t> s{uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts)};
  s.insert(s.end(), values.begin(), values.end());
  return s;
}

} // namespace fifotest
