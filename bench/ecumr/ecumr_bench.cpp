// DTOs per second into the value stores (CCP on CAN: 7-byte ODTs; XCP on UDP: 247-byte ODTs), with and without a linked list's FIFO, a DTO's way to its slot, and packing 200 / 1000 channels.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../bench_unit.h"
#include "can_drv.h"
#include "ccpmr.h"
#include "dynkomm_internal.h"
#include "kernel.h"
#include "net.h"
#include "meas_man.h"
#include "xcpmr.h"
#include "xcpmr_internal.h"

namespace {

// The unit's kernel side (its system log among it): the stores themselves need no task.
bool unit_once() { return bench_unit_start(); }

// CCP: one DAQ of one 7-byte ODT (4 + 2 + 1 bytes). XCP: one DAQ of one 247-byte ODT (61 × 4 + 2 + 1).
ecumr_daq_t* ccp_daq() {
  static ecumr_daq_t* d = [] {
    CfgMat_CcpMr_DAQ_MRID[0] = 0;
    CfgMat_CcpMr_DAQ_ODT_NUM[0] = 1;
    const uint8_t sizes[3] = {4, 2, 1};
    for (int c = 0; c < 3; c++) CfgMat_CcpMr_CHAN_SIZE[c] = sizes[c];
    return ccpmr_store::daq_setup(0, ECUMR_ODT_CAN, false, CfgMat_CcpMr_OdtElemIdx) == 0 ? &ccpmr_store::inst[0].daqs[0]
                                                                                         : nullptr;
  }();
  return d;
}
ecumr_daq_t* xcp_daq() {
  static ecumr_daq_t* d = [] {
    CfgMat_XcpMr_DAQ_MRID[0] = 0;
    CfgMat_XcpMr_DAQ_ODT_NUM[0] = 1;
    for (int c = 0; c < 61; c++) CfgMat_XcpMr_CHAN_SIZE[c] = 4;
    CfgMat_XcpMr_CHAN_SIZE[61] = 2;
    CfgMat_XcpMr_CHAN_SIZE[62] = 1;
    return xcpmr_store::daq_setup(0, ECUMR_ODT_UDP, false, nullptr) == 0 ? &xcpmr_store::inst[0].daqs[0] : nullptr;
  }();
  return d;
}

// A serving list record of the given words with its own online FIFO, as the server makes it.
meas_man_list_t* list_of(const int32_t* words, uint16_t n, uint16_t slot_size) {
  auto* rec = new meas_man_list_t{};
  rec->tag.store(MM_TAG_SERVING);
  rec->divisor.store(1);
  rec->countdown.store(1);
  rec->list = new int32_t[n];
  std::memcpy(rec->list, words, n * sizeof(int32_t));
  rec->list_len = static_cast<uint16_t>(4 * n);
  rec->fifo = dynkomm_fifo_alloc(64, slot_size);
  return rec;
}

template <class Store>
void run(benchmark::State& state, ecumr_daq_t* d, meas_man_list_t* linked) {
  if (!unit_once() || d == nullptr) {
    state.SkipWithError("unit not set up");
    return;
  }
  d->links[0].store(linked);
  uint8_t payload[ECUMR_ODT_UDP];
  uint32_t ts = 0;
  for (auto _ : state) {
    payload[0] = static_cast<uint8_t>(ts);
    Store::receive_odt(d, 0, ts++, payload, d->odts[0].bytes_used);
    if (linked != nullptr) dynkomm_readdone(linked->fifo);
  }
  d->links[0].store(nullptr);
  state.counters["dtos_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_dto"] = d->odts[0].bytes_used;
}

void BM_CcpCanDto(benchmark::State& state) { run<ccpmr_store>(state, ccp_daq(), nullptr); }
void BM_CcpCanDtoLinkedList(benchmark::State& state) {
  const int32_t w[] = {-4, 0x740000, 0, -2, 0x740001, 0, -1, 0x740002, 0, 0};
  static meas_man_list_t* rec = list_of(w, 10, 12);
  run<ccpmr_store>(state, ccp_daq(), rec);
}
void BM_XcpUdpDto247(benchmark::State& state) { run<xcpmr_store>(state, xcp_daq(), nullptr); }
void BM_XcpUdpDto247LinkedList(benchmark::State& state) {
  static int32_t w[70];
  static meas_man_list_t* rec = [] {
    int n = 0;
    w[n++] = -4;
    for (int c = 0; c < 61; c++) w[n++] = 0x700000 + c;
    w[n++] = 0;
    w[n++] = 0;
    return list_of(w, static_cast<uint16_t>(n), 4 + 61 * 4);
  }();
  run<xcpmr_store>(state, xcp_daq(), rec);
}
BENCHMARK(BM_CcpCanDto)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CcpCanDtoLinkedList)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_XcpUdpDto247)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_XcpUdpDto247LinkedList)->Repetitions(5)->ReportAggregatesOnly(true);

// Packing at start-up: 200 CCP channels over 20 DAQs (bytes-only element numbers), 1000 XCP
// channels over 32 DAQs on UDP.
void BM_PackCcp200(benchmark::State& state) {
  if (!unit_once()) return state.SkipWithError("unit not set up");
  for (uint32_t c = 0; c < CCPMR_CHANNELS; c++) {
    CfgMat_CcpMr_CHAN_SIZE[c] = static_cast<uint8_t>(1u << (c % 3));
    CfgMat_CcpMr_CHAN_DAQ[c] = static_cast<uint8_t>(c % CCPMR_DAQS);
  }
  for (uint32_t r = 0; r < CCPMR_DAQS; r++) {
    CfgMat_CcpMr_DAQ_MRID[r] = 1;
    CfgMat_CcpMr_DAQ_ODT_NUM[r] = 10;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ccpmr_store::daq_setup(1, ECUMR_ODT_CAN, true, CfgMat_CcpMr_OdtElemIdx));
    for (uint16_t k = 0; k < ccpmr_store::inst[1].daq_count; k++) {
      delete[] ccpmr_store::inst[1].daqs[k].odts;
      delete[] ccpmr_store::inst[1].daqs[k].elems;
    }
    delete[] ccpmr_store::inst[1].daqs;
  }
}
void BM_PackXcp1000(benchmark::State& state) {
  if (!unit_once()) return state.SkipWithError("unit not set up");
  for (uint32_t c = 0; c < XCPMR_CHANNELS; c++) {
    CfgMat_XcpMr_CHAN_SIZE[c] = static_cast<uint8_t>(1u << (c % 3));
    CfgMat_XcpMr_CHAN_DAQ[c] = static_cast<uint8_t>(c % XCPMR_DAQS);
  }
  for (uint32_t r = 0; r < XCPMR_DAQS; r++) {
    CfgMat_XcpMr_DAQ_MRID[r] = 1;
    CfgMat_XcpMr_DAQ_ODT_NUM[r] = 4;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(xcpmr_store::daq_setup(1, ECUMR_ODT_UDP, false, nullptr));
    for (uint16_t k = 0; k < xcpmr_store::inst[1].daq_count; k++) {
      delete[] xcpmr_store::inst[1].daqs[k].odts;
      delete[] xcpmr_store::inst[1].daqs[k].elems;
    }
    delete[] xcpmr_store::inst[1].daqs;
  }
}
BENCHMARK(BM_PackCcp200)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PackXcp1000)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

namespace {
// DTO to slot: a CCP DTO frame put on the bus, the 1 ms receive poll (called here at once), the
// receive callback, the DAQ task's queue and the store, timed until the slot holds the new value.
// The instance is set running as its sequence leaves it (the ECU's set-up is not part of it).
void BM_CcpDtoToSlotLatency(benchmark::State& state) {
  static const bool ready = [] {
    if (!unit_once() || RtpManUsrCan_Init() != 1 || can_CtrlInit() != 1) return false;
    CfgMat_CcpMr_CANINT[0] = 0;
    CfgMat_CcpMr_ACTIVE[0] = 0;  // no 10 ms function runs here anyway
    CfgMat_CcpMr_CMD_CANID[0] = 0x600;
    CfgMat_CcpMr_CMDRET_CANID[0] = 0x601;
    CfgMat_CcpMr_DAQ_MRID[0] = 0;
    CfgMat_CcpMr_DAQ_ODT_NUM[0] = 1;
    CfgMat_CcpMr_DAQ_CANID[0] = 0x610;
    for (uint32_t c = 0; c < CCPMR_CHANNELS; c++) CfgMat_CcpMr_CHAN_SIZE[c] = c == 0 ? 4 : 0;
    if (ccpmr_ini() != 0) return false;
    ecumr_daq_t* d = &ccpmr_store::inst[0].daqs[0];
    d->first_pid.store(0x20);
    d->running.store(1);
    ccpmr_status[0] = 5;
    return true;
  }();
  if (!ready) {
    state.SkipWithError("CCP master not set up");
    return;
  }
  std::vector<double> us;
  uint32_t v = 0;
  for (auto _ : state) {
    v++;
    KernelCanFrame f;
    f.id = 0x610;
    f.dlc = 8;
    f.data[0] = 0x20;
    for (int k = 0; k < 4; k++) f.data[1 + k] = static_cast<uint8_t>(v >> (8 * (3 - k)));  // big-endian ECU
    auto t0 = std::chrono::steady_clock::now();
    (void)kernel_can_inject(0, f);
    canPoll_1ms();
    while (ccpmr_measdata[0].load() != v) std::this_thread::yield();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_CcpDtoToSlotLatency)->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly(true);
} // namespace

namespace {
// DTO to slot on UDP: a 247-byte DTO datagram from the ECU's port, the master's receive task, the DAQ
// task's queue and the store, timed until the last channel's slot holds the new value.
void BM_XcpUdpDtoToSlotLatency(benchmark::State& state) {
  static int ecu_fd = -1;
  static uint16_t master_port = 0;
  static const bool ready = [] {
    if (!unit_once()) return false;
    ecu_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t l = sizeof a;
    if (::bind(ecu_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(ecu_fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
      return false;
    CfgMat_XcpMr_ACTIVE[2] = 0;  // present, not measured: no sequence runs
    CfgMat_XcpMr_TransportLayer[2] = 0;
    CfgMat_XcpMr_UDP_ADDRESS[2] = 0x7F000001;
    CfgMat_XcpMr_UDP_PORT[2] = ntohs(a.sin_port);
    CfgMat_XcpMr_TIMESTAMP_SIZE[2] = 0;
    CfgMat_XcpMr_DAQ_MRID[5] = 2;
    CfgMat_XcpMr_DAQ_ODT_NUM[5] = 1;
    for (uint32_t c = 0; c < XCPMR_CHANNELS; c++) {
      CfgMat_XcpMr_CHAN_SIZE[c] = c >= 100 && c < 161 ? 4 : c == 161 ? 2 : c == 162 ? 1 : 0;
      CfgMat_XcpMr_CHAN_DAQ[c] = 5;
    }
    for (uint32_t r = 0; r < XCPMR_DAQS; r++)
      if (r != 5 && CfgMat_XcpMr_DAQ_MRID[r] == 2) CfgMat_XcpMr_DAQ_MRID[r] = 255;
    if (xcpmr_ini() != 0 || xcpmr_status[2] != 3) return false;
    xcpmr_handle_t* h = xcpmr_handle[2];
    master_port = net_local_port(h->udp.fd);
    h->daqs[0].running.store(1);
    h->pid_map[0x30].store(0 << 8 | 0);
    xcpmr_status[2] = 5;
    return true;
  }();
  if (!ready) {
    state.SkipWithError("XCP master not set up");
    return;
  }
  std::vector<double> us;
  uint32_t v = 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7F000001);
  to.sin_port = htons(master_port);
  uint8_t d[4 + 248] = {};
  d[0] = 248;  // LEN: PID and 247 bytes
  d[4] = 0x30;
  for (auto _ : state) {
    v++;
    // The last 4-byte channel (160) ends at byte 244 of the payload; little-endian ECU.
    for (int k = 0; k < 4; k++) d[5 + 240 + k] = static_cast<uint8_t>(v >> (8 * k));
    auto t0 = std::chrono::steady_clock::now();
    (void)::sendto(ecu_fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (xcpmr_measdata[160].load() != v) std::this_thread::yield();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_XcpUdpDtoToSlotLatency)->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly(true);
} // namespace
