// Input sampling: the 1 ms sampling task, the 128-slot sampling ring of analog and speed inputs, and its getters.
#pragma once

#include <atomic>
#include <cstdint>

#include "awm_config.h"
#include "rtos_types.h"

// One analog input's filtered values in mV with its latest unfiltered value.
struct adc_ana_block_t {
  float filtered[ADC_RING_SLOTS];
  float latest_unfiltered;
};
// One speed input's values with its latest value.
struct adc_speed_block_t {
  float speed[ADC_RING_SLOTS];
  float latest;
};

// The sampling ring: written only by the sampling task; the consumer index only by the
// virtual-channel raster task.
struct adc_data_t {
  std::atomic<uint16_t> consumer;  // the slot the raster task is processing (the sync slot)
  std::atomic<uint16_t> producer;  // the slot the sampling task writes next
  uint32_t timestamp[ADC_RING_SLOTS];
  adc_ana_block_t ana[ADC_ANA_INPUTS];
  float unfiltered[ADC_ANA_INPUTS][ADC_RING_SLOTS];
  uint32_t ana_map[ADC_ANA_INPUTS];   // block of each analog input, ADC_NO_BLOCK for none
  adc_speed_block_t speed[ADC_SPEED_INPUTS];
  uint32_t speed_map[ADC_SPEED_INPUTS];
};
extern adc_data_t adc_data;

// Slots written and processed since start (never wrapped).
extern std::atomic<uint32_t> global_writep;
extern std::atomic<uint32_t> global_readp;
extern uint8_t number_adc_mult_channels;
extern std::atomic<uint8_t> adc_stop;
// One count per written slot; made by the raster task, nullptr until then.
extern std::atomic<SEM_ID> adc_sem;

// adc_fifo_ini → the id of the sampling task, or TASK_ID_ERROR (logged) when its trigger or
// the task cannot be made. Builds the input maps first.
TASK_ID adc_fifo_ini();
// adc_fifo_1ms: releases one sampling pass; the 1 ms raster calls it right after the
// measurement time has moved on.
void adc_fifo_1ms();
// adc_filter_stop: no slot is written any more (shutdown).
void adc_filter_stop();

// Getters of one input (0-based); an input without a block reads 0.0. "sync" is the consumer
// slot, "newest" the slot before the producer index.
float adc_get_adcchannel_sync(uint16_t input);
float adc_get_adcchannel_newest(uint16_t input);
float adc_get_adc_unfil_sync(uint16_t input);
float adc_get_adc_unfil_newest(uint16_t input);
// → mean of the 10 unfiltered values ending at the consumer slot.
float adc_get_adc_unfil_avg10(uint16_t input);
float adc_get_frqchannel_sync(uint16_t input);
float adc_get_frqchannel_newest(uint16_t input);
// The board has no differential, LVDT, QS or high-speed analog inputs: these read 0.0.
float adc_get_diffchannel_sync(uint16_t input);
float adc_get_diffchannel_newest(uint16_t input);
float adc_get_diff_unfil_sync(uint16_t input);
float adc_get_diff_unfil_newest(uint16_t input);
float adc_get_diff_unfil_avg10(uint16_t input);
float adc_get_lvdtchannel_sync(uint16_t input);
float adc_get_lvdtchannel_newest(uint16_t input);
float adc_get_lvdt_unfil_sync(uint16_t input);
float adc_get_lvdt_unfil_newest(uint16_t input);
float adc_get_lvdt_unfil_avg10(uint16_t input);
float adc_get_QSchannel(uint16_t input);
float adc_get_QS_unfil(uint16_t input);
float adc_get_QS_unfil_avg10(uint16_t input);
float adc_get_hslchannel_sync(uint16_t input);
float adc_get_hslchannel_newest(uint16_t input);
float adc_get_hsl_unfil_sync(uint16_t input);
float adc_get_hsl_unfil_newest(uint16_t input);
float adc_get_hsl_unfil_avg10(uint16_t input);
// adc_get_highspeed_values: the board samples no high-speed inputs; nothing is written.
void adc_get_highspeed_values(void* buffer);

// adc_fifo_1ms_task: body of the sampling task "r_vktInput".
long adc_fifo_1ms_task(long, long, long, long, long, long, long, long, long, long);
// adc_fifo_pass: what the sampling task does on each release: the backlog into ss_delay, then,
// unless adc_sem is not made yet or sampling has stopped, one slot written and counted on
// adc_sem. Callable directly, so a benchmark can time one pass without the task.
void adc_fifo_pass();
