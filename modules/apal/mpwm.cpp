// PWM core driver. Outputs are set by the virtual-channel raster task after start-up has checked the core, so the
// period memory has one writer at a time; entries are atomics only so that tests may read them from another task.
#include "mpwm.h"

#include <atomic>
#include <cmath>

#include "apal_config.h"
#include "board.h"
#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;
constexpr uint32_t MPWM_CORES = 1;
constexpr float INIT_DUTY = 0.0f, INIT_FREQ = 1000.0f;

std::atomic<uint32_t> mpwm_buffer[MPWM_CHANNELS];

uint32_t reg(uint32_t off) { return board_read32(MPWM_BASE + off); }
void put(uint32_t off, uint32_t v) { board_write32(MPWM_BASE + off, v); }
}  // namespace

ipcore_id_t mpwm_getID() { return reg(MPWM_R_ID); }
ipcore_version_t mpwm_getVersion() { return reg(MPWM_R_VERSION); }

bool mpwm_Init() {
  ipcore_id_t id = mpwm_getID();
  if (!fpga_IPCoreCompatibilityCheck(id, MPWM_ID, mpwm_getVersion(), MPWM_VERSION_ENTRY)) {
    syslogx(PRIO_ERROR, "mpwm_Init: Wrong MPWM module");
    return false;
  }
  put(MPWM_R_CONTROL, 0);
  for (auto& p : mpwm_buffer) p.store(MPWM_PERIOD_AT_RESET, std::memory_order_relaxed);
  return true;
}

void mpwm_Enable() { put(MPWM_R_CONTROL, reg(MPWM_R_CONTROL) | MPWM_CONTROL_ENABLE); }

void mpwm_WritePwmChannel(uint32_t core, uint32_t channel, uint32_t high, uint32_t period) {
  if (core >= MPWM_CORES) {
    SYSLOGX_LIMITED(PRIO_ERROR, "mpwm_WritePwmChannelAtomic(): Invalid ipcore %u (>= %u)!", core, MPWM_CORES);
    return;
  }
  if (channel >= MPWM_CHANNELS) {
    SYSLOGX_LIMITED(PRIO_ERROR, "mpwm_WritePwmChannelAtomic(): Invalid channel value for ipcore %u: %u (>= %u)!",
                    core, channel, MPWM_CHANNELS);
    return;
  }
  // The core compares each register as it is written: a high time above the period it holds
  // would be a full-on pulse for the rest of that period.
  if (high > mpwm_buffer[channel].load(std::memory_order_relaxed)) {
    put(MPWM_R_PERIOD + 4 * channel, period);
    put(MPWM_R_HIGH + 4 * channel, high);
  } else {
    put(MPWM_R_HIGH + 4 * channel, high);
    put(MPWM_R_PERIOD + 4 * channel, period);
  }
  mpwm_buffer[channel].store(period, std::memory_order_relaxed);
}

// Single precision throughout, as the core's tick counts were specified with it.
void mpwm_PwmOutDirect(uint32_t core, uint32_t channel, uint32_t invert, float duty, float freq) {
  float f = std::fabs(freq);
  if (std::isnan(f)) {
    f = MPWM_FREQ_MAX;
    duty = 0.0f;
  } else if (f < MPWM_FREQ_MIN) {
    f = MPWM_FREQ_MIN;
  } else if (f > MPWM_FREQ_MAX) {
    f = MPWM_FREQ_MAX;
  }
  float d = std::isnan(duty) ? 0.0f : std::fmin(std::fmax(duty, 0.0f), 100.0f);
  float m = d / 100.0f;
  if (invert) m = 1.0f - m;
  const float ticks = static_cast<float>(MPWM_TICKS_PER_S) / f; // 17 .. 2^24: fits
  mpwm_WritePwmChannel(core, channel, static_cast<uint32_t>(ticks * m), static_cast<uint32_t>(ticks));
}

void mpwm_PwmOutWriteDutyFreq(uint32_t channel, float duty, float freq) {
  mpwm_PwmOutDirect(0, channel, 1, duty, freq);
}

bool mpwm_PwmOutSetTdiag(uint32_t channel, float seconds) {
  if (channel >= MPWM_CHANNELS) {
    SYSLOGX_LIMITED(PRIO_ERROR, "mpwm_PwmOutSetTdiag(): Invalid channel value: %u (>= %u)!", channel,
                    MPWM_CHANNELS);
    return false;
  }
  const float t = seconds * static_cast<float>(MPWM_TICKS_PER_S);
  uint32_t ticks = 0; // below 0 and NaN
  if (t >= static_cast<float>(MPWM_TDIAG_MAX)) ticks = MPWM_TDIAG_MAX;
  else if (t > 0.0f) ticks = static_cast<uint32_t>(t);
  put(MPWM_R_TDIAG + 4 * channel, ticks);
  return true;
}

uint32_t mpwm_PwmOutGetTLvl() { return reg(MPWM_R_TLVL); }
uint32_t mpwm_PwmOutGetTPok() { return reg(MPWM_R_TPOK); }

uint32_t mpwm_period_memory(uint32_t channel) {
  return channel < MPWM_CHANNELS ? mpwm_buffer[channel].load(std::memory_order_relaxed) : 0;
}

bool PwmOut_Init() {
  if (!mpwm_Init()) {
    syslogx(PRIO_ERROR, "mpwm_Init(): Init failed");
    return false;
  }
  for (uint32_t k = 0; k < PWM_LS_OUTPUTS; k++) PwmOut_Set(k, INIT_DUTY, INIT_FREQ);
  mpwm_Enable();
  return true;
}

void PwmOut_Set(uint32_t output, float duty, float freq) {
  if (output >= PWM_LS_OUTPUTS) {
    SYSLOGX_LIMITED(PRIO_ERROR, "PwmOut_Set(): Invalid Low-Side channel value: %u (>= %u)!", output,
                    PWM_LS_OUTPUTS);
    return;
  }
  mpwm_PwmOutWriteDutyFreq(output, duty, freq);
}
