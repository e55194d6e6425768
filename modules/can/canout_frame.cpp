// CAN output frames: fields packed bit-exactly with scaling and masks, rows in turn, counters,
// seven checksums, and sending by raster or within an interface's budget per millisecond.
#include <cmath>
#include <cstring>

#include "can_drv.h"
#include "canout.h"
#include "canout_internal.h"
#include "syslog.h"
#include "time_util.h"

namespace {
// Both polynomials omit the x^8 term, which the 8-bit shift in crc_table drops by itself.
constexpr uint8_t CRC_SAE_J1850_POLY = 0x1D;
constexpr uint8_t CRC_AUTOSAR_POLY = 0x2F;
// Both tables hold zeros until canOut_calcChksum_ini has run, so checksum types 20 and 21 depend
// on that call.
uint8_t g_crc_j1850[256];
uint8_t g_crc_autosar[256];

// Runs each byte value through eight most-significant-bit-first steps. For 0x1D, entry 1 shifts up
// to 0x80 after seven steps and the eighth leaves 0x1D.
void crc_table(uint8_t* table, uint8_t poly) {
  for (int i = 0; i < 256; i++) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int b = 0; b < 8; b++) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ poly : c << 1);
    table[i] = c;
  }
}

// Measured values lie most significant byte first: 0x12, 0x34 gives 0x1234. With n up to 4 the
// result fits the 32 bits.
uint32_t read_be(const uint8_t* p, uint8_t n) {
  uint32_t v = 0;
  for (uint8_t i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// A raw measured value as the number its data type says (BOOL as UINT8, other codes 0).
double as_number(uint32_t raw, uint16_t type) {
  switch (type) {
    // The narrowing cast restores the sign before widening: raw 0xFF becomes -1, where the UINT8
    // case gives 255.
    case CHAN_VT_SINT8: return static_cast<int8_t>(raw);
    case CHAN_VT_UINT8: case CHAN_VT_BOOL: return static_cast<uint8_t>(raw);
    case CHAN_VT_SINT16: return static_cast<int16_t>(raw);
    case CHAN_VT_UINT16: return static_cast<uint16_t>(raw);
    case CHAN_VT_SINT32: return static_cast<int32_t>(raw);
    case CHAN_VT_UINT32: return raw;
    case CHAN_VT_FLOAT: {
      float f;
      memcpy(&f, &raw, sizeof f);
      return f;
    }
    default: return 0;
  }
}

// offset + value × factor into the field's form: clamped and rounded half away from zero for
// the integer forms, a float as it is; NaN gives 0.
uint32_t scaled(const canout_chan_t& c, uint32_t raw) {
  // Calculated in double, because a float could not hold every 32-bit raw value exactly.
  const double v = c.offset + as_number(raw, c.data_type) * static_cast<double>(c.factor);
  if (c.out_type == CANOUT_OUT_FLOAT) {
    const float f = std::isnan(v) ? 0.0f : static_cast<float>(v);
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
  }
  if (std::isnan(v)) return 0;
  // Clamping comes before the integer casts, since converting a double outside the target's range
  // is undefined. An unsigned 8-bit field with v = 300 sends 255.
  const double r = std::round(v < c.min ? c.min : v > c.max ? c.max : v);
  // A negative result passes through int32_t first: -3 becomes 0xFFFFFFFD, and insert_chan's masks
  // later cut it to the field width.
  return c.out_type == CANOUT_OUT_SINT32 ? static_cast<uint32_t>(static_cast<int32_t>(r)) : static_cast<uint32_t>(r);
}

// → false when the channel is left out (a checksum, or a value whose list has no valid data).
bool channel_value(const canout_mb_t* mb, const canout_chan_t& c, uint32_t* out) {
  // The checksum covers the finished frame, so CanOut_process_message writes it after all fields
  // are in.
  if (c.source == CANOUT_SRC_CHECKSUM) return false;
  if (c.source == CANOUT_SRC_COUNTER) {
    *out = mb->counter;
    return true;
  }
  if (c.source == CANOUT_SRC_CONSTANT) {
    *out = c.constant;
    return true;
  }
  // From here on source is an index into CanOut_rec_data; the list pointer is null if no
  // measurement list was set up.
  const canout_value_t& m = CanOut_rec_data[c.source];
  if (m.list == nullptr || !m.list->valid.load(std::memory_order_relaxed)) return false;
  const uint32_t raw = read_be(m.list->buffer + m.offset, m.size);
  *out = c.scaling ? scaled(c, raw) : (raw >> c.mask_shift) & c.mask;
  return true;
}

// Aligns the value so that its lowest bit sits at lsb_offset, then writes bytes from the most
// significant one down. A little-endian field at bit 4 with 12 bits and value 0xABC becomes
// 0xABC0: frame[1] gets 0xAB, then frame[0] gets 0xC0.
void insert_chan(const canout_mb_t* mb, const canout_chan_t& c, uint8_t* frame) {
  uint32_t value = 0;
  if (!channel_value(mb, c, &value)) return;
  const int shift = static_cast<int>(c.lsb_offset) - static_cast<int>(c.right_shift);
  // 64 bits are needed because a 32-bit value shifted left by up to 7 spans five bytes.
  const uint64_t v = shift >= 0 ? uint64_t{value} << shift : uint64_t{value} >> -shift;
  int at = c.first_byte;
  for (int i = c.bytes - 1; i >= 0; i--, at += c.step) {
    const auto b = static_cast<uint8_t>(v >> (8 * i));
    uint8_t keep = 0xFF;
    // A field within one byte takes both masks: bits 2..4 give 0x1F and 0xFC, so keep is 0x1C.
    if (i == c.bytes - 1) keep = c.first_mask;
    if (i == 0) keep &= c.last_mask;
    // Only the field's own bits change, so neighbours in the same byte survive and surplus high
    // bits of the value are dropped.
    frame[at] = static_cast<uint8_t>((frame[at] & ~keep) | (b & keep));
  }
}
}  // namespace

void canOut_calcChksum_ini() {
  crc_table(g_crc_j1850, CRC_SAE_J1850_POLY);
  crc_table(g_crc_autosar, CRC_AUTOSAR_POLY);
}

// Types 1 and 2 XOR the bytes, 10 to 12 add them, 20 and 21 run a table CRC that starts at 0xFF;
// 2, 11, 20 and 21 invert the result. An unknown type gives 0.
uint8_t canOut_calcChksum(uint8_t type, uint64_t mask, uint32_t length, const uint8_t* payload) {
  // The limit also keeps the shift of the 64-bit mask below 64.
  if (length > CANOUT_PAYLOAD) length = CANOUT_PAYLOAD;
  uint32_t acc = type == 20 || type == 21 ? 0xFF : 0;
  for (uint32_t i = 0; i < length; i++) {
    // Bit i of the mask selects byte i; an unselected byte is skipped as if absent and does not
    // advance the CRC.
    if (!(mask >> i & 1)) continue;
    const uint8_t b = payload[i];
    switch (type) {
      case 1: case 2: acc ^= b; break;
      case 10: case 11: case 12: acc += b; break;
      case 20: acc = g_crc_j1850[(acc ^ b) & 0xFF]; break;
      case 21: acc = g_crc_autosar[(acc ^ b) & 0xFF]; break;
      default: return 0;
    }
  }
  switch (type) {
    case 1: case 10: return static_cast<uint8_t>(acc);
    case 2: case 11: case 20: case 21: return static_cast<uint8_t>(acc ^ 0xFF);
    // Carries are added back into the low byte: 0xFF + 0x02 = 0x101 folds to 0x02.
    case 12:
      while (acc > 0xFF) acc = (acc & 0xFF) + (acc >> 8);
      return static_cast<uint8_t>(acc);
    default: return 0;
  }
}

// Tests the latch first, so the clock is read only while a non-zero delay is still running.
bool canout_interface_started(uint8_t intf) {
  if (intf >= CANOUT_INTERFACES) return false;
  if (CanOut_started[intf].load(std::memory_order_relaxed)) return true;
  if (CanOut_start_delay_loc[intf] == 0) {
    CanOut_started[intf].store(1, std::memory_order_relaxed);
    return true;
  }
  timespec now{};
  clock_appltime(&now);
  const int64_t ms = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
  // Latched: the 32-bit millisecond count of the time base wraps after 49.7 days.
  if (ms < CanOut_start_delay_loc[intf]) return false;
  CanOut_started[intf].store(1, std::memory_order_relaxed);
  return true;
}

// Builds in a fixed order: plain channels, one multiplexer row, counter step, checksum,
// publication. The build number is read and stored separately, so a message must have one builder
// at a time.
void CanOut_process_message(canout_mb_t* mb) {
  uint8_t frame[CANOUT_PAYLOAD] = {};
  for (uint32_t i = mb->first_chan; i < mb->end_chan; i++) insert_chan(mb, CanOut_chans[i], frame);
  if (mb->end_row > mb->first_row) {
    const canout_row_t& r = CanOut_rows[mb->row_cursor];
    for (uint32_t i = r.first_chan; i < r.end_chan; i++) insert_chan(mb, CanOut_chans[i], frame);
    // Each build sends one row: three rows go out as 0, 1, 2, 0.
    mb->row_cursor = mb->row_cursor + 1 >= mb->end_row ? mb->first_row : mb->row_cursor + 1;
  }
  // The counter channel has already packed the old value; the step prepares the next frame and
  // wraps from counter_end to counter_start.
  mb->counter = mb->counter < mb->counter_end ? mb->counter + 1 : mb->counter_start;
  if (mb->has_chksum)
    frame[mb->chksum_pos] = canOut_calcChksum(mb->chksum_type, mb->chksum_mask, mb->length, frame);
  // Published as one build: a sender that read the other buffer meanwhile sees it begun.
  const uint32_t n = mb->built.load(std::memory_order_relaxed) + 1;
  // Announced before any word is written; with the release fence, a sender that reads a new word
  // also sees this number.
  mb->begun.store(n, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (uint32_t w = 0; w < CANOUT_PAYLOAD_WORDS; w++) {
    uint64_t word;
    memcpy(&word, frame + 8 * w, sizeof word);
    mb->buf[n & 1][w].store(word, std::memory_order_relaxed);
  }
  mb->built.store(n, std::memory_order_release);
}

// Copies the newest build and sends it once. A false result means nothing new, no transmit handle,
// or a copy overtaken by the builder.
bool canout_send_buff(canout_mb_t* mb) {
  const uint32_t b = mb->built.load(std::memory_order_acquire);
  if (b == mb->sent.load(std::memory_order_relaxed)) return false;
  if (mb->tx_handle < 0) { // the driver refused its registration (logged there)
    mb->sent.store(b, std::memory_order_relaxed);
    return false;
  }
  uint8_t frame[CANOUT_PAYLOAD];
  for (uint32_t w = 0; w < CANOUT_PAYLOAD_WORDS; w++) {
    const uint64_t word = mb->buf[b & 1][w].load(std::memory_order_relaxed);
    memcpy(frame + 8 * w, &word, sizeof word);
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  // The build after the next one rewrites this buffer: if it began, the copy may mix two
  // frames and the newer frame goes out at the next send.
  if (mb->begun.load(std::memory_order_relaxed) - b > 1) return false;
  canTxMsg(static_cast<uint32_t>(mb->tx_handle), mb->dlc, frame);
  canout_sendmsg_ctr[mb->intf].fetch_add(1, std::memory_order_relaxed);
  // Stores the number copied, not the current built, so a frame finished meanwhile still counts as
  // pending.
  mb->sent.store(b, std::memory_order_relaxed);
  return true;
}

// Builds every message of raster k first, then sends. Interfaces without a limit send this raster
// at once; limited ones send only in raster 0, from all their pending messages by priority.
int CanOut_send_message(int k) {
  if (canOut_stop.load(std::memory_order_acquire) || k < 0 || k >= static_cast<int>(CANOUT_PERIODIC_RASTERS))
    return 1;
  for (canout_mb_t* mb = CanOut_Raster[k]; mb; mb = mb->next_raster)
    if (canout_interface_started(mb->intf)) CanOut_process_message(mb);
  for (uint8_t i = 0; i < CANOUT_INTERFACES; i++) {
    if (CanOut_rate_limit_loc[i] == 0) {
      for (canout_mb_t* mb = CanOut_Raster[k]; mb; mb = mb->next_raster)
        if (mb->intf == i) (void)canout_send_buff(mb);
      continue;
    }
    if (k != 0 || !canout_interface_started(i)) continue;
    // Tenths of a message: a limit of 25 sends two and keeps 5, so the next call has 30 and can
    // send three.
    uint32_t spent = CanOut_act_rate_loc[i] + CanOut_rate_limit_loc[i];
    for (canout_mb_t* mb = CanOut_Prio_head[i]; mb && spent >= CANOUT_BUDGET_FRAME; mb = mb->next_prio)
      if (canout_send_buff(mb)) spent -= CANOUT_BUDGET_FRAME;
    // Only the fraction carries over; whole messages left unused are dropped, so an idle time does
    // not build up a burst.
    CanOut_act_rate_loc[i] = static_cast<uint8_t>(spent % CANOUT_BUDGET_FRAME);
  }
  return 1;
}

// Compares each event's masked byte with its last state and builds the message on a chosen edge.
void CanOut_event_message() {
  if (canOut_stop.load(std::memory_order_acquire)) return;
  for (uint32_t i = 0; i < CanOut_event_count; i++) {
    canout_event_t& e = CanOut_events[i];
    const bool valid = e.list != nullptr && e.list->valid.load(std::memory_order_relaxed);
    const uint8_t byte = e.list != nullptr ? e.list->buffer[e.offset] : 0;
    const uint8_t value = static_cast<uint8_t>((byte >> e.mask_shift) & e.mask);
    if (!canout_interface_started(e.mb->intf)) continue;
    const uint8_t state = value != 0;
    // The first sample after start or after invalid data only records the state, since an edge
    // needs a valid sample before it.
    const bool fire = e.was_valid && ((state && !e.last_state && (e.edges & 1)) ||
                                      (!state && e.last_state && (e.edges & 2)));
    if (fire) {
      CanOut_process_message(e.mb);
      // On a limited interface the frame stays pending for the raster 0 pass in
      // CanOut_send_message.
      if (CanOut_rate_limit_loc[e.mb->intf] == 0) (void)canout_send_buff(e.mb);
    }
    e.last_state = state;
    e.was_valid = valid;
  }
}

// Sending and event calls that begin later return at once; one already past its check runs to its
// end.
void CanOut_stop() {
  canOut_stop.store(true, std::memory_order_release);
  syslogx(CAN_LOG_INFO, "CanOut_stop called");
}
