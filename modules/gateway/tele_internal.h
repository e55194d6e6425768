// What the telemetry's frame part and its JSON part share inside the component.
#pragma once

#include <mutex>

#include "meas_cfg.h"

namespace tele_internal {
// Guards tele_config and the frame builder: start and stop change them, "r_tele" and the JSON
// sender read them.
extern std::mutex g_lock;
// The working copy of the telemetry measurement's settings (active set); its channels are
// cleared at the stop, before the configuration that owns them is freed.
extern TeleInfo tele_config;
extern bool g_config_valid;
}  // namespace tele_internal

// tele_json_spawn: the JSON status sender and the modem-status receiver (once per process).
void tele_json_spawn();
