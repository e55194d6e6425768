// Telemetry's start and stop, the frame task "r_tele" and its frame builder on the radio line or UDP.
#include "tele_app.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "bcsocket.h"
#include "chandata.h"
#include "dio.h"
#include "errno_text.h"
#include "gw_client.h"
#include "mblk.h"
#include "meas_drives.h"
#include "net.h"
#include "netcfg.h"
#include "pin_config.h"
#include "raster.h"
#include "rtos.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tele_internal.h"
#include "tsyn.h"
#include "tty.h"

namespace tele_internal {
std::mutex g_lock;
TeleInfo tele_config{};
// Set once a start has copied the telemetry settings, before the protocol and frame size checks,
// and left set by a stop. The JSON sender tests it at its beginning.
bool g_config_valid = false;
}  // namespace tele_internal

using namespace tele_internal;

namespace {
using builder_fn = uint32_t (*)();

// The frame builder runs under g_lock, so start and stop never change what it reads mid-frame.
builder_fn g_builder = nullptr;
// Bytes 0 and 1 hold the project code, low byte first, byte 2 the software id. A start fills them
// and the frame builder reads them back; L, F and the slow id are written by tele_build_frame.
uint8_t tele_zarvoheader[TELE_HEAD_BYTES];
uint8_t tele_zarvo_nextCXblock = TELE_SLOW_FIRST;
uint32_t teleUpdateRate = TELE_DELAY_IDLE_MS;
int g_sock = -1;       // UDP frames
uint32_t g_target = 0; // host order
uint16_t g_port = 0;
int g_serial = -1;     // the radio line
bool g_active = true;  // start condition
// Both times restart with each successful installation of the builder, so the first intervals
// count from the start.
tsyn_timestamp_t g_last_frame = 0, g_last_slow1 = 0;
uint32_t g_bytes_since_slow1 = 0;
std::atomic<bool> g_json_spawned{false};
bool (*g_offline)(uint16_t) = gw_pid_offline;

void clear_rates() {
  tele_fastblock_dt = 0;
  tele_slowblock_dt = 0;
  tele_data_rate = 0;
  tele_data_rate_kBit = 0;
}

// Takes the bytes in memory order, the first as the most significant, so the result does not
// depend on the processor's byte order: bytes 1, 2, 3, 4 give 0x01020304.
uint32_t host_order(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// The start condition: without a channel telemetry runs; a new value decides, none keeps the state.
bool start_condition() {
  if (tele_config.StartCond == nullptr) return true;
  double v = 0.0;
  // A non-zero return means a new value. It is rounded first, so 0.4 holds telemetry and 0.5 lets
  // it run. g_active keeps the decision until the next value arrives.
  if (chan_meas_getValue(tele_config.StartCond, &v, nullptr) != 0) g_active = std::round(v) != 0.0;
  return g_active;
}

// The fast interval is updated with each frame, the slow interval and both rates only when the
// frame carried slow entry 1, which closes one round of the rotation.
void frame_statistics(tsyn_timestamp_t now, size_t bytes, int slow) {
  tele_fastblock_dt = static_cast<uint16_t>((now - g_last_frame) / 10);
  g_last_frame = now;
  // Added before the test for slow entry 1, so the frame that closes a round counts in that
  // round's bytes.
  g_bytes_since_slow1 += static_cast<uint32_t>(bytes);
  if (slow != TELE_SLOW_FIRST) return;
  const uint32_t dt = (now - g_last_slow1) / 10;
  tele_slowblock_dt = static_cast<uint16_t>(dt);
  if (dt != 0) {
    tele_data_rate = static_cast<uint32_t>(static_cast<uint64_t>(g_bytes_since_slow1) * 1000 / dt);
    // The factor 800 is 8 bits times 100, which keeps two decimals: 500 bytes over a dt of 250
    // give 1600 here, meaning 16.00, and 2000 in tele_data_rate.
    tele_data_rate_kBit = static_cast<uint32_t>(static_cast<uint64_t>(g_bytes_since_slow1) * 800 / dt);
  }
  g_last_slow1 = now;
  g_bytes_since_slow1 = 0;
}

// Runs with g_lock held by tele_func and returns the delay until its next call. Each early return
// leaves the slow rotation and the frame times alone, so the first frame afterwards continues the
// rotation and its fast interval includes the pause.
uint32_t zarvoTele_func() {
  const bool active = start_condition();
  telemetry_active = active ? 1 : 0;
  if (!active) {
    telemetry_state = TELE_ST_HELD;
    clear_rates();
    return TELE_DELAY_HELD_MS;
  }
  const uint8_t mode = tele_config.TelemetrieMode;
  if (mode == TELE_MODE_GSM) {
    // A non-zero input means the modem is not ready: nothing is built, and the input is read again
    // after 1000 ms.
    if (digital_ioIn(DIO_IN_TELE_STATUS) != 0) {
      telemetry_state = TELE_ST_MODEM_NOT_READY;
      return TELE_DELAY_IDLE_MS;
    }
    telemetry_state = TELE_ST_MODEM;
  } else if (mode == TELE_MODE_ETHERNET) {
    telemetry_state = g_sock >= 0 ? TELE_ST_UDP : TELE_ST_UDP_NO_SOCKET;
  } else {
    telemetry_state = TELE_ST_SERIAL;
  }

  uint8_t frame[TELE_FRAME_MAX];
  // One timestamp serves the frame and the statistics, so the intervals match what the receiver
  // can compute from the frames.
  const tsyn_timestamp_t now = time_getTimestamp();
  // The rotation moves on before the frame is sent. A slow block lost to a failed send is not
  // repeated; its turn comes again in the next round.
  const int slow = tele_next_slow(tele, &tele_zarvo_nextCXblock);
  const uint16_t project = static_cast<uint16_t>(tele_zarvoheader[0] | tele_zarvoheader[1] << 8);
  const size_t n = tele_build_frame(frame, tele, slow, now, project, tele_zarvoheader[2], g_offline);
  if (n > 0) {
    if (mode == TELE_MODE_ETHERNET && g_sock >= 0) {
      // A short send counts as a failure. The frame is dropped, and the statistics below still
      // count its bytes.
      if (net_sendto(g_sock, frame, n, g_target, g_port) != static_cast<ssize_t>(n))
        SYSLOGX_LIMITED(TELE_LOG_ERR, "KW62: could not send data on udp port Bytes %d", static_cast<int>(n));
    } else if (g_serial >= 0) {
      if (tty_write(g_serial, frame, n) != static_cast<ssize_t>(n))
        SYSLOGX_LIMITED(TELE_LOG_ERR, "KW62: could not send data on serial port, Bytes %d", static_cast<int>(n));
    }
    frame_statistics(now, n, slow);
  }
  if (mode == TELE_MODE_ETHERNET) return teleUpdateRate;
  // The radio line is paced by the frame just built: 120 bytes at 19200 Bd are 123000 / 1745 = 70
  // ms, and with pause 5 and the fixed 2 the next call comes after 77 ms.
  if (mode == TELE_MODE_GSM || mode == TELE_MODE_KW62)
    return tele_serial_delay(n, tele_config.baudrate, tele_config.pause);
  return TELE_DELAY_IDLE_MS;
}

// One task serves all configurations. It waits outside tele_func and so without g_lock, which is
// when a start or stop can get in.
long tele_task(long, long, long, long, long, long, long, long, long, long) {
  SEM_ID sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (sem == nullptr) {
    syslogx(TELE_LOG_ERR, "tele_task(): creating semaphore failed");
    return 0;
  }
  for (;;) {
    const uint32_t delay = tele_func();
    // A 0 from raster_taskDelay is taken as no wait done; the plain delay then keeps the loop from
    // spinning.
    if (raster_taskDelay(sem, static_cast<int>(delay)) == 0) taskDelay(static_cast<int>(delay));
  }
}

// The radio line, opened afresh for each start. → false when it cannot be opened.
bool open_serial_locked() {
  // Closing first lets a new configuration name another line and leaves no descriptor behind.
  // g_serial stays -1 on each failing path, which tele_app_start tests later.
  if (g_serial >= 0) {
    (void)tty_close(g_serial);
    g_serial = -1;
  }
  // Were the radio not fitted, the channel would be reported as not configured.
  if (!pinConfig_getRS232TeleEnabled()) {
    syslogx(TELE_LOG_INFO, "tele_app_ini(): RS232 not configured");
    return false;
  }
  const char* line = cfg_meas_getTargetPartition(MEAS_TYPE_TELE);
  g_serial = tty_open(line != nullptr ? line : "/tyCo/0", O_WRONLY);
  return g_serial >= 0;
}

// Fills both sizes for the log whatever the result. With 150 bytes of fast data F is 154; a
// largest slow block of 95 gives 6 + 154 + 95 = 255 and fits, 96 gives 256 and is refused.
bool frame_fits(const char** why, uint32_t* fast, uint32_t* whole) {
  uint32_t slowMax = 0;
  tele_frame_sizes(tele, fast, &slowMax);
  *whole = static_cast<uint32_t>(TELE_HEAD_BYTES) + *fast + slowMax;
  if (*fast > TELE_LENGTH_MAX) *why = "fast part";
  else if (*whole > TELE_LENGTH_MAX) *why = "frame with its largest slow block";
  else return true;
  return false;
}
}  // namespace

void tele_app_ini() {
  if (taskSpawn(TELE_TASK_NAME, TELE_TASK_PRIORITY, VX_FP_TASK, TELE_TASK_STACK, tele_task, 0, 0, 0, 0, 0, 0, 0, 0,
                0, 0) == TASK_ID_ERROR)
    syslogx(TELE_LOG_ERR, "tele_app_ini(): could not start tele_task");
}

bool tele_app_start(const MEASConfiguration* cfg) {
  std::lock_guard<std::mutex> g(g_lock);
  // Removing the builder first means that each early return below leaves telemetry stopped, even
  // if an earlier configuration was running.
  g_builder = nullptr;
  g_config_valid = false;
  telemetry_state = TELE_ST_STOPPED;
  if (cfg == nullptr || cfg->teleInfo == nullptr) return false;
  // The settings are copied, but the channel pointers in them still point into the configuration,
  // hence their clearing in tele_app_stop.
  tele_config = *cfg->teleInfo;
  tele_config.active = 1;
  g_config_valid = true;
  g_active = true;

  const bool udp = tele_config.TelemetrieMode == TELE_MODE_ETHERNET;
  if (udp) {
    // The socket is created and bound once and kept over later starts. The destination is passed
    // with each frame, so a new address or port needs no new socket.
    if (g_sock < 0) {
      g_sock = bcSocket_get(BC_SOCK_UDP);
      if (g_sock >= 0 && net_bind(g_sock, 0) != 0) {
        (void)bcSocket_close(g_sock);
        g_sock = -1;
      }
      if (g_sock < 0) {
        syslogx(TELE_LOG19_ERR, "tele_app_ini(): Create UDP Tx Socket failed");
        return false;
      }
    }
    g_target = host_order(tele_config.TeleIp);
    g_port = tele_config.TelePort;
    (void)add_subnet(g_target);
  } else {
    (void)open_serial_locked();
  }

  if (cfg->protocol == 0) return false;
  if (cfg->protocol != 1) {
    syslogx(TELE_LOG19_ERR, "Found no configuration for ZARVO telemetry!");
    return false;
  }
  // The one-byte length fields bound the frame: a configuration that would pass them is refused.
  const char* why = nullptr;
  uint32_t fast = 0, whole = 0;
  if (!frame_fits(&why, &fast, &whole)) {
    syslogx(TELE_LOG19_ERR,
            "tele_app_start(): telemetry refused, %s too long for one frame (fast part %u, frame %u bytes, at most %u)",
            why, static_cast<unsigned>(fast), static_cast<unsigned>(whole), static_cast<unsigned>(TELE_LENGTH_MAX));
    return false;
  }

  tele_zarvoheader[0] = static_cast<uint8_t>(tele_config.projectCode);
  tele_zarvoheader[1] = static_cast<uint8_t>(tele_config.projectCode >> 8);
  tele_zarvoheader[2] = tele_config.SoftwareID;
  // Used in UDP mode only. With 88 bytes of fast data, E is 100; two slow entries of 60 and 40
  // bytes at DataRate 10 give 8 × (100 + 2 × 100) / (10 × 2) = 120 ms.
  teleUpdateRate = tele_udp_period(tele, tele_config.DataRate);
  bool install = true;
  if (!udp) {
    if (g_serial < 0) {
      syslogx(TELE_LOG19_ERR, "Can not open tele_io_stream.");
      install = false;
    } else {
      // A failure to set raw mode or the baud rate is logged, and the start goes on.
      if (tty_ioctl(g_serial, FIOOPTIONS, OPT_RAW) != 0)
        syslogx(TELE_LOG19_ERR, "tele_app_ini() could not set OPT_RAW: errno %s", errno_text(errnoGet()));
      if (tty_ioctl(g_serial, FIOBAUDRATE, static_cast<intptr_t>(tele_config.baudrate)) != 0)
        syslogx(TELE_LOG19_ERR, "tele_app_ini() could not set baudrate: errno %s, %d", errno_text(errnoGet()),
                static_cast<int>(tele_config.baudrate));
    }
  }
  // Without an open line no builder is installed, but the JSON tasks below are still spawned.
  if (install) {
    tele_zarvo_nextCXblock = TELE_SLOW_FIRST;
    g_last_frame = g_last_slow1 = time_getTimestamp();
    g_bytes_since_slow1 = 0;
    g_builder = zarvoTele_func;
    syslogx(TELE_LOG19_NOTICE, "Found a valid configuration for ZARVO telemetry.");
  }

  // The exchange lets one start per process spawn the JSON tasks. The sender's first step takes
  // g_lock, so it waits until this start has returned.
  if (!g_json_spawned.exchange(true)) tele_json_spawn();
  (void)chan_meas_setup(tele_config.StartCond, R10ms, 3);
  return true;
}

// Taking g_lock waits for a frame in progress, so after the return no builder reads the channels.
// The socket, the serial line and the tasks stay; the JSON sender finds null channels and leaves
// them out.
void tele_app_stop() {
  std::lock_guard<std::mutex> g(g_lock);
  g_builder = nullptr;
  // The channels belong to the configuration, which is freed after the stop.
  tele_config.lapdist = tele_config.GPSLat = tele_config.GPSLong = tele_config.StartCond = nullptr;
  telemetry_state = TELE_ST_STOPPED;
  telemetry_active = 0;
  clear_rates();
}

// The lock is held through the send as well, so a start or stop can wait as long as one write
// takes. Without a builder a new start may wait up to 1000 ms for its first frame.
uint32_t tele_func() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_builder != nullptr ? g_builder() : TELE_DELAY_IDLE_MS;
}

bool tele_app_configured() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_builder != nullptr;
}

uint8_t tele_test_next_slow() {
  std::lock_guard<std::mutex> g(g_lock);
  return tele_zarvo_nextCXblock;
}

void tele_test_offline(bool (*offline)(uint16_t pid)) {
  std::lock_guard<std::mutex> g(g_lock);
  g_offline = offline != nullptr ? offline : gw_pid_offline;
}
