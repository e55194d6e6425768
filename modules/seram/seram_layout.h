// The calibration memory area as typed pages built from the row lists, and the global name of every row.
//
// Each page is a union of its raw bytes and one member per row; a member is the row's value
// placed behind padding up to its offset, so every parameter and variable is an ordinary
// typed object at its fixed virtual address. Parameters are named for the reference page;
// a parameter that follows the active page is read with seram_active().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "seram_config.h"
#include "seram_rows_data.h"
#include "seram_rows_signal.h"

// A row's value behind Pad bytes of padding.
template <uint32_t Pad, class F>
struct seram_at {
  uint8_t pad[Pad];
  F v;
};
template <class F>
struct seram_at<0, F> {
  F v;
};
// A scalar for one element, an array for more.
template <class T, uint32_t N>
using seram_field_t = std::conditional_t<N == 1, T, T[N]>;

#define SERAM_MEMBER_(base, name, addr, T, count) seram_at<(addr) - (base), seram_field_t<T, count>> name;
#define SERAM_REF_MEMBER(name, addr, T, count, init) SERAM_MEMBER_(SERAM_REFPAGE_ADDR, name, addr, T, count)
#define SERAM_SIG_MEMBER(name, addr, T, count, init) SERAM_MEMBER_(SERAM_SIGPAGE_ADDR, name, addr, T, count)
#define SERAM_ADAPTVOL_MEMBER(name, addr, T, count, init) SERAM_MEMBER_(SERAM_ADAPTVOL_ADDR, name, addr, T, count)

// The reference page and the working page share this structure.
union seram_datapage_t {
  uint8_t raw[SERAM_PAGE_SIZE];
  SERAM_REFPAGE_ROWS(SERAM_REF_MEMBER)
};
union seram_sigpage_t {
  uint8_t raw[SERAM_SIGPAGE_SIZE];
  SERAM_SIGPAGE_ROWS(SERAM_SIG_MEMBER)
  SERAM_SIGPAGE_MOVING_ROWS(SERAM_SIG_MEMBER)
};
union seram_adaptvol_t {
  uint8_t raw[SERAM_ADAPTVOL_SIZE];
  SERAM_ADAPTVOL_ROWS(SERAM_ADAPTVOL_MEMBER)
};

// The whole area; the bytes between the pages are unused and read as zero.
struct seram_area_t {
  seram_datapage_t ref;
  seram_datapage_t work;
  seram_sigpage_t sig;
  uint8_t unused_after_sig[SERAM_ADAPTVOL_ADDR - SERAM_SIGPAGE_ADDR - SERAM_SIGPAGE_SIZE];
  seram_adaptvol_t adaptvol;
  uint8_t unused_after_adapt[SERAM_AREA_SIZE - SERAM_ADAPTVOL_ADDR - SERAM_ADAPTVOL_SIZE];
  uint8_t pad_after_area[SERAM_AREA_PAD];  // not part of the area: no virtual address reaches it
};

// The area itself; before start-up its reference page holds the built-in default data set.
extern seram_area_t seram_area;

// The global names: parameters of the reference page, variables of the signal and adapt pages.
#define SERAM_REF_NAME(name, addr, T, count, init) inline constexpr auto& name = seram_area.ref.name.v;
#define SERAM_SIG_NAME(name, addr, T, count, init) inline constexpr auto& name = seram_area.sig.name.v;
#define SERAM_ADAPTVOL_NAME(name, addr, T, count, init) inline constexpr auto& name = seram_area.adaptvol.name.v;
SERAM_REFPAGE_ROWS(SERAM_REF_NAME)
SERAM_SIGPAGE_ROWS(SERAM_SIG_NAME)
SERAM_ADAPTVOL_ROWS(SERAM_ADAPTVOL_NAME)

// The virtual address of every row, by name (seram_addr::EPK == 0x20).
namespace seram_addr {
#define SERAM_ADDR_CONST(name, addr, T, count, init) inline constexpr uint32_t name = (addr);
SERAM_REFPAGE_ROWS(SERAM_ADDR_CONST)
SERAM_SIGPAGE_ROWS(SERAM_ADDR_CONST)
SERAM_SIGPAGE_MOVING_ROWS(SERAM_ADDR_CONST)
SERAM_ADAPTVOL_ROWS(SERAM_ADDR_CONST)
#undef SERAM_ADDR_CONST
}  // namespace seram_addr

// Element type codes of the label registry: 0 UINT8 (and BOOL, and text), 1 SINT8,
// 2 UINT16, 3 SINT16, 4 UINT32, 5 SINT32, 6 FLOAT.
template <class T>
constexpr uint32_t seram_type_code() {
  if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, char>) return 0;
  else if constexpr (std::is_same_v<T, int8_t>) return 1;
  else if constexpr (std::is_same_v<T, uint16_t>) return 2;
  else if constexpr (std::is_same_v<T, int16_t>) return 3;
  else if constexpr (std::is_same_v<T, uint32_t>) return 4;
  else if constexpr (std::is_same_v<T, int32_t>) return 5;
  else {
    static_assert(std::is_same_v<T, float>, "a row's element type must be one of the label types");
    return 6;
  }
}

// One row as data, for the label registry, tools and the layout checks.
struct seram_row_t {
  const char* name;
  uint32_t addr;   // virtual address
  uint32_t type;   // seram_type_code
  uint32_t count;  // elements
  uint32_t bytes;  // count x element size
};
#define SERAM_ROW_DATA(name, addr, T, count, init) {#name, (addr), seram_type_code<T>(), (count), (count) * sizeof(T)},
inline constexpr seram_row_t SERAM_REFPAGE_TABLE[] = {SERAM_REFPAGE_ROWS(SERAM_ROW_DATA)};
inline constexpr seram_row_t SERAM_SIGPAGE_TABLE[] = {SERAM_SIGPAGE_ROWS(SERAM_ROW_DATA)
                                                          SERAM_SIGPAGE_MOVING_ROWS(SERAM_ROW_DATA)};
inline constexpr seram_row_t SERAM_ADAPTVOL_TABLE[] = {SERAM_ADAPTVOL_ROWS(SERAM_ROW_DATA)};

// Offset of the active page: 0 while the reference page is active, SERAM_WORKPAGE_ADDR while
// the working page is; one word, written by single stores.
extern std::atomic<uint32_t> seramActiveOffset;

// seram_active → the parameter as it stands in the active page (param: its reference-page name).
template <class T>
const T& seram_active(const T& param) {
  const auto* at = reinterpret_cast<const uint8_t*>(&param) + seramActiveOffset.load(std::memory_order_relaxed);
  return *reinterpret_cast<const T*>(at);
}

// seram_base → the memory address of virtual address 0.
inline uint8_t* seram_base() { return reinterpret_cast<uint8_t*>(&seram_area); }
// seramGetEPKPtr → the program identifier text of the reference page (NUL-terminated).
const char* seramGetEPKPtr();
// seram_default_dataset: writes the built-in default data set (payload and a matching CRC
// cell, SERAM_DATASET_SIZE bytes) into out, whatever the area holds now.
void seram_default_dataset(uint8_t* out);
// seram_dataset_crc → the CRC-16/ARC of a data set's payload (SERAM_PAYLOAD_SIZE bytes).
uint16_t seram_dataset_crc(const uint8_t* dataset);
// seram_dataset_seal: writes the payload's CRC into the data set's CRC cell (bytes 0..1).
void seram_dataset_seal(uint8_t* dataset);
