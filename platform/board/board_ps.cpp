// ARM global timer and PLL control registers, driven by the platform clock so stepped runs repeat exactly.
#include "board_ps.h"

#include <atomic>
#include <mutex>

#include "board.h"
#include "clock.h"
#include "gpio_model.h"

namespace {

// Timer counts since the platform clock started, rounded up so that converting
// back with the processor's factor never falls below the clock's nanoseconds.
uint64_t gtimer_counts() {
  int64_t ns = plat_clock_now_ns();
  if (ns < 0) ns = 0;
  unsigned __int128 scaled = static_cast<unsigned __int128>(ns) << GTIMER_NS_SHIFT;
  return static_cast<uint64_t>((scaled + GTIMER_NS_FACTOR - 1) / GTIMER_NS_FACTOR);
}

class GlobalTimer : public BoardModel {
public:
  uint32_t read(uint32_t offset) override {
    switch (offset) {
      case GTIMER_COUNTER_LO: return static_cast<uint32_t>(gtimer_counts());
      case GTIMER_COUNTER_HI: return static_cast<uint32_t>(gtimer_counts() >> 32);
      case GTIMER_CONTROL: return 1; // enabled by the boot firmware, no prescaler
      default: return 0;
    }
  }
  // The counter belongs to the boot firmware; the application never writes it.
  void write(uint32_t, uint32_t) override {}
};

class PllBlock : public BoardModel {
public:
  std::atomic<uint32_t> arm_ctrl{PLL_ARM_FDIV_866MHZ << PLL_FDIV_SHIFT};
  uint32_t read(uint32_t offset) override {
    switch (offset) {
      case PLL_ARM_CTRL: return arm_ctrl.load();
      case PLL_STATUS: return 0x3F; // all PLLs locked and stable
      default: return 0;
    }
  }
  void write(uint32_t, uint32_t) override {}
};

GlobalTimer g_timer;
PllBlock g_pll;
std::once_flag g_once;
int g_attach_rc = 0;

}  // namespace

int board_ps_attach() {
  std::call_once(g_once, [] {
    if (board_attach(BOARD_GTIMER_BASE, BOARD_GTIMER_SIZE, &g_timer) != 0 ||
        board_attach(BOARD_PLL_BASE, BOARD_PLL_SIZE, &g_pll) != 0 || gpio_model_attach() != 0)
      g_attach_rc = -1;
  });
  return g_attach_rc;
}

void board_ps_set_arm_fdiv(uint32_t fdiv) {
  g_pll.arm_ctrl.store((fdiv << PLL_FDIV_SHIFT) & PLL_FDIV_MASK);
}
