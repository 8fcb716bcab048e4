// Core services: cycle-counter timer, busy delays, system reset, jumps.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A time limit on the core's cycle counter (DWT CYCCNT).
typedef struct {
    uint32_t start;  // counter at start
    uint32_t value;  // limit in cycles
} KeloHalCortexTimer;

typedef enum {
    KeloHalCortexJumpDFU = 0,    // built-in boot-loader at 0x0BF90000
    KeloHalCortexJumpSRAM = 1,   // 0x20000000
    KeloHalCortexJumpFlash = 2,  // 0x08000000
} KeloHalCortexJumpType;

// Trace and debug monitor on, cycle counter enabled and cleared, flash prefetch,
// instruction cache direct-mapped and enabled.
void kelo_hal_cortex_init_early(void);

// A timer of `timeout_us`. The limit must stay below 2^32 cycles (26843545 µs at
// 160 MHz): beyond is a fatal check.
KeloHalCortexTimer kelo_hal_cortex_timer_get(uint32_t timeout_us);

// True once (counter - start) mod 2^32 >= value.
bool kelo_hal_cortex_timer_is_expired(KeloHalCortexTimer timer);

// Spins `microseconds` on the cycle counter (same bound as the timer).
void kelo_hal_cortex_delay_us(uint32_t microseconds);

// Armv8-M system reset request (AIRCR VECTKEY | SYSRESETREQ); never returns.
__attribute__((noreturn)) void kelo_hal_cortex_system_reset(void);

// Leaves the image for `type`'s vector table. Unknown type: fatal "Invalid
// parameter"; a jump that returns: fatal "Jump failed".
__attribute__((noreturn)) void kelo_hal_cortex_jump(KeloHalCortexJumpType type);

#ifdef __cplusplus
}
#endif
