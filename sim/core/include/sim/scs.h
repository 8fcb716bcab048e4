// Test- and model-side control of the core's own blocks (System Control Space
// at 0xE000E000 and the DWT at 0xE0001000): the debugger, the core clock and
// the fault exceptions. The registers themselves are reached through mmio.
#pragma once

#include <cstdint>

#include "sim/time.h"

namespace sim {

// Models an attached debugger: DHCSR.C_DEBUGEN reads as set, and a
// breakpoint instruction stops the run (outcome Crashed, detail
// "breakpoint") instead of raising a HardFault.
void set_debugger_attached(bool attached);
bool debugger_attached();

// The processor clock that SysTick (processor source; the external source is
// a eighth of it) and the DWT cycle counter count at. 4 MHz after reset; the
// clock model sets it when the system clock changes.
void set_core_clock_hz(uint64_t hz);
uint64_t core_clock_hz();

// The MPU as the firmware programmed it (8 regions), for tests of the
// protection set-up. The simulation cannot enforce it: firmware memory is
// host memory.
struct MpuRegion {
    uint32_t rbar = 0;
    uint32_t rlar = 0;
    uint32_t mair0 = 0;
    uint32_t mair1 = 0;
};
uint32_t mpu_ctrl();
MpuRegion mpu_region(int n);

// Sets fault status bits (CFSR, or-ed in) and the fault address registers,
// as the core does before it raises a fault.
void set_fault_status(uint32_t cfsr, uint32_t mmfar, uint32_t bfar);

// Pends NMI (2), HardFault (3), MemManage (4), BusFault (5) or UsageFault
// (6) and takes it at once when the caller runs simulated code. A disabled
// configurable fault escalates to HardFault (HFSR.FORCED). Any other number
// ends the run as a fault.
void raise_exception(int n);

// What the core does when a thread of an image built for the hardware FPU
// starts: with CP10 or CP11 closed in CPACR its first floating-point
// instruction (a `vpush` in the prologue will do) takes UsageFault with
// UFSR.NOCP. The host runs those instructions regardless, so this raises the
// fault at the thread's start instead. Nothing happens while both are open.
void check_fpu_access();

// Interrupt-line state as the controller holds it (for model tests).
bool irq_pending(int irqn);
bool irq_enabled(int irqn);

// Kernel port side of SysTick. Wraps counted since the last call (normally
// 1 in the tick handler; more after ticks were held back or masked).
uint64_t systick_take_wraps();
// Holds the tick interrupt back until the `wraps`-th wrap after the last
// taken one (UINT64_MAX: until released); 0 releases it. The counter keeps
// counting, so the wraps slept through are taken afterwards.
void systick_hold_wraps(uint64_t wraps);
// Time between two wraps; 0 while SysTick is stopped.
Nanoseconds systick_period();

}  // namespace sim
