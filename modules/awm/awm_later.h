// Values input sampling and the virtual channels take from components that are not part of the program yet.
//
// Each missing call sits as a "// later:" slot where it belongs (grep "later:" in this folder);
// where an answer is needed now it is the one the system has while the component is absent.
// The component that lands replaces its stand-in here with its own header.
#pragma once

#include <cstdint>

// ---- revolution inputs ----------------------------------------------------------------------
// No revolution input driver yet: no speed is measured, every speed input reads 0.
inline float RotationalSpeed_GetSpeed(uint32_t /*input*/) { return 0.0f; }

// ---- module types -------------------------------------------------------------------------------
// No FIR filter exists yet, so no node on a raster list is one: a search for a running filter
// finds none.
inline bool awm_fir_filter_matches(const void* /*user*/, uint32_t /*addr*/, uint16_t /*raster*/) { return false; }

// Other missing calls, as slots in the code:
//   wiring diagnosis and range monitor: adc_rangemon_disable/enable/ini, adc_diagnostic_ini,
//     adc_diagnostic_wait4PullUp (awm_hwt.cpp)
//   revolution inputs: RotationalSpeed_InitChan, RotationalSpeed_SetChanType (awm_hwt.cpp)
//   FIR filter: awm_fir_filter_link_count in the release of a filter measurement (awm_man.cpp)
