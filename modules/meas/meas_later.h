// What the measurement recording needs from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// the component that lands replaces its stand-in here with its own header.
#pragma once

// ---- recording state machine --------------------------------------------------------------------
// No block stop is ever running yet: a check of a missing condition FIFO is always reported (once).
constexpr bool MEAS_LATER_BLOCK_STOP_RUNNING = false;
// No pretrigger runs yet: a new recording position has no fragment to start.
inline void meas_app_clearsegmentation() {}
