/*
 * Checks the calendar helpers against fixed leap-year cases and against the C library's UTC
 * conversion. stamp() and reference() take the same calendar fields, so a mismatch points at the
 * conversion and not at the test data.
 */
#include "datetime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

uint32_t stamp(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
               uint8_t second = 0) {
    DateTime dt{hour, minute, second, day, month, year, 0};
    return datetime_datetime_to_timestamp(&dt);
}

// The C library's UTC conversion is the independent reference.
uint32_t reference(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so February 2024 becomes 124 and 1.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<uint32_t>(timegm(&tm));
}

TEST(Datetime, LeapYears) {
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_TRUE(datetime_is_leap_year(2024));
    EXPECT_FALSE(datetime_is_leap_year(1900));
    EXPECT_FALSE(datetime_is_leap_year(2023));
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
    EXPECT_EQ(datetime_get_days_per_month(false, 13), 0);
}

TEST(Datetime, TimestampsMatchTheCLibrary) {
    EXPECT_EQ(stamp(1970, 1, 1), 0u);
    struct Case {
        int y, mo, d, h, mi, s;
    };
    // 2100 divides by 100 but not by 400, so its March date exposes a wrongly added leap day. The
    // 2106 case is 4294967295, the largest value the 32-bit result can hold.
    for (Case c :
         {Case{2024, 2, 28, 23, 59, 59}, Case{2024, 3, 1, 0, 0, 0}, Case{2023, 3, 1, 0, 0, 0},
          Case{2000, 12, 31, 12, 30, 15}, Case{2100, 3, 1, 0, 0, 0}, Case{2106, 2, 7, 6, 28, 15}}) {
        EXPECT_EQ(stamp(c.y, c.mo, c.d, c.h, c.mi, c.s), reference(c.y, c.mo, c.d, c.h, c.mi, c.s))
            << c.y << "-" << c.mo << "-" << c.d;
    }
    // The leap day itself lies between the last day of February and March 1st.
    EXPECT_EQ(stamp(2024, 3, 1) - stamp(2024, 2, 28), 2u * 86400u);
}

}  // namespace
