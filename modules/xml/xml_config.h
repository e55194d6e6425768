// Sizes of the XML readers, in one place.
#pragma once

#include <cstddef>

// The process-wide message buffer every XML failure is formatted into.
constexpr size_t XML_MSG_LEN = 254;
// Attribute names and value-table texts: this many characters plus the NUL.
constexpr size_t XML_NAME_MAX = 255;

static_assert(XML_MSG_LEN == 254, "thrown texts keep the length callers copy");
static_assert(XML_NAME_MAX + 1 == 256, "names fit a 256-byte field");
