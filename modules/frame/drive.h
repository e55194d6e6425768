// Drive availability and the USB controller's reset lines, as the kernel side reports and drives them.
#pragma once

// USB reset kinds.
enum usbmon_kind_t : int { USBMON_RESET_LINE = 1, USBMON_REGISTER_RESET = 2 };

// driveAvailable → 0 when the named drive (e.g. "cfg:") is available, -1 otherwise.
[[nodiscard]] int driveAvailable(const char* name);
// usbMon_resetRequest → the kernel's result: sets the reset of the given kind to state.
long usbMon_resetRequest(int kind, int state);
