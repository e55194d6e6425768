// Dynamic DAQ of the XCP slave: DAQ lists, ODTs and entries set up by the tool, and the send step
// that the 1, 10 and 100 ms rasters run for events 2, 1 and 0.
//
// Every operation gives XCP_OK (255) or an XCP error code. The receive task changes the lists and
// the rasters read them, both under the DAQ mutex; measurement handles are set up and released
// outside it, so a raster never waits for a lookup.
#pragma once

#include <atomic>
#include <cstdint>

#include "seram_meas.h"
#include "xcp_config.h"

struct xcpHandle_t;

struct xcpOdtEntry_t {
  uint8_t number = 0;
  uint32_t address = 0; // as the tool gave it, PID byte included
  uint8_t extension = 0;
  uint8_t size = 0;     // 0: not written yet
  uint8_t bitOffset = 0xFF;
  uint8_t plain = 0;    // 1: the value is memory the send step copies itself
  seram_meas_handle_t handle{};
};

struct xcpOdt_t {
  uint8_t number = 0;
  uint8_t entryCount = 0;
  uint16_t bytesUsed = 0;
  xcpOdtEntry_t* entries = nullptr;
};

enum xcpDaqListState : uint32_t { XCP_DAQ_STOPPED = 0, XCP_DAQ_RUNNING = 1, XCP_DAQ_SELECTED = 2 };

struct xcpDaqList_t {
  uint16_t number = 0;
  uint8_t odtCount = 0;
  uint8_t priority = 0;  // kept, not used
  uint8_t prescaler = 0; // 0 counts as 1
  uint8_t prescalerCounter = 0;
  uint8_t mode = 0;      // kept, not used: ODT 0 always carries the timestamp
  uint32_t state = XCP_DAQ_STOPPED;
  xcpOdt_t* odts = nullptr;
};

// Allocation state: what the tool has allocated so far, in the order XCP prescribes.
enum xcpDaqAlloc : uint8_t { XCP_ALLOC_NONE = 0, XCP_ALLOC_DAQ = 1, XCP_ALLOC_ODT = 2, XCP_ALLOC_ENTRY = 3 };

constexpr int16_t XCP_EVENT_NO_LIST = -1;

// The DAQ part of the instance context.
struct xcpDaq_t {
  uint16_t listCount = 0;
  uint8_t allocState = XCP_ALLOC_NONE;
  xcpDaqList_t* lists = nullptr;
  uint16_t ptrList = 0; // the DAQ pointer
  uint8_t ptrOdt = 0;
  uint8_t ptrEntry = 0;
  bool ptrValid = false;
  int16_t eventList[XCP_MAX_EVENT_CHANNEL] = {XCP_EVENT_NO_LIST, XCP_EVENT_NO_LIST, XCP_EVENT_NO_LIST,
                                              XCP_EVENT_NO_LIST};
  std::atomic<uint32_t> dtosQueued{0}; // DAQ packets handed to the transport
  std::atomic<uint32_t> dtosLost{0};   // DAQ packets a full transmit queue refused
};

uint8_t xcpAllocDAQ(xcpHandle_t* ctx, uint16_t n);
uint8_t xcpAllocODT(xcpHandle_t* ctx, uint16_t list, uint8_t n);
uint8_t xcpAllocODTEntry(xcpHandle_t* ctx, uint16_t list, uint8_t odt, uint8_t n);
uint8_t xcpSetDAQPtr(xcpHandle_t* ctx, uint16_t list, uint8_t odt, uint8_t entry);
// xcpWriteDAQ: the entry at the DAQ pointer measures size bytes at the tool address; the pointer
// moves to the next entry. A refusal sets up nothing and leaves the pointer where it was.
uint8_t xcpWriteDAQ(xcpHandle_t* ctx, uint8_t bitOffset, uint8_t size, uint8_t ext, uint32_t addr);
uint8_t xcpSetDAQListMode(xcpHandle_t* ctx, uint8_t mode, uint16_t list, uint16_t event, uint8_t prescaler,
                          uint8_t priority);
uint8_t xcpStartStopDAQList(xcpHandle_t* ctx, uint8_t mode, uint16_t list);
// xcpStartStopSynch: 0 stops all lists, 1 starts the selected ones, 2 stops the selected ones.
uint8_t xcpStartStopSynch(xcpHandle_t* ctx, uint8_t mode);
// xcpFreeDAQ: stops and frees every list and releases every entry's measurement.
uint8_t xcpFreeDAQ(xcpHandle_t* ctx);
// xcpDaqSendStep: the DAQ packets of the list on this event, when it is due.
void xcpDaqSendStep(xcpHandle_t* ctx, uint16_t event);
// xcpSendDAQ: the send step for every started instance (100 ms raster 0, 10 ms 1, 1 ms 2).
void xcpSendDAQ(uint16_t event);
