// Measurement server by name: lists asked for by label name (0x0510), their stop (0x0512) and speed (0x0514).
//
// A request is read whole within its payload and checked before anything is made; the list it
// gives is a by-address list of 4-, 2- and 1-byte groups served through a FIFO linked at once.
#include "meas_man_name.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "appman.h"
#include "comint.h"
#include "dynkomm.h"
#include "kfxcom_be.h"
#include "meas_man_internal.h"
#include "meascalinfo.h"
#include "syslog.h"

// Serves measurement lists whose requester knows labels rather than addresses. mm2_parse turns the
// names into channels, a slot layout and a list of address groups; meas_man_create2_cmd builds a
// record from that, links the requester's FIFO, answers with one entry per channel and puts the
// list in its chain, all within one call. The slot order fixed while parsing also governs the list
// and the reply, so the three must change together. Stop and speed requests find the record by its
// server handle. Records, handles and chains are shared with the lists by address.
uint32_t htonl_float(float value) {
  uint8_t b[4];
  be_put32(b, std::bit_cast<uint32_t>(value));
  uint32_t out;
  std::memcpy(&out, b, sizeof out);
  return out;
}

namespace {

// Index text "[digits]" at the end of a name → true with the index; false when malformed.
bool parse_index(const char* name, size_t len, size_t* base_len, uint32_t* index) {
  // The first bracket counts, so "a[1][2]" fails at the inner bracket, which is no digit. The
  // caller has already made sure that the name ends in a closing bracket.
  const char* open = static_cast<const char*>(std::memchr(name, '[', len));
  if (open == nullptr) return false;
  // For "ab[12]" this is 6 - 1 - 3 = 2 digits; "a[]" gives 0 and is malformed.
  const size_t digits = static_cast<size_t>(name + len - 1 - (open + 1));
  if (digits == 0 || digits > MM2_INDEX_DIGITS_MAX) return false;
  uint32_t v = 0;
  for (const char* p = open + 1; p < name + len - 1; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  *base_len = static_cast<size_t>(open - name);
  *index = v;
  return true;
}

// The caller makes sure that there is room for one more channel and that the index lies inside the
// label.
void add_channel(mm2_request_t* r, const meascalinfo_t* info, uint32_t index, uint16_t name_index) {
  const uint32_t size = getSizeofType(info->type);
  if (size == 0) return;  // a value of another width has no group
  mm2_channel_t& c = r->channels[r->count++];
  // The index counts elements, not bytes: element 3 of a 2-byte label lies 6 bytes after its
  // address.
  c.address = (info->address + size * index) & MM2_ADDRESS_MASK;
  c.size = static_cast<uint8_t>(size);
  c.name_index = name_index;
  c.type = static_cast<uint8_t>(info->type);
  // scale and offset invert raw = factor * x + offset: factor 10 and offset 400 give 0.1 and -40,
  // so a raw value of 650 becomes 25.
  c.scale = 1.0f / info->factor;
  c.offset = -info->offset / info->factor;
  c.mask = info->mask;
}

}  // namespace

// A name that cannot be served is dropped alone, while too many channels, no channel, a bad raster
// or a bad slot geometry refuse the whole request.
bool mm2_parse(const ci_msg_t& m, mm2_request_t* r) {
  *r = {};
  const uint16_t len = ci_length(m);
  if (len < MM2_REQUEST_FIELDS || len > CI_MAX_PAYLOAD) return false;
  // Kept early, so that the failure reply to a later refusal still carries the FIFO handle; a
  // request refused for its length leaves it 0.
  r->fifo_handle = ci_reply_handle(m);
  r->raster = be_get16(m.bytes + MM2_OFF_RASTER);
  r->divisor = be_get16(m.bytes + MM2_OFF_DIVISOR);
  r->slot_count = be_get16(m.bytes + MM2_OFF_SLOT_COUNT);
  r->type = be_get16(m.bytes + MM2_OFF_TYPE);
  const uint16_t names_len = be_get16(m.bytes + MM2_OFF_NAMES_LEN);
  const uint16_t names = be_get16(m.bytes + MM2_OFF_NAMES_COUNT);
  // Names are read only inside the payload, whatever length the request announces.
  const size_t avail = std::min<size_t>(names_len, len - MM2_REQUEST_FIELDS);
  const char* text = reinterpret_cast<const char*>(m.bytes + MM2_OFF_NAMES);
  size_t pos = 0;
  bool too_many = false;
  for (uint16_t k = 0; k < names; k++) {
    // Without a terminator inside the payload the rest cannot be split into names; channels found
    // so far stay and may still make a valid list.
    const char* nul = pos < avail ? static_cast<const char*>(std::memchr(text + pos, 0, avail - pos)) : nullptr;
    if (nul == nullptr) {
      SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): measlist no chr(0) ending, remaining ignored");
      break;
    }
    const char* name = text + pos;
    const size_t n = static_cast<size_t>(nul - name);
    // Moved on before the checks, so that each continue below goes on with the next name.
    pos += n + 1;
    // The limit includes the terminator and the index text, so base has room for any name that
    // passes.
    if (n >= MM2_NAME_MAX) {
      SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): name too long, signal ignored");
      continue;
    }
    char base[MM2_NAME_MAX];
    size_t base_len = n;
    uint32_t index = 0;
    const bool indexed = n > 0 && name[n - 1] == ']';
    if (indexed && !parse_index(name, n, &base_len, &index)) {
      SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): measlist parse error (%s)", name);
      continue;
    }
    std::memcpy(base, name, base_len);
    base[base_len] = '\0';
    const meascalinfo_t* info = meascalinfo_getInfo(base);
    if (info == nullptr) continue;  // unknown names are skipped silently
    // A scalar is refused even with index 0, and an array needs an index: there is no default
    // element.
    if (indexed && info->count <= 1) {
      SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): array element request, but %s is scalar, ignored", base);
      continue;
    }
    if (!indexed && info->count > 1) {
      SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): %s is array, but scalar requested, ignored", base);
      continue;
    }
    // An element beyond the label would read another variable.
    if (indexed && index >= info->count) {
      SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): index %u of %s beyond its %u elements, ignored",
                      static_cast<unsigned>(index), base, static_cast<unsigned>(info->count));
      continue;
    }
    // Checked before adding, so the array cannot overflow; exactly MM2_CHANNELS_MAX channels are
    // still accepted.
    if (r->count == MM2_CHANNELS_MAX) {
      too_many = true;
      break;
    }
    // k counts skipped names too, so name_index still points at the right name in the request.
    add_channel(r, info, index, k);
  }
  if (too_many) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): more than %u channels, refused",
                    static_cast<unsigned>(MM2_CHANNELS_MAX));
    return false;
  }
  if (r->count == 0 || r->raster >= MM_CHAINS) return false;
  // Slots: the timestamp, then the channels by size; their order is the groups' order.
  uint32_t bytes = MM_SLOT_TIMESTAMP;
  // Request order is kept within each size: channels of 1, 4, 2 and 4 bytes get the order 1, 3, 2,
  // 0 and lie 0, 4, 8 and 10 bytes after the timestamp. order holds indexes in single bytes, so
  // MM2_CHANNELS_MAX must not exceed 256.
  for (uint32_t s : {4u, 2u, 1u})
    for (uint32_t i = 0; i < r->count; i++)
      if (r->channels[i].size == s) {
        r->order[r->ordered++] = static_cast<uint8_t>(i);
        r->channels[i].slot_offset = static_cast<uint16_t>(bytes);
        bytes += s;
      }
  r->slot_size = static_cast<uint16_t>((bytes + 3u) & ~3u);
  if (!dynkomm_fifo_slots_ok(r->slot_count, r->slot_size)) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): %u slots of %u bytes refused",
                    static_cast<unsigned>(r->slot_count), static_cast<unsigned>(r->slot_size));
    return false;
  }
  // The list: -4 .. 0, -2 .. 0, -1 .. 0 (empty groups left out), then a closing 0.
  r->words = 0;
  // The example above gives -4, two addresses, 0, -2, one address, 0, -1, one address, 0 and the
  // closing 0: 11 words. At worst the list needs 7 words more than there are channels, and
  // MM2_LIST_WORDS must cover that.
  for (int32_t s : {4, 2, 1}) {
    bool open = false;
    for (uint32_t k = 0; k < r->ordered; k++) {
      const mm2_channel_t& c = r->channels[r->order[k]];
      if (c.size != s) continue;
      if (!open) r->list[r->words++] = -s;
      open = true;
      r->list[r->words++] = static_cast<int32_t>(c.address);
    }
    if (open) r->list[r->words++] = 0;
  }
  r->list[r->words++] = 0;
  return true;
}

namespace {

// Without a record the payload is MM2_FAIL_PAYLOAD zero bytes; the FIFO handle in the header then
// comes from whatever mm2_parse had read.
void answer_create(uint16_t dst, const mm2_request_t& r, uint32_t req_handle, const meas_man_list_t* rec) {
  uint8_t p[CI_MAX_PAYLOAD] = {};
  uint16_t len = MM2_FAIL_PAYLOAD;
  if (rec != nullptr) {
    be_put32(p, rec->server_handle);
    be_put16(p + 4, r.slot_count);
    be_put16(p + 6, r.slot_size);
    be_put16(p + 8, r.type);
    be_put16(p + 10, r.raster);
    // The list's words: channel k of the slot order is word 1 + k + (groups opened before it).
    uint8_t* e = p + MM2_REPLY_ENTRIES;
    // word only moves forward, in step with k. In the list -4, A, B, 0, -2, C the channels 0, 1
    // and 2 find words 1, 2 and 5, which is where their measurement handles stand.
    for (uint32_t k = 0, word = 0; k < r.ordered; k++, e += MM2_ENTRY_SIZE) {
      while (rec->list[word] <= 0 && rec->list[word] >= -4) word++;  // width codes and group ends
      const mm2_channel_t& c = r.channels[r.order[k]];
      be_put16(e, c.slot_offset);
      be_put16(e + 2, c.name_index);
      be_put16(e + 4, seramMeasGetLatency(&rec->handles[word]));
      e[6] = c.type;
      e[7] = 0;
      // htonl_float has already put the bytes in network order, so they are copied as they lie;
      // be_put32 would swap them again on a little-endian machine.
      const uint32_t scale = htonl_float(c.scale), offset = htonl_float(c.offset);
      std::memcpy(e + 8, &scale, 4);
      std::memcpy(e + 12, &offset, 4);
      be_put32(e + 16, c.mask);
      word++;
    }
    // The tail is sent as zeros from the cleared buffer. The whole reply must fit CI_MAX_PAYLOAD,
    // which is what limits the number of channels.
    len = static_cast<uint16_t>(MM2_REPLY_ENTRIES + MM2_ENTRY_SIZE * r.ordered + MM2_REPLY_TAIL);
  }
  (void)mm_send(MM2_CMD_CREATE_REPLY, dst, r.fifo_handle, req_handle, p, len);
}

// The sender must be the unit its channel names; the list must be one of its own lists by name.
meas_man_list_t* own_list_by_name(const ci_msg_t& msg, const ci_arrival_t* arrival, const char* fname) {
  if (arrival == nullptr || !ci_source_matches_arrival(msg, *arrival)) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "%s: PID 0x%02X does not match its channel, ignored", fname, ci_src(msg));
    return nullptr;
  }
  meas_man_list_t* rec = mm_lookup(ci_reply_handle(msg));
  // A list by address is not found here even when the sender owns it. The caller gets nullptr both
  // for a wrong sender and for an unknown list.
  return rec != nullptr && rec->by_name != 0 && rec->req_pid == ci_src(msg) ? rec : nullptr;
}

// first goes into the reply's own handle field: the FIFO handle after a stop, the server handle
// after a speed change.
void answer_u32(uint16_t cmd, uint16_t dst, uint32_t first, uint32_t req_handle, uint32_t value) {
  uint8_t p[4];
  be_put32(p, value);
  (void)mm_send(cmd, dst, first, req_handle, p, sizeof p);
}

}  // namespace

void meas_man_create2_cmd(ci_msg_t* msg, const ci_arrival_t* arrival) {
  meas_man_reclaim();
  const uint16_t src = ci_src(*msg);
  const uint32_t req_handle = ci_req_handle(*msg);
  if (arrival == nullptr || !ci_source_matches_arrival(*msg, *arrival)) {
    SYSLOGX_LIMITED(GW_LOG_WARN, "meas_man_create2_cmd(): PID 0x%02X does not match its channel, ignored", src);
    return;
  }
  // mm2_parse clears it at the start, so nothing of an earlier request remains.
  static mm2_request_t r;  // command task only
  if (!mm2_parse(*msg, &r)) {
    answer_create(src, r, req_handle, nullptr);
    return;
  }
  const uint32_t h = magicNumber_getNewMagic(mm_magics);
  if (h == 0) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): could not get magic number");
    answer_create(src, r, req_handle, nullptr);
    return;
  }
  meas_man_list_t* rec = mm_new_record(r.words);
  // The handle was drawn first here, so it must be given back; no requester has seen it yet.
  if (rec == nullptr) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): could not get memory for measlist");
    (void)magicNumber_deleteMagic_noTimeout(mm_magics, h);
    answer_create(src, r, req_handle, nullptr);
    return;
  }
  rec->tag.store(MM_TAG_CREATED);
  rec->req_handle = req_handle;
  rec->req_pid = src;
  rec->req_fifo_handle = r.fifo_handle;
  rec->raster_idx = r.raster;
  rec->divisor.store(r.divisor);
  // Starts at 0, whereas a list by address starts with its divisor.
  rec->countdown.store(0);
  rec->type = r.type;
  rec->list_len = static_cast<uint16_t>(r.words * 4);
  rec->addr_count = static_cast<uint16_t>(r.ordered);
  rec->by_name = 1;
  rec->server_handle = h;
  std::memcpy(rec->list, r.list, r.words * sizeof(int32_t));
  mm_register(h, rec);
  // Uses the requested raster, so it runs before the offer can set raster_idx to RDAQ; the FIFO
  // below is linked with the requested raster as well.
  mm_resolve(rec);
  if (r.type & MM_TYPE_OFFLINE_FIFO) meas_man_offer_daq(rec);  // raster 13 when a master's DAQ takes it
  rec->fifo = dynkomm_fifo_link(r.fifo_handle, src, app_pid, r.raster, r.slot_count, r.slot_size,
                                (r.type & MM_TYPE_OFFLINE_FIFO) ? DYNKOMM_FLAG_OFFLINE : 0);
  if (rec->fifo == nullptr) {
    SYSLOGX_LIMITED(GW_LOG_ERR, "meas_man_create2_cmd(): could not link dynkomm fifo");
    answer_create(src, r, req_handle, nullptr);
    mm_release(rec);
    return;
  }
  // The handle by which the FIFO is unlinked when the record is finished: the requester's when
  // this process asked for itself, otherwise that of this end.
  rec->fifo_handle = src == app_pid ? r.fifo_handle : rec->fifo->own_handle;
  // Set after fifo, because meas_man_daq_serving accepts a record by this tag.
  rec->tag.store(MM_TAG_SERVING);
  // Queued before the list enters its chain, so no pass walking the chain meets a list that has
  // not been answered.
  answer_create(src, r, req_handle, rec);
  // Chosen by raster_idx, not r.raster, so a list taken by a DAQ goes into the RDAQ chain.
  std::atomic<meas_man_list_t*>& head = meas_man_measlist[rec->raster_idx];
  rec->next.store(head.load());
  head.store(rec, std::memory_order_release);  // fully built: one store makes it visible
  if (rec->type & MM_TYPE_OFFLINE_DATA) {
    if (!meas_man_offline_data_requested.exchange(true)) syslogx(GW_LOG_INFO, "meas_man_create2_cmd(): offline data requested");
    mm_error_grace.store(MM_GATE_GRACE);
  }
}

void meas_man_break2(ci_msg_t* msg, const ci_arrival_t* arrival) {
  meas_man_reclaim();
  const uint32_t req = ci_req_handle(*msg);
  meas_man_list_t* rec = own_list_by_name(*msg, arrival, "meas_man_break2");
  uint32_t fifo_handle = 0, stopped = 0;
  if (rec != nullptr) {
    // Copied now, because meas_man_stop can free the record before it returns.
    fifo_handle = rec->req_fifo_handle;
    (void)magicNumber_deleteMagic(mm_magics, rec->server_handle);  // held: a late request finds nothing
    stopped = meas_man_stop(rec, 1) == 1 ? 1 : 0;                // its FIFO is unlinked with the record
    // A stop that failed names no FIFO in the reply.
    if (stopped == 0) fifo_handle = 0;
  }
  // A request handle of 0 asks for no reply. The sender is checked again because own_list_by_name
  // returns nullptr for a foreign sender too, and only a matching one gets an answer.
  if (req != 0 && arrival != nullptr && ci_source_matches_arrival(*msg, *arrival))
    answer_u32(MM2_CMD_BREAK_REPLY, ci_src(*msg), fifo_handle, req, stopped);
}

void meas_man_speed2(ci_msg_t* msg, const ci_arrival_t* arrival) {
  meas_man_list_t* rec = own_list_by_name(*msg, arrival, "meas_man_speed2");
  // Taken from the request, so the reply names the list asked for even when it was not found.
  const uint32_t server = ci_reply_handle(*msg);
  uint32_t found = 0;
  // The divisor is read only when the payload reaches its end; a shorter request changes nothing
  // and is answered with 0.
  if (rec != nullptr && ci_length(*msg) >= MM_OFF_SPEED_DIVISOR + 2 - CI_HEADER_SIZE) {
    rec->divisor.store(be_get16(msg->bytes + MM_OFF_SPEED_DIVISOR));  // the countdown runs on
    found = 1;
  }
  if (arrival != nullptr && ci_source_matches_arrival(*msg, *arrival))
    answer_u32(MM2_CMD_SPEED_REPLY, ci_src(*msg), server, ci_req_handle(*msg), found);
}

// This system asks nobody for lists by name: an answer finds no pending request and changes nothing.
void meas_man_meas2_create_reply(ci_msg_t*, const ci_arrival_t*) {}
void meas_man_break2_reply(ci_msg_t*, const ci_arrival_t*) {}
void meas_man_speed2_reply(ci_msg_t*, const ci_arrival_t*) {}

// The handlers draw on the handle table that meas_man_ini creates, hence the order at start-up.
void meas_man_name_ini() {
  (void)ci_register_handler(MM2_CMD_CREATE, meas_man_create2_cmd);
  (void)ci_register_handler(MM2_CMD_CREATE_REPLY, meas_man_meas2_create_reply);
  (void)ci_register_handler(MM2_CMD_BREAK, meas_man_break2);
  (void)ci_register_handler(MM2_CMD_BREAK_REPLY, meas_man_break2_reply);
  (void)ci_register_handler(MM2_CMD_SPEED, meas_man_speed2);
  (void)ci_register_handler(MM2_CMD_SPEED_REPLY, meas_man_speed2_reply);
}
