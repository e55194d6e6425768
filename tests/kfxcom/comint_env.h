// Test fixture of the command interface: one unit in stepped time, a recording transport and a recording handler.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "appman.h"
#include "clock.h"
#include "comint.h"
#include "routing.h"
#include "syslog.h"

namespace kfxtest {

constexpr uint16_t OWN = 7;
constexpr uint16_t PEER_ETH = 9;   // reached by Ethernet
constexpr uint16_t PEER_SOCK = 10; // reached by a local socket
constexpr uint32_t PEER_ETH_ADDR = 0x0A4D0009;
constexpr uint16_t CMD_RECORDED = 0x1200; // a code of a component, served here by a recorder

struct Seen {
  ci_msg_t msg;
  ci_arrival_t arrival;
  char path; // 'e' put_eth, 's' put_locSock, 'h' the recording handler
};

inline std::mutex g_seen_lock;
inline std::vector<Seen> g_seen;
inline bool g_transport_ok = true;

inline void record(const ci_msg_t& m, const ci_arrival_t& a, char path) {
  std::lock_guard<std::mutex> l(g_seen_lock);
  g_seen.push_back({m, a, path});
}
inline std::vector<Seen> take() {
  std::lock_guard<std::mutex> l(g_seen_lock);
  std::vector<Seen> out;
  out.swap(g_seen);
  return out;
}

inline uint16_t fake_eth(const ci_msg_t* m) {
  if (!g_transport_ok) return 0;
  record(*m, {}, 'e');
  return 1;
}
inline uint16_t fake_sock(const ci_msg_t* m) {
  if (!g_transport_ok) return 0;
  record(*m, {}, 's');
  return 1;
}
inline const ci_transport_t FAKE_TRANSPORT = {fake_eth, fake_sock};
inline void recording_handler(ci_msg_t* m, const ci_arrival_t* a) { record(*m, *a, 'h'); }

// One unit per test process; its command task waits for the gate until a test opens it.
struct ComintEnv : ::testing::Environment {
  void SetUp() override {
    plat_clock_use_stepped();
    (void)syslog_queue_init();
    (void)syslog_init();
    app_pid = OWN;
    comint_ini();
    comint_set_transport(&FAKE_TRANSPORT);
    ASSERT_EQ(ci_register_handler(CMD_RECORDED, recording_handler), 1);
  }
};

// settle: lets the command task work until it waits again.
inline void settle() { ASSERT_EQ(plat_clock_step(0), 0); }
inline void open_gate() {
  comint_status.store(true);
  ASSERT_EQ(plat_clock_step(sysClkRateGet() / 10 + 1), 0);
}

// A message with the given header and payload; everything not named is a request from PEER_ETH.
inline ci_msg_t msg(uint16_t cmd, std::vector<uint8_t> payload = {}, uint16_t src = PEER_ETH, uint16_t dst = OWN,
                    uint32_t req = 0x11112222, uint32_t reply = 0x33334444) {
  ci_msg_t m;
  std::memset(m.bytes, 0, sizeof m.bytes);
  ci_msg_init(m, src, dst, cmd, req, reply);
  ci_set_length(m, static_cast<uint16_t>(payload.size()));
  if (!payload.empty()) std::memcpy(m.payload(), payload.data(), payload.size());
  return m;
}

// from_peer: the message as the transport queues it after reading it on PEER_ETH's channel.
inline int from_peer(const ci_msg_t& m, uint16_t pid = PEER_ETH) {
  return comint_queue_arrived(m.bytes, CI_HEADER_SIZE + ci_length(m), {CI_ARRIVAL_CHANNEL, 0, pid, 0});
}

// Every test starts from the same routes and an empty record.
struct ComintTest : ::testing::Test {
  void SetUp() override {
    routing_ini();
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, PEER_ETH_ADDR}, PEER_ETH, PEER_ETH), 1);
    ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_LOCAL_SOCKET, 0}, PEER_SOCK, PEER_SOCK), 1);
    g_transport_ok = true;
    settle();
    (void)take();
    comint_error_ini();
  }
  // last_error → the code of the latest entry of the error memory, 0 when none was recorded.
  static uint16_t last_error() {
    uint32_t n = comint_error_ctr.load();
    return n == 0 ? 0 : comint_err_mem[(n - 1) % COMINT_ERR_MEM_SIZE].code;
  }
};

} // namespace kfxtest
