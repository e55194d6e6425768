// Test support of the ECU masters: a stepped unit with the gateway road and CAN, data-set helpers, served lists.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../gateway/gw_env.h"
#include "can_drv.h"
#include "ecumr_store.h"
#include "gateway_config.h"
#include "kernel.h"
#include "seram_layout.h"
#include "time_util.h"

namespace ecutest {
using namespace gwtest;

constexpr int32_t CCP_CLASS = 29 << 18;
constexpr int32_t XCP_CLASS = 28 << 18;

// The unit of gw_env with CAN up and the application time running.
class EcuUnit : public GwUnit {
public:
  void SetUp() override {
    GwUnit::SetUp();
    time_util_ini();
    ASSERT_EQ(RtpManUsrCan_Init(), 1);
    ASSERT_EQ(can_CtrlInit(), 1);
  }
};

// The measurement server of the own unit, ready for lists; the gate open.
inline void road_up() {
  meas_man_ini();
  meas_man_virtChan_registered();
  meas_man_CanIO_initialized();
  SerNet_man_ini();
  ASSERT_EQ(dynkomm_ini(), 1);
  open_gate();
}

// A 0x0500 request of the own unit for a list → (server handle, receiving FIFO).
struct Served {
  uint32_t server = 0;
  dynkomm_fifo_t* fifo = nullptr;
};
inline Served request_list(const std::vector<int32_t>& list, uint16_t raster, uint16_t divisor, uint16_t type,
                           uint16_t slot_size = 32) {
  std::vector<uint8_t> p;
  put16(p, 0, raster);
  put16(p, 2, divisor);
  put16(p, 4, slot_size);
  put16(p, 6, static_cast<uint16_t>(4 * list.size()));
  put16(p, 8, 16);
  put16(p, 10, type);
  for (size_t i = 0; i < list.size(); i++) put32(p, 12 + 4 * i, static_cast<uint32_t>(list[i]));
  static std::vector<ci_msg_t> replies;
  replies.clear();
  EXPECT_EQ(ci_register_handler(0x0501, [](ci_msg_t* m, const ci_arrival_t*) { replies.push_back(*m); }), 1);
  deliver(msg(0x0500, p, OWN, OWN, 0xCAFE0001), OWN);
  Served s;
  if (replies.size() != 1) return s;
  s.server = ci_req_handle(replies[0]);
  uint32_t fh = be_get32(replies[0].bytes + 20);
  if (fh == 0 || dynkomm_get_fifo(fh, &s.fifo) != 1) s.fifo = nullptr;
  return s;
}
// stop_list: the requester's stop (0x0502) for its list.
inline void stop_list(uint32_t server) { deliver(msg(0x0502, {}, OWN, OWN, 0x5150, server), OWN); }

// drain → each waiting slot's bytes (slot_size), oldest first.
inline std::vector<std::vector<uint8_t>> drain(dynkomm_fifo_t* f) {
  std::vector<std::vector<uint8_t>> out;
  for (const uint8_t* s; (s = dynkomm_read(f)) != nullptr; dynkomm_readdone(f)) out.emplace_back(s, s + f->slot_size);
  return out;
}

} // namespace ecutest
