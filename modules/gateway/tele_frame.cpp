// The telemetry frame: head, timestamp, fast and slow block data, CRC; the slow-entry rotation and the pacing.
#include <cstring>

#include "crc.h"
#include "mblk.h"
#include "tele_app.h"

namespace {
// The bytes a block adds to a frame: its record without the timestamp.
uint32_t block_data_bytes(const Mblk& b) {
  const uint32_t len = b.blkinfo != nullptr ? b.blkinfo->record_length : 0;
  return len > MEAS_TIMESTAMP_BYTES ? len - MEAS_TIMESTAMP_BYTES : 0;
}

uint32_t entry_data_bytes(const MeasTeleEntry& e) {
  uint32_t sum = 0;
  for (uint16_t i = 0; e.first != nullptr && i < e.count; i++) sum += block_data_bytes(e.first[i]);
  return sum;
}

bool entry_used(const MeasTeleEntry& e) { return e.first != nullptr && e.count > 0; }

// Appends the entry's data at out; a block of an offline unit or without a valid buffer gives zeros.
size_t put_entry(uint8_t* out, const MeasTeleEntry& e, bool (*offline)(uint16_t)) {
  size_t n = 0;
  for (uint16_t i = 0; e.first != nullptr && i < e.count; i++) {
    const Mblk& b = e.first[i];
    const uint32_t len = block_data_bytes(b);
    const bool zeros = (offline != nullptr && offline(b.pid)) || b.tele_valid == 0 || b.tele_buffer == nullptr;
    if (zeros) std::memset(out + n, 0, len);
    else std::memcpy(out + n, b.tele_buffer + MEAS_TIMESTAMP_BYTES, len);
    n += len;
  }
  return n;
}
}  // namespace

void tele_frame_sizes(const MeasTeleEntry* table, uint32_t* fast, uint32_t* slowMax) {
  *fast = static_cast<uint32_t>(TELE_TIMESTAMP_BYTES) + entry_data_bytes(table[0]);
  *slowMax = 0;
  for (int e = TELE_SLOW_FIRST; e <= TELE_SLOW_LAST; e++) {
    const uint32_t s = entry_data_bytes(table[e]);
    if (s > *slowMax) *slowMax = s;
  }
}

int tele_next_slow(const MeasTeleEntry* table, uint8_t* next) {
  if (*next < TELE_SLOW_FIRST || *next > TELE_SLOW_LAST) *next = TELE_SLOW_FIRST;
  int e = *next;
  int used = 0;
  for (int tries = 0; tries < TELE_SLOW_LAST && used == 0; tries++) {
    if (entry_used(table[e])) {
      used = e;
    } else if (++e > TELE_SLOW_LAST) {
      e = TELE_SLOW_FIRST;
      *next = TELE_SLOW_FIRST;  // a wrapped search counts on from the first entry
    }
  }
  // The next entry counts on from the stored value, not from the entry used.
  if (used != 0) *next = static_cast<uint8_t>(*next >= TELE_SLOW_LAST ? TELE_SLOW_FIRST : *next + 1);
  return used;
}

size_t tele_build_frame(uint8_t* out, const MeasTeleEntry* table, int slowEntry, uint32_t timestamp,
                        uint16_t projectCode, uint8_t softwareId, bool (*offline)(uint16_t pid)) {
  uint32_t fast = 0, slowMax = 0;
  tele_frame_sizes(table, &fast, &slowMax);
  const bool slow = slowEntry >= TELE_SLOW_FIRST && slowEntry <= TELE_SLOW_LAST;
  const uint32_t slowBytes = slow ? entry_data_bytes(table[slowEntry]) : 0;
  const uint32_t L = static_cast<uint32_t>(TELE_HEAD_BYTES) + fast + slowBytes;
  if (fast > TELE_LENGTH_MAX || L > TELE_LENGTH_MAX) return 0;  // refused at the start already

  out[0] = static_cast<uint8_t>(projectCode);
  out[1] = static_cast<uint8_t>(projectCode >> 8);
  out[2] = softwareId;
  out[3] = static_cast<uint8_t>(L);
  out[4] = static_cast<uint8_t>(fast);
  out[5] = static_cast<uint8_t>(slow ? slowEntry : 0);  // telemetry id - 1 of the slow block
  out[6] = static_cast<uint8_t>(timestamp >> 24);
  out[7] = static_cast<uint8_t>(timestamp >> 16);
  out[8] = static_cast<uint8_t>(timestamp >> 8);
  out[9] = static_cast<uint8_t>(timestamp);
  size_t n = TELE_HEAD_BYTES + TELE_TIMESTAMP_BYTES;
  n += put_entry(out + n, table[0], offline);
  if (slow) n += put_entry(out + n, table[slowEntry], offline);
  const uint16_t crc = crc16_ccitt_lsb_accu(out, n, 0xFFFF);
  out[n++] = static_cast<uint8_t>(crc >> 8);
  out[n++] = static_cast<uint8_t>(crc);
  return n;
}

uint32_t tele_serial_delay(size_t frameBytes, uint32_t baudrate, uint8_t pause) {
  const uint32_t bytesPerSecond = baudrate / 11;
  // A rate below 11 Bd gives no time base: the line is paced as when idle.
  if (bytesPerSecond == 0) return TELE_DELAY_IDLE_MS;
  const uint64_t air = (static_cast<uint64_t>(frameBytes) * 1000 + 3000) / bytesPerSecond;
  const uint64_t d = air + pause + 2;
  if (d < TELE_DELAY_SERIAL_MIN_MS) return TELE_DELAY_SERIAL_MIN_MS;
  return d > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d);
}

uint32_t tele_udp_period(const MeasTeleEntry* table, uint32_t dataRate) {
  if (dataRate == 0) return TELE_DELAY_IDLE_MS;
  const uint64_t E = 12 + entry_data_bytes(table[0]);
  uint64_t T = 0, n = 0;
  for (int e = TELE_SLOW_FIRST; e <= TELE_SLOW_LAST; e++) {
    T += entry_data_bytes(table[e]);
    if (entry_used(table[e])) n++;
  }
  if (n == 0) n = 1;
  const uint64_t period = 8 * (T + E * n) / (static_cast<uint64_t>(dataRate) * n);
  return period < TELE_UDP_PERIOD_MIN_MS ? TELE_UDP_PERIOD_MIN_MS : static_cast<uint32_t>(period);
}
