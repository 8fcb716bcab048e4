// The parts of the Cortex-M33 port that are the same on the chip and on the
// simulated CPU: they only touch BASEPRI, IPSR and the SCB.
#include "kernel.h"
#include "mmio/mmio.h"

namespace {

constexpr uintptr_t kIcsr = 0xE000ED04;
constexpr uint32_t kIcsrPendSvSet = 1u << 28;

}  // namespace

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t old = cpu_get_basepri();
    cpu_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    cpu_dsb();
    cpu_isb();
    return old;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    cpu_set_basepri(ulNewMaskValue);
}

void vPortEnterCritical(void) {
    (void)ulPortRaiseBASEPRI();
    UBaseType_t* nesting = kernel_critical_nesting();
    ++*nesting;
    // Task-level critical sections are not for interrupt handlers.
    if (*nesting == 1) {
        configASSERT(cpu_get_ipsr() == 0);
    }
}

void vPortExitCritical(void) {
    UBaseType_t* nesting = kernel_critical_nesting();
    configASSERT(*nesting > 0);
    if (--*nesting == 0) {
        vPortSetBASEPRI(0);
    }
}

void vPortYield(void) {
    mmio_write32(kIcsr, kIcsrPendSvSet);
    cpu_dsb();
    cpu_isb();
}

BaseType_t xPortIsInsideInterrupt(void) {
    return cpu_get_ipsr() != 0 ? pdTRUE : pdFALSE;
}
