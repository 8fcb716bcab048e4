// Interrupt lines into the simulated interrupt controller (Cortex-M33 NVIC).
//
// `irqn` is the device interrupt number (0 = first vector after SysTick), as in
// the reference manual's vector table. Delivery follows the controller's
// enable, pending, priority, BASEPRI and PRIMASK state, checked at the
// preemption points of the simulated CPU.
#pragma once

#include <cstdint>

namespace sim {

// Level-sensitive line: pending while held high.
void irq_set_level(int irqn, bool high);

// Pulse: sets the pending bit once.
void irq_pulse(int irqn);

}  // namespace sim
