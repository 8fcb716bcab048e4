#include "kelo_hal_rtc.h"

#include <mmio/mmio.h>

#include "kelo/log.h"
#include "stm32u5.h"

namespace {

// One decimal digit per four bits, for values up to 99: 47 becomes 0x47.
uint32_t to_bcd(uint32_t v) {
    return ((v / 10u) << 4) | (v % 10u);
}

uint32_t from_bcd(uint32_t v) {
    return ((v >> 4) & 0xFu) * 10u + (v & 0xFu);
}

void start_clock_and_switch(void) {
    bool pwr_was_on = mmio_read32(RCC_AHB3ENR) & RCC_AHB3ENR_PWREN;
    if (!pwr_was_on)
        mmio_set_bits32(RCC_AHB3ENR, RCC_AHB3ENR_PWREN);
    mmio_set_bits32(PWR_DBPR, PWR_DBPR_DBP);
    while (!(mmio_read32(PWR_DBPR) & PWR_DBPR_DBP)) {
    }
    mmio_set_bits32(RCC_BDCR, RCC_BDCR_BDRST);
    mmio_clear_bits32(RCC_BDCR, RCC_BDCR_BDRST);
    mmio_clear_bits32(RCC_BDCR, RCC_BDCR_LSEDRV_Msk);
    mmio_set_bits32(RCC_BDCR, RCC_BDCR_LSEON);
    while (!(mmio_read32(RCC_BDCR) & RCC_BDCR_LSERDY)) {
    }
    mmio_modify32(RCC_BDCR, RCC_BDCR_RTCSEL_Msk, RCC_BDCR_RTCSEL_LSE);
    if (!pwr_was_on)
        mmio_clear_bits32(RCC_AHB3ENR, RCC_AHB3ENR_PWREN);
}

void write_unprotect(void) {
    // These two writes in this order unlock the RTC registers; another value locks them again.
    mmio_write32(RTC_WPR, 0xCAu);
    mmio_write32(RTC_WPR, 0x53u);
}

void write_protect(void) {
    mmio_write32(RTC_WPR, 0xFFu);
}

}  // namespace

extern "C" {

void kelo_hal_rtc_init_early(void) {
    if ((mmio_read32(RCC_BDCR) & RCC_BDCR_RTCSEL_Msk) != RCC_BDCR_RTCSEL_LSE) {
        start_clock_and_switch();
    }
    mmio_set_bits32(RCC_BDCR, RCC_BDCR_RTCEN);
    mmio_set_bits32(RCC_APB3ENR, RCC_APB3ENR_RTCAPBEN);
    mmio_set_bits32(RCC_APB3SMENR, RCC_APB3ENR_RTCAPBEN);
}

void kelo_hal_rtc_deinit_early(void) {
    mmio_clear_bits32(RCC_APB3ENR, RCC_APB3ENR_RTCAPBEN);
}

void kelo_hal_rtc_init(void) {
    write_unprotect();
    mmio_set_bits32(RTC_ICSR, RTC_ICSR_INIT);
    while (!(mmio_read32(RTC_ICSR) & RTC_ICSR_INITF)) {
    }
    mmio_write32(RTC_PRER, (127u << 16) | 255u);
    mmio_clear_bits32(RTC_ICSR, RTC_ICSR_INIT);
    write_protect();

    mmio_clear_bits32(TAMP_PRIVCFGR, (1u << 29) | (1u << 30));
    mmio_clear_bits32(TAMP_SECCFGR, 0x00FF00FFu);
    mmio_clear_bits32(RTC_PRIVCFGR, 0x0000E00Fu);

    if (mmio_read32(TAMP_BKP0R) != KELO_HAL_RTC_MAGIC) {
        mmio_write32(TAMP_BKP0R, KELO_HAL_RTC_MAGIC);
        KeloHalRtcDateTime first = {2025, 1, 1, 3, 0, 0, 0};
        kelo_hal_rtc_set_datetime(&first);
    }
    kelo_log_print_format(KeloLogLevelInfo, "KeloHalRtc", "Init OK");
}

void kelo_hal_rtc_get_datetime(KeloHalRtcDateTime* datetime) {
    // Reading the time holds the date register until it is read too, so this order keeps both from
    // the same moment around midnight.
    uint32_t tr = mmio_read32(RTC_TR);
    uint32_t dr = mmio_read32(RTC_DR);
    datetime->year = (uint16_t)(2000u + from_bcd((dr >> 16) & 0xFFu));
    datetime->weekday = (uint8_t)((dr >> 13) & 0x7u);
    datetime->month = (uint8_t)from_bcd((dr >> 8) & 0x1Fu);
    datetime->day = (uint8_t)from_bcd(dr & 0x3Fu);
    datetime->hour = (uint8_t)from_bcd((tr >> 16) & 0x3Fu);
    datetime->minute = (uint8_t)from_bcd((tr >> 8) & 0x7Fu);
    datetime->second = (uint8_t)from_bcd(tr & 0x7Fu);
}

void kelo_hal_rtc_set_datetime(const KeloHalRtcDateTime* datetime) {
    write_unprotect();
    mmio_set_bits32(RTC_ICSR, RTC_ICSR_INIT);
    while (!(mmio_read32(RTC_ICSR) & RTC_ICSR_INITF)) {
    }
    mmio_write32(RTC_TR, (to_bcd(datetime->hour) << 16) | (to_bcd(datetime->minute) << 8) |
                             to_bcd(datetime->second));
    mmio_write32(RTC_DR, (to_bcd(datetime->year % 100u) << 16) |
                             ((uint32_t)datetime->weekday << 13) | (to_bcd(datetime->month) << 8) |
                             to_bcd(datetime->day));
    mmio_clear_bits32(RTC_ICSR, RTC_ICSR_INIT);
    write_protect();
}

}  // extern "C"
