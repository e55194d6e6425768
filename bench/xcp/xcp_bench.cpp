// Round trip of one XCP command (GET_STATUS) from a tool's socket through the slave's receive
// task, command processor, transmit queue and send task back to the tool, on loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "clock.h"
#include "net.h"
#include "syslog.h"
#include "xcp.h"

namespace {

uint16_t slave_port() {
  static uint16_t port = [] {
    plat_clock_start();
    (void)syslog_queue_init();
    (void)syslog_init();
    if (xcpProtocolLayerInit(&xcpHandle, 0) != 0 || xcpEthInit(&xcpHandle, 0) != 0) return uint16_t{0};
    for (int i = 0; i < 2000 && xcpEthBoundPort(&xcpHandle) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return xcpEthBoundPort(&xcpHandle);
  }();
  return port;
}

// → true when the answer came back.
bool round_trip(int fd, uint16_t port, uint8_t cmd, uint8_t arg, uint16_t ctr) {
  const uint8_t d[] = {2, 0, static_cast<uint8_t>(ctr & 0xFF), static_cast<uint8_t>(ctr >> 8), cmd, arg};
  if (net_sendto(fd, d, sizeof d, 0x7F000001, port) != static_cast<ssize_t>(sizeof d)) return false;
  uint8_t buf[300];
  return net_recvfrom(fd, buf, sizeof buf, nullptr, nullptr, 1000) > 4;
}

void BM_GetStatusRoundTrip(benchmark::State& state) {
  uint16_t port = slave_port();
  int fd = net_udp_socket();
  if (port == 0 || fd < 0 || net_bind(fd, 0) != 0 || !round_trip(fd, port, 0xFF, 0x00, 1)) {
    state.SkipWithError("no XCP slave to talk to");
    return;
  }
  std::vector<double> us;
  uint16_t ctr = 2;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!round_trip(fd, port, 0xFD, 0, ctr++)) {
      state.SkipWithError("an answer was lost");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  (void)round_trip(fd, port, 0xFE, 0, ctr); // DISCONNECT, so the next repetition's socket may connect
  net_close(fd);
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}
BENCHMARK(BM_GetStatusRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
