// The 10 ms copy of the time-sync core's registers into measurable variables.
#include "timedistr.h"

#include "tsyn.h"

// Fetches twelve readings through separate register loads, so they are not one common snapshot.
// The fields narrowed to bytes have at most six bits and lose nothing. Its call of
// time_getSyncState also logs state changes.
void timedistr_measdata_10ms() {
  ts_value = time_getTimestamp();
  ts_steady = time_getTimeSteady();
  ts_glcnt = time_getGlitchesCnt();
  ts_gaperrcnt = static_cast<uint8_t>(time_getGapErrorCnt());
  ts_state = static_cast<uint8_t>(time_getSyncState());
  ts_short_circ = static_cast<uint8_t>(time_getShortCircuitFlag());
  ts_qsignal = static_cast<uint8_t>(time_getQualitySignal());
  ts_qsync = static_cast<uint8_t>(time_getQualitySync());
  ts_extsync = static_cast<uint8_t>(time_getExtSyncFlag());
  ts_signal = static_cast<uint8_t>(time_getSignalFlag());
  ts_pinlevel = static_cast<uint8_t>(time_getPinLevel());
  ts_master = static_cast<uint8_t>(time_getMaster());
}
