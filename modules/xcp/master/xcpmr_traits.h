// The XCP master's table of differences for the shared store: counts, address class, data-set tables, log texts.
#pragma once

#include "ecumr_store.h"
#include "seram_layout.h"
#include "syslog.h"

// Compile-time parameters that turn the generic ecumr_store template into the XCP master's store;
// the alias below the struct makes that instantiation. Every member is static, so no object is
// ever needed and the template reaches each one through the type name. Counts are constants,
// tables are references to configuration data, and log texts are plain literals, which leaves this
// type without any state of its own.
struct xcpmr_traits {
  static constexpr uint32_t INSTANCES = XCPMR_INSTANCES;
  static constexpr uint32_t DAQS = XCPMR_DAQS;
  static constexpr uint32_t CHANNELS = XCPMR_CHANNELS;
  static constexpr uint32_t CONDS = XCPMR_CONDS;
  static constexpr uint32_t CLASS = SERAM_MEAS_CLASS_XCPMR;
  // auto& takes on the exact type of the object it binds to, so a changed element type or table
  // length needs no edit here, and nothing is copied.
  static constexpr auto& measdata = xcpmr_measdata;
  static constexpr auto& CHAN_ADR = CfgMat_XcpMr_CHAN_ADR;
  static constexpr auto& CHAN_ADEXTR = CfgMat_XcpMr_CHAN_ADEXTR;
  static constexpr auto& CHAN_SIZE = CfgMat_XcpMr_CHAN_SIZE;
  static constexpr auto& CHAN_DAQ = CfgMat_XcpMr_CHAN_DAQ;
  static constexpr auto& CHAN_TIMEOUT = CfgMat_XcpMr_CHAN_TIMEOUT;
  static constexpr auto& CHAN_DEFAULT = CfgMat_XcpMr_CHAN_DEFAULT;
  static constexpr auto& DAQ_MRID = CfgMat_XcpMr_DAQ_MRID;
  static constexpr auto& DAQ_ID = CfgMat_XcpMr_DAQ_ID;
  static constexpr auto& DAQ_ODT_NUM = CfgMat_XcpMr_DAQ_ODT_NUM;
  static constexpr auto& DAQ_EVT_CHAN = CfgMat_XcpMr_DAQ_EVT_CHAN;
  static constexpr auto& DAQ_EVT_PRESC = CfgMat_XcpMr_DAQ_EVT_PRESC;
  static constexpr auto& DAQ_CANID = CfgMat_XcpMr_DAQ_CANID;
  static constexpr auto& BIGENDIAN = CfgMat_XcpMr_BIGENDIAN;
  // The second parameter is unnamed because the address depends on i alone. There is no bound
  // check, so the caller must keep i inside the table.
  static int32_t cond_adr(uint32_t i, uint32_t) { return CfgMat_XcpMr_Cond_Adr[i]; }
  static int8_t cond_size(uint32_t i, uint32_t) { return CfgMat_XcpMr_Cond_size[i]; }

  static constexpr const char* PREFIX = "XCPMR";
  static constexpr const char* MSG_DAQS_ALLOC = "xcpmr_handler_ini: cannot alloc memory for daqs";
  static constexpr const char* MSG_ODT_ALLOC = "daq_init: cannot alloc memory for odts";
  static constexpr const char* MSG_TOO_MANY = "XCPMR: daq_add_chan: more channels in daq than possible";
  static void log_no_instance(int) { SYSLOGX_LIMITED(ECUMR_LOG_ERR, "%s", "xcpmr_meas: could not find xcpmr_handle, when creating measlist "); }
  static constexpr const char* MSG_NO_DAQ = "xcpmr_meas: could not find daq, when creating measlist ";
  static constexpr const char* MSG_MIXTURE = "XCPMR: mixture XCPMR and normal channel detected, no special timing treatment.";
  static constexpr const char* MSG_LINK_NO_DAQ = "xcpmr_meas: could not link daq to measlist, invaild daq_handle";
  static constexpr const char* MSG_LINK_FULL = "xcpmr_meas: could not link daq to measlist, no free element";
  static constexpr const char* MSG_LINK_DAQ_FULL = "xcpmr_meas: could not link daq to measlist, no free element in daq";
  static constexpr const char* MSG_UNLINK_NOT_FOUND = "xcpmr_meas: could not unlink measlist, measlist not found";
  static constexpr const char* MSG_UNLINK_NOT_IN_DAQ =
      "xcpmr_meas: could not unlink measlist from daq, measlist not found in daq";
  static constexpr const char* MSG_GW_CONNECT = "XCPMR: cannot connect to gateway.";
  // Unlike its neighbours this is a format string: it needs the address first and the size second.
  // The ".8" is literal text, not a precision.
  static constexpr const char* MSG_COND_SIZE = "XcpMr start condition: Error for address 0x%x.8, invalid data size: %d";
  static constexpr const char* MSG_GW_SETUP = "xcpmr_setup_gw_meas(): Error gw_setup_list";
};
using xcpmr_store = ecumr_store<xcpmr_traits>;
