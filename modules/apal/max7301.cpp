// Port expander driver over the SPI layer. The image and fault words are plain atomics: the callers (start-up, the power
// supervision, the wiring diagnosis) are serialised on the bus by the SPI layer's mutex, not here.
#include "max7301.h"

#include <atomic>

#include "rtos.h"
#include "spi.h"
#include "syslog.h"

namespace {
// Configuration (max7301_Init, max7301_reInit) and port switching (max7301_Digital_Write) both
// write registers through max7301_spiWrite, which checks each write by reading the register back
// with max7301_spiRead. All bus traffic passes through transfer, which keeps the SPI fault bit
// current. The port image takes a level only after a successful write and falls back to unknown
// after a failed one or a configuration, so a skipped write rests on a level that was written
// before.
constexpr syslog_priority_t PRIO_ERROR = 147, PRIO_WARNING = 148;
constexpr uint32_t SETTING = 0, FRAMES = 2;
constexpr uint8_t READ_BIT = 0x80, R_CONFIG = 0x04, CONFIG_NORMAL = 1, R_PORT_CONFIG_FIRST = 0x09,
                  R_PORT_CONFIG_LAST = 0x0F, PORTS_OUTPUT = 0x55, R_PORT_FIRST = 0x24;
static_assert(R_PORT_FIRST + MAX7301_PORTS - 1 == 0x3F, "ports end at the last single-port register");

constexpr spi_device_t Max7301_Config[MAX7301_DEVICES] = {spi_device(SPI_DRIVER_AXI, 0, 0),
                                                         spi_device(SPI_DRIVER_AXI, 0, 1)};

// Port image, held as level + 1 so that the zero of a fresh process reads as unknown.
std::atomic<uint8_t> Max7301_Buffer[MAX7301_DEVICES][32];
// Stored 0, 1 and 2 read as unknown, low and high.
uint8_t image_get(uint32_t dev, uint32_t port) {
  uint8_t v = Max7301_Buffer[dev][port].load();
  return v == 0 ? MAX7301_LEVEL_UNKNOWN : static_cast<uint8_t>(v - 1);
}
void image_set(uint32_t dev, uint32_t port, uint8_t level) {
  Max7301_Buffer[dev][port].store(level == MAX7301_LEVEL_UNKNOWN ? 0 : static_cast<uint8_t>(level + 1));
}
std::atomic<uint32_t> max7301_ComFaults[MAX7301_DEVICES];

void set_fault(uint32_t dev, uint32_t bit, bool on) {
  if (on) max7301_ComFaults[dev].fetch_or(bit);
  else max7301_ComFaults[dev].fetch_and(~bit);
}

// The SPI bit follows the latest transfer only, so a later success clears an earlier failure.
bool transfer(uint32_t dev, uint8_t a, uint8_t b, uint8_t* rx) {
  const uint8_t tx[FRAMES] = {a, b};
  bool ok = spi_IOWriteRead(Max7301_Config[dev], SETTING, tx, rx, FRAMES);
  set_fault(dev, MAX7301_FAULT_SPI, !ok);
  return ok;
}

void image_unknown(uint32_t dev) {
  for (auto& p : Max7301_Buffer[dev]) p.store(0);
}

// One configuration attempt: ports as outputs, then normal operation; stops at the first failing write.
bool configure(uint32_t dev) {
  for (uint8_t r = R_PORT_CONFIG_FIRST; r <= R_PORT_CONFIG_LAST; r++)
    if (!max7301_spiWrite(dev, r, PORTS_OUTPUT)) return false;
  // Reached only when all seven port configuration writes succeeded, so normal operation is not
  // requested with a port register unwritten.
  return max7301_spiWrite(dev, R_CONFIG, CONFIG_NORMAL);
}

bool init_device(uint32_t dev, uint32_t attempts) {
  // The only place that clears the INIT and RETRIED bits; they otherwise stay until the next
  // configuration.
  max7301_ComFaults[dev].store(0);
  uint32_t n = 0;
  bool ok = false;
  // The tick of delay falls between attempts, so 5 attempts wait at most 4 times. With attempts 0
  // nothing is written and the device counts as failed.
  while (!ok && n < attempts) {
    if (n > 0) (void)taskDelay(1);
    n++;
    ok = configure(dev);
  }
  if (!ok) {
    syslogx(PRIO_ERROR, "max7301_Init (Device = %u): failed to configure device!", dev);
    set_fault(dev, MAX7301_FAULT_INIT, true);
  } else if (n > 1) {
    syslogx(PRIO_WARNING, "max7301_Init (Device = %u): %i attempts were necessary to configure device; communication is unstable!",
            dev, static_cast<int>(n));
    set_fault(dev, MAX7301_FAULT_RETRIED, true);
  }
  // Forgotten after success too: configuration writes no port levels, so the next
  // max7301_Digital_Write of each port must reach the chip.
  image_unknown(dev);
  return ok;
}
}  // namespace

bool max7301_writeToRead(uint8_t cmd, uint8_t* result) {
  // The read command is the write command with bit 7 set: 0x24 becomes 0xA4.
  if (cmd & READ_BIT) return false;
  *result = cmd | READ_BIT;
  return true;
}

bool max7301_spiRead(uint32_t dev, uint8_t rcmd, uint8_t* result) {
  if (dev >= MAX7301_DEVICES) {
    syslogx(PRIO_ERROR, "max7301_spiRead (Device = %u): MAX7301 device index invalid (%u >= %u)", dev, dev,
            MAX7301_DEVICES);
    return false;
  }
  uint8_t rx[FRAMES] = {};
  // The chip answers a command in the following transfer, so the second one sends zeros just to
  // fetch the value, which arrives in the second byte. On failure result stays untouched.
  if (!transfer(dev, rcmd, 0, rx) || !transfer(dev, 0, 0, rx)) return false;
  *result = rx[1];
  return true;
}

bool max7301_spiWrite(uint32_t dev, uint8_t cmd, uint8_t data) {
  if (dev >= MAX7301_DEVICES) {
    syslogx(PRIO_ERROR, "max7301_spiWrite (Device = %u): MAX7301 device index invalid (%u >= %u)", dev, dev,
            MAX7301_DEVICES);
    return false;
  }
  uint8_t rx[FRAMES] = {};
  if (!transfer(dev, cmd, data, rx)) return false;
  uint8_t rcmd = 0, back = 0;
  // The write itself went out, so a read-back that cannot be made still counts as success; the
  // READBACK bit then keeps its earlier state.
  if (!max7301_writeToRead(cmd, &rcmd) || !max7301_spiRead(dev, rcmd, &back)) {
    syslogx(PRIO_ERROR, "max7301_spiWrite (Device = %u): could not perform read back check", dev);
    return true;
  }
  if (back == data) {
    set_fault(dev, MAX7301_FAULT_READBACK, false);
    return true;
  }
  syslogx(PRIO_ERROR,
          "max7301_spiWrite (Device = %u): data difference during read back check of command 0x%02X (expected 0x%02X, "
          "read 0x%02X)",
          dev, cmd, data, back);
  set_fault(dev, MAX7301_FAULT_READBACK, true);
  return false;
}

bool max7301_Init() {
  // A device that fails does not keep the next one from being configured.
  for (uint32_t dev = 0; dev < MAX7301_DEVICES; dev++) (void)init_device(dev, MAX7301_INIT_ATTEMPTS);
  return true;
}

bool max7301_reInit(uint32_t attempts) {
  // Both images are cleared before the first device is configured, because its retries can wait
  // several ticks and a write to the other device could meanwhile be skipped on an outdated level.
  for (uint32_t dev = 0; dev < MAX7301_DEVICES; dev++) image_unknown(dev);
  bool ok = true;
  // init_device stands left of &&, so the second device is configured even when the first failed.
  for (uint32_t dev = 0; dev < MAX7301_DEVICES; dev++) ok = init_device(dev, attempts) && ok;
  return ok;
}

bool max7301_Digital_Write(uint32_t dev, uint32_t port, uint32_t level) {
  if (dev >= MAX7301_DEVICES) {
    syslogx(PRIO_ERROR, "max7301_Digital_Write (Device = %u): MAX7301 device index invalid (%u >= %u)", dev, dev,
            MAX7301_DEVICES);
    return false;
  }
  if (port >= MAX7301_PORTS) {
    syslogx(PRIO_ERROR, "max7301_Digital_Write (Device = %u): Port invalid (%u >= %u)", dev, port, MAX7301_PORTS);
    return false;
  }
  // Any level but 1 is low: the image only ever holds 0, 1 or unknown.
  const uint8_t l = level == 1 ? 1 : 0;
  // Unknown is 2 and equals neither level, so such a port is always written.
  if (image_get(dev, port) == l) return true;
  // Port 0 is register 0x24, port 27 is 0x3F.
  if (max7301_spiWrite(dev, static_cast<uint8_t>(R_PORT_FIRST + port), l)) {
    image_set(dev, port, l);
    return true;
  }
  // After a failed write the chip may hold either level; unknown makes the next call write again,
  // even for the same level.
  image_set(dev, port, MAX7301_LEVEL_UNKNOWN);
  syslogx(PRIO_ERROR, "max7301_Digital_Write (Device = %u): write access failed", dev);
  return false;
}

uint32_t max7301_getComFaults(uint32_t dev) {
  if (dev >= MAX7301_DEVICES) {
    syslogx(PRIO_ERROR, "max7301_getComFaults (Device = %u): MAX7301 device index invalid (%u >= %u)", dev, dev,
            MAX7301_DEVICES);
    return 0;
  }
  // Reading leaves the bits set.
  return max7301_ComFaults[dev].load();
}

uint8_t max7301_image(uint32_t dev, uint32_t port) {
  return (dev < MAX7301_DEVICES && port < MAX7301_PORTS) ? image_get(dev, port) : MAX7301_LEVEL_UNKNOWN;
}
