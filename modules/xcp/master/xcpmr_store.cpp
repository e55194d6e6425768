// The XCP master's copy of the shared store: its value store, DAQ packing, list links and start conditions.
#include "xcpmr.h"
#include "ecumr_store_impl.h"

template struct ecumr_store<xcpmr_traits>;

void xcpmr_data_ini() { xcpmr_store::data_ini(); }
void xcpmr_data_10ms() { xcpmr_store::data_10ms(); }
void xcpmr_reset_timeout(uint32_t chan) { xcpmr_store::reset_timeout(chan); }
int xcpmr_checkMeasList(const int32_t* words, uint16_t len, void** daq, int big_endian) {
  return xcpmr_store::checkMeasList(words, len, daq, big_endian);
}
meas_man_daq_unlink_fn xcpmr_measlist_create(meas_man_list_t* rec, void* daq) {
  return xcpmr_store::measlist_create(rec, daq);
}
void xcpmr_measlist_destroy(meas_man_list_t* rec) { xcpmr_store::measlist_destroy(rec); }
void xcpmr_meas_ini() { xcpmr_store::meas_ini(); }
