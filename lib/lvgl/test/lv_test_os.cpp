// Host-only operating-system layer for the library's tests and benchmark:
// std::thread, std::mutex and a condition variable stand in for the
// system's threads, mutexes and thread flags.
#include <stdio.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "lvgl.h"

namespace {

// What one lv_thread_sync_t owns: the mutex guards its pending flag and the condition variable
// wakes the waiter.
struct Sync {
    std::mutex m;
    std::condition_variable cv;
};

}  // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t *thread, const char *name, lv_thread_prio_t prio,
                           void (*callback)(void *), size_t stack_size, void *user_data) {
    (void)name;
    (void)prio;
    (void)stack_size;
    if (thread == nullptr || callback == nullptr)
        abort();
    thread->callback = callback;
    thread->user_data = user_data;
    // The callback and its argument are captured by value, so the new thread does not read
    // lv_thread_t. What user_data points to must stay valid for as long as the callback uses it.
    auto *t = new std::thread([callback, user_data] { callback(user_data); });
    // Nothing joins the thread; it runs until the callback returns.
    t->detach();
    thread->thread = t;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t *thread) {
    (void)thread;
    // A detached std::thread cannot be stopped from outside, so deletion is reported as not done.
    return LV_RESULT_INVALID;
}

lv_result_t lv_mutex_init(lv_mutex_t *mutex) {
    mutex->mutex = new std::mutex;
    return LV_RESULT_OK;
}
// std::mutex is not recursive: a thread that already holds it must not lock it again.
lv_result_t lv_mutex_lock(lv_mutex_t *mutex) {
    static_cast<std::mutex *>(mutex->mutex)->lock();
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock_isr(lv_mutex_t *mutex) {
    // The host has no interrupt context, so the ordinary lock serves here too.
    return lv_mutex_lock(mutex);
}
lv_result_t lv_mutex_unlock(lv_mutex_t *mutex) {
    static_cast<std::mutex *>(mutex->mutex)->unlock();
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t *mutex) {
    delete static_cast<std::mutex *>(mutex->mutex);
    mutex->mutex = nullptr;
    return LV_RESULT_OK;
}

// sync_thread holds the Sync object; sync_pending is guarded by its mutex.
lv_result_t lv_thread_sync_init(lv_thread_sync_t *sync) {
    sync->sync_thread = new Sync;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t *sync) {
    auto *s = static_cast<Sync *>(sync->sync_thread);
    std::unique_lock<std::mutex> lock(s->m);
    // The predicate covers spurious wake-ups and a signal sent before the wait began, which
    // returns at once.
    s->cv.wait(lock, [sync] { return sync->sync_pending; });
    // Consumes the signal under the lock. The flag does not count: two signals before one wait
    // release that wait only, and the next one blocks.
    sync->sync_pending = false;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t *sync) {
    auto *s = static_cast<Sync *>(sync->sync_thread);
    {
        // Setting the flag under the mutex keeps a waiter from missing it between its check and
        // going to sleep.
        std::lock_guard<std::mutex> lock(s->m);
        sync->sync_pending = true;
    }
    // Notifying after the lock is released lets the woken thread take the mutex at once.
    s->cv.notify_one();
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t *sync) {
    return lv_thread_sync_signal(sync);
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t *sync) {
    delete static_cast<Sync *>(sync->sync_thread);
    sync->sync_thread = nullptr;
    return LV_RESULT_OK;
}

// Never returns, so code after a failed assertion does not run.
void lv_assert_handler(const char *file, int line, const char *expr) {
    fprintf(stderr, "LVGL Assert: %s at %s:%d\n", expr, file, line);
    abort();
}

}  // extern "C"
