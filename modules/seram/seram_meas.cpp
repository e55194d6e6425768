// Measurement by address: resolution of a measurement address into a read handle, and the copies through it.
#include "seram_meas.h"

#include <cstring>

#include "appman.h"
#include "conv_pages.h"
#include "ecumr_slots.h"
#include "error_mgr.h"
#include "seram.h"
#include "seram_meas_vc.h"
#include "syslog.h"

namespace {
constexpr int PRIO_ERROR = 147;

// Every copy stays inside the memory its handle names: the error cell holds a whole value and
// the area's allocation runs on past its last address.
static_assert(sizeof(seramErrorToggle) >= SERAM_MEAS_COPY_MAX && std::atomic<uint64_t>::is_always_lock_free);
static_assert(SERAM_AREA_PAD >= SERAM_MEAS_COPY_MAX - 1);

void set_handle(seram_meas_handle_t* h, uintptr_t source, uint32_t kind, awm_meas_t* meas) {
  h->source = source;
  h->kind = kind;
  h->module_meas = meas;
}

// The handle of an address that names nothing: reads the blinking error cell.
void set_error_handle(seram_meas_handle_t* h) {
  set_handle(h, reinterpret_cast<uintptr_t>(&seramErrorToggle), SERAM_MEAS_KIND_MEMORY, nullptr);
  (void)error_mgr_set(SERAM_MEAS_ERR_PATH, SERAM_MEAS_ERR_TYPE, SERAM_MEAS_ERR_MIL);
}

// A slot of an ECU-master value store → true when it exists.
bool resolve_ecu_slot(uint32_t a, uint32_t cls, seram_meas_handle_t* h) {
  const bool xcp = cls == SERAM_MEAS_CLASS_XCPMR;
  if ((a & SERAM_MEAS_SLOT_MASK) >= (xcp ? SERAM_MEAS_XCPMR_SLOTS : SERAM_MEAS_CCPMR_SLOTS)) return false;
  void* slot = xcp ? xcpmr_GetAddr(a) : ccpmr_GetAddr(a);
  if (!slot) return false;
  set_handle(h, reinterpret_cast<uintptr_t>(slot), SERAM_MEAS_KIND_MEMORY, nullptr);
  return true;
}

// An output of a virtual channel → true when the channel exists (the manager sets the source).
bool resolve_channel(uint32_t a, uint16_t raster, seram_meas_handle_t* h) {
  awm_meas_t* meas = awm_man_AWM_setupMeasure(a, raster, h);
  if (!meas) return false;
  h->kind = SERAM_MEAS_KIND_VC;
  h->module_meas = meas;
  return true;
}

// Plain copies of the widths a value may have; fixed sizes, so each is one load and one store.
void copy_plain(void* dst, const void* src, uint32_t len) {
  switch (len) {
    case 1: memcpy(dst, src, 1); break;
    case 2: memcpy(dst, src, 2); break;
    case 4: memcpy(dst, src, 4); break;
    case 8: memcpy(dst, src, 8); break;
    default: break;
  }
}

// An ECU master's DAQ task writes its slots while passes read them: each slot is read whole, by
// one atomic load (an 8-byte read takes the next slot as its high half, as the memory lies).
bool is_ecu_slot(uintptr_t s) {
  const auto in = [s](const std::atomic<uint32_t>* store, uint32_t n) {
    return s >= reinterpret_cast<uintptr_t>(store) && s < reinterpret_cast<uintptr_t>(store + n);
  };
  return in(ccpmr_measdata, CCPMR_CHANNELS) || in(xcpmr_measdata, XCPMR_CHANNELS);
}
void copy_ecu_slot(void* dst, uintptr_t src, uint32_t len) {
  const auto* slot = reinterpret_cast<const std::atomic<uint32_t>*>(src);
  uint64_t v = slot[0].load(std::memory_order_relaxed);
  if (len == 8 && is_ecu_slot(src + sizeof(uint32_t))) v |= uint64_t{slot[1].load(std::memory_order_relaxed)} << 32;
  copy_plain(dst, &v, len);
}

// The blinking error cell changes every second while passes read it: one atomic load of it.
void copy_error_cell(void* dst, uint32_t len) {
  const uint64_t v = seramErrorToggle.load(std::memory_order_relaxed);
  copy_plain(dst, &v, len);
}

void reverse_in_place(void* p, uint32_t len) {
  switch (len) {
    case 2: { uint16_t v; memcpy(&v, p, 2); v = __builtin_bswap16(v); memcpy(p, &v, 2); break; }
    case 4: { uint32_t v; memcpy(&v, p, 4); v = __builtin_bswap32(v); memcpy(p, &v, 4); break; }
    case 8: { uint64_t v; memcpy(&v, p, 8); v = __builtin_bswap64(v); memcpy(p, &v, 8); break; }
    default: break;
  }
}
}  // namespace

void seramMeasSetupMeas(meas_addr_t addr, uint16_t raster, seram_meas_handle_t* handle) {
  if (!handle) return;
  const uint32_t a = addr & SERAM_MEAS_ADDR_MASK;
  const uint32_t cls = a >> SERAM_MEAS_CLASS_SHIFT & SERAM_MEAS_CLASS_MASK;

  if (cls == SERAM_MEAS_CLASS_XCPMR || cls == SERAM_MEAS_CLASS_CCPMR || cls == SERAM_MEAS_CLASS_VC) {
    const bool ok = cls == SERAM_MEAS_CLASS_VC ? resolve_channel(a, raster, handle) : resolve_ecu_slot(a, cls, handle);
    if (!ok) {
      SYSLOGX_LIMITED(PRIO_ERROR, "seramMeasSetupMeas(): Address: 0x%x outside seram range", addr);
      set_error_handle(handle);
    }
    return;
  }
  if (a & SERAM_MEAS_CONV_BIT) {
    if (convCheckAdr(a)) {
      set_handle(handle, a, SERAM_MEAS_KIND_CONV, nullptr);
    } else {
      SYSLOGX_LIMITED(PRIO_ERROR, "seramMeasSetupMeas(): Address: 0x%x outside seram range", addr);
      set_error_handle(handle);
    }
    return;
  }
  if (a < SERAM_AREA_SIZE) {
    set_handle(handle, reinterpret_cast<uintptr_t>(seram_base() + a), SERAM_MEAS_KIND_MEMORY, nullptr);
    return;
  }
  // Printed as the low 32 bits of the memory addresses.
  const auto start = static_cast<unsigned>(reinterpret_cast<uintptr_t>(seram_base()));
  SYSLOGX_LIMITED(PRIO_ERROR, "seramMeasSetupMeas(): Address: 0x%x outside seram range %X...%X", addr, start,
                  start + SERAM_AREA_SIZE);
  set_error_handle(handle);
}

void seramMeasCopy(void* dst, uint32_t len, const seram_meas_handle_t* handle) {
  const uint32_t kind = handle ? handle->kind : SERAM_MEAS_KIND_NONE;
  if (kind == SERAM_MEAS_KIND_MEMORY && handle->source == reinterpret_cast<uintptr_t>(&seramErrorToggle)) {
    copy_error_cell(dst, len);
  } else if (kind == SERAM_MEAS_KIND_MEMORY && is_ecu_slot(handle->source)) {
    copy_ecu_slot(dst, handle->source, len);
  } else if (kind == SERAM_MEAS_KIND_MEMORY || kind == SERAM_MEAS_KIND_VC) {
    copy_plain(dst, reinterpret_cast<const void*>(handle->source), len);
  } else if (kind == SERAM_MEAS_KIND_CONV) {
    convMeasCopy(static_cast<uint32_t>(handle->source), dst, len);
  } else {
    // A cleared handle names no memory: the consumer gets zeros.
    static constexpr uint8_t ZEROS[SERAM_MEAS_COPY_MAX] = {};
    copy_plain(dst, ZEROS, len);
  }
}

void seramMeasCopy_bigEndian(void* dst, uint32_t len, const seram_meas_handle_t* handle) {
  seramMeasCopy(dst, len, handle);
  reverse_in_place(dst, len);
}

bool seramMeasIsPlain(const seram_meas_handle_t* handle) {
  return handle != nullptr && handle->kind == SERAM_MEAS_KIND_MEMORY &&
         handle->source != reinterpret_cast<uintptr_t>(&seramErrorToggle) && !is_ecu_slot(handle->source);
}

void seramMeasRunAppend(seram_meas_run_t* runs, uint32_t* n, uint32_t index, uint8_t width,
                        const seram_meas_handle_t* handles) {
  const seram_meas_handle_t* h = &handles[index];
  const uint8_t kind = seramMeasIsPlain(h) ? SERAM_RUN_PLAIN : SERAM_RUN_OTHER;
  seram_meas_run_t* last = *n > 0 ? &runs[*n - 1] : nullptr;
  const bool follows = last != nullptr && last->first + last->count == index && last->width == width &&
                       last->count < UINT16_MAX;
  if (follows && kind == SERAM_RUN_PLAIN && last->plain != SERAM_RUN_OTHER) {
    const bool adjacent = h->source == handles[index - 1].source + width;
    if (last->plain == SERAM_RUN_BLOCK && !adjacent && last->count > 1) {
      runs[(*n)++] = seram_meas_run_t{index, 1, width, SERAM_RUN_BLOCK};
      return;
    }
    // A single value is a block of one until the second shows whether they lie back to back.
    if (!adjacent) last->plain = SERAM_RUN_PLAIN;
    last->count++;
    return;
  }
  if (follows && kind == SERAM_RUN_OTHER && last->plain == SERAM_RUN_OTHER) {
    last->count++;
    return;
  }
  runs[(*n)++] = seram_meas_run_t{index, 1, width, kind == SERAM_RUN_PLAIN ? uint8_t(SERAM_RUN_BLOCK) : kind};
}

uint16_t seramMeasGetLatency(const seram_meas_handle_t* handle) {
  if (!handle || handle->kind != SERAM_MEAS_KIND_VC) return 0;
  return awm_man_AWM_getLatency(handle->module_meas);
}

int seramMeasFreeMeas(seram_meas_handle_t* handle) {
  if (!handle || handle->kind != SERAM_MEAS_KIND_VC) return 0;
  return awm_man_AWM_shutdownMeasure(handle->module_meas);
}

void seramMeasClearHandle(seram_meas_handle_t* handle) {
  if (handle) set_handle(handle, 0, SERAM_MEAS_KIND_NONE, nullptr);
}

uintptr_t seramMeasGetAddr(const seram_meas_handle_t* handle) { return handle ? handle->source : 0; }

meas_addr_t seramConvertAddr2SeramAddr(const void* mem) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(seram_base());
  const uintptr_t p = reinterpret_cast<uintptr_t>(mem);
  if (p < base || p - base >= SERAM_AREA_SIZE) return 0;
  return static_cast<meas_addr_t>((app_pid & 0xFFu) << 24 | static_cast<uint32_t>(p - base));
}
