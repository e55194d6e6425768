// What the CCP and XCP masters share: value stores with defaults and time-outs, DAQ packing, list links, start conditions.
//
// One template over a master's table of differences (ccpmr_traits, xcpmr_traits): instance,
// DAQ and channel counts, address class, data-set tables and log texts. Every function is
// static; each master instantiates it once in its own file.
#pragma once

#include <atomic>
#include <cstdint>

#include "ecumr_config.h"
#include "gw_client.h"
#include "meas_man.h"

// One channel inside an ODT: its slot, where its bytes lie in the ODT, its element number.
struct ecumr_elem_t {
  uint16_t chan;
  uint8_t offset;   // first payload byte
  uint8_t size;     // 1, 2 or 4
};
struct ecumr_odt_t {
  uint16_t bytes_used;
  uint16_t elem_count;
  ecumr_elem_t* elem;  // capacity entries
};

// One DAQ of an instance (a DAQ-table row of that instance).
struct ecumr_daq_t {
  std::atomic<meas_man_list_t*> links[ECUMR_DAQ_LINKS];
  uint32_t cycle_ts;            // the current cycle's time (DAQ task)
  uint8_t instance;
  uint8_t row;                  // in the DAQ tables
  uint8_t daq_id;               // the ECU's DAQ list number (data set)
  uint8_t evt_chan;
  uint16_t presc;
  uint32_t canid;               // DTO identifier (CAN)
  uint8_t big_endian;
  ecumr_odt_t* odts;            // odt_num entries
  ecumr_elem_t* elems;
  uint16_t capacity;            // payload bytes of an ODT
  uint8_t odt_num;              // ODTs of the data set (the CCP master lowers it to the ECU's)
  uint8_t odts_packed;          // 1 + the highest ODT that holds a channel
  std::atomic<uint8_t> odts_used;   // ODTs the ECU sends (the packed ones it has room for)
  std::atomic<uint8_t> first_pid;
  std::atomic<uint8_t> running;
  uint16_t list_no;             // the list number the master uses in the ECU (XCP)
  uint16_t cur_odt, cur_elem;   // set-up cursor
};

// A start condition: a one-value list at the gateway.
struct ecumr_cond_t {
  uint32_t gw_handle;
  std::atomic<uint32_t> value;
  std::atomic<uint8_t> valid;
  uint8_t configured;
  uint8_t width;
};

// The DAQs an instance made (set by its master at start-up, before the instance counts as present).
struct ecumr_inst_t {
  ecumr_daq_t* daqs;
  uint16_t daq_count;
  std::atomic<bool> present;
};

// calc_cond → 1 when value compares with reference by op, in the width and signedness of code
// (1, 2, 4 unsigned; -1, -2, -4 signed; other codes 1): 0 <, 1 <=, 2 >, 3 >=, 4 ==, 5 !=, other 1.
int calc_cond(uint32_t value, int32_t code, uint32_t reference, uint8_t op);

template <class T>
struct ecumr_store {
  static inline std::atomic<uint16_t> timeout[T::CHANNELS];
  static inline ecumr_inst_t inst[T::INSTANCES];
  static inline ecumr_cond_t conds[T::INSTANCES][T::CONDS];
  static inline gw_client_t* gw = nullptr;
  struct link_t {
    ecumr_daq_t* daq;
    meas_man_list_t* rec;
  };
  static inline link_t link_table[ECUMR_LINK_TABLE]; // command task only
  static inline std::atomic<uint32_t> dto_short{0};  // DTOs shorter than their ODT, dropped

  // ---- value store ---------------------------------------------------------------------
  // data_ini: every slot holds its channel's default in the channel's size, counters 0 or none.
  static void data_ini();
  // data_10ms: counts the time-outs; a channel whose time-out runs out gets its default.
  static void data_10ms();
  static void reset_timeout(uint32_t chan);

  // ---- DAQ records ------------------------------------------------------------------------
  // daq_setup → 0, or -1 (logged): the instance's DAQ records from the DAQ tables, each packed
  // into ODTs of capacity bytes. elem_index: the CCP master's element numbers per channel.
  static int daq_setup(uint32_t instance, uint16_t capacity, bool bytes_only, uint8_t* elem_index);
  // daq_init → 0, or -1 (logged): the ODT table of one DAQ record and its channels packed.
  static int daq_init(ecumr_daq_t* d, bool bytes_only, uint8_t* elem_index);
  // receive_odt: one ODT's payload of a running DAQ into the slots; after the last used ODT the
  // links are served. Only the DAQ task calls it.
  static void receive_odt(ecumr_daq_t* d, uint32_t odt, uint32_t ts, const uint8_t* payload, uint32_t len);
  static void serve_links(ecumr_daq_t* d);

  // ---- lists timed by a DAQ ------------------------------------------------------------------
  static int checkMeasList(const int32_t* words, uint16_t len, void** daq, int big_endian);
  static meas_man_daq_unlink_fn measlist_create(meas_man_list_t* rec, void* daq);
  static void measlist_destroy(meas_man_list_t* rec);
  static ecumr_daq_t* get_daq_handle_by_index(uint32_t chan);

  // ---- start conditions ------------------------------------------------------------------------
  // meas_ini: connects to the gateway and registers each present instance's conditions.
  static void meas_ini();
  static void setup_gw_meas(ecumr_cond_t* c, int32_t addr, uint8_t width);
  static int meas_read(uint32_t code, const void* data, void* user);
  static int meas_stop(uint32_t code, const void* data, void* user);
  static int meas_start(uint32_t code, const void* data, void* user);
  static inline const gw_callbacks_t callbacks = {
      {{nullptr, 0}, {meas_read, 0}, {meas_stop, 0}, {meas_start, 0}, {nullptr, 0}, {nullptr, 0}}};

  static inline const meas_man_ecu_master_t master_ops = {checkMeasList, measlist_create};
};
