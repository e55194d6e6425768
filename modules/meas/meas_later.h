// What the measurement recording needs from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// the component that lands replaces its stand-in here with its own header.
#pragma once

// ---- recording drives ---------------------------------------------------------------------------
// The drive table is absent: the configuration files have these fixed names, by measType.
constexpr const char* MEAS_LATER_CFG_XML[3] = {"cfg:/m01.xml", "cfg:/m02.xml", "cfg:/m03.xml"};
constexpr const char* MEAS_LATER_CFG_DAT[3] = {"cfg:/m01.dat", "cfg:/m02.dat", "cfg:/m03.dat"};

// The drive table is absent: measType 0 records to "meas:", measType 2 to "meas2:" (1 has no file).
constexpr const char* MEAS_LATER_DRIVE[3] = {"meas:", nullptr, "meas2:"};

// ---- recording state machine --------------------------------------------------------------------
// No block stop is ever running yet: a check of a missing condition FIFO is always reported (once).
constexpr bool MEAS_LATER_BLOCK_STOP_RUNNING = false;
// No pretrigger runs yet: a new recording position has no fragment to start.
inline void meas_app_clearsegmentation() {}

// ---- shell server -------------------------------------------------------------------------------
// The shell is absent: a command's registration counts as done; tests call the bodies.
inline int meas_later_shell_add(const char* /*name*/, int (* /*fn*/)(int, char**)) { return 1; }

// ---- recording position and file names -----------------------------------------------------------
// No file names yet: no recording position names a file, so a copy of a position finds no source.
#include <cstddef>
inline bool meas_later_fileName(long /*outing*/, long /*lap*/, long /*absLap*/, long /*fragment*/,
                                long /*measType*/, char* /*out*/, size_t /*len*/) {
  return false;
}
