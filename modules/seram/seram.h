// Calibration memory: start-up check of the stored data set, page switches, the calibration tool's memory operations and the store.
//
// Addresses are 32-bit virtual addresses of the area (0 = start of the reference page);
// every bound is computed on them in 64-bit arithmetic, so no range wraps.
#pragma once

#include <atomic>
#include <cstdint>

#include "seram_config.h"
#include "seram_layout.h"

// One region of the area: memory bounds, virtual bounds (ends exclusive) and size.
struct seram_region_t {
  uint8_t* mem_start;
  uint8_t* mem_end;
  uint32_t virt_start;
  uint32_t virt_end;
  uint32_t size;
};
enum seram_region_idx_t : int {
  SERAM_REGION_AREA = 0,
  SERAM_REGION_REF,
  SERAM_REGION_REF_PAYLOAD,
  SERAM_REGION_WORK,
  SERAM_REGION_WORK_PAYLOAD,
  SERAM_REGION_SIG,
  SERAM_REGION_ADAPT,
  SERAM_REGION_ADAPTVOL,
  SERAM_REGIONS
};
// The page descriptor, built by seramInitialize.
struct seram_info_t {
  const char* epk;                // the identifier text of the reference page
  uint32_t workpage_offset;
  intptr_t virt_to_mem_offset;    // memory address = virtual address - this
  uint32_t epk_offset;
  seram_region_t region[SERAM_REGIONS];
  uint16_t startup_crc;           // CRC of the data set loaded at start-up
};
extern seram_info_t SeramInfo;

// The error cell (8 bytes): 0 at start, then SERAM_ERROR_TOGGLE_ON and 0 by turns, one change per second.
extern std::atomic<uint64_t> seramErrorToggle;

// seramInitialize → 1 when the stored data set was loaded, matches the program identifier
// and its CRC; 0 otherwise, with the built-in defaults back in the working page.
[[nodiscard]] int seramInitialize();

// Page switches: only seramActiveOffset changes (logged at information level).
void seramSetRefpageActive();
void seramSetWorkpageActive();
// seramGetActivePage → the memory address of the active page's first byte.
uint8_t* seramGetActivePage();

// Region tests → 1 when start <= addr < end of that region, else 0 (the adapt page is empty).
int seramVirtualAddrIsRefpage(uint32_t addr);
int seramVirtualAddrIsWorkpage(uint32_t addr);
int seramVirtualAddrIsSignalpage(uint32_t addr);
int seramVirtualAddrIsAdaptpage(uint32_t addr);
int seramVirtualAddrIsAdaptVolatilepage(uint32_t addr);

// Region getters → virtual start, memory start or size of that region.
uint32_t seramGetVirtualRefpageAddr();
uint32_t seramGetRefpageSize();
uint32_t seramGetVirtualWorkpageAddr();
uint32_t seramGetWorkpageSize();
uint32_t seramGetVirtualAdaptAddr();
uint8_t* seramGetAdaptAddr();
uint32_t seramGetAdaptSize();
uint32_t seramGetVirtualAdaptVolatileAddr();
uint8_t* seramGetAdaptVolatileAddr();
uint32_t seramGetAdaptVolatileSize();
uint32_t seramGetVirtualSignalpageAddr();
uint8_t* seramGetSignalpageAddr();
uint32_t seramGetSignalpageSize();

// seramDownload → 1 written, 0 refused (the range must end strictly below the area's end and
// keep out of the reference page; one starting in the volatile adapt page must end inside it).
[[nodiscard]] int seramDownload(uint32_t addr, const void* src, uint32_t len);
// seramCopyPage → 1 copied (overlapping ranges allowed), 0 refused (either range reaching
// the area's end). The only way the reference page changes while running.
[[nodiscard]] int seramCopyPage(uint32_t dst, uint32_t src, uint32_t len);
// seramReadMemory → 1 copied into dst, 0 refused (logged); the range may end at the area's end.
[[nodiscard]] int seramReadMemory(void* dst, uint32_t addr, uint32_t len);
// seramVirtualAddrRangeIsReadAccessAllowed → 1 when addr + len <= the area's size, else 0.
int seramVirtualAddrRangeIsReadAccessAllowed(uint32_t addr, uint32_t len);
// seramBuildChksum → CRC-16/CCITT-FALSE of the range, 0 when refused (logged).
uint16_t seramBuildChksum(uint32_t addr, uint32_t len);

// Completion of a store: result 0 stored, -1 failed; user as given.
using seram_store_cb_t = void (*)(int result, void* user);
// seramCopyRefToFlashpage → 1 when the store task was spawned (it stores the reference page
// as it stands and then calls cb, if given), 0 when it could not be (logged).
[[nodiscard]] int seramCopyRefToFlashpage(seram_store_cb_t cb, void* user);

// seram_1s: the 1000 ms step; turns the error cell over.
void seram_1s();

// seramLoadRefPageFromMedia → 0 with buf filled by the stored reference page, -1 (logged).
[[nodiscard]] int seramLoadRefPageFromMedia(void* buf, uint32_t len);
// seramWriteRefPageToMedia → 0 when the kernel side stored buf, -1 (logged).
[[nodiscard]] int seramWriteRefPageToMedia(const void* buf, uint32_t len);
// Write protection of the reference page: nothing to do on this board → 1.
int seramWriteUnProtectPage();
int seramWriteProtectPage();
