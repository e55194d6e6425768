// Calendar of the logger: seconds since 1970 to and from a date record, years 1970..2099.
#pragma once

#include <cstdint>
#include <ctime>

struct date_kfx_t {
  uint16_t YEAR;
  uint16_t MONTH; // 1..12
  uint16_t DAY;   // 1..31
  uint16_t HOUR;
  uint16_t MINUTE;
  uint16_t SECOND;
  uint16_t MILLISECOND;
};
static_assert(sizeof(date_kfx_t) == 14);

constexpr int CALENDAR_FIRST_YEAR = 1970;
constexpr int CALENDAR_LAST_YEAR = 2099;
constexpr int64_t CALENDAR_MAX_SECONDS = 4102444800; // 2100-01-01 00:00:00, the last convertible second

// check_if_leap_year → 1 for a leap year of the Gregorian calendar, else 0.
int check_if_leap_year(int year);
// conv_time_to_date → 1, or 0 for an absent argument or a time outside 0..2100-01-01 (logged).
[[nodiscard]] int conv_time_to_date(const timespec* os_time, date_kfx_t* date_kfx);
// conv_date_to_time → 1 with the date normalised in place, or 0 for a bad date (the first
// refusal in the life of the process is logged; the date is left as it was).
[[nodiscard]] int conv_date_to_time(date_kfx_t* date_kfx, timespec* os_time);
