// Calendar helpers: leap years, month lengths and Unix timestamps without a
// time zone.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;     // 0..23
    uint8_t minute;   // 0..59
    uint8_t second;   // 0..59
    uint8_t day;      // 1..31
    uint8_t month;    // 1..12
    uint16_t year;    // full year, 1970 or later
    uint8_t weekday;  // not used by the conversions
} DateTime;

// True for Gregorian leap years (divisible by 4 and not by 100, or by 400).
bool datetime_is_leap_year(uint16_t year);

// Days of `month` (1..12) in a common or a leap year; 0 for any other month.
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

// Seconds from 1970-01-01 00:00:00 to `datetime`, with no time zone.
// `datetime` must not be null; months outside 1..12 count no month days.
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

#ifdef __cplusplus
}
#endif
