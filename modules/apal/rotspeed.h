// Revolution inputs: the four channels of the revolution input core, their configuration, and period counts turned into frequencies.
#pragma once

#include <cstdint>

#include "ipcore.h"

// RotationalSpeed_Init → true when the core is the revolution input core in a compatible
// version, then enabled; false after the check's log.
[[nodiscard]] bool RotationalSpeed_Init();
ipcore_id_t RotationalSpeed_GetId();
ipcore_version_t RotationalSpeed_GetVersion();
// RotationalSpeed_InitChan: configures channel 0..3, each field by a read-modify-write of its
// register: edge bit, Zmin (0..255), Tmax and Tmin in seconds (to 50 MHz ticks, at most 24 bits:
// larger times are held at 0xFFFFFF and logged), filter threshold and hysteresis (0..63). A Tmin
// outside 0..0.5 s or a filter value above 63 is logged and leaves that field; another channel is
// logged and changes nothing.
void RotationalSpeed_InitChan(uint32_t channel, float zmin, float tmax, float tmin, uint32_t filter_th,
                              uint32_t filter_hy, uint32_t edge);
// RotationalSpeed_GetSpeed → the frequency of channel 0..3 in Hz: 50 MHz over the mean period in
// whole ticks; 0 when no period (or only periods shorter than a tick on average) was measured, and
// for another channel (logged).
float RotationalSpeed_GetSpeed(uint32_t channel);
// RotationalSpeed_SetChanType: the channel's input type; this core measures every type alike.
void RotationalSpeed_SetChanType(uint32_t channel, uint32_t type);
// selectCore → the base address of the core serving channel (0 and logged for a channel of 4 or more).
uint64_t selectCore(uint32_t channel);
