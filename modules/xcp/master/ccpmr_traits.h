// The CCP master's table of differences for the shared store: counts, address class, data-set tables, log texts.
#pragma once

#include "ecumr_store.h"
#include "seram_layout.h"
#include "syslog.h"

// Binds the shared store template to the CCP master by giving it, at compile time, the array
// sizes, the address class, the configuration tables and the log texts. ccpmr_store is the
// resulting type, through which the callbacks and tasks reach the DAQ records and start
// conditions. It holds no data of its own, so changing a name here breaks the template that uses
// it.
struct ccpmr_traits {
  static constexpr uint32_t INSTANCES = CCPMR_INSTANCES;
  static constexpr uint32_t DAQS = CCPMR_DAQS;
  static constexpr uint32_t CHANNELS = CCPMR_CHANNELS;
  static constexpr uint32_t CONDS = CCPMR_CONDS;
  static constexpr uint32_t CLASS = SERAM_MEAS_CLASS_CCPMR;
  // These members are references to the tables themselves, so the store works on the live contents
  // and not on copies.
  static constexpr auto& measdata = ccpmr_measdata;
  static constexpr auto& CHAN_ADR = CfgMat_CcpMr_CHAN_ADR;
  static constexpr auto& CHAN_ADEXTR = CfgMat_CcpMr_CHAN_ADEXTR;
  static constexpr auto& CHAN_SIZE = CfgMat_CcpMr_CHAN_SIZE;
  static constexpr auto& CHAN_DAQ = CfgMat_CcpMr_CHAN_DAQ;
  static constexpr auto& CHAN_TIMEOUT = CfgMat_CcpMr_CHAN_TIMEOUT;
  static constexpr auto& CHAN_DEFAULT = CfgMat_CcpMr_CHAN_DEFAULT;
  // The DAQ tables are indexed by a list's row in the configuration, not by its position within
  // the instance.
  static constexpr auto& DAQ_MRID = CfgMat_CcpMr_DAQ_MRID;
  static constexpr auto& DAQ_ID = CfgMat_CcpMr_DAQ_ID;
  static constexpr auto& DAQ_ODT_NUM = CfgMat_CcpMr_DAQ_ODT_NUM;
  static constexpr auto& DAQ_EVT_CHAN = CfgMat_CcpMr_DAQ_EVT_CHAN;
  static constexpr auto& DAQ_EVT_PRESC = CfgMat_CcpMr_DAQ_EVT_PRESC;
  static constexpr auto& DAQ_CANID = CfgMat_CcpMr_DAQ_CANID;
  static constexpr auto& BIGENDIAN = CfgMat_CcpMr_BIGENDIAN;
  // k picks the condition: 0 is the first, any other value the second. cond_size must choose the
  // same way, so that address and size belong together.
  static int32_t cond_adr(uint32_t i, uint32_t k) { return k == 0 ? CfgMat_CcpMr_Cond1_Adr[i] : CfgMat_CcpMr_Cond2_Adr[i]; }
  static int8_t cond_size(uint32_t i, uint32_t k) { return k == 0 ? CfgMat_CcpMr_Cond1_size[i] : CfgMat_CcpMr_Cond2_size[i]; }

  static constexpr const char* PREFIX = "CCPMR";
  static constexpr const char* MSG_DAQS_ALLOC = "CCPMR: cannot alloc memory for daqs";
  static constexpr const char* MSG_ODT_ALLOC = "CCPMR: cannot alloc memory for odts";
  static constexpr const char* MSG_TOO_MANY = "CCPMR: more channels in daq than possible";
  // A function, unlike the plain texts around it, because it logs the index itself.
  static void log_no_instance(int i) { SYSLOGX_LIMITED(ECUMR_LOG_ERR, "ccpmr_meas: ccpmr not initialized (%d)", i); }
  static constexpr const char* MSG_NO_DAQ = "ccpmr_meas: could not find daq, when creating measlist ";
  static constexpr const char* MSG_MIXTURE = "CCPMR: mixture CCPMR and normal channel detected, no special timing treatment.";
  static constexpr const char* MSG_LINK_NO_DAQ = "ccpmr_meas: no daq handle";
  static constexpr const char* MSG_LINK_FULL = "ccpmr_meas: could not link daq to measlist, no free element";
  static constexpr const char* MSG_LINK_DAQ_FULL = "ccpmr_meas: could not link daq to measlist, no free element in daq";
  static constexpr const char* MSG_UNLINK_NOT_FOUND = "ccpmr_meas: could not unlink measlist, measlist not found";
  static constexpr const char* MSG_UNLINK_NOT_IN_DAQ =
      "ccpmr_meas: could not unlink measlist from daq, measlist not found in daq";
  static constexpr const char* MSG_GW_CONNECT = "CCPMR: cannot connect to gateway.";
  // Used as a format: the address has to be passed first, then the size.
  static constexpr const char* MSG_COND_SIZE = "CcpMr start condition: Error for address 0x%x.8, invalid data size: %d";
  static constexpr const char* MSG_GW_SETUP = "ccpmr_setup_gw_meas(): Error gw_setup_list";
};
using ccpmr_store = ecumr_store<ccpmr_traits>;
