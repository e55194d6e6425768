// Models of the two port expanders on chip selects 0 and 1 of the SPI core, with their stimulus interface.
#pragma once

#include <cstdint>

constexpr int MAX7301_MODEL_CHIPS = 2;
constexpr int MAX7301_MODEL_PORTS = 28; // the single-port registers from the first switched port on
constexpr int MAX7301_MODEL_MODE = 0;   // clock polarity 0, phase 0

// max7301_model_attach: puts both expanders on their chip selects (again, after a test used them)
// and adds the "expander" query to board.sock.
void max7301_model_attach();
// max7301_model_set_supply: without supply both chips fall back to their power-on registers and
// neither answer nor take words; with it they start from those registers.
void max7301_model_set_supply(bool on);

// ---- test interface -------------------------------------------------------
// The supply dropped: both chips are back at their power-on registers (shut down, ports inputs).
void max7301_model_power_loss();
// → the level chip drives on port p (0..27), or -1 when the chip is shut down or the port is no output.
int max7301_model_port_level(int chip, int port);
// A register of a chip as the chip holds it (-1 outside 0..0x7F or chip).
int max7301_model_register(int chip, int reg);
// The next n register reads of chip answer with the value inverted.
void max7301_model_corrupt_reads(int chip, int n);
// Register writes the chip took since the process started.
uint64_t max7301_model_writes(int chip);
