// Test fixture of the gateway client: the gateway unit with a scriptable server on the own command queue and recording consumers.
#pragma once

#include <cstring>
#include <vector>

#include "../gateway/gw_env.h"
#include "dynkomm.h"
#include "gw_client.h"
#include "gw_internal.h"

namespace gwctest {
using namespace gwtest;

constexpr int32_t A = 0x40000, B = 0x40004;

// ---- the fake server: how it answers, and what it was asked ---------------------------------
enum class Answer { serve, refuse, silent };
inline Answer g_answer = Answer::serve;
inline int16_t g_state_answer = 0; // -1: no answer to state requests
inline std::vector<ci_msg_t> g_asked; // every request that reached the server
inline std::vector<uint32_t> g_fifos; // the FIFO handle of each served list
inline uint32_t g_next_server_handle = 0x5E000001;

inline uint16_t latency_of(uint16_t i) { return static_cast<uint16_t>(0x0100 + i); } // not a palindrome in bytes

inline void fake_create(ci_msg_t* m, const ci_arrival_t*) {
  g_asked.push_back(*m);
  if (g_answer == Answer::silent) return;
  uint16_t raster = be_get16(m->bytes + 20), size = be_get16(m->bytes + 24), len = be_get16(m->bytes + 26);
  uint16_t count = be_get16(m->bytes + 28), type = be_get16(m->bytes + 30);
  std::vector<uint8_t> p(4);
  uint32_t fifo = 0;
  if (g_answer == Answer::serve) {
    fifo = dynkomm_fifo_reserve(OWN);
    EXPECT_NE(dynkomm_fifo_create_local(fifo, raster, count, static_cast<uint16_t>((size + 3) & ~3), type & 1),
              nullptr);
    put32(p, 0, fifo);
    uint16_t n = 0;
    for (uint16_t i = 0; i < len / 4; i++) {
      int32_t w = static_cast<int32_t>(be_get32(m->bytes + 32 + 4 * i));
      if (w != 0 && w != -1 && w != -2 && w != -4 && w != -8) put16(p, p.size(), latency_of(n++));
    }
  }
  g_fifos.push_back(fifo);
  ci_msg_t r = msg(0x0501, p, OWN, OWN, fifo != 0 ? g_next_server_handle++ : 0, ci_req_handle(*m));
  EXPECT_EQ(comint_put_cmd(&r, 1), 1);
}
inline void fake_record(ci_msg_t* m, const ci_arrival_t*) { g_asked.push_back(*m); }
inline void fake_state2(ci_msg_t* m, const ci_arrival_t*) {
  g_asked.push_back(*m);
  if (g_state_answer < 0) return;
  std::vector<uint8_t> p;
  put32(p, 0, static_cast<uint32_t>(g_state_answer));
  ci_msg_t r = msg(0x0517, p, OWN, OWN, ci_reply_handle(*m), ci_req_handle(*m));
  EXPECT_EQ(comint_put_cmd(&r, 1), 1);
}
// asked → the requests of code cmd that reached the server since they were last taken.
inline std::vector<ci_msg_t> asked(uint16_t cmd) {
  std::vector<ci_msg_t> out, rest;
  for (const ci_msg_t& m : g_asked) (ci_cmd(m) == cmd ? out : rest).push_back(m);
  g_asked.swap(rest);
  return out;
}

// ---- recording consumers ----------------------------------------------------------------------
struct Call {
  int consumer, svc;
  uint32_t code;
  std::vector<uint8_t> data; // the slot (slot_bytes), the latencies (lat_bytes) or the PID
};
inline std::vector<Call> g_calls;
inline int g_takes[4] = {1, 1, 1, 1}; // what the data entry of each consumer returns
inline size_t g_slot_bytes = 8, g_lat_bytes = 2;

template <int C, int S>
int record_call(uint32_t code, const void* data, void*) {
  Call c{C, S, code, {}};
  size_t n = S == 1 ? g_slot_bytes : S == 3 ? g_lat_bytes : S == 5 ? 2 : 0;
  if (data != nullptr) c.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  g_calls.push_back(c);
  return S == 1 ? g_takes[C] : 0;
}
template <int C>
constexpr gw_callbacks_t CALLBACKS = {{{nullptr, 0},
                                       {record_call<C, 1>, 100},
                                       {record_call<C, 2>, 100},
                                       {record_call<C, 3>, 100},
                                       {record_call<C, 4>, 100},
                                       {record_call<C, 5>, 100}}};

// calls → the calls of service svc (any consumer when consumer < 0) since the last take_calls.
inline std::vector<Call> calls(int svc, int consumer = -1) {
  std::vector<Call> out;
  for (const Call& c : g_calls)
    if (c.svc == svc && (consumer < 0 || c.consumer == consumer)) out.push_back(c);
  return out;
}

struct Gw : ::testing::Test {
  gw_client_t* c[4] = {};
  void SetUp() override {
    g_answer = Answer::serve;
    g_state_answer = 0;
    g_asked.clear();
    g_fifos.clear();
    g_calls.clear();
    for (int& t : g_takes) t = 1;
    g_slot_bytes = 8;
    g_lat_bytes = 2;
    gw_meas_ini();
    ASSERT_EQ(dynkomm_ini(), 1);
    ASSERT_EQ(ci_register_handler(0x0500, fake_create), 1);
    for (uint16_t code : {0x0502, 0x0503, 0x0504, 0x0505}) ASSERT_EQ(ci_register_handler(code, fake_record), 1);
    ASSERT_EQ(ci_register_handler(0x0516, fake_state2), 1);
    open_gate();
    c[0] = gw_connect(&CALLBACKS<0>);
    c[1] = gw_connect(&CALLBACKS<1>);
    c[2] = gw_connect(&CALLBACKS<2>);
    c[3] = gw_connect(&CALLBACKS<3>);
  }
  void TearDown() override {
    for (gw_client_t*& k : c) {
      gw_disconnect(k);
      k = nullptr;
    }
    tick10(GW_KILL_DELAY_MS / GW_MONITOR_TICK_MS + 1);
  }
  // tick10: one pass of the 10 ms functions, then the command task serves what they sent.
  static void tick10(int n = 1) {
    for (int i = 0; i < n; i++) {
      gw_meas_monitoring();
      gw_request_timeout();
      settle();
    }
  }
  // setup: a list of consumer i at the own PID (raster 3 unless told).
  uint32_t setup(int i, std::vector<int32_t> list, uint16_t slot_size, uint32_t timeout = 0, uint16_t type = 0,
                 uint16_t priv = 0, uint16_t raster = 3, uint16_t slot_count = 0, uint16_t divisor = 1,
                 uint16_t pid = OWN) {
    return gw_setup_list(c[i], list.data(), nullptr, static_cast<uint16_t>(4 * list.size()), raster, pid, priv, type,
                         divisor, slot_count, slot_size, timeout);
  }
  // run: starts the handle and lets the monitoring bring it up (state request, create, reply).
  static void run(uint32_t h) {
    gw_start_list(h);
    tick10(2);
  }
  static gw_mlist_t* mlist_of(uint32_t h) {
    gw_mhandle_t* mh = gw_handle_mhandle(h);
    return mh != nullptr ? mh->mlist : nullptr;
  }
  static dynkomm_fifo_t* fifo_of(uint32_t h) {
    dynkomm_fifo_t* f = nullptr;
    return mlist_of(h) != nullptr && dynkomm_get_fifo(mlist_of(h)->fifo_handle, &f) == 1 ? f : nullptr;
  }
  // put: one slot {timestamp, value bytes} into the list's FIFO, as the server's sampling does.
  static void put(uint32_t h, uint32_t ts, std::vector<uint8_t> values) {
    dynkomm_fifo_t* f = fifo_of(h);
    ASSERT_NE(f, nullptr);
    uint8_t* s = dynkomm_write(f);
    ASSERT_NE(s, nullptr);
    be_put32(s, ts);
    std::memcpy(s + 4, values.data(), values.size());
    dynkomm_writedone(f);
  }
};

} // namespace gwctest
