// CAN In/Out tables from the data set: the reference page's CfgMat_CanIn_* and CfgMat_CanOut_* tables, decoded.
#include <cmath>
#include <iterator>

#include "can_drv.h"
#include "can_vkt.h"
#include "canin.h"
#include "canout_conf.h"
#include "seram_layout.h"

// Copies the reference page's parallel arrays into the configuration records of CAN input and
// output, one record per index. Packed format and position words are split with the CAN_CFG masks,
// and float event coefficients become integers through can_cfg_coefficient. Output signals need a
// second step: some kinds change to constants, and counter or checksum settings are fetched from
// the message the signal belongs to. The loops trust the array lengths, which is why these are
// checked at build time.
static_assert(std::size(CfgMat_CanIn_Mb_CanID) == CANIN_MAILBOXES && std::size(CfgMat_CanIn_Ch_MsgInd) == CANIN_SIGNALS);
static_assert(std::size(CfgMat_CanOut_Mb_CanID) == CANOUT_MAILBOXES &&
              std::size(CfgMat_CanOut_Ch_MsgInd) == CANOUT_SIGNALS && std::size(CanOut_rate_limit) == CANOUT_INTERFACES);

int32_t can_cfg_coefficient(float value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // INT32_MAX has no exact float, so the limit is 2^31 itself; the next smaller float, 2147483520,
  // still converts.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);  // truncates toward zero
}

namespace {
// The float bit wins: with both bits set the signal is a float and the signed bit has no effect.
uint8_t format_of(uint16_t word) {
  if (word & CAN_CFG_FLOAT_BIT) return CANIN_FLOAT;
  return (word & CAN_CFG_SIGNED_BIT) ? CANIN_SIGNED : CANIN_UNSIGNED;
}
}  // namespace

void CanIn_CfgMat_configure() {
  // The third field is the one the XML reader fills from fdf; here it is 0 for each mailbox.
  for (uint32_t k = 0; k < CANIN_MAILBOXES; k++)
    CanInMailBoxConf[k] = {CfgMat_CanIn_Mb_CanIntf[k], CfgMat_CanIn_Mb_CanID[k], 0};
  for (uint32_t i = 0; i < CANIN_SIGNALS; i++) {
    // Example: 0x0150 has length 16 in bits 0..5, bit 6 for signed and bit 8 for big-endian.
    const uint16_t fmt = CfgMat_CanIn_Ch_data_format[i];
    CanInSignalConf_t& s = CanInSignalConf[i];
    s.mailbox = CfgMat_CanIn_Ch_MsgInd[i];
    s.start_bit = CfgMat_CanIn_Ch_data_pos[i] & CAN_CFG_START_BITS;
    s.length = static_cast<uint8_t>(fmt & CAN_CFG_LENGTH_BITS);
    s.format = format_of(fmt);
    s.byte_order = (fmt & CAN_CFG_BIG_ENDIAN_BIT) ? 1 : 0;
    s.rc_type = CfgMat_CanIn_Ch_RZ_type[i];
    s.row_value = CfgMat_CanIn_Ch_RZ_value[i];
    s.timeout_ms = CfgMat_CanIn_Ch_timeout_ms[i];
    s.substitute = CfgMat_CanIn_Ch_timeout_value[i];
  }
}

void CanOut_CfgMat_configure() {
  for (uint32_t j = 0; j < CANOUT_INTERFACES; j++) CanOutIntfConf[j] = {CanOut_rate_limit[j], CanOut_startdelay[j]};
  // Gathers the six arrays so that the loop can pick coefficient c of message k; a to f become
  // ev_coef 0 to 5.
  const float* const quant[CANOUT_COEFFICIENTS] = {CfgMat_CanOut_Mb_Event_quant_a, CfgMat_CanOut_Mb_Event_quant_b,
                                                   CfgMat_CanOut_Mb_Event_quant_c, CfgMat_CanOut_Mb_Event_quant_d,
                                                   CfgMat_CanOut_Mb_Event_quant_e, CfgMat_CanOut_Mb_Event_quant_f};
  for (uint32_t k = 0; k < CANOUT_MAILBOXES; k++) {
    CanOutMailBoxConf_t& m = CanOutMailBoxConf[k];
    // Clears what is not set below, among it fdf and brs.
    m = {};
    m.intf = CfgMat_CanOut_Mb_CanIntf[k];
    m.can_id = CfgMat_CanOut_Mb_CanID[k];
    m.dlc = CfgMat_CanOut_Mb_CanDlc[k];
    m.length = static_cast<uint8_t>(canDLC2length(m.dlc));
    m.raster = CfgMat_CanOut_Mb_Event[k];
    m.edge = CfgMat_CanOut_Mb_Event_edge[k];
    m.ev_address = CfgMat_CanOut_Mb_Event_address[k];
    m.ev_mask = CfgMat_CanOut_Mb_Event_mask[k];
    m.ev_type = CfgMat_CanOut_Mb_Event_data_type[k];
    for (uint32_t c = 0; c < CANOUT_COEFFICIENTS; c++) m.ev_coef[c] = can_cfg_coefficient(quant[c][k]);
  }
  for (uint32_t i = 0; i < CANOUT_SIGNALS; i++) {
    const uint16_t fmt = CfgMat_CanOut_Ch_data_format[i];
    const uint16_t pos = CfgMat_CanOut_Ch_data_pos[i];
    // Starting from an unused signal leaves the fields of other kinds at their neutral values.
    CanOutSignalConf_t s = canout_unused_signal();
    s.mailbox = CfgMat_CanOut_Ch_MsgInd[i];
    s.kind = CfgMat_CanOut_Ch_RZ_type[i];
    s.row_value = CfgMat_CanOut_Ch_RZ_value[i];
    s.address = CfgMat_CanOut_Ch_address[i];
    s.mask = CfgMat_CanOut_Ch_mask[i];
    s.factor = CfgMat_CanOut_Ch_fact[i];
    s.offset = CfgMat_CanOut_Ch_offs[i];
    s.data_type = CfgMat_CanOut_Ch_data_type[i];
    s.length = static_cast<uint8_t>(fmt & CAN_CFG_LENGTH_BITS);
    s.is_signed = (fmt & CAN_CFG_SIGNED_BIT) ? 1 : 0;
    s.is_float = (fmt & CAN_CFG_FLOAT_BIT) ? 1 : 0;
    s.byte_order = (fmt & CAN_CFG_BIG_ENDIAN_BIT) ? 1 : 0;
    s.start_bit = pos & CAN_CFG_START_BITS;
    // Example: a position word of 0x0105 gives start bit 5 and, from 261 >> 6, a right shift of 4.
    s.right_shift = static_cast<uint8_t>((pos >> CAN_CFG_SHIFT_POS) & CAN_CFG_SHIFT_BITS);
    // A signal without a channel sends its mask entry as a constant.
    if (s.address == 0 && s.kind == CANOUT_SIGNAL) s.kind = CANOUT_CONSTANT;
    if (s.address == 0 && s.kind == CANOUT_MUX_SIGNAL) s.kind = CANOUT_MUX_CONSTANT;
    // Runs after the two changes of kind, so it covers converted signals as well as those the data
    // set already lists as constants.
    if (s.kind == CANOUT_CONSTANT || s.kind == CANOUT_MUX_CONSTANT) s.constant = s.mask;
    // Guards the per-message arrays below: a signal whose message index is out of range is still
    // stored, but without counter or checksum settings.
    if (s.mailbox < CANOUT_MAILBOXES) {
      // The message's counter and checksum belong to its counter and checksum signals.
      if (s.kind == CANOUT_COUNTER) {
        s.counter_start = CfgMat_CanOut_Mb_CounterStart[s.mailbox];
        s.counter_end = CfgMat_CanOut_Mb_CounterEnd[s.mailbox];
      } else if (s.kind == CANOUT_CHECKSUM) {
        s.chksum_type = CfgMat_CanOut_Mb_ChksumType[s.mailbox];
        s.chksum_mask = CfgMat_CanOut_Mb_ChksumMask[s.mailbox];
      }
    }
    CanOutSignalConf[i] = s;
  }
}
