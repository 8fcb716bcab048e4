// Shared vocabulary of the runtime: status codes, timeouts, flag results,
// thread ids and critical sections.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of the blocking primitives. Fixed at 32 bits on every build.
typedef int32_t KeloStatus;
enum {
    KeloStatusOk = 0,
    KeloStatusError = -1,
    KeloStatusErrorTimeout = -2,
    KeloStatusErrorResource = -3,
    KeloStatusErrorParameter = -4,
    KeloStatusErrorNoMemory = -5,
    KeloStatusErrorISR = -6,
    KeloStatusReserved = 0x7FFFFFFF,
};

// Timeouts are kernel ticks (1 tick = 1 ms); this one waits without limit.
#define KeloWaitForever 0xFFFFFFFFu

// Options of the flag waits (thread flags and event flags).
enum {
    KeloFlagWaitAny = 0x0,
    KeloFlagWaitAll = 0x1,
    KeloFlagNoClear = 0x2,
};

// Flag results with bit 31 set are errors.
#define KeloFlagError 0x80000000u
#define KeloFlagErrorUnknown 0xFFFFFFFFu
#define KeloFlagErrorTimeout 0xFFFFFFFEu
#define KeloFlagErrorResource 0xFFFFFFFDu
#define KeloFlagErrorParameter 0xFFFFFFFCu
#define KeloFlagErrorISR 0xFFFFFFFAu

// Opaque id of a kernel task; for a KeloThread it is the thread object itself.
typedef void* KeloThreadId;

// What __kelo_critical_enter did, so that the matching exit undoes exactly
// that, whatever the state is at exit time.
typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __KeloCriticalInfo;

// Enters a critical section: raises the interrupt mask from an interrupt (or
// when already masked), enters the kernel's nesting-counted critical section in
// a running thread, disables interrupts before the scheduler starts.
__KeloCriticalInfo __kelo_critical_enter(void);

// Leaves the section entered with `info`.
void __kelo_critical_exit(__KeloCriticalInfo info);

#define KELO_CRITICAL_ENTER() __KeloCriticalInfo __kelo_critical_info = __kelo_critical_enter()
#define KELO_CRITICAL_EXIT() __kelo_critical_exit(__kelo_critical_info)

#ifdef __cplusplus
}
#endif
