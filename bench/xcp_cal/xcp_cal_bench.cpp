// Reading the whole working page through the XCP slave on loopback: by UPLOAD (254 bytes per
// round trip) and by one BUILD_CHECKSUM over it; time per page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "appman.h"
#include "board_ps.h"
#include "kernel.h"
#include "net.h"
#include "seram.h"
#include "syslog.h"
#include "xcp.h"

namespace {
// Matches the pid written to unit.conf in slave_port; set_mta puts it in the top address byte, so
// virt 0x1234 goes out as 0x07001234.
constexpr uint8_t PID = 7;
// The count travels in one byte, and with its leading 0xFF an answer of 254 data bytes is 255
// long, which fits buf_ behind the 4-byte header.
constexpr uint32_t UPLOAD_N = 254;

uint16_t slave_port() {
  // The lambda runs once per process: both benchmarks and their repetitions share one slave, and a
  // failed start stays failed as port 0.
  static uint16_t port = [] {
    char tmpl[] = "/tmp/logger_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return uint16_t{0};
    // The temporary stream closes at the end of this statement, so the file is complete before
    // kernel_start is given its directory.
    std::ofstream(std::string(tmpl) + "/unit.conf") << "watchdog_action = record\npid = 7\nxcp_port = 0\n";
    KernelOptions o;
    o.unit_dir = tmpl;
    if (kernel_start(o) != 0 || board_ps_attach() != 0) return uint16_t{0};
    (void)RtpManUsr_setIndex(0);
    (void)syslog_queue_init();
    (void)syslog_init();
    if (AppMan_init() != 1) return uint16_t{0};
    (void)seramInitialize();
    if (xcpInitialize() != 0) return uint16_t{0};
    // The port reads 0 until the slave has bound it; give it about 2 s.
    for (int i = 0; i < 2000 && xcpEthBoundPort(&xcpHandle) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return xcpEthBoundPort(&xcpHandle);
  }();
  return port;
}

class Tool {
public:
  Tool() : port_(slave_port()), fd_(net_udp_socket()) { ok_ = port_ && fd_ >= 0 && net_bind(fd_, 0) == 0; }
  ~Tool() {
    const uint8_t disconnect[] = {0xFE};
    (void)ask(disconnect, 1);
    net_close(fd_);
  }
  // → the answer's packet length (0 when none came or it was an error packet).
  int ask(const uint8_t* p, uint16_t n) {
    // Length, then counter, low byte first. The high length byte is fixed at 0, so n must not
    // exceed 255.
    uint8_t d[300] = {static_cast<uint8_t>(n), 0, static_cast<uint8_t>(ctr_), static_cast<uint8_t>(ctr_ >> 8)};
    ctr_++;
    memcpy(d + 4, p, n);
    if (net_sendto(fd_, d, 4u + n, 0x7F000001, port_) != 4 + n) return 0;
    ssize_t got = net_recvfrom(fd_, buf_, sizeof buf_, nullptr, nullptr, 1000);
    // The length includes the leading 0xFF, so success is 1 for SET_MTA and 1 + n for UPLOAD.
    return got > 4 && buf_[4] == 0xFF ? static_cast<int>(got - 4) : 0;
  }
  bool set_mta(uint32_t virt) {
    const uint32_t a = uint32_t{PID} << 24 | virt;
    const uint8_t p[] = {0xF6, 0, 0, 0, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)};
    return ask(p, sizeof p) == 1;
  }
  bool ok() {
    const uint8_t connect[] = {0xFF, 0};
    return ok_ && ask(connect, 2) == 8;
  }

private:
  uint16_t port_;
  int fd_;
  bool ok_ = false;
  uint16_t ctr_ = 1;
  uint8_t buf_[300];
};

void BM_UploadWorkingPage(benchmark::State& state) {
  Tool t;
  if (!t.ok()) {
    state.SkipWithError("no XCP slave to talk to");
    return;
  }
  const uint32_t size = seramGetWorkpageSize();
  for (auto _ : state) {
    if (!t.set_mta(seramGetVirtualWorkpageAddr())) state.SkipWithError("SET_MTA refused");
    // UPLOAD moves the slave's address on by what it read, so one SET_MTA serves the page. Of 1000
    // bytes, three blocks of 254 leave 238 for the last.
    for (uint32_t done = 0; done < size;) {
      const uint8_t n = static_cast<uint8_t>(std::min(UPLOAD_N, size - done));
      const uint8_t up[] = {0xF5, n};
      if (t.ask(up, 2) != 1 + n) {
        state.SkipWithError("UPLOAD refused or lost");
        return;
      }
      done += n;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_UploadWorkingPage)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ChecksumWorkingPage(benchmark::State& state) {
  Tool t;
  if (!t.ok()) {
    state.SkipWithError("no XCP slave to talk to");
    return;
  }
  const uint32_t size = seramGetWorkpageSize();
  const uint8_t sum[] = {0xF3, 0, 0, 0, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  for (auto _ : state) {
    // BUILD_CHECKSUM also moves the address, so each pass has to set it again.
    if (!t.set_mta(seramGetVirtualWorkpageAddr()) || t.ask(sum, sizeof sum) != 8) {
      state.SkipWithError("BUILD_CHECKSUM refused or lost");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ChecksumWorkingPage)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
