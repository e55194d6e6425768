// The 1 ms sampling task and the getters of the sampling ring.
#include "adc_fifo.h"

#include <algorithm>

#include "adc.h"
#include "pin_config.h"
#include "rotspeed.h"
#include "sem.h"
#include "syslog.h"
#include "task.h"
#include "timeserv.h"

// Samples the inputs into a ring shared between tasks. adc_fifo_1ms gives a trigger semaphore, the
// sampling task takes it and runs one pass, and the pass fills the producer slot, moves the index
// on and gives adc_sem for the consumer. The getters look up an input's block in the maps built by
// adc_fifo_ini and read it at the consumer slot or at the newest slot. adc_fifo_ini has to run
// before the first trigger.
adc_data_t adc_data;
std::atomic<uint32_t> global_writep{0};
std::atomic<uint32_t> global_readp{0};
uint8_t number_adc_mult_channels = 0;
std::atomic<uint8_t> adc_stop{0};
std::atomic<SEM_ID> adc_sem{nullptr};

namespace {
SEM_ID vktInputTriggerSem = nullptr;

constexpr uint32_t SLOT_MASK = ADC_RING_SLOTS - 1;

// 2.5 V becomes 2500 mV; negative voltages read 0 and high ones stop at ADC_MV_MAX.
float to_mv(float volts) { return std::clamp(volts * 1000.0f, 0.0f, ADC_MV_MAX); }

// Adding 127 under the mask steps one slot back without going below zero: producer 5 gives slot 4,
// producer 0 gives slot 127. The acquire pairs with the release store in sample_once, so the
// slot's values are visible.
uint16_t newest_slot() {
  return static_cast<uint16_t>((adc_data.producer.load(std::memory_order_acquire) + SLOT_MASK) & SLOT_MASK);
}
uint16_t sync_slot() { return adc_data.consumer.load(std::memory_order_relaxed); }

// The block of an analog input, or ADC_NO_BLOCK.
uint32_t ana_block(uint16_t input) { return input < ADC_ANA_INPUTS ? adc_data.ana_map[input] : ADC_NO_BLOCK; }
uint32_t speed_block(uint16_t input) { return input < ADC_SPEED_INPUTS ? adc_data.speed_map[input] : ADC_NO_BLOCK; }

// Only the block is checked here; slot must already be within the ring, as the indices from
// sync_slot and newest_slot are.
float filtered_at(uint16_t input, uint16_t slot) {
  const uint32_t b = ana_block(input);
  return b < ADC_ANA_INPUTS ? adc_data.ana[b].filtered[slot] : 0.0f;
}
float unfiltered_at(uint16_t input, uint16_t slot) {
  const uint32_t b = ana_block(input);
  return b < ADC_ANA_INPUTS ? adc_data.unfiltered[b][slot] : 0.0f;
}
float speed_at(uint16_t input, uint16_t slot) {
  const uint32_t b = speed_block(input);
  return b < ADC_SPEED_INPUTS ? adc_data.speed[b].speed[slot] : 0.0f;
}

// One sampling pass into the producer slot.
void sample_once() {
  const uint32_t now = timeserv_getMeasTime();
  const uint16_t p = adc_data.producer.load(std::memory_order_relaxed);
  // Inputs that are not enabled are sampled too; it is the maps that make their getters read 0.0.
  for (uint16_t i = 0; i < number_adc_mult_channels && i < ADC_ANA_INPUTS; i++) {
    adc_data.ana[i].filtered[p] = to_mv(adc_getVoltageTS(i));
    const float unfil = to_mv(adc_getVoltageUnfilTS(i));
    adc_data.unfiltered[i][p] = unfil;
    adc_data.ana[i].latest_unfiltered = unfil;
  }
  for (uint16_t i = 0; i < ADC_SPEED_INPUTS; i++) {
    const float v = RotationalSpeed_GetSpeed(i);
    adc_data.speed[i].speed[p] = v;
    adc_data.speed[i].latest = v;
  }
  adc_data.timestamp[p] = now;
  // Stored last, so that a reader who sees the new index also finds the complete slot. After slot
  // 127 the index returns to 0.
  adc_data.producer.store(static_cast<uint16_t>((p + 1) & SLOT_MASK), std::memory_order_release);
  global_writep.fetch_add(1, std::memory_order_release);
}
}  // namespace

void adc_fifo_pass() {
  // Taken before this pass adds its slot, and also while sampling is stopped. The unsigned
  // difference stays right when a counter wraps: 70000 written and 69997 processed give 3.
  ss_delay = static_cast<uint16_t>(global_writep.load() - global_readp.load());
  // Loaded once, so the null check and the give below use the same semaphore.
  SEM_ID done = adc_sem.load(std::memory_order_acquire);
  if (done == nullptr || adc_stop.load(std::memory_order_relaxed)) return;
  sample_once();
  (void)semGive(done);
}

long adc_fifo_1ms_task(long, long, long, long, long, long, long, long, long, long) {
  (void)taskCpuAffinitySet(0, ADC_TASK_CPU_MASK);
  for (;;) {
    // A failed take is retried without sampling. The semaphore counts, so a task that runs late
    // makes one pass for each release it missed.
    if (semTake(vktInputTriggerSem, WAIT_FOREVER) != OK) continue;
    adc_fifo_pass();
  }
}

TASK_ID adc_fifo_ini() {
  // An enabled input uses the block of its own number, which is where sample_once writes it.
  for (uint32_t i = 0; i < ADC_ANA_INPUTS; i++) adc_data.ana_map[i] = pinConfig_getAnaEnabled(i) ? i : ADC_NO_BLOCK;
  for (uint32_t i = 0; i < ADC_SPEED_INPUTS; i++) adc_data.speed_map[i] = pinConfig_getRevEnabled(i) ? i : ADC_NO_BLOCK;
  number_adc_mult_channels = ADC_ANA_INPUTS;
  // Made before the task is spawned, because the task takes it at once; the count of 0 holds the
  // first pass back until adc_fifo_1ms.
  vktInputTriggerSem = semCCreate(SEM_Q_FIFO, 0);
  if (vktInputTriggerSem == nullptr) {
    syslogx(AWM_PRIO_ERROR, "adc_fifo_ini(): semCCreate failed");
    return TASK_ID_ERROR;
  }
  const TASK_ID tid = taskSpawn("r_vktInput", ADC_TASK_PRIORITY, VX_FP_TASK, AWM_TASK_STACK, adc_fifo_1ms_task);
  if (tid == TASK_ID_ERROR) syslogx(AWM_PRIO_ERROR, "adc_fifo_ini(): start of r_vktInput task failed!");
  return tid;
}

// A call before adc_fifo_ini has made the semaphore is logged like a failed give.
void adc_fifo_1ms() {
  if (vktInputTriggerSem == nullptr || semGive(vktInputTriggerSem) != OK)
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "adc_fifo_1ms(): could not give semaphore");
}

// A pass already past its check still finishes its slot; later passes return early and give no
// adc_sem.
void adc_filter_stop() { adc_stop.store(1); }

float adc_get_adcchannel_sync(uint16_t input) { return filtered_at(input, sync_slot()); }
float adc_get_adcchannel_newest(uint16_t input) { return filtered_at(input, newest_slot()); }
float adc_get_adc_unfil_sync(uint16_t input) { return unfiltered_at(input, sync_slot()); }
float adc_get_adc_unfil_newest(uint16_t input) { return unfiltered_at(input, newest_slot()); }
// Walks back from the consumer slot across the ring's start: with consumer 3 it adds slots 3, 2,
// 1, 0, then 127 down to 122. Slots not yet written count as 0 and pull the mean down.
float adc_get_adc_unfil_avg10(uint16_t input) {
  const uint16_t end = sync_slot();
  float sum = 0.0f;
  for (uint32_t k = 0; k < ADC_AVG_SAMPLES; k++) sum += unfiltered_at(input, static_cast<uint16_t>((end - k) & SLOT_MASK));
  return sum / ADC_AVG_SAMPLES;
}
float adc_get_frqchannel_sync(uint16_t input) { return speed_at(input, sync_slot()); }
float adc_get_frqchannel_newest(uint16_t input) { return speed_at(input, newest_slot()); }

float adc_get_diffchannel_sync(uint16_t) { return 0.0f; }
float adc_get_diffchannel_newest(uint16_t) { return 0.0f; }
float adc_get_diff_unfil_sync(uint16_t) { return 0.0f; }
float adc_get_diff_unfil_newest(uint16_t) { return 0.0f; }
float adc_get_diff_unfil_avg10(uint16_t) { return 0.0f; }
float adc_get_lvdtchannel_sync(uint16_t) { return 0.0f; }
float adc_get_lvdtchannel_newest(uint16_t) { return 0.0f; }
float adc_get_lvdt_unfil_sync(uint16_t) { return 0.0f; }
float adc_get_lvdt_unfil_newest(uint16_t) { return 0.0f; }
float adc_get_lvdt_unfil_avg10(uint16_t) { return 0.0f; }
float adc_get_QSchannel(uint16_t) { return 0.0f; }
float adc_get_QS_unfil(uint16_t) { return 0.0f; }
float adc_get_QS_unfil_avg10(uint16_t) { return 0.0f; }
float adc_get_hslchannel_sync(uint16_t) { return 0.0f; }
float adc_get_hslchannel_newest(uint16_t) { return 0.0f; }
float adc_get_hsl_unfil_sync(uint16_t) { return 0.0f; }
float adc_get_hsl_unfil_newest(uint16_t) { return 0.0f; }
float adc_get_hsl_unfil_avg10(uint16_t) { return 0.0f; }
void adc_get_highspeed_values(void*) {}
