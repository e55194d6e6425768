// Board data of the rasters, written into the signal page by the raster tasks only.
#include "vkt_data.h"

#include <cstring>

#include "calendar.h"
#include "dio.h"
#include "meminfo.h"
#include "netcfg.h"
#include "nvram_dbs.h"
#include "seram_layout.h"
#include "syslog.h"
#include "timeserv.h"

namespace {
constexpr syslog_priority_t PRIO_WARNING_0 = 4, PRIO_INFO = 150;
constexpr float BYTES_PER_MB = 1024.0f * 1024.0f;

bool g_texts_read = false;
uint8_t g_prev_annotation_write = 0, g_prev_carid_write = 0;
uint32_t g_calls_100ms = 0, g_calls_1s = 0;
bool g_mem_logged = false;
size_t g_mem_lowest = 0;

// A text of the data set (active page) into its persistent element and its variable.
template <size_t N>
void text_from_dataset(const char (&param)[N], int32_t elem, char (&var)[N]) {
  char text[N];
  memcpy(text, seram_active(param), N);
  (void)nvram_dbs_write(elem, 0, text, N);
  memcpy(var, text, N);
}

// At the first call: the texts as stored; a store without them takes the data set's.
template <size_t N>
void text_from_store(int32_t elem, const char (&param)[N], char (&var)[N], const char* missing) {
  char text[N];
  if (nvram_dbs_read(elem, 0, text, N) == static_cast<int>(N)) {
    memcpy(var, text, N);
    return;
  }
  syslogx(PRIO_WARNING_0, "%s", missing);
  text_from_dataset(param, elem, var);
}

void read_texts() {
  text_from_store(nvram_Annotation_Elem, ECU_ANNOTATION, ecu_annotation_info,
                  "vkt_data_init(): no valid ECU_ANNOTATION in nvram, initializing");
  text_from_store(nvram_CARID_VKT_Elem, CARID_VKT, carid_vkt_info,
                  "vkt_data_init(): no valid CARID_VKT in nvram, initializing");
  const uint8_t* g = DEFAULT_GATEWAY_DEVICE_IP;
  uint32_t gateway = static_cast<uint32_t>(g[0]) << 24 | static_cast<uint32_t>(g[1]) << 16 |
                     static_cast<uint32_t>(g[2]) << 8 | g[3];
  if (gateway != 0) (void)setDefaultGateway(gateway);
}

// True on a 0 -> 1 change of a write switch since the last call.
bool rising(uint8_t now, uint8_t* prev) {
  bool edge = now != 0 && *prev == 0;
  *prev = now;
  return edge;
}

void read_calendar() {
  date_kfx_t d{};
  (void)timeserv_readSystemTime(&d);  // a clock that does not convert reads as zeros
  // A clock before the base year (a lost real-time clock starts at 1970) reads as year 0, not as a wrapped byte.
  time_year = static_cast<uint8_t>(d.YEAR >= VKT_DATA_YEAR_BASE ? d.YEAR - VKT_DATA_YEAR_BASE : 0);
  time_mon = static_cast<uint8_t>(d.MONTH);
  time_day = static_cast<uint8_t>(d.DAY);
  time_hour = static_cast<uint8_t>(d.HOUR);
  time_min = static_cast<uint8_t>(d.MINUTE);
  time_sec = static_cast<uint8_t>(d.SECOND);
  time_msec = d.MILLISECOND;
  time_hhmmss = static_cast<uint32_t>(d.HOUR) * 3600u + static_cast<uint32_t>(d.MINUTE) * 60u + d.SECOND;
}
}  // namespace

void vkt_data_1ms() {
  const uint8_t level = digital_ioIn(VKT_DATA_LAPTRIG_INPUT);
  if (level && B_Laptriggerpin == 0) B_laptrig_1ms = 1;
  else if (!level && B_Laptriggerpin == 1) B_laptrig_1ms = 0;
}

void vkt_data_10ms() { B_Laptriggerpin = B_laptrig_1ms; }

void vkt_data_100ms() {
  if (!g_texts_read) {
    read_texts();
    g_texts_read = true;
  }
  if (rising(seram_active(ECU_ANNOTATION_WRITE), &g_prev_annotation_write))
    text_from_dataset(ECU_ANNOTATION, nvram_Annotation_Elem, ecu_annotation_info);
  if (rising(seram_active(CARID_VKT_WRITE), &g_prev_carid_write))
    text_from_dataset(CARID_VKT, nvram_CARID_VKT_Elem, carid_vkt_info);

  const uint8_t* const simu8[] = {&SIMU8_1, &SIMU8_2, &SIMU8_3, &SIMU8_4, &SIMU8_5};
  uint8_t* const simu8_vars[] = {&simu8_1, &simu8_2, &simu8_3, &simu8_4, &simu8_5};
  const uint16_t* const simu16[] = {&SIMU16_1, &SIMU16_2, &SIMU16_3, &SIMU16_4, &SIMU16_5};
  uint16_t* const simu16_vars[] = {&simu16_1, &simu16_2, &simu16_3, &simu16_4, &simu16_5};
  for (size_t i = 0; i < std::size(simu8); i++) *simu8_vars[i] = seram_active(*simu8[i]);
  for (size_t i = 0; i < std::size(simu16); i++) *simu16_vars[i] = seram_active(*simu16[i]);

  read_calendar();
  if (++g_calls_100ms % VKT_DATA_TIME_ON_STEP_CALLS == 0 && time_on < VKT_DATA_TIME_ON_MAX) time_on++;
}

void mem_usage_1s() {
  MEM_PART_STATS st{};
  if (memInfoGet(&st) != OK) return;
  mem_free_mb = static_cast<float>(st.numBytesFree) / BYTES_PER_MB;
  mem_biggest_free_blk_mb = static_cast<float>(st.maxBlockSizeFree) / BYTES_PER_MB;
  if (++g_calls_1s % VKT_DATA_MEM_LOG_CALLS != 0) return;
  if (g_mem_logged && st.numBytesFree >= g_mem_lowest) return;
  syslogx(PRIO_INFO, "memory usage: %6.2f MB free, biggest free block %6.2f MB", static_cast<double>(mem_free_mb),
          static_cast<double>(mem_biggest_free_blk_mb));
  g_mem_logged = true;
  g_mem_lowest = st.numBytesFree;
}

void vkt_data_test_reset() {
  g_texts_read = false;
  g_prev_annotation_write = g_prev_carid_write = 0;
  g_calls_100ms = g_calls_1s = 0;
  g_mem_logged = false;
  g_mem_lowest = 0;
  B_Laptriggerpin = B_laptrig_1ms = 0;
  time_on = 0;
}
