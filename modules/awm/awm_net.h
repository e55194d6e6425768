// Network inputs of the virtual channels: source descriptors, receive slots and the manager's gateway client.
#pragma once

#include <cstdint>

#include "gw_client.h"

// The source descriptor inside a channel record (little-endian, read with memcpy).
struct vc_source_t {
  uint32_t addr;       // PID in bits 31..24 (0 = this unit), 24-bit address; 0 = no network source
  uint32_t unused;
  float conv[6];       // a..f: (a·x² + b·x + c) / (d·x² + e·x + f)
  uint16_t data_type;  // VC_DT_*
  uint16_t unused2;
};
static_assert(sizeof(vc_source_t) == 36);

enum vc_data_type_t : uint16_t {
  VC_DT_INT8, VC_DT_UINT8, VC_DT_INT16, VC_DT_UINT16, VC_DT_INT32, VC_DT_UINT32, VC_DT_FLOAT32, VC_DT_BOOL,
  VC_DT_COUNT
};

// The receive slot of one network input, a field of the module's instance or object.
struct vc_input_t {
  uint32_t mhandle;   // gateway list, 0 when none was set up
  float value;        // converted by the module
  uint8_t raw[4];     // the received value in host order, in the width of its type
  float received;     // raw as float; -1.0 after an error
  uint16_t latency;
  uint8_t data_type;
  uint8_t valid;      // 1 after a value arrived, 0 after an error and before the first value
};

// The linear form of a source conversion.
struct vc_linear_t {
  float factor;
  float offset;
  uint8_t convert;  // 0: the value is used as it is
};

extern gw_client_t* gw_client_h;
extern uint32_t awm_man_measerr;
extern const gw_callbacks_t awm_man_callbacks;

// awm_man_read_source → the descriptor at byte offset off of a record.
vc_source_t awm_man_read_source(const void* record, uint32_t off);
// awm_man_setup_gw_meas → 0; requests the source on raster and starts its list. Nothing without
// the gateway client, for source address 0 or an unknown data type (logged); mhandle stays 0.
int awm_man_setup_gw_meas(const vc_source_t* src, vc_input_t* slot, uint16_t raster);
// awm_man_stop_gw_meas: kills the slot's list (none for mhandle 0).
void awm_man_stop_gw_meas(vc_input_t* slot);
// awm_man_gw_get_latency → the slot's latency, 0 for none.
uint16_t awm_man_gw_get_latency(const vc_input_t* slot);
// awm_man_quant2fact_offs: the factor b / f and offset c / f; {1, 0, 0} for f = 0 (logged) or
// when no conversion is needed.
void awm_man_quant2fact_offs(const float conv[6], vc_linear_t* out);
// awm_man_source_conv → the source conversion (a·x² + b·x + c) / (d·x² + e·x + f) of x.
double awm_man_source_conv(const float conv[6], double x);
// awm_man_init_data: clears the raw value in the width of data_type.
void awm_man_init_data(uint8_t raw[4], uint16_t data_type);
// awm_man_net_timeout → the list time-out in periods of raster: five periods, at least 50 ms; 0
// (never) for a raster without a period.
uint32_t awm_man_net_timeout(uint16_t raster);

// Gateway callbacks (user = the receive slot).
int awm_man_meas_read(uint32_t code, const void* data, void* user);   // → 1
int awm_man_meas_start(uint32_t code, const void* data, void* user);  // → 1, 0 on error
int awm_man_meas_stop(uint32_t code, const void* data, void* user);   // → 1, 0 on error
int awm_man_meas_tout(uint32_t code, const void* data, void* user);   // → 1
// awm_man_gw_connect: the manager's client, made once.
void awm_man_gw_connect();
