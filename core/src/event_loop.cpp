#include "kelo/event_loop.h"

#include "event_loop_internal.h"
#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/thread.h"
#include "kernel_port.h"
#include "primitives.h"

#define TAG "KeloEventLoop"

namespace {

constexpr UBaseType_t kLoopNotifyIndex = 2;

// Queues the item and wakes its loop; the caller is inside a critical section.
// Returns the loop to wake (after the section), or null.
KeloEventLoop* item_enqueue(KeloEventLoopItem* item) {
    kelo_assert(item->owner);
    if (!item->waiting) {
        item->owner->waiting_list.push_back(item);
        item->waiting = true;
    }
    return item->owner;
}

void item_notify(KeloEventLoopItem* item) {
    KeloEventLoop* loop;
    {
        KELO_CRITICAL_ENTER();
        loop = item_enqueue(item);
        KELO_CRITICAL_EXIT();
    }
    kelo_event_loop_notify(loop, KeloEventLoopFlagEvent);
}

KeloEventLoopLink* link_of(const KeloEventLoopItem* item) {
    return item->contract->get_link(item->object);
}

void item_free(KeloEventLoopItem* item) {
    kelo::destroy(item);
}

KeloEventLoopProcessStatus process_item(KeloEventLoop* instance, KeloEventLoopItem* item) {
    instance->current_item = item;
    if (item->event & KeloEventLoopEventFlagOnce) {
        // Only marked: the item stays valid until the end of this step.
        kelo_event_loop_unsubscribe(instance, item->object);
    }
    KeloEventLoopProcessStatus status = KeloEventLoopProcessStatusComplete;
    if (item->event & KeloEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else {
        KeloEventLoopEvent level = item->event & KeloEventLoopEventMask;
        if (item->contract->get_level(item->object, level)) {
            item->callback(item->object, item->callback_context);
            if (item->contract->get_level(item->object, level)) {
                status = KeloEventLoopProcessStatusIncomplete;
            }
        }
    }
    instance->current_item = nullptr;
    if (!item->owner) {
        status = KeloEventLoopProcessStatusFreeLater;
    }
    return status;
}

void process_waiting_list(KeloEventLoop* instance) {
    KeloEventLoopItem* item;
    {
        KELO_CRITICAL_ENTER();
        item = instance->waiting_list.pop_front();
        if (item) {
            item->waiting = false;
        }
        KELO_CRITICAL_EXIT();
    }
    if (!item) {
        return;
    }
    switch (process_item(instance, item)) {
        case KeloEventLoopProcessStatusComplete:
            break;
        case KeloEventLoopProcessStatusIncomplete:
            item_notify(item);
            break;
        case KeloEventLoopProcessStatusFreeLater:
            item_free(item);
            break;
        default:
            kelo_crash(NULL);
    }
    bool more;
    {
        KELO_CRITICAL_ENTER();
        more = !instance->waiting_list.empty();
        KELO_CRITICAL_EXIT();
    }
    if (more) {
        kelo_event_loop_notify(instance, KeloEventLoopFlagEvent);
    }
}

void process_pending(KeloEventLoop* instance) {
    for (;;) {
        KeloEventLoopPendingQueueItem* call;
        {
            KELO_CRITICAL_ENTER();
            call = instance->pending_head;
            if (call) {
                instance->pending_head = call->next;
                if (!instance->pending_head) {
                    instance->pending_tail = nullptr;
                }
            }
            KELO_CRITICAL_EXIT();
        }
        if (!call) {
            return;
        }
        call->callback(call->context);
        kelo_free(call);
    }
}

void process_custom(KeloEventLoop* instance) {
    if (!instance->custom.callback) {
        return;
    }
    uint32_t events;
    {
        KELO_CRITICAL_ENTER();
        events = instance->custom.events;
        instance->custom.events = 0;
        KELO_CRITICAL_EXIT();
    }
    instance->custom.callback(events, instance->custom.context);
}

}  // namespace

void kelo_event_loop_notify(KeloEventLoop* instance, uint32_t flags) {
    TaskHandle_t task = (TaskHandle_t)instance->thread_id;
    if (kelo_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, kLoopNotifyIndex, flags, eSetBits, &woken);
        kelo_port_yield_from_isr(woken);
    } else {
        xTaskNotifyIndexed(task, kLoopNotifyIndex, flags, eSetBits);
    }
}

void kelo_event_loop_check_owner(const KeloEventLoop* instance) {
    kelo_check(instance);
    kelo_check(instance->thread_id == kelo_thread_get_current_id());
}

extern "C" {

KeloEventLoop* kelo_event_loop_alloc(void) {
    KeloEventLoop* instance = kelo::make<KeloEventLoop>();
    instance->thread_id = kelo_thread_get_current_id();
    kelo_check(instance->thread_id);
    // Stale bits of an earlier loop of this thread must not wake this one.
    xTaskNotifyStateClearIndexed(nullptr, kLoopNotifyIndex);
    // Clearing the state above drops the pending mark but keeps the value; bits left there would
    // show up in the flags of the first wait.
    ulTaskNotifyValueClearIndexed(nullptr, kLoopNotifyIndex, 0xFFFFFFFFu);
    return instance;
}

void kelo_event_loop_free(KeloEventLoop* instance) {
    kelo_event_loop_check_owner(instance);
    kelo_check(instance->state == KeloEventLoopStateStopped);
    kelo_event_loop_process_timer_queue(instance);
    kelo_check(instance->timer_list.empty());
    kelo_check(instance->waiting_list.empty());
    // Subscribed objects would keep links into freed memory.
    kelo_check(instance->tree.empty());
    while (instance->pending_head) {
        KeloEventLoopPendingQueueItem* call = instance->pending_head;
        instance->pending_head = call->next;
        kelo_free(call);
    }
    xTaskNotifyStateClearIndexed(nullptr, kLoopNotifyIndex);
    uint32_t bits = ulTaskNotifyValueClearIndexed(nullptr, kLoopNotifyIndex, 0xFFFFFFFFu);
    if (bits) {
        kelo_log_print_format(KeloLogLevelDebug, TAG, "Some events were not processed: 0x%lx",
                              (unsigned long)bits);
    }
    kelo::destroy(instance);
}

void kelo_event_loop_run(KeloEventLoop* instance) {
    kelo_event_loop_check_owner(instance);
    KeloThread* thread = kelo_thread_get_current();
    if (thread && !kelo_thread_get_signal_callback(thread)) {
        kelo_thread_set_signal_callback(thread, kelo_event_loop_signal_callback, instance);
    }
    kelo_event_loop_tick_start(instance);
    instance->state = KeloEventLoopStateRunning;
    // A stop consumes every bit that arrived with it: work left queued by the
    // previous run must be announced again or it would wait for an unrelated
    // wake-up.
    uint32_t leftover = 0;
    {
        KELO_CRITICAL_ENTER();
        if (!instance->waiting_list.empty()) {
            leftover |= KeloEventLoopFlagEvent;
        }
        if (instance->pending_head) {
            leftover |= KeloEventLoopFlagPending;
        }
        if (instance->custom.events && instance->custom.callback) {
            leftover |= KeloEventLoopFlagCustom;
        }
        KELO_CRITICAL_EXIT();
    }
    if (!instance->timer_queue.empty()) {
        leftover |= KeloEventLoopFlagTimer;
    }
    if (leftover) {
        kelo_event_loop_notify(instance, leftover);
    }

    for (;;) {
        uint32_t timer_wait = kelo_event_loop_get_timer_wait_time(instance);
        uint32_t tick_wait = kelo_event_loop_get_tick_wait_time(instance);
        uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        if (xTaskNotifyWaitIndexed(kLoopNotifyIndex, 0, KeloEventLoopFlagAll, &flags, wait) ==
            pdTRUE) {
            if (flags & KeloEventLoopFlagStop) {
                instance->state = KeloEventLoopStateStopped;
                if (thread &&
                    kelo_thread_get_signal_callback(thread) == kelo_event_loop_signal_callback &&
                    kelo_thread_get_signal_context(thread) == instance) {
                    kelo_thread_set_signal_callback(thread, nullptr, nullptr);
                }
                return;
            }
            if (flags & KeloEventLoopFlagEvent) {
                process_waiting_list(instance);
            }
            if (flags & KeloEventLoopFlagTimer) {
                kelo_event_loop_process_timer_queue(instance);
            }
            if (flags & KeloEventLoopFlagPending) {
                process_pending(instance);
            }
            if (flags & KeloEventLoopFlagCustom) {
                process_custom(instance);
            }
        }
        if (!kelo_event_loop_process_expired_timers(instance)) {
            kelo_event_loop_process_tick(instance);
        }
    }
}

// Sets the bit and returns; a pass in progress is completed first. If no run is active, the bit
// persists and ends the next run at its first wait.
void kelo_event_loop_stop(KeloEventLoop* instance) {
    kelo_check(instance);
    kelo_event_loop_notify(instance, KeloEventLoopFlagStop);
}

void kelo_event_loop_subscribe_message_queue(KeloEventLoop* instance,
                                             KeloMessageQueue* message_queue,
                                             KeloEventLoopEvent event,
                                             KeloEventLoopEventCallback callback, void* context) {
    kelo_event_loop_object_subscribe(
        instance, message_queue, &kelo_message_queue_event_loop_contract, event, callback, context);
}

void kelo_event_loop_subscribe_stream_buffer(KeloEventLoop* instance,
                                             KeloStreamBuffer* stream_buffer,
                                             KeloEventLoopEvent event,
                                             KeloEventLoopEventCallback callback, void* context) {
    kelo_event_loop_object_subscribe(
        instance, stream_buffer, &kelo_stream_buffer_event_loop_contract, event, callback, context);
}

void kelo_event_loop_subscribe_semaphore(KeloEventLoop* instance, KeloSemaphore* semaphore,
                                         KeloEventLoopEvent event,
                                         KeloEventLoopEventCallback callback, void* context) {
    kelo_event_loop_object_subscribe(instance, semaphore, &kelo_semaphore_event_loop_contract,
                                     event, callback, context);
}

void kelo_event_loop_object_subscribe(KeloEventLoop* instance, KeloEventLoopObject* object,
                                      const KeloEventLoopContract* contract,
                                      KeloEventLoopEvent event, KeloEventLoopEventCallback callback,
                                      void* context) {
    kelo_event_loop_check_owner(instance);
    kelo_check(object);
    kelo_assert(contract);
    kelo_check(callback);
    // The tree is the owner's alone; only the link is shared with other contexts.
    kelo_check(instance->tree.find(object) == instance->tree.end());

    KeloEventLoopItem* item = kelo::make<KeloEventLoopItem>();
    item->owner = instance;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    instance->tree[object] = item;

    KeloEventLoopLink* link = contract->get_link(object);
    KeloEventLoopEvent side = event & KeloEventLoopEventMask;
    KeloEventLoop* wake = nullptr;
    {
        KELO_CRITICAL_ENTER();
        if (side == KeloEventLoopEventIn) {
            kelo_check(link->item_in == nullptr);
            link->item_in = item;
        } else if (side == KeloEventLoopEventOut) {
            kelo_check(link->item_out == nullptr);
            link->item_out = item;
        } else {
            kelo_crash(NULL);
        }
        if (!(event & KeloEventLoopEventFlagEdge) && contract->get_level(object, side)) {
            wake = item_enqueue(item);
        }
        KELO_CRITICAL_EXIT();
    }
    if (wake) {
        kelo_event_loop_notify(wake, KeloEventLoopFlagEvent);
    }
}

void kelo_event_loop_unsubscribe(KeloEventLoop* instance, KeloEventLoopObject* object) {
    kelo_event_loop_check_owner(instance);
    auto found = instance->tree.find(object);
    kelo_check(found != instance->tree.end());
    KeloEventLoopItem* item = found->second;
    kelo_check(item && item->owner == instance);
    instance->tree.erase(found);

    KeloEventLoopLink* link = link_of(item);
    {
        KELO_CRITICAL_ENTER();
        if ((item->event & KeloEventLoopEventMask) == KeloEventLoopEventIn) {
            kelo_check(link->item_in == item);
            link->item_in = nullptr;
        } else {
            kelo_check(link->item_out == item);
            link->item_out = nullptr;
        }
        if (item->waiting) {
            instance->waiting_list.remove(item);
            item->waiting = false;
        }
        KELO_CRITICAL_EXIT();
    }

    if (instance->current_item == item) {
        item->owner = nullptr;
    } else {
        item_free(item);
    }
}

void kelo_event_loop_set_custom_event(KeloEventLoop* instance, uint32_t events) {
    kelo_check(instance);
    {
        KELO_CRITICAL_ENTER();
        instance->custom.events |= events;
        KELO_CRITICAL_EXIT();
    }
    kelo_event_loop_notify(instance, KeloEventLoopFlagCustom);
}

void kelo_event_loop_set_custom_event_callback(KeloEventLoop* instance,
                                               KeloEventLoopCustomCallback callback,
                                               void* context) {
    kelo_event_loop_check_owner(instance);
    kelo_check(callback);
    instance->custom.callback = callback;
    instance->custom.context = context;
    bool pending;
    {
        KELO_CRITICAL_ENTER();
        pending = instance->custom.events != 0;
        KELO_CRITICAL_EXIT();
    }
    if (pending) {
        kelo_event_loop_notify(instance, KeloEventLoopFlagCustom);
    }
}

void kelo_event_loop_pend_callback(KeloEventLoop* instance, KeloEventLoopPendingCallback callback,
                                   void* context) {
    kelo_check(instance);
    kelo_check(callback);
    KeloEventLoopPendingQueueItem* call = static_cast<KeloEventLoopPendingQueueItem*>(
        kelo_malloc(sizeof(KeloEventLoopPendingQueueItem)));
    call->callback = callback;
    call->context = context;
    {
        KELO_CRITICAL_ENTER();
        if (instance->pending_tail) {
            instance->pending_tail->next = call;
        } else {
            instance->pending_head = call;
        }
        instance->pending_tail = call;
        KELO_CRITICAL_EXIT();
    }
    kelo_event_loop_notify(instance, KeloEventLoopFlagPending);
}

bool kelo_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal == KeloSignalExit) {
        kelo_event_loop_stop(static_cast<KeloEventLoop*>(context));
        return true;
    }
    return false;
}

void kelo_event_loop_link_notify(KeloEventLoopLink* link, KeloEventLoopEvent event) {
    kelo_assert(link);
    KeloEventLoop* wake = nullptr;
    {
        KELO_CRITICAL_ENTER();
        KeloEventLoopItem* item;
        if (event & KeloEventLoopEventIn) {
            item = link->item_in;
        } else if (event & KeloEventLoopEventOut) {
            item = link->item_out;
        } else {
            kelo_crash(NULL);
        }
        if (item) {
            wake = item_enqueue(item);
        }
        KELO_CRITICAL_EXIT();
    }
    if (wake) {
        kelo_event_loop_notify(wake, KeloEventLoopFlagEvent);
    }
}

}  // extern "C"
