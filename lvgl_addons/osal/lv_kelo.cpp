/*
 * Implements the display library's thread, mutex, sync and memory hooks with the runtime's
 * primitives. A library thread starts in an adapter that calls the stored callback, and the mutex
 * calls reach their handle through one checking accessor. A sync object remembers either a waiting
 * thread or a pending signal; wait and signal swap that state in a critical section and leave the
 * sleeping and waking to a thread flag.
 */
#include "lv_kelo.h"

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/mutex.h"
#include "lvgl.h"

#define TAG "KeloOsal"

namespace {

// Reads the thread object from the new thread, so the object must stay valid until the callback
// has been fetched.
int32_t lv_kelo_thread_body(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

lv_result_t lv_kelo_result(KeloStatus status) {
    return status == KeloStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

// Delete clears the handle, so a lock, an unlock or a second delete after it stops at this check.
KeloMutex* lv_kelo_mutex(lv_mutex_t* mutex) {
    kelo_check(mutex && mutex->mutex);
    return static_cast<KeloMutex*>(mutex->mutex);
}

}  // namespace

extern "C" {

KeloThreadPriority lv_kelo_thread_priority(int prio) {
    static const KeloThreadPriority map[] = {
        KeloThreadPriorityLowest, KeloThreadPriorityLow,     KeloThreadPriorityNormal,
        KeloThreadPriorityHigh,   KeloThreadPriorityHighest,
    };
    // The check comes first because prio is the table index: LV_THREAD_PRIO_HIGH is 3 and selects
    // the fourth entry, 17.
    kelo_check(prio >= LV_THREAD_PRIO_LOWEST && prio <= LV_THREAD_PRIO_HIGHEST);
    return map[prio];
}

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    kelo_check(thread && callback);
    thread->callback = callback;
    thread->user_data = user_data;
    KeloThread* kelo_thread =
        kelo_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), lv_kelo_thread_body, thread);
    kelo_thread_set_priority(kelo_thread, lv_kelo_thread_priority(prio));
    // Stored before the start, so a callback that runs at once already finds the handle.
    thread->thread = kelo_thread;
    kelo_thread_start(kelo_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    kelo_crash("KeloOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    kelo_check(mutex);
    mutex->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return lv_kelo_result(kelo_mutex_acquire(lv_kelo_mutex(mutex), KeloWaitForever));
}

// The runtime's mutex is not usable from interrupts: the kernel's answer
// (ErrorISR) becomes INVALID.
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    return lv_mutex_lock(mutex);
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return lv_kelo_result(kelo_mutex_release(lv_kelo_mutex(mutex)));
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    kelo_mutex_free(lv_kelo_mutex(mutex));
    mutex->mutex = NULL;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    kelo_check(sync);
    sync->sync_thread = NULL;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    kelo_check(sync);
    KELO_CRITICAL_ENTER();
    // Testing for a signal and registering as the waiter share one critical section, so no signal
    // can fall between them and get lost.
    const bool pending = sync->sync_pending;
    sync->sync_pending = false;
    if (!pending) {
        sync->sync_thread = kelo_thread_get_current_id();
    }
    KELO_CRITICAL_EXIT();
    if (!pending) {
        // A signal that arrives just before this sleep has already set the flag on the thread, and
        // the wait returns at once.
        kelo_thread_flags_wait(LV_KELO_SYNC_FLAG, KeloFlagWaitAny, KeloWaitForever);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    kelo_check(sync);
    KELO_CRITICAL_ENTER();
    KeloThreadId waiter = sync->sync_thread;
    sync->sync_thread = NULL;
    // Pending is a flag, not a count: three signals with nobody waiting release a single wait.
    if (!waiter) {
        sync->sync_pending = true;
    }
    KELO_CRITICAL_EXIT();
    if (waiter) {
        kelo_thread_flags_set(waiter, LV_KELO_SYNC_FLAG);
    }
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) {
    return lv_thread_sync_signal(sync);
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    // Init allocates nothing, so there is nothing to release.
    kelo_check(sync);
    return LV_RESULT_OK;
}

// The library's memory comes from the system heap, so that its use shows in
// the heap figures and a shortage ends in the heap's own check.
void* lv_malloc_core(size_t size) {
    return kelo_malloc(size);
}

void* lv_realloc_core(void* p, size_t new_size) {
    return kelo_realloc(p, new_size);
}

void lv_free_core(void* p) {
    kelo_free(p);
}

}  // extern "C"
