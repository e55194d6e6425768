// Device identity read once at start-up from the device-information store: part and serial number.
#pragma once

#include <cstdint>

constexpr int DEVICE_ID_TEXT_LEN = 16;

extern char partnum[DEVICE_ID_TEXT_LEN];         // part number text (measurable)
extern char serialnum_ascii[DEVICE_ID_TEXT_LEN]; // serial number text (measurable)
extern int16_t serialnum;                         // "#dddd" as a number, else -1

// device_id_read: reads both texts (the store must be set up), logs them and sets serialnum.
void device_id_read();
// device_id_serial_number → the four digits of "#dddd" as a number, or -1.
int16_t device_id_serial_number(const char* text, int len);
