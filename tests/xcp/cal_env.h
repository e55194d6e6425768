// Test fixture of the XCP slave's memory, pages, store and diagnostic services: a stepped unit
// with the calibration memory, the error memory, the command task on a recording transport, the
// time service and the slave, and helpers to build the memory commands.
#pragma once

#include <mutex>

#include "comint.h"
#include "error_mgr.h"
#include "nvram_dbs.h"
#include "nvramst.h"
#include "routing.h"
#include "seram.h"
#include "startup.h"
#include "timeserv.h"
#include "xcp_env.h"

namespace xcptest {

// pid 7; the device information the diagnostic services answer with (a serial number with a blank).
constexpr const char* CAL_UNIT_CONF =
    "pid = 7\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = 0\nwatchdog_action = record\n"
    "part_number = QRD8-0000-01\nserial_number = SN42 X\nlife_time = 0x01020304\nmax_tecu = 85.6\n"
    "rtc = 2024-05-06 07:08:09\n";
constexpr uint8_t OWN_PID = 7;

// What the command task sends on the network: accepted, and the broadcasts kept.
inline std::mutex g_sent_lock;
inline std::vector<ci_msg_t> g_sent;
inline uint16_t record_send(const ci_msg_t* m) {
  std::lock_guard<std::mutex> l(g_sent_lock);
  g_sent.push_back(*m);
  return 1;
}
inline const ci_transport_t RECORDING_TRANSPORT = {record_send, record_send};

class CalEnv : public SteppedUnit {
public:
  CalEnv() : SteppedUnit(CAL_UNIT_CONF) {}
  void SetUp() override {
    SteppedUnit::SetUp();
    ASSERT_EQ(AppMan_init(), 1);
    ASSERT_EQ(nvramst_init(), 1);
    ASSERT_EQ(nvram_dbs_init(), 1);
    ASSERT_EQ(error_mgr_init(), 1);
    (void)seramInitialize(); // no stored data set: the built-in defaults in the working page
    (void)semPostrun_create(1);
    routing_ini();
    // Open before the command task starts: a task that finds it closed waits for ticks, and
    // these tests only let tasks settle, so a late start would leave it waiting for good.
    comint_status.store(true);
    comint_set_transport(&RECORDING_TRANSPORT);
    comint_ini();
    ASSERT_EQ(timeserv_init(1, 0), 1);
    ASSERT_EQ(xcpInitialize(), 0);
    for (int i = 0; i < 4000 && xcpEthBoundPort(&xcpHandle) == 0; i++) {
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(xcpEthBoundPort(&xcpHandle), 0);
    settle();
  }
};

inline void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A tool address: the PID byte over a 24-bit virtual address.
inline uint32_t tool_addr(uint32_t virt, uint8_t pid = OWN_PID) { return uint32_t{pid} << 24 | virt; }
inline Bytes set_mta(uint32_t addr, uint8_t ext = 0) {
  Bytes b = {0xF6, 0, 0, ext};
  le32(b, addr);
  return b;
}
inline Bytes upload(uint8_t n) { return {0xF5, n}; }
inline Bytes short_upload(uint8_t n, uint32_t addr, uint8_t ext = 0) {
  Bytes b = {0xF4, n, 0, ext};
  le32(b, addr);
  return b;
}
inline Bytes download(const Bytes& data) {
  Bytes b = {0xF0, static_cast<uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline Bytes short_download(uint32_t addr, const Bytes& data, uint8_t ext = 0) {
  Bytes b = {0xED, static_cast<uint8_t>(data.size()), 0, ext};
  le32(b, addr);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline Bytes build_checksum(uint32_t size) {
  Bytes b = {0xF3, 0, 0, 0};
  le32(b, size);
  return b;
}
inline Bytes user_cmd(uint16_t service, uint8_t sub = 0x20) {
  return {0xF1, sub, static_cast<uint8_t>(service & 0xFF), static_cast<uint8_t>(service >> 8)};
}
inline Bytes set_cal_page(uint8_t mode, uint8_t page, uint8_t seg = 0) { return {0xEB, mode, seg, page}; }
inline Bytes ok_with(const Bytes& data) {
  Bytes b = {0xFF};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline Bytes err(uint8_t code) { return {0xFE, code}; }

// The bytes of the calibration memory at a virtual address, read past the slave.
inline Bytes memory(uint32_t virt, uint32_t n) {
  Bytes b(n);
  EXPECT_EQ(seramReadMemory(b.data(), virt, n), 1);
  return b;
}

}  // namespace xcptest
