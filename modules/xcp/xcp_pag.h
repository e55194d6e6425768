// The paging tables of the XCP slave: one segment with its reference and its working page.
#pragma once

#include <cstdint>

constexpr uint8_t XCP_MAX_SEGMENT = 1;
constexpr uint8_t XCP_MAX_PAGES = 2;
constexpr uint8_t XCP_PAG_PROPERTIES = 0x01;     // FREEZE supported
constexpr uint8_t XCP_PAGE_REF_PROPERTIES = 0x0A; // unit access with XCP, tool read access with unit
constexpr uint8_t XCP_PAGE_WORK_PROPERTIES = 0x2A; // ... and tool write access with unit
constexpr uint8_t XCP_SEGMENT_MODE_FREEZE = 0x01;
constexpr uint8_t XCP_CAL_PAGE_MODE_ECU = 0x01;
constexpr uint8_t XCP_CAL_PAGE_MODE_XCP = 0x02;
constexpr uint8_t XCP_CAL_PAGE_MODE_ALL = 0x80;
constexpr uint8_t XCP_STARTUP_PAGE_MODE = XCP_CAL_PAGE_MODE_ALL | XCP_CAL_PAGE_MODE_XCP | XCP_CAL_PAGE_MODE_ECU;
constexpr uint8_t XCP_PAGE_REF = 0;
constexpr uint8_t XCP_PAGE_WORK = 1;
static_assert(XCP_STARTUP_PAGE_MODE == 0x83);

struct xcpPage_t {
  uint8_t properties;
  uint8_t initSegment;
  uint32_t address; // virtual address of the calibration memory
  uint32_t size;
};

struct xcpSegment_t {
  uint8_t number;
  uint8_t maxPages;
  uint8_t ecuPage;  // the page the unit works on
  uint8_t xcpPage;  // the page selected for tool access
  uint8_t mode;     // bit 0 FREEZE
  uint8_t addressExtension;
  uint32_t address; // the reference page
  uint32_t length;
  uint8_t compressionMethod;
  uint8_t encryptionMethod;
  uint8_t maxMapping;
  xcpPage_t* page; // XCP_MAX_PAGES rows
};

struct xcpPag_t {
  uint8_t maxSegment;
  uint8_t properties;
  xcpSegment_t* segment; // XCP_MAX_SEGMENT rows
};

// The tables of instance 0, filled by xcpProtocolLayerInit.
extern xcpPage_t XCP_PAGE0[XCP_MAX_PAGES];
extern xcpSegment_t XCP_SEGMENT0;
extern xcpPag_t XCP_PAG0;
