// Low-side switch driver: two-frame transfers in clock setting 1, answered within the same transfer. Called by start-up
// and then only by the 100 ms raster; the fault word is an atomic so that other tasks may read it.
#include "tle6232.h"

#include <atomic>

#include "apal_config.h"
#include "spi.h"
#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147, PRIO_WARNING = 148;
constexpr uint32_t FRAMES = 2;
constexpr uint8_t CODE_SCG = 0, CODE_OL = 1, CODE_SCB = 2;
constexpr spi_device_t Tle6232_Config = spi_device(SPI_DRIVER_AXI, 0, TLE6232_CS);

std::atomic<uint32_t> tle6232_ComFaults{0};

bool transfer(uint8_t cmd, uint8_t* rx) {
  const uint8_t tx[FRAMES] = {cmd, 0x00};
  if (spi_IOWriteRead(Tle6232_Config, TLE6232_SPI_SETTING, tx, rx, FRAMES)) return true;
  tle6232_ComFaults.fetch_or(TLE6232_FAULT_SPI);
  return false;
}

void merge_bit(ls_diag_flags_t* flags, ls_diag_flags_t bit, bool reported, bool take_over) {
  if (reported) *flags = static_cast<ls_diag_flags_t>(*flags | bit);
  else if (take_over) *flags = static_cast<ls_diag_flags_t>(*flags & ~bit);
}
}  // namespace

bool tle6232_init() {
  tle6232_ComFaults.store(0);
  uint8_t rx[FRAMES] = {};
  if (!transfer(TLE6232_CMD_CHECK, rx)) return false;
  if (rx[1] != TLE6232_CHECK_OK)
    syslogx(PRIO_WARNING, "tle6232_init(): TLE6232 Diagnosis register fault: (found 0x%2x)", rx[1]);
  return true;
}

void tle6232_filterDiagFlags(ls_diag_flags_t* flags, bool ot, bool ol, bool scg, bool scb, uint32_t g) {
  merge_bit(flags, LS_DIAG_OT, ot, true);
  const bool tpok = *flags & LS_DIAG_TPOK;
  const bool tlvl_differs = ((*flags & LS_DIAG_TLVL) != 0) != (g != 0);
  // Driven away from the expected level the switch sees open load and short to ground; at the
  // expected level a short to battery. Outside its window a fault may only be added.
  merge_bit(flags, LS_DIAG_OL, ol, tpok || tlvl_differs);
  merge_bit(flags, LS_DIAG_SCG, scg, tpok || tlvl_differs);
  merge_bit(flags, LS_DIAG_SCB, scb, tpok || !tlvl_differs);
}

bool tle6232_getDiagState(uint32_t device, ls_diag_flags_t* flags, uint32_t g) {
  if (device >= TLE6232_DEVICES) {
    SYSLOGX_LIMITED(PRIO_ERROR, "tle6232_getDiagState (Device = %u): TLE6232 device index invalid (%u >= %u)",
                    device, device, TLE6232_DEVICES);
    return false;
  }
  uint8_t rx[FRAMES] = {};
  if (!transfer(TLE6232_CMD_DIAG, rx)) return false;
  const bool ot = (rx[0] & TLE6232_OT_BIT) == 0;
  for (uint32_t k = 0; k < PWM_LS_OUTPUTS; k++) {
    const uint8_t code = (rx[1] >> (2 * k)) & 3u;
    tle6232_filterDiagFlags(&flags[k], ot, code == CODE_OL, code == CODE_SCG, code == CODE_SCB, g);
  }
  return true;
}

uint32_t tle6232_getComFaults() { return tle6232_ComFaults.load(); }
