// Test helpers of the XCP slave's dynamic DAQ: the DAQ commands, and the DAQ packets a tool
// receives, unpacked from their datagrams by hand.
#pragma once

#include "cal_env.h"
#include "xcp_daq.h"

namespace xcptest {

inline Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes alloc_daq(uint16_t n) { return cat({0xD5, 0}, le16(n)); }
inline Bytes alloc_odt(uint16_t list, uint8_t n) { return cat(cat({0xD4, 0}, le16(list)), {n}); }
inline Bytes alloc_entry(uint16_t list, uint8_t odt, uint8_t n) { return cat(cat({0xD3, 0}, le16(list)), {odt, n}); }
inline Bytes set_ptr(uint16_t list, uint8_t odt, uint8_t entry) { return cat(cat({0xE2, 0}, le16(list)), {odt, entry}); }
inline Bytes write_daq(uint8_t size, uint32_t addr, uint8_t bit = 0xFF, uint8_t ext = 0) {
  Bytes b = {0xE1, bit, size, ext};
  le32(b, addr);
  return b;
}
inline Bytes set_mode(uint16_t list, uint16_t event, uint8_t prescaler = 1, uint8_t mode = 0x10) {
  return cat(cat(cat({0xE0, mode}, le16(list)), le16(event)), {prescaler, 0});
}
inline Bytes start_stop(uint8_t mode, uint16_t list) { return cat({0xDE, mode}, le16(list)); }
inline Bytes synch(uint8_t mode) { return {0xDD, mode}; }
inline const Bytes FREE_DAQ = {0xD6};
inline const Bytes START_ANSWER = {0xFF, 0};

// One DAQ packet as the tool reads it.
struct Dto {
  uint16_t ctr = 0;
  uint8_t odt = 0;
  uint16_t list = 0;
  uint32_t timestamp = 0; // ODT 0 only
  Bytes values;
};

// The messages of one datagram (LEN, CTR, packet, one after another).
inline std::vector<Datagram> unpack(const Bytes& d) {
  std::vector<Datagram> out;
  size_t at = 0;
  while (at + 4 <= d.size()) {
    Datagram g;
    g.len = static_cast<uint16_t>(d[at] | d[at + 1] << 8);
    g.ctr = static_cast<uint16_t>(d[at + 2] | d[at + 3] << 8);
    EXPECT_LE(at + 4 + g.len, d.size()) << "a message runs past its datagram";
    if (at + 4 + g.len > d.size()) break;
    g.packet.assign(d.begin() + at + 4, d.begin() + at + 4 + g.len);
    out.push_back(g);
    at += 4 + g.len;
  }
  EXPECT_EQ(at, d.size());
  return out;
}

inline Dto decode(const Datagram& g) {
  Dto t;
  t.ctr = g.ctr;
  EXPECT_GE(g.packet.size(), 3u);
  if (g.packet.size() < 3) return t;
  t.odt = g.packet[0];
  t.list = static_cast<uint16_t>(g.packet[1] | g.packet[2] << 8);
  size_t at = 3;
  if (t.odt == 0 && g.packet.size() >= 7) {
    t.timestamp = uint32_t{g.packet[3]} | uint32_t{g.packet[4]} << 8 | uint32_t{g.packet[5]} << 16 |
                  uint32_t{g.packet[6]} << 24;
    at = 7;
  }
  t.values.assign(g.packet.begin() + static_cast<long>(at), g.packet.end());
  return t;
}

// Whatever DAQ packets the slave has queued so far, flushed out and read by the tool.
inline std::vector<Dto> received_dtos(const Tool& tool) {
  xcpEthDtoFlush(&xcpHandle);
  settle();
  std::vector<Dto> out;
  for (const Bytes& d : tool.raw_pending())
    for (const Datagram& g : unpack(d)) out.push_back(decode(g));
  return out;
}

// One raster call of an event after a millisecond of stepped time.
inline void raster(uint16_t event) {
  ASSERT_EQ(plat_clock_step(1), 0);
  xcpSendDAQ(event);
}

}  // namespace xcptest
