// SPI access layer: the driver chosen by the device identifier, the loopback driver and the FPGA SPI driver this board lacks.
#include "spi.h"

#include <cstring>

#include "apal_config.h"
#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;

void log_unknown(const char* who, spi_device_t dev) {
  syslogx(PRIO_ERROR, "%s(): unknown/unsupported driver for SPI device 0x%02x 0x%02x 0x%02x (0x%08x)", who,
          spi_driver_of(dev), spi_module_of(dev), spi_cs_of(dev), dev);
}
}  // namespace

bool SpiLoopback_Init() { return true; }

// Checks the count as the hardware drivers do, so a caller's fault cannot overrun its own buffers.
bool SpiLoopback_WriteReadByte(spi_device_t dev, const uint8_t* tx, uint8_t* rx, uint32_t count) {
  if (count == 0 || count > AXISPI_FRAMES_MAX) {
    syslogx(PRIO_ERROR, "SpiLoopback_WriteReadByte (Device = 0x%04x): Buffer size invalid (%u, 1..%u)", dev, count,
            AXISPI_FRAMES_MAX);
    return false;
  }
  if (!rx) return true;
  if (tx) memcpy(rx, tx, count);
  else memset(rx, 0, count);
  return true;
}

bool SpiFpga_Init() { return true; }

bool SpiFpga_WriteReadByte(spi_device_t dev) {
  syslogx(PRIO_ERROR, "SpiFpga_WriteReadByte (Device = 0x%04x): shall never be called", dev);
  return false;
}

bool spi_IOInit() {
  if (!SpiLoopback_Init()) return false;
  for (uint32_t m = 0; m < AXISPI_MODULES; m++)
    if (!AxiSpi_Init(m)) return false;
  return SpiFpga_Init();
}

bool spi_IOWriteRead(spi_device_t dev, uint32_t setting, const uint8_t* tx, uint8_t* rx, uint32_t count) {
  switch (spi_driver_of(dev)) {
    case SPI_DRIVER_LOOPBACK: return SpiLoopback_WriteReadByte(dev, tx, rx, count);
    case SPI_DRIVER_AXI: return AxiSpi_WriteReadByte(dev, setting, tx, rx, count);
    case SPI_DRIVER_FPGA: return SpiFpga_WriteReadByte(dev);
    default: log_unknown("Spi_IOWriteRead", dev); return false;
  }
}

bool spi_IOWriteRead16(spi_device_t dev, uint32_t setting, const uint16_t* tx, uint16_t* rx, uint32_t count) {
  if (spi_driver_of(dev) == SPI_DRIVER_AXI) return AxiSpi_WriteReadWord(dev, setting, tx, rx, count);
  log_unknown("Spi_IOWriteRead16", dev);
  return false;
}
