// The platform watchdog of this process, reached through the application manager's calls.
#pragma once

#include <cstdint>

// wdogapp_Feed / wdogapp_Starve / wdogapp_EnterShutDown → the kernel's result
// (-1 when the call failed). pattern names the caller to the watchdog.
long wdogapp_Feed(uint32_t* pattern);
long wdogapp_Starve(uint32_t* pattern);
long wdogapp_EnterShutDown(uint32_t* pattern);
