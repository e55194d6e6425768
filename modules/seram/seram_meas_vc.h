// The virtual-channel manager's measurement operations, handed over to measurement by address.
#pragma once

#include <atomic>
#include <cstdint>

#include "seram_meas.h"

// ---- virtual-channel manager ---------------------------------------------------------------
// The manager lies above this library, so it hands its three operations over when it starts.
// Until then no virtual channel exists: every class-31 address names nothing, and no handle of
// kind 3 is issued, so latency and release are never asked for one.
struct seram_meas_vc_ops_t {
  awm_meas_t* (*setupMeasure)(uint32_t addr, uint16_t raster, seram_meas_handle_t* handle);
  uint16_t (*getLatency)(awm_meas_t* meas);
  int (*shutdownMeasure)(awm_meas_t* meas);
};
inline std::atomic<const seram_meas_vc_ops_t*> seram_meas_vc_ops{nullptr};

// The manager itself (SERAM_MEAS_VC_PROVIDER) defines the operations under these names.
#ifndef SERAM_MEAS_VC_PROVIDER
static inline awm_meas_t* awm_man_AWM_setupMeasure(uint32_t addr, uint16_t raster, seram_meas_handle_t* handle) {
  const seram_meas_vc_ops_t* ops = seram_meas_vc_ops.load(std::memory_order_acquire);
  return ops ? ops->setupMeasure(addr, raster, handle) : nullptr;
}
static inline uint16_t awm_man_AWM_getLatency(awm_meas_t* meas) {
  const seram_meas_vc_ops_t* ops = seram_meas_vc_ops.load(std::memory_order_acquire);
  return ops ? ops->getLatency(meas) : 0;
}
static inline int awm_man_AWM_shutdownMeasure(awm_meas_t* meas) {
  const seram_meas_vc_ops_t* ops = seram_meas_vc_ops.load(std::memory_order_acquire);
  return ops ? ops->shutdownMeasure(meas) : 0;
}
#endif
