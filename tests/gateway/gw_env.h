// Test fixture of the gateway: one unit in stepped time with the time-sync core, the command task and a recording transport.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "../kfxcom/comint_env.h"
#include "../timebase/unit_fixture.h"
#include "appman.h"
#include "bootcount.h"
#include "clock.h"
#include "comint.h"
#include "sernet.h"
#include "dynkomm.h"
#include "error_mgr.h"
#include "gw_client.h"
#include "gw_state_cmd.h"
#include "meas_man.h"
#include "raster.h"
#include "nvram_dbs.h"
#include "routing.h"

namespace gwtest {

constexpr uint16_t OWN = 7;
constexpr uint16_t PEER = 9;
constexpr uint16_t OTHER = 10;
constexpr const char* UNIT_CONF =
    "pid = 7\nip = 127.0.0.7\nbase_boot_counter = 4660\nonewire_rom_id = 28 11 22 33 44 55 66 77\n"
    "rtc = 2024-05-06 07:08:09\n";

inline std::mutex g_sent_lock;
inline std::vector<ci_msg_t> g_sent; // what the transport was asked to send

inline uint16_t fake_eth(const ci_msg_t* m) {
  std::lock_guard<std::mutex> l(g_sent_lock);
  g_sent.push_back(*m);
  return 1;
}
inline const ci_transport_t FAKE_TRANSPORT = {fake_eth, fake_eth};

// sent → the messages of code cmd sent on the network since the last call, which clears them all.
inline std::vector<ci_msg_t> sent(uint16_t cmd) {
  std::lock_guard<std::mutex> l(g_sent_lock);
  std::vector<ci_msg_t> out;
  for (const ci_msg_t& m : g_sent)
    if (ci_cmd(m) == cmd) out.push_back(m);
  g_sent.clear();
  return out;
}

class GwUnit : public TestUnit {
public:
  explicit GwUnit(bool stepped = true) : TestUnit(UNIT_CONF, stepped) {}
  void SetUp() override {
    TestUnit::SetUp();
    ASSERT_EQ(AppMan_init(), 1);
    ASSERT_EQ(app_pid, OWN);
    ASSERT_EQ(nvram_dbs_init(), 1);
    boot_count_ini();
    ASSERT_EQ(raster_initializeStep0(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
    routing_ini();
    comint_ini();
    comint_set_transport(&FAKE_TRANSPORT);
  }
};

// sync_error → the type code of the SYNC path's entry in the error memory (0 none), its flags in *flags.
inline uint16_t sync_error(uint8_t* flags = nullptr) {
  EXPECT_STREQ(error_mgr_path_event[482].text, "SYNC");
  for (const error_mgr_entry_t& e : ErrorMgr_DataBlock)
    if (e.path == 0x2001) {
      if (flags != nullptr) *flags = e.flags;
      return e.type;
    }
  return 0;
}

// own_road_ini: the real server, ready to answer, and the gateway client with empty tables.
inline void own_road_ini() {
  meas_man_ini();
  meas_man_virtChan_registered();
  meas_man_CanIO_initialized();
  gw_meas_ini();
  meas_man_state2_ini();
  SerNet_man_ini();
  ASSERT_EQ(dynkomm_ini(), 1);
}

// settle: lets every task work until it waits again.
inline void settle() { ASSERT_EQ(plat_clock_step(0), 0); }
inline void open_gate() {
  comint_status.store(true);
  ASSERT_EQ(plat_clock_step(sysClkRateGet() / 10 + 1), 0);
}

// msg (code, payload, source, destination, handles): a message from PEER to this unit by default.
using kfxtest::msg;

// deliver: queues the message as read on the command channel of `channel` (the own process for
// the own PID) and lets the command task serve it.
inline void deliver(const ci_msg_t& m, uint16_t channel) {
  ci_arrival_t a{};
  if (channel != OWN) a = {CI_ARRIVAL_CHANNEL, 0, channel, 0};
  ASSERT_EQ(comint_queue_arrived(m.bytes, CI_HEADER_SIZE + ci_length(m), a), 1);
  settle();
}

inline void put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
  if (p.size() < at + 2) p.resize(at + 2);
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  put16(p, at, static_cast<uint16_t>(v >> 16));
  put16(p, at + 2, static_cast<uint16_t>(v));
}

} // namespace gwtest
