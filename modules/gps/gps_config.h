// Sizes, tasks, timings and log levels of the GPS receiver, in one place.
#pragma once

#include <cstdint>

constexpr int NMEA_SENTENCE_MAX = 82;   // characters of one sentence, without CR LF
constexpr int NMEA_FIELDS_MAX = 48;     // more commas than fit in a sentence cannot occur
constexpr int GPS_SAT_SLOTS = 12;
constexpr int GPS_DOMAINS_MAX = 12;
static_assert(NMEA_FIELDS_MAX > NMEA_SENTENCE_MAX / 2);

constexpr int GPS_TASK_PRIORITY = 126;
constexpr int GPS_TASK_STACK = 20000;
constexpr int GPS_TASK_OUT_STACK = 2000;
constexpr const char* GPS_TASK_NAME = "r_gpsTask";
constexpr const char* GPS_TASK_OUT_NAME = "r_gpsTaskOut";
constexpr const char* GPS_DEVICE = "/tyCo/1";

constexpr int GPS_PUBLISH_MS = 100;
constexpr int64_t GPS_SILENCE_NS = 2500000000LL;  // no position sentence for 2.5 s: no fix
constexpr int GPS_REOPEN_MS = 100;                 // a failing device is opened again at most this often
constexpr int GPS_READ_WAIT_MS = 100;              // a blocked read comes back this often (task delete)

constexpr int GPS_LOG_ERR = 147;
constexpr int GPS_LOG_INFO = 150;
constexpr int GPS_LOG_INFO_DEBUG = 151;
constexpr int GPS_LOG_PORT = 155;
constexpr int GPS_LOG_PORT_OK = 158;
