// Real-time clock on the 32.768 kHz crystal.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELO_HAL_RTC_MAGIC 4337u

typedef struct {
    uint16_t year;    // 2000-2099
    uint8_t month;    // 1-12
    uint8_t day;      // 1-31
    uint8_t weekday;  // 1 Monday - 7 Sunday
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} KeloHalRtcDateTime;

// LSE as RTC clock (backup-domain reset on a change), RTC and its APB clock on.
void kelo_hal_rtc_init_early(void);
void kelo_hal_rtc_deinit_early(void);

// Prescalers for 1 Hz; on first power-on (backup register 0 not 4337) sets
// 2025-01-01 00:00:00 Wednesday. Logs "Init OK" (tag "KeloHalRtc").
void kelo_hal_rtc_init(void);

void kelo_hal_rtc_get_datetime(KeloHalRtcDateTime* datetime);
void kelo_hal_rtc_set_datetime(const KeloHalRtcDateTime* datetime);

#ifdef __cplusplus
}
#endif
