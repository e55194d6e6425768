// Test helper of the GPS suites: a stepped unit with its persistent records and error memory.
#pragma once

#include "../frame/unit_env.h"
#include "error_mgr.h"
#include "nvram_dbs.h"

struct GpsUnitEnv : SteppedUnit {
  GpsUnitEnv() : SteppedUnit("pid = 5\nip = 127.0.0.5\n") {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
  }
};
