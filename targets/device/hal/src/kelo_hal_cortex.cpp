#include "kelo_hal_cortex.h"

#include <mmio/cpu.h>
#include <mmio/mmio.h>

#include "kelo/check.h"
#include "kelo_hal_clock.h"
#include "stm32u5.h"

extern "C" {

void kelo_hal_cortex_init_early(void) {
    mmio_set_bits32(SCS_DEMCR, SCS_DEMCR_TRCENA | SCS_DEMCR_MON_EN);
    mmio_write32(DWT_CYCCNT, 0);
    mmio_set_bits32(DWT_CTRL, DWT_CTRL_CYCCNTENA);
    mmio_set_bits32(FLASH_ACR, FLASH_ACR_PRFTEN);
    // Direct-mapped (WAYSEL clear) suits code that runs from RAM and rarely from flash.
    mmio_clear_bits32(ICACHE_CR, ICACHE_CR_WAYSEL);
    mmio_set_bits32(ICACHE_CR, ICACHE_CR_EN);
}

static uint32_t cycles_for(uint32_t microseconds) {
    uint32_t cycles_per_us = kelo_hal_clock_get_core_freq() / 1000000u;
    // Guards the product against overflow: at 160 MHz the longest timeout is 26,843,545 us, about
    // 26.8 s.
    kelo_check(microseconds <= 0xFFFFFFFFu / cycles_per_us);
    return microseconds * cycles_per_us;
}

KeloHalCortexTimer kelo_hal_cortex_timer_get(uint32_t timeout_us) {
    KeloHalCortexTimer timer;
    timer.value = cycles_for(timeout_us);
    // Read after the conversion, so the time spent there does not shorten the timeout.
    timer.start = mmio_read32(DWT_CYCCNT);
    return timer;
}

bool kelo_hal_cortex_timer_is_expired(KeloHalCortexTimer timer) {
    // The unsigned difference survives a wrap: start 0xFFFFFFF0 and now 0x10 give 32 cycles. The
    // timer has to be polled before the counter completes a full lap, or the elapsed time starts
    // from 0 again.
    return (uint32_t)(mmio_read32(DWT_CYCCNT) - timer.start) >= timer.value;
}

void kelo_hal_cortex_delay_us(uint32_t microseconds) {
    KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(microseconds);
    while (!kelo_hal_cortex_timer_is_expired(timer)) {
    }
}

void kelo_hal_cortex_system_reset(void) {
    cpu_dsb();
    uint32_t prigroup = mmio_read32(SCS_AIRCR) & SCS_AIRCR_PRIGROUP_Msk;
    mmio_write32(SCS_AIRCR, SCS_AIRCR_VECTKEY | prigroup | SCS_AIRCR_SYSRESETREQ);
    cpu_dsb();
    for (;;) {
        cpu_nop();
    }
}

void kelo_hal_cortex_jump(KeloHalCortexJumpType type) {
    uint32_t address;
    switch (type) {
        case KeloHalCortexJumpDFU:
            address = 0x0BF90000u;
            break;
        case KeloHalCortexJumpSRAM:
            address = 0x20000000u;
            break;
        case KeloHalCortexJumpFlash:
            address = 0x08000000u;
            break;
        default:
            kelo_crash("Invalid parameter");
    }
    cpu_disable_irq();
    mmio_write32(SYSTICK_CTRL, 0);
    for (uint32_t i = 0; i < 5; i++) {
        mmio_write32(NVIC_ICER0 + 4 * i, 0xFFFFFFFFu);
        mmio_write32(NVIC_ICPR0 + 4 * i, 0xFFFFFFFFu);
    }
    mmio_clear_bits32(PWR_UCPDR, PWR_UCPDR_UCPD_DBDIS);
    mmio_clear_bits32(ICACHE_CR, ICACHE_CR_EN);
    mmio_write32(SCS_VTOR, address);
    cpu_set_basepri(0);
#if defined(__arm__)
    uint32_t sp = mmio_read32(address);
    uint32_t pc = mmio_read32(address + 4);
    __asm volatile(
        "msr control, %0\n"
        "isb\n"
        "msr msp, %1\n"
        "bx %2\n" ::"r"(0),
        "r"(sp), "r"(pc)
        : "memory");
#endif
    // Only reached when the target did not take over (always on the host: the
    // simulated board has no second image to run).
    kelo_crash("Jump failed");
}

}  // extern "C"
