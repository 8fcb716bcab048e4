/* Basic definitions shared by the kernel's headers. */
#pragma once

/* Gives the kernel's headers their task entry type, time conversions and result codes. */
typedef void (*TaskFunction_t)(void*);

/* The 64-bit product cannot wrap for a 32-bit time, and the division rounds down; at 1000 Hz, 5 ms
   gives 5 ticks. */
#define pdMS_TO_TICKS(xTimeInMs) \
    ((TickType_t)(((uint64_t)(xTimeInMs) * (uint64_t)configTICK_RATE_HZ) / 1000U))
#define pdTICKS_TO_MS(xTicks) \
    ((TickType_t)(((uint64_t)(xTicks)*1000U) / (uint64_t)configTICK_RATE_HZ))

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)
