// Processor-side register models of the simulated board: the ARM global timer, the PLL block and (gpio_model.h) the GPIO block.
#pragma once

#include <cstdint>

// Physical addresses and sizes of the processing system's blocks that the models answer.
constexpr uint64_t BOARD_GTIMER_BASE = 0xF8F00200;
constexpr uint32_t BOARD_GTIMER_SIZE = 0x20;
constexpr uint32_t GTIMER_COUNTER_LO = 0x00;
constexpr uint32_t GTIMER_COUNTER_HI = 0x04;
constexpr uint32_t GTIMER_CONTROL = 0x08;

constexpr uint64_t BOARD_PLL_BASE = 0xF8000100; // ARM, DDR and IO PLL control, PLL status
constexpr uint32_t BOARD_PLL_SIZE = 0x10;
constexpr uint32_t PLL_ARM_CTRL = 0x00;
constexpr uint32_t PLL_STATUS = 0x0C;
constexpr uint32_t PLL_FDIV_SHIFT = 12;
constexpr uint32_t PLL_FDIV_MASK = 0x7Fu << PLL_FDIV_SHIFT;
constexpr uint32_t PLL_ARM_FDIV_866MHZ = 52; // 33.33 MHz x 52, processor at half of that

// The global timer counts at half the processor clock: 2^30 / 2477865750 counts per ns.
constexpr uint64_t GTIMER_NS_FACTOR = 2477865750u;
constexpr int GTIMER_NS_SHIFT = 30;

// board_ps_attach → 0, or -1 when a window cannot be attached; attaching again is a no-op.
int board_ps_attach();

// ---- test interface -------------------------------------------------------
// Sets the ARM PLL's feedback divider as the boot firmware would have programmed it.
void board_ps_set_arm_fdiv(uint32_t fdiv);
