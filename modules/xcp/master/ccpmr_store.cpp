// The CCP master's copy of the shared store: its value store, DAQ packing, list links and start conditions.
#include "ccpmr.h"
#include "ecumr_store_impl.h"

template struct ecumr_store<ccpmr_traits>;

uint8_t CfgMat_CcpMr_OdtElemIdx[CCPMR_CHANNELS];
uint8_t UseBytesOnlyDaq[CCPMR_INSTANCES];

void ccpmr_data_ini() { ccpmr_store::data_ini(); }
void ccpmr_data_10ms() { ccpmr_store::data_10ms(); }
void ccpmr_reset_timeout(uint32_t chan) { ccpmr_store::reset_timeout(chan); }
int ccpmr_checkMeasList(const int32_t* words, uint16_t len, void** daq, int big_endian) {
  return ccpmr_store::checkMeasList(words, len, daq, big_endian);
}
meas_man_daq_unlink_fn ccpmr_measlist_create(meas_man_list_t* rec, void* daq) {
  return ccpmr_store::measlist_create(rec, daq);
}
void ccpmr_measlist_destroy(meas_man_list_t* rec) { ccpmr_store::measlist_destroy(rec); }
void ccpmr_meas_ini() { ccpmr_store::meas_ini(); }
