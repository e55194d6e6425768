// Logical digital inputs and outputs over the GPIO driver: the pin tables, the pin set-up of start-up, the binary input copy.
#include "dio.h"

#include <atomic>
#include <new>

#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;

// GPIO pin of each logical input and output.
constexpr uint8_t IN_PIN[DIO_INPUTS] = {72, 60, 60, 18, 61, 62, 63, 64, 65, 74, 78, 79, 80, 81};
constexpr uint8_t OUT_PIN[DIO_OUTPUTS] = {57, 76, 77, 9, DIO_NO_PIN, 66, 67, 68, 69, 70, 73, 54};
static_assert(sizeof IN_PIN == DIO_INPUTS && sizeof OUT_PIN == DIO_OUTPUTS);

// Pins set up at start-up, in this order. Pin 18 (telemetry radio status) and pin 54 (output 11)
// keep the direction they have after reset.
constexpr uint8_t INI_OUT_PINS[] = {76, 9, 77, 57, 66, 67, 68, 69, 70, 73};
constexpr uint8_t INI_IN_PINS[] = {72, 61, 62, 63, 64, 65, 74, 60, 78, 79, 80, 81};

uint8_t* const BIN_VARS[DIO_BINARY_INPUTS] = {&B_rev1, &B_rev2, &B_rev3, &B_rev4};
static_assert(DIO_IN_BIN1 + DIO_BINARY_INPUTS == DIO_INPUTS);

// Made once at start-up, read by every raster afterwards.
std::atomic<XGpioPs_Config*> g_config{nullptr};
std::atomic<XGpioPs*> g_instance{nullptr};
}  // namespace

XGpioPs_Config* gpioConfig_ini(uint16_t device_id, uint64_t base) {
  if (g_config.load()) {
    syslogx(PRIO_ERROR, "gpioConfig_ini: gpioConfigPtr already exists");
    return nullptr;
  }
  auto* cfg = new (std::nothrow) XGpioPs_Config{device_id, base};
  if (!cfg) {
    syslogx(PRIO_ERROR, "gpioConfig_ini: malloc of gpio config failed");
    return nullptr;
  }
  g_config.store(cfg);
  return cfg;
}

XGpioPs_Config* gpioConfigPtr_Get() {
  XGpioPs_Config* cfg = g_config.load();
  if (!cfg) SYSLOGX_LIMITED(PRIO_ERROR, "gpioConfigPtr_Get: invalid config ptr");
  return cfg;
}

XGpioPs* gpioInstancePtr_Get() {
  XGpioPs* inst = g_instance.load();
  if (!inst) SYSLOGX_LIMITED(PRIO_ERROR, "gpioInstancePtr_Get: invalid instance ptr");
  return inst;
}

bool gpio_ini() {
  XGpioPs_Config* cfg = gpioConfig_ini(GPIO_DEVICE_ID, GPIO_BASE);
  if (!cfg) return false;
  auto* inst = new (std::nothrow) XGpioPs{};
  if (!inst) {
    syslogx(PRIO_ERROR, "gpio_ini: instance ptr invalid");
    return false;
  }
  if (XGpioPs_CfgInitialize(inst, cfg, cfg->BaseAddr) != 0) {
    delete inst;
    return false;
  }
  // Written 0 before it is driven, so that no supply switches on for an instant.
  for (uint8_t pin : INI_OUT_PINS) {
    XGpioPs_WritePin(inst, pin, 0);
    XGpioPs_SetDirectionPin(inst, pin, 1);
    XGpioPs_SetOutputEnablePin(inst, pin, 1);
  }
  for (uint8_t pin : INI_IN_PINS) XGpioPs_SetDirectionPin(inst, pin, 0);
  g_instance.store(inst);
  return true;
}

uint8_t digital_ioIn(uint32_t input) {
  if (input >= DIO_INPUTS) {
    SYSLOGX_LIMITED(PRIO_ERROR, "digital_ioIn(): call to unknown channel");
    return 0;
  }
  // DATA_RO: the level on the pin (DATA would give the output latch).
  return static_cast<uint8_t>(XGpioPs_ReadPin2(gpioInstancePtr_Get(), IN_PIN[input]));
}

void digital_ioOut(uint32_t output, uint32_t level) {
  if (output >= DIO_OUTPUTS) {
    SYSLOGX_LIMITED(PRIO_ERROR, "digital_ioOut(): call to unknown channel %d", static_cast<int>(output));
    return;
  }
  if (OUT_PIN[output] == DIO_NO_PIN) return;
  XGpioPs_WritePin(gpioInstancePtr_Get(), OUT_PIN[output], level & 1u);
}

void rev_in_vkt_100ms() {
  for (uint32_t i = 0; i < DIO_BINARY_INPUTS; i++) *BIN_VARS[i] = digital_ioIn(DIO_IN_BIN1 + i);
}

void gpio_test_reset() {
  delete g_instance.exchange(nullptr);
  delete g_config.exchange(nullptr);
}
