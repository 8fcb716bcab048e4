// Counting or binary semaphore.
#pragma once

#include "kelo/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloSemaphore KeloSemaphore;

// `max_count` 1 makes a binary semaphore. Fatal for max 0 or initial > max,
// and in interrupt context.
KeloSemaphore* kelo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// Fatal while an event loop watches it.
void kelo_semaphore_free(KeloSemaphore* instance);
// Interrupt context: timeout must be 0 (else ErrorParameter). Not available:
// ErrorResource (timeout 0) or ErrorTimeout.
KeloStatus kelo_semaphore_acquire(KeloSemaphore* instance, uint32_t timeout);
// Any context; ErrorResource when already at the maximum.
KeloStatus kelo_semaphore_release(KeloSemaphore* instance);
uint32_t kelo_semaphore_get_count(KeloSemaphore* instance);
uint32_t kelo_semaphore_get_space(KeloSemaphore* instance);

#ifdef __cplusplus
}
#endif
