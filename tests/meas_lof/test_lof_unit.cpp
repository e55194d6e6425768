// Whole units: the recording position across starts of the logger on one unit directory, read by an independent
// decoder of the non-volatile memory; spoiled records and planted files; the configuration table from data sets.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "logger_child.h"

using namespace unit_test;

namespace {

// Byte offsets of the two copies' data of record 0 of elements 0 and 261 in nv/nvram.bin (slot head
// 4 bytes; slots of 12 and 8 bytes).
constexpr long ELEM0_DATA[2] = {0x10000 + 4, 0x10000 + 12 + 4};
constexpr long ELEM261_DATA[2] = {0x7F088 + 4, 0x7F088 + 8 + 4};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  (void)pclose(f);
  return out;
}

// The decoder's data of record 0 of element id ("" when it has no good copy).
std::string nv_record(const UnitDir& u, int id) {
  const std::string out = run("/usr/bin/python3 '" NVDECODE_PY "' '" + u.path + "/nv/nvram.bin'");
  const std::string head = "rec " + std::to_string(id) + " 0 ";
  for (size_t p = out.find(head); p != std::string::npos; p = out.find(head, p + 1)) {
    if (p != 0 && out[p - 1] != '\n') continue;
    const size_t eol = out.find('\n', p);
    const std::string line = out.substr(p, eol - p);
    return line.substr(line.rfind(' ') + 1);
  }
  return "";
}

void flip(const UnitDir& u, long offset) {
  std::fstream f(u.path + "/nv/nvram.bin", std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.read(&c, 1);
  c = char(c ^ 0x5A);
  f.seekp(offset);
  f.write(&c, 1);
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// One life of the logger: start-up, then the shutdown request → the log of that life.
std::string life(const UnitDir& u) {
  (void)std::remove((u.path + "/log/syslog.log").c_str());  // the started line of the life before
  LoggerChild c(u.path);
  EXPECT_TRUE(c.wait_started()) << c.stderr_text();
  EXPECT_TRUE(c.alive());
  // The lap function's position reaches the lap-trigger commands after start-up has ended.
  EXPECT_TRUE(eventually([&] { return has(u.read("log/syslog.log"), "Received Laptrigger Update"); }));
  EXPECT_EQ(c.stop(), 0);
  return u.read("log/syslog.log");
}


// The default unit's lap function (no speed source) begins a new outing at every start, after
// start-up has taken the stored position: lap 1 of the next outing, whose lap-trigger update
// raises the absolute lap once more.
TEST(LofUnit, EachStartRaisesTheAbsoluteLapAndSpoiledRecordsOrPlantedFilesAreSurvived) {
  UnitDir u;
  std::string log = life(u);
  EXPECT_TRUE(has(log, "intLapOutFra_init() calling nvram_dbs_read failed ")) << log;
  EXPECT_TRUE(has(log, "LapOutFra_initLapOutCnt(): Starting with file: A0101000.001")) << log;
  EXPECT_TRUE(has(log, "LapOutFra_initLapOutCnt(): Starting with file: A0201000.101")) << log;
  EXPECT_EQ(nv_record(u, 0), "010002000100");  // fragment 1, outing 2, lap 1
  EXPECT_EQ(nv_record(u, 261), "0200");

  log = life(u);
  EXPECT_FALSE(has(log, "nvram_dbs_read")) << log;
  EXPECT_TRUE(has(log, "Starting with file: A0201000.301")) << log;
  EXPECT_TRUE(has(log, "Starting with file: A0301000.401")) << log;
  EXPECT_EQ(nv_record(u, 0), "010003000100");
  EXPECT_EQ(nv_record(u, 261), "0500");

  // A recording under the next name: the start moves on to the next fragment.
  std::ofstream(u.path + "/meas/A0301000.601") << "old";
  log = life(u);
  EXPECT_TRUE(has(log, "Starting with file: A0301000.602")) << log;
  EXPECT_TRUE(has(log, "Starting with file: A0401000.701")) << log;
  EXPECT_EQ(nv_record(u, 0), "010004000100");
  EXPECT_EQ(nv_record(u, 261), "0800");

  // Both records spoiled: lap, outing and fragment 1 on absolute lap 0, whose name the first
  // recording of the unit still has.
  for (long at : ELEM0_DATA) flip(u, at);
  for (long at : ELEM261_DATA) flip(u, at);
  EXPECT_EQ(nv_record(u, 0), "");
  EXPECT_EQ(nv_record(u, 261), "");
  std::ofstream(u.path + "/meas/A0101000.001") << "first";
  log = life(u);
  EXPECT_TRUE(has(log, "intLapOutFra_init() calling nvram_dbs_read failed ")) << log;
  EXPECT_TRUE(has(log, "intLapOutFra_init() calling nvram_dbs_read LapOutFraAbsLapCnt failed ")) << log;
  EXPECT_TRUE(has(log, "Starting with file: A0101000.002")) << log;
  EXPECT_TRUE(has(log, "Starting with file: A0201000.101")) << log;
  EXPECT_TRUE(has(log, "Main: Shutdown ended, exiting smoothly")) << log;
  EXPECT_EQ(nv_record(u, 0), "010002000100");
  EXPECT_EQ(nv_record(u, 261), "0200");
  EXPECT_EQ(u.read("meas/A0101000.001"), "first");
}

TEST(LofUnit, DataSetsChooseTheConfiguration) {
  const struct Case {
    const char* sets;
    const char* conf;                // unit.conf lines beside the PID
    std::vector<std::string> lines;  // in the log
    bool startsPosition;             // "Starting with file" at start-up
    bool ltmError;                   // "SYSTEM" / "laptrigger master" in the stored error memory
  } cases[] = {
      {"--set ECU_TYPE=0x1234", "",
       {"ECU_TYPE: 0x1234, DEVICE_CONFIG: 0xffffffff, fcm_pid: 0xFF, extName: UNKNOWN"}, true, false},
      {"--set DEVICE_CONFIG=0x00000001", "",
       {"ECU_TYPE: 0x0000, DEVICE_CONFIG: 0x00000001 ltm_pid: 0xFF, timeslave, logging active, fcm_pid: 0xFF",
        "cfg_system_ini() no laptrigger master defined in config"},
       true, true},
      {"--set DEVICE_CONFIG=0x00000001 --set OUTINGCTR_MODE=1", "",
       {"DEVICE_CONFIG: 0x00000001 ltm_pid: 0xFF, timeslave, logging active"}, true, false},
      // This unit (PID 1) the lap-trigger master, and time master.
      {"--set DEVICE_CONFIG=0x00000103", "",
       {"DEVICE_CONFIG: 0x00000103 ltm_pid: 0x01, timemaster, logging active"}, true, false},
      // Another unit the lap-trigger master: the position waits for its answer.
      {"--set ECU_TYPE=0x0502 --set DEVICE_CONFIG=0x00140A01", "",
       {"ECU_TYPE: 0x0502, DEVICE_CONFIG: 0x00140A01 ltm_pid: 0x0A, timeslave, logging active, fcm_pid: 0x14, "
        "extName: JX2"},
       false, false},
      // The platform process publishes the masters in the shared page: they take precedence, and
      // with a lap-trigger master there no data-set master is missing.
      {"--set DEVICE_CONFIG=0x00140A01", "applcomm.laptrig_pid = 1\napplcomm.fuelcons_pid = 13\n",
       {"DEVICE_CONFIG: 0x00140A01 ltm_pid: 0x01, timeslave, logging active, fcm_pid: 0x0D",
        "PID override: ltm_pid: 0x01, fcm_pid: 0x0D"},
       true, false},
      {"--set DEVICE_CONFIG=0x00000001", "applcomm.laptrig_pid = 9\n",
       {"DEVICE_CONFIG: 0x00000001 ltm_pid: 0x09, timeslave, logging active, fcm_pid: 0xFF",
        "PID override: ltm_pid: 0x09, fcm_pid: 0xFF"},
       false, false},
  };
  std::vector<std::unique_ptr<UnitDir>> units;
  std::vector<std::unique_ptr<LoggerChild>> children;
  for (const Case& c : cases) {
    units.push_back(std::make_unique<UnitDir>(std::string("pid = 1\n") + c.conf));
    ASSERT_EQ(std::system(("'" LOGGER_BINARY_DIR "/tools/vc_dataset/vc_dataset_writer' --out '" + units.back()->path +
                           "/nv/dataset.bin' " + c.sets)
                              .c_str()),
              0);
    children.push_back(std::make_unique<LoggerChild>(units.back()->path));
  }
  for (size_t i = 0; i < children.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.sets);
    EXPECT_TRUE(children[i]->wait_started()) << children[i]->stderr_text();
    EXPECT_EQ(children[i]->stop(), 0);
    const std::string log = units[i]->read("log/syslog.log");
    for (const std::string& line : c.lines) EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    EXPECT_EQ(has(log, "LapOutFra_initLapOutCnt(): Starting with file: "), c.startsPosition) << log;
    // Error memory entry: path 0x2100, type 0x0050, little-endian.
    const std::string errors = run("/usr/bin/python3 '" NVDECODE_PY "' '" + units[i]->path + "/nv/nvram.bin'");
    EXPECT_EQ(errors.find(" 00215000") != std::string::npos, c.ltmError) << errors;
  }
}

} // namespace
