// Diagnostic services over XCP: every service with its answer bytes and what the tool uploads
// afterwards, the temperature's saturation, the car identification and setting the clock.
#include <cmath>
#include <string>

#include "../timebase/unit_fixture.h"
#include "cal_env.h"
#include "diag_service.h"
#include "xcp_cal.h"

using namespace xcptest;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new CalEnv);

Bytes text(const std::string& s, size_t pad = 0) {
  Bytes b(s.begin(), s.end());
  if (b.size() < pad) b.resize(pad, 0);
  return b;
}
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

int64_t wall_s() {
  timespec t{};
  plat_clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec;
}

size_t sent_0602() {
  std::lock_guard<std::mutex> l(g_sent_lock);
  size_t n = 0;
  for (const ci_msg_t& m : g_sent) n += ci_cmd(m) == 0x0602;
  return n;
}

class XcpDiag : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(tool.ask(CONNECT), CONNECT_ANSWER); }
  // The service's answer, and the bytes an UPLOAD of its length reads afterwards.
  void expect_service(uint16_t number, uint8_t b1, const Bytes& uploaded) {
    SCOPED_TRACE(testing::Message() << std::hex << number);
    EXPECT_EQ(tool.ask(user_cmd(number)), (Bytes{0xFF, b1, 0}));
    if (!uploaded.empty()) {
      EXPECT_EQ(tool.ask(upload(static_cast<uint8_t>(uploaded.size()))), ok_with(uploaded));
    }
  }
  Tool tool;
};

TEST_F(XcpDiag, EveryServiceAnswersItsBytes) {
  const std::string epk = seramGetEPKPtr();
  const std::string car = "QRD8_SN42"; // the serial number up to its first blank
  ASSERT_EQ(error_mgr_set(XCP_ERR_PATH_SYSTEM, XCP_ERR_TYPE_MEDIA, 1), 1);
  struct Case {
    uint16_t number;
    uint8_t b1;
    Bytes uploaded;
  };
  const Case cases[] = {
      {0x8000, 4, text("1.8", 4)},
      {0x8001, 5, text("QRD8", 5)},
      {0x8002, 16, text("QRD8-0000-01", 16)},
      {0x8003, 16, text("SN42 X", 16)},
      {0x8004, uint8_t(epk.size()), text(epk)},
      {0x8005, uint8_t(epk.size()), text(epk)},
      {0x8006, 0, {}},
      {0x8007, 4, {0x04, 0x03, 0x02, 0x01}},
      {0x8008, uint8_t(epk.size() + 1 + car.size()), text(epk + "\n" + car)},
      {0x8009, 1, {126}}, // 85.6 °C
      {0x800A, 1, {0x00, 0x21}}, // one record; it starts with its path code
      {0x800B, 1, {2}},
      {0x800C, 1, {1}},
      {0x8010, 4, be32(0)},
      {0x8011, 4, be32(0)},
      {0x8018, 4, be32(0)},
      {0x8040, 0, {0}},
      {0x808C, 4, {}},
  };
  for (const Case& c : cases) expect_service(c.number, c.b1, c.uploaded);
  // the read clock, within a second of the unit's own
  EXPECT_EQ(tool.ask(user_cmd(0x808B)), (Bytes{0xFF, 4, 0}));
  Bytes got = tool.ask(upload(4));
  ASSERT_EQ(got.size(), 5u);
  const int64_t s = int64_t{got[1]} << 24 | got[2] << 16 | got[3] << 8 | got[4];
  EXPECT_NEAR(static_cast<double>(s), static_cast<double>(wall_s()), 1.0);
}

TEST_F(XcpDiag, RefusalsAnswerCmdSyntax) {
  EXPECT_EQ(tool.ask(user_cmd(0x8020)), err(0x21)); // nothing pending
  EXPECT_EQ(log_count("diagService() with serviceNumber 0x8020 returned an error"), 1);
  EXPECT_EQ(tool.ask(user_cmd(0x8100)), err(0x21));
  EXPECT_EQ(log_count("diagService(): 8100 is an not supported service id!"), 1);
  EXPECT_EQ(tool.ask(user_cmd(0x8001, 0x21)), err(0x21));
  EXPECT_EQ(log_count("diagService() sub_command 0x21 not supported"), 1);
  EXPECT_EQ(tool.ask({0xF1, 0x20, 0x01}), err(0x21)); // no service number
}

TEST_F(XcpDiag, TheMaximumTemperatureSaturatesToOneByte) {
  const std::pair<float, uint8_t> cases[] = {{85.6f, 126}, {-40.4f, 0}, {-100.0f, 0}, {214.6f, 255},
                                             {400.0f, 255}, {NAN, 0}, {0.0f, 40}};
  for (auto [deg, byte] : cases) {
    float t = deg;
    ASSERT_EQ(nvramst_set_maxTECU(&t), 0);
    SCOPED_TRACE(deg);
    expect_service(0x8009, 1, {byte});
  }
}

TEST_F(XcpDiag, TheCarIdentificationIsCutToItsBuffer) {
  char buf[32];
  diagService_GetCarId(buf, sizeof buf);
  EXPECT_STREQ(buf, "QRD8_SN42");
  diagService_GetCarId(buf, 6);
  EXPECT_STREQ(buf, "QRD8_");
  diagService_GetProductName(buf, 3);
  EXPECT_STREQ(buf, "QR");
}

// The data set's car identification, once the board data has it, names the car; all 32 characters
// of it may be used (the variable then holds no NUL).
TEST_F(XcpDiag, TheCarIdentificationOfTheDataSetTakesPrecedence) {
  char buf[40];
  memcpy(carid_vkt_info, "CAR-42", 7);
  diagService_GetCarId(buf, sizeof buf);
  EXPECT_STREQ(buf, "CAR-42");
  diagService_GetCarId(buf, 4);
  EXPECT_STREQ(buf, "CAR");
  memcpy(carid_vkt_info, "0123456789abcdef0123456789ABCDEF", 32);
  diagService_GetCarId(buf, sizeof buf);
  EXPECT_STREQ(buf, "0123456789abcdef0123456789ABCDEF");
  memset(carid_vkt_info, 0, sizeof carid_vkt_info);
  diagService_GetCarId(buf, sizeof buf);
  EXPECT_STREQ(buf, "QRD8_SN42");
}

TEST_F(XcpDiag, SettingTheClockBroadcastsTheDateAndTheUnitTakesItAgainOnRepeat) {
  const uint32_t t1 = 1956528000; // 2032-01-01 00:00:00
  EXPECT_EQ(tool.ask(user_cmd(0x808C)), (Bytes{0xFF, 4, 0}));
  EXPECT_EQ(tool.ask(download(be32(t1))), OK_ANSWER);
  EXPECT_EQ(tool.ask(user_cmd(0x8020)), (Bytes{0xFF, 0, 0}));
  settle();
  EXPECT_EQ(sent_0602(), 1u);
  EXPECT_EQ(log_count("DIAG_SERVICE_SET_DATE_TIME: RTC set to 01.01.2032 00:00:00.000"), 1);
  EXPECT_NEAR(static_cast<double>(wall_s()), t1, 1.0);
  EXPECT_EQ(kernel_count("rtc set to 2032-01-01 00:00:00"), 1);

  // the pending write stays: moving the clock away and executing it again sets it again
  timespec away{t1 - 100000, 0};
  ASSERT_EQ(plat_clock_settime(CLOCK_REALTIME, &away), 0);
  EXPECT_EQ(tool.ask(user_cmd(0x8020)), (Bytes{0xFF, 0, 0}));
  settle();
  EXPECT_EQ(sent_0602(), 2u);
  EXPECT_NEAR(static_cast<double>(wall_s()), t1, 1.0);

  // a time after 2099 does not convert: refused, nothing sent, the clock stays
  EXPECT_EQ(tool.ask(user_cmd(0x808C)), (Bytes{0xFF, 4, 0}));
  EXPECT_EQ(tool.ask(download(be32(4102444801u))), OK_ANSWER);
  EXPECT_EQ(tool.ask(user_cmd(0x8020)), err(0x21));
  settle();
  EXPECT_EQ(sent_0602(), 2u);
  EXPECT_NEAR(static_cast<double>(wall_s()), t1, 2.0);
}

}  // namespace
