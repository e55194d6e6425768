// Set-up time of the masters against scripted ECUs on the simulated buses, in stepped unit time: 200 CCP channels written as single bytes, 1000 XCP channels on CAN.
//
// Each command waits for the 1 ms receive poll, so the unit time is about one millisecond per
// command; the benchmark reports it (and the commands) beside the host time the run took.
#include <benchmark/benchmark.h>

#include "../../tests/ecumr/ccp_ecu.h"
#include "../../tests/ecumr/ecu_stepped_unit.h"
#include "../../tests/ecumr/xcp_ecu.h"
#include "can_drv.h"
#include "ccpmr.h"
#include "clock.h"
#include "tsyn.h"
#include "xcpmr.h"

uint32_t ecutest::XcpEcu::ecu_time() const { return time_getTimestamp() * 100u; }

namespace {
bool unit_once() { return ecu_stepped_unit_start(); }

// → unit milliseconds until status reads 5, running the poll, the supervision and the ECU.
template <class Ecu, class F>
int run_until_running(Ecu& ecu, void (*ten_ms)(), F status) {
  for (int t = 1; t <= 60000; t++) {
    (void)plat_clock_step(1);
    ecu.serve();
    canPoll_1ms();
    (void)plat_clock_step(0);
    if (t % 10 == 0) ten_ms();
    if (status() == 5) return t;
  }
  return -1;
}

void BM_SetupCcp200BytesOnly(benchmark::State& state) {
  static ecutest::CcpEcu ecu;
  if (!unit_once()) return state.SkipWithError("unit not set up");
  CfgMat_CcpMr_CANINT[0] = 0;
  CfgMat_CcpMr_MODE[0] = 0x1F;
  CfgMat_CcpMr_STARTDELAY[0] = 0;
  CfgMat_CcpMr_STATIONADDRESS[0] = ecu.station;
  CfgMat_CcpMr_CMD_CANID[0] = ecu.cro_id;
  CfgMat_CcpMr_CMDRET_CANID[0] = ecu.crm_id;
  for (uint32_t r = 0; r < CCPMR_DAQS; r++) {
    CfgMat_CcpMr_DAQ_MRID[r] = 0;
    CfgMat_CcpMr_DAQ_ID[r] = static_cast<uint8_t>(r);
    CfgMat_CcpMr_DAQ_ODT_NUM[r] = 10;
    CfgMat_CcpMr_DAQ_CANID[r] = 0x680 + r;
    ecu.odt_count[static_cast<uint8_t>(r)] = 10;
  }
  for (uint32_t c = 0; c < CCPMR_CHANNELS; c++) {
    CfgMat_CcpMr_CHAN_SIZE[c] = static_cast<uint8_t>(1u << (c % 3));
    CfgMat_CcpMr_CHAN_DAQ[c] = static_cast<uint8_t>(c % CCPMR_DAQS);
    CfgMat_CcpMr_CHAN_ADR[c] = 0x10000 + 4 * c;
  }
  if (ccpmr_ini() != 0) return state.SkipWithError("CCP master not started");
  int ms = 0;
  for (auto _ : state) ms = run_until_running(ecu, ccpmr_10ms, [] { return ccpmr_status[0]; });
  state.counters["unit_ms"] = ms;
  state.counters["commands"] = static_cast<double>(ecu.log.size());
}
BENCHMARK(BM_SetupCcp200BytesOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SetupXcp1000OnCan(benchmark::State& state) {
  static ecutest::XcpEcu ecu;
  if (!unit_once()) return state.SkipWithError("unit not set up");
  ecu.on_can = true;
  CfgMat_XcpMr_ACTIVE[0] = 1;
  CfgMat_XcpMr_TransportLayer[0] = 1;
  CfgMat_XcpMr_CANINTF[0] = 0;
  CfgMat_XcpMr_STARTDELAY[0] = 0;
  CfgMat_XcpMr_CMD_CANID[0] = ecu.cmd_id;
  CfgMat_XcpMr_CMDRET_CANID[0] = ecu.rsp_id;
  for (uint32_t r = 0; r < XCPMR_DAQS; r++) {
    CfgMat_XcpMr_DAQ_MRID[r] = 0;
    CfgMat_XcpMr_DAQ_ODT_NUM[r] = 16;
    CfgMat_XcpMr_DAQ_CANID[r] = 0x780 + r;
  }
  for (uint32_t c = 0; c < XCPMR_CHANNELS; c++) {
    CfgMat_XcpMr_CHAN_SIZE[c] = static_cast<uint8_t>(1u << (c % 3));
    CfgMat_XcpMr_CHAN_DAQ[c] = static_cast<uint8_t>(c % XCPMR_DAQS);
    CfgMat_XcpMr_CHAN_ADR[c] = 0x20000 + 4 * c;
  }
  if (xcpmr_ini() != 0 || xcpmr_status[0] != 3) return state.SkipWithError("XCP master not started");
  int ms = 0;
  for (auto _ : state) ms = run_until_running(ecu, xcpmr_10ms, [] { return xcpmr_status[0]; });
  state.counters["unit_ms"] = ms;
  state.counters["commands"] = static_cast<double>(ecu.log.size());
}
BENCHMARK(BM_SetupXcp1000OnCan)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
