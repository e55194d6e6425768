// Version texts of the connected units and the lap-stack information of a fuel-consumption master, for the status block.
//
// Units are kept as bit PID - 1 of 64-bit masks; the own unit counts as answered from the start.
// The texts stand in ten slots kept in ascending PID order.
#pragma once

#include <cstdint>

#include "ci_msg.h"

constexpr uint16_t CI_CMD_VERSION_REQ = 0x0F00;
constexpr uint16_t CI_CMD_VERSION_REPLY = 0x0F01;
constexpr uint16_t CI_CMD_LAPSTACK_INFO = 0x0F04;
constexpr int SB_VERSION_SLOTS = 10;
constexpr uint32_t SB_VERSION_TEXT = 32;          // at most 31 characters and the NUL
constexpr uint16_t SB_VERSION_SLOT_EMPTY = 0xFFFF;
constexpr uint32_t SB_VERSION_PAGE_OFFSET = 32;   // slot s at 32 + 32 x s of PAGE_01
constexpr uint16_t SB_LAPSTACK_INFO_LONG = 16;    // payload with the fuel as a float
constexpr uint16_t SB_LAPSTACK_INFO_SHORT = 2;    // fuel x 64 as u16

// The static status of the status block, kept here with what it waits for.
constexpr uint32_t SB_STATIC_VERSIONS_PENDING = 0x0001;
constexpr uint32_t SB_STATIC_LAPSTACK_PENDING = 0x0002;
constexpr uint32_t SB_STATIC_WRITTEN = 0x1000;     // a status block was written

// The status block's static bookkeeping (tSB_static) as far as versions and the lap stack go.
struct tSB_static {
  uint16_t pid[SB_VERSION_SLOTS];                 // ascending; SB_VERSION_SLOT_EMPTY free
  char text[SB_VERSION_SLOTS][SB_VERSION_TEXT];
  uint64_t asked;                                 // asked and not yet answered
  uint64_t answered;
  uint32_t status;                                // SB_STATIC_* bits
  // The last lap trigger, set by the status block.
  uint16_t outing, lap;
  uint32_t laptime;                               // 1/100 s
  uint32_t lap_timestamp;
  uint64_t lapstack_pending, lapstack_received;
  uint64_t lapstack_controllers;                  // ALL_LAPSTACK_CONTROLLERS at the last lap trigger
  float fuel;                                     // from the controller
  uint8_t fuel_extra[2];                          // bytes 8 and 9 of its message
};

// sb_version_ini: empties the slots, the own unit answered, and registers the three handlers.
void sb_version_ini();
// sb_version_empty: the ten slots emptied (in both status-block pages too), the own unit answered.
void sb_version_empty();
// sb_check_vers_info: asks every connected unit that has not answered.
void sb_check_vers_info();
// ci_send_version_info_req → the command interface's result (0 = not sent).
uint16_t ci_send_version_info_req(uint16_t pid);
// Handlers of 0x0F00, 0x0F01, 0x0F04.
void ci_get_version_info_req(ci_msg_t* msg, const ci_arrival_t* arrival);
void ci_get_version_info_reply(ci_msg_t* msg, const ci_arrival_t* arrival);
void ci_get_lapstack_info(ci_msg_t* msg, const ci_arrival_t* arrival);
// sb_version_text_of → the 32-byte answer text of the own unit (pid: the own PID).
void sb_version_text_of(uint16_t pid, char out[SB_VERSION_TEXT]);

// sb_static_get: a copy of the bookkeeping (for the status block and tests).
tSB_static sb_static_get();
// sb_static_status → the SB_STATIC_* bits; sb_static_status_set adds bits.
uint32_t sb_static_status();
void sb_static_status_set(uint32_t bits);
// sb_static_lapstack_timeout → true when the lap-stack information was still pending: the bit is
// cleared and lap and laptime tell the lap to enter without it.
bool sb_static_lapstack_timeout(uint16_t* lap, uint32_t* laptime);
// sb_static_set_laptrigger: the values of the last lap trigger and the controllers still to send
// their lap-stack information (the status block sets them at each lap trigger).
void sb_static_set_laptrigger(uint16_t outing, uint16_t lap, uint32_t laptime, uint32_t timestamp,
                              uint64_t controllers);
