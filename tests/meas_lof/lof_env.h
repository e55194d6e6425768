// Shared helpers of the recording-position tests: a stepped unit with its persistent records, error
// memory and rasters' first step; the error "SYSTEM / laptrigger master".
#pragma once

#include "../frame/unit_env.h"
#include "error_mgr.h"
#include "nvram_dbs.h"
#include "raster.h"

class LofUnit : public SteppedUnit {
public:
  LofUnit() : SteppedUnit("pid = 5\nip = 127.0.0.5\n") {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(raster_initializeStep0(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
  }
};

// True while the error memory holds "SYSTEM" / "laptrigger master" as an active error.
inline bool ltm_error_active() {
  for (const error_mgr_entry_t& e : ErrorMgr_DataBlock)
    if (e.path == 0x2100 && e.type == 0x0050 && (e.flags & ERROR_MGR_ACTIVE)) return true;
  return false;
}
