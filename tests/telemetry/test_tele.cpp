// Telemetry: frames decoded by an independent Python receiver, pacing, refusals, JSON status and modem status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mblk.h"
#include "seram_layout.h"
#include "syslog_capture.h"
#include "tele_app.h"
#include "tty.h"

namespace {

// A telemetry block table over hand-made blocks: each block gets a record of its length whose
// value bytes are (block index × 16 + byte index).
struct Table {
  std::vector<BlkInfo> infos;
  std::vector<Mblk> blocks;
  std::vector<std::vector<uint8_t>> buffers;

  // entries: per telemetry entry, the value bytes of each of its blocks; pids by block.
  Table(const std::vector<std::vector<uint32_t>>& entries, const std::vector<uint16_t>& pids) {
    size_t total = 0;
    for (const auto& e : entries) total += e.size();
    infos.resize(total);
    blocks.resize(total);
    buffers.resize(total);
    std::memset(tele, 0, sizeof(MeasTeleEntry) * MEAS_TELE_ENTRIES);
    size_t k = 0;
    for (size_t e = 0; e < entries.size(); e++) {
      if (entries[e].empty()) continue;
      tele[e].first = &blocks[k];
      tele[e].count = static_cast<uint16_t>(entries[e].size());
      for (uint32_t bytes : entries[e]) {
        infos[k].record_length = MEAS_TIMESTAMP_BYTES + bytes;
        buffers[k].assign(MEAS_TIMESTAMP_BYTES + bytes, 0xEE);
        for (uint32_t i = 0; i < bytes; i++) buffers[k][MEAS_TIMESTAMP_BYTES + i] = static_cast<uint8_t>(k * 16 + i);
        std::memset(&blocks[k], 0, sizeof(Mblk));
        blocks[k].blkinfo = &infos[k];
        blocks[k].pid = k < pids.size() ? pids[k] : 1;
        blocks[k].tele_buffer = buffers[k].data();
        blocks[k].tele_valid = 1;
        k++;
      }
    }
  }
  ~Table() { std::memset(tele, 0, sizeof(MeasTeleEntry) * MEAS_TELE_ENTRIES); }
  // The value bytes a block contributes, as hex, or zeros.
  std::string hex(size_t k, bool zeros = false) const {
    std::string s;
    char b[3];
    for (size_t i = MEAS_TIMESTAMP_BYTES; i < buffers[k].size(); i++) {
      std::snprintf(b, sizeof b, "%02x", zeros ? 0 : buffers[k][i]);
      s += b;
    }
    return s;
  }
};

bool pid7_offline(uint16_t pid) { return pid == 7; }

MEASConfiguration config(TeleInfo* t, uint16_t protocol = 1) {
  MEASConfiguration c{};
  c.protocol = protocol;
  c.teleInfo = t;
  c.teleInfoSize = t != nullptr ? sizeof(TeleInfo) : 0;
  return c;
}

// The Python receiver: its output lines, one JSON object per frame.
class Receiver {
public:
  explicit Receiver(const std::string& args) {
    const std::string cmd = "/usr/bin/python3 " LOGGER_SOURCE_DIR "/tests/telemetry/tele_rx.py " + args;
    pipe_ = popen(cmd.c_str(), "r");
  }
  ~Receiver() {
    if (pipe_) pclose(pipe_);
  }
  std::string line() {
    char buf[4096];
    if (!pipe_ || !fgets(buf, sizeof buf, pipe_)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

private:
  FILE* pipe_ = nullptr;
};

// The value of "key" in a JSON line, as text (numbers, true/false, or a string without quotes).
std::string field(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\": ";
  size_t p = json.find(k);
  if (p == std::string::npos) return "?";
  p += k.size();
  if (json[p] == '"') return json.substr(p + 1, json.find('"', p + 1) - p - 1);
  return json.substr(p, json.find_first_of(",}", p) - p);
}

TEST(TeleFrame, SizesOrderAndPacing) {
  // 20 fast values of 4 bytes and one slow block of 40: F = 84, L = 130, 132 bytes on the line.
  Table t({{80}, {40}}, {});
  uint32_t fast = 0, slowMax = 0;
  tele_frame_sizes(tele, &fast, &slowMax);
  EXPECT_EQ(fast, 84u);
  EXPECT_EQ(slowMax, 40u);
  uint8_t frame[TELE_FRAME_MAX];
  EXPECT_EQ(tele_build_frame(frame, tele, 1, 0x01020304, 0xBEEF, 9, nullptr), 132u);
  EXPECT_EQ(frame[3], 130);
  EXPECT_EQ(frame[4], 84);

  struct Pace {
    size_t bytes;
    uint32_t baud;
    uint8_t pause;
    uint32_t ms;
  };
  for (const Pace& p : {Pace{132, 9600, 5, 161}, Pace{10, 9600, 5, 40}, Pace{132, 115200, 0, 40},
                        Pace{257, 1200, 255, 2642}, Pace{132, 10, 5, 1000}, Pace{132, 0, 0, 1000}})
    EXPECT_EQ(tele_serial_delay(p.bytes, p.baud, p.pause), p.ms) << p.bytes << " bytes at " << p.baud;

  // UDP: 8 × (T + E × n) / (DataRate × n) with E = 12 + 80, T = 40, n = 1.
  EXPECT_EQ(tele_udp_period(tele, 0), 1000u);
  EXPECT_EQ(tele_udp_period(tele, 1), 8u * (40 + 92));
  EXPECT_EQ(tele_udp_period(tele, 1000), 10u);  // at least 10 ms
}

TEST(TeleFrame, SlowEntriesRotateCountingFromTheStoredEntry) {
  Table t({{4}, {2}, {}, {2}}, {});
  uint8_t next = 1;
  std::vector<int> order;
  for (int i = 0; i < 6; i++) order.push_back(tele_next_slow(tele, &next));
  EXPECT_EQ(order, (std::vector<int>{1, 3, 3, 1, 3, 3}));
  Table none({{4}}, {});
  next = 5;
  EXPECT_EQ(tele_next_slow(tele, &next), 0);
}

// ETHERNET to a loopback receiver: every frame decoded, CRC checked by crcmod, the slow order,
// the values of the buffers and zeros for the blocks of an offline unit or without a valid buffer.
TEST(TeleLink, EthernetFramesReachAPythonReceiver) {
  Table t({{8, 4}, {2}, {}, {6}}, {1, 7, 1, 1});
  t.blocks[2].tele_valid = 0;  // slow entry 1: no value yet
  Receiver rx("udp 6");
  const std::string first = rx.line();
  ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
  TeleInfo info{};
  info.TelemetrieMode = TELE_MODE_ETHERNET;
  info.TeleIp = 0x0100007F;  // 127.0.0.1 in network order
  info.TelePort = static_cast<uint16_t>(std::stoi(first.substr(5)));
  info.projectCode = 0x12345678;
  info.SoftwareID = 0x42;
  info.DataRate = 0;
  MEASConfiguration cfg = config(&info);
  tele_test_offline(pid7_offline);
  ASSERT_TRUE(tele_app_start(&cfg));
  std::vector<std::string> frames;
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(tele_func(), 1000u);  // DataRate 0: one frame a second
    EXPECT_EQ(telemetry_state, 5);
    frames.push_back(rx.line());
  }
  tele_app_stop();
  tele_test_offline(nullptr);
  EXPECT_EQ(telemetry_state, 0);
  EXPECT_EQ(tele_func(), 1000u);  // no builder: nothing sent

  const char* slowOrder[] = {"1", "3", "3", "1", "3", "3"};
  for (size_t i = 0; i < frames.size(); i++) {
    const std::string& f = frames[i];
    ASSERT_NE(f, "") << "frame " << i << " not received";
    EXPECT_EQ(field(f, "crc_ok"), "true") << f;
    EXPECT_EQ(field(f, "project"), std::to_string(0x5678));
    EXPECT_EQ(field(f, "sw"), "66");
    EXPECT_EQ(field(f, "F"), "16");
    EXPECT_EQ(field(f, "fast"), t.hex(0) + t.hex(1, true)) << "PID 7 is offline";
    EXPECT_EQ(field(f, "slow"), slowOrder[i]);
    const bool one = std::string(slowOrder[i]) == "1";
    EXPECT_EQ(field(f, "slowdata"), one ? t.hex(2, true) : t.hex(3));
    EXPECT_EQ(field(f, "L"), std::to_string(6 + 16 + (one ? 2 : 6)));
  }
}

// KW62: the frames on the radio line, read from the peer end of the pseudo-terminal; raw mode
// and baud rate as the line recorded them; the pause between frames from the air time.
TEST(TeleLink, SerialFramesOnTheRadioLine) {
  char dir[] = "/tmp/logger_tele_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  tty_set_dir(dir);
  Table t({{20}, {10}}, {1, 1});
  TeleInfo info{};
  info.TelemetrieMode = TELE_MODE_KW62;
  info.baudrate = 9600;
  info.pause = 5;
  info.projectCode = 0x0102;
  MEASConfiguration cfg = config(&info);
  ASSERT_TRUE(tele_app_start(&cfg));
  char peer[128];
  ASSERT_TRUE(tty_peer_path("/tyCo/0", peer, sizeof peer));
  std::ifstream f(std::string(dir) + "/tyCo0.pty");
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), std::string("path ") + peer + "\nraw 1\nbaud 9600\n");

  Receiver rx(std::string("tty ") + peer + " 3");
  ASSERT_EQ(rx.line(), "open");
  // 42 bytes: (42000 + 3000) / 872 + 5 + 2 = 58 ms.
  for (int i = 0; i < 3; i++) EXPECT_EQ(tele_func(), 58u);
  EXPECT_EQ(telemetry_state, 1);
  for (int i = 0; i < 3; i++) {
    const std::string fr = rx.line();
    EXPECT_EQ(field(fr, "crc_ok"), "true") << fr;
    EXPECT_EQ(field(fr, "len"), "42");
    EXPECT_EQ(field(fr, "fast"), t.hex(0));
    EXPECT_EQ(field(fr, "slowdata"), t.hex(1));
  }
  tele_app_stop();
  (void)std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(TeleLink, StartRefusals) {
  SyslogCapture log;
  TeleInfo info{};
  info.TelemetrieMode = TELE_MODE_ETHERNET;
  info.TeleIp = 0x0100007F;
  info.TelePort = 9;
  EXPECT_FALSE(tele_app_start(nullptr));
  MEASConfiguration noInfo = config(nullptr);
  EXPECT_FALSE(tele_app_start(&noInfo));
  MEASConfiguration zero = config(&info, 0);
  EXPECT_FALSE(tele_app_start(&zero));
  MEASConfiguration other = config(&info, 2);
  EXPECT_FALSE(tele_app_start(&other));
  EXPECT_TRUE(log.has(155, "Found no configuration for ZARVO telemetry!"));

  // One-byte length fields: a fast part or a frame above 255 bytes is refused, never built.
  struct Big {
    std::vector<std::vector<uint32_t>> entries;
    const char* why;
  };
  for (const Big& b : {Big{{{252}}, "fast part"}, Big{{{200}, {10}, {46}}, "largest slow block"}}) {
    Table t(b.entries, {});
    MEASConfiguration cfg = config(&info);
    EXPECT_FALSE(tele_app_start(&cfg)) << b.why;
    EXPECT_TRUE(log.has(155, b.why)) << b.why;
    EXPECT_EQ(tele_func(), 1000u);
    uint8_t frame[TELE_FRAME_MAX];
    EXPECT_EQ(tele_build_frame(frame, tele, 2, 0, 0, 0, nullptr), 0u);
  }
  // The largest frame that fits: F = 4 + 200, L = 6 + 204 + 45 = 255.
  Table fits({{200}, {45}}, {});
  MEASConfiguration cfg = config(&info);
  EXPECT_TRUE(tele_app_start(&cfg));
  tele_app_stop();
}

TEST(TeleModem, StatusMessagesSetTheVariables) {
  tele_modem_apply(R"({"rsrp":-95,"cpu_load":12.5,"band":300,"plmn":"262-01","cid":"1A2B","ping":13,)"
                   R"("ethernet_in":70000,"ethernet_out":5,"serial_in":-3,"serial_out":7,"wan_in":8,"wan_out":9,"x":1})",
                   200);
  EXPECT_EQ(tele_modem_rsrp, 5);
  EXPECT_EQ(tele_modem_cpuLoad, 25);
  EXPECT_EQ(tele_modem_band, 255);
  EXPECT_EQ(tele_modem_plmn, 262001u);
  EXPECT_EQ(tele_modem_cid, 0x1A2Bu);
  EXPECT_EQ(tele_modem_ping, 3);
  EXPECT_EQ(tele_modem_ethIn, 65535);
  EXPECT_EQ(tele_modem_ethOut, 5);
  EXPECT_EQ(tele_modem_serIn, 0);
  EXPECT_EQ(tele_modem_serOut, 7);
  EXPECT_EQ(tele_modem_wanIn, 8);
  EXPECT_EQ(tele_modem_wanOut, 9);

  // Clamps at the other ends; malformed values and nested objects set nothing.
  const std::string more = R"({"rsrp":-400,"band":"-2","cpu_load":"x","cid":"zz","plmn":"262","n":{"band":9}})";
  tele_modem_apply(more.data(), more.size());
  EXPECT_EQ(tele_modem_rsrp, -128);
  EXPECT_EQ(tele_modem_band, 0);
  EXPECT_EQ(tele_modem_cpuLoad, 25);
  EXPECT_EQ(tele_modem_cid, 0x1A2Bu);
  EXPECT_EQ(tele_modem_plmn, 262001u);
}

TEST(TeleJson, StatusHasOnlyNewMembersAndNeverAnEmptyObject) {
  char out[TELE_JSON_TX_BYTES];
  // No channel has a value (none is configured): without the file nothing is sent.
  EXPECT_EQ(tele_json_status(out, sizeof out, false, 0), 0u);
  EXPECT_STREQ(out, "");
  const size_t n = tele_json_status(out, sizeof out, true, 0xDEADBEEF);
  EXPECT_EQ(std::string(out, n), "{\"qmv_ini_crc\":3735928559, \"prjcode\":0, \"sw_id\":0}");
  // A buffer too short for the whole object sends nothing rather than a cut object.
  EXPECT_EQ(tele_json_status(out, 20, true, 1), 0u);
}

}  // namespace
