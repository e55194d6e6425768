// System log client: formats messages into fixed records for the log service's queue "/syslogq".
#pragma once

#include <cstddef>
#include <cstdint>

using syslog_priority_t = int; // facility x 8 + severity

constexpr int SYSLOG_QUEUE_MSGS = 1024;
constexpr int SYSLOG_MSG_MAX = 264;
constexpr int SYSLOG_TAG_LEN = 40;
constexpr int SYSLOG_DEVICE_LEN = 16;
constexpr int SYSLOG_TEXT_LEN = 200;
constexpr int SYSLOG_THRESHOLD = 7;
constexpr int SYSLOG_FLOOD_LIMIT = 13;

// The record sent to the log service (little-endian on the wire; this host is too).
struct syslog_msg_t {
  uint32_t priority;
  uint32_t time;                 // wall-clock seconds since 1970
  char tag[SYSLOG_TAG_LEN];      // "<ms mod 100000> <task>" or "[<task>]"
  char device[SYSLOG_DEVICE_LEN];
  char text[SYSLOG_TEXT_LEN];
};
static_assert(sizeof(syslog_msg_t) == SYSLOG_MSG_MAX);
static_assert(offsetof(syslog_msg_t, tag) == 8 && offsetof(syslog_msg_t, device) == 48 &&
              offsetof(syslog_msg_t, text) == 64);

// syslog_queue_init → 1 when called again, else 0 (opens or creates "/syslogq").
int syslog_queue_init();
// syslog_init → 0, or 8 when no queue is there.
int syslog_init();
// syslogx: formats and sends one message without blocking.
void syslogx(syslog_priority_t priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// syslogss_floodwarn: logs that the call site owning counter goes silent.
void syslogss_floodwarn(const uint8_t* counter);
// syslog_flood_pass → true while the call site may still log (first 13 times);
// the 14th call logs the flood warning instead and later ones stay silent.
bool syslog_flood_pass(uint8_t* counter);
// get_task_name: the calling task's name, or "unknown_taskname".
void get_task_name(char* buffer, size_t length);

// A log site that can repeat: owns its flood counter and logs at most 13 times.
#define SYSLOGX_LIMITED(priority, ...)                        \
  do {                                                        \
    static uint8_t sysLogFirstTimeFlag = 0;                   \
    if (syslog_flood_pass(&sysLogFirstTimeFlag))              \
      syslogx((priority), __VA_ARGS__);                       \
  } while (0)
