// The event record that the error manager and the event channels hand to event logging, and
// the hook through which event logging (a component above the frame) receives them.
#pragma once

#include <atomic>
#include <cstdint>

#include "tsyn.h"

struct event_record_t {
  uint32_t id;                 // 0x01000000 + error path, 0x02000000 + event channel
  tsyn_timestamp_t start;
  uint32_t duration;           // 100 us; 0 a point event, EVENT_OPEN while open
  uint8_t kind;                // EVENT_KIND_*
  uint8_t severity;            // EVENT_SEV_*
  uint8_t spare[2];
};
static_assert(sizeof(event_record_t) == 16);

constexpr uint32_t EVENT_OPEN = 0xFFFFFFFFu;
constexpr uint32_t EVENT_ID_ERROR = 0x01000000u;
constexpr uint32_t EVENT_ID_CHANNEL = 0x02000000u;
constexpr uint8_t EVENT_KIND_CHANNEL = 2;
constexpr uint8_t EVENT_KIND_ERROR = 3;
constexpr uint8_t EVENT_SEV_ALERT = 1;
constexpr uint8_t EVENT_SEV_ERROR = 3;
constexpr uint8_t EVENT_SEV_WARNING = 4;
constexpr uint8_t EVENT_SEV_INFO = 6;

// Set by event logging when its service starts; none before: an event goes nowhere.
using event_send_fn = void (*)(const event_record_t* rec, const char* name, const char* text);
inline std::atomic<event_send_fn> event_send_hook{nullptr};

inline void event_send(const event_record_t& rec, const char* name, const char* text) {
  if (event_send_fn fn = event_send_hook.load(std::memory_order_acquire)) fn(&rec, name, text);
}
