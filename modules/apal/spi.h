// SPI access layer: one full-duplex transfer of up to 16 frames to a device named by its identifier, through its driver.
#pragma once

#include <cstdint>

// Byte 0 the driver, byte 1 the module, byte 2 the chip select.
using spi_device_t = uint32_t;
enum spi_driver_t : uint8_t { SPI_DRIVER_LOOPBACK = 0, SPI_DRIVER_AXI = 1, SPI_DRIVER_FPGA = 2 };
constexpr spi_device_t spi_device(uint8_t driver, uint8_t module, uint8_t cs) {
  return static_cast<spi_device_t>(driver) | static_cast<spi_device_t>(module) << 8 | static_cast<spi_device_t>(cs) << 16;
}
constexpr uint8_t spi_driver_of(spi_device_t d) { return d & 0xFF; }
constexpr uint8_t spi_module_of(spi_device_t d) { return (d >> 8) & 0xFF; }
constexpr uint8_t spi_cs_of(spi_device_t d) { return (d >> 16) & 0xFF; }

// spi_IOInit → true when the loopback, AXI SPI and FPGA SPI drivers all started (in this order).
[[nodiscard]] bool spi_IOInit();
// spi_IOWriteRead → true when count (1..16) 8-bit frames went out and came back. tx nullptr sends
// zeros, rx nullptr discards. setting: 0 polarity 0 phase 0, 1 and 2 phase 1, 3 polarity 1 phase 1.
[[nodiscard]] bool spi_IOWriteRead(spi_device_t dev, uint32_t setting, const uint8_t* tx, uint8_t* rx, uint32_t count);
// spi_IOWriteRead16 → the same with 16-bit frames, AXI SPI devices only.
[[nodiscard]] bool spi_IOWriteRead16(spi_device_t dev, uint32_t setting, const uint16_t* tx, uint16_t* rx,
                                     uint32_t count);

// ---- drivers ------------------------------------------------------------------
[[nodiscard]] bool SpiLoopback_Init();
[[nodiscard]] bool SpiLoopback_WriteReadByte(spi_device_t dev, const uint8_t* tx, uint8_t* rx, uint32_t count);
[[nodiscard]] bool SpiFpga_Init();
[[nodiscard]] bool SpiFpga_WriteReadByte(spi_device_t dev);
// AxiSpi_Init → true when module m's core, mutex, completion semaphore, queue and interrupt task are set up.
[[nodiscard]] bool AxiSpi_Init(uint32_t module);
[[nodiscard]] bool AxiSpi_WriteReadByte(spi_device_t dev, uint32_t setting, const uint8_t* tx, uint8_t* rx,
                                        uint32_t count);
[[nodiscard]] bool AxiSpi_WriteReadWord(spi_device_t dev, uint32_t setting, const uint16_t* tx, uint16_t* rx,
                                        uint32_t count);
// AxiSpi_task: the interrupt task of module m (its entry; spawned by AxiSpi_Init).
long AxiSpi_task(long module, long, long, long, long, long, long, long, long, long);
