// System log client: records as the log service reads them from "/syslogq".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appman.h"
#include "board_ps.h"
#include "clock.h"
#include "syslog.h"
#include "syslog_capture.h"
#include "task_helper.h"

namespace {

// Logs through syslogx() and checks the binary records that arrive in "/syslogq". The environment
// attaches the board before the tests run, and the first test creates the queue and binds the
// client. Later tests log directly or from named tasks, then read the queue, mostly through a
// SyslogCapture. The client remembers the last message to count repeats, so the order of calls
// decides which records appear.
struct BoardEnv : ::testing::Environment {
  void SetUp() override { ASSERT_EQ(board_ps_attach(), 0); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BoardEnv);

void set_wall(time_t sec) {
  timespec ts{sec, 0};
  ASSERT_EQ(plat_clock_settime(CLOCK_REALTIME, &ts), 0);
}

// Must run first in its process: nothing has bound the client yet.
TEST(SyslogInit, BindsOnlyOnceTheQueueIsThere) {
  EXPECT_EQ(syslog_init(), 8);
  EXPECT_EQ(syslog_queue_init(), 0);
  EXPECT_EQ(syslog_queue_init(), 1);
  EXPECT_EQ(syslog_init(), 0);
}

TEST(Syslog, RunOfOneTaskIsSummarisedWithItsNameAndLastTime) {
  SyslogCapture cap;
  ASSERT_TRUE(in_task("tTaskA", [] {
    // The first copy goes out at once and the next two are only counted, so their summary stays
    // pending until another message arrives.
    for (time_t t : {1000, 2000, 3000}) {
      set_wall(t);
      syslogx(148, "disk %d slow", 7);
    }
  }));
  // The different message flushes the pending summary first. Its count of 3 includes the copy
  // already sent, and its time is that of the last copy, 3000, not the 4000 at which it is queued.
  ASSERT_TRUE(in_task("tTaskB", [] {
    set_wall(4000);
    syslogx(150, "other");
  }));
  std::vector<syslog_msg_t> r = cap.take();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_STREQ(r[0].text, "disk 7 slow");
  EXPECT_EQ(r[0].time, 1000u);
  EXPECT_NE(std::strstr(r[0].tag, " tTaskA"), nullptr);
  EXPECT_STREQ(r[1].text, "Last message repeated 3 times.");
  EXPECT_STREQ(r[1].tag, "[tTaskA]");
  EXPECT_EQ(r[1].priority, 148u);
  EXPECT_EQ(r[1].time, 3000u);
  EXPECT_STREQ(r[2].text, "other");
  EXPECT_EQ(r[2].time, 4000u);
}

TEST(Syslog, SameTextFromTwoTasksIsNeverSuppressed) {
  SyslogCapture cap;
  // The order A, B, A, B keeps the text equal to the previous call while the task differs;
  // comparing text alone would leave fewer than 4 records.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(in_task("tTaskA", [] { syslogx(150, "same"); }));
    ASSERT_TRUE(in_task("tTaskB", [] { syslogx(150, "same"); }));
  }
  std::vector<syslog_msg_t> r = cap.take();
  ASSERT_EQ(r.size(), 4u);
  for (const syslog_msg_t& m : r) EXPECT_STREQ(m.text, "same");
}

TEST(Syslog, HundredthCopyIsSentAgainWithSummaryOfHundred) {
  SyslogCapture cap;
  // Copy 1 is sent, copies 2 to 99 are held back, and copy 100 brings the summary and then itself.
  for (int i = 0; i < 100; i++) syslogx(150, "tick late");
  syslogx(150, "different");
  std::vector<syslog_msg_t> r = cap.take();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_STREQ(r[0].text, "tick late");
  EXPECT_STREQ(r[1].text, "Last message repeated 100 times.");
  EXPECT_STREQ(r[2].text, "tick late");
  EXPECT_STREQ(r[3].text, "different"); // the count restarted: no summary before it
}

TEST(Syslog, LongTextIsCutTo199AndSentAsFullRecord) {
  SyslogCapture cap;
  std::string text(300, 'x');
  syslogx(150, "%s", text.c_str());
  // Reads the queue directly because the received length matters: 65 bytes plus the text, so 65 +
  // 199 = 264 here and 68 for "abc".
  MSG_Q_ID q = msgQOpen("/syslogq", 0, 0, 0, 0, nullptr);
  syslog_msg_t m{};
  ASSERT_EQ(msgQReceive(q, &m, sizeof m, NO_WAIT), 264);
  EXPECT_EQ(std::strlen(m.text), 199u);
  syslogx(150, "abc");
  EXPECT_EQ(msgQReceive(q, &m, sizeof m, NO_WAIT), 65 + 3);
}

TEST(Syslog, TagHoldsMillisecondsAndTaskNameWithinItsLimits) {
  SyslogCapture cap;
  const char* name = "tA_very_long_task_name_of_39_characters"; // 39 characters
  ASSERT_EQ(std::strlen(name), 39u);
  ASSERT_TRUE(in_task(name, [] {
    syslogx(150, "one");
    syslogx(150, "one");
    syslogx(150, "two");
  }));
  std::vector<syslog_msg_t> r = cap.take();
  ASSERT_EQ(r.size(), 3u);
  std::string tag = r[0].tag;
  size_t blank = tag.find(' ');
  ASSERT_NE(blank, std::string::npos);
  EXPECT_GT(blank, 0u);
  EXPECT_EQ(tag.find_first_not_of("0123456789"), blank);
  EXPECT_EQ(tag.size(), 32u);
  // The 32 characters include digits and blank: with 3 digits, blank is 3 and 31 - 3 = 28
  // characters of the name remain.
  EXPECT_EQ(tag.substr(blank + 1), std::string(name).substr(0, 31 - blank));
  EXPECT_EQ(std::string(r[1].tag), "[" + std::string(name, 37) + "]");
}

TEST(Syslog, DeviceNameCarriesTheLocationOfThePid) {
  SyslogCapture cap;
  struct Case { uint16_t pid; const char* device; };
  const Case cases[] = {{40, "QRD8_VKT_FL"}, {41, "QRD8_VKT_FR"}, {42, "QRD8_VKT_RL"}, {43, "QRD8_VKT_RR"},
                        {44, "QRD8_VKT_F"},  {45, "QRD8_VKT_R"},  {46, "QRD8_VKT_C"},  {47, "QRD8_VKT_GB"},
                        {3, "QRD8_VKT"},     {39, "QRD8_VKT"},    {48, "QRD8_VKT"}};
  for (const Case& c : cases) {
    app_pid = c.pid;
    syslogx(150, "pid %u", c.pid);
    std::vector<syslog_msg_t> r = cap.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].device, c.device) << "pid " << c.pid;
  }
  // app_pid outlives the test, so later ones would otherwise run with the last PID, 48.
  app_pid = 0;
}

TEST(Syslog, PriorityKeepsLow16BitsAndNeverComparesTheFacility) {
  SyslogCapture cap;
  syslogx(0x10093, "a");
  syslogx(31 * 8 + 7, "b");
  syslogx(0, "c");
  std::vector<syslog_msg_t> r = cap.take();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].priority, 0x93u);
  EXPECT_EQ(r[1].priority, 255u);
  EXPECT_EQ(r[2].priority, 0u);
}

TEST(SyslogFlood, SiteLogs13ThenOneWarningThenNothingAcrossTasks) {
  SyslogCapture cap;
  // The macro stands in one lambda, so all tasks share one expansion and its counter. Each pair of
  // task and i gives a different text, so repeat suppression cannot hide any of the 200 calls.
  auto site = [](int task, int i) { SYSLOGX_LIMITED(147, "drive %d failed %d", task, i); };
  // Four tasks hammer the same site: the counter must still end at exactly 13 + 1.
  TASK_ID ids[4];
  // The entry lambda must capture nothing to convert to a plain function pointer, so it reaches
  // the site through this static.
  static std::function<void(int, int)> s_site;
  s_site = site;
  for (int t = 0; t < 4; t++) {
    auto entry = [](long t, long, long, long, long, long, long, long, long, long) -> long {
      for (int i = 0; i < 50; i++) s_site(static_cast<int>(t), i);
      return 0;
    };
    ids[t] = taskSpawn("tFlood", 100, 0, 0, entry, t);
    ASSERT_NE(ids[t], TASK_ID_ERROR);
  }
  for (TASK_ID id : ids) ASSERT_EQ(task_join(id, 10000), OK);
  std::vector<syslog_msg_t> r = cap.take();
  int normal = 0, warnings = 0;
  for (const syslog_msg_t& m : r) {
    if (std::strncmp(m.text, "drive ", 6) == 0) normal++;
    if (std::strncmp(m.text, "Flooding suspicion! Syslogx message 0x", 38) == 0) {
      warnings++;
      EXPECT_EQ(m.priority, 147u);
      EXPECT_NE(std::strstr(m.text, " will be suppressed in future"), nullptr);
    }
  }
  EXPECT_EQ(normal, 13);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(r.size(), 14u);
}

TEST(SyslogFull, FullQueueLosesMessagesAndSaysSoOncePerFullPeriod) {
  SyslogCapture cap;
  MSG_Q_ID q = msgQOpen("/syslogq", 0, 0, 0, 0, nullptr);
  testing::internal::CaptureStdout();
  for (int i = 0; i < SYSLOG_QUEUE_MSGS + 5; i++) syslogx(150, "fill %d", i); // never blocks
  syslog_msg_t m{};
  // Frees one slot: "fits again" takes it and ends the full period, then "full again" fails and
  // prints a second line.
  ASSERT_GT(msgQReceive(q, &m, sizeof m, NO_WAIT), 0);
  syslogx(150, "fits again");
  syslogx(150, "full again");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string line = "syslogx_handleMsgQSendRet: msgQSend SyslogMsgQ rtp#0 full ERRNO: ";
  size_t first = out.find(line);
  ASSERT_NE(first, std::string::npos) << out;
  size_t second = out.find(line, first + 1);
  EXPECT_NE(second, std::string::npos); // the success in between ended the first full period
  EXPECT_EQ(out.find(line, second + 1), std::string::npos);
  std::vector<syslog_msg_t> r = cap.take();
  // "fill 0" was read above and "fits again" took its place, so the count equals the queue's
  // capacity; the five surplus fills and "full again" are lost.
  ASSERT_EQ(r.size(), static_cast<size_t>(SYSLOG_QUEUE_MSGS));
  EXPECT_STREQ(r.back().text, "fits again");
}

}  // namespace
