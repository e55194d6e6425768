// Board data of the rasters: lap-trigger pin latch, annotation and car id texts, simulation values, calendar time, memory use.
#pragma once

#include <cstdint>

constexpr uint32_t VKT_DATA_LAPTRIG_INPUT = 0;      // logical digital input of the lap-trigger pin
constexpr uint32_t VKT_DATA_TIME_ON_STEP_CALLS = 10; // 100 ms calls per second of time_on
constexpr uint16_t VKT_DATA_TIME_ON_MAX = 65530;     // time_on stops here
constexpr uint32_t VKT_DATA_MEM_LOG_CALLS = 60;      // 1 s calls between checks of the memory low mark
constexpr int VKT_DATA_YEAR_BASE = 2000;             // time_year counts from here

// vkt_data_1ms: latches a change of the lap-trigger pin that lasts at least 1 ms ...
void vkt_data_1ms();
// ... until vkt_data_10ms has copied it into B_Laptriggerpin.
void vkt_data_10ms();
// vkt_data_100ms: texts (first call: from the persistent store; later on a 0 -> 1 edge of their
// write switches: from the data set), simulation values, calendar time, time_on.
void vkt_data_100ms();
// mem_usage_1s: free heap and largest free block in MB; a new low is logged once a minute.
void mem_usage_1s();

// ---- test interface --------------------------------------------------------------------------
// vkt_data_test_reset: back to the state at process start (first call still to come).
void vkt_data_test_reset();
