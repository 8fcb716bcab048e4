// Kernel queries and delays.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

// True in interrupt context; in a thread, true when interrupts are masked and
// the scheduler has been started.
bool kelo_kernel_is_irq_or_masked(void);
// True when the scheduler runs (not before start, not while suspended).
bool kelo_kernel_is_running(void);
// Tick count (1 tick = 1 ms); interrupt-safe.
uint32_t kelo_get_tick(void);
uint32_t kelo_ms_to_ticks(uint32_t milliseconds);
// Fatal from interrupts, masked code and the idle task; 0 yields.
void kelo_delay_tick(uint32_t ticks);
// In a running thread: delays value + 1 ticks (so that at least the full time
// passes), 0 yields. Elsewhere spins on the cycle counter.
void kelo_delay_ms(uint32_t milliseconds);
// Spins on the cycle counter; beyond one wrap of the counter is fatal.
void kelo_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
