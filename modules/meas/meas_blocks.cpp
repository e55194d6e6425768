// Block helpers shared by the configuration loaders and measurement set-up; the telemetry block table.
#include "mblk.h"

#include "meas_cfg.h"
#include "raster.h"

MeasTeleEntry tele[MEAS_TELE_ENTRIES];

namespace {
// Samples per record by raster index: the high-speed rasters 14..18 pack several.
constexpr uint16_t sub_samples_of(int r) {
  switch (r) {
  case R5us: return 200;
  case R10us: return 100;
  case R50us: return 20;
  case R100us: return 10;
  case R500us: return 2;
  default: return 1;
  }
}
static_assert(MEAS_RASTERS == RASTER_IDX_ROWS);
} // namespace

uint16_t meas_app_subsamples(uint32_t raster) {
  return raster < MEAS_RASTERS ? sub_samples_of(static_cast<int>(raster)) : 1;
}
