// Register access of the board: one accessor by physical address over the register models.
#pragma once

#include <cstdint>

// board_read32 / board_write32: a 32-bit register at a physical address. An
// address that no core answers reads 0 and counts a bus fault.
uint32_t board_read32(uint64_t phys);
void board_write32(uint64_t phys, uint32_t value);
uint64_t board_bus_faults();

// A register model of one core or processor block: offsets within its window.
class BoardModel {
public:
  virtual ~BoardModel() = default;
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
};

constexpr int BOARD_MODELS_MAX = 32;
// board_attach → 0, or -1 (window overlaps another, table full, bad size). The
// board keeps the model for the life of the process.
int board_attach(uint64_t base, uint32_t size, BoardModel* model);
// board_model_at → the model whose window holds phys, or nullptr.
BoardModel* board_model_at(uint64_t phys);
