// The low-side switch on the SPI bus: its start-up check, its diagnosis read and the rule that merges a diagnosis into an output's flags.
#pragma once

#include <cstdint>

// Flags of one low-side output (ls_diag_flags_t).
using ls_diag_flags_t = uint16_t;
constexpr ls_diag_flags_t LS_DIAG_TPOK = 1u << 0; // copied from the PWM core
constexpr ls_diag_flags_t LS_DIAG_TLVL = 1u << 1; // copied from the PWM core
constexpr ls_diag_flags_t LS_DIAG_SCB = 1u << 2;  // short to battery
constexpr ls_diag_flags_t LS_DIAG_SCG = 1u << 3;  // short to ground
constexpr ls_diag_flags_t LS_DIAG_OL = 1u << 4;   // open load
constexpr ls_diag_flags_t LS_DIAG_OT = 1u << 5;   // overtemperature

// Fault word bit: a transfer failed (cleared by tle6232_init only).
constexpr uint32_t TLE6232_FAULT_SPI = 1u << 16;

// tle6232_init → false when the check transfer failed; an unexpected check answer is logged and
// still gives true.
[[nodiscard]] bool tle6232_init();
// tle6232_getDiagState → true when the diagnosis of device 0 was read and merged into flags[0..3]
// (expected level g); false when the transfer failed (flags left) or the device is invalid (logged).
bool tle6232_getDiagState(uint32_t device, ls_diag_flags_t* flags, uint32_t g);
// tle6232_filterDiagFlags: merges one output's reported faults into its flags: OT always; OL, SCG
// and SCB taken over where the output's state at the diagnosis shows them, else only set.
void tle6232_filterDiagFlags(ls_diag_flags_t* flags, bool ot, bool ol, bool scg, bool scb, uint32_t g);
uint32_t tle6232_getComFaults();
