// Test support for the error manager: a unit whose store may be that of an earlier process, and a started manager.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "error_mgr.h"

// Set in a second process started on the first one's unit directory: a restart.
constexpr const char* ERRMGR_RESTART_ENV = "ERROR_MGR_TEST_RESTART_UNIT";
// Set with it: the identifier the restarted program carries.
constexpr const char* ERRMGR_EPK_ENV = "ERROR_MGR_TEST_EPK";

bool errmgr_restarted();
const std::string& errmgr_unit_dir();
// errmgr_restart → the output of this test binary run as a restart on this unit with the
// identifier epk, running only the test filter; status receives its exit status.
std::string errmgr_restart(const std::string& filter, const std::string& epk, int* status);

// Entry k of the memory.
inline const error_mgr_entry_t& entry(int k) { return ErrorMgr_DataBlock[k]; }
