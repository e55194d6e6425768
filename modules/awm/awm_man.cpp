// The data set's validation and start, and the class-31 measurements of the virtual channels.
#define SERAM_MEAS_VC_PROVIDER
#include "awm_man.h"

#include <new>

#include "awm_adjust.h"
#include "awm_error_toggle.h"
#include "awm_fir.h"
#include "awm_net.h"
#include "awm_sched.h"
#include "seram_meas_vc.h"
#include "seram_vc_handover.h"
#include "syslog.h"

vc_data_entry_t vc_data_tab[AWM_CHANNELS];

namespace {
const seram_meas_vc_ops_t VC_OPS = {awm_man_AWM_setupMeasure, awm_man_AWM_getLatency, awm_man_AWM_shutdownMeasure};

uint16_t get16(uint32_t pos) {
  uint16_t v;
  memcpy(&v, CfgMat_VC_config + pos, sizeof v);
  return v;
}
bool tag_at(uint32_t pos) { return pos + sizeof(uint16_t) <= VC_CFG_AREA && get16(pos) == VC_CFG_TAG; }

// The length of the record at pos when it holds its fixed part inside the array and ends with
// the footer, else 0.
uint32_t framed_length(uint32_t pos) {
  if (pos + VC_CFG_OFF_TYPE > VC_CFG_AREA) return 0;
  const uint32_t len = get16(pos + VC_CFG_OFF_LEN);
  if (len < VC_CFG_MIN_LEN || pos + len > VC_CFG_AREA) return 0;
  return get16(pos + len - VC_CFG_FOOTER_SIZE) == VC_CFG_FOOTER ? len : 0;
}

// → true when every record is valid: all or nothing.
bool validate() {
  uint32_t pos = 0, count = 0;
  while (tag_at(pos)) {
    const uint32_t len = framed_length(pos);
    if (len == 0) {
      syslogx(AWM_PRIO_ERROR, "awm_man_ini: footer tag not found");
      return false;
    }
    const uint16_t type = get16(pos + VC_CFG_OFF_TYPE);
    if (type >= AWM_TAB_ROWS) {
      syslogx(AWM_PRIO_ERROR, "awm_man_ini: invalid AWM_Tab[] index!");
      return false;
    }
    const awm_entry_t* e = awm_tab_entry(type);
    if (e == nullptr || e->getCfgLen == nullptr) {
      if (AWM_Tab[type].kind == awm_row_t::absent)
        syslogx(AWM_PRIO_ERROR, "awm_man_ini: type %X (%s) is not present", type, AWM_Tab[type].name);
      syslogx(AWM_PRIO_ERROR, "awm_man_ini: AWM has no getCfgLen function");
      return false;
    }
    const uint16_t need = e->getCfgLen();
    if (need != len) {
      syslogx(AWM_PRIO_ERROR, "awm_man_ini: type %X - invalid dataset len %d != %d", type, need, static_cast<int>(len));
      return false;
    }
    if (count >= AWM_CHANNELS) {
      syslogx(AWM_PRIO_ERROR, "awm_man_ini: dataset too large (>%u)", AWM_CHANNELS);
      return false;
    }
    pos += len;
    count++;
  }
  return true;
}

void release(awm_meas_t* h) { delete h; }
}  // namespace

int awm_man_ini() {
  awm_man_hwt_ini();
  awm_error_toggle_ini();
  AWM_sched_STOP.store(0);
  awm_sched_common_ini();
  awm_fir_filter_ini();
  for (vc_data_entry_t& e : vc_data_tab) e = {};
  seram_meas_vc_ops.store(&VC_OPS, std::memory_order_release);
  // A calibration download at the active page's start stops this scheduler from now on.
  seram_vc_stop.store(awm_man_stop, std::memory_order_release);
  // A download into the adapt page stores the records it touched from now on.
  seram_adj_download.store(awm_man_dwnl_adj_data, std::memory_order_release);
  if (!validate()) return 0;
  awm_man_gw_connect();
  syslogx(AWM_PRIO_INFO, "awm_man_ini: Dataset valid, starting awm...");
  uint32_t pos = 0;
  for (uint16_t n = 0; n < AWM_CHANNELS && tag_at(pos); n++) {
    const uint32_t len = framed_length(pos);
    if (len == 0) break;
    const auto* rec = reinterpret_cast<const vc_cfg_t*>(CfgMat_VC_config + pos);
    vc_data_tab[n].record = rec;
    vc_data_tab[n].instance = awm_man_AWM_ini(rec, n, &vc_data_tab[n].node);
    pos += len;
  }
  awm_man_adj_load();
  return 1;
}

void awm_man_stop() { AWM_sched_STOP.store(1); }

void* awm_man_AWM_ini(const vc_cfg_t* record, uint16_t chan, awm_sched_node_t** node) {
  *node = nullptr;
  const uint16_t type = record->type;
  if (type >= AWM_TAB_ROWS) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_AWM_ini: invalid AWM_Tab[] index! (%u >= %u)", type, AWM_TAB_ROWS);
    return nullptr;
  }
  const awm_entry_t* e = type == AWM_TYPE_FIR ? nullptr : awm_tab_entry(type);
  if (e == nullptr || e->ini == nullptr) return nullptr;
  uint16_t raster = AWM_DEFAULT_RASTER;
  void* inst = e->ini(record, chan, &raster);
  // The queue refuses a raster outside the raster rows (logged): the instance then stays idle.
  if (inst != nullptr && e->cyclicCall != nullptr) *node = awm_sched_queue_head(e->cyclicCall, inst, raster);
  return inst;
}

awm_meas_t* awm_man_AWM_setupMeasure(uint32_t addr, uint16_t raster, seram_meas_handle_t* handle) {
  if ((addr >> VC_ADDR_CLASS_SHIFT & 0x3F) != VC_ADDR_CLASS) return nullptr;
  const uint32_t chan = addr >> VC_ADDR_CHAN_SHIFT & VC_ADDR_CHAN_MASK;
  if (chan >= AWM_CHANNELS || vc_data_tab[chan].record == nullptr) return nullptr;
  void* value = nullptr;
  awm_meas_t* m = awm_man_AWM_start(addr, raster, vc_data_tab[chan].record->type, &value);
  if (m != nullptr && handle != nullptr) handle->source = reinterpret_cast<uintptr_t>(value);
  return m;
}

namespace {
awm_meas_t* start(uint32_t addr, uint16_t raster, uint16_t type, void** value) {
  *value = nullptr;
  auto* h = new (std::nothrow) awm_meas_t{};
  if (h == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_AWM_start: mem alloc fail, raster %u, typ %u, VC 0x%X", raster, type, addr);
    return nullptr;
  }
  h->type = type;
  if (type >= AWM_TAB_ROWS) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_AWM_start: invalid AWM_Tab[] index 0x%X!", type);
    release(h);
    return nullptr;
  }
  const awm_entry_t* e = awm_tab_entry(type);
  // A raster outside the raster rows would index the lists: refused like a missing slot.
  if (e == nullptr || e->setupmeas == nullptr || e->meas == nullptr || raster >= RASTER_IDX_ROWS) {
    release(h);
    return nullptr;
  }
  awm_meas_t* running = type == AWM_TYPE_FIR ? awm_sched_check_filter_in_queue(addr, raster, e->meas) : nullptr;
  void* object = e->setupmeas(addr, raster, &h->value);
  if (h->value == nullptr) {
    // Nothing to copy from: a handle would read address 0. An object goes back to its module.
    if (object != nullptr) {
      SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_AWM_start: no value for VC 0x%X, raster %u, typ %u", addr, raster,
                      type);
      if (e->shutdownMeasure) (void)e->shutdownMeasure(object);
    }
    release(h);
    return nullptr;
  }
  *value = h->value;
  if (running != nullptr) {
    release(h);
    return running;
  }
  h->object = object;
  if (object != nullptr) {
    h->node = awm_sched_queue_tail(e->meas, object, h, raster);
    if (h->node == nullptr) {
      // Never computed without its node: handed back to the module and refused.
      if (e->shutdownMeasure) (void)e->shutdownMeasure(object);
      release(h);
      *value = nullptr;
      return nullptr;
    }
  }
  return h;
}
}  // namespace

awm_meas_t* awm_man_AWM_start(uint32_t addr, uint16_t raster, uint16_t type, void** value) {
  if (type != AWM_TYPE_FIR) return start(addr, raster, type, value);
  // The search of the raster list, the filter's new link and its queueing are one step, so two
  // tasks setting up one filter never queue it twice.
  awm_fir_filter_lock();
  awm_meas_t* m = start(addr, raster, type, value);
  awm_fir_filter_unlock();
  return m;
}

int awm_man_AWM_shutdownMeasure(awm_meas_t* meas) {
  if (meas == nullptr || meas->type >= AWM_TAB_ROWS) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_AWM_shutdownMeasure: invalid AWM_Tab[] index!");
    return 0;
  }
  const awm_entry_t* e = awm_tab_entry(meas->type);
  if (e == nullptr || e->shutdownMeasure == nullptr) return 0;
  if (meas->type != AWM_TYPE_FIR) {
    (void)awm_sched_unqueue(meas->node);
    meas->node = nullptr;
    const int result = e->shutdownMeasure(meas->object);
    release(meas);
    return result;
  }
  // A filter's measurement is shared by its users: it leaves its list with the last of them.
  awm_fir_filter_lock();
  if (awm_fir_filter_link_count(meas->object) == 1) {
    (void)awm_sched_unqueue(meas->node);
    meas->node = nullptr;
  }
  const int result = e->shutdownMeasure(meas->object);
  if (result == 1) release(meas);
  awm_fir_filter_unlock();
  return result;
}

uint16_t awm_man_AWM_getLatency(awm_meas_t* meas) {
  if (meas == nullptr) return 0;
  if (meas->type >= AWM_TAB_ROWS) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_man_AWM_getLatency: invalid AWM_Tab[] index!");
    return 0;
  }
  const awm_entry_t* e = awm_tab_entry(meas->type);
  return e != nullptr && e->getLatency != nullptr ? e->getLatency(meas->object) : 0;
}

vc_data_entry_t* awm_man_get_cfg(uint32_t addr) {
  return awm_man_get_cfg_by_chan(static_cast<uint16_t>(addr >> VC_ADDR_CHAN_SHIFT & VC_ADDR_CHAN_MASK));
}
vc_data_entry_t* awm_man_get_cfg_by_chan(uint16_t chan) { return chan < AWM_CHANNELS ? &vc_data_tab[chan] : nullptr; }
uint16_t awm_man_get_adc_chan(uint16_t chan) { return chan < AWM_CHANNELS ? CfgMat_Board_Channel[chan] : 0; }
int awm_man_typechan_used(uint16_t code) {
  for (uint16_t c : CfgMat_Board_Channel)
    if (c == code) return 1;
  return 0;
}
