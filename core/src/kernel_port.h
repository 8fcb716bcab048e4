// The runtime's view of the kernel and the processor, in one place.
#pragma once

#include <FreeRTOS.h>
#include <task.h>

#include "mmio/cpu.h"

static inline bool kelo_port_in_isr() {
    return cpu_get_ipsr() != 0;
}
static inline bool kelo_port_masked() {
    return cpu_get_primask() != 0;
}
static inline bool kelo_port_scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}
static inline bool kelo_port_scheduler_suspended() {
    return xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED;
}

// Requests a context switch on return from the interrupt when one was woken.
static inline void kelo_port_yield_from_isr(BaseType_t woken) {
    portYIELD_FROM_ISR(woken);
}
