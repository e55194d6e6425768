// The recording's flags that are not measurement channels (the others are signal-page rows).
#include "meas_app_flags.h"

std::atomic<uint8_t> powerdown{0};
std::atomic<uint8_t> datatimeout{0};
