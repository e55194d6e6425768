// Values the error manager takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in
// error_mgr.cpp); where an answer is needed now it is the one the system has while the
// component is absent. The component that lands replaces its stand-in here with its header.
#pragma once

// ---- shell server ---------------------------------------------------------------------------
// The command "err_mgr_vkt" cannot be registered before the shell exists: registration counts
// as done, so the error manager's start-up step succeeds.
inline int error_mgr_register_command() { return 1; } // later: kfx_shellAddCommand("err_mgr_vkt", error_mgr_vkt)

// ---- event logging --------------------------------------------------------------------------
// Without event logging no activation or clearing is sent as an event (eventlogging_send).
