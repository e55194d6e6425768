// Fuzz target: CCP frames and XCP packets on CAN into both masters, in every state of their sequences, in stepped time.
//
// An input is a run of records {kind, length, bytes, ticks}: kind 0 a CRM or event frame of the
// CCP ECU, 1 a CCP DTO, 2 an XCP packet of the command channel, 3 an XCP DTO; after each record
// the unit runs `ticks` milliseconds (receive poll, 10 ms supervision), so the masters send,
// time out, retry and restart between the frames.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../../tests/ecumr/ecu_stepped_unit.h"
#include "can_drv.h"
#include "ccpmr.h"
#include "clock.h"
#include "kernel.h"
#include "seram_layout.h"
#include "xcpmr.h"

namespace {
constexpr uint32_t CCP_CRM = 0x601, CCP_DTO = 0x610, XCP_RSP = 0x701, XCP_DTO = 0x711;

void configure() {
  CfgMat_CcpMr_CANINT[0] = 0;
  CfgMat_CcpMr_STARTDELAY[0] = 0;
  CfgMat_CcpMr_STATIONADDRESS[0] = 0x1234;
  CfgMat_CcpMr_CMD_CANID[0] = 0x600;
  CfgMat_CcpMr_CMDRET_CANID[0] = CCP_CRM;
  CfgMat_CcpMr_DAQ_MRID[0] = 0;
  CfgMat_CcpMr_DAQ_ODT_NUM[0] = 3;
  CfgMat_CcpMr_DAQ_CANID[0] = CCP_DTO;
  CfgMat_XcpMr_ACTIVE[0] = 1;
  CfgMat_XcpMr_TransportLayer[0] = 1;
  CfgMat_XcpMr_CANINTF[0] = 1;
  CfgMat_XcpMr_STARTDELAY[0] = 0;
  CfgMat_XcpMr_CMD_CANID[0] = 0x700;
  CfgMat_XcpMr_CMDRET_CANID[0] = XCP_RSP;
  CfgMat_XcpMr_DAQ_MRID[0] = 0;
  CfgMat_XcpMr_DAQ_ODT_NUM[0] = 3;
  CfgMat_XcpMr_DAQ_CANID[0] = XCP_DTO;
  const uint8_t sizes[6] = {4, 2, 1, 4, 4, 1};
  for (int c = 0; c < 6; c++) {
    CfgMat_CcpMr_CHAN_SIZE[c] = sizes[c];
    CfgMat_XcpMr_CHAN_SIZE[c] = sizes[c];
    CfgMat_CcpMr_CHAN_TIMEOUT[c] = CfgMat_XcpMr_CHAN_TIMEOUT[c] = 30;
  }
}

bool unit() {
  static const bool ok = [] {
    if (!ecu_stepped_unit_start()) return false;
    configure();
    if (ccpmr_ini() != 0 || xcpmr_ini() != 0) {
      fprintf(stderr, "masters not started\n");
      return false;
    }
    return true;
  }();
  return ok;
}

void tick() {
  static uint32_t t = 0;
  (void)plat_clock_step(1);
  (void)kernel_can_take(0);
  (void)kernel_can_take(1);
  canPoll_1ms();
  if (++t % 10 == 0) {
    ccpmr_10ms();
    xcpmr_10ms();
  }
  (void)plat_clock_step(0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!unit()) __builtin_trap(); // a target that cannot start must not pass for a fuzzed one
  static const uint32_t IDS[4] = {CCP_CRM, CCP_DTO, XCP_RSP, XCP_DTO};
  size_t i = 0;
  int ticks_left = 4000; // a few seconds of the unit at most: every input runs well within the time-out
  while (i + 3 <= size && ticks_left > 0) {
    uint8_t kind = data[i] & 3, len = data[i + 1] % 9, ticks = data[i + 2] % 64;
    i += 3;
    if (i + len > size) len = static_cast<uint8_t>(size - i);
    KernelCanFrame f;
    f.id = IDS[kind];
    f.dlc = len;
    for (uint8_t k = 0; k < len; k++) f.data[k] = data[i + k];
    i += len;
    (void)kernel_can_inject(kind < 2 ? 0 : 1, f);
    for (uint8_t k = 0; k <= ticks && ticks_left > 0; k++, ticks_left--) tick();
  }
  return 0;
}
