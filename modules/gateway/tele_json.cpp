// Telemetry's JSON side: the status sent once a second to port 10001, the modem's status received on port 10002.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bcsocket.h"
#include "chandata.h"
#include "crc.h"
#include "errno_text.h"
#include "filehelp.h"
#include "jsonparse.h"
#include "net.h"
#include "raster.h"
#include "rtos.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tele_app.h"
#include "tele_internal.h"

using namespace tele_internal;

namespace {
constexpr const char* TELE_QMV_INI = "cfg:/qmv.ini";

// A decimal integer text → true with *v; an empty or malformed text is no value.
bool decimal(const char* text, long long* v) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  *v = std::strtoll(text, &end, 10);
  // Trailing text such as "12a" is refused. A number too large for long long is accepted with the
  // limit strtoll returns, so callers clamp it or test for it before they add.
  return end != text && *end == '\0';
}

// Limits before the cast: 70000 becomes 65535 for a uint16_t, where a bare cast would give 4464.
// Both limits must fit T.
template <class T>
T clamp_to(long long v, long long lo, long long hi) {
  return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
}

// The modem's keys: each sets its variable from the value text; malformed values set nothing.
struct ModemKey {
  const char* key;
  void (*apply)(const char* value);
};

// A malformed value leaves the variable as it was; a number out of range is set to the nearest
// limit.
void set_u16(uint16_t* var, const char* value) {
  long long v = 0;
  if (decimal(value, &v)) *var = clamp_to<uint16_t>(v, 0, 65535);
}

const ModemKey MODEM_KEYS[] = {
    {"plmn",
     [](const char* v) {
       // Two decimal numbers with one character between ("262-01"): first × 1000 + second.
       char* end = nullptr;
       const long a = std::strtol(v, &end, 10);
       // Without a character after the first number there is no second one. This test also keeps
       // end + 1 from pointing past the terminating NUL.
       if (end == v || *end == '\0') return;
       const char* second = end + 1;
       const long b = std::strtol(second, &end, 10);
       if (end == second) return;
       // "262-01" gives 262 × 1000 + 1 = 262001; the leading zero of the second number is lost.
       // Text after the second number is ignored.
       tele_modem_plmn = static_cast<uint32_t>(a * 1000 + b);
     }},
    {"cid",
     [](const char* v) {
       char* end = nullptr;
       const unsigned long long c = std::strtoull(v, &end, 16);
       // Read as hexadecimal, so "1A2B" gives 6699. A value beyond 32 bits is dropped instead of
       // clamped, because a clamped identifier would be a different one.
       if (end != v && *end == '\0' && c <= UINT32_MAX) tele_modem_cid = static_cast<uint32_t>(c);
     }},
    {"band",
     [](const char* v) {
       long long b = 0;
       if (decimal(v, &b)) tele_modem_band = clamp_to<uint8_t>(b, 0, 255);
     }},
    {"cpu_load",
     [](const char* v) {
       char* end = nullptr;
       const double f = std::strtod(v, &end);
       // strtod also accepts "nan" and "inf", which must not reach the integer cast below.
       if (end == v || *end != '\0' || !std::isfinite(f)) return;
       // Stored in half units: 37.5 becomes 75, and from 127.5 on the byte stays at 255.
       const double twice = std::trunc(f * 2.0);
       tele_modem_cpuLoad = twice < 0 ? 0 : twice > 255 ? 255 : static_cast<uint8_t>(twice);
     }},
    {"ping",
     [](const char* v) {
       long long p = 0;
       // Stored in steps of 5, rounded to the nearest: 47 gives 9, 48 gives 10. The comparison
       // keeps p + 2 from overflowing when decimal() returned the largest long long.
       if (decimal(v, &p) && p < LLONG_MAX - 2) tele_modem_ping = clamp_to<uint8_t>((p + 2) / 5, 0, 255);
     }},
    {"rsrp",
     [](const char* v) {
       long long r = 0;
       // The offset of 100 moves the usual negative values into a signed byte: -95 is stored as 5,
       // -140 as -40. The comparison guards the addition as for "ping".
       if (decimal(v, &r) && r < LLONG_MAX - 100) tele_modem_rsrp = clamp_to<int8_t>(r + 100, -128, 127);
     }},
    {"ethernet_in", [](const char* v) { set_u16(&tele_modem_ethIn, v); }},
    {"ethernet_out", [](const char* v) { set_u16(&tele_modem_ethOut, v); }},
    {"serial_in", [](const char* v) { set_u16(&tele_modem_serIn, v); }},
    {"serial_out", [](const char* v) { set_u16(&tele_modem_serOut, v); }},
    {"wan_in", [](const char* v) { set_u16(&tele_modem_wanIn, v); }},
    {"wan_out", [](const char* v) { set_u16(&tele_modem_wanOut, v); }},
};

// A channel's new value, read under the telemetry lock (its channel may be gone after a stop).
bool new_value(ChanData* TeleInfo::*which, double* v) {
  std::lock_guard<std::mutex> g(g_lock);
  ChanData* ch = tele_config.*which;
  return ch != nullptr && chan_meas_getValue(ch, v, nullptr) != 0;
}

// Copies the settings once for the target address but reads the channels through tele_config on
// each pass, so a stop takes effect on them. A return ends the sender for good, since the tasks
// are spawned once per process.
long tele_task_JSON_tx(long, long, long, long, long, long, long, long, long, long) {
  TeleInfo cfg{};
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_config_valid || tele_config.active == 0) return 0;
    cfg = tele_config;
    (void)chan_meas_setup(tele_config.lapdist, R10ms, 7);
    (void)chan_meas_setup(tele_config.GPSLat, R10ms, 7);
    (void)chan_meas_setup(tele_config.GPSLong, R10ms, 7);
  }
  int fd = bcSocket_get(BC_SOCK_UDP);
  if (fd >= 0 && net_bind(fd, 0) != 0) {
    (void)bcSocket_close(fd);
    fd = -1;
  }
  if (fd < 0) {
    syslogx(TELE_LOG19_ERR, "tele_task_JSON(): Create UDP Tx Socket failed");
    return 0;
  }
  // Without a target address there is nobody to send to, so the task gives its socket back and
  // ends.
  if (cfg.TeleIp == 0) {
    syslogx(TELE_LOG19_NOTICE, "tele_task_JSON(): no IpAddress configured, no AUTO-QMV-INI");
    (void)bcSocket_close(fd);
    return 0;
  }
  const auto* ip = reinterpret_cast<const uint8_t*>(&cfg.TeleIp);
  const uint32_t target = static_cast<uint32_t>(ip[0]) << 24 | ip[1] << 16 | ip[2] << 8 | ip[3];
  uint32_t length = 0;
  // The file is read once, and the same checksum goes into each status. Whether it was found is
  // kept apart from the checksum, because 0 is also a possible result for an existing file.
  char* qmv = fload(TELE_QMV_INI, &length);
  const bool found = qmv != nullptr;
  const uint32_t crc = found ? crc32_bsd(qmv, length) : 0;
  std::free(qmv);
  if (found) syslogx(TELE_LOG_DEBUG, "tele_task_JSON(): qmv.ini found, checksum : 0x%08x", crc);
  else syslogx(TELE_LOG_DEBUG, "tele_task_JSON(): NO qmv.ini found!");

  char text[TELE_JSON_TX_BYTES];
  while (!bcSocket_isShutdown()) {
    // A length of 0 means nothing to report, and no datagram is sent in that pass.
    const size_t n = tele_json_status(text, sizeof text, found, crc);
    if (n > 0 && net_sendto(fd, text, n, target, TELE_JSON_STATUS_PORT) != static_cast<ssize_t>(n))
      SYSLOGX_LIMITED(TELE_LOG_ERR, "tele_task_JSON: could not send data on udp port Bytes %d", static_cast<int>(n));
    // The clock rate in ticks makes this a delay of one second.
    taskDelay(sysClkRateGet());
  }
  return 0;
}

long tele_task_JSON_rx(long, long, long, long, long, long, long, long, long, long) {
  const int fd = bcSocket_get(BC_SOCK_UDP);
  if (fd < 0) {
    syslogx(TELE_LOG19_ERR, "tele_task_JSON_rx: Create UDP Rx Socket failed (tele rx JSON)");
    return 0;
  }
  // Must come before the bind to have an effect on it. A failure is only logged; the bind then
  // decides whether the task can go on.
  if (net_set_reuse_port(fd) != 0) syslogx(TELE_LOG19_ERR, "tele_task_JSON_rx: Setting SO_REUSEPORT option failed");
  if (net_bind(fd, TELE_JSON_MODEM_PORT) != 0) {
    syslogx(TELE_LOG19_ERR, "tele_task_JSON_rx: Socket bind Rx failed (tele rx JSON), %s", errno_text(errnoGet()));
    (void)bcSocket_close(fd);
    return 0;
  }
  char buf[TELE_JSON_RX_BYTES];
  while (!bcSocket_isShutdown()) {
    const ssize_t n = net_recvfrom(fd, buf, sizeof buf, nullptr, nullptr, 1000);
    // Timeouts, errors and empty datagrams all lead back to the shutdown test.
    if (n <= 0) continue;
    // One byte is kept for the NUL: a datagram that fills all 1400 bytes loses its last one.
    const size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    buf[len] = '\0';
    tele_modem_apply(buf, len);
  }
  return 0;
}
}  // namespace

// The parser keeps its position between the calls, so json_setBuff must come before the loop.
// Pairs are applied in the order of the text; for a repeated key the last valid value stays, and
// unknown keys are skipped.
void tele_modem_apply(const char* text, size_t length) {
  char key[TELE_JSON_TEXT], value[TELE_JSON_TEXT];
  json_setBuff(text, static_cast<uint32_t>(length));
  while (json_getNext(key, sizeof key, value, sizeof value)) {
    for (const ModemKey& k : MODEM_KEYS)
      if (std::strcmp(k.key, key) == 0) k.apply(value);
  }
}

size_t tele_json_status(char* out, size_t size, bool crcFound, uint32_t crc) {
  size_t n = 0;
  // Appends at n. snprintf returns the length the full text would need, so a cut piece brings n to
  // size; later pieces are then skipped and the check at the end drops the whole object.
  auto put = [&](const char* fmt, auto... args) {
    if (n >= size) return;
    const int w = std::snprintf(out + n, size - n, fmt, args...);
    n = w < 0 ? size : std::min(size, n + static_cast<size_t>(w));
  };
  put("{");
  double v = 0.0;
  if (new_value(&TeleInfo::lapdist, &v)) put("\"lapdist\":%d", static_cast<int>(v + 0.5));
  // After the brace alone n is 1, so a larger n means a member stands before this one and a comma
  // is needed.
  if (new_value(&TeleInfo::GPSLat, &v)) put("%s\"gps_lat\":%.6f", n > 1 ? "," : "", v);
  if (new_value(&TeleInfo::GPSLong, &v)) put("%s\"gps_long\":%.6f", n > 1 ? "," : "", v);
  // With the file found these members are in each status, so one goes out every second; otherwise
  // an object is sent only when a channel has a new value.
  if (crcFound) {
    uint32_t project = 0;
    uint8_t sw = 0;
    {
      std::lock_guard<std::mutex> g(g_lock);
      project = tele_config.projectCode;
      sw = tele_config.SoftwareID;
    }
    put("%s\"qmv_ini_crc\":%u, \"prjcode\":%u, \"sw_id\":%u", n > 1 ? "," : "", crc, project, static_cast<unsigned>(sw));
  }
  put("}");
  if (n >= size || n <= 2) {  // "{}" is never sent; neither is a cut object
    out[0] = '\0';
    return 0;
  }
  return n;
}

// Called by tele_app_start with g_lock held, so it must not take the lock itself. The tasks are
// independent: if one cannot be spawned, the other is still tried.
void tele_json_spawn() {
  if (taskSpawn(TELE_TASK_JSON_TX, TELE_TASK_PRIORITY, VX_FP_TASK, TELE_TASK_STACK, tele_task_JSON_tx) == TASK_ID_ERROR)
    syslogx(TELE_LOG_ERR, "tele_app_start(): could not start tele_task_JSON_tx");
  if (taskSpawn(TELE_TASK_JSON_RX, TELE_TASK_PRIORITY, VX_FP_TASK, TELE_TASK_STACK, tele_task_JSON_rx) == TASK_ID_ERROR)
    syslogx(TELE_LOG_ERR, "tele_app_start(): could not start tele_task_JSON_rx");
}
