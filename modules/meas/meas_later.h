// What the measurement recording needs from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// the component that lands replaces its stand-in here with its own header.
#pragma once

// ---- binary configuration loader ---------------------------------------------------------------
// meas_app_load (the ".dat" form) is absent: a configuration found only as ".dat" is not loaded;
// meas_app_get_MEASConfiguration says so in the log and gives none.

// ---- recording drives ---------------------------------------------------------------------------
// The drive table is absent: the configuration files have these fixed names, by measType.
constexpr const char* MEAS_LATER_CFG_XML[3] = {"cfg:/m01.xml", "cfg:/m02.xml", "cfg:/m03.xml"};
constexpr const char* MEAS_LATER_CFG_DAT[3] = {"cfg:/m01.dat", "cfg:/m02.dat", "cfg:/m03.dat"};


// ---- recording state machine --------------------------------------------------------------------
// No block stop is ever running yet: a check of a missing condition FIFO is always reported (once).
constexpr bool MEAS_LATER_BLOCK_STOP_RUNNING = false;
// No pretrigger runs yet: a new recording position has no fragment to start.
inline void meas_app_clearsegmentation() {}

// ---- lap stack ----------------------------------------------------------------------------------
// The lap stack is absent: nothing to reset or to mark for reset.
inline void sb_lapstack_reset_history() {}
inline void sb_lapstack_mark_for_reset() {}

// ---- lap trigger network commands ---------------------------------------------------------------
// No counter query can be sent yet: an external master is never asked, so the position stays
// invalid until "r_ltmAvail" gives up on it.
inline void laptrigger_get_info_req(int /*pid*/) {}

// ---- recording position and file names -----------------------------------------------------------
// No file names yet: no recording position names a file, so a copy of a position finds no source.
#include <cstddef>
inline bool meas_later_fileName(long /*outing*/, long /*lap*/, long /*absLap*/, long /*fragment*/,
                                long /*measType*/, char* /*out*/, size_t /*len*/) {
  return false;
}
