// Virtual-channel manager: validates and starts the data set's channels, serves class-31 measurements, reads board inputs for the modules.
#pragma once

#include <cstdint>

#include "awm_tab.h"
#include "seram_meas.h"

struct awm_sched_node_t;

// One running channel measurement; owned by the manager, opaque to measurement by address.
struct awm_meas_t {
  awm_sched_node_t* node;  // at the tail of the requested raster's list, or nullptr
  void* object;            // the module's measurement object, or nullptr
  void* value;             // where the output is read
  uint16_t type;
};

extern vc_data_entry_t vc_data_tab[AWM_CHANNELS];

// awm_man_ini → 1 when the data set is valid and its channels are started, 0 (logged) when it
// is refused: then no channel exists. The input hardware is set up either way.
[[nodiscard]] int awm_man_ini();
// awm_man_stop: no virtual channel is computed any more until the next start of the process.
void awm_man_stop();

// awm_man_AWM_setupMeasure → the measurement of a class-31 address on raster, nullptr when
// refused; on success the handle's source is the output's value.
awm_meas_t* awm_man_AWM_setupMeasure(uint32_t addr, uint16_t raster, seram_meas_handle_t* handle);
// awm_man_AWM_getLatency → the output's latency, 0 for nullptr or a module without one.
uint16_t awm_man_AWM_getLatency(awm_meas_t* meas);
// awm_man_AWM_shutdownMeasure → 1 once the module freed its object, else 0; the measurement is
// off its list before the module sees it, and the handle is gone afterwards.
int awm_man_AWM_shutdownMeasure(awm_meas_t* meas);
// awm_man_AWM_start → a measurement of addr of module type on raster, nullptr when refused
// (nothing is kept then); *value the output's value.
awm_meas_t* awm_man_AWM_start(uint32_t addr, uint16_t raster, uint16_t type, void** value);
// awm_man_AWM_ini → the instance of record as channel chan, nullptr when its type makes none;
// *node its periodic computation or nullptr.
void* awm_man_AWM_ini(const vc_cfg_t* record, uint16_t chan, awm_sched_node_t** node);

// awm_man_get_cfg → the table entry of the channel in bits 17..8 of addr, nullptr past the table.
vc_data_entry_t* awm_man_get_cfg(uint32_t addr);
// awm_man_get_cfg_by_chan → the table entry of chan, nullptr past the table.
vc_data_entry_t* awm_man_get_cfg_by_chan(uint16_t chan);
// awm_man_get_adc_chan → the board input code of chan, 0 past the table.
uint16_t awm_man_get_adc_chan(uint16_t chan);
// awm_man_typechan_used → 1 when any channel reads board input code, else 0.
int awm_man_typechan_used(uint16_t code);

// Board input readers at the sampling ring's consumer slot, by board input code: analog in mV
// (unfiltered / filtered), frequency and speed inputs, digital inputs as 0.0 or 1.0; 0.0 else.
float awm_get_channel(uint16_t code);
float awm_get_filt_channel(uint16_t code);
// get_raw of the sensor types → 0.0 for a channel without board input, else its reading.
float awm_man_adc_get_raw(uint16_t chan);
float awm_man_rev_get_raw(uint16_t chan);

// awm_man_hwt_ini: pull-ups and speed inputs of the inputs the channels use; faults of inputs
// the board variant lacks go to the error memory.
void awm_man_hwt_ini();
