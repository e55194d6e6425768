// Lists timed by an ECU master's DAQ: the offer to the CCP and XCP masters, the unlink, and the DAQ tasks' passes.
#include "meas_man_internal.h"

std::atomic<const meas_man_ecu_master_t*> meas_man_ecu_masters[2];

namespace {
// A master links the list → its unlink operation, nullptr when it does not take the list.
meas_man_daq_unlink_fn offer_to(int master, meas_man_list_t* rec) {
  const meas_man_ecu_master_t* m = meas_man_ecu_masters[master].load(std::memory_order_acquire);
  void* daq = nullptr;
  if (m == nullptr || m->checkMeasList(rec->list, rec->list_len, &daq, 0) != 1) return nullptr;
  return m->measlist_create(rec, daq);
}
} // namespace

void meas_man_offer_daq(meas_man_list_t* rec) {
  meas_man_daq_unlink_fn ccp = offer_to(MM_ECU_CCPMR, rec);
  if (ccp != nullptr) rec->daq_unlink = ccp;
  meas_man_daq_unlink_fn xcp = offer_to(MM_ECU_XCPMR, rec);
  if (xcp != nullptr) {
    if (ccp != nullptr) ccp(rec);
    rec->daq_unlink = xcp;
  }
  // A list no DAQ fills stays on its raster: on RDAQ nothing would ever sample it.
  if (rec->daq_unlink != nullptr) rec->raster_idx = RDAQ;
}

void meas_man_daq_unlink(meas_man_list_t* rec) {
  if (rec->daq_unlink == nullptr) return;
  meas_man_daq_unlink_fn unlink = rec->daq_unlink;
  rec->daq_unlink = nullptr;
  unlink(rec);
}

// seq_cst with the links' loads and stores: a pass counted after the command task saw the
// count at 0 cannot reach a list taken off its DAQ before.
void meas_man_daq_pass_begin() { mm_passes_active[RDAQ].fetch_add(1); }
void meas_man_daq_pass_end() { mm_passes_active[RDAQ].fetch_sub(1); }

bool meas_man_daq_serving(const meas_man_list_t* rec) {
  return rec != nullptr && rec->tag.load(std::memory_order_acquire) == MM_TAG_SERVING && rec->fifo != nullptr;
}
