/*
 * Turns a calendar date into seconds since 1970 by counting whole days first, years then months
 * then the day, and scaling to seconds once at the end. The leap-year test picks both the year
 * length and the row of the month table.
 */
#include "datetime.h"

#include <stddef.h>

static const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_is_leap_year(uint16_t year) {
    return ((year % 4u) == 0u && (year % 100u) != 0u) || (year % 400u) == 0u;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    if (month < 1u || month > 12u) {
        return 0;
    }
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1u];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    uint16_t leap_years = 0;
    uint16_t common_years = 0;
    for (uint16_t year = 1970; year < datetime->year; year++) {
        if (datetime_is_leap_year(year)) {
            leap_years++;
        } else {
            common_years++;
        }
    }
    /* 2024-03-01 has 13 leap and 41 common years before it, 19723 days; January and February then
       add 60 and day 1 adds none. */
    uint32_t days = (uint32_t)leap_years * 366u + (uint32_t)common_years * 365u;
    const bool leap = datetime_is_leap_year(datetime->year);
    for (uint8_t month = 1; month < datetime->month && month <= 12u; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    if (datetime->day > 0u) {
        days += datetime->day - 1u;
    }
    /* The unsigned 32-bit sum wraps after 2106-02-07 06:28:15. */
    return days * 86400u + (uint32_t)datetime->hour * 3600u + (uint32_t)datetime->minute * 60u +
           datetime->second;
}
