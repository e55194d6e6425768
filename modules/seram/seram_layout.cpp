// The area with its built-in values, the compile-time checks of the row lists, and the default data set.
#include "seram_layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "crc.h"

namespace {

// Writes a row's built-in value into a page's raw bytes: a text up to its field, or one
// number into every element.
template <class T, size_t N, class V>
constexpr void put_row(uint8_t (&raw)[N], uint32_t at, uint32_t count, V init) {
  if constexpr (std::is_same_v<T, char>) {
    for (uint32_t i = 0; i < count && init[i] != 0; i++) raw[at + i] = static_cast<uint8_t>(init[i]);
  } else {
    const auto bytes = std::bit_cast<std::array<uint8_t, sizeof(T)>>(static_cast<T>(init));
    for (uint32_t k = 0; k < count; k++)
      for (size_t j = 0; j < sizeof(T); j++) raw[at + k * sizeof(T) + j] = bytes[j];
  }
}

#define SERAM_PUT_REF(name, addr, T, count, init) put_row<T>(page.raw, (addr) - SERAM_REFPAGE_ADDR, count, init);
#define SERAM_PUT_SIG(name, addr, T, count, init) put_row<T>(a.sig.raw, (addr) - SERAM_SIGPAGE_ADDR, count, init);
#define SERAM_PUT_ADAPTVOL(name, addr, T, count, init) \
  put_row<T>(a.adaptvol.raw, (addr) - SERAM_ADAPTVOL_ADDR, count, init);

constexpr seram_datapage_t default_page() {
  seram_datapage_t page{};
  SERAM_REFPAGE_ROWS(SERAM_PUT_REF)
  return page;
}
// The payload's CRC in the cell, as in every data set the program stores or accepts.
constexpr seram_datapage_t sealed(seram_datapage_t page) {
  const uint16_t crc = crc16_ibm_const(page.raw, SERAM_PAYLOAD_SIZE, CRC16_ARC_START);
  page.raw[SERAM_CRC_OFFSET] = static_cast<uint8_t>(crc & 0xFF);
  page.raw[SERAM_CRC_OFFSET + 1] = static_cast<uint8_t>(crc >> 8);
  return page;
}
// Its own constant, so that building the page and its CRC are evaluated apart (each within
// the compilers' evaluation limits).
constexpr seram_datapage_t UNSEALED_PAGE = default_page();
// The built-in default data set with its CRC, kept apart from the area that start-up and the
// tool overwrite.
constexpr seram_datapage_t DEFAULT_PAGE = sealed(UNSEALED_PAGE);

// The area as the program starts: built-in data set in the reference page, start values in
// the signal and adapt pages, zero elsewhere (the working page included).
constexpr seram_area_t initial_area() {
  seram_area_t a{};
  a.ref = DEFAULT_PAGE;
  SERAM_SIGPAGE_ROWS(SERAM_PUT_SIG)
  SERAM_SIGPAGE_MOVING_ROWS(SERAM_PUT_SIG)
  SERAM_ADAPTVOL_ROWS(SERAM_PUT_ADAPTVOL)
  return a;
}

// Rows lie inside [first, first + size) and do not overlap, in whatever order they are listed.
template <size_t N>
constexpr bool rows_fit(const seram_row_t (&rows)[N], uint32_t first, uint32_t size) {
  std::array<seram_row_t, N> sorted{};
  std::copy(rows, rows + N, sorted.begin());
  std::sort(sorted.begin(), sorted.end(), [](const seram_row_t& x, const seram_row_t& y) { return x.addr < y.addr; });
  uint64_t end = first;
  for (const seram_row_t& r : sorted) {
    if (r.count == 0 || r.addr < end) return false;
    end = uint64_t{r.addr} + r.bytes;
  }
  return end <= uint64_t{first} + size;
}
// Rows are listed in rising address order, so each list reads like the page.
template <size_t N>
constexpr bool rows_ascend(const seram_row_t* rows) {
  for (size_t i = 1; i < N; i++)
    if (rows[i].addr <= rows[i - 1].addr) return false;
  return true;
}

}  // namespace

constinit seram_area_t seram_area = initial_area();
std::atomic<uint32_t> seramActiveOffset{0};

// ---- layout checks -----------------------------------------------------------------
static_assert(offsetof(seram_area_t, pad_after_area) == SERAM_AREA_SIZE && sizeof(seram_area_t) == SERAM_AREA_SIZE + SERAM_AREA_PAD);
static_assert(offsetof(seram_area_t, ref) == SERAM_REFPAGE_ADDR && offsetof(seram_area_t, work) == SERAM_WORKPAGE_ADDR &&
              offsetof(seram_area_t, sig) == SERAM_SIGPAGE_ADDR && offsetof(seram_area_t, adaptvol) == SERAM_ADAPTVOL_ADDR);
static_assert(sizeof(seram_datapage_t) == SERAM_PAGE_SIZE && sizeof(seram_sigpage_t) == SERAM_SIGPAGE_SIZE &&
              sizeof(seram_adaptvol_t) == SERAM_ADAPTVOL_SIZE, "a row reaches past the end of its page");

// Each member sits exactly at its row's address (no padding slipped in for alignment).
#define SERAM_CHECK_AT(page, base, name, addr)                                          \
  static_assert(offsetof(decltype(page::name), v) == (addr) - (base), #name " is not at its address " \
                                                                      "(misaligned for its type?)");
#define SERAM_CHECK_REF(name, addr, T, count, init) SERAM_CHECK_AT(seram_datapage_t, SERAM_REFPAGE_ADDR, name, addr)
#define SERAM_CHECK_SIG(name, addr, T, count, init) SERAM_CHECK_AT(seram_sigpage_t, SERAM_SIGPAGE_ADDR, name, addr)
#define SERAM_CHECK_ADAPTVOL(name, addr, T, count, init) \
  SERAM_CHECK_AT(seram_adaptvol_t, SERAM_ADAPTVOL_ADDR, name, addr)
SERAM_REFPAGE_ROWS(SERAM_CHECK_REF)
SERAM_SIGPAGE_ROWS(SERAM_CHECK_SIG)
SERAM_SIGPAGE_MOVING_ROWS(SERAM_CHECK_SIG)
SERAM_ADAPTVOL_ROWS(SERAM_CHECK_ADAPTVOL)

static_assert(rows_fit(SERAM_REFPAGE_TABLE, SERAM_REFPAGE_ADDR, SERAM_PAGE_SIZE), "data page rows overlap");
static_assert(rows_fit(SERAM_SIGPAGE_TABLE, SERAM_SIGPAGE_ADDR, SERAM_SIGPAGE_SIZE), "signal page rows overlap");
static_assert(rows_fit(SERAM_ADAPTVOL_TABLE, SERAM_ADAPTVOL_ADDR, SERAM_ADAPTVOL_SIZE), "adapt page rows overlap");
static_assert(rows_ascend<std::size(SERAM_REFPAGE_TABLE)>(SERAM_REFPAGE_TABLE));
static_assert(rows_ascend<std::size(SERAM_ADAPTVOL_TABLE)>(SERAM_ADAPTVOL_TABLE));

// Parameters must stay inside the payload, which the CRC covers and the store keeps.
static_assert(seram_addr::seram_crc_cell == SERAM_CRC_OFFSET);
static_assert(rows_fit(SERAM_REFPAGE_TABLE, SERAM_REFPAGE_ADDR, SERAM_DATASET_SIZE), "a parameter lies past the CRC cell");

// Offsets that stored data sets, calibration tools and other units rely on.
static_assert(seram_addr::EPK == SERAM_EPK_OFFSET && sizeof(EPK) == SERAM_EPK_FIELD);
static_assert(seram_addr::ADC_DIAGNOSTIC == 0x44);
static_assert(seram_addr::CfgMat_VC_config == 0x48 && sizeof(CfgMat_VC_config) == 65532);
static_assert(seram_addr::CARID_VKT_WRITE == 0x1A304);
static_assert(seram_addr::RtpIndex == 0x40000);
static_assert(seram_addr::ana01 == 0x40010);
static_assert(seram_addr::sb_laptime_vkt == 0x40108);
static_assert(seram_addr::b_pwr_good == 0x4154C);
static_assert(seram_addr::tecu_core == 0x41555);
static_assert(seram_addr::ub == 0x41558);
static_assert(seram_addr::meas_write_rate_intern == 0x415D0);
static_assert(seram_addr::usb_serial == 0x50000);
static_assert(seram_addr::adjust_data_nv_copy == 0x50014);

// ---- run time -------------------------------------------------------------------------
const char* seramGetEPKPtr() { return EPK; }

uint16_t seram_dataset_crc(const uint8_t* dataset) {
  return crc16_ibm_accu(dataset, SERAM_PAYLOAD_SIZE, CRC16_ARC_START);
}

void seram_dataset_seal(uint8_t* dataset) {
  const uint16_t crc = seram_dataset_crc(dataset);
  dataset[SERAM_CRC_OFFSET] = static_cast<uint8_t>(crc & 0xFF);
  dataset[SERAM_CRC_OFFSET + 1] = static_cast<uint8_t>(crc >> 8);
}

void seram_default_dataset(uint8_t* out) {
  memcpy(out, DEFAULT_PAGE.raw, SERAM_DATASET_SIZE);
}
