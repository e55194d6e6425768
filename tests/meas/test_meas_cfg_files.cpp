// Choosing and loading a measurement's configuration and channel-description files on the drive "cfg:".
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "chandata.h"
#include "meas_cfg_load.h"
#include "syslog_capture.h"
#include "temp_drive.h"

namespace {
// Puts configuration, project-name and channel-description files on a temporary drive and checks
// which of them the loader picks for a measurement index, what size it reports and what it logs.
// Each test writes its files first, then calls get() or the channel-description function, and
// reads the captured log afterwards. Index 0 stands for m01, 1 for the telemetry's m02 and 2 for
// m03, while messages count from 1. The drive and the log capture are created anew for each test,
// so files and messages do not carry over.
constexpr int ERR = 147;
// Same facility 18 as ERR: 18 x 8 + 4 = 148 for warnings and 18 x 8 + 7 = 151 for debug.
constexpr int WARN = 148;
constexpr int DEBUG = 151;

// Releases a configuration through the loader's free function when the owning pointer is
// reassigned or goes out of scope.
struct FreeCfg {
  void operator()(MEASConfiguration* c) const { (void)meas_app_free_MEASConfiguration(c); }
};
using Cfg = std::unique_ptr<MEASConfiguration, FreeCfg>;

// Reads a whole fixture into a string. A file that cannot be opened gives an empty string, not an
// error.
std::string fixture(const char* name) {
  std::ifstream f(std::string(MEAS_FIXTURES) + "/" + name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class MeasCfgFiles : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(drive_.ok()); }
  // A failed ASSERT leaves this helper only; the test is marked as failed but carries on.
  void write(const char* name, const std::string& content) { ASSERT_TRUE(drive_.write(name, content)); }
  // Passes the loader a valid size pointer even when the caller does not ask for the size.
  Cfg get(int measType, uint32_t* size = nullptr) {
    uint32_t s = 0;
    Cfg c(meas_app_get_MEASConfiguration(measType, &s));
    if (size != nullptr) *size = s;
    return c;
  }
  TempDrive drive_;
  SyslogCapture log_;
};

TEST_F(MeasCfgFiles, TheXmlFileIsPreferredToTheBinaryOne) {
  const std::string xml = fixture("good_base.xml");
  write("m01.xml", xml);
  // Content no loader could accept: a successful load without a meas_app_load message shows that
  // the binary file was not tried.
  write("m01.dat", "not a configuration");
  uint32_t size = 0;
  Cfg cfg = get(0, &size);
  ASSERT_NE(cfg, nullptr);
  EXPECT_STREQ(cfg->ident, "base");
  EXPECT_EQ(size, xml.size());
  EXPECT_FALSE(log_.has(155, "meas_app_load"));
}

TEST_F(MeasCfgFiles, ACorruptBinaryFileAloneGivesItsMessageAndNoConfiguration) {
  // The length is given because the content starts with a NUL, which would otherwise end the
  // string at once.
  write("m03.dat", std::string("\x00\x01\x02", 3));
  // A non-zero start value shows that the loader sets the size to 0 on failure.
  uint32_t size = 7;
  EXPECT_EQ(get(2, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(log_.has(155, "meas_app_load: header at offset 0 (20 bytes) lies outside the file of 3 bytes"));
}

TEST_F(MeasCfgFiles, MissingFilesAreLoggedForTheFirstLoggingAndTheTelemetryOnly) {
  EXPECT_EQ(get(0), nullptr);
  EXPECT_TRUE(log_.has(DEBUG, "meas_app_get_MEASConfiguration file 'cfg:/m01.xml' not found"));
  EXPECT_EQ(get(1), nullptr);
  EXPECT_TRUE(log_.has(DEBUG, "meas_app_get_MEASConfiguration file 'cfg:/m02.xml' not found"));
  EXPECT_EQ(get(2), nullptr);
  EXPECT_TRUE(log_.take().empty()) << "the second logging is optional";
  // Indices outside 0..2 are answered with nullptr.
  EXPECT_EQ(get(3), nullptr);
  EXPECT_EQ(get(-1), nullptr);
}

TEST_F(MeasCfgFiles, TheProjectFileNameComesFromNoCheckAndTheLastOneWins) {
  write("m02.xml", fixture("good_teleinfo_ip.xml"));
  Cfg cfg = get(1);
  ASSERT_NE(cfg, nullptr);
  EXPECT_STREQ(cfg->projectFileName, "");
  EXPECT_TRUE(log_.has(DEBUG, "meas_app_get_MEASConfiguration file 'cfg:/no_check.xml' not found"));
  write("no_check.xml",
        "<?xml version=\"1.0\"?>\n<root>\n<UncheckedContent><PaldrimProjectFileName name=\"a.pal\"/></UncheckedContent>\n"
        "<UncheckedContent><Other/><PaldrimProjectFileName name=\"car 7.pal\"/></UncheckedContent>\n</root>\n");
  // The second call sees the file written since the first, so files are read again for each load.
  cfg = get(1);
  ASSERT_NE(cfg, nullptr);
  EXPECT_STREQ(cfg->projectFileName, "car 7.pal");
}

TEST_F(MeasCfgFiles, ARefusedFileLeavesNoMeasurementAndTheOthersLoad) {
  write("m01.xml", fixture("bad_chandata_pid.xml"));
  write("m03.xml", fixture("good_base.xml"));
  EXPECT_EQ(get(0), nullptr);
  EXPECT_TRUE(log_.has(ERR, "meas_app_xml_load(): parsing logging configuration failed, no measurement for M01"));
  // The refusal comes from a channel description inside the file, so this checks that channels
  // already built were released.
  EXPECT_EQ(ChanData::instances(), 0);
  Cfg m03 = get(2);
  ASSERT_NE(m03, nullptr);
  EXPECT_EQ(m03->num_blocks, 2);
  // A bad no_check text refuses the configuration it came with.
  write("no_check.xml", "<UncheckedContent><PaldrimProjectFileName name=\"x\">y</PaldrimProjectFileName></UncheckedContent>");
  EXPECT_EQ(get(2), nullptr);
  // Index 2 appears as 3. Column 19 is where the inner element begins, after the 18 characters of
  // the opening UncheckedContent tag.
  EXPECT_TRUE(log_.has(ERR, "measAppXmlLoad(3): no_check.xml PaldrimProjectFileName: /> expected in line 1 column 19"));
}

TEST_F(MeasCfgFiles, TheLoaderLogsTheRefusalWithTheMeasurementNumber) {
  write("m01.xml", fixture("bad_block_idx_high.xml"));
  EXPECT_EQ(get(0), nullptr);
  // The records are taken once and joined as "priority text", so one search checks both the
  // priority and the wording.
  const auto records = log_.take();
  std::string all;
  for (const auto& r : records) all += std::to_string(r.priority) + " " + r.text + "\n";
  EXPECT_NE(all.find("147 measAppXmlLoad(1): Block: block index too high (idx) in line 13 column 3"), std::string::npos)
      << all;
  EXPECT_NE(all.find("no measurement for M01"), std::string::npos) << all;
  EXPECT_EQ(meas_app_xml_load(0, nullptr, nullptr), nullptr);
}

TEST_F(MeasCfgFiles, TheChannelDescriptionIsHandedOutWhole) {
  uint32_t size = 9;
  EXPECT_EQ(meas_app_get_QMVConfiguration(0, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(log_.has(DEBUG, "meas_app_get_QMVConfiguration file 'cfg:/m01.qmv' not found"));
  // The explicit length 36 keeps the NUL at index 23 and the tail behind it; a function that
  // stopped at the NUL would hand out 23 bytes.
  const std::string qmv("; channels\nana01 FLOAT\n\0binary tail\xff", 36);
  write("m03.qmv", qmv);
  write("m01.qmv", "x");
  // The caller owns the returned array. A NUL follows the content but is not counted in the size.
  std::unique_ptr<char[]> text(meas_app_get_QMVConfiguration(2, &size));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text.get(), size), qmv);
  EXPECT_EQ(text[size], '\0');
  EXPECT_EQ(meas_app_get_QMVConfiguration(1, &size), nullptr) << "the telemetry has none";
  EXPECT_EQ(size, 0u);
}

} // namespace
