// The fifteen application rasters and their bodies, each calling the periodic work in its fixed order.
//
// The order inside a body is part of the design: later calls of a tick read what
// earlier ones wrote in the same tick (measurement time, inputs, model, gateway
// delivery, senders).
#include "framework.h"
#include "adc_fifo.h"
#include "applcomm.h"
#include "codegen.h"
#include "gw_client.h"
#include "kfxcom_dbg.h"
#include "lapoutfra.h"
#include "laptrigger.h"
#include "can_drv.h"
#include "canin.h"
#include "ccpmr.h"
#include "xcpmr.h"
#include "canout.h"
#include "meas_app_main.h"
#include "meas_fifo_data.h"
#include "meas_man.h"
#include "meas_tick_time.h"
#include "seram.h"
#include "sblk.h"
#include "sernet.h"
#include "timeserv.h"
#include "adc_diag.h"
#include "ana.h"
#include "dio.h"
#include "led.h"
#include "power.h"
#include "pwmdiag.h"
#include "selfmeas.h"
#include "xadc.h"
#include "timedistr.h"
#include "eventchannels.h"
#include "vkt_data.h"
#include "xcp.h"

#include "meas_app_store.h"
#include "meas_drives.h"
#include "raster.h"

namespace {
constexpr int KIB = 1024;

struct framework_raster_t {
  const char* name;
  int priority;
  int period; // base ticks, or the trigger number of an event raster
  int stack;
  int wdLimit;
  raster_func_t body;
};

constexpr framework_raster_t FRAMEWORK_TABLE[] = {
    {"r1ms", 29, 1, 512 * KIB, 30, r1ms},
    {"r2ms", 65, 2, 512 * KIB, 30, r2ms},
    {"r5ms", 66, 5, 512 * KIB, 30, r5ms},
    {"r10ms", 67, 10, 512 * KIB, 30, r10ms},
    {"r20ms", 70, 20, 512 * KIB, 30, r20ms},
    {"r50ms", 71, 50, 512 * KIB, 30, r50ms},
    {"r100ms", 72, 100, 512 * KIB, 30, r100ms},
    {"r200ms", 87, 200, 512 * KIB, 30, r200ms},
    {"r500ms", 88, 500, 512 * KIB, 30, r500ms},
    {"r1000ms", 89, 1000, 512 * KIB, 30, r1000ms},
    {"rEthSend_online", 83, 10, 512 * KIB, 5000, rEthSend_online},
    {"rEthSend_offline", 84, 10, 512 * KIB, 5000, rEthSend_offline},
    {"rMeas", 132, 1, 1024 * KIB, 6000, rMeasure},
    {"sbLapPer", 82, RASTER_TRIGGER_SB_PERIODIC, 512 * KIB, RASTER_NO_LIMIT, rLap_sb_per},
    {"Lap", 85, RASTER_TRIGGER_LAP, 512 * KIB, RASTER_NO_LIMIT, rLap},
};
static_assert(sizeof FRAMEWORK_TABLE / sizeof FRAMEWORK_TABLE[0] == FRAMEWORK_RASTERS);

constexpr cadence_row_t RMEASURE_CADENCE[RMEASURE_CADENCE_ROWS] = {
    {2, 1}, {5, 2}, {10, 3}, {20, 11}, {50, 16}, {100, 33}, {200, 111}, {500, 123}, {1000, 187},
};
constexpr cadence_row_t RETHSEND_CADENCE[RETHSEND_CADENCE_ROWS] = {
    {2, 1}, {5, 1}, {10, 3}, {20, 11}, {50, 12}, {100, 18},
};

template <int N>
uint32_t due(const cadence_row_t (&rows)[N], uint32_t n) {
  uint32_t mask = 0;
  for (int r = 0; r < N; r++)
    if (n % rows[r].mod == rows[r].rem) mask |= 1u << r;
  return mask;
}

// Call counters, each owned by its raster task; tested before the increment.
uint32_t g_rmeasure_n = 0;
uint32_t g_ethsend_online_n = 0;
uint32_t g_ethsend_offline_n = 0;

bool row(uint32_t mask, rmeasure_row_t r) { return (mask >> r) & 1u; }
}  // namespace

uint32_t rMeasure_due(uint32_t n) { return due(RMEASURE_CADENCE, n); }
uint32_t rEthSend_due(uint32_t n) { return due(RETHSEND_CADENCE, n); }

int framework_initialize() {
  for (const framework_raster_t& r : FRAMEWORK_TABLE)
    if (!raster_hookFunction(r.name, r.priority, r.period, r.body, r.stack, RASTER_NO_CPU, r.wdLimit)) return 0;
  return 1;
}

// codegen_rasterSlot(s): slot s of both partitions, callSimulinkFunc(s, 0) then callSimulinkFunc(s, 1).

void r1ms(int) {
  timeserv_MeasTime_1ms();
  power_vkt_1ms();
  adc_fifo_1ms();
  uecu_meas_1ms();
  vkt_data_1ms();
  canPoll_1ms();
  codegen_rasterSlot(0);
  gw_raster(R1ms);
  gw_raster(RSYNC);
  xcpSendDAQ(2);
  CanOut_send_message(R1ms);
  CanIn_supervisor_1ms();
}

void r2ms(int) {
  codegen_rasterSlot(1);
  gw_raster(R2ms);
  CanOut_send_message(R2ms);
}

void r5ms(int) {
  codegen_rasterSlot(2);
  sblk_task_trigger_fast();
  gw_raster(R5ms);
  CanOut_send_message(R5ms);
}

void r10ms(int) {
  codegen_rasterSlot(3);
  timedistr_measdata_10ms();
  gw_raster(R10ms);
  iecu_meas_10ms();
  iusb_meas_10ms();
  sensor_pwr_10ms();
  kfxcom_dbg_10ms();
  vkt_data_10ms();
  eventChannels_10ms();
  xcpSendDAQ(1);
  ccpmr_10ms();
  xcpmr_10ms();
  gw_meas_monitoring();
  gw_request_timeout();
  meas_man_10ms();
  meas_app_check_measconditions();
  CanOut_event_message();
  CanOut_send_message(R10ms);
  applComm_10ms();
}

void r20ms(int) {
  codegen_rasterSlot(4);
  gw_raster(R20ms);
  CanOut_send_message(R20ms);
}

void r50ms(int) {
  codegen_rasterSlot(5);
  gw_raster(R50ms);
  CanOut_send_message(R50ms);
}

void r100ms(int) {
  led_display();
  vkt_data_100ms();
  rev_in_vkt_100ms();
  codegen_rasterSlot(6);
  kfxcom_dbg();
  meas_fifo_data_update_load_vars();
  pwmdiag_100ms();
  adc_rangemon_100ms();
  ana_100ms();
  xadc_meas_100ms();
  gw_raster(R100ms);
  gw_raster(RLAP);
  gw_raster(RLAP_SB);
  CanOut_send_message(R100ms);
  adc_diagnostic_100ms();
  xcp_100ms();
  xcpSendDAQ(0);
}

void r200ms(int) {
  codegen_rasterSlot(7);
  gw_raster(R200ms);
  CanOut_send_message(R200ms);
}

void r500ms(int) {
  codegen_rasterSlot(8);
  gw_raster(R500ms);
  CanOut_send_message(R500ms);
}

void r1000ms(int) {
  codegen_rasterSlot(9);
  gw_raster(R1s);
  CanOut_send_message(R1s);
  sblk_task_trigger_slow();
  gw_meas_1s();
  SerNet_man_1s();
  seram_1s();
  mem_usage_1s();
  tecu_meas_1s();
  ltecu_meas_1s();
  cfg_meas_formatInfos_1s();
}

void rLap(int) {
  uint32_t t = laptrigger_getLapTimeStamp();
  codegen_rasterSlot(CODEGEN_SLOT_LAP);
  meas_man_copy(RLAP, t);
  meas_man_copy(RLAP_SB, t);
}

void rLap_sb_per(int) { meas_man_copy(RLAP_SB, 0); }

void rMeasure(int) {
  meas_tick_begin();
  uint32_t m = rMeasure_due(g_rmeasure_n++);
  meas_app_main();
  meas_app_saveblock(R1ms);
  if (row(m, RMEASURE_ROW_2MS)) {
    meas_app_saveblock(R2ms);
    meas_app_saveblock(RSYNC);
  }
  if (row(m, RMEASURE_ROW_5MS)) {
    meas_app_saveblock(R5ms);
  }
  if (row(m, RMEASURE_ROW_10MS)) {
    meas_app_saveblock(R10ms);
    LapOutFra_checkExtLaptrgInit();
  }
  if (row(m, RMEASURE_ROW_20MS)) {
    meas_app_saveblock(R20ms);
  }
  if (row(m, RMEASURE_ROW_50MS)) {
    meas_app_saveblock(R50ms);
  }
  if (row(m, RMEASURE_ROW_100MS)) {
    meas_app_saveblock(R100ms);
    meas_app_saveblock(RLAP);
    meas_app_saveblock(RLAP_SB);
    meas_app_timeout_close(RLAP);
    meas_app_timeout_close(RLAP_SB);
  }
  if (row(m, RMEASURE_ROW_200MS)) {
    meas_app_saveblock(R200ms);
  }
  if (row(m, RMEASURE_ROW_500MS)) {
    meas_app_saveblock(R500ms);
  }
  if (row(m, RMEASURE_ROW_1S)) {
    meas_app_saveblock(R1s);
    MeasAppStore_checkForFlush();
    meas_app_calc_recording_rates();
    meas_fifo_data_syslog();
    meas_app_check_datatimeout();
    meas_app_checkFragmentTrigOnUSBEvent();
  }
  meas_tick_end();
}

// Both senders serve the same raster indexes; only the sender and flush functions differ.
// Every call: indexes RSYNC, R1ms, R2ms, R5ms, R10ms; then by row: 0 R20ms, 1 R50ms,
// 2 R100ms RLAP RLAP_SB, 3 R200ms, 4 R500ms, 5 R1s; last the flush.
void rEthSend_online(int) {
  int idx[SERNET_LISTS];
  const int n = sernet_due_indexes(rEthSend_due(g_ethsend_online_n++), idx);
  for (int i = 0; i < n; i++) SerNet_man_sender_online(idx[i]);
  SerNet_man_flush_online();
}

void rEthSend_offline(int) {
  int idx[SERNET_LISTS];
  const int n = sernet_due_indexes(rEthSend_due(g_ethsend_offline_n++), idx);
  for (int i = 0; i < n; i++) SerNet_man_sender_offline(idx[i]);
  SerNet_man_flush_offline();
}
