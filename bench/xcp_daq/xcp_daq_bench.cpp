// DAQ throughput of the XCP slave on loopback: three lists of full ODTs on the 1, 10 and 100 ms
// events, driven at their cycles for a second, the packets read by a tool: values and packets
// per second, datagrams, packets the transmit queue refused and counters missing at the tool.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clock.h"
#include "net.h"
#include "syslog.h"
#include "xcp.h"
#include "xcp_proto.h"

namespace {

// Given to the slave as xcp_pid and put in the top byte of each DAQ entry's address; the two must
// agree.
constexpr uint8_t PID = 1;
constexpr uint32_t SIG = 0x40000;

uint16_t slave_port() {
  static uint16_t port = [] {
    plat_clock_start();
    (void)syslog_queue_init();
    (void)syslog_init();
    if (xcpProtocolLayerInit(&xcpHandle, 0) != 0 || xcpEthInit(&xcpHandle, 0) != 0) return uint16_t{0};
    for (int i = 0; i < 2000 && xcpEthBoundPort(&xcpHandle) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    xcp_pid = PID;
    xcp_cp_num.store(1);
    return xcpEthBoundPort(&xcpHandle);
  }();
  return port;
}

// Lists 0, 1, 2 on events 0, 1, 2, each of `odts` ODTs filled with 4-byte values. → true when set.
bool configure(int odts) {
  xcpHandle_t* x = &xcpHandle;
  // The slave outlives each run, so the previous run's lists go first. XCP wants all lists
  // allocated before ODTs, and all ODTs before entries, hence the separate loops.
  bool ok = xcpFreeDAQ(x) == XCP_OK && xcpAllocDAQ(x, 3) == XCP_OK;
  for (uint16_t l = 0; ok && l < 3; l++) ok = xcpAllocODT(x, l, static_cast<uint8_t>(odts)) == XCP_OK;
  for (uint16_t l = 0; ok && l < 3; l++)
    for (int o = 0; ok && o < odts; o++) {
      // The first ODT of a list also carries the timestamp and holds fewer values: with room for
      // 250 bytes and a 4-byte timestamp it would be 61 against 62.
      const uint32_t n = (XCP_ODT_BYTES_MAX - (o == 0 ? XCP_DTO_TIMESTAMP_SIZE : 0)) / 4;
      ok = xcpAllocODTEntry(x, l, static_cast<uint8_t>(o), static_cast<uint8_t>(n)) == XCP_OK &&
           xcpSetDAQPtr(x, l, static_cast<uint8_t>(o), 0) == XCP_OK;
      // Each write moves the DAQ pointer to the next entry, so it is set only once per ODT.
      for (uint32_t e = 0; ok && e < n; e++) ok = xcpWriteDAQ(x, 0xFF, 4, 0, uint32_t{PID} << 24 | (SIG + 4 * e)) == XCP_OK;
    }
  // Mode 2 only selects a list; the synch call below then starts the three together.
  for (uint16_t l = 0; ok && l < 3; l++)
    ok = xcpSetDAQListMode(x, 0, l, l, 1, 0) == XCP_OK && xcpStartStopDAQList(x, 2, l) == XCP_OK;
  return ok && xcpStartStopSynch(x, 1) == XCP_OK;
}

// Only stop is shared while the reader runs. The plain fields belong to the reader until join,
// after which the benchmark may read them.
struct Tally {
  std::atomic<bool> stop{false};
  uint64_t datagrams = 0, dtos = 0, values = 0, missing = 0;
  uint16_t last_ctr = 0;
  bool first = true;
};

void read_packets(int fd, Tally* t) {
  uint8_t buf[2048];
  while (!t->stop.load()) {
    // The 50 ms timeout lets the loop see stop when nothing arrives.
    ssize_t n = net_recvfrom(fd, buf, sizeof buf, nullptr, nullptr, 50);
    if (n <= 0) continue;
    t->datagrams++;
    // One datagram may hold several packets, each behind its own 4-byte header of length and
    // counter.
    for (ssize_t at = 0; at + 4 <= n;) {
      const uint16_t len = static_cast<uint16_t>(buf[at] | buf[at + 1] << 8);
      const uint16_t ctr = static_cast<uint16_t>(buf[at + 2] | buf[at + 3] << 8);
      const uint8_t* p = buf + at + 4;
      at += 4 + len;
      if (len == 0 || p[0] >= 0xFC) continue; // an answer
      // The 16-bit cast carries the gap over the wrap: 65534 followed by 1 gives 2 missing, 65535
      // followed by 0 gives none.
      if (!t->first) t->missing += static_cast<uint16_t>(ctr - t->last_ctr - 1);
      t->first = false;
      t->last_ctr = ctr;
      t->dtos++;
      t->values += (len - XCP_DTO_ID_SIZE - (p[0] == 0 ? XCP_DTO_TIMESTAMP_SIZE : 0)) / 4;
    }
  }
}

void BM_DaqThroughput(benchmark::State& state) {
  const int odts = static_cast<int>(state.range(0));
  const uint16_t port = slave_port();
  int fd = net_udp_socket();
  const uint8_t connect[] = {2, 0, 1, 0, 0xFF, 0};
  uint8_t answer[64];
  if (port == 0 || fd < 0 || net_bind(fd, 0) != 0 ||
      net_sendto(fd, connect, sizeof connect, 0x7F000001, port) != sizeof connect ||
      net_recvfrom(fd, answer, sizeof answer, nullptr, nullptr, 1000) <= 4 || !configure(odts)) {
    state.SkipWithError("no XCP slave or no DAQ lists");
    if (fd >= 0) net_close(fd);
    return;
  }
  Tally t;
  // The slave's loss count runs on across runs, so only the difference belongs to this one.
  const uint32_t lost0 = xcpHandle.daq.dtosLost.load();
  std::thread reader(read_packets, fd, &t);
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int ms = 0; ms < 1000; ms++) {
      // Deadlines count from start, so a late cycle is caught up instead of shifting the later
      // ones.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
      // Event 2 is the 1 ms one here, so list 2 is the fastest. With 10 ODTs per list a pass asks
      // for (1000 + 100 + 10) * 10 = 11100 packets.
      xcpSendDAQ(2);
      if (ms % 10 == 0) xcpSendDAQ(1);
      if (ms % 100 == 0) {
        xcp_100ms();
        xcpSendDAQ(0);
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  (void)xcpStartStopSynch(&xcpHandle, 0);
  // Leaves time for packets still queued to reach the reader; stopping it at once would leave them
  // out of the tally.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  t.stop.store(true);
  reader.join();
  // Ends the session, so the next run's socket may connect.
  const uint8_t disconnect[] = {1, 0, 2, 0, 0xFE};
  (void)net_sendto(fd, disconnect, sizeof disconnect, 0x7F000001, port);
  net_close(fd);
  state.counters["values_per_s"] = static_cast<double>(t.values) / seconds;
  state.counters["dtos_per_s"] = static_cast<double>(t.dtos) / seconds;
  state.counters["datagrams_per_s"] = static_cast<double>(t.datagrams) / seconds;
  state.counters["queue_lost"] = xcpHandle.daq.dtosLost.load() - lost0;
  state.counters["ctr_missing"] = static_cast<double>(t.missing);
}
BENCHMARK(BM_DaqThroughput)->Arg(1)->Arg(10)->Arg(40)->ArgName("odts_per_list")->Iterations(1)->UseRealTime();

}  // namespace
