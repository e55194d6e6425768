// Values measurement by address takes from components that are not part of the program yet.
//
// Each stand-in answers as the system does while its component is absent; the component
// that lands replaces its stand-in with its own header.
#pragma once

#include <cstdint>

#include "seram_meas.h"

// ---- ECU-master value stores (XCP master, CCP master) -------------------------------------
// No ECU master runs yet: no slot of either store exists, so a class-28 or class-29 address
// names nothing (its slot number is checked against the store's size before this is asked).
inline void* xcpmr_GetAddr(uint32_t /*addr*/) { return nullptr; }
inline void* ccpmr_GetAddr(uint32_t /*addr*/) { return nullptr; }

// ---- virtual-channel manager ---------------------------------------------------------------
// No virtual channel exists yet: every class-31 address names nothing, and no handle of
// kind 3 is ever issued, so latency and release are never asked for one.
inline awm_meas_t* awm_man_AWM_setupMeasure(uint32_t /*addr*/, uint16_t /*raster*/, seram_meas_handle_t* /*handle*/) {
  return nullptr;
}
inline uint16_t awm_man_AWM_getLatency(awm_meas_t* /*meas*/) { return 0; }
inline int awm_man_AWM_shutdownMeasure(awm_meas_t* /*meas*/) { return 0; }
