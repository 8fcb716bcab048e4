/* Port layer of the Cortex-M33 (no TrustZone, no MPU use by the kernel).
 *
 * Everything here is expressed through the processor intrinsics and the
 * register access layer, so the same macros serve the chip and the simulated
 * CPU; what differs between the two (starting tasks, switching, the tick,
 * waiting in idle) is behind the port contract in portable.h. */
#pragma once

#include <stdint.h>

#include "mmio/cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFUL)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portTICK_RATE_MS portTICK_PERIOD_MS
#define portBYTE_ALIGNMENT 8
#define portSTACK_GROWTH (-1)
#define portNOP() cpu_nop()
#define portMEMORY_BARRIER() cpu_dsb()

/* Critical sections raise BASEPRI to the kernel's ceiling; the nesting count
 * belongs to the running task. */
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
/* Requests a context switch (PendSV); it happens as soon as nothing masks it. */
void vPortYield(void);
/* pdTRUE when called from an exception handler. */
BaseType_t xPortIsInsideInterrupt(void);

#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired) \
    do {                                       \
        if ((xSwitchRequired) != pdFALSE) {    \
            vPortYield();                      \
        }                                      \
    } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

/* The kernel's tick: called by the application's SysTick handler. */
void xPortSysTickHandler(void);

#ifdef __cplusplus
}
#endif
