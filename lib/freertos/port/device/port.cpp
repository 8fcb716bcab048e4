/* Port of the kernel to the Cortex-M33 (Armv8-M Mainline, one security
 * state, FPU with lazy stacking, no MPU use by the kernel: the stack guard
 * is the application's switch-in hook).
 *
 * A task's saved context is its process stack: the hardware frame the core
 * stacks on exception entry, then r4-r11 and the EXC_RETURN value pushed by
 * PendSV (plus s16-s31 when the task has a floating-point context). The
 * control block's first word holds the saved stack pointer. The running
 * task's stack bottom is the process stack limit (PSPLIM): an overflow
 * beyond it, by code or by exception stacking, is a usage fault that writes
 * nothing below the stack. */
#include <stddef.h>
#include <string.h>

#include "../../src/kernel.h"
#include "mmio/mmio.h"

#define SHPR3_PENDSV 0xE000ED22u
#define SHPR3_SYSTICK 0xE000ED23u
#define SYST_CSR 0xE000E010u
#define SYST_RVR 0xE000E014u
#define SYST_CVR 0xE000E018u
#define ICSR 0xE000ED04u
#define VTOR 0xE000ED08u
#define ICSR_PENDSVSET (1u << 28)

/* Thread mode, process stack, standard (integer-only) frame. Of a saved
 * EXC_RETURN only the frame type is used: the security-state bits are taken
 * from the exception that switches, so the port runs in either state. */
#define INITIAL_EXC_RETURN 0xFFFFFFBCu
#define INITIAL_XPSR 0x01000000u /* Thumb state */
#define STACK_FILL 0xA5A5A5A5u

/* The core clock now (CMSIS convention, kept by the board's clock code): the
 * scheduler may start before the clock reaches its final speed. */
extern "C" uint32_t SystemCoreClock;

namespace {

void task_exit_error() {
    /* A task function returned. */
    configASSERT(0);
    for (;;) {
    }
}

void task_entry(void* arg) {
    StaticTask_t* t = static_cast<StaticTask_t*>(arg);
    t->pxTaskCode(t->pvParameters);
    task_exit_error();
}

}  // namespace

void vPortInitTaskContext(StaticTask_t* pxTCB) {
    StackType_t* top = pxTCB->pxStack + pxTCB->ulStackDepth;
    top = reinterpret_cast<StackType_t*>(reinterpret_cast<uintptr_t>(top) & ~uintptr_t{7});
    /* Hardware frame: r0, r1, r2, r3, r12, lr, pc, xPSR. */
    top -= 8;
    memset(top, 0, 8 * sizeof(StackType_t));
    top[0] = static_cast<StackType_t>(reinterpret_cast<uintptr_t>(pxTCB));
    top[5] = static_cast<StackType_t>(reinterpret_cast<uintptr_t>(task_exit_error));
    top[6] = static_cast<StackType_t>(reinterpret_cast<uintptr_t>(task_entry) & ~uintptr_t{1});
    top[7] = INITIAL_XPSR;
    /* Software frame: r4-r11, then EXC_RETURN on top. */
    top -= 9;
    memset(top, 0, 9 * sizeof(StackType_t));
    top[8] = INITIAL_EXC_RETURN;
    pxTCB->pvPortContext = top;
}

void vPortDeleteTaskContext(StaticTask_t* pxTCB) {
    pxTCB->pvPortContext = nullptr;
}

void vPortKernelCall(const char* pcName) {
    (void)pcName;
}

/* The application's idle hook waits for interrupts; the tick keeps running. */
void vPortIdleWait(TickType_t xExpectedIdleTicks) {
    (void)xExpectedIdleTicks;
}

uint32_t ulPortStackUsedBytes(const StaticTask_t* pxTCB) {
    uint32_t unused = 0;
    while (unused < pxTCB->ulStackDepth && pxTCB->pxStack[unused] == STACK_FILL) {
        ++unused;
    }
    return (pxTCB->ulStackDepth - unused) * sizeof(StackType_t);
}

void xPortSysTickHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE) {
        mmio_write32(ICSR, ICSR_PENDSVSET);
    }
    vPortSetBASEPRI(mask);
}

extern "C" {

/* Starts the first task: gives the main stack back to the exceptions (the
 * frames of main and the scheduler start are never returned to), sets the
 * task's stack limit, restores its software frame and returns into it. */
__attribute__((naked)) void SVC_Handler(void) {
    __asm volatile(
        "ldr r0, =%c0               \n"
        "ldr r0, [r0]               \n"
        "ldr r0, [r0]               \n" /* the vector table's initial stack */
        "msr msp, r0                \n"
        "ldr r3, =pxCurrentTCB      \n"
        "ldr r1, [r3]               \n"
        "ldr r2, [r1, %1]           \n"
        "msr psplim, r2             \n"
        "ldr r0, [r1]               \n"
        "ldmia r0!, {r4-r11, r2}    \n"
        "msr psp, r0                \n"
        "isb                        \n"
        "movs r0, #0                \n"
        "msr basepri, r0            \n"
        "orr lr, lr, #0x14          \n" /* process stack, standard frame */
        "bx lr                      \n"
        ".ltorg                     \n" ::"i"(VTOR),
        "i"(offsetof(StaticTask_t, pxStack)));
}

/* Saves the running task, lets the kernel choose the next and restores it. */
__attribute__((naked)) void PendSV_Handler(void) {
    __asm volatile(
        "mrs r0, psp                \n"
        "isb                        \n"
        "tst lr, #0x10              \n"
        "it eq                      \n"
        "vstmdbeq r0!, {s16-s31}    \n"
        "stmdb r0!, {r4-r11, lr}    \n"
        "ldr r3, =pxCurrentTCB      \n"
        "ldr r1, [r3]               \n"
        "str r0, [r1]               \n"
        "push {r1, lr}              \n" /* the entry EXC_RETURN, 8-byte aligned */
        "mov r0, %0                 \n"
        "msr basepri, r0            \n"
        "dsb                        \n"
        "isb                        \n"
        "bl vTaskSwitchContext      \n"
        "movs r0, #0                \n"
        "msr basepri, r0            \n"
        "pop {r1, r2}               \n"
        "ldr r3, =pxCurrentTCB      \n"
        "ldr r1, [r3]               \n"
        "ldr r3, [r1, %1]           \n"
        "msr psplim, r3             \n" /* its stack's bottom: nothing below it is written */
        "ldr r0, [r1]               \n"
        "ldmia r0!, {r4-r11, lr}    \n"
        "and lr, lr, #0x10          \n" /* the incoming task's frame type */
        "bic r2, r2, #0x10          \n"
        "orr lr, lr, r2             \n"
        "tst lr, #0x10              \n"
        "it eq                      \n"
        "vldmiaeq r0!, {s16-s31}    \n"
        "msr psp, r0                \n"
        "isb                        \n"
        "bx lr                      \n"
        ".ltorg                     \n" ::"i"(configMAX_SYSCALL_INTERRUPT_PRIORITY),
        "i"(offsetof(StaticTask_t, pxStack)));
}

}  // extern "C"

BaseType_t xPortStartScheduler(void) {
    mmio_write8(SHPR3_PENDSV, configKERNEL_INTERRUPT_PRIORITY);
    mmio_write8(SHPR3_SYSTICK, configKERNEL_INTERRUPT_PRIORITY);
    mmio_write32(SYST_CSR, 0);
    mmio_write32(SYST_RVR, SystemCoreClock / configTICK_RATE_HZ - 1);
    mmio_write32(SYST_CVR, 0);
    mmio_write32(SYST_CSR, 7); /* processor clock, interrupt, enable */
    *kernel_critical_nesting() = 0;
    __asm volatile(
        "cpsie i  \n"
        "cpsie f  \n"
        "dsb      \n"
        "isb      \n"
        "svc 0    \n" ::
            : "memory");
    return pdFALSE;
}
