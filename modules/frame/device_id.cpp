// Device identity of the unit, as the device-information store names it.
#include "device_id.h"

#include <cstring>

#include "nvramst.h"
#include "syslog.h"

int16_t device_id_serial_number(const char* text, int len) {
  if (len < 5 || text[0] != '#') return -1;
  int v = 0;
  for (int i = 1; i <= 4; i++) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  // Exactly "#" and four digits: anything after them makes it another kind of serial.
  if (len > 5 && text[5] != 0) return -1;
  return static_cast<int16_t>(v);
}

void device_id_read() {
  // The store writes all 16 bytes without a terminator: one more byte ends each text.
  char part[DEVICE_ID_TEXT_LEN + 1] = {}, serial[DEVICE_ID_TEXT_LEN + 1] = {};
  (void)nvramst_get_partNumber(part);
  (void)nvramst_get_serialNumber(serial);
  memcpy(partnum, part, DEVICE_ID_TEXT_LEN);
  memcpy(serialnum_ascii, serial, DEVICE_ID_TEXT_LEN);
  syslogx(150, "Device Partnumber: '%s', Serialnumber: '%s'", part, serial);
  serialnum = device_id_serial_number(serial, DEVICE_ID_TEXT_LEN);
}
