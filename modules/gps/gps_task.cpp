// The reader task that assembles sentences from the serial line and the publisher that shows fix
// quality, dilutions and satellites every 100 ms and notices a receiver that has gone silent.
#include <cerrno>
#include <new>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "errno_text.h"
#include "gps.h"
#include "nmea.h"
#include "pin_config.h"
#include "rtos.h"
#include "seram_layout.h"
#include "syslog.h"
#include "tty.h"

namespace {
// Two endless tasks share nmea_info, and its mutex is held for each parse and each publish.
// gps_task pulls characters through stream_getc, builds a sentence in a local buffer and passes it
// to gps_parse by way of handle_sentence. gps_task_output calls gps_publish, which copies the
// parsed state to the gps_ variables and resets that state first after too long a silence.
// gps_init has to come first: it resets nmea_info and creates the mutex before it spawns either
// task.
constexpr int NO_CHAR = -1, READ_END = -2;

// → the next character, NO_CHAR after a wait without input, READ_END on an error or end of input.
int stream_getc(gps_stream_t* s) {
  // The cast keeps bytes from 0x80 up positive: 0xFF returns 255, where a signed char would give
  // -1 and pass for NO_CHAR.
  if (s->pos < s->len) return static_cast<unsigned char>(s->buf[s->pos++]);
  ssize_t got;
  {
    PlatBlockingRegion blocked;
    got = tty_read(s->fd, s->buf, sizeof s->buf, GPS_READ_WAIT_MS);
  }
  if (got < 0) return READ_END;
  s->pos = 0;
  s->len = static_cast<int>(got);
  if (got == 0) return NO_CHAR;
  return static_cast<unsigned char>(s->buf[s->pos++]);
}

void handle_sentence(const char* text, int len) {
  if (len <= 0) return;
  (void)semTake(nmea_info.mutex, WAIT_FOREVER);
  (void)gps_parse(text, static_cast<size_t>(len), &nmea_info);
  (void)semGive(nmea_info.mutex);
}

long gps_task(long, long, long, long, long, long, long, long, long, long) {
  const uint32_t baud = GPS_BAUDRATE;
  // A zero rate is only logged: gps_intf_open then leaves the line's speed alone and reading goes
  // on.
  if (baud == 0) syslogx(GPS_LOG_PORT, "gps_task() init gps serial baudrate impossible: baudrate zero");
  gps_stream_t* s = gps_intf_open(baud);
  // A failure here ends the task; only a stream that was open once is reopened further down.
  if (s == nullptr) return 0;
  // One byte more than the longest sentence, for the terminator. len is reset as soon as it
  // reaches NMEA_SENTENCE_MAX, so sentence[len] stays inside the buffer.
  char sentence[NMEA_SENTENCE_MAX + 1];
  int len = 0;
  for (;;) {
    const int c = stream_getc(s);
    if (c == NO_CHAR) {
      (void)taskDelay(0);  // the shutdown's delete takes effect here
      continue;
    }
    if (c == READ_END) {
      // What arrived before the break is still parsed, then len is cleared so that the new stream
      // starts with an empty sentence.
      sentence[len] = '\0';
      handle_sentence(sentence, len);
      len = 0;
      gps_intf_close(s);
      s = nullptr;
      // A device that keeps failing is not hammered: at most one open per GPS_REOPEN_MS.
      while (s == nullptr) {
        (void)taskDelay(GPS_REOPEN_MS * sysClkRateGet() / 1000);
        s = gps_intf_open(baud);
      }
      continue;
    }
    if (c == '\n') {
      if (len > 0 && sentence[len - 1] == '\r') --len;
      sentence[len] = '\0';
      handle_sentence(sentence, len);
      len = 0;
    } else if (c == '\0') {
      sentence[len] = '\0';
      SYSLOGX_LIMITED(GPS_LOG_PORT, "gps_task() received NULL Byte, dumping sentence '%s'", sentence);
      len = 0;
    } else {
      sentence[len++] = static_cast<char>(c);
      if (len == NMEA_SENTENCE_MAX) {
        // An overlong line is parsed in pieces; the characters after the cut start a new sentence.
        sentence[len] = '\0';
        handle_sentence(sentence, len);
        len = 0;
      }
    }
  }
}

long gps_task_output(long, long, long, long, long, long, long, long, long, long) {
  for (;;) {
    (void)taskDelay(GPS_PUBLISH_MS * sysClkRateGet() / 1000);
    gps_publish();
  }
}
}  // namespace

// The caller owns the stream and ends it with gps_intf_close. Failed line settings are logged and
// the stream is still returned; nullptr means that no descriptor is left open.
gps_stream_t* gps_intf_open(uint32_t baud) {
  const int fd = tty_open(GPS_DEVICE, O_RDONLY);
  if (fd < 0) {
    SYSLOGX_LIMITED(GPS_LOG_PORT, "gps_intf_open() Can not open gps stream.");
    return nullptr;
  }
  // Sentences are assembled here, so the line is read raw: no driver line editing in between.
  if (tty_ioctl(fd, FIOOPTIONS, OPT_RAW) != 0)
    SYSLOGX_LIMITED(GPS_LOG_PORT, "gps_intf_open() could not set OPT_LINE: errno %s", errno_text(errno));
  // A rate of 0 would hang the line up: the speed stays as the line has it.
  if (baud != 0 && tty_ioctl(fd, FIOBAUDRATE, static_cast<intptr_t>(baud)) != 0)
    SYSLOGX_LIMITED(GPS_LOG_PORT, "gps_intf_open() could not set baudrate: errno %s, %d", errno_text(errno),
                    static_cast<int>(baud));
  auto* s = new (std::nothrow) gps_stream_t{};
  if (s == nullptr) {
    (void)tty_close(fd);
    SYSLOGX_LIMITED(GPS_LOG_PORT, "gps_intf_open() Failed to fopen '%s'", GPS_DEVICE);
    return nullptr;
  }
  s->fd = fd;
  SYSLOGX_LIMITED(GPS_LOG_PORT_OK, "gps_intf_open() fOpened '%s' for gps at %dbaud", GPS_DEVICE,
                  static_cast<int>(baud));
  return s;
}

void gps_intf_close(gps_stream_t* s) {
  if (s == nullptr) return;
  (void)tty_close(s->fd);
  delete s;
}

void gps_publish() {
  if (nmea_info.mutex == nullptr) return;
  (void)semTake(nmea_info.mutex, WAIT_FOREVER);
  nmea_info_t& i = nmea_info;
  // A tv_sec of -1 means that no silence is being timed. The reset below sets it again, so one
  // silence is logged once.
  if (i.last_rx.tv_sec != -1) {
    timespec now{};
    (void)plat_clock_gettime(CLOCK_MONOTONIC, &now);
    // A negative nanosecond difference is absorbed by the seconds: from 10.9 s to 12.1 s is
    // 2000000000 - 800000000 = 1200000000 ns.
    const int64_t age = (now.tv_sec - i.last_rx.tv_sec) * 1000000000LL + (now.tv_nsec - i.last_rx.tv_nsec);
    if (age > GPS_SILENCE_NS) {
      i.smask = 0;
      i.sig = 0;
      i.fix = 1;
      i.PDOP = i.HDOP = i.VDOP = 100.0;
      i.satinuse = 0;
      // Only the in-use marks go; id, elevation, azimuth and strength keep their last values.
      for (nmea_sat_t& s : i.sat) s.in_use = 0;
      i.last_rx.tv_sec = -1;
      i.last_rx.tv_nsec = 0;
      syslogx(GPS_LOG_INFO_DEBUG, "gps_task_output() gps data on serial timeouted");
    }
  }
  gps_smask = i.smask;
  gps_sig = i.sig;
  gps_fix = i.fix;
  gps_PDOP = static_cast<float>(i.PDOP);
  gps_HDOP = static_cast<float>(i.HDOP);
  gps_VDOP = static_cast<float>(i.VDOP);
  for (int k = 0; k < GPS_SAT_SLOTS; ++k) {
    gps_info_satid[k] = i.sat[k].id;
    gps_info_satinuse[k] = i.sat[k].in_use;
    gps_info_satelevation[k] = i.sat[k].elevation;
    gps_info_satazimuth[k] = i.sat[k].azimuth;
    gps_info_satsigstrength[k] = i.sat[k].sig;
  }
  (void)semGive(nmea_info.mutex);
}

int gps_init() {
  gps_nmea_data_reset(&nmea_info);
  nmea_info.smask = 0;
  nmea_info.last_rx = {-1, 0};
  if (!pinConfig_getRS232GPSEnabled()) {
    syslogx(GPS_LOG_INFO, "GPS not configured, no GPS");
    return 0;
  }
  // The mutex has to exist before the tasks start, as handle_sentence takes it without a check. A
  // second call keeps the one already there.
  if (nmea_info.mutex == nullptr) nmea_info.mutex = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
  if (nmea_info.mutex == nullptr) {
    syslogx(GPS_LOG_ERR, "gps_init(): gps semaphore not created");
    return -1;
  }
  if (taskSpawn(GPS_TASK_NAME, GPS_TASK_PRIORITY, VX_FP_TASK, GPS_TASK_STACK, gps_task) == TASK_ID_ERROR) {
    syslogx(GPS_LOG_ERR, "gpsi_init(): task create gps_task failed");
    return -1;
  }
  if (taskSpawn(GPS_TASK_OUT_NAME, GPS_TASK_PRIORITY, VX_FP_TASK, GPS_TASK_OUT_STACK, gps_task_output) ==
      TASK_ID_ERROR) {
    syslogx(GPS_LOG_ERR, "gpsi_init(): task create gps_task_output failed");
    return -1;
  }
  return 0;
}
