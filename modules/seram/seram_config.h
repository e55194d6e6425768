// Sizes and virtual addresses of the calibration memory area and its pages, in one place.
#pragma once

#include <cstdint>

// The area: one contiguous block that a 32-bit virtual address (0 = its first byte) reaches.
constexpr uint32_t SERAM_AREA_SIZE = 0x60000;

// Pages: virtual start and size. The adapt page is empty: every test for it is false.
constexpr uint32_t SERAM_REFPAGE_ADDR = 0x00000;
constexpr uint32_t SERAM_PAGE_SIZE = 0x20000;          // reference and working page alike
constexpr uint32_t SERAM_WORKPAGE_ADDR = 0x20000;
constexpr uint32_t SERAM_SIGPAGE_ADDR = 0x40000;
constexpr uint32_t SERAM_SIGPAGE_SIZE = 0x1820;
constexpr uint32_t SERAM_ADAPT_ADDR = 0x50000;
constexpr uint32_t SERAM_ADAPT_SIZE = 0;
constexpr uint32_t SERAM_ADAPTVOL_ADDR = 0x50000;
constexpr uint32_t SERAM_ADAPTVOL_SIZE = 0x1C18;

// Inside a data page: the identifier text, the payload the CRC covers, the CRC cell.
constexpr uint32_t SERAM_EPK_OFFSET = 0x20;
constexpr uint32_t SERAM_EPK_FIELD = 33;               // at most 32 characters and the NUL
constexpr uint32_t SERAM_EPK_MAX = SERAM_EPK_FIELD - 1;
constexpr uint32_t SERAM_PAYLOAD_SIZE = 0x1E110;
constexpr uint32_t SERAM_CRC_OFFSET = SERAM_PAYLOAD_SIZE;
constexpr uint32_t SERAM_CRC_CELL = 4;                 // CRC-16/ARC little-endian, 2 bytes carried along
constexpr uint32_t SERAM_DATASET_SIZE = SERAM_PAYLOAD_SIZE + SERAM_CRC_CELL; // what is stored and loaded

// The store task.
constexpr int SERAM_STORE_PRIORITY = 140;
constexpr int SERAM_STORE_STACK = 4096;

// The error cell's two values. The cell is 8 bytes, every one 0x7F or 0, so that a copy of
// up to 8 bytes through it stays inside it and reads 0x7F7F7F7F or 0 in its first 4 bytes.
constexpr uint64_t SERAM_ERROR_TOGGLE_ON = 0x7F7F7F7F7F7F7F7Full;

// Bytes allocated after the area's end, so that a copy of up to 8 bytes that starts at any
// address inside the area stays inside the allocation (they belong to no page and stay zero).
constexpr uint32_t SERAM_AREA_PAD = 8;

static_assert(SERAM_WORKPAGE_ADDR == SERAM_REFPAGE_ADDR + SERAM_PAGE_SIZE);
static_assert(SERAM_SIGPAGE_ADDR == SERAM_WORKPAGE_ADDR + SERAM_PAGE_SIZE);
static_assert(SERAM_ADAPT_ADDR >= SERAM_SIGPAGE_ADDR + SERAM_SIGPAGE_SIZE);
static_assert(SERAM_ADAPTVOL_ADDR + SERAM_ADAPTVOL_SIZE <= SERAM_AREA_SIZE);
static_assert(SERAM_DATASET_SIZE == 0x1E114 && SERAM_DATASET_SIZE <= SERAM_PAGE_SIZE);
static_assert(SERAM_EPK_OFFSET + SERAM_EPK_FIELD <= SERAM_PAYLOAD_SIZE);

// Log priorities (facility 18).
constexpr int SERAM_LOG_ERR = 147;
constexpr int SERAM_LOG_INFO = 150;
