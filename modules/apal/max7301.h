// The two port expanders that switch the sensor pull-ups: start-up configuration, single-port writes with read-back,
// a port image that skips writes that change nothing, and communication fault words.
#pragma once

#include <cstdint>

constexpr uint32_t MAX7301_DEVICES = 2;
constexpr uint32_t MAX7301_PORTS = 28;       // single-port registers 0x24..0x3F
constexpr uint8_t MAX7301_LEVEL_UNKNOWN = 2; // port image: not known to be on the chip
constexpr uint32_t MAX7301_INIT_ATTEMPTS = 5;

// Fault word bits.
constexpr uint32_t MAX7301_FAULT_RETRIED = 1u << 0;  // start-up needed more than one attempt
constexpr uint32_t MAX7301_FAULT_SPI = 1u << 16;     // last transfer failed
constexpr uint32_t MAX7301_FAULT_INIT = 1u << 21;    // start-up configuration failed
constexpr uint32_t MAX7301_FAULT_READBACK = 1u << 22; // last read-back differed

// max7301_Init: configures both expanders, up to 5 attempts one tick apart; always true (failures
// are in the fault words and the log).
[[nodiscard]] bool max7301_Init();
// max7301_reInit: after the supply returned: both port images unknown, both expanders configured
// again with up to `attempts` attempts each, one tick apart. → true when both took their configuration.
[[nodiscard]] bool max7301_reInit(uint32_t attempts);
// max7301_Digital_Write → true when the port has (or already had) the level (1 high, else low).
[[nodiscard]] bool max7301_Digital_Write(uint32_t dev, uint32_t port, uint32_t level);
// max7301_spiWrite → true when the write went out and its read-back matched (or could not be made).
[[nodiscard]] bool max7301_spiWrite(uint32_t dev, uint8_t cmd, uint8_t data);
// max7301_spiRead → true and the register's value for the read command rcmd.
[[nodiscard]] bool max7301_spiRead(uint32_t dev, uint8_t rcmd, uint8_t* result);
// max7301_writeToRead → false for a command that already reads (bit 7 set).
[[nodiscard]] bool max7301_writeToRead(uint8_t cmd, uint8_t* result);
// max7301_getComFaults → the fault word of dev (0 and logged for an invalid one).
uint32_t max7301_getComFaults(uint32_t dev);
// The port image entry (0, 1 or MAX7301_LEVEL_UNKNOWN; unknown for an invalid dev or port).
uint8_t max7301_image(uint32_t dev, uint32_t port);
