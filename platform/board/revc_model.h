// Register model of the FPGA revolution input core: four channels of configuration and timing kept as written and a measurement register fed by a stimulus.
#pragma once

#include <cstdint>

constexpr uint64_t REVC_MODEL_BASE = 0x4000A000;
constexpr uint32_t REVC_MODEL_SIZE = 0x1000;
constexpr uint32_t REVC_MODEL_ID = 0x52657643; // "RevC"
// Version 1.04.1B of healthy sources (hash 0x5A5).
constexpr uint32_t REVC_MODEL_VERSION = (1u << 28) | (4u << 20) | (0x1Bu << 12) | 0x5A5u;
constexpr int REVC_MODEL_CHANNELS = 4;
constexpr double REVC_MODEL_TICKS_PER_S = 50e6;
constexpr uint32_t REVC_MODEL_SUM_MAX = 0xFFFFFF;

// revc_model_attach → 0, or -1 when the window cannot be had; attaching again is a no-op.
int revc_model_attach();

// ---- test interface -------------------------------------------------------
void revc_model_set_id(uint32_t id);
void revc_model_set_version(uint32_t version);
// A signal of hz on channel ch, measured over up to `periods` periods (1..255) per window: the
// period in whole ticks, and as many periods as the 24-bit sum holds. No signal (hz <= 0 or NaN),
// a period beyond the channel's programmed Tmax or a disabled core reads count 0.
void revc_model_set_frequency(int ch, double hz, int periods = 4);
// The measurement register's fields as given: count (0..255) and sum (24 bits); count 0 still
// while the core is disabled.
void revc_model_set_raw(int ch, uint32_t count, uint32_t sum);
// The registers of channel ch as the driver left them: configuration, first and second timing word.
struct RevcChannel {
  uint32_t config, timing1, timing2;
};
RevcChannel revc_model_channel(int ch);
// Preloads the configuration and timing words of channel ch (a board left configured by a predecessor).
void revc_model_preload(int ch, RevcChannel regs);
uint32_t revc_model_control();
// Back to reset: healthy identifier and version, control 0, every register 0, no signal.
void revc_model_reset();
