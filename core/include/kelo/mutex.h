// Mutex over the kernel's static semaphore. Not usable from interrupts.
#pragma once

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloMutex KeloMutex;

typedef uint8_t KeloMutexType;
enum {
    KeloMutexTypeNormal = 0,
    KeloMutexTypeRecursive = 1,
};

KeloMutex* kelo_mutex_alloc(KeloMutexType type);
// Fatal while an event loop watches it.
void kelo_mutex_free(KeloMutex* instance);
// Ok; ErrorISR in interrupt context; ErrorResource (timeout 0) or
// ErrorTimeout when not obtained. A recursive mutex counts nested takes.
KeloStatus kelo_mutex_acquire(KeloMutex* instance, uint32_t timeout);
// Ok; ErrorISR; ErrorResource when the caller does not hold it.
KeloStatus kelo_mutex_release(KeloMutex* instance);
// Holder or null; usable in interrupt context.
KeloThreadId kelo_mutex_get_owner(KeloMutex* instance);

#ifdef __cplusplus
}
#endif
