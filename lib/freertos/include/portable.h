/* The port contract: what the portable kernel asks of a processor port.
 *
 * A port implements these for one processor (the Cortex-M33 on the chip, the
 * simulated CPU on the host). The kernel calls them with its own state
 * consistent; the port calls back vTaskSwitchContext (choose the next task,
 * pxCurrentTCB) and xTaskIncrementTick (one tick passed). */
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The task that runs; set by vTaskSwitchContext. */
extern StaticTask_t* volatile pxCurrentTCB;

/* Prepares `pxTCB` to start at pxTCB->pxTaskCode(pxTCB->pvParameters) in
 * thread mode when it is first switched to; its stack is pxStack[0..ulStackDepth). */
void vPortInitTaskContext(StaticTask_t* pxTCB);

/* Releases the context of a deleted task; never the running task's. */
void vPortDeleteTaskContext(StaticTask_t* pxTCB);

/* Sets up the tick (configTICK_RATE_HZ from the core clock) and the
 * kernel's exception priorities, then runs pxCurrentTCB. Never returns. */
BaseType_t xPortStartScheduler(void);

/* Entry of every kernel function: the port may check the calling context
 * and charge its cost. `pcName` names the call in diagnostics. */
void vPortKernelCall(const char* pcName);

/* The idle task has nothing to run: wait for an interrupt. With tickless
 * support the port may sleep through up to `xExpectedIdleTicks` ticks
 * (portMAX_DELAY: no task waits on time) and then report the ticks that
 * passed through vTaskStepTick. */
void vPortIdleWait(TickType_t xExpectedIdleTicks);

/* Deepest stack use of the running task the port can see, in bytes. */
uint32_t ulPortStackUsedBytes(const StaticTask_t* pxTCB);

/* Called by the kernel from the port's PendSV with the ceiling mask held. */
void vTaskSwitchContext(void);

#ifdef __cplusplus
}
#endif
