// Event channels: channels of any unit watched for their configured edge every 10 ms, each edge sent as an event and held in Cfg_events_arr.
#pragma once

#include <atomic>
#include <cstdint>

#include "eventch_config.h"
#include "tsyn.h"

// What an edge sends (the event logging's record).
struct evch_record_t {
  uint32_t id;  // EVCH_ID_BASE + index
  tsyn_timestamp_t start;
  uint32_t duration;  // 100 µs; 0 a point event, EVCH_DURATION_OPEN while open
  uint8_t kind;       // EVCH_KIND
  uint8_t severity;   // 1 Alert, 3 Error, 4 Warning, 6 Info
};

// eventChannelsInit: starts the task that builds the event channels once "cfg:" is ready; a
// second call is logged and does nothing.
void eventChannelsInit();
// eventChannels_10ms: the edge test, once the event channels exist.
void eventChannels_10ms();

// eventchannels_build → 1 when the configuration at path was read and its lists started, 0 when it
// was refused (logged: no event channel runs) or the channels exist already. The task's work.
int eventchannels_build(const char* path);

// ---- test interface -------------------------------------------------------------
// Every sent event also goes to this function while it is set.
using evch_sink_t = void (*)(const evch_record_t& rec, const char* name, const char* text);
extern std::atomic<evch_sink_t> eventchannels_test_sink;
// eventchannels_test_count → the configured events (0 without event channels); the list count in *lists.
uint32_t eventchannels_test_count(uint32_t* lists);
// eventchannels_test_deliver → true when event idx exists: its channel takes raw as a list's data
// would bring it (for benchmarks without a measurement server).
bool eventchannels_test_deliver(uint8_t idx, double raw);
