/*
 * Sets the core clock in two stages: early on it is taken as 4 MHz with SysTick counting silently,
 * and kelo_hal_clock_init later starts the oscillators and PLL1 and moves the core to 160 MHz.
 * SystemCoreClock is the shared record of the speed; it is assigned rather than measured, so it
 * must change together with the hardware. The full stage relies on the bus setup having run before
 * it.
 */
#include "kelo_hal_clock.h"

#include <mmio/cpu.h>
#include <mmio/mmio.h>

#include "kelo/check.h"
#include "kelo_hal_bus.h"
#include "stm32u5.h"

// The core clock; the system tick and the cycle-counter timer derive from it.
uint32_t SystemCoreClock = 4000000u;

namespace {

constexpr uint32_t kMsiHz = 4000000u;
constexpr uint32_t kCoreHz = 160000000u;

// The counter runs from LOAD down to 0, so the period is LOAD + 1 cycles: 159999 at 160 MHz and
// 3999 at 4 MHz both give 1 ms.
void systick_start(uint32_t core_hz, bool interrupt) {
    mmio_write32(SYSTICK_LOAD, core_hz / 1000u - 1u);
    mmio_write32(SYSTICK_VAL, 0);
    mmio_write32(SYSTICK_CTRL, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_ENABLE |
                                   (interrupt ? SYSTICK_CTRL_TICKINT : 0u));
}

// The fields hold the factor minus one: N 9 means times 10, while M 0 and P 0 mean divide by 1.
bool pll1_is_160mhz_from_hse(void) {
    uint32_t cfg = mmio_read32(RCC_PLL1CFGR);
    uint32_t div = mmio_read32(RCC_PLL1DIVR);
    return (cfg & RCC_PLL1CFGR_SRC_Msk) == RCC_PLL1CFGR_SRC_HSE &&
           (cfg & RCC_PLL1CFGR_M_Msk) == 0 && (div & RCC_PLL1DIVR_N_Msk) == 9 &&
           (div & RCC_PLL1DIVR_P_Msk) == 0;
}

}  // namespace

extern "C" {

void kelo_hal_clock_init_early(void) {
    SystemCoreClock = kMsiHz;
    systick_start(kMsiHz, false);
}

void kelo_hal_clock_deinit_early(void) {
    mmio_write32(SYSTICK_CTRL, 0);
}

void kelo_hal_clock_init(void) {
    // Keeps the tick quiet while the clock changes; systick_start turns it on again at the end
    // with the new reload value.
    mmio_clear_bits32(SYSTICK_CTRL, SYSTICK_CTRL_TICKINT);
    kelo_hal_bus_enable(KeloHalBusSYSCFG);
    mmio_set_bits32(PWR_SVMCR, PWR_SVMCR_IO2SV);

    // Wait states and core voltage have to be raised before the clock, or flash reads would fail
    // at the higher speed. Both are polled until they take effect.
    mmio_modify32(FLASH_ACR, FLASH_ACR_LATENCY_Msk, 4u);
    while ((mmio_read32(FLASH_ACR) & FLASH_ACR_LATENCY_Msk) != 4u) {
    }
    mmio_modify32(PWR_VOSR, PWR_VOSR_VOS_Msk, PWR_VOSR_VOS_RANGE1);
    while (!(mmio_read32(PWR_VOSR) & PWR_VOSR_VOSRDY)) {
    }

    mmio_set_bits32(RCC_CR, RCC_CR_HSEON);
    while (!(mmio_read32(RCC_CR) & RCC_CR_HSERDY)) {
    }

    // The backup domain is write-protected after reset, so the LSE settings below would be ignored
    // without this.
    mmio_set_bits32(PWR_DBPR, PWR_DBPR_DBP);
    mmio_clear_bits32(RCC_BDCR, RCC_BDCR_LSEDRV_Msk);
    mmio_set_bits32(RCC_BDCR, RCC_BDCR_LSEON | RCC_BDCR_LSESYSEN);
    while (!(mmio_read32(RCC_BDCR) & RCC_BDCR_LSERDY)) {
    }
    while (!(mmio_read32(RCC_BDCR) & RCC_BDCR_LSESYSRDY)) {
    }

    // 16 MHz / M 1 x N 10 / P 1 = R 1 = 160 MHz.
    mmio_write32(RCC_PLL1CFGR,
                 RCC_PLL1CFGR_SRC_HSE | RCC_PLL1CFGR_RGE_8_16 | (0u << RCC_PLL1CFGR_M_Pos));
    // pll1_is_160mhz_from_hse compares against these values, so the two must change together.
    mmio_write32(RCC_PLL1DIVR, (10u - 1u) | ((1u - 1u) << RCC_PLL1DIVR_P_Pos) |
                                   ((1u - 1u) << RCC_PLL1DIVR_R_Pos) | ((2u - 1u) << 16));
    mmio_set_bits32(RCC_PLL1CFGR, RCC_PLL1CFGR_PEN | RCC_PLL1CFGR_REN);
    mmio_set_bits32(RCC_CR, RCC_CR_PLL1ON);
    while (!(mmio_read32(RCC_CR) & RCC_CR_PLL1RDY)) {
    }

    // Through AHB / 2 first: a direct step from 4 to 160 MHz overshoots the supply.
    mmio_modify32(RCC_CFGR2, RCC_CFGR2_HPRE_Msk, RCC_CFGR2_HPRE_DIV2);
    mmio_modify32(RCC_CFGR1, RCC_CFGR1_SW_Msk, RCC_CFGR1_SW_PLL1);
    while (((mmio_read32(RCC_CFGR1) >> RCC_CFGR1_SWS_Pos) & 3u) != RCC_CFGR1_SW_PLL1) {
    }
    // At 80 MHz, 80 nops last at least 1 us, which lets the supply settle before the full step.
    for (uint32_t i = 0; i < 80u; i++) {
        cpu_nop();
    }
    mmio_modify32(RCC_CFGR2, RCC_CFGR2_HPRE_Msk | RCC_CFGR2_PPRE1_Msk | RCC_CFGR2_PPRE2_Msk, 0);
    mmio_modify32(RCC_CFGR3, RCC_CFGR3_PPRE3_Msk, 0);

    // A cycle timer taken before this point keeps its count for 4 MHz and would run out 40 times
    // too early at 160 MHz.
    SystemCoreClock = kCoreHz;
    systick_start(kCoreHz, true);
}

// Reports a frequency only for the one PLL1 setup used here. A known peripheral on another source
// leaves the switch and crashes just like an unknown one.
uint32_t kelo_hal_clock_get_freq(KeloHalClockHw hw) {
    uint32_t ccipr2 = mmio_read32(RCC_CCIPR2);
    switch (hw) {
        case KeloHalClockHwSdMmc12:
            if ((ccipr2 & RCC_CCIPR2_SDMMCSEL) && pll1_is_160mhz_from_hse())
                return kCoreHz;
            break;
        case KeloHalClockHwSAI1:
            if ((ccipr2 & RCC_CCIPR2_SAI1SEL_Msk) == RCC_CCIPR2_SAI1SEL_PLL1P &&
                pll1_is_160mhz_from_hse())
                return kCoreHz;
            break;
    }
    kelo_crash("Unknown hardware");
}

uint32_t kelo_hal_clock_get_core_freq(void) {
    return SystemCoreClock;
}

}  // extern "C"
