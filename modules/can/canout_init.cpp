// CAN output initialisation: the configuration tables checked and turned into message, row,
// channel, value and event records, the measurement lists, transmit handles, budgets and orders.
#include <cmath>
#include <cstring>
#include <new>

#include "appman.h"
#include "can_drv.h"
#include "canout.h"
#include "canout_internal.h"
#include "error_mgr.h"
#include "pin_config.h"
#include "raster.h"
#include "syslog.h"

// Turns the configuration tables into the run-time records from which frames are built.
// CanOut_init stops output, resets everything, lets a first pass check and count, allocates arrays
// of that size and lets a second pass fill them in the same order. Measured values are then
// grouped by PID and raster into gateway lists, whose callbacks copy data into buffers the frame
// builder reads. Transmit handles, priority lists and budgets follow, and canOut_stop is cleared
// last, so a failed initialisation leaves output stopped.
canout_mb_t CanOut_MBs[CANOUT_MAILBOXES];
// Rows and channels are two shared arrays; each message holds index ranges into them, so both are
// replaced together by CanOut_init.
canout_row_t* CanOut_rows = nullptr;
canout_chan_t* CanOut_chans = nullptr;
// Channels refer to these entries by index, so entries must keep their place until canout_reset.
canout_value_t CanOut_rec_data[CANOUT_SIGNALS];
uint32_t CanOut_rec_count = 0;
canout_event_t CanOut_events[CANOUT_MAILBOXES];
uint32_t CanOut_event_count = 0;
// Heads of the chains per PID. The lists and their buffers are owned here and freed in
// canout_reset.
canout_list_t* CanOut_MLists[CANOUT_PIDS];
canout_mb_t* CanOut_Raster[CANOUT_RASTERS];
canout_mb_t* CanOut_Prio_head[CANOUT_INTERFACES];
uint8_t CanOut_rate_limit_loc[CANOUT_INTERFACES];
// Tenths of a message left over from the last budget pass, always below CANOUT_BUDGET_FRAME.
uint8_t CanOut_act_rate_loc[CANOUT_INTERFACES];
uint16_t CanOut_start_delay_loc[CANOUT_INTERFACES];
std::atomic<uint8_t> CanOut_started[CANOUT_INTERFACES];
std::atomic<uint32_t> canout_sendmsg_ctr[CANOUT_INTERFACES];
std::atomic<uint32_t> canout_man_measerr{0};
// Starts as true so that nothing is sent before CanOut_init has succeeded.
std::atomic<bool> canOut_stop{true};

namespace {
constexpr int LOG_CONFIG = 3; // configuration errors: facility 0, error
constexpr int LOG_ERR = 147;
constexpr int LOG_WARN = 148;
// Bytes in front of the values in each data block: added to the slot size in setup_list and
// skipped in callback_data.
constexpr uint32_t SLOT_TS_BYTES = 4;
constexpr uint32_t GW_SLOTS = 4;
constexpr uint32_t TIMEOUT_MIN_MS = 50;
constexpr uint32_t TIMEOUT_PERIODS = 5;
// The top byte of an address is its PID: 0x05001234 belongs to PID 5.
constexpr uint32_t PID_SHIFT = 24;
// Paired by index with GROUP_SIZE: each code is the negative of the value size in its group.
constexpr int32_t GROUP_CODE[] = {-4, -2, -1};
constexpr uint8_t GROUP_SIZE[] = {4, 2, 1};

// Kept across initialisations, so setup_lists connects only while it is null.
gw_client_t* g_client = nullptr;

// The selected signals in table order and where each message's signals start among them.
uint16_t g_sel[CANOUT_SIGNALS];
uint32_t g_sel_count = 0;
// One entry more than the messages: message m owns g_sel from g_msg_start[m] up to, not including,
// g_msg_start[m + 1].
uint32_t g_msg_start[CANOUT_SIGNALS + 1];
uint32_t g_msg_count = 0;

uint32_t pid_of(meas_addr_t a) { return a >> PID_SHIFT; }

// Every result must occur in GROUP_SIZE, otherwise setup_list would give the value no place.
// Unknown types count as one byte.
uint8_t value_size(uint16_t type) {
  switch (type) {
    case CHAN_VT_SINT16: case CHAN_VT_UINT16: return 2;
    case CHAN_VT_SINT32: case CHAN_VT_UINT32: case CHAN_VT_FLOAT: return 4;
    default: return 1;
  }
}

// → true when the field lies inside the payload and can be shifted into place (else logged).
bool layout_fits(const CanOutSignalConf_t& s, uint32_t payload, int idx) {
  if (s.length == 0 || s.length > CANOUT_FIELD_BITS_MAX) {
    syslogx(LOG_CONFIG, "CanOut_man: signal length %u not 1..32 (%d)", s.length, idx);
    return false;
  }
  // Together with the length limit this keeps the shifts in insert_chan within their 64-bit
  // operand.
  if (s.right_shift >= CANOUT_FIELD_BITS_MAX) {
    syslogx(LOG_CONFIG, "CanOut_man: right shift %u not below 32 (%d)", s.right_shift, idx);
    return false;
  }
  // Tests the byte of the last bit: start 60 with length 8 ends at bit 67, byte 8, which an 8-byte
  // payload does not have.
  if ((uint32_t{s.start_bit} + s.length - 1) / 8 >= payload) {
    syslogx(LOG_CONFIG, "CanOut_man: bits %u..%u outside the %u payload bytes (%d)", s.start_bit,
            s.start_bit + s.length - 1u, payload, idx);
    return false;
  }
  return true;
}

// The PID indexes CanOut_MLists. PID 0 passes too, as setup_lists replaces it with app_pid.
bool pid_fits(meas_addr_t a, int idx) {
  if (pid_of(a) < CANOUT_PIDS) return true;
  syslogx(LOG_CONFIG, "CanOut_man: address 0x%08X names PID %u, not below 64 (%d)", a, pid_of(a), idx);
  return false;
}

// An address of 0 or all ones means that no event channel is configured.
bool event_usable(const CanOutMailBoxConf_t& m) { return m.ev_address != 0 && m.ev_address != 0xFFFFFFFFu; }

// First pass: which signals are sent, the messages they form, and every refusal. → 0 or 1.
int select_and_check(uint32_t* chans, uint32_t* rows, uint32_t* not_configured) {
  const uint32_t enabled = pinConfig_getCANmaxIntf();
  uint32_t last_mb = CANOUT_MAILBOX_FREE;
  bool have_mux = false, row_open = false;
  uint32_t last_row = 0;
  g_sel_count = g_msg_count = 0;
  for (uint32_t i = 0; i < CANOUT_SIGNALS; i++) {
    const CanOutSignalConf_t& s = CanOutSignalConf[i];
    const int idx = static_cast<int>(i);
    if (s.mailbox == CANOUT_MAILBOX_FREE) continue;
    if (s.mailbox >= CANOUT_MAILBOXES) {
      syslogx(LOG_CONFIG, "CanOut_man: mailbox index %u not below 128 (%d)", s.mailbox, idx);
      return 1;
    }
    const CanOutMailBoxConf_t& m = CanOutMailBoxConf[s.mailbox];
    if (m.intf >= CANOUT_INTERFACES) continue;
    // Signals on an interface the pin configuration lacks are counted and skipped, not refused;
    // CanOut_init reports them.
    if (m.intf >= enabled) {
      (*not_configured)++;
      continue;
    }
    // A message is a run of neighbouring signals with the same mailbox: mailboxes A, A, B, A form
    // three messages.
    if (s.mailbox != last_mb) {
      last_mb = s.mailbox;
      have_mux = row_open = false;
      // Because of such runs the count can exceed the number of mailboxes; this check keeps
      // CanOut_MBs and CanOut_events in range.
      if (g_msg_count == CANOUT_MAILBOXES) {
        syslogx(LOG_CONFIG, "CanOut_man: too many mailboxes used, wrong config");
        return 1;
      }
      g_msg_start[g_msg_count++] = g_sel_count;
      if (m.raster >= static_cast<int16_t>(CANOUT_RASTERS)) {
        syslogx(LOG_CONFIG, "CanOut_man: invalid time grid (%d)", idx);
        return 1;
      }
      // Only logged: the message still gets its record, but build_message makes no event for it.
      if (m.raster < 0 && !event_usable(m)) syslogx(LOG_CONFIG, "CanOut_man: invalid event data (%d)", idx);
      if (m.raster < 0 && event_usable(m) && !pid_fits(m.ev_address, idx)) return 1;
    }
    if (s.kind > CANOUT_MUX_CONSTANT) {
      syslogx(LOG_CONFIG, "CanOut_man: found illegal multiplexer type(%d)", idx);
      return 1;
    }
    const bool muxed = s.kind == CANOUT_MUX_SIGNAL || s.kind == CANOUT_MUX_CONSTANT;
    if (s.kind == CANOUT_MULTIPLEXER) {
      if (have_mux) {
        syslogx(LOG_CONFIG, "CanOut_man: found double multiplexer (%d)", idx);
        return 1;
      }
      have_mux = true;
    } else if (muxed) {
      // The multiplexer must stand before its multiplexed signals in the table.
      if (!have_mux) {
        syslogx(LOG_CONFIG, "CanOut_man: found multiplexed signal without multiplexer (%d)", idx);
        return 1;
      }
      // Rows are recognised by a rising value alone, so a falling one would split a row unnoticed.
      if (row_open && s.row_value < last_row) {
        syslogx(LOG_CONFIG, "CanOut_man: found unsorted multiplexer (%d)", idx);
        return 1;
      }
      // Row values 1, 1, 3 open two rows and so add two multiplexer fields.
      if (!row_open || s.row_value > last_row) {
        (*rows)++;
        (*chans)++; // the row's multiplexer field
      }
      row_open = true;
      last_row = s.row_value;
    }
    if (!layout_fits(s, canDLC2length(m.dlc), idx)) return 1;
    // Constant kinds count as measured when they have an address, since make_chan decides by the
    // address alone.
    const bool measured = (s.kind == CANOUT_SIGNAL || s.kind == CANOUT_MUX_SIGNAL || s.kind == CANOUT_CONSTANT ||
                           s.kind == CANOUT_MUX_CONSTANT) && s.address != 0;
    if (measured && !pid_fits(s.address, idx)) return 1;
    // The multiplexer has no plain channel of its own; its field is repeated at the start of each
    // row.
    if (s.kind != CANOUT_MULTIPLEXER) (*chans)++;
    g_sel[g_sel_count++] = static_cast<uint16_t>(i);
  }
  // Closes the last message's range.
  g_msg_start[g_msg_count] = g_sel_count;
  return 0;
}

// Works out the bytes, masks and direction for insert_chan, which writes the most significant byte
// first. Little-endian bits count from the low end of a byte, big-endian bits from the high end.
void set_layout(const CanOutSignalConf_t& s, canout_chan_t* c) {
  const uint32_t sb = s.start_bit, o = sb + s.length - 1;
  c->bytes = static_cast<uint8_t>(o / 8 - sb / 8 + 1);
  // Little-endian: the most significant bits lie in the highest byte, so writing starts there and
  // steps down.
  if (!s.byte_order) {
    c->first_byte = static_cast<uint8_t>(o / 8);
    c->step = -1;
    c->lsb_offset = static_cast<uint8_t>(sb % 8);
    c->first_mask = static_cast<uint8_t>(0xFF >> (7 - o % 8));
    c->last_mask = static_cast<uint8_t>(0xFF << (sb % 8));
  } else {
    // Big-endian, start 4 and length 12: first byte 0, masks 0x0F and 0xFF, lsb_offset 0, so 0xABC
    // is written as 0x0A, 0xBC.
    c->first_byte = static_cast<uint8_t>(sb / 8);
    c->step = 1;
    c->lsb_offset = static_cast<uint8_t>(7 - o % 8);
    c->first_mask = static_cast<uint8_t>(0xFF >> (sb % 8));
    c->last_mask = static_cast<uint8_t>(0xFF << (7 - o % 8));
  }
  c->right_shift = s.right_shift;
}

// A channel of the signal's layout: measured when it has an address, else its constant.
canout_chan_t make_chan(const CanOutSignalConf_t& s, int raster) {
  canout_chan_t c{};
  set_layout(s, &c);
  uint32_t m = s.mask;
  uint8_t shift = 0;
  // Moves the mask down to bit 0 and keeps the distance: 0x0FF0 becomes 0xFF with shift 4.
  for (; m != 0 && !(m & 1); m >>= 1) shift++; // a mask of 0 stays 0: the value is 0
  c.mask = m;
  c.mask_shift = shift;
  c.constant = s.constant;
  c.factor = s.factor;
  c.offset = s.offset;
  // Factor and offset both 0 select the unscaled path, which applies the mask instead; factor 1
  // with offset 0 still counts as scaling.
  c.scaling = s.factor != 0.0f || s.offset != 0.0f;
  c.data_type = s.data_type;
  if (s.is_float) {
    c.out_type = CANOUT_OUT_FLOAT;
  } else if (s.is_signed) {
    c.out_type = CANOUT_OUT_SINT32;
    // Limits of the field width: 12 signed bits give -2048..2047. The unsigned case keeps min at 0
    // from the initialisation and gives 0..4095.
    c.min = -std::ldexp(1.0, s.length - 1);
    c.max = std::ldexp(1.0, s.length - 1) - 1;
  } else {
    c.out_type = CANOUT_OUT_UINT32;
    c.max = std::ldexp(1.0, s.length) - 1;
  }
  // Without scaling, channel_value takes the raw bits and does not look at out_type.
  if (!c.scaling) c.out_type = static_cast<uint8_t>(s.data_type);
  if (s.address != 0) {
    c.source = CanOut_add_measurement(raster, s.address, s.data_type);
  } else {
    c.source = CANOUT_SRC_CONSTANT;
    c.out_type = CANOUT_OUT_UINT32;
  }
  return c;
}

// Inserts into a list sorted by falling priority. Equal priorities are passed over, so they keep
// the order in which they were linked.
void link_by_prio(canout_mb_t** head, canout_mb_t* mb, bool raster_list) {
  // Returns the link itself by reference, so one walk serves both the raster and the priority
  // list.
  auto next = [raster_list](canout_mb_t* m) -> canout_mb_t*& { return raster_list ? m->next_raster : m->next_prio; };
  // Points at the link to change, so inserting at the head needs no special case.
  canout_mb_t** at = head;
  while (*at && canid_prio((*at)->can_id) >= canid_prio(mb->can_id)) at = &next(*at);
  next(mb) = *at;
  *at = mb;
}

// Second pass, one message: plain channels first, then the rows of its multiplexer.
void build_message(uint32_t msg, uint32_t* nchan, uint32_t* nrow) {
  // All signals of the run share one mailbox, so the first one names it.
  const CanOutSignalConf_t& head = CanOutSignalConf[g_sel[g_msg_start[msg]]];
  const CanOutMailBoxConf_t& m = CanOutMailBoxConf[head.mailbox];
  canout_mb_t* mb = &CanOut_MBs[msg];
  mb->can_id = m.can_id;
  mb->intf = m.intf;
  mb->dlc = m.dlc;
  mb->length = static_cast<uint8_t>(canDLC2length(m.dlc));
  mb->fdf = m.fdf;
  mb->brs = m.brs;
  mb->raster = m.raster;
  mb->first_chan = *nchan;
  const CanOutSignalConf_t* mux = nullptr;
  for (uint32_t k = g_msg_start[msg]; k < g_msg_start[msg + 1]; k++) {
    const CanOutSignalConf_t& s = CanOutSignalConf[g_sel[k]];
    switch (s.kind) {
      case CANOUT_SIGNAL:
      case CANOUT_CONSTANT: CanOut_chans[(*nchan)++] = make_chan(s, m.raster); break;
      case CANOUT_COUNTER: {
        mb->counter_start = s.counter_start;
        mb->counter_end = s.counter_end;
        canout_chan_t c{};
        set_layout(s, &c);
        c.source = CANOUT_SRC_COUNTER;
        c.out_type = CANOUT_OUT_UINT32;
        CanOut_chans[(*nchan)++] = c;
        break;
      }
      case CANOUT_CHECKSUM: {
        canout_chan_t c{};
        set_layout(s, &c);
        c.source = CANOUT_SRC_CHECKSUM;
        mb->has_chksum = 1;
        mb->chksum_type = s.chksum_type;
        // The result is one byte, placed in the field's first byte whatever its configured length.
        mb->chksum_pos = c.first_byte;
        mb->chksum_mask = s.chksum_mask & ~(uint64_t{1} << c.first_byte); // never its own byte
        // channel_value skips this channel, but it was counted in the first pass and takes its
        // place here.
        CanOut_chans[(*nchan)++] = c;
        break;
      }
      case CANOUT_MULTIPLEXER: mux = &s; break;
      default: break;
    }
  }
  // Plain channels end here, before any row channel is added, so that their range stays
  // contiguous.
  mb->end_chan = *nchan;
  mb->first_row = mb->row_cursor = *nrow;
  bool open = false;
  uint32_t last = 0;
  for (uint32_t k = g_msg_start[msg]; mux && k < g_msg_start[msg + 1]; k++) {
    const CanOutSignalConf_t& s = CanOutSignalConf[g_sel[k]];
    if (s.kind != CANOUT_MUX_SIGNAL && s.kind != CANOUT_MUX_CONSTANT) continue;
    // A higher value opens a row: values 1, 1, 3 give one row with the multiplexer field 1 and two
    // signals, then one with 3 and one signal.
    if (!open || s.row_value > last) {
      canout_chan_t c{};
      set_layout(*mux, &c);
      c.source = CANOUT_SRC_CONSTANT;
      c.constant = s.row_value;
      c.out_type = CANOUT_OUT_UINT32;
      // Starts as an empty range; the signal that opened the row extends it below, past the
      // multiplexer field as well.
      CanOut_rows[*nrow] = {*nchan, *nchan};
      CanOut_chans[(*nchan)++] = c;
      (*nrow)++;
    }
    open = true;
    last = s.row_value;
    CanOut_chans[(*nchan)++] = make_chan(s, m.raster);
    CanOut_rows[*nrow - 1].end_chan = *nchan;
  }
  mb->end_row = *nrow;
  if (m.raster >= 0) {
    link_by_prio(&CanOut_Raster[m.raster], mb, true);
    if (m.raster >= static_cast<int16_t>(CANOUT_PERIODIC_RASTERS))
      syslogx(LOG_WARN, "CanOut_man: message 0x%X of raster %d is built but never sent", m.can_id, m.raster);
  } else if (event_usable(m)) {
    // At most one event per message, so the message limit also bounds this array.
    canout_event_t& e = CanOut_events[CanOut_event_count++];
    e = {};
    e.address = m.ev_address;
    uint32_t mask = m.ev_mask;
    // Same reduction as in make_chan: 0x30 becomes mask 3 with shift 4.
    for (; mask != 0 && !(mask & 1); mask >>= 1) e.mask_shift++;
    e.mask = mask;
    // Turns the edge code into bits: 0 gives rising, 1 falling, 2 both.
    e.edges = static_cast<uint8_t>(m.edge + 1);
    e.mb = mb;
  }
}

// The first list of the PID with this raster that may take one more value, else a new one at
// the head of the PID's chain. → nullptr without memory.
canout_list_t* list_for(uint32_t pid, int raster, bool event) {
  canout_list_t* l = CanOut_MLists[pid];
  while (l && l->raster != raster) l = l->next;
  // A list with 100 values still takes one, so it can reach 101. With three group codes, three
  // group ends and the final 0 that makes 108 words, within the 109 of setup_list.
  if (l && l->values <= CANOUT_LIST_VALUES_MAX) return l;
  l = new (std::nothrow) canout_list_t();
  if (!l) return nullptr;
  l->raster = raster;
  l->pid = static_cast<uint16_t>(pid);
  // Set only on creation: an event that joins an existing list leaves the flag as it was. It only
  // chooses the word in the log texts.
  l->event_list = event;
  l->next = CanOut_MLists[pid];
  CanOut_MLists[pid] = l;
  return l;
}

// Number of missed periods before a timeout: rate 1 gives 50, rate 2 gives 25, from 10 on it is 5.
// A rate of 0 or less also gives 5, which avoids the division.
uint32_t list_timeout(int raster) {
  const int rate = raster2rate(raster);
  if (rate <= 0 || static_cast<uint32_t>(rate) >= 10) return TIMEOUT_PERIODS;
  return TIMEOUT_MIN_MS / static_cast<uint32_t>(rate);
}

// The list's measlist (4-, 2- and 1-byte groups, event channels last), value offsets, buffer
// and registration. → false without memory.
bool setup_list(canout_list_t* l) {
  int32_t words[3 * 2 + CANOUT_LIST_VALUES_MAX + 2 + 1];
  uint32_t n = 0, offset = 0;
  // Going from large to small values keeps each one aligned to its size without gaps.
  for (int g = 0; g < 3; g++) {
    const uint32_t group = n;
    words[n++] = GROUP_CODE[g];
    for (uint32_t i = 0; i < CanOut_rec_count; i++) {
      canout_value_t& v = CanOut_rec_data[i];
      if (v.list != l || v.size != GROUP_SIZE[g]) continue;
      words[n++] = static_cast<int32_t>(v.address & SERAM_MEAS_ADDR_MASK);
      v.offset = static_cast<uint16_t>(offset);
      offset += v.size;
    }
    // Events are single bytes and so join the last group, after its values.
    for (uint32_t i = 0; g == 2 && i < CanOut_event_count; i++) {
      canout_event_t& e = CanOut_events[i];
      if (e.list != l) continue;
      words[n++] = static_cast<int32_t>(e.address & SERAM_MEAS_ADDR_MASK);
      e.offset = static_cast<uint16_t>(offset);
      offset += 1;
    }
    if (n == group + 1)
      n = group; // an empty group is left out
    else
      words[n++] = 0;
  }
  words[n++] = 0;
  // Rounded up to whole 4-byte words: 5 bytes become 8.
  l->size = static_cast<uint16_t>((offset + 3) / 4 * 4);
  // Must exist before the list is started, because callback_data copies into it.
  l->buffer = new (std::nothrow) uint8_t[l->size ? l->size : 4]();
  if (!l->buffer) return false;
  // The list itself is passed as user pointer and comes back in the callbacks, so it must outlive
  // the registration.
  l->handle = gw_setup_list(g_client, words, l, static_cast<uint16_t>(n * sizeof(int32_t)),
                            static_cast<uint16_t>(l->raster), l->pid, 0, 0, 1, GW_SLOTS,
                            static_cast<uint16_t>(l->size + SLOT_TS_BYTES), list_timeout(l->raster));
  // Not fatal: valid stays 0, and the fields measured by this list are left out of their frames.
  if (l->handle == 0)
    syslogx(LOG_ERR, "CanOut_man_setup_gw_meas(): Error gw_setup_list");
  else
    gw_start_list(l->handle);
  return true;
}

// Steps 5 to 7: every measured value and event channel in a list of its PID and raster. → 0 or 1.
int setup_lists() {
  g_client = g_client ? g_client : gw_connect(&canout_man_callbacks);
  // Output goes on without the gateway: measured values keep a null list and are left out, while
  // constants and counters are still sent.
  if (!g_client) {
    syslogx(LOG_ERR, "CanOut_man: could not get handle from measgateway");
    return 0;
  }
  for (uint32_t i = 0; i < CanOut_rec_count; i++) {
    canout_value_t& v = CanOut_rec_data[i];
    // PID 0 in an address stands for this application's own PID.
    const uint32_t pid = pid_of(v.address) ? pid_of(v.address) : app_pid;
    // The remaining values keep a null list, which the check at the end reports as lack of memory.
    if (!(v.list = list_for(pid, v.raster, false))) break;
    v.list->values++;
  }
  for (uint32_t i = 0; i < CanOut_event_count; i++) {
    canout_event_t& e = CanOut_events[i];
    const uint32_t pid = pid_of(e.address) ? pid_of(e.address) : app_pid;
    if (!(e.list = list_for(pid, CANOUT_EVENT_RASTER, true))) break;
    e.list->values++;
  }
  // Starts only after every value and event has its list, since buffer size and offsets depend on
  // the complete contents.
  for (canout_list_t* head : CanOut_MLists)
    for (canout_list_t* l = head; l; l = l->next)
      if (!setup_list(l)) {
        syslogx(LOG_ERR, "CanOut_man: out of memory");
        return 1;
      }
  for (uint32_t i = 0; i < CanOut_rec_count; i++)
    if (!CanOut_rec_data[i].list) {
      syslogx(LOG_ERR, "CanOut_man: out of memory");
      return 1;
    }
  return 0;
}

// Copies one data block into the list's buffer. Any other code or missing data only clears valid,
// so the fields are left out until good data arrives.
int callback_data(uint32_t code, const void* data, void* user) {
  auto* l = static_cast<canout_list_t*>(user);
  if (!l) return 1;
  if (code == GW_CODE_OK && data) {
    memcpy(l->buffer, static_cast<const uint8_t*>(data) + SLOT_TS_BYTES, l->size);
    l->valid.store(1, std::memory_order_relaxed);
  } else {
    l->valid.store(0, std::memory_order_relaxed);
  }
  return 1;
}
// Counts failed start and stop requests; used for both callback slots.
int callback_start_stop(uint32_t code, const void*, void*) {
  if (code != GW_CODE_OK) canout_man_measerr.fetch_add(1);
  return 1;
}
// Only logs a change of state; whether values are used depends on valid, which callback_data alone
// sets.
int callback_state(uint32_t code, const void* data, void* user) {
  auto* l = static_cast<canout_list_t*>(user);
  if (!data || !l) {
    syslogx(LOG_ERR, "CanOut_man_meas_tout: invalid arguments, errorstate %d ,data 0x%08X, cont. 0x%08X ",
            static_cast<int>(code), static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(user)));
    return 1;
  }
  const char* kind = l->event_list ? "EVENT" : "DATA";
  // The messages use the rate-limited log, because a disturbed measurement can report again and
  // again.
  if (code == GW_CODE_NO_DATA)
    SYSLOGX_LIMITED(LOG_ERR, "CanOut_man_meas_tout: PID:0x%X timeout, %s, %d", l->pid, kind, l->raster);
  else if (code != 0)
    SYSLOGX_LIMITED(LOG_WARN, "CanOut_man_meas_tout: PID:0x%X errorstate %d, %s, %d", l->pid, static_cast<int>(code),
                    kind, l->raster);
  else
    SYSLOGX_LIMITED(LOG_WARN, "CanOut_man_meas_tout: PID:0x%X back online, %s, %d", l->pid, kind, l->raster);
  return 1;
}
}  // namespace

// The position in the table decides which callback serves which report, so the order must not
// change.
const gw_callbacks_t canout_man_callbacks = {
    {{nullptr, 0}, {callback_data, 0}, {callback_start_stop, 0}, {callback_start_stop, 0}, {nullptr, 0},
     {callback_state, 0}}};

// Inverting makes the lower id the higher priority, as in CAN arbitration: 0x100 gives 0xFFFFFEFF,
// 0x200 gives 0xFFFFFDFF. Extended ids are lowered further.
uint32_t canid_prio(uint32_t can_id) {
  return ~can_id - (can_id & CAN_ID_EXTENDED_FLAG ? (1u << 30) : 0u);
}

// Returns the index of the value to measure and shares one entry between channels with the same
// address, size and raster.
int CanOut_add_measurement(int raster, meas_addr_t address, uint16_t data_type) {
  if (raster < 0) raster = CANOUT_EVENT_RASTER;
  const uint8_t size = value_size(data_type);
  for (uint32_t i = 0; i < CanOut_rec_count; i++) {
    const canout_value_t& v = CanOut_rec_data[i];
    // Only the size is compared, not the type: a signed and an unsigned 16-bit channel can share
    // the raw bytes, as each channel converts by its own type.
    if (v.address == address && v.size == size && v.raster == raster) return static_cast<int>(i);
  }
  // The result equals CANOUT_SRC_CONSTANT, so a channel given it would send its constant.
  if (CanOut_rec_count == CANOUT_SIGNALS) return -1;
  // The list stays null and the offset 0 until setup_lists and setup_list assign them.
  CanOut_rec_data[CanOut_rec_count] = {address, nullptr, raster, size, 0};
  return static_cast<int>(CanOut_rec_count++);
}

// Brings all records to the empty state in which linking and counting can start again. Output must
// be stopped first, since lists and buffers are freed here.
void canout_reset() {
  for (canout_mb_t& mb : CanOut_MBs) {
    mb.can_id = CAN_ID_FREE;
    mb.row_cursor = mb.first_row = mb.end_row = mb.first_chan = mb.end_chan = 0;
    for (auto& b : mb.buf)
      for (auto& w : b) w.store(0, std::memory_order_relaxed);
    // Equal build numbers mean that no frame is pending.
    mb.sent.store(0);
    mb.built.store(0);
    mb.begun.store(0);
    mb.next_raster = mb.next_prio = nullptr;
    mb.tx_handle = -1;
    mb.raster = 0;
    mb.intf = mb.length = mb.dlc = mb.fdf = mb.brs = 0;
    mb.has_chksum = mb.chksum_type = mb.chksum_pos = 0;
    mb.chksum_mask = 0;
    mb.counter = mb.counter_start = mb.counter_end = 0;
  }
  for (uint32_t i = 0; i < CANOUT_INTERFACES; i++) {
    canout_sendmsg_ctr[i].store(0);
    CanOut_Prio_head[i] = nullptr;
    CanOut_rate_limit_loc[i] = CanOut_act_rate_loc[i] = 0;
    CanOut_start_delay_loc[i] = 0;
    CanOut_started[i].store(0);
  }
  for (canout_mb_t*& r : CanOut_Raster) r = nullptr;
  // A second initialisation (tests) ends the lists of the first before their records go.
  for (canout_list_t*& head : CanOut_MLists) {
    while (head) {
      canout_list_t* l = head;
      head = l->next;
      // The gateway holds the list as user pointer, so its registration ends before the memory is
      // freed.
      if (l->handle) (void)gw_kill_list(l->handle);
      delete[] l->buffer;
      delete l;
    }
  }
  CanOut_rec_count = CanOut_event_count = 0;
}

// Returns 0 on success and 1 on a refused configuration or lack of memory.
int CanOut_init() {
  // Stops output before the reset clears the records that sending walks through.
  canOut_stop.store(true, std::memory_order_release);
  canout_reset();
  canOut_calcChksum_ini();
  uint32_t chans = 0, rows = 0, not_configured = 0;
  if (select_and_check(&chans, &rows, &not_configured) != 0) return 1;
  // Freed only after the check has passed. The reset has already emptied every message's ranges,
  // so none points into the old arrays.
  delete[] CanOut_rows;
  delete[] CanOut_chans;
  // One spare entry keeps the size above zero when no rows are configured; the channel array does
  // the same.
  CanOut_rows = new (std::nothrow) canout_row_t[rows + 1]();
  CanOut_chans = new (std::nothrow) canout_chan_t[chans + 1]();
  if (!CanOut_rows || !CanOut_chans) {
    syslogx(LOG_CONFIG, "CanOut_man: out of memory error");
    return 1;
  }
  uint32_t nchan = 0, nrow = 0;
  for (uint32_t m = 0; m < g_msg_count; m++) build_message(m, &nchan, &nrow);
  if (setup_lists() != 0) return 1;
  for (uint32_t m = 0; m < g_msg_count; m++) {
    canout_mb_t* mb = &CanOut_MBs[m];
    // The flag bit selects the frame format and the mask, so that only the id proper reaches the
    // driver.
    const bool ext = mb->can_id & CAN_ID_EXTENDED_FLAG;
    mb->tx_handle = canRegisterTxFunc(mb->intf, ext ? CAN_FORMAT_EXT_TX : CAN_FORMAT_STD,
                                      mb->can_id & (ext ? CAN_ID_EXT_MASK : CAN_ID_STD_MASK), mb->fdf, mb->brs);
    // Every message joins its interface's priority list, event messages included, so the budget
    // pass can find their frames.
    link_by_prio(&CanOut_Prio_head[mb->intf], mb, false);
  }
  for (uint32_t i = 0; i < CANOUT_INTERFACES; i++) {
    // A reference: the limited value is written back into the configuration.
    float& rate = CanOutIntfConf[i].rate_limit;
    if (!(rate > 0.0f)) rate = 0.0f; // NaN too
    if (rate > static_cast<float>(CANOUT_RATE_MAX)) rate = static_cast<float>(CANOUT_RATE_MAX);
    // Kept in tenths: 2.5 messages per ms become 25, and the maximum of 8 gives 80, which fits the
    // byte. A result of 0 means no limit.
    CanOut_rate_limit_loc[i] = static_cast<uint8_t>(std::lround(rate * CANOUT_BUDGET_FRAME));
    CanOut_start_delay_loc[i] = CanOutIntfConf[i].start_delay;
  }
  if (not_configured) {
    (void)error_mgr_set(CANOUT_ERR_PATH, CAN_ERR_TYPE_NOT_CONFIGURED, 0);
    syslogx(LOG_ERR, "CanOut_Init: CanOut configured %d signals on CANs that are not configured (Pins)!!(%d)",
            static_cast<int>(not_configured), static_cast<int>(pinConfig_getCANmaxIntf()));
  } else {
    (void)error_mgr_clear(CANOUT_ERR_PATH);
    syslogx(CAN_LOG_INFO, "CanOut_Init: CanOut configured %d signals in %d messages", static_cast<int>(nchan),
            static_cast<int>(g_msg_count));
  }
  // Comes last; the release pairs with the acquire in CanOut_send_message and
  // CanOut_event_message, so they see the finished records.
  canOut_stop.store(false, std::memory_order_release);
  return 0;
}
