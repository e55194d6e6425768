// Calendar, clock differences and the real-time clock, against Python's datetime as the independent calendar.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "calendar.h"
#include "clock.h"
#include "kernel.h"
#include "kfx_syscall.h"
#include "oracle.h"
#include "rtc.h"
#include "time_util.h"
#include "unit_fixture.h"

namespace {

// Joins the seven fields in plain decimal without padding, the form in which Python's print shows
// integers, so the tests compare whole dates as strings. With "," as the separator the same text
// becomes a tuple inside a generated script. The buffer suits one-character separators: seven
// five-digit fields, six separators and the terminator take 42 bytes.
std::string fields(const date_kfx_t& d, const char* sep = " ") {
  char b[80];
  snprintf(b, sizeof b, "%d%s%d%s%d%s%d%s%d%s%d%s%d", d.YEAR, sep, d.MONTH, sep, d.DAY, sep, d.HOUR, sep, d.MINUTE, sep,
           d.SECOND, sep, d.MILLISECOND);
  return b;
}

TEST(Calendar, SecondsToDateAgreesWithPython) {
  // Pairs of seconds and nanoseconds around the leap days: 68169599 is the last second of 28
  // February 1972, 951782400 the first of 29 February 2000, 1709251199 the last of 29 February
  // 2024. Further pairs straddle 2^31 and the upper end, 2100-01-01 00:00:00, which is still
  // accepted.
  std::vector<std::pair<int64_t, long>> cases = {
      {0, 0},          {951782400, 0},         {4102444800, 0},   {4102444799, 999999999}, {68169599, 0},
      {68169600, 1000000}, {2147483647, 5000000}, {2147483648, 0}, {951868799, 0},         {1709251199, 0}};
  // A fixed seed gives the same dates in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // The odd modulus keeps 4102444800 itself in the range; one second more is refused.
  for (int i = 0; i < 300; i++)
    cases.push_back({static_cast<int64_t>(rng() % 4102444801u), static_cast<long>(rng() % 1000000000u)});
  std::ostringstream py;
  py << "import datetime\nfor s, ns in [";
  for (auto& c : cases) py << "(" << c.first << "," << c.second << "),";
  // Adding a delta to a naive 1970 date keeps the host's time zone out of the result. The
  // milliseconds are cut, not rounded: 999999999 ns must give 999.
  py << "]:\n  d = datetime.datetime(1970,1,1) + datetime.timedelta(seconds=s)\n"
        "  print(d.year, d.month, d.day, d.hour, d.minute, d.second, ns // 1000000)\n";
  std::vector<std::string> want = python_lines(py.str());
  // Must stop the test here: without Python the output is empty, and the loop would index past its
  // end.
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    timespec t{static_cast<time_t>(cases[i].first), cases[i].second};
    date_kfx_t d{};
    ASSERT_EQ(conv_time_to_date(&t, &d), 1) << cases[i].first;
    EXPECT_EQ(fields(d), want[i]) << cases[i].first;
  }
}

TEST(Calendar, SecondsOutsideTheCalendarAreRefused) {
  // One step beyond each limit: a second too late, a second before 1970, a full billion
  // nanoseconds, and a negative count.
  const timespec bad[] = {{4102444801, 0}, {-1, 0}, {0, 1000000000}, {0, -1}};
  for (const timespec& t : bad) {
    // Recognisable values, so that a partial write before the refusal would show.
    date_kfx_t d{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(conv_time_to_date(&t, &d), 0) << t.tv_sec << " " << t.tv_nsec;
    EXPECT_EQ(fields(d), "1 2 3 4 5 6 7");
  }
  EXPECT_EQ(conv_time_to_date(nullptr, nullptr), 0);
  EXPECT_EQ(log_count("conv_time_to_date(): invalid parameter os_time->tv_sec: 4102444801 or os_time->tv_nsec: 0"), 1);
  EXPECT_EQ(log_count("conv_time_to_date(): invalid parameter (NULL-)pointer"), 1);
}

// Fields beyond their range carry upwards; Python adds the same carries as a time delta.
TEST(Calendar, DateToSecondsNormalisesAsPythonDoes) {
  std::mt19937 rng(11);
  // Each entry forces a carry or sits on a limit. 23:59:60 rolls into 2024, and 65535 hours from
  // January 2096 are 2730 days, past the end of 2099, so that one must be refused.
  std::vector<date_kfx_t> dates = {{2023, 2, 29, 0, 0, 0, 0}, {2000, 2, 29, 0, 0, 0, 0}, {2023, 5, 1, 0, 0, 0, 2500},
                                   {2023, 24, 1, 0, 0, 0, 0}, {2023, 13, 31, 0, 0, 0, 0}, {2099, 12, 31, 23, 59, 59, 999},
                                   {1970, 1, 1, 0, 0, 0, 0},  {2023, 12, 31, 23, 59, 60, 0}, {2096, 1, 1, 65535, 0, 0, 0}};
  // Months and days start at 1 because 0 is refused rather than carried. The latest possible date,
  // month 40 and day 70 of 2094, ends in June 2097, so only the fixed list reaches the refused
  // branch.
  for (int i = 0; i < 300; i++)
    dates.push_back({static_cast<uint16_t>(1970 + rng() % 125), static_cast<uint16_t>(1 + rng() % 40),
                     static_cast<uint16_t>(1 + rng() % 70), static_cast<uint16_t>(rng() % 60),
                     static_cast<uint16_t>(rng() % 130), static_cast<uint16_t>(rng() % 130),
                     static_cast<uint16_t>(rng() % 5000)});
  std::ostringstream py;
  py << "import datetime, calendar\nfor y, m, d, h, mi, s, ms in [";
  for (auto& d : dates) py << "(" << fields(d, ",") << "),";
  // A timedelta knows no months, so these are carried first: month 24 gives 23 // 12 = 1 more year
  // and 23 % 12 + 1 = 12. Days then count from the first of that month, which turns 29 February
  // 2023 into 1 March.
  py << "]:\n  y2 = y + (m - 1) // 12; m2 = (m - 1) % 12 + 1\n"
        "  t = datetime.datetime(y2, m2, 1) + datetime.timedelta(days=d-1, hours=h, minutes=mi, seconds=s, milliseconds=ms)\n"
        "  if t.year > 2099: print('refused'); continue\n"
        "  print(calendar.timegm(t.timetuple()), t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000)\n";
  std::vector<std::string> want = python_lines(py.str());
  ASSERT_EQ(want.size(), dates.size());
  for (size_t i = 0; i < dates.size(); i++) {
    // The conversion normalises its argument in place; the untouched original serves the messages
    // and the check after a refusal.
    date_kfx_t d = dates[i];
    timespec t{};
    int ok = conv_date_to_time(&d, &t);
    if (want[i] == "refused") {
      EXPECT_EQ(ok, 0) << fields(dates[i]);
      EXPECT_EQ(fields(d), fields(dates[i])) << "a refused date stays as it was";
      continue;
    }
    ASSERT_EQ(ok, 1) << fields(dates[i]);
    // Checks both results at once: the seconds, and the date as rewritten with all carries done.
    EXPECT_EQ(std::to_string(t.tv_sec) + " " + fields(d), want[i]) << fields(dates[i]);
    // The nanoseconds come from the milliseconds left after the carry: 2500 ms leave 500, hence
    // 500000000.
    EXPECT_EQ(t.tv_nsec, d.MILLISECOND * 1000000L);
  }
}

TEST(Calendar, EdgeDatesOfTheLoggerCalendar) {
  date_kfx_t d{2023, 2, 29, 0, 0, 0, 0};
  timespec t{};
  ASSERT_EQ(conv_date_to_time(&d, &t), 1);
  EXPECT_EQ(fields(d), "2023 3 1 0 0 0 0");
  d = {2000, 2, 29, 0, 0, 0, 0};
  ASSERT_EQ(conv_date_to_time(&d, &t), 1);
  EXPECT_EQ(t.tv_sec, 951782400);
  EXPECT_EQ(fields(d), "2000 2 29 0 0 0 0");
  d = {2023, 1, 1, 0, 0, 0, 2500};
  ASSERT_EQ(conv_date_to_time(&d, &t), 1);
  EXPECT_EQ(fields(d), "2023 1 1 0 0 2 500");
  EXPECT_EQ(t.tv_nsec, 500000000L);
  // Month 24 used to become month 0 of the year after next and index the month tables out of range.
  d = {2023, 24, 31, 0, 0, 0, 0};
  ASSERT_EQ(conv_date_to_time(&d, &t), 1);
  EXPECT_EQ(fields(d), "2024 12 31 0 0 0 0");
  // Centuries are leap years only when divisible by 400, so 1900 and 2100 are not, but 2000 is.
  for (int y : {1900, 2000, 2023, 2024, 2100}) EXPECT_EQ(check_if_leap_year(y), y == 2000 || y == 2024) << y;
}

TEST(Calendar, BadDatesAreRefusedAndOnlyTheFirstIsLogged) {
  // The fourth entry looks valid by year, but day 32 carries it into 2100; the range is therefore
  // judged after the carry.
  const date_kfx_t bad[] = {{2023, 0, 1, 0, 0, 0, 0},   // month 0 names no month
                            {2023, 1, 0, 0, 0, 0, 0},   // day 0
                            {1969, 12, 31, 0, 0, 0, 0}, {2099, 12, 32, 0, 0, 0, 0}, {2100, 1, 1, 0, 0, 0, 0}};
  for (const date_kfx_t& b : bad) {
    date_kfx_t d = b;
    // A refusal must leave the output time alone as well as the date.
    timespec t{123, 4};
    EXPECT_EQ(conv_date_to_time(&d, &t), 0) << fields(b);
    EXPECT_EQ(fields(d), fields(b));
    EXPECT_EQ(t.tv_sec, 123);
  }
  EXPECT_EQ(conv_date_to_time(nullptr, nullptr), 0);
  EXPECT_EQ(log_count("conv_date_to_time(): invalid parameter date_kfx->MONTH: 00"), 1);
  EXPECT_EQ(log_count("conv_date_to_time(): Year: 2023, month: 00, day: 01, hour: 00, min.: 00, sec.: 00, ms: 000"), 1);
  // One refusal writes two lines, the reason and the whole date. A total of two leaves no room for
  // lines from the other dates or the null pointers.
  EXPECT_EQ(log_count("conv_date_to_time()"), 2);
}

TEST(ClockDifftime, NegativeDifferencesClampToZeroWithANote) {
  struct Case {
    timespec a, b, want;
    bool note;
  };
  // The second time is subtracted from the first. Equal times give zero without a note, while one
  // nanosecond less is clamped and noted. The last case borrows: 100 - 200 nanoseconds become
  // 999999900 and the two seconds become one.
  const Case cases[] = {{{5, 100}, {5, 100}, {0, 0}, false},
                        {{5, 99}, {5, 100}, {0, 0}, true},
                        {{4, 999999999}, {5, 0}, {0, 0}, true},
                        {{5, 100}, {3, 200}, {1, 999999900}, false}};
  for (const Case& c : cases) {
    // The 77s prove that a clamped zero is really written.
    timespec out{77, 77};
    testing::internal::CaptureStdout();
    clock_difftime(&c.a, &c.b, &out);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.tv_sec, c.want.tv_sec);
    EXPECT_EQ(out.tv_nsec, c.want.tv_nsec);
    EXPECT_EQ(printed, c.note ? "clock_difftime() calculated negative time \n" : "");
  }
}

TEST(Rtc, WritingTheClockSetsTheProcessWallClock) {
  timespec before{};
  ASSERT_EQ(plat_clock_gettime(CLOCK_REALTIME, &before), 0);
  EXPECT_EQ(rtc_writeAndSetSystemTime({2024, 5, 6, 7, 8, 9, 10}), 1);
  timespec now{};
  ASSERT_EQ(plat_clock_gettime(CLOCK_REALTIME, &now), 0);
  // timegm reads its tuple as UTC, so the date given to the clock is expected to be UTC too.
  std::vector<std::string> want =
      python_lines("import calendar\nprint(calendar.timegm((2024, 5, 6, 7, 8, 9, 0, 0, 0)))\n");
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(std::to_string(now.tv_sec), want[0]);
  EXPECT_EQ(now.tv_nsec / 1000000, 10);

  // With this kernel call set to fail once, the write has to report 0 instead of success.
  kernel_fail_call(KFX_SYSCALL(61, 1), 1);
  EXPECT_EQ(rtc_writeAndSetSystemTime({2030, 1, 1, 0, 0, 0, 0}), 0);
  // Unlike conv_date_to_time, which would carry month 13 into January 2025, this path takes no
  // carries.
  EXPECT_EQ(rtc_writeAndSetSystemTime({2024, 13, 1, 0, 0, 0, 0}), 0); // the clock refuses a month 13
  ASSERT_EQ(plat_clock_gettime(CLOCK_REALTIME, &now), 0);
  // Both refused dates lie months or years ahead, so a difference below two seconds shows that
  // neither was applied.
  EXPECT_LT(now.tv_sec - std::stoll(want[0]), 2);
}

}  // namespace
