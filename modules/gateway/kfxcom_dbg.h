// Network diagnostics: the transport's and the gateway's statistics as signal-page variables, and the ping of a chosen unit.
#pragma once

#include <cstdint>

constexpr int KFXCOM_PING_ENTRIES = 100;
constexpr uint8_t KFXCOM_PING_EVERY_100MS = 1;   // KFXCOM_DBG_PING_FREQ
constexpr uint8_t KFXCOM_PING_EVERY_10MS = 2;
constexpr int KFXCOM_PING_SLOW_DIVISOR = 10;     // 10 ms calls per ping at 100 ms
constexpr uint16_t KFXCOM_PING_PAYLOAD = 8;      // send timestamp, entry index, round
constexpr uint16_t KFXCOM_PING_RTT_MAX = 0xFFFF; // 100 us units

// The per-unit variables, each as name_1 (KFXCOM_DBG_PID_1) and name_2 (KFXCOM_DBG_PID_2), in
// the order kfxcom_dbg fills them.
#define KFXCOM_DBG_PER_UNIT(X) \
  X(kfxcom_remote_ver) \
  X(kfxcom_cmdTxCnt) \
  X(kfxcom_cmdTxErr) \
  X(kfxcom_cmdRxCnt) \
  X(kfxcom_cmdRxErr) \
  X(kfxcom_dataTxCntOnline) \
  X(kfxcom_dataTxCntOffline) \
  X(kfxcom_dataTxerr) \
  X(kfxcom_dataRxCntOnline) \
  X(kfxcom_dataRxCntOffline) \
  X(kfxcom_dataRxErr) \
  X(kfxcom_gw_pid_state) \
  X(kfxcom_gw_pid_state_req) \
  X(kfxcom_gw_pid_state_run) \
  X(kfxcom_gw_mlistCnt) \
  X(kfxcom_gw_dataCntOnline) \
  X(kfxcom_gw_dataCntOffline) \
  X(kfxcom_gw_noDataCnt) \
  X(kfxcom_gw_mlistCnt_cfg) \
  X(kfxcom_gw_mlistCnt_init) \
  X(kfxcom_gw_mlistCnt_entry) \
  X(kfxcom_gw_mlistCnt_cbstart_err) \
  X(kfxcom_gw_mlistCnt_setup) \
  X(kfxcom_gw_mlistCnt_meas) \
  X(kfxcom_gw_mlistCnt_meas_PID_NOMEAS) \
  X(kfxcom_gw_mlistCnt_destroy) \
  X(kfxcom_gw_mlistCnt_instant_destroy) \
  X(kfxcom_gw_mlistCnt_offline_entry) \
  X(kfxcom_gw_mlistCnt_offline_cbdata_err) \
  X(kfxcom_gw_mlistCnt_mlist_err) 

// kfxcom_dbg: the statistics into the signal page (100 ms raster); an observed PID of 0 reads 0.
void kfxcom_dbg();
// kfxcom_dbg_10ms: the ping (10 ms raster); nothing while KFXCOM_DBG_PING_PID is 0.
void kfxcom_dbg_10ms();
// pingCallBack: one bounced ping (payload and its length), from the command task.
void pingCallBack(const uint8_t* payload, uint16_t length);

// ---- test interface -------------------------------------------------------------------------
struct kfxcom_ping_entry_t {
  uint32_t state;  // KFXCOM_PING_FREE, _SENT or _ANSWERED
  uint32_t send_ts;
  uint16_t round;
  uint16_t rtt;
};
constexpr uint32_t KFXCOM_PING_FREE = 0, KFXCOM_PING_SENT = 1, KFXCOM_PING_ANSWERED = 2;
// The table's entry i as it stands.
kfxcom_ping_entry_t kfxcom_ping_entry(int i);
