// Test support of the CAN components: a stepped unit with the error manager, CAN set up, and frame helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "../frame/unit_env.h"
#include "appman.h"
#include "can_drv.h"
#include "canin.h"
#include "error_mgr.h"
#include "kernel.h"
#include "nvram_dbs.h"

namespace cantest {

constexpr int APP_INDEX = 1;  // the index of the frame's stepped unit

// The frame's stepped unit (bridge off) with the persistent records and the error manager.
class CanUnit : public SteppedUnit {
public:
  CanUnit() : SteppedUnit("pid = 3\ncan_bridge_port = 0\n") {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(AppMan_init(), 1);
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
  }
};

// The receive queue opened and both controllers set up and active.
inline void can_up() {
  ASSERT_EQ(RtpManUsrCan_Init(), 1);
  ASSERT_EQ(can_CtrlInit(), 1);
}

inline KernelCanFrame frame(uint32_t id, std::initializer_list<uint8_t> data, bool ext = false) {
  KernelCanFrame f;
  f.id = id;
  f.extended = ext;
  f.dlc = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.data);
  return f;
}

// The type code of path's entry in the error memory, 0 when it has none.
inline uint16_t active_error(uint16_t path_code) {
  for (const error_mgr_entry_t& e : ErrorMgr_DataBlock)
    if (e.path == path_code && (e.flags & ERROR_MGR_ACTIVE)) return e.type;
  return 0;
}

}  // namespace cantest
