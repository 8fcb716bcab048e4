// System clock: 4 MHz MSI before the kernel, 160 MHz from HSE through PLL1 after.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeloHalClockHwSdMmc12 = 0,
    KeloHalClockHwSAI1 = 1,
} KeloHalClockHw;

// MSI at 4 MHz, system tick at 1 ms without its interrupt.
void kelo_hal_clock_init_early(void);
void kelo_hal_clock_deinit_early(void);

// HSE 16 MHz and LSE started, PLL1 locked at 160 MHz, system clock switched,
// tick reprogrammed for 1 ms. The oscillator, PLL, voltage and latency waits
// have no time limit (a board without them cannot run at all).
void kelo_hal_clock_init(void);

// Kernel clock of `hw` in Hz: 160000000 when its selector is PLL1 P and PLL1 is
// HSE-fed with M=1, N=10, P=1. Any other configuration or id: fatal "Unknown
// hardware".
uint32_t kelo_hal_clock_get_freq(KeloHalClockHw hw);

// The core clock in Hz (SystemCoreClock): 4000000 after reset, 160000000 after
// `kelo_hal_clock_init`.
uint32_t kelo_hal_clock_get_core_freq(void);

#ifdef __cplusplus
}
#endif
