// Lap stack of the status block: the last 256 laps with their times and fuel, kept in persistent records.
//
// Element 1 holds the started and completed counts (u16 each, little-endian), element 2 one
// 6-byte entry per record; the entry of count c stands in record c mod 256. An addition counts
// started first and completed last, so a power loss between them is seen and repaired.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SB_LAPSTACK_ENTRIES = 256;
constexpr uint32_t SB_LAPSTACK_ENTRY_BYTES = 6;   // lap, minutes, seconds, hundredths, fuel x 100 (u16 LE)
constexpr uint32_t SB_LAPSTACK_COUNT_BYTES = 4;   // started, completed
constexpr uint32_t SB_LAPSTACK_HEAD_BYTES = 2;    // the count in front of the entries in the status block
static_assert(SB_LAPSTACK_COUNT_BYTES + SB_LAPSTACK_ENTRIES * SB_LAPSTACK_ENTRY_BYTES == 1540);

struct tLapStack {
  uint16_t started;
  uint16_t completed;
  uint8_t entry[SB_LAPSTACK_ENTRIES][SB_LAPSTACK_ENTRY_BYTES];
};
static_assert(sizeof(tLapStack) == 1540);

// sb_lapstack_add_entry: lap (low byte kept), lap time in 1/100 s, fuel (x 100 rounded half away
// from zero, saturated to 0..65535) enter the stack.
void sb_lapstack_add_entry(uint32_t lap, uint32_t laptime, float fuel);
// sb_lapstack_mark_for_reset: the first call marks the stack to be emptied at the next addition;
// a second call before it empties it at once.
void sb_lapstack_mark_for_reset();
// sb_lapstack_reset_history: empties the stack and its records (after a power-down the first
// reset keeps the previous stack for the last status block).
void sb_lapstack_reset_history();
// sb_lapstack_get → bytes written to dst: the count (u16 BE) and the entries oldest first, each
// with its fuel word big-endian; 0 for a size below 2.
uint32_t sb_lapstack_get(uint8_t* dst, uint32_t size);
// sb_lapstack_power_down: the unit is going down; see sb_lapstack_reset_history.
void sb_lapstack_power_down();

// ---- test interface -------------------------------------------------------------------------
// sb_lapstack_test_reset: forgets the power-down copy and the flags, as at process start.
void sb_lapstack_test_reset();
