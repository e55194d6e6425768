// The system speed module type (0x07): one vehicle speed and a distance from up to four wheel speeds.
#pragma once

#include <cstdint>

#include "awm_config.h"
#include "awm_tab.h"

// ---- record layout (offsets from the record's start) ----------------------------------------
constexpr uint16_t SPEED_LEN = 236;
constexpr uint32_t SPEED_WHEELS = 4;  // wheels 0 and 1 form axle A, 2 and 3 axle B
constexpr uint32_t SPEED_OFF_WHEEL0 = 40, SPEED_OFF_LIMIT = 220, SPEED_OFF_BAND = 224, SPEED_OFF_SINGLE = 228,
                   SPEED_OFF_DRIVE = 230;
static_assert(SPEED_OFF_WHEEL0 + SPEED_WHEELS * VC_SOURCE_SIZE + 36 == SPEED_OFF_LIMIT &&
              SPEED_OFF_DRIVE + 2 + 2 + VC_CFG_FOOTER_SIZE == SPEED_LEN);

enum speed_drive_t : uint16_t { SPEED_DRIVE_AXLE_B, SPEED_DRIVE_AXLE_A, SPEED_DRIVE_ALL };
constexpr uint32_t SPEED_OUT_SPEED = 0, SPEED_OUT_DISTANCE = 1;
constexpr float SPEED_RAW_PER_MPS = 36.0f;  // raw in 0.1 km/h
constexpr float SPEED_PASS_S = 0.01f;       // the distance grows by speed × one pass

// Wheel-state bits: wheel i implausible, then both wheels of a pair.
constexpr uint8_t SPEED_BIT_AXLE_A = 1u << 4, SPEED_BIT_AXLE_B = 1u << 5, SPEED_BIT_W02 = 1u << 6,
                  SPEED_BIT_W13 = 1u << 7;

extern const awm_entry_t entry_0x07_systemspeed;

// awm_0x07_speed_2wd → the speed of drive 0 (axle B) or 1 (axle A) from the four wheel speeds
// and their state bits; awm_0x07_speed_4wd → the four-wheel speed.
float awm_0x07_speed_2wd(const float wheel[SPEED_WHEELS], uint8_t bits, float band, uint16_t drive);
float awm_0x07_speed_4wd(const float wheel[SPEED_WHEELS], uint8_t bits);
// awm_0x07_wheel_bits → the wheel-state bits of the four speeds against the limit.
uint8_t awm_0x07_wheel_bits(const float wheel[SPEED_WHEELS], float limit);

// ---- test and benchmark interface -------------------------------------------------
struct vc_input_t;
// The receive slot of wheel k (0..3) of an instance, nullptr for none.
vc_input_t* awm_0x07_test_slot(void* instance, uint32_t k);
