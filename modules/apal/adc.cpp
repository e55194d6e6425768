// Analog input core driver. Readers in several tasks share the last-value tables, the hold flag and the
// pull-up image: each entry is one word with its own atomic stores, so no lock is needed.
#include "adc.h"

#include <atomic>

#include "apal_config.h"
#include "board.h"
#include "max7301.h"
#include "power.h"
#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;

struct LastValues {
  std::atomic<int32_t> raw[MADC_CHANNELS] = {};
};
LastValues g_filtered, g_unfiltered, g_bypass;
std::atomic<uint8_t> g_hold{0};
std::atomic<uint32_t> g_pullup[PULLUP_BANKS] = {};

uint32_t reg(uint32_t off) { return board_read32(MADC_BASE + off); }

// One channel: read when the supply is good and no hold applies, else the last value.
float voltage(const char* who, uint32_t block, LastValues& last, uint16_t channel, bool honour_hold) {
  if (channel >= MADC_CHANNELS) {
    SYSLOGX_LIMITED(PRIO_ERROR, "%s: no such channel (%u >= %u)", who, static_cast<unsigned>(channel),
                    static_cast<unsigned>(MADC_CHANNELS));
    return 0.0f;
  }
  if (power_getPwrGood() && !(honour_hold && g_hold.load(std::memory_order_relaxed))) {
    // The high half of the register is unused and may carry anything.
    int32_t raw = static_cast<int16_t>(reg(block + 4u * channel) & 0xFFFFu);
    last.raw[channel].store(raw, std::memory_order_relaxed);
  }
  return static_cast<float>(last.raw[channel].load(std::memory_order_relaxed)) * MADC_VOLTS_PER_COUNT;
}
}  // namespace

ipcore_id_t adc_getID() { return reg(MADC_R_ID); }
ipcore_version_t adc_getVersion() { return reg(MADC_R_VERSION); }

void adc_enable(int on) {
  uint32_t c = reg(MADC_R_CONTROL);
  board_write32(MADC_BASE + MADC_R_CONTROL, on ? (c | MADC_CONTROL_ENABLE) : (c & ~MADC_CONTROL_ENABLE));
}

bool adc_reInit() {
  adc_enable(0);
  adc_enable(1);
  return true;
}

bool adc_init() {
  ipcore_id_t id = adc_getID();
  if (!fpga_IPCoreCompatibilityCheck(id, MADC_ID, adc_getVersion(), MADC_VERSION_ENTRY)) {
    syslogx(PRIO_ERROR, "adc_init: Wrong MADC module");
    return false;
  }
  return adc_reInit();
}

float adc_getVoltageTS(uint16_t channel) {
  return voltage("adc_getVoltageTS", MADC_R_FILTERED, g_filtered, channel, true);
}
float adc_getVoltageUnfilTS(uint16_t channel) {
  return voltage("adc_getVoltageUnfilTS", MADC_R_UNFILTERED, g_unfiltered, channel, true);
}
float adc_getVoltageBypassUnfilTS(uint16_t channel) {
  return voltage("adc_getVoltageBypassUnfilTS", MADC_R_UNFILTERED, g_bypass, channel, false);
}
void adc_setHold(uint8_t flag) { g_hold.store(flag, std::memory_order_relaxed); }

void adc_pullup_set(uint32_t bank, uint32_t port, uint32_t on) {
  if (bank < 1 || bank > PULLUP_BANKS) {
    syslogx(PRIO_ERROR, "adc_pullup_set(): no such bank %d", static_cast<int>(bank));
    return;
  }
  if (port >= PULLUP_PORTS) {
    syslogx(PRIO_ERROR, "adc_pullup_set(): no such channel %d (bank %d, req %d)!", static_cast<int>(port),
            static_cast<int>(bank), static_cast<int>(on));
    return;
  }
  uint32_t bit = 1u << port;
  if (on) g_pullup[bank - 1].fetch_or(bit);
  else g_pullup[bank - 1].fetch_and(~bit);
  // A pull-up is on while its expander port is driven low.
  uint32_t failed = 0;
  while (failed < PULLUP_WRITE_ATTEMPTS && !max7301_Digital_Write(bank - 1, port, on ? 0 : 1)) failed++;
  if (failed > 0)
    syslogx(PRIO_ERROR, "adc_pullup_set(): repeated setting of pullup %d times (channel %d, bank %d, req %d)!",
            static_cast<int>(failed), static_cast<int>(port), static_cast<int>(bank), static_cast<int>(on));
}

namespace {
void pullup_apply_image() {
  for (uint32_t n = 0; n < PULLUP_BANKS * PULLUP_PORTS; n++) {
    uint32_t bank = n / PULLUP_PORTS + 1, port = n % PULLUP_PORTS;
    adc_pullup_set(bank, port, (adc_pullup_image(bank) >> port) & 1u);
  }
}
}  // namespace

// After a supply loss the expanders have forgotten their configuration and their ports, so they
// are configured again before the image is written out. An expander left unconfigured stays shut
// down (every pull-up lost) until the next supply loss, so a task may retry as start-up does; a
// raster cannot wait for that and takes one attempt.
bool adc_pullup_reInit(uint32_t expander_attempts) {
  (void)max7301_reInit(expander_attempts);
  pullup_apply_image();
  return true;
}

// At start-up the expanders were configured just before, by the start-up chain.
bool adc_pullup_init() {
  for (auto& w : g_pullup) w.store(0);
  pullup_apply_image();
  return true;
}

uint32_t adc_pullup_image(uint32_t bank) { return (bank >= 1 && bank <= PULLUP_BANKS) ? g_pullup[bank - 1].load() : 0; }
