// The FIR filter cascade: shared filters per PID, channel and raster on their lists, their set-up, computation and release.
#include "awm_fir.h"

#include <mutex>
#include <new>

#include "awm_man.h"
#include "syslog.h"

// Keeps one filter per PID, channel and raster, shared by its users through a link count. Set-up
// builds a chain from the requested raster down to raster 0, and each filter holds its source
// through the manager. A computation reads the board input on raster 0, and above it convolves the
// source's ring or copies the source's output; the result goes to out and, where there is one, to
// the filter's own ring for later stages. Shutdown drops a link along the chain and frees a filter
// with its last one. List changes happen under one recursive lock.
fir_llist_entry_t fir_filter_llist[FIR_LISTS];

namespace {
// Recursive because set-up calls itself for the source raster, and the manager may already hold
// the lock when it calls in.
std::recursive_mutex g_lock;  // the lists and the link counts

uint8_t pid_of(uint32_t addr) { return static_cast<uint8_t>(addr >> 24); }
// For 0x7C0500 the shift leaves 0x7C05, and the mask drops the class bits to give channel 5.
uint16_t chan_of(uint32_t addr) { return static_cast<uint16_t>(addr >> VC_ADDR_CHAN_SHIFT & VC_ADDR_CHAN_MASK); }

// → the class row of a board code, FIR_CLASSES for one without filters.
fir_class_t class_of(uint16_t code) {
  // Only the high byte decides: codes 0x0200 to 0x02FF all share the frequency row.
  switch (code >> 8) {
    case 0x01: case 0x06: return FIR_CLASS_ANALOG;
    case 0x02: case 0x07: case 0x08: case 0x09: return FIR_CLASS_FREQ;
    case 0x05: return FIR_CLASS_DIFF;
    case 0x0A: return FIR_CLASS_HSA;
    default: return FIR_CLASSES;
  }
}

const float* coeffs_of(fir_table_t t) {
  return t == FIR_T_64D28 ? fir64d28_coeffs : t == FIR_T_64D24 ? fir64d24_coeffs
                                            : t == FIR_T_128D58 ? fir128d58_coeffs : nullptr;
}

// Compares PID and channel only, so addresses that differ in the class bits or the low byte find
// the same filter. Call with the lock held.
fir_llist_entry_t* find(uint16_t raster, uint32_t addr) {
  fir_llist_entry_t* head = &fir_filter_llist[raster];
  // The first entry lives in the table itself; its prev is nullptr only while the list is empty.
  if (head->prev == nullptr) return nullptr;
  for (fir_llist_entry_t* e = head; e != nullptr; e = e->next)
    if (e->filter != nullptr && pid_of(e->addr) == pid_of(addr) && chan_of(e->addr) == chan_of(addr)) return e;
  return nullptr;
}

void free_filter(fir_filter_t* f) {
  delete[] f->ring;
  delete f;
}

// Enters f into its raster's list: into the table's own entry when it is empty, else into
// spare, appended.
void enter(fir_filter_t* f, fir_llist_entry_t* spare) {
  fir_llist_entry_t* head = &fir_filter_llist[f->raster];
  // A single entry is its own last one, so prev points back to the head and marks the list as
  // used.
  if (head->prev == nullptr) {
    *head = {f->addr, head, nullptr, f};
    delete spare;
    return;
  }
  *spare = {f->addr, head->prev, nullptr, f};
  // The old last entry must be linked before head->prev moves on, since it is reached through that
  // pointer.
  head->prev->next = spare;
  head->prev = spare;
}

// Takes f off its raster's list.
void leave(fir_filter_t* f) {
  fir_llist_entry_t* head = &fir_filter_llist[f->raster];
  fir_llist_entry_t* e = head->prev != nullptr ? head : nullptr;
  while (e != nullptr && e->filter != f) e = e->next;
  if (e == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_shutdownMeasure: search  fir_filter_llist entry failed, raster %d ",
                    f->raster);
    return;
  }
  if (e != head) {
    e->prev->next = e->next;
    // Removing the last entry moves the head's prev, which tracks the end of the list.
    if (e->next != nullptr) e->next->prev = e->prev;
    else head->prev = e->prev;
    delete e;
    return;
  }
  // The head is part of a static array and cannot be deleted, so its content is replaced instead.
  fir_llist_entry_t* next = head->next;
  if (next == nullptr) {
    *head = {};
    return;
  }
  if (next->prev != head) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_shutdownMeasure: unplausible  fir_filter_llist entry, raster %d ",
                    f->raster);
  }
  // The table's own entry takes over the next one's contents.
  fir_llist_entry_t* last = head->prev == next ? head : head->prev;
  *head = {next->addr, last, next->next, next->filter};
  // The entry after the removed one still points back to it and must now point to the head.
  if (head->next != nullptr) head->next->prev = head;
  delete next;
}

// A new filter with its ring (zeroed) and parameters; nullptr (logged) when refused.
fir_filter_t* make(uint32_t addr, uint16_t raster) {
  // The board code is read once here and kept, so raster 0 samples the same input for the filter's
  // whole life.
  const uint16_t code = awm_man_get_adc_chan(chan_of(addr));
  const fir_class_t cls = class_of(code);
  if (cls == FIR_CLASSES) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_setupmeas(): wrong input channel for fir filter!");
    return nullptr;
  }
  auto* f = new (std::nothrow) fir_filter_t{};
  if (f == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_setupmeas: mem alloc failed@raster %u", raster);
    return nullptr;
  }
  const fir_param_t& p = FIR_PARAMS[cls][raster];
  f->raster = raster;
  f->board_code = code;
  f->addr = addr;
  f->ring_size = raster <= FIR_RING_LAST ? FIR_RING : 0;
  f->len = awm_fir_detail::table_len(p.table);
  // The table stores half of a symmetric filter including its centre: 28 coefficients make 55
  // taps.
  f->taps = f->len != 0 ? static_cast<uint16_t>(2 * f->len - 1) : 0;
  f->m = p.m;
  f->source_raster = FIR_SOURCE[raster];
  f->latency = p.latency;
  f->coeffs = coeffs_of(p.table);
  // This first link belongs to the caller that asked for the filter.
  f->links = 1;
  if (f->ring_size != 0) {
    f->ring = new (std::nothrow) float[f->ring_size]();
    if (f->ring == nullptr) {
      SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_setupmeas: fifo alloc error, raster %u, len %u ", raster,
                      f->ring_size);
      delete f;
      return nullptr;
    }
  }
  return f;
}

// v = the symmetric taps over the source ring, centred m samples behind its newest.
float convolve(const fir_filter_t* f) {
  const float* r = f->src->ring;
  const int b = f->src->last_pos, m = f->m, l = f->len;
  constexpr int MASK = FIR_RING - 1;
  // The last coefficient is the centre tap and counts once. The mask also wraps negative
  // positions: (5 - 29) & 255 = 232.
  double acc = static_cast<double>(r[(b - m) & MASK]) * f->coeffs[l - 1];
  // Each coefficient serves two samples at equal distance from the centre, outermost first. With l
  // = 28 and m = 29, i = 0 pairs the samples 56 and 2 behind the newest.
  for (int i = 0; i <= l - 2; i++)
    acc += (static_cast<double>(r[(b - m - (l - 1) + i) & MASK]) + r[(b - m + (l - 1) - i) & MASK]) * f->coeffs[i];
  return static_cast<float>(acc);
}
}  // namespace

void awm_fir_filter_ini() {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  for (fir_llist_entry_t& head : fir_filter_llist) {
    // Starts behind the head, which was not allocated. Only list entries are deleted here, not the
    // filters they point to.
    for (fir_llist_entry_t* e = head.prev != nullptr ? head.next : nullptr; e != nullptr;) {
      fir_llist_entry_t* next = e->next;
      delete e;
      e = next;
    }
    head = {};
  }
}

void* awm_fir_filter_setupmeas(uint32_t addr, uint16_t raster, void** value) {
  if (raster >= FIR_RASTERS) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_setupmeas: no filter on raster %u (filters run on 0..%u), VC 0x%X",
                    raster, FIR_RASTERS - 1, addr);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  // A running filter is reused: it gains a link, and so does each filter below it. Raster 9 passes
  // through 6, 5, 3, 2 and 0.
  if (fir_llist_entry_t* e = find(raster, addr)) {
    fir_filter_t* f = e->filter;
    if (f->links == 0) SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_setupmeas: link_counter error@raster %u", raster);
    f->links++;
    // The recursive call must store a value pointer somewhere, but only the caller's own filter
    // output is wanted.
    void* dummy = nullptr;
    if (raster > 0 && awm_fir_filter_setupmeas(addr, f->source_raster, &dummy) == nullptr)
      SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_setupmeas: incremental link count increase failed, raster %d ",
                      raster);
    *value = &f->out;
    return f;
  }
  // The filter and its list entry are allocated before the source is started, so nothing can fail
  // afterwards and leave a source link behind.
  fir_filter_t* f = make(addr, raster);
  if (f == nullptr) return nullptr;
  fir_llist_entry_t* spare = nullptr;
  if (fir_filter_llist[raster].prev != nullptr) {
    spare = new (std::nothrow) fir_llist_entry_t{};
    if (spare == nullptr) {
      SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_setupmeas: mem alloc failed@raster %u", raster);
      free_filter(f);
      return nullptr;
    }
  }
  // The source raster is always lower, so the chain ends at raster 0, which has no source.
  if (raster > 0) {
    void* src_out = nullptr;
    f->source = awm_man_AWM_start(addr, f->source_raster, AWM_TYPE_FIR, &src_out);
    // Never computed from a missing source: the filter is refused whole.
    if (f->source == nullptr) {
      delete spare;
      free_filter(f);
      return nullptr;
    }
    f->src = static_cast<const fir_filter_t*>(f->source->object);
  }
  // Listed only when complete, so a refused filter never appears in a search.
  enter(f, spare);
  *value = &f->out;
  return f;
}

void awm_fir_filter_meas(void* filter, uint32_t) {
  auto* f = static_cast<fir_filter_t*>(filter);
  if (f == nullptr || f->raster >= FIR_RASTERS) return;
  float v;
  // Rasters 1..6 convolve; 7..9 have no ring and pass on the raster-6 output.
  if (f->raster == 0) v = awm_get_filt_channel(f->board_code);
  else if (f->src == nullptr) return;
  else if (f->ring_size == 0) v = f->src->out;
  else v = convolve(f);
  f->out = v;
  if (f->ring_size == 0) return;  // no ring, no position
  f->ring[f->write_pos] = v;
  // Filters fed from this ring count back from last_pos, so it names the sample just written.
  f->last_pos = f->write_pos;
  // Until the ring has been written round once, history not yet written holds the latest value.
  if (f->warm < f->ring_size) {
    // The first call fills all 256 places with v, the second rewrites places 1..255. After 256
    // calls the ring holds real samples only.
    for (uint16_t i = f->warm; i < f->ring_size; i++) f->ring[i] = v;
    f->warm++;
  }
  f->write_pos = static_cast<uint16_t>((f->write_pos + 1) % f->ring_size);
}

uint16_t awm_fir_filter_getLatency(void* filter) {
  return filter != nullptr ? static_cast<const fir_filter_t*>(filter)->latency : 0;
}

// The caller must not use the handle after a return of 1, since the filter and its ring are gone.
int awm_fir_filter_shutdownMeasure(void* filter) {
  auto* f = static_cast<fir_filter_t*>(filter);
  if (f == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (f->links > 0) f->links--;
  // The source link is released on every call, matching the one each set-up added. The pointers
  // are cleared when the manager reports the source as ended.
  if (f->source != nullptr && awm_man_AWM_shutdownMeasure(f->source) == 1) {
    f->source = nullptr;
    f->src = nullptr;
  }
  // Other users remain, so the filter stays listed and keeps running.
  if (f->links > 0) return 0;
  leave(f);
  free_filter(f);
  return 1;
}

uint16_t awm_fir_filter_link_count(const void* filter) {
  if (filter == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_link_count: handle NULL ");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  return static_cast<const fir_filter_t*>(filter)->links;
}
uint8_t awm_fir_filter_get_pid(const void* filter) {
  if (filter == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_get_pid: handle NULL ");
    return 0;
  }
  return pid_of(static_cast<const fir_filter_t*>(filter)->addr);
}
uint16_t awm_fir_filter_get_VC_NUM(const void* filter) {
  if (filter == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_get_VC_NUM: handle NULL ");
    // Outside the ten-bit channel range, so it matches no real channel.
    return 0xFFFF;
  }
  return chan_of(static_cast<const fir_filter_t*>(filter)->addr);
}
uint16_t awm_fir_filter_get_raster(const void* filter) {
  if (filter == nullptr) {
    SYSLOGX_LIMITED(AWM_PRIO_ERROR, "awm_fir_filter_get_raster: handle NULL ");
    // One past the last list, so it cannot be taken for a valid raster.
    return RASTER_IDX_ROWS;
  }
  return static_cast<const fir_filter_t*>(filter)->raster;
}

bool awm_fir_filter_matches(const void* filter, uint32_t addr, uint16_t raster) {
  // The null test comes first, which keeps the getters from logging an error for an empty handle.
  return filter != nullptr && awm_fir_filter_get_raster(filter) == raster &&
         awm_fir_filter_get_pid(filter) == pid_of(addr) && awm_fir_filter_get_VC_NUM(filter) == chan_of(addr);
}

// Each lock needs its own unlock from the same thread, as nested locks are counted.
void awm_fir_filter_lock() { g_lock.lock(); }
void awm_fir_filter_unlock() { g_lock.unlock(); }

int awm_fir_filter_count() {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  int n = 0;
  // The head counts as a filter too, unless its prev marks the list as empty.
  for (const fir_llist_entry_t& head : fir_filter_llist)
    for (const fir_llist_entry_t* e = head.prev != nullptr ? &head : nullptr; e != nullptr; e = e->next) n++;
  return n;
}

namespace {
int fir_shutdown(void*, vc_data_entry_t*) { return 1; }
}  // namespace

// The functions offered for module type 256; a nullptr slot means this type has no function there.
const awm_entry_t entry_fir_filter = {nullptr, nullptr, nullptr, awm_fir_filter_setupmeas, awm_fir_filter_meas,
                                      awm_fir_filter_getLatency, awm_fir_filter_shutdownMeasure, nullptr, nullptr,
                                      fir_shutdown, nullptr};
