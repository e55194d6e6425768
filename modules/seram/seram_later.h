// Values the calibration memory takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this
// folder); where an answer is needed now it is the one the system has while the component
// is absent. The component that lands replaces its stand-in here with its own header.
#pragma once

// ---- data ID and scrutineering export ---------------------------------------------------
// The data-ID shell command cannot be registered before the shell exists: registration counts
// as done, so a stored data set that matches lets start-up go on.
inline int seram_registerShell() { return 1; }

// ---- virtual-channel manager --------------------------------------------------------------
// No virtual-channel scheduler runs yet: a download at the active page's start has none to
// stop (awm_man_stop), and the adapt page's adjustment records are not stored persistently
// (awm_man_dwnl_adj_data).
