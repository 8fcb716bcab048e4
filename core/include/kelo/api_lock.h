// KeloApiLock: the lock of one blocking request to a service thread. The
// client creates it locked, sends it with the request, waits and frees it; the
// service unlocks it once the result is written.
#pragma once

#include "kelo/event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef KeloEventFlag* KeloApiLock;

#define KELO_API_LOCK_EVENT 0x1u

static inline KeloApiLock kelo_api_lock_alloc_locked(void) {
    return kelo_event_flag_alloc();
}

// Service side: the result is written.
static inline void kelo_api_lock_unlock(KeloApiLock lock) {
    kelo_event_flag_set(lock, KELO_API_LOCK_EVENT);
}

// Client side: waits without limit, then frees the lock.
static inline void kelo_api_lock_wait_unlock_and_free(KeloApiLock lock) {
    kelo_event_flag_wait(lock, KELO_API_LOCK_EVENT, KeloFlagWaitAny, KeloWaitForever);
    kelo_event_flag_free(lock);
}

#ifdef __cplusplus
}
#endif
