// Test fixture of the XCP slave: one stepped unit with the slave started, and tools that talk to
// it over loopback UDP, each answer collected once every task has settled.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../frame/unit_env.h"
#include "appman.h"
#include "clock.h"
#include "net.h"
#include "xcp.h"

namespace xcptest {

using Bytes = std::vector<uint8_t>;

// The kernel side hands out XCP port 0: the slave binds a free port, so test processes never meet.
constexpr const char* UNIT_CONF = "pid = 7\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = 0\n"
                                  "watchdog_action = record\n";

inline void settle() { ASSERT_EQ(plat_clock_step(0), 0); }

// Waits (host time, bounded) until the slave's receive task has taken the message with this CTR,
// then lets every task settle: whatever the slave answers is on the tool's socket afterwards.
inline void wait_taken(uint16_t ctr) {
  for (int i = 0; i < 4000 && xcpHandle.transport->rxCtr.load() != ctr; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(xcpHandle.transport->rxCtr.load(), ctr) << "the slave never took the message";
  settle();
}

struct Datagram {
  uint16_t len = 0, ctr = 0;
  Bytes packet;
};

// A calibration tool on its own socket.
class Tool {
public:
  Tool() {
    fd_ = net_udp_socket();
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(net_bind(fd_, 0), 0);
  }
  ~Tool() { net_close(fd_); }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // The raw bytes of one datagram.
  void send_raw(const Bytes& d) const {
    ASSERT_EQ(net_sendto(fd_, d.data(), d.size(), 0x7F000001, xcpEthBoundPort(&xcpHandle)),
              static_cast<ssize_t>(d.size()));
  }
  // One message with a header of its own length and a CTR no other tool of the test uses; → that CTR.
  uint16_t send(const Bytes& packet) {
    uint16_t ctr = ++g_ctr;
    Bytes d = {static_cast<uint8_t>(packet.size() & 0xFF), static_cast<uint8_t>(packet.size() >> 8),
               static_cast<uint8_t>(ctr & 0xFF), static_cast<uint8_t>(ctr >> 8)};
    d.insert(d.end(), packet.begin(), packet.end());
    send_raw(d);
    return ctr;
  }
  // Sends one message and collects whatever came back once the slave has handled it.
  std::vector<Datagram> exchange(const Bytes& packet) {
    uint16_t ctr = send(packet);
    wait_taken(ctr);
    return pending();
  }
  // The one answer to a request (empty when there was none or more than one).
  Bytes ask(const Bytes& packet, uint16_t* ctr = nullptr) {
    std::vector<Datagram> got = exchange(packet);
    EXPECT_LE(got.size(), 1u);
    if (got.size() != 1) return {};
    if (ctr) *ctr = got[0].ctr;
    return got[0].packet;
  }
  // Datagrams already on the socket, each read as one XCP message (the header is checked).
  std::vector<Datagram> pending() const {
    std::vector<Datagram> out;
    for (const Bytes& d : raw_pending()) {
      Datagram g;
      EXPECT_GE(d.size(), 4u);
      if (d.size() < 4) continue;
      g.len = static_cast<uint16_t>(d[0] | d[1] << 8);
      g.ctr = static_cast<uint16_t>(d[2] | d[3] << 8);
      g.packet.assign(d.begin() + 4, d.end());
      EXPECT_EQ(g.len, g.packet.size());
      out.push_back(g);
    }
    return out;
  }
  std::vector<Bytes> raw_pending() const {
    std::vector<Bytes> out;
    uint8_t buf[2048];
    ssize_t n;
    while ((n = net_recvfrom(fd_, buf, sizeof buf, nullptr, nullptr, 0)) >= 0) out.emplace_back(buf, buf + n);
    return out;
  }
  uint16_t port() const { return net_local_port(fd_); }

private:
  inline static uint16_t g_ctr = 0; // the slave's last taken CTR tells which message it took
  int fd_ = -1;
};

inline const Bytes CONNECT = {0xFF, 0x00};
inline const Bytes CONNECT_ANSWER = {0xFF, 0x05, 0x80, 0xFF, 0xFF, 0x00, 0x01, 0x01};
inline const Bytes GET_STATUS = {0xFD};
inline const Bytes STATUS_ANSWER = {0xFF, 0, 0, 0, 0, 0};
inline const Bytes DISCONNECT = {0xFE};
inline const Bytes OK_ANSWER = {0xFF};

// The unit with the slave started as start-up starts it.
class SlaveEnv : public SteppedUnit {
public:
  SlaveEnv() : SteppedUnit(UNIT_CONF) {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(AppMan_init(), 1);
    ASSERT_EQ(xcpInitialize(), 0);
    for (int i = 0; i < 4000 && xcpEthBoundPort(&xcpHandle) == 0; i++) {
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(xcpEthBoundPort(&xcpHandle), 0);
    settle();
  }
};

// A DTO of n bytes whose bytes count up from first.
inline XcpTxMsg dto(uint32_t n, uint8_t first = 0) {
  XcpTxMsg m{};
  m.kind = XCP_TX_DTO;
  m.length = n;
  for (uint32_t i = 0; i < n; i++) m.packet[i] = static_cast<uint8_t>(first + i);
  return m;
}
inline void queue(const XcpTxMsg& m) {
  ASSERT_EQ(xcpTxFrame(&xcpHandle, &m), 1);
  settle();
}

}  // namespace xcptest
