#include "event_loop_internal.h"
#include "kelo/check.h"
#include "kelo/kernel.h"

namespace {

// Wrap-safe over the 32-bit tick counter.
uint32_t remaining_time(uint32_t start, uint32_t interval, uint32_t now) {
    // Unsigned subtraction survives the wrap: start 0xFFFFFFF0 and now 0x10 give 32 elapsed, so an
    // interval of 50 leaves 18.
    uint32_t elapsed = now - start;
    return elapsed < interval ? start + interval - now : 0;
}

uint32_t timer_remaining(const KeloEventLoopTimer* timer, uint32_t now) {
    return remaining_time(timer->start_time, timer->interval, now);
}

void timer_list_insert(KeloEventLoop* instance, KeloEventLoopTimer* timer) {
    uint32_t now = kelo_get_tick();
    uint32_t remaining = timer_remaining(timer, now);
    KeloEventLoopTimer* position = instance->timer_list.back();
    while (position && timer_remaining(position, now) > remaining) {
        position = instance->timer_list.prev(position);
    }
    instance->timer_list.insert_after(position, timer);
}

void enqueue_request(KeloEventLoopTimer* timer, KeloEventLoopTimerRequest request) {
    KeloEventLoop* instance = timer->owner;
    if (timer->request != KeloEventLoopTimerRequestNone) {
        // A timer being freed accepts nothing more.
        kelo_check(timer->request != KeloEventLoopTimerRequestFree);
        instance->timer_queue.remove(timer);
    }
    timer->request = request;
    instance->timer_queue.push_back(timer);
    kelo_event_loop_notify(instance, KeloEventLoopFlagTimer);
}

void check_timer_owner(const KeloEventLoopTimer* timer) {
    kelo_check(timer);
    kelo_event_loop_check_owner(timer->owner);
}

}  // namespace

uint32_t kelo_event_loop_get_timer_wait_time(const KeloEventLoop* instance) {
    const KeloEventLoopTimer* first = instance->timer_list.front();
    return first ? timer_remaining(first, kelo_get_tick()) : KeloWaitForever;
}

uint32_t kelo_event_loop_get_tick_wait_time(const KeloEventLoop* instance) {
    if (!instance->tick.callback) {
        return KeloWaitForever;
    }
    return remaining_time(instance->tick.prev_time, instance->tick.interval, kelo_get_tick());
}

void kelo_event_loop_tick_start(KeloEventLoop* instance) {
    if (instance->tick.callback) {
        instance->tick.prev_time = kelo_get_tick();
    }
}

void kelo_event_loop_process_timer_queue(KeloEventLoop* instance) {
    while (KeloEventLoopTimer* timer = instance->timer_queue.pop_front()) {
        if (timer->active) {
            instance->timer_list.remove(timer);
        }
        switch (timer->request) {
            case KeloEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = kelo_get_tick();
                timer->request = KeloEventLoopTimerRequestNone;
                timer_list_insert(instance, timer);
                break;
            case KeloEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = KeloEventLoopTimerRequestNone;
                break;
            case KeloEventLoopTimerRequestFree:
                kelo::destroy(timer);
                break;
            default:
                kelo_crash(NULL);
        }
    }
}

bool kelo_event_loop_process_expired_timers(KeloEventLoop* instance) {
    KeloEventLoopTimer* timer = instance->timer_list.front();
    if (!timer) {
        return false;
    }
    uint32_t now = kelo_get_tick();
    if (timer_remaining(timer, now) != 0 || timer->request == KeloEventLoopTimerRequestFree) {
        return false;
    }
    instance->timer_list.remove(timer);
    if (timer->periodic) {
        // Periods missed while the loop was busy are skipped, not made up.
        if (timer->interval) {
            uint32_t periods = (now - timer->start_time) / timer->interval;
            timer->start_time += periods * timer->interval;
        } else {
            timer->start_time = now;
        }
        timer_list_insert(instance, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

void kelo_event_loop_process_tick(KeloEventLoop* instance) {
    KeloEventLoopTick* tick = &instance->tick;
    if (!tick->callback) {
        return;
    }
    // One period per pass: a loop that fell behind catches up without skipping.
    if (kelo_get_tick() - tick->prev_time >= tick->interval) {
        tick->prev_time += tick->interval;
        tick->callback(tick->callback_context);
    }
}

extern "C" {

KeloEventLoopTimer* kelo_event_loop_timer_alloc(KeloEventLoop* instance,
                                                KeloEventLoopTimerCallback callback,
                                                KeloEventLoopTimerType type, void* context) {
    kelo_event_loop_check_owner(instance);
    kelo_check(callback);
    kelo_check(type <= KeloEventLoopTimerTypePeriodic);
    KeloEventLoopTimer* timer = kelo::make<KeloEventLoopTimer>();
    timer->owner = instance;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == KeloEventLoopTimerTypePeriodic;
    return timer;
}

void kelo_event_loop_timer_free(KeloEventLoopTimer* timer) {
    check_timer_owner(timer);
    enqueue_request(timer, KeloEventLoopTimerRequestFree);
}

void kelo_event_loop_timer_start(KeloEventLoopTimer* timer, uint32_t interval) {
    check_timer_owner(timer);
    // Kept apart from interval, because changing the interval of a listed timer would upset the
    // sorted order before the request is processed.
    timer->next_interval = interval;
    enqueue_request(timer, KeloEventLoopTimerRequestStart);
}

void kelo_event_loop_timer_restart(KeloEventLoopTimer* timer) {
    check_timer_owner(timer);
    timer->next_interval = timer->interval;
    enqueue_request(timer, KeloEventLoopTimerRequestStart);
}

void kelo_event_loop_timer_stop(KeloEventLoopTimer* timer) {
    check_timer_owner(timer);
    enqueue_request(timer, KeloEventLoopTimerRequestStop);
}

uint32_t kelo_event_loop_timer_get_remaining_time(const KeloEventLoopTimer* timer) {
    kelo_check(timer);
    return timer->active ? timer_remaining(timer, kelo_get_tick()) : 0;
}

uint32_t kelo_event_loop_timer_get_interval(const KeloEventLoopTimer* timer) {
    kelo_check(timer);
    return timer->interval;
}

// Reflects processed requests: right after kelo_event_loop_timer_start an idle timer still reports
// false.
bool kelo_event_loop_timer_is_running(const KeloEventLoopTimer* timer) {
    kelo_check(timer);
    return timer->active;
}

void kelo_event_loop_tick_set(KeloEventLoop* instance, uint32_t interval,
                              KeloEventLoopTickCallback callback, void* context) {
    kelo_event_loop_check_owner(instance);
    kelo_check(!callback || interval > 0);
    instance->tick.interval = interval;
    instance->tick.callback = callback;
    instance->tick.callback_context = context;
    instance->tick.prev_time = kelo_get_tick();
}

}  // extern "C"
