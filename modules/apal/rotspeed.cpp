// Revolution input core driver. Channels are configured by start-up; the 1 ms sampling task reads one measurement
// register per channel, which the core updates by itself.
#include "rotspeed.h"

#include <cmath>

#include "apal_config.h"
#include "board.h"
#include "syslog.h"

namespace {
// RotationalSpeed_Init enables the core and RotationalSpeed_InitChan sets a channel's fields;
// afterwards RotationalSpeed_GetSpeed needs a single register read per call. The measurement word
// holds a period count in its top byte and the ticks summed over those periods in the lower 24
// bits, so the frequency is the tick rate over their quotient. Configuration fields share
// registers, so they are changed under a mask, and values are limited or checked before they are
// shifted into place.
constexpr syslog_priority_t PRIO_ERROR = 147, PRIO_WARNING = 148;
constexpr uint32_t CFG_TH_SHIFT = 0, CFG_HY_SHIFT = 16, CFG_EDGE_SHIFT = 24, FILTER_MASK = 0x3F;
constexpr uint32_t ZMIN_SHIFT = 24, ZMIN_MAX = 0xFF, COUNT_SHIFT = 24;
constexpr uint64_t CORE_BASE[REVC_CORES] = {REVC_BASE};

uint32_t reg(uint64_t base, uint32_t off) { return board_read32(base + off); }
// The new bits are masked too, so an oversized value cannot spill into a neighbouring field. Read
// and write are separate accesses: two callers must not change the same register at once.
void rmw(uint64_t base, uint32_t off, uint32_t mask, uint32_t bits) {
  board_write32(base + off, (reg(base, off) & ~mask) | (bits & mask));
}

// A float limited to 0..max before it becomes unsigned (NaN 0).
uint32_t clamp_u(float v, uint32_t max) {
  // The negated test also catches NaN, whose conversion to an unsigned integer would be undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(max)) return max;
  return static_cast<uint32_t>(v);
}

// Seconds → ticks of a 24-bit field; a time the field cannot hold is held at its largest and logged.
uint32_t ticks_of(const char* what, float seconds, uint32_t channel) {
  // 0.5 s would be 25000000 ticks, above 16777215, so it is held at about 0.336 s. NaN fails the
  // comparison below and ends as 0 in clamp_u.
  const double t = static_cast<double>(seconds) * REVC_TICKS_PER_S;
  if (t > REVC_TICKS_MAX) {
    syslogx(PRIO_WARNING, "RotationalSpeed %s: %f of channel %i exceeds the core's %u ticks, set to %.3f s", what,
            static_cast<double>(seconds), static_cast<int>(channel), REVC_TICKS_MAX, REVC_TICKS_MAX / REVC_TICKS_PER_S);
    return REVC_TICKS_MAX;
  }
  return clamp_u(static_cast<float>(t), REVC_TICKS_MAX);
}

bool channel_exists(uint32_t channel) {
  if (channel < REVC_CHANNELS) return true;
  SYSLOGX_LIMITED(PRIO_ERROR, "RotationalSpeed channel no %i doesn't exist on this target!", static_cast<int>(channel));
  return false;
}
}  // namespace

uint64_t selectCore(uint32_t channel) {
  if (channel >= REVC_CHANNELS) {
    SYSLOGX_LIMITED(PRIO_ERROR, "RotationalSpeed selectCore called with unsupported channel number %d, max. supported: %d",
                    static_cast<int>(channel), static_cast<int>(REVC_CHANNELS));
    return 0;
  }
  // With the channel below REVC_CHANNELS the quotient is 0, which selects the first entry.
  return CORE_BASE[channel / REVC_CHANNELS];
}

ipcore_id_t RotationalSpeed_GetId() { return reg(REVC_BASE, REVC_R_ID); }
ipcore_version_t RotationalSpeed_GetVersion() { return reg(REVC_BASE, REVC_R_VERSION); }

bool RotationalSpeed_Init() {
  ipcore_id_t id = RotationalSpeed_GetId();
  // A core that fails the check is not enabled, as its control register is written only after a
  // match.
  if (!fpga_IPCoreCompatibilityCheck(id, REVC_ID, RotationalSpeed_GetVersion(), REVC_VERSION_ENTRY)) return false;
  board_write32(REVC_BASE + REVC_R_CONTROL, 1);
  return true;
}

void RotationalSpeed_InitChan(uint32_t channel, float zmin, float tmax, float tmin, uint32_t filter_th,
                              uint32_t filter_hy, uint32_t edge) {
  if (!channel_exists(channel)) return;
  const uint64_t b = selectCore(channel);
  // Configuration registers lie 4 bytes apart, timing registers 16: channel 2 uses offsets 8 and
  // 32 from the respective first register.
  const uint32_t cfg = REVC_R_CONFIG + 4 * channel, t1 = REVC_R_TIMING1 + 16 * channel,
                 t2 = REVC_R_TIMING2 + 16 * channel;
  rmw(b, cfg, 1u << CFG_EDGE_SHIFT, (edge & 1u) << CFG_EDGE_SHIFT);
  // Zmin is the top byte of the register whose lower 24 bits hold Tmin, so each write has to
  // preserve the other's part.
  rmw(b, t1, ZMIN_MAX << ZMIN_SHIFT, clamp_u(zmin, ZMIN_MAX) << ZMIN_SHIFT);
  rmw(b, t2, REVC_TICKS_MAX, ticks_of("Tmax", tmax, channel));
  // NaN fails both comparisons and is logged like any time out of range. A Tmin of 0.4 s passes
  // here but is then held at the 24-bit limit by ticks_of.
  if (tmin >= 0.0f && tmin <= REVC_TMIN_MAX_S)
    rmw(b, t1, REVC_TICKS_MAX, ticks_of("Tmin", tmin, channel));
  else
    syslogx(PRIO_ERROR, "RotationalSpeed Tmin: %f of channel %i out of range 0...0.5!", static_cast<double>(tmin),
            static_cast<int>(channel));
  // An excessive value is refused because the mask alone would alter it silently: 64 would become
  // 0.
  if (filter_th <= REVC_FILTER_MAX)
    rmw(b, cfg, FILTER_MASK << CFG_TH_SHIFT, filter_th << CFG_TH_SHIFT);
  else
    syslogx(PRIO_ERROR, "RotationalSpeed Filter_Th: %i of channel %i out of range 0...63!", static_cast<int>(filter_th),
            static_cast<int>(channel));
  if (filter_hy <= REVC_FILTER_MAX)
    rmw(b, cfg, FILTER_MASK << CFG_HY_SHIFT, filter_hy << CFG_HY_SHIFT);
  else
    syslogx(PRIO_ERROR, "RotationalSpeed Filter_Hy: %i of channel %i out of range 0...63!", static_cast<int>(filter_hy),
            static_cast<int>(channel));
}

float RotationalSpeed_GetSpeed(uint32_t channel) {
  if (!channel_exists(channel)) return 0.0f;
  const uint32_t m = reg(selectCore(channel), REVC_R_MEAS + 16 * channel);
  const uint32_t count = m >> COUNT_SHIFT, sum = m & REVC_TICKS_MAX;
  // No completed period means no frequency, and the test also keeps the division below from
  // dividing by zero.
  if (count == 0) return 0.0f;
  // A sum of 200000 ticks over 4 periods gives a mean of 50000, hence 1000 Hz.
  const uint32_t mean = sum / count; // whole ticks
  // A sum below its count (a wrapped sum) has no period: never an infinite frequency.
  if (mean == 0) return 0.0f;
  return static_cast<float>(REVC_TICKS_PER_S) / static_cast<float>(mean);
}

void RotationalSpeed_SetChanType(uint32_t, uint32_t) {}
