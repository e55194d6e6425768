// Requests network inputs through the gateway and decodes every received value into its receive slot.
#include "awm_net.h"

#include <cmath>
#include <cstring>

#include "appman.h"
#include "awm_config.h"
#include "raster.h"
#include "syslog.h"
#include "time_util.h"

// Requests network values from the gateway and decodes each big-endian sample into the caller's
// vc_input_t. awm_man_gw_connect has to make the client first, because awm_man_setup_gw_meas sets
// up nothing without it. Setup hands the slot to the gateway as the user pointer, and the
// callbacks then write latency, received, raw and valid straight into it. The slot must therefore
// stay at its address until awm_man_stop_gw_meas has killed its list.
gw_client_t* gw_client_h = nullptr;
// Counts failed start and stop replies; failed reads and time-outs do not raise it, though the
// time-out message prints it.
uint32_t awm_man_measerr = 0;
const gw_callbacks_t awm_man_callbacks = {{{nullptr, 0},
                                           {awm_man_meas_read, 100},
                                           {awm_man_meas_stop, 100},
                                           {awm_man_meas_start, 100},
                                           {nullptr, 0},
                                           {awm_man_meas_tout, 0}}};

namespace {
// Width code of the list and bytes of a slot (timestamp and value) per data type.
struct width_row_t {
  int32_t code;
  uint16_t slot_size;
  uint8_t bytes;
};
// Indexed by vc_data_type_t, so the rows must keep the order of the enum. VC_DT_INT16, for
// example, takes {-2, 6, 2}: 4 timestamp bytes plus 2 value bytes make a slot of 6.
constexpr width_row_t WIDTHS[VC_DT_COUNT] = {{-1, 5, 1}, {-1, 5, 1}, {-2, 6, 2}, {-2, 6, 2},
                                             {-4, 8, 4}, {-4, 8, 4}, {-4, 8, 4}, {-1, 5, 1}};
// Catches an added or removed type, but not two rows that changed places.
static_assert(sizeof(WIDTHS) / sizeof(WIDTHS[0]) == VC_DT_COUNT && VC_DT_BOOL == 7);

constexpr uint32_t NET_MIN_TIMEOUT_MS = 50;
constexpr uint32_t NET_TIMEOUT_PERIODS = 5;
constexpr uint32_t SLOT_TS_BYTES = 4;
constexpr long STARTUP_GRACE_S = 4;
constexpr float CONV_EPS = 1e-7f;
}  // namespace

// Copying the bytes makes any offset usable, aligned or not. The caller guarantees that all 36
// bytes from off lie inside the record.
vc_source_t awm_man_read_source(const void* record, uint32_t off) {
  vc_source_t s;
  memcpy(&s, static_cast<const uint8_t*>(record) + off, sizeof s);
  return s;
}

uint32_t awm_man_net_timeout(uint16_t raster) {
  const int rate = raster2rate(raster);
  if (rate <= 0) return 0;  // a raster without a period: never
  const uint32_t r = static_cast<uint32_t>(rate);
  // With a period of 10 ms, 5 * 10 reaches 50 and the result is 5 periods; with 1 ms it is 50 / 1
  // = 50 periods.
  return NET_TIMEOUT_PERIODS * r >= NET_MIN_TIMEOUT_MS ? NET_TIMEOUT_PERIODS : NET_MIN_TIMEOUT_MS / r;
}

// The result is 0 on every path, so a caller that needs to know whether a list exists must look at
// slot->mhandle.
int awm_man_setup_gw_meas(const vc_source_t* src, vc_input_t* slot, uint16_t raster) {
  if (gw_client_h == nullptr || src == nullptr || slot == nullptr) return 0;
  // Cleared ahead of the source checks, so that a later awm_man_stop_gw_meas does nothing when the
  // source is refused.
  slot->mhandle = 0;
  if (src->addr == 0) return 0;
  if (src->data_type >= VC_DT_COUNT) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_setup_gw_meas: unknown data type %u of source 0x%08X", src->data_type,
                    src->addr);
    return 0;
  }
  const width_row_t& w = WIDTHS[src->data_type];
  const int32_t list[4] = {w.code, static_cast<int32_t>(src->addr & 0xFFFFFF), 0, 0};
  // Address 0x12345678 splits into PID 0x12 and list address 0x345678; a top byte of 0 selects
  // this unit's own app_pid.
  const uint16_t pid = static_cast<uint16_t>(src->addr >> 24 != 0 ? src->addr >> 24 : app_pid);
  // The type must be in the slot before the list starts, since awm_man_meas_read picks the
  // decoding by it. The field received is left alone, so a marker put there by the caller survives
  // until the first callback.
  slot->data_type = static_cast<uint8_t>(src->data_type);
  slot->valid = 0;
  slot->mhandle = gw_setup_list(gw_client_h, list, slot, sizeof list, raster, pid, 0, 0, 1, 4, w.slot_size,
                                awm_man_net_timeout(raster));
  if (slot->mhandle != 0) gw_start_list(slot->mhandle);
  return 0;
}

void awm_man_stop_gw_meas(vc_input_t* slot) {
  if (slot == nullptr || slot->mhandle == 0) return;
  (void)gw_kill_list(slot->mhandle);
  // Makes a second stop of the same slot harmless.
  slot->mhandle = 0;
}

uint16_t awm_man_gw_get_latency(const vc_input_t* slot) { return slot != nullptr ? slot->latency : 0; }

// Uses b, c and f only, so the result stands for the full conversion just when a, d and e are 0.
// With b = 2, c = 10, f = 4 it gives factor 0.5 and offset 2.5. Both early returns leave the
// identity set at the start.
void awm_man_quant2fact_offs(const float conv[6], vc_linear_t* out) {
  *out = {1.0f, 0.0f, 0};
  const float b = conv[1], c = conv[2], f = conv[5];
  if (f == 0.0f) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_quant2fact_offs: quantisation parameter F is 0.0 !!!");
    return;
  }
  const float factor = b / f, offset = c / f;
  if (std::fabs(factor - 1.0f) < CONV_EPS && std::fabs(offset) < CONV_EPS) return;
  *out = {factor, offset, 1};
}

// x is a double, so the float coefficients are widened and the whole fraction is computed in
// double precision. With b = 2, c = 10, f = 4 and the rest 0, x = 6 gives 22 / 4 = 5.5.
double awm_man_source_conv(const float conv[6], double x) {
  return (conv[0] * x * x + conv[1] * x + conv[2]) / (conv[3] * x * x + conv[4] * x + conv[5]);
}

void awm_man_init_data(uint8_t raw[4], uint16_t data_type) {
  // An unknown type clears nothing, and bytes beyond the type's width keep their content.
  memset(raw, 0, data_type < VC_DT_COUNT ? WIDTHS[data_type].bytes : 0);
}

int awm_man_meas_read(uint32_t code, const void* data, void* user) {
  auto* slot = static_cast<vc_input_t*>(user);
  if (slot == nullptr) return 1;
  if (code != GW_CODE_OK || data == nullptr) {
    // raw keeps the last good sample here; only received and valid show the error.
    slot->received = -1.0f;
    slot->valid = 0;
    return 1;
  }
  if (slot->data_type >= VC_DT_COUNT) return 1;
  const uint8_t* v = static_cast<const uint8_t*>(data) + SLOT_TS_BYTES;
  const uint8_t n = WIDTHS[slot->data_type].bytes;
  uint32_t be = 0;
  // The first byte is the most significant: 0x12, 0x34 becomes 0x1234 whatever the byte order of
  // the host.
  for (uint8_t i = 0; i < n; i++) be = be << 8 | v[i];
  const auto b8 = static_cast<uint8_t>(be);
  const auto b16 = static_cast<uint16_t>(be);
  switch (slot->data_type) {
    case VC_DT_INT8: slot->received = static_cast<int8_t>(b8); break;
    case VC_DT_UINT8: case VC_DT_BOOL: slot->received = b8; break;
    // The signed cast at the type's own width restores the sign: 0xFFFE becomes -2, not 65534.
    case VC_DT_INT16: slot->received = static_cast<int16_t>(b16); break;
    case VC_DT_UINT16: slot->received = b16; break;
    // A float holds integers exactly only up to 2^24, so larger values are rounded here while raw
    // keeps every bit.
    case VC_DT_INT32: slot->received = static_cast<float>(static_cast<int32_t>(be)); break;
    case VC_DT_UINT32: slot->received = static_cast<float>(be); break;
    // Only VC_DT_FLOAT32 gets here, as types past the table returned earlier; its bits are copied,
    // not converted.
    default: {
      float f;
      memcpy(&f, &be, sizeof f);
      slot->received = f;
    }
  }
  // Copying from a variable of the matching width puts the value at raw[0] in host order; taking
  // the first bytes of be would pick the wrong ones on a big-endian host.
  if (n == 1) memcpy(slot->raw, &b8, 1);
  else if (n == 2) memcpy(slot->raw, &b16, 2);
  else memcpy(slot->raw, &be, 4);
  slot->valid = 1;
  return 1;
}

int awm_man_meas_start(uint32_t code, const void* data, void* user) {
  if (code != GW_CODE_OK) {
    awm_man_measerr++;
    return 0;
  }
  auto* slot = static_cast<vc_input_t*>(user);
  if (slot != nullptr) {
    const auto* l = static_cast<const uint8_t*>(data);
    // The latency arrives big-endian: 0x01, 0x2C gives 300. A reply without data counts as latency
    // 0.
    slot->latency = l != nullptr ? static_cast<uint16_t>(l[0] << 8 | l[1]) : 0;
  }
  return 1;
}

int awm_man_meas_stop(uint32_t code, const void*, void*) {
  if (code == GW_CODE_OK) return 1;
  awm_man_measerr++;
  return 0;
}

// Only logs: the slot is not touched, so received and valid stay as awm_man_meas_read left them.
int awm_man_meas_tout(uint32_t code, const void* data, void* user) {
  if (data == nullptr || user == nullptr) {
    syslogx(AWM_PRIO_ERROR, "awm_man_meas_tout: invalid arguments, errorstate %d  ", static_cast<int>(code));
    return 1;
  }
  const unsigned pid = *static_cast<const uint16_t*>(data);
  if (code == GW_CODE_NO_DATA) {
    timespec now{};
    clock_appltime(&now);
    // A tv_sec of 3 still falls into the start-up grace, 4 no longer does.
    const int prio = now.tv_sec < STARTUP_GRACE_S ? AWM_PRIO_ERROR + 1 : AWM_PRIO_ERROR;
    syslogx(prio, "awm_man_meas_tout: PID:0x%X timeout , errcnt %u", pid, awm_man_measerr);
  } else if (code == GW_CODE_OK) {
    syslogx(AWM_PRIO_DEBUG, "awm_man_meas_tout: PID:0x%X back online", pid);
  } else {
    syslogx(AWM_PRIO_ERROR, "awm_man_meas_tout: PID:0x%X errorstate %d  ", pid, static_cast<int>(code));
  }
  return 1;
}

void awm_man_gw_connect() {
  // A client once made is kept; if gw_connect gave nullptr, the next call tries again.
  if (gw_client_h == nullptr) gw_client_h = gw_connect(&awm_man_callbacks);
}
