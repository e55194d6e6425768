// The GPS channel (virtual-channel type 0x17): its record layout, outputs and the lap function's segment setting.
#pragma once

#include <cstdint>

#include "awm_net.h"
#include "awm_tab.h"

constexpr uint16_t GPS_REC_LEN = 1176;
constexpr int GPS_FIXED = 50, GPS_TAUGHT = 10, GPS_POINTS = GPS_FIXED + GPS_TAUGHT;
constexpr uint32_t GPS_OFF_SRC_LAT = 40, GPS_OFF_SRC_LON = 76, GPS_OFF_SRC_SPEED = 112, GPS_OFF_SRC_HEADING = 148;
constexpr uint32_t GPS_OFF_TEACH_ADDR = 184, GPS_OFF_TEACH_WORD2 = 224, GPS_OFF_TEACH_CONV = 264,
                   GPS_OFF_TEACH_TYPE = 504, GPS_OFF_TAUGHT_RADIUS = 524;
constexpr uint32_t GPS_OFF_FIXED_LAT = 564, GPS_OFF_FIXED_LON = 764, GPS_OFF_FIXED_RADIUS = 964,
                   GPS_OFF_SPEED_FACTOR = 1164;
static_assert(GPS_OFF_TEACH_CONV + 6 * 40 == GPS_OFF_TEACH_TYPE && GPS_OFF_FIXED_RADIUS + 4 * GPS_FIXED == GPS_OFF_SPEED_FACTOR &&
              GPS_OFF_SPEED_FACTOR + 12 == GPS_REC_LEN);
constexpr uint8_t GPS_PULSE = 5;            // steps of a trigger pulse: the flag shows 4 (40 ms)
constexpr int16_t GPS_DIST_FAR = 10000;     // 0.1 m: a point more than 1 km away
constexpr int64_t GPS_START_QUIET_MS = 2000;

// awm_0x17_gpsSetSegmentTriggerMode: mode 1 the first count fixed points, 2 the first count
// taught points act as the lap function's GPS segment triggers; other modes none.
void awm_0x17_gpsSetSegmentTriggerMode(uint16_t mode, uint16_t count);

// Test interface: the receive slot of a channel's input (0 latitude, 1 longitude, 2 speed,
// 3 heading, 4..13 teach inputs), nullptr for none.
vc_input_t* awm_0x17_gps_test_input(void* instance, int which);
// The output a subchannel number names (as setupmeas serves it), nullptr for none.
void* awm_0x17_gps_test_output(void* instance, int sub);
