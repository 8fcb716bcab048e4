// Device port of the processor intrinsics (Cortex-M33).
#pragma once

#include <stdint.h>

// Wraps single processor instructions as inline functions. Those that mask, unmask, wait or
// synchronise carry a memory clobber, so the compiler does not move memory accesses across them;
// the register reads and the nop have none.
static inline void cpu_disable_irq(void) {
    __asm volatile("cpsid i" ::: "memory");
}
static inline void cpu_enable_irq(void) {
    __asm volatile("cpsie i" ::: "memory");
}

// Saved before cpu_disable_irq and handed back to cpu_set_primask, this keeps interrupts masked
// for a caller that had them masked already; cpu_enable_irq would unmask them.
static inline uint32_t cpu_get_primask(void) {
    uint32_t v;
    __asm volatile("mrs %0, primask" : "=r"(v));
    return v;
}

static inline void cpu_set_primask(uint32_t v) {
    __asm volatile("msr primask, %0" ::"r"(v) : "memory");
}

static inline uint32_t cpu_get_basepri(void) {
    uint32_t v;
    __asm volatile("mrs %0, basepri" : "=r"(v));
    return v;
}

static inline void cpu_set_basepri(uint32_t v) {
    __asm volatile("msr basepri, %0" ::"r"(v) : "memory");
}

// Active exception number; 0 in thread mode.
static inline uint32_t cpu_get_ipsr(void) {
    uint32_t v;
    __asm volatile("mrs %0, ipsr" : "=r"(v));
    return v;
}

static inline void cpu_wfi(void) {
    __asm volatile("wfi" ::: "memory");
}
static inline void cpu_bkpt(void) {
    __asm volatile("bkpt 0" ::: "memory");
}
static inline void cpu_dsb(void) {
    __asm volatile("dsb 0xF" ::: "memory");
}
static inline void cpu_isb(void) {
    __asm volatile("isb 0xF" ::: "memory");
}
static inline void cpu_nop(void) {
    __asm volatile("nop");
}

// Interrupts masked, waiting for ever: the end of a crash.
__attribute__((noreturn)) static inline void cpu_halt(void) {
    cpu_disable_irq();
    // An interrupt that becomes pending ends wfi even while masked, so the wait has to be
    // repeated.
    for (;;) {
        cpu_wfi();
    }
}
