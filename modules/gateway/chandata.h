// One measurement channel described by an XML element, read through the gateway as raw and physical value.
//
// Configuration loaders build channels while they parse; consumers subscribe them on a raster
// (setup) and read the physical value with chan_meas_getValue. The raster task of the channel's
// list writes the raw value, any other task may read it: raw value and flags are atomics, and
// the physical value is recomputed under one lock shared by all channels.
#pragma once

#include <atomic>
#include <cstdint>

#include "chandata_config.h"

class XmlScan;
struct XmlTok_t;
class XmlTagParser;
class XmlVTabParser;
struct gw_client_t;

// Value types of configuration files.
enum TypeEnum_t : int32_t {
  TYPE_UINT8 = 1,
  TYPE_SINT8 = 2,
  TYPE_UINT16 = 3,
  TYPE_SINT16 = 4,
  TYPE_UINT32 = 5,
  TYPE_SINT32 = 6,
  TYPE_FLOAT = 7,
  TYPE_BOOL = 8,
};

// Value types of gateway values and virtual-channel outputs.
enum chan_value_type_t : uint32_t {
  CHAN_VT_SINT8 = 0,
  CHAN_VT_UINT8 = 1,
  CHAN_VT_SINT16 = 2,
  CHAN_VT_UINT16 = 3,
  CHAN_VT_SINT32 = 4,
  CHAN_VT_UINT32 = 5,
  CHAN_VT_FLOAT = 6,
  CHAN_VT_BOOL = 7,
  CHAN_VT_UNKNOWN = 255,
};

class ChanData {
public:
  // Parses the element whose start tag tok has just opened (attributes pending): a self-closed
  // element is complete, one with content is skipped to its end tag. Throws the text of
  // XmlError: "unexpected token" (any other token), or the attribute parser's message.
  ChanData(XmlScan* scan, XmlTok_t* tok);
  // Kills a running list first, so no slot reaches a deleted channel.
  ~ChanData();
  ChanData(const ChanData&) = delete;
  ChanData& operator=(const ChanData&) = delete;

  // setup: subscribes the channel on raster index raster (timeout in ticks of the raster, 0
  // never) and starts its list → 1, or 0 when the gateway refused it (logged).
  int setup(uint16_t raster, uint16_t timeout);
  // putData: stores the big-endian value at value by the channel's type; marks a new value.
  void putData(const uint8_t* value);
  // updateData: recomputes the physical value from the raw value.
  void updateData();
  // convDataType → the gateway value type of a configuration type code, CHAN_VT_UNKNOWN else.
  static uint32_t convDataType(int32_t xmlType);
  // instances → the number of channels alive (the shared parser exists while it is above 0).
  static int instances();

  // Read-only views for consumers and tests.
  uint32_t getAddress() const { return address; }
  uint32_t getMask() const { return mask; }
  int8_t getShift() const { return shift; }
  uint32_t getType() const { return type; }
  const char* getName() const { return name; }
  const char* getVTab() const { return vtab; }
  float coefficient(int i) const { return i >= 0 && i < CHAN_COEFFICIENTS ? coef[i] : 0.0f; }
  uint32_t listHandle() const { return list_handle.load(std::memory_order_acquire); }
  bool noData() const { return no_data.load(std::memory_order_acquire) != 0; }

  friend int readCyclic(uint32_t code, const void* slot, void* channel);
  friend int chan_meas_getValue(ChanData* channel, double* physical, uint8_t* no_data);

private:
  void updateLocked();

  uint32_t state = 0;
  uint32_t address = 0;                  // meas_addr_t: pid x 2^24 + adr
  uint32_t mask = 0;                     // 0 = none
  int8_t shift = 0;                      // trailing zero bits of the mask
  uint32_t type = CHAN_VT_UNKNOWN;       // chan_value_type_t
  char name[CHAN_TEXT_SIZE] = {};
  char vtab[CHAN_TEXT_SIZE] = {};
  std::atomic<uint8_t> no_data{0};       // 1 while the gateway reports no data or an offline unit
  float coef[CHAN_COEFFICIENTS] = {};    // a, b, c, d, e, f
  std::atomic<uint8_t> new_value{0};     // set by a slot, cleared by the reader
  std::atomic<uint8_t> phys_current{0};  // the physical value matches the raw value
  std::atomic<uint32_t> list_handle{0};  // gateway handle of the channel's list
  std::atomic<uint64_t> raw{0};          // int32 sign-extended, or for FLOAT the double's bits
  double physical = 0.0;                 // written under the shared lock

  // Shared by all channels, made by the first and deleted with the last.
  static XmlTagParser* parseTag;
  static XmlVTabParser* parseVTab;
  static int instance_cnt;
  static gw_client_t* gw_handle;
};

// readCyclic: the gateway data operation of every channel → 1. Code 0: the value after the
// slot's timestamp; any other code marks no data.
int readCyclic(uint32_t code, const void* slot, void* channel);
// chan_meas_setup: setup for a channel that exists → its result, 0 for nullptr.
int chan_meas_setup(ChanData* channel, uint16_t raster, uint16_t timeout);
// chan_meas_getValue → the new-value flag (read and cleared in one step); *physical and
// *no_data get the value and the no-data flag (either may be nullptr). 0 for nullptr.
int chan_meas_getValue(ChanData* channel, double* physical, uint8_t* no_data);
