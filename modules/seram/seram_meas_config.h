// Address classes, table sizes and limits of measurement by address and of the conversion pages, in one place.
#pragma once

#include <cstdint>

#include "seram_config.h"

// ---- measurement addresses -----------------------------------------------------------------
// The low 24 bits address a value inside the unit; the PID above them plays no part here.
constexpr uint32_t SERAM_MEAS_ADDR_MASK = 0xFFFFFF;
// Bits 23..18 are the address class.
constexpr uint32_t SERAM_MEAS_CLASS_SHIFT = 18;
constexpr uint32_t SERAM_MEAS_CLASS_MASK = 0x3F;
constexpr uint32_t SERAM_MEAS_CLASS_XCPMR = 28;   // a slot of the XCP-master value store
constexpr uint32_t SERAM_MEAS_CLASS_CCPMR = 29;   // a slot of the CCP-master value store
constexpr uint32_t SERAM_MEAS_CLASS_VC = 31;      // an output of a virtual channel
constexpr uint32_t SERAM_MEAS_CONV_BIT = 1u << 23; // classes 32..63: a conversion-page entry
// ECU-master value stores: the slot is the low 12 bits and must lie below the store's size.
constexpr uint32_t SERAM_MEAS_SLOT_MASK = 0xFFF;
constexpr uint32_t SERAM_MEAS_XCPMR_SLOTS = 1000;
constexpr uint32_t SERAM_MEAS_CCPMR_SLOTS = 200;
// A copy moves 1 to SERAM_MEAS_COPY_MAX bytes.
constexpr uint32_t SERAM_MEAS_COPY_MAX = 8;
// What an unresolvable address raises in the error memory: RECORD / "Invalid external request", MIL on.
constexpr uint32_t SERAM_MEAS_ERR_PATH = 481;
constexpr uint32_t SERAM_MEAS_ERR_TYPE = 34;
constexpr int SERAM_MEAS_ERR_MIL = 1;

// ---- conversion pages ------------------------------------------------------------------------
constexpr uint32_t CONV_PAGES = 8;
constexpr uint32_t CONV_RULES = 512;             // shared by all pages
constexpr uint32_t CONV_PAGE_SHIFT = 20;         // bits 22..20 of the address: the page
constexpr uint32_t CONV_PAGE_MASK = 0x7;
constexpr uint32_t CONV_ENTRY_MASK = 0xFFFFF;    // bits 19..0: the entry
constexpr uint32_t CONV_TYPES = 9;               // type codes 0 bool .. 8 64-bit float
constexpr uint32_t CONV_SCRATCH = 8;             // bytes of one converted value

static_assert(CONV_PAGES - 1 == CONV_PAGE_MASK && (CONV_PAGE_MASK << CONV_PAGE_SHIFT | CONV_ENTRY_MASK) ==
                                                       (SERAM_MEAS_ADDR_MASK & ~SERAM_MEAS_CONV_BIT));
static_assert(SERAM_MEAS_CLASS_VC < (SERAM_MEAS_CONV_BIT >> SERAM_MEAS_CLASS_SHIFT));
static_assert(SERAM_MEAS_XCPMR_SLOTS <= SERAM_MEAS_SLOT_MASK + 1 && SERAM_MEAS_CCPMR_SLOTS <= SERAM_MEAS_SLOT_MASK + 1);
static_assert(CONV_RULES <= UINT16_MAX + 1u, "rule indexes are 16-bit");
static_assert(CONV_SCRATCH == SERAM_MEAS_COPY_MAX && CONV_SCRATCH >= sizeof(double));
