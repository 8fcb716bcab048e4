/* Kernel configuration of this system. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Assertion hook of the application: never returns (the runtime crashes
 * with "FreeRTOS Assert"). */
void vApplicationAssertHook(const char* file, int line);

#if defined(__arm__)
/* The board's stack guard: every task runs with the bottom of its own stack
 * read-only, so an overflow faults instead of running into the memory below. */
void kelo_hal_mpu_set_stack_protection(uint32_t* stack);
#define traceTASK_SWITCHED_IN() kelo_hal_mpu_set_stack_protection(pxCurrentTCB->pxStack)
#endif

#ifdef __cplusplus
}
#endif

#define configCPU_CLOCK_HZ 160000000UL
#define configTICK_RATE_HZ 1000U
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configMAX_PRIORITIES 32
#define configMAX_TASK_NAME_LEN 24
#define configUSE_16_BIT_TICKS 0
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3

#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 1

#define configMINIMAL_STACK_SIZE 128U /* words: the idle task's 512 bytes */
#define configIDLE_TASK_NAME "(-_-)"
#define configUSE_IDLE_HOOK 1
#define configUSE_TICK_HOOK 0

#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256U /* words: 1024 bytes */
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"

#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1

/* Cortex-M33 with 4 priority bits: exceptions at hardware priority 5 to 15
 * may call the kernel's FromISR functions and are masked by its critical
 * sections; 0 to 4 are never masked and must not call the kernel. */
#define configPRIO_BITS 4
#define configKERNEL_INTERRUPT_PRIORITY (15U << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5U << (8 - configPRIO_BITS))

#define configASSERT(x)                                 \
    do {                                                \
        if (!(x)) {                                     \
            vApplicationAssertHook(__FILE__, __LINE__); \
        }                                               \
    } while (0)

#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_vTaskDelayUntil 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTaskAbortDelay 1
#define INCLUDE_xTaskGetHandle 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
