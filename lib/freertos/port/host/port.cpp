// Port of the kernel to the simulated CPU: every task is a simulated
// context (a host thread that holds the CPU baton while it runs), PendSV is
// the switch, SysTick the tick, and the idle task sleeps through ticks
// nobody waits for.
#include "../../src/kernel.h"
#include "mmio/mmio.h"
#include "sim/cpu.h"
#include "sim/diagnostics.h"
#include "sim/scs.h"
#include "sim/time.h"

namespace {

constexpr uintptr_t kIcsr = 0xE000ED04;
constexpr uint32_t kIcsrPendStSet = 1u << 26;
constexpr uintptr_t kShprPendSv = 0xE000ED22;
constexpr uintptr_t kShprSysTick = 0xE000ED23;
constexpr uintptr_t kSysTickCtrl = 0xE000E010;
constexpr uintptr_t kSysTickLoad = 0xE000E014;
constexpr uintptr_t kSysTickVal = 0xE000E018;

sim::Context* context_of(StaticTask_t* t) {
    return static_cast<sim::Context*>(t->pvPortContext);
}

void task_entry(void* arg) {
    sim::context_mark_stack_base();
    // Built for the hardware FPU: on the chip a closed FPU faults at the
    // task's first floating-point instruction.
    sim::check_fpu_access();
    StaticTask_t* t = static_cast<StaticTask_t*>(arg);
    t->pxTaskCode(t->pvParameters);
    // A task function must not return.
    configASSERT(false);
    vTaskDelete(nullptr);
}

void pendsv() {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        return;
    }
    uint32_t mask = ulPortRaiseBASEPRI();
    vTaskSwitchContext();
    vPortSetBASEPRI(mask);
    sim::context_switch(context_of(pxCurrentTCB));
}

struct Install {
    Install() { sim::set_pendsv_hook(pendsv); }
} g_install;

}  // namespace

void vPortInitTaskContext(StaticTask_t* pxTCB) {
    pxTCB->pvPortContext = sim::context_create(pxTCB->pcTaskName, task_entry, pxTCB);
}

void vPortDeleteTaskContext(StaticTask_t* pxTCB) {
    sim::context_destroy(context_of(pxTCB));
    pxTCB->pvPortContext = nullptr;
}

BaseType_t xPortStartScheduler(void) {
    mmio_write8(kShprPendSv, configKERNEL_INTERRUPT_PRIORITY);
    mmio_write8(kShprSysTick, configKERNEL_INTERRUPT_PRIORITY);
    mmio_write32(kSysTickCtrl, 0);
    mmio_write32(kSysTickLoad, configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1);
    mmio_write32(kSysTickVal, 0);
    mmio_write32(kSysTickCtrl, 7);  // processor clock, interrupt, enable
    (void)sim::systick_take_wraps();
    // The reset context stays parked from here on.
    sim::context_switch(context_of(pxCurrentTCB));
    return pdFALSE;
}

void vPortKernelCall(const char* pcName) {
    sim::require_context(pcName);
    StaticTask_t* t = kernel_current_task();
    if (t != nullptr && sim::current_exception() == 0) {
        uint32_t used = static_cast<uint32_t>(sim::context_stack_used());
        if (used > t->ulStackUsedBytes) {
            t->ulStackUsedBytes = used;
        }
    }
    sim::consume(sim::kKernelCallCost);
}

uint32_t ulPortStackUsedBytes(const StaticTask_t* pxTCB) {
    return pxTCB->ulStackUsedBytes;
}

void vPortIdleWait(TickType_t xExpectedIdleTicks) {
    if (xExpectedIdleTicks == 0) {
        sim::consume(sim::kKernelCallCost);
        return;
    }
    // Masked, so that the ticks slept through are counted before any
    // handler runs, as a tickless port on the chip does.
    cpu_disable_irq();
    TickType_t expected = xTaskExpectedIdleTime();
    if (expected == 0) {
        cpu_enable_irq();
        return;
    }
    sim::systick_hold_wraps(expected == portMAX_DELAY ? UINT64_MAX : expected);
    cpu_wfi();
    sim::systick_hold_wraps(0);
    uint64_t wraps = sim::systick_take_wraps();
    if (wraps > 0) {
        vTaskStepTick(static_cast<TickType_t>(wraps - 1));
        // The tick handler counts the last one and wakes whoever is due.
        mmio_write32(kIcsr, kIcsrPendStSet);
    }
    cpu_enable_irq();
}

void xPortSysTickHandler(void) {
    uint32_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    uint64_t wraps = sim::systick_take_wraps();
    if (wraps > 1) {
        vTaskStepTick(static_cast<TickType_t>(wraps - 1));
    }
    if (xTaskIncrementTick() != pdFALSE) {
        vPortYield();
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
}
