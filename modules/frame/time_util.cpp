// Processor and application time: the global timer read high-low-high, the start stamp and differences.
#include "time_util.h"

#include <atomic>
#include <cstdio>

#include "board.h"
#include "clock.h"
#include "syslog.h"

namespace {
// Register map of the processing system (fixed by the chip).
constexpr uint64_t GTIMER_COUNTER_LO_ADDR = 0xF8F00200;
constexpr uint64_t GTIMER_COUNTER_HI_ADDR = 0xF8F00204;
constexpr uint64_t ARM_PLL_CTRL_ADDR = 0xF8000100;
constexpr uint32_t PLL_FDIV_SHIFT = 12;
constexpr uint32_t PLL_FDIV_MASK = 0x7F;
constexpr uint32_t PLL_FDIV_866MHZ = 52;
// 866 MHz processor, timer at half of it: 2.3077 ns per count.
constexpr uint32_t NS_FACTOR_866MHZ = 2477865750u;
// The factor has 30 fractional bits: 2477865750 / 2^30 is about 2.3077.
constexpr int NS_SHIFT_866MHZ = 30;
// Any other PLL divider counts as a whole 3 ns per count, without a shift.
constexpr uint32_t NS_FACTOR_DEFAULT = 3;
constexpr int NS_SHIFT_DEFAULT = 0;
static_assert(NS_FACTOR_866MHZ == 0x93B13B16u);

// 0 until the first reading picks the factor; every reader picks the same one.
std::atomic<uint32_t> g_ns_factor{0};
std::atomic<int> g_ns_shift{0};

void pick_factor() {
  uint32_t fdiv = (board_read32(ARM_PLL_CTRL_ADDR) >> PLL_FDIV_SHIFT) & PLL_FDIV_MASK;
  bool fast = fdiv == PLL_FDIV_866MHZ;
  // The shift is stored before the factor, whose release store publishes both. In the other order
  // a reader could pair the new factor with the old shift.
  g_ns_shift.store(fast ? NS_SHIFT_866MHZ : NS_SHIFT_DEFAULT, std::memory_order_relaxed);
  g_ns_factor.store(fast ? NS_FACTOR_866MHZ : NS_FACTOR_DEFAULT, std::memory_order_release);
}

// The low word may roll over between the loads. With the high word first read as 1, the low word
// as 5 and the high word then as 2, the pair does not belong together and the loop repeats with 2.
// Without the second look the result would be 2^32 counts too small.
uint64_t read_counter() {
  uint32_t hi = board_read32(GTIMER_COUNTER_HI_ADDR);
  for (;;) {
    uint32_t lo = board_read32(GTIMER_COUNTER_LO_ADDR);
    uint32_t hi2 = board_read32(GTIMER_COUNTER_HI_ADDR);
    if (hi2 == hi) return (static_cast<uint64_t>(hi) << 32) | lo;
    hi = hi2;
  }
}

timespec g_start{};
std::atomic<bool> g_start_taken{false};
}  // namespace

uint64_t time_get_time_ns_u64() {
  if (g_ns_factor.load(std::memory_order_acquire) == 0) pick_factor();
  uint32_t factor = g_ns_factor.load(std::memory_order_acquire);
  int shift = g_ns_shift.load(std::memory_order_relaxed);
  // In 64 bits the product with the large factor would overflow after about 7.4 x 10^9 counts,
  // some 17 seconds. At 866 MHz, 1000 counts give 2307 ns.
  unsigned __int128 ns = static_cast<unsigned __int128>(read_counter()) * factor;
  return static_cast<uint64_t>(ns >> shift);
}

// The division is done in 64 bits before the cut, so this value wraps at 2^32 microseconds, after
// about 71 minutes; the millisecond value lasts about 49 days.
uint32_t time_get_time_us() { return static_cast<uint32_t>(time_get_time_ns_u64() / 1000u); }
uint32_t time_get_time_100us() { return static_cast<uint32_t>(time_get_time_ns_u64() / 100000u); }
uint32_t time_get_time_ms() { return static_cast<uint32_t>(time_get_time_ns_u64() / 1000000u); }

void time_util_ini() {
  if (plat_clock_gettime(CLOCK_MONOTONIC, &g_start) != 0) {
    g_start = timespec{};
    syslogx(147, "time_util_ini: could not get application start time");
  }
  // Taken even after a failure: later readings count from 0 rather than refuse.
  g_start_taken.store(true, std::memory_order_release);
}

void clock_appltime(timespec* out) {
  if (!out) return;
  *out = timespec{};
  // The acquire load pairs with the release store in time_util_ini, so g_start is complete once
  // the flag reads true.
  if (!g_start_taken.load(std::memory_order_acquire)) {
    SYSLOGX_LIMITED(147, "clock_appltime: start time not set");
    return;
  }
  timespec now{};
  if (plat_clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    SYSLOGX_LIMITED(147, "clock_appltime: could not get time");
    return;
  }
  clock_difftime(&now, &g_start, out);
}

void clock_difftime(const timespec* a, const timespec* b, timespec* out) {
  if (!a || !b || !out) return;
  long long sec = static_cast<long long>(a->tv_sec) - static_cast<long long>(b->tv_sec);
  long nsec = a->tv_nsec - b->tv_nsec;
  // One borrow is enough as long as both nanosecond fields lie within 0 to 999999999. 5 s 100 ns
  // minus 3 s 400 ns first gives 2 s and -300 ns, then 1 s 999999700 ns.
  if (nsec < 0) {
    nsec += 1000000000L;
    sec--;
  }
  // Tested after the borrow, so an earlier a within the same second is caught as well.
  if (sec < 0) {
    *out = timespec{};
    printf("clock_difftime() calculated negative time \n");
    return;
  }
  out->tv_sec = static_cast<time_t>(sec);
  out->tv_nsec = nsec;
}

int64_t timespec_to_ms(const timespec& t) {
  // Fractions are cut off: 1 s 2999999 ns gives 1002. The seconds are widened before the
  // multiplication.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
