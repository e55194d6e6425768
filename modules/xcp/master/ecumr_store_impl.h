// The shared part of both ECU masters, instantiated by each master's store file with its own table of differences.
#pragma once

#include <cstring>
#include <new>

#include "appman.h"
#include "ecumr_store.h"
#include "kfxcom_be.h"
#include "syslog.h"

namespace ecumr_detail {
inline bool valid_size(uint8_t s) { return s == 1 || s == 2 || s == 4; }
inline bool width_code(int32_t w) { return w == -8 || w == -4 || w == -2 || w == -1; }
// Size 4 is handled apart because shifting a 32-bit 1 by 32 is undefined; size 2 gives (1 << 16) -
// 1 = 0xFFFF.
inline uint32_t size_mask(uint8_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
// The value of size bytes as the ECU sent them.
inline uint32_t decode(const uint8_t* p, uint8_t size, bool big_endian) {
  uint32_t v = 0;
  // The bytes 12 34 with size 2 give 0x1234 when big_endian (shifts 8, 0) and 0x3412 otherwise
  // (shifts 0, 8).
  for (uint8_t k = 0; k < size; k++) v |= static_cast<uint32_t>(p[k]) << (8 * (big_endian ? size - 1 - k : k));
  return v;
}
// A value of size bytes into the slot's low bytes; the slot is written whole.
inline void put_slot(std::atomic<uint32_t>& slot, uint32_t v, uint8_t size) {
  uint32_t mask = size_mask(size);
  // Bits above size keep their old content: 0xAABBCCDD with v 0x11 and size 1 becomes 0xAABBCC11.
  uint32_t old = slot.load(std::memory_order_relaxed);
  slot.store((old & ~mask) | (v & mask), std::memory_order_relaxed);
}
} // namespace ecumr_detail

// ---- value store -----------------------------------------------------------------------------
template <class T>
void ecumr_store<T>::data_ini() {
  // Rows of the data set that name no instance or no DAQ take no part, said once at start.
  for (uint32_t row = 0; row < T::DAQS; row++)
    if (T::DAQ_MRID[row] != ECUMR_NO_INSTANCE && T::DAQ_MRID[row] >= T::INSTANCES)
      SYSLOGX_LIMITED(ECUMR_LOG_ERR, "%s: DAQ row %u names instance %u, beyond the %u instances: not used", T::PREFIX,
                      row, T::DAQ_MRID[row], T::INSTANCES);
  for (uint32_t ch = 0; ch < T::CHANNELS; ch++)
    if (T::CHAN_SIZE[ch] != 0 && T::CHAN_DAQ[ch] >= T::DAQS)
      SYSLOGX_LIMITED(ECUMR_LOG_ERR, "%s: channel %u names DAQ row %u, beyond the %u rows: not measured", T::PREFIX, ch,
                      T::CHAN_DAQ[ch], T::DAQS);
  for (uint32_t i = 0; i < T::CHANNELS; i++) {
    uint8_t size = T::CHAN_SIZE[i];
    if (ecumr_detail::valid_size(size))
      ecumr_detail::put_slot(T::measdata[i], static_cast<uint32_t>(T::CHAN_DEFAULT[i]), size);
    // ECUMR_NO_TIMEOUT takes the channel out of the counting in data_10ms; the other channels
    // count from start-up, even before their first value arrives.
    timeout[i].store(T::CHAN_TIMEOUT[i] == -1 ? ECUMR_NO_TIMEOUT : 0, std::memory_order_relaxed);
  }
}

template <class T>
void ecumr_store<T>::data_10ms() {
  for (uint32_t i = 0; i < T::CHANNELS; i++) {
    uint16_t c = timeout[i].load(std::memory_order_relaxed);
    if (c == ECUMR_NO_TIMEOUT) continue;
    // Time-outs beyond the counter's range run out at its top.
    int32_t limit = T::CHAN_TIMEOUT[i] < ECUMR_TIMEOUT_MAX ? T::CHAN_TIMEOUT[i] : ECUMR_TIMEOUT_MAX;
    // A counter that has reached its limit stays there, so the default is stored once at the
    // crossing and not again at each tick, until reset_timeout puts the counter back to 0.
    if (static_cast<int32_t>(c) >= limit) continue;
    // A counter reset by the DAQ task meanwhile stays reset: this step is lost, not the value.
    uint16_t next = static_cast<uint16_t>(c + ECUMR_TICK_MS);
    if (!timeout[i].compare_exchange_strong(c, next, std::memory_order_relaxed)) continue;
    if (static_cast<int32_t>(next) >= limit)
      T::measdata[i].store(static_cast<uint32_t>(T::CHAN_DEFAULT[i]), std::memory_order_relaxed);
  }
}

template <class T>
void ecumr_store<T>::reset_timeout(uint32_t chan) {
  if (chan >= T::CHANNELS) return;
  // The mark for no time-out has to survive reception: a 0 stored over it would make data_10ms
  // start counting this channel.
  if (timeout[chan].load(std::memory_order_relaxed) != ECUMR_NO_TIMEOUT) timeout[chan].store(0, std::memory_order_relaxed);
}

// ---- DAQ records ------------------------------------------------------------------------------
template <class T>
int ecumr_store<T>::daq_setup(uint32_t instance, uint16_t capacity, bool bytes_only, uint8_t* elem_index) {
  // The counting pass uses the same row test as the filling loop below, so k stays within the n
  // records and the array never has to move.
  uint16_t n = 0;
  for (uint32_t row = 0; row < T::DAQS; row++) n += T::DAQ_MRID[row] == instance;
  // A channel of this instance's DAQs in a size no ODT entry has keeps the instance from starting.
  bool sizes_ok = true;
  for (uint32_t ch = 0; ch < T::CHANNELS; ch++) {
    uint8_t size = T::CHAN_SIZE[ch], row = T::CHAN_DAQ[ch];
    if (size == 0 || ecumr_detail::valid_size(size) || row >= T::DAQS || T::DAQ_MRID[row] != instance) continue;
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "%s: channel %u of DAQ row %u has size %u, not 1, 2 or 4", T::PREFIX, ch, row, size);
    sizes_ok = false;
  }
  if (!sizes_ok) return -1;
  ecumr_daq_t* daqs = nullptr;
  if (n > 0) {
    // The empty parentheses zero the records: links, odts and elems start as null, so the clean-up
    // can delete them even if daq_init never got to allocate.
    daqs = new (std::nothrow) ecumr_daq_t[n]();
    if (daqs == nullptr) {
      syslogx(ECUMR_LOG_ERR, "%s", T::MSG_DAQS_ALLOC);
      return -1;
    }
  }
  uint16_t k = 0;
  for (uint32_t row = 0; row < T::DAQS; row++) {
    if (T::DAQ_MRID[row] != instance) continue;
    ecumr_daq_t* d = &daqs[k];
    d->instance = static_cast<uint8_t>(instance);
    d->row = static_cast<uint8_t>(row);
    d->daq_id = T::DAQ_ID[row];
    d->evt_chan = T::DAQ_EVT_CHAN[row];
    d->presc = T::DAQ_EVT_PRESC[row];
    d->canid = T::DAQ_CANID[row];
    d->big_endian = T::BIGENDIAN[instance] != 0;
    d->odt_num = T::DAQ_ODT_NUM[row];
    d->capacity = capacity;
    d->list_no = k;
    // The record is counted before daq_init runs, so that the clean-up below also frees what a
    // daq_init that failed half way had allocated.
    k++;
    if (daq_init(d, bytes_only, elem_index) != 0) {
      // Start-up of this instance ends here; nothing points into the records yet.
      for (uint16_t j = 0; j < k; j++) {
        delete[] daqs[j].odts;
        delete[] daqs[j].elems;
      }
      delete[] daqs;
      return -1;
    }
  }
  // Stored only once all records are packed. An instance without DAQ rows gets a null array with
  // count 0 and still succeeds.
  inst[instance].daqs = daqs;
  inst[instance].daq_count = n;
  return 0;
}

template <class T>
int ecumr_store<T>::daq_init(ecumr_daq_t* d, bool bytes_only, uint8_t* elem_index) {
  const uint32_t n = d->odt_num;
  if (n > 0) {
    d->odts = new (std::nothrow) ecumr_odt_t[n]();
    // A channel takes at least one byte, so an ODT can't hold more than capacity entries. All ODTs
    // share this one block, divided below at multiples of capacity. If only one of the two
    // allocations succeeds, daq_setup frees it.
    d->elems = new (std::nothrow) ecumr_elem_t[n * d->capacity]();
    if (d->odts == nullptr || d->elems == nullptr) {
      syslogx(ECUMR_LOG_ERR, "%s", T::MSG_ODT_ALLOC);
      return -1;
    }
    for (uint32_t o = 0; o < n; o++) d->odts[o].elem = d->elems + o * d->capacity;
  }
  d->odts_packed = 0;
  // 4-byte channels first, then 2-byte, then 1-byte ones, each group in channel order.
  for (uint8_t size : {uint8_t{4}, uint8_t{2}, uint8_t{1}}) {
    for (uint32_t ch = 0; ch < T::CHANNELS; ch++) {
      if (T::CHAN_DAQ[ch] != d->row || T::CHAN_SIZE[ch] != size) continue;
      // First fit: the search starts at ODT 0 for each channel, so small ones fill the gaps left
      // by larger ones. With capacity 7 and sizes 4, 2, 2, 1 the first two go to ODT 0 at 0 and 4,
      // the third to ODT 1 at 0, and the last to ODT 0 at 6. As sizes fall, each offset is a
      // multiple of its channel's size.
      uint32_t o = 0;
      while (o < n && d->odts[o].bytes_used + size > d->capacity) o++;
      // With no ODTs at all this is true at once, so a DAQ with odt_num 0 passes only if it has no
      // channels.
      if (o == n) {
        syslogx(ECUMR_LOG_ERR, "%s", T::MSG_TOO_MANY);
        return -1;
      }
      ecumr_odt_t& odt = d->odts[o];
      // A new ODT is opened only when the ones below it have no room, so the packed ODTs run from
      // 0 without a gap and this count bounds them.
      if (odt.elem_count == 0 && o + 1 > d->odts_packed) d->odts_packed = static_cast<uint8_t>(o + 1);
      // Taken before the counters move on. For a 2-byte channel placed after one 4-byte channel
      // the number is 4 with bytes_only (its byte offset) and 1 without (its position).
      if (elem_index != nullptr) elem_index[ch] = static_cast<uint8_t>(bytes_only ? odt.bytes_used : odt.elem_count);
      odt.elem[odt.elem_count++] = ecumr_elem_t{static_cast<uint16_t>(ch), static_cast<uint8_t>(odt.bytes_used), size};
      odt.bytes_used = static_cast<uint16_t>(odt.bytes_used + size);
    }
  }
  d->odts_used.store(d->odts_packed);
  return 0;
}

template <class T>
void ecumr_store<T>::receive_odt(ecumr_daq_t* d, uint32_t odt, uint32_t ts, const uint8_t* payload, uint32_t len) {
  // Read once, so that the range check and the test for the last ODT below use the same count even
  // if it is changed meanwhile.
  uint32_t used = d->odts_used.load(std::memory_order_relaxed);
  if (odt >= used) return;
  const ecumr_odt_t& o = d->odts[odt];
  // Checked before any slot is written, so a short DTO changes nothing; if it is the last used
  // ODT, the links are not served for this cycle either. Bytes beyond bytes_used are ignored.
  if (len < o.bytes_used) {
    dto_short.fetch_add(1, std::memory_order_relaxed);
    SYSLOGX_LIMITED(ECUMR_LOG_WARN, "%s: DTO of %u bytes for ODT %u of DAQ row %u, which uses %u: dropped", T::PREFIX,
                    len, odt, d->row, o.bytes_used);
    return;
  }
  // ODT 0 gives the time for the whole cycle, which serve_links writes into each row; the times of
  // later ODTs are not used.
  if (odt == 0) d->cycle_ts = ts;
  for (uint16_t e = 0; e < o.elem_count; e++) {
    const ecumr_elem_t& el = o.elem[e];
    ecumr_detail::put_slot(T::measdata[el.chan], ecumr_detail::decode(payload + el.offset, el.size, d->big_endian != 0),
                           el.size);
    reset_timeout(el.chan);
  }
  // Served after the slots above are written, so the rows carry this ODT's values too. With one
  // used ODT, ODT 0 both opens and closes the cycle.
  if (odt + 1 == used) serve_links(d);
}

template <class T>
void ecumr_store<T>::serve_links(ecumr_daq_t* d) {
  // The pass has to begin before the first link is loaded: measlist_destroy clears a link and the
  // server then looks at the passes to learn whether a list may still be in use here. The loop
  // leaves a list only by continue, so the end is always reached.
  meas_man_daq_pass_begin();
  for (auto& link : d->links) {
    meas_man_list_t* rec = link.load();
    if (!meas_man_daq_serving(rec)) continue;
    // 0 means not yet started and loads the divisor, 1 means due, and other values count down.
    // With divisor 3 the passes go 0 to 3, 3 to 2, 2 to 1, then a row is written and 3 is loaded
    // again: the first row comes on the fourth pass, later ones on every third.
    uint16_t cd = rec->countdown.load(std::memory_order_relaxed);
    if (cd != 1) {
      rec->countdown.store(cd == 0 ? rec->divisor.load(std::memory_order_relaxed) : cd - 1, std::memory_order_relaxed);
      continue;
    }
    uint8_t* slot = dynkomm_write(rec->fifo);
    // Without a FIFO slot this row is left out, but the countdown is still reloaded below, so
    // later rows keep their raster.
    if (slot != nullptr) {
      be_put32(slot, d->cycle_ts);
      uint32_t at = 4;
      uint8_t width = 0;
      for (uint16_t i = 0; i < rec->list_len / 4; i++) {
        // A negative word sets the width for the addresses after it and 0 closes the group. The
        // list -2, A, B, 0, -1, C gives 4 bytes of time, then 2 + 2 + 1 bytes of values, packed
        // without padding. An address outside a group writes nothing.
        int32_t w = rec->list[i];
        if (ecumr_detail::width_code(w)) {
          width = static_cast<uint8_t>(-w);
        } else if (w == 0) {
          width = 0;
        } else if (width != 0) {
          // The index is not checked against the store here; checkMeasList has already refused
          // lists with a slot beyond it.
          uint32_t v = T::measdata[static_cast<uint32_t>(w) & ECUMR_SLOT_MASK].load(std::memory_order_relaxed);
          // Values go out high byte first: 0x1234 in width 2 becomes 12 34. The shift stays below
          // 32 only for widths up to 4, which holds because checkMeasList refuses 8-byte groups.
          for (uint8_t k = 0; k < width; k++) slot[at + k] = static_cast<uint8_t>(v >> (8 * (width - 1 - k)));
          at += width;
        }
      }
      dynkomm_writedone(rec->fifo);
    }
    rec->countdown.store(rec->divisor.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  meas_man_daq_pass_end();
}

// ---- lists timed by a DAQ -------------------------------------------------------------------------
template <class T>
ecumr_daq_t* ecumr_store<T>::get_daq_handle_by_index(uint32_t chan) {
  // The caller must pass a channel below T::CHANNELS, since the table is read without a check.
  uint32_t row = T::CHAN_DAQ[chan];
  if (row >= T::DAQS) {
    SYSLOGX_LIMITED(ECUMR_LOG_ERR, "%s: channel %u names DAQ row %u, beyond the %u rows", T::PREFIX, chan, row, T::DAQS);
    return nullptr;
  }
  uint32_t instance = T::DAQ_MRID[row];
  if (instance >= T::INSTANCES || !inst[instance].present.load()) {
    T::log_no_instance(static_cast<int>(instance));
    return nullptr;
  }
  // Records are numbered within the instance and not by table row, so the row has to be searched:
  // an instance with rows 2 and 5 holds them as records 0 and 1.
  for (uint16_t k = 0; k < inst[instance].daq_count; k++)
    if (inst[instance].daqs[k].row == row) return &inst[instance].daqs[k];
  SYSLOGX_LIMITED(ECUMR_LOG_ERR, "%s", T::MSG_NO_DAQ);
  return nullptr;
}

template <class T>
int ecumr_store<T>::checkMeasList(const int32_t* words, uint16_t len, void** daq, int big_endian) {
  // The whole list is scanned before anything is decided, and each finding is kept as a flag. A
  // result of 1 with *daq set hands the timing to the DAQ; 0 leaves *daq untouched.
  bool any = false, other = false, disagree = false, eight = false, beyond = false, two_daqs = false;
  uint32_t first = 0, first_row = 0;
  for (uint16_t i = 0; i < len / 4; i++) {
    uint32_t w = static_cast<uint32_t>(words[i]);
    if (big_endian) w = __builtin_bswap32(w);
    int32_t s = static_cast<int32_t>(w);
    if (s == 0 || (ecumr_detail::width_code(s) && s != -8)) continue;
    if (s == -8) {
      eight = true;
      continue;
    }
    uint32_t a = w & SERAM_MEAS_ADDR_MASK;
    if ((a >> SERAM_MEAS_CLASS_SHIFT & SERAM_MEAS_CLASS_MASK) != T::CLASS) {
      other = true;
      continue;
    }
    uint32_t slot = a & ECUMR_SLOT_MASK;
    // A slot beyond the store gets a row number of its own here, so that the table is not read
    // past its end.
    uint32_t row = slot < T::CHANNELS ? T::CHAN_DAQ[slot] : 0xFFFFFFFFu;
    if (!any) {
      any = true;
      first = a;
      first_row = row;
    } else {
      // Only the low 12 bits may differ between addresses: 0x1005 and 0x1009 agree, 0x1005 and
      // 0x2005 do not.
      disagree |= ((a ^ first) & ~ECUMR_SLOT_MASK) != 0;
      two_daqs |= row != first_row;
    }
    beyond |= slot >= T::CHANNELS;
  }
  // Tested before the mixture, so a list made only of other classes is passed over without a log
  // line.
  if (!any) return 0;
  if (other || disagree) {
    SYSLOGX_LIMITED(ECUMR_LOG_WARN, "%s", T::MSG_MIXTURE);
    return 0;
  }
  // Lists of other units index the store: only lists the DAQ can serve whole are timed by it.
  const char* why = beyond ? "a slot beyond the store" : two_daqs ? "channels of more than one DAQ" : eight ? "an 8-byte group" : nullptr;
  if (why != nullptr) {
    SYSLOGX_LIMITED(ECUMR_LOG_WARN, "%s: list with %s, sampled by its raster", T::PREFIX, why);
    return 0;
  }
  // By now all channels share one DAQ row, so the first can stand for the whole list.
  ecumr_daq_t* d = get_daq_handle_by_index(first & ECUMR_SLOT_MASK);
  if (d == nullptr) return 0;
  *daq = d;
  return 1;
}

template <class T>
meas_man_daq_unlink_fn ecumr_store<T>::measlist_create(meas_man_list_t* rec, void* daq) {
  auto* d = static_cast<ecumr_daq_t*>(daq);
  if (d == nullptr) {
    syslogx(ECUMR_LOG_ERR, "%s", T::MSG_LINK_NO_DAQ);
    return nullptr;
  }
  // The free table entry is found first but filled only once the DAQ has a free link too, so a
  // failed call leaves nothing to undo.
  link_t* entry = nullptr;
  for (auto& l : link_table)
    if (l.rec == nullptr) {
      entry = &l;
      break;
    }
  if (entry == nullptr) {
    syslogx(ECUMR_LOG_ERR, "%s", T::MSG_LINK_FULL);
    return nullptr;
  }
  for (auto& link : d->links) {
    if (link.load() != nullptr) continue;
    *entry = link_t{d, rec};
    link.store(rec); // the list is whole before the DAQ task can see it
    return measlist_destroy;
  }
  syslogx(ECUMR_LOG_ERR, "%s", T::MSG_LINK_DAQ_FULL);
  return nullptr;
}

template <class T>
void ecumr_store<T>::measlist_destroy(meas_man_list_t* rec) {
  link_t* entry = nullptr;
  // Free entries hold a null rec, so a null argument would match one of them without the second
  // test.
  for (auto& l : link_table)
    if (l.rec == rec && rec != nullptr) {
      entry = &l;
      break;
    }
  if (entry == nullptr) {
    syslogx(ECUMR_LOG_ERR, "%s", T::MSG_UNLINK_NOT_FOUND);
    return;
  }
  // Copied out first, because the next line clears the entry that holds it.
  ecumr_daq_t* d = entry->daq;
  *entry = link_t{nullptr, nullptr};
  for (auto& link : d->links)
    if (link.load() == rec) {
      link.store(nullptr); // seq_cst, before the server looks at the DAQ passes
      return;
    }
  syslogx(ECUMR_LOG_ERR, "%s", T::MSG_UNLINK_NOT_IN_DAQ);
}

// ---- start conditions ------------------------------------------------------------------------------
template <class T>
void ecumr_store<T>::meas_ini() {
  gw = gw_connect(&callbacks);
  if (gw == nullptr) syslogx(ECUMR_LOG_ERR, "%s", T::MSG_GW_CONNECT);
  for (uint32_t i = 0; i < T::INSTANCES; i++) {
    for (auto& c : conds[i]) {
      c.valid.store(0);
      c.configured = 0;
    }
    if (!inst[i].present.load()) continue;
    // A later condition counts only when the one before it is configured.
    for (uint32_t k = 0; k < T::CONDS; k++) {
      int32_t adr = T::cond_adr(i, k);
      if (adr == -1) break;
      int8_t size = T::cond_size(i, k);
      // A negative size marks a signed value; the gateway list needs only the byte count, so -2
      // becomes 2.
      setup_gw_meas(&conds[i][k], adr, static_cast<uint8_t>(size < 0 ? -size : size));
      // Set even when setup_gw_meas could not register the list. The value then stays invalid, and
      // the XCP master's wanted() holds the start for ECUMR_START_COND_HOLD_MS and after that no
      // longer waits for it.
      conds[i][k].configured = 1;
    }
  }
}

template <class T>
void ecumr_store<T>::setup_gw_meas(ecumr_cond_t* c, int32_t addr, uint8_t width) {
  if (addr == -1 || gw == nullptr) return;
  if (!ecumr_detail::valid_size(width)) {
    syslogx(ECUMR_LOG_ERR, T::MSG_COND_SIZE, static_cast<unsigned>(addr), width);
    return;
  }
  // Must be set before the list is started, because meas_read takes the number of value bytes from
  // it.
  c->width = width;
  const int32_t list[4] = {-static_cast<int32_t>(width), static_cast<int32_t>(addr & SERAM_MEAS_ADDR_MASK), 0, 0};
  // The top byte of the configured address names the process and is masked out of the list word:
  // 0x12345678 gives 0x12. A top byte of 0 means this process itself.
  uint16_t pid = static_cast<uint16_t>(static_cast<uint32_t>(addr) >> 24);
  if (pid == 0) pid = app_pid;
  c->gw_handle = gw_setup_list(gw, list, c, ECUMR_COND_LIST_LEN, ECUMR_COND_RASTER, pid, 0, 0, 1, ECUMR_COND_SLOTS,
                               ECUMR_COND_SLOT_SIZE, ECUMR_COND_TIMEOUT);
  if (c->gw_handle == 0) {
    syslogx(ECUMR_LOG_ERR, "%s", T::MSG_GW_SETUP);
    return;
  }
  gw_start_list(c->gw_handle);
}

template <class T>
int ecumr_store<T>::meas_read(uint32_t code, const void* data, void* user) {
  auto* c = static_cast<ecumr_cond_t*>(user);
  if (code != GW_CODE_OK || data == nullptr || c == nullptr) return 1;
  const auto* p = static_cast<const uint8_t*>(data) + MM_SLOT_TIMESTAMP;
  uint32_t v = 0;
  // The value follows the time stamp, high byte first: 12 34 gives 0x1234. It is not
  // sign-extended; calc_cond applies the sign.
  for (uint8_t k = 0; k < c->width; k++) v = v << 8 | p[k];
  c->value.store(v, std::memory_order_relaxed);
  // Stored after the value with release order, so that a reader who sees valid as 1 with acquire
  // order also sees the value.
  c->valid.store(1, std::memory_order_release);
  return 1;
}

template <class T>
int ecumr_store<T>::meas_stop(uint32_t, const void*, void* user) {
  if (user != nullptr) static_cast<ecumr_cond_t*>(user)->valid.store(0);
  return 0;
}

template <class T>
int ecumr_store<T>::meas_start(uint32_t code, const void*, void* user) {
  // A successful start does not make the condition valid; only meas_read does, once a value is
  // there.
  if (user != nullptr && code != GW_CODE_OK) static_cast<ecumr_cond_t*>(user)->valid.store(0);
  return 0;
}
