// Host port of the processor intrinsics: implemented by the simulated CPU.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void cpu_disable_irq(void);
void cpu_enable_irq(void);
uint32_t cpu_get_primask(void);
void cpu_set_primask(uint32_t v);
uint32_t cpu_get_basepri(void);
void cpu_set_basepri(uint32_t v);
// Active exception number; 0 in thread mode.
uint32_t cpu_get_ipsr(void);
// Lets device time run to the next event and takes pending interrupts.
void cpu_wfi(void);
// Stops the run as a debugger would see it; only reached with a debugger attached.
void cpu_bkpt(void);
void cpu_dsb(void);
void cpu_isb(void);
void cpu_nop(void);
// Interrupts masked, waiting for ever: ends the simulated run with the outcome
// "crashed".
__attribute__((noreturn)) void cpu_halt(void);

#ifdef __cplusplus
}
#endif
