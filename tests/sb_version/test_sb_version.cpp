// Version requests, answers kept in PID order, the own answer with its position, lap-stack information and its checks.
#include <cmath>
#include <cstring>
#include <string>

#include "../gateway/gw_env.h"
#include "sb_lapstack.h"
#include "sb_version.h"
#include "seram.h"

using namespace gwtest;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GwUnit);

// A text of n or more characters fills the payload to the last byte and leaves no NUL; a shorter
// one is padded with zeros.
std::vector<uint8_t> text_payload(const std::string& s, size_t n = SB_VERSION_TEXT) {
  std::vector<uint8_t> p(n, 0);
  std::memcpy(p.data(), s.data(), std::min(n, s.size()));
  return p;
}

struct SbVersion : ::testing::Test {
  void SetUp() override {
    sb_version_ini();
    sb_lapstack_test_reset();
    sb_lapstack_reset_history();
    // Gives each PID an Ethernet route to 127.0.0.PID, 0x7F000000 + 5 being 127.0.0.5.
    for (uint16_t pid : {3, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 41})
      ASSERT_EQ(routing_set_table_entries({ROUTE_TYPE_ETHERNET, 0x7F000000u + pid}, pid, pid), 1);
    open_gate();
    (void)sent(0);
  }
  // The PID goes in twice, as the sender named in the message and as the channel it is read on; an
  // answer counts only when the two agree.
  static void answer(uint16_t pid, const std::string& text, size_t n = SB_VERSION_TEXT) {
    deliver(msg(CI_CMD_VERSION_REPLY, text_payload(text, n), pid, OWN), pid);
  }
  static std::vector<uint8_t> lapstack() {
    // Room for a two-byte head and 256 laps of six bytes. The result is cut to the length
    // returned: 2 with no lap, 8 with one, 14 with two.
    std::vector<uint8_t> b(2 + 6 * 256 + 2);
    b.resize(sb_lapstack_get(b.data(), uint32_t(b.size())));
    return b;
  }
};

TEST_F(SbVersion, TextsArrivingFromPids5_3_9StandInPidOrderAndAFullTableKeepsItsTen) {
  answer(5, "five");
  answer(3, "three");
  answer(9, "nine");
  tSB_static s = sb_static_get();
  EXPECT_EQ(s.pid[0], 3);
  EXPECT_EQ(s.pid[1], 5);
  EXPECT_EQ(s.pid[2], 9);
  EXPECT_EQ(s.pid[3], SB_VERSION_SLOT_EMPTY);
  EXPECT_STREQ(s.text[0], "three");
  EXPECT_STREQ(s.text[1], "five");
  EXPECT_STREQ(s.text[2], "nine");
  // Bit PID - 1 marks a unit as answered: 3, 5 and 9 give bits 2, 4 and 8. The own bit is set
  // without any message.
  EXPECT_EQ(s.answered, (1ull << (OWN - 1)) | (1ull << 2) | (1ull << 4) | (1ull << 8));

  answer(5, std::string(40, 'x')); // replaced in place, cut to 31 characters
  s = sb_static_get();
  EXPECT_EQ(std::string(s.text[1]), std::string(31, 'x'));
  for (uint16_t pid = 10; pid <= 18; pid++) answer(pid, "p" + std::to_string(pid));
  s = sb_static_get();
  // Slots 0 to 2 hold 3, 5 and 9 and slots 3 to 9 take 10 to 16, so 17 and 18 find the table full.
  EXPECT_EQ(s.pid[9], 16) << "three texts arrived first, seven fit after them";
  answer(41, "late");
  EXPECT_NE(sb_static_get().pid[9], 41);
}

TEST_F(SbVersion, ARequestIsAnsweredWithTheIdentifierAndAPositionForPids40To47) {
  const char* saved = SeramInfo.epk;
  SeramInfo.epk = "EPK_0123456789_0123456789_0123456789";
  deliver(msg(CI_CMD_VERSION_REQ, {0, 0, 0, 0}, 9, OWN, 0xA1, 0xB2), 9);
  std::vector<ci_msg_t> r = sent(CI_CMD_VERSION_REPLY);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(ci_dst(r[0]), 9);
  EXPECT_EQ(ci_req_handle(r[0]), 0xA1u);
  EXPECT_EQ(ci_reply_handle(r[0]), 0xB2u);
  ASSERT_EQ(ci_length(r[0]), SB_VERSION_TEXT);
  // The identifier has 36 characters; 31 are sent and the last byte stays NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].payload())), std::string(SeramInfo.epk).substr(0, 31));
  EXPECT_EQ(r[0].payload()[31], 0);

  char text[SB_VERSION_TEXT];
  sb_version_text_of(41, text);
  EXPECT_EQ(std::string(text).substr(0, 3), "FR ");
  sb_version_text_of(47, text);
  EXPECT_EQ(std::string(text).substr(0, 3), "GB ");
  SeramInfo.epk = saved;
}

TEST_F(SbVersion, AnswersAndFuelFiguresFromAnotherChannelAreIgnored) {
  deliver(msg(CI_CMD_VERSION_REPLY, text_payload("forged"), 5, OWN), 9); // claims 5, read on 9's channel
  EXPECT_EQ(sb_static_get().pid[0], SB_VERSION_SLOT_EMPTY);
  sb_static_set_laptrigger(1, 2, 8345, 100, 1ull << (5 - 1));
  // 5 is the single controller awaited, so accepting this message would complete the lap and
  // lengthen the stack to 8 bytes.
  deliver(msg(CI_CMD_LAPSTACK_INFO, {0x02, 0x80}, 5, OWN), 9);
  EXPECT_EQ(lapstack().size(), 2u);
}

TEST_F(SbVersion, LapStackInformationEntersTheLapOnceEveryControllerHasSentIt) {
  const uint64_t both = (1ull << (5 - 1)) | (1ull << (9 - 1));
  sb_static_set_laptrigger(1, 7, 8345, 100, both);
  EXPECT_TRUE(sb_static_get().status & SB_STATIC_LAPSTACK_PENDING);
  deliver(msg(CI_CMD_LAPSTACK_INFO, {0x02, 0x80}, 5, OWN), 5); // 640 / 64 = 10.0
  EXPECT_EQ(lapstack().size(), 2u) << "9 has not sent yet";
  deliver(msg(CI_CMD_LAPSTACK_INFO, {0x02}, 9, OWN), 9); // too short
  EXPECT_EQ(lapstack().size(), 2u);
  deliver(msg(CI_CMD_LAPSTACK_INFO, {0x02, 0x80}, 9, OWN), 9);
  std::vector<uint8_t> b = lapstack();
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b[2], 7);
  // 8345 hundredths of a second are 83.45 s, stored as 1 min, 23 s and 45 hundredths.
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(b[4], 23);
  EXPECT_EQ(b[5], 45);
  // Fuel is stored in hundredths, high byte first. Both controllers sent 10.0 and the lap holds
  // 10.00, not the sum.
  EXPECT_EQ(b[6] << 8 | b[7], 1000);
  EXPECT_FALSE(sb_static_get().status & SB_STATIC_LAPSTACK_PENDING);
  deliver(msg(CI_CMD_LAPSTACK_INFO, {0x02, 0x80}, 9, OWN), 9);
  EXPECT_EQ(lapstack().size(), 8u) << "a repeated message adds no second lap";

  // The long form: the fuel as a float in bytes 4..7.
  sb_static_set_laptrigger(1, 8, 100, 200, 1ull << (5 - 1));
  std::vector<uint8_t> p(16, 0);
  const float f = 2.345f;
  uint32_t w;
  std::memcpy(&w, &f, 4);
  put32(p, 4, w);
  deliver(msg(CI_CMD_LAPSTACK_INFO, p, 5, OWN), 5);
  b = lapstack();
  ASSERT_EQ(b.size(), 14u);
  // The second lap starts at byte 8, so its fuel is in bytes 12 and 13: 2.345 becomes 234.5
  // hundredths, rounded to 235.
  EXPECT_EQ(b[12] << 8 | b[13], 235);
  // A unit that is no controller is not heard.
  deliver(msg(CI_CMD_LAPSTACK_INFO, p, 3, OWN), 3);
  EXPECT_EQ(lapstack().size(), 14u);
}

TEST_F(SbVersion, WithOnlyTheOwnUnitConnectedNothingIsAsked) {
  sb_check_vers_info();
  EXPECT_TRUE(sent(CI_CMD_VERSION_REQ).empty());
  EXPECT_FALSE(sb_static_get().status & SB_STATIC_VERSIONS_PENDING);
  // A direct request to one PID goes out even though the general check asked nobody.
  EXPECT_EQ(ci_send_version_info_req(9), 1);
  settle();
  std::vector<ci_msg_t> r = sent(CI_CMD_VERSION_REQ);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(ci_dst(r[0]), 9);
  EXPECT_EQ(ci_length(r[0]), 4);
}
} // namespace
