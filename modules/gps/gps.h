// The GPS receiver on the serial line "/tyCo/1": the reader task, the 100 ms publisher and their start.
#pragma once

#include <cstdint>

// The reader's buffered stream on the line.
struct gps_stream_t {
  int fd;
  int pos, len;
  char buf[256];
};

// gps_init: start-up step; resets the record and starts "r_gpsTask" and "r_gpsTaskOut".
// → 0, or -1 (logged) when the mutex or a task could not be made.
int gps_init();
// gps_intf_open → a stream on "/tyCo/1" read raw at baud (0: the speed is left as it is), or
// nullptr (logged). gps_intf_close frees it.
gps_stream_t* gps_intf_open(uint32_t baud);
void gps_intf_close(gps_stream_t* s);
// gps_publish: one 100 ms step of the publisher (the silence check and the copy to the signal
// page); the task calls it, tests may too.
void gps_publish();
