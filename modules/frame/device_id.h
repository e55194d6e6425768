// Device identity read once at start-up from the device-information store: part and serial number.
#pragma once

#include <cstdint>

#include "seram_layout.h"

constexpr int DEVICE_ID_TEXT_LEN = 16;

// partnum, serialnum_ascii (the texts) and serialnum ("#dddd" as a number, else -1)
// live in the signal page.
static_assert(sizeof(partnum) == DEVICE_ID_TEXT_LEN && sizeof(serialnum_ascii) == DEVICE_ID_TEXT_LEN);

// device_id_read: reads both texts (the store must be set up), logs them and sets serialnum.
void device_id_read();
// device_id_serial_number → the four digits of "#dddd" as a number, or -1.
int16_t device_id_serial_number(const char* text, int len);
