// Kernel software timer; callbacks run in the kernel's timer task "TimersSrv"
// (priority 2). Not usable from interrupts.
#pragma once

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloTimer KeloTimer;
typedef void (*KeloTimerCallback)(void* context);

typedef uint8_t KeloTimerType;
enum {
    KeloTimerTypeOnce = 0,
    KeloTimerTypePeriodic = 1,
};

// Created dormant. A null callback is fatal.
KeloTimer* kelo_timer_alloc(KeloTimerCallback func, KeloTimerType type, void* context);
// Sets the period and (re)starts from now. `ticks` KeloWaitForever is fatal.
// Ok, or ErrorResource when the timer task refuses the command.
KeloStatus kelo_timer_start(KeloTimer* instance, uint32_t ticks);
// Ok; a refused command is fatal.
KeloStatus kelo_timer_stop(KeloTimer* instance);
bool kelo_timer_is_running(KeloTimer* instance);

#ifdef __cplusplus
}
#endif
