// Calendar conversions over tables of the first second of each year and of each month.
#include "calendar.h"

#include <atomic>

#include "syslog.h"

namespace {
constexpr syslog_priority_t PRIO_ERROR = 147;
constexpr int64_t DAY_S = 86400;
// 131 entries, for 1970 to 2100: the last convertible second already belongs to 2100 and needs a
// year of its own.
constexpr int YEARS = CALENDAR_LAST_YEAR + 1 - CALENDAR_FIRST_YEAR + 1; // through 2100 for the last second

// The century rule matters at the end of the range: 2000 is a leap year, 2100 is not.
constexpr bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr int MONTH_DAYS[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

struct Tables {
  int64_t year_start[YEARS + 1];    // first second of 1970 + i; one more as the end
  int64_t month_start[2][13];       // seconds before month m + 1 of a normal and a leap year
};
// Evaluated at compile time, so the tables are constants and the assertions below can check them.
constexpr Tables make_tables() {
  Tables t{};
  int64_t s = 0;
  for (int i = 0; i <= YEARS; i++) {
    t.year_start[i] = s;
    s += (leap(CALENDAR_FIRST_YEAR + i) ? 366 : 365) * DAY_S;
  }
  // Entry 0 of each row stays 0 from the initialisation, and each further entry adds one month:
  // March of a leap year starts at (31 + 29) * 86400 = 5184000.
  for (int l = 0; l < 2; l++)
    for (int m = 0; m < 12; m++) t.month_start[l][m + 1] = t.month_start[l][m] + MONTH_DAYS[l][m] * DAY_S;
  return t;
}
constexpr Tables T = make_tables();
static_assert(T.year_start[2100 - CALENDAR_FIRST_YEAR] == CALENDAR_MAX_SECONDS);
static_assert(T.year_start[2000 - CALENDAR_FIRST_YEAR] == 946684800);
static_assert(T.month_start[1][12] == 366 * DAY_S);

// Only the first refused date of the process is logged: dates from other units can repeat a fault.
std::atomic<bool> g_date_refusal_logged{false};
// The exchange is atomic, so exactly one caller gets true even when several tasks refuse a date at
// once.
bool first_date_refusal() { return !g_date_refusal_logged.exchange(true); }

void log_date_as_passed(const date_kfx_t& d) {
  syslogx(PRIO_ERROR, "conv_date_to_time(): Year: %.4d, month: %.2d, day: %.2d, hour: %.2d, min.: %.2d, sec.: %.2d, ms: %.3d",
          d.YEAR, d.MONTH, d.DAY, d.HOUR, d.MINUTE, d.SECOND, d.MILLISECOND);
}
}  // namespace

int check_if_leap_year(int year) { return leap(year) ? 1 : 0; }

int conv_time_to_date(const timespec* os_time, date_kfx_t* date_kfx) {
  if (!os_time || !date_kfx) {
    SYSLOGX_LIMITED(PRIO_ERROR, "conv_time_to_date(): invalid parameter (NULL-)pointer");
    return 0;
  }
  int64_t s = os_time->tv_sec;
  long ns = os_time->tv_nsec;
  // The upper limit itself is accepted and gives 2100-01-01 00:00:00.
  if (s < 0 || s > CALENDAR_MAX_SECONDS || ns < 0 || ns >= 1000000000L) {
    SYSLOGX_LIMITED(PRIO_ERROR, "conv_time_to_date(): invalid parameter os_time->tv_sec: %.2lld or os_time->tv_nsec: %ld",
                    static_cast<long long>(s), ns);
    return 0;
  }
  // Finds the last year that starts at or before s. For 951782400 that is 2000, which leaves
  // 5097600 seconds.
  int y = 0;
  while (y + 1 < YEARS && T.year_start[y + 1] <= s) y++;
  s -= T.year_start[y];
  int l = leap(CALENDAR_FIRST_YEAR + y) ? 1 : 0;
  // In that example February starts at 2678400 and March at 5184000, so m is 1 and 2419200 seconds
  // remain: 28 full days, hence day 29.
  int m = 0;
  while (m + 1 < 12 && T.month_start[l][m + 1] <= s) m++;
  s -= T.month_start[l][m];
  date_kfx->YEAR = static_cast<uint16_t>(CALENDAR_FIRST_YEAR + y);
  date_kfx->MONTH = static_cast<uint16_t>(m + 1);
  date_kfx->DAY = static_cast<uint16_t>(s / DAY_S + 1);
  date_kfx->HOUR = static_cast<uint16_t>(s % DAY_S / 3600);
  date_kfx->MINUTE = static_cast<uint16_t>(s % 3600 / 60);
  date_kfx->SECOND = static_cast<uint16_t>(s % 60);
  // Cut, not rounded, so 999999999 ns gives 999 ms and never carries into the second.
  date_kfx->MILLISECOND = static_cast<uint16_t>(ns / 1000000);
  return 1;
}

// Both results are written only after the last check, so a refusal leaves both arguments
// untouched.
int conv_date_to_time(date_kfx_t* date_kfx, timespec* os_time) {
  if (!date_kfx || !os_time) {
    if (first_date_refusal()) syslogx(PRIO_ERROR, "conv_date_to_time(): invalid parameter (NULL-)pointer");
    return 0;
  }
  // Kept so that a refusal logs the fields as passed, not as carried.
  const date_kfx_t in = *date_kfx;
  // Carries in 32 bits: fields of up to 65535 each cannot overflow on the way.
  uint32_t ms = in.MILLISECOND, sec = in.SECOND, min = in.MINUTE, hour = in.HOUR, day = in.DAY, mon = in.MONTH,
           year = in.YEAR;
  // Carries run from the smallest unit up, each into a field not yet reduced: 23:59:59 with 1000
  // ms becomes 00:00:00 of the next day.
  sec += ms / 1000;
  ms %= 1000;
  min += sec / 60;
  sec %= 60;
  hour += min / 60;
  min %= 60;
  day += hour / 24;
  hour %= 24;

  if (day == 0) {
    if (first_date_refusal()) {
      syslogx(PRIO_ERROR, "conv_date_to_time(): invalid parameter date_kfx->DAY: %.2d", static_cast<int>(day));
      log_date_as_passed(in);
    }
    return 0;
  }
  // Month 0 names no month; months above 12 carry so that 24 is December of the next year.
  if (mon == 0) {
    if (first_date_refusal()) {
      syslogx(PRIO_ERROR, "conv_date_to_time(): invalid parameter date_kfx->MONTH: %.2d", static_cast<int>(mon));
      log_date_as_passed(in);
    }
    return 0;
  }
  // Counting months from 0 keeps December in its own year; 12 / 12 would already carry one year.
  year += (mon - 1) / 12;
  mon = (mon - 1) % 12 + 1;
  // Must precede the table lookup below, whose unsigned index would wrap for a year before 1970.
  if (year < static_cast<uint32_t>(CALENDAR_FIRST_YEAR)) {
    if (first_date_refusal()) {
      syslogx(PRIO_ERROR, "conv_date_to_time(): invalid parameter date_kfx->YEAR: %d, first possible year is: %d.",
              static_cast<int>(year), CALENDAR_FIRST_YEAR);
      log_date_as_passed(in);
    }
    return 0;
  }
  // Takes whole months off the day until it fits: 30 February 2023 becomes 2 March. The year test
  // ends the loop early when a large day count runs past 2099.
  for (;;) {
    uint32_t len = static_cast<uint32_t>(MONTH_DAYS[leap(static_cast<int>(year)) ? 1 : 0][mon - 1]);
    if (day <= len || year > static_cast<uint32_t>(CALENDAR_LAST_YEAR)) break;
    day -= len;
    if (++mon > 12) {
      mon = 1;
      year++;
    }
  }
  // Catches a year that was passed too large as well as one reached by carrying months or days.
  if (year > static_cast<uint32_t>(CALENDAR_LAST_YEAR)) {
    if (first_date_refusal()) {
      syslogx(PRIO_ERROR, "conv_date_to_time(): invalid parameter date_kfx->YEAR: %d, max. year is %d",
              static_cast<int>(year), CALENDAR_LAST_YEAR);
      log_date_as_passed(in);
    }
    return 0;
  }
  int l = leap(static_cast<int>(year)) ? 1 : 0;
  // DAY_S is 64 bits wide, so the day product and the sum are too.
  os_time->tv_sec = static_cast<time_t>(T.year_start[year - CALENDAR_FIRST_YEAR] + T.month_start[l][mon - 1] +
                                        (day - 1) * DAY_S + hour * 3600 + min * 60 + sec);
  os_time->tv_nsec = static_cast<long>(ms) * 1000000L;
  *date_kfx = date_kfx_t{static_cast<uint16_t>(year), static_cast<uint16_t>(mon), static_cast<uint16_t>(day),
                         static_cast<uint16_t>(hour), static_cast<uint16_t>(min), static_cast<uint16_t>(sec),
                         static_cast<uint16_t>(ms)};
  return 1;
}
