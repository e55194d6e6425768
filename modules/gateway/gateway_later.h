// Values the gateway takes from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the system has while the component is absent.
// The component that lands replaces its stand-in here with its own header.
#pragma once

// ---- error manager ------------------------------------------------------------------
// The SYNC path ("Multiple time master", "Logging sync") is raised and cleared where it
// belongs; until the error memory exists only the log line beside each slot is written.

// ---- virtual-channel scheduler ----------------------------------------------------
// The measurement time re-phases only the rasters; the scheduler's re-phasing
// (softSchedSyncTo100ms) is added with the scheduler.
