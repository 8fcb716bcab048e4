#include <string.h>

#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/memmgr.h"
#include "kernel_port.h"
#include "primitives.h"

extern "C" KeloMessageQueue* kelo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(msg_count > 0 && msg_size > 0);
    uint32_t storage_size;
    size_t total;
    // An overflowing product would make a queue smaller than its promise.
    kelo_check(!__builtin_mul_overflow(msg_count, msg_size, &storage_size));
    kelo_check(!__builtin_add_overflow(sizeof(KeloMessageQueue), (size_t)storage_size, &total));
    KeloMessageQueue* instance = static_cast<KeloMessageQueue*>(kelo_malloc(total));
    instance->storage = reinterpret_cast<uint8_t*>(instance + 1);
    instance->msg_count = msg_count;
    instance->msg_size = msg_size;
    QueueHandle_t handle =
        xQueueCreateStatic(msg_count, msg_size, instance->storage, &instance->container);
    kelo_check(handle == (QueueHandle_t)instance);
    return instance;
}

extern "C" void kelo_message_queue_free(KeloMessageQueue* instance) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    // An event loop that is still subscribed would keep using the link after the memory is gone.
    kelo_check(!kelo_event_loop_link_in_use(&instance->event_loop_link));
    vQueueDelete((QueueHandle_t)instance);
    kelo_free(instance);
}

namespace {

// Put and get differ only in their kernel calls and the event they announce.
template <typename Message, typename FromIsr, typename FromTask>
KeloStatus transfer(KeloMessageQueue* instance, Message msg_ptr, uint32_t timeout, FromIsr from_isr,
                    FromTask from_task, KeloEventLoopEvent event) {
    kelo_check(instance);
    QueueHandle_t handle = (QueueHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        if (!msg_ptr || timeout) {
            return KeloStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (from_isr(handle, msg_ptr, &woken) != pdPASS) {
            return KeloStatusErrorResource;
        }
        kelo_event_loop_link_notify(&instance->event_loop_link, event);
        kelo_port_yield_from_isr(woken);
        return KeloStatusOk;
    }
    if (!msg_ptr) {
        return KeloStatusErrorParameter;
    }
    if (from_task(handle, msg_ptr, timeout) != pdPASS) {
        return timeout ? KeloStatusErrorTimeout : KeloStatusErrorResource;
    }
    kelo_event_loop_link_notify(&instance->event_loop_link, event);
    return KeloStatusOk;
}

}  // namespace

extern "C" KeloStatus kelo_message_queue_put(KeloMessageQueue* instance, const void* msg_ptr,
                                             uint32_t timeout) {
    return transfer(
        instance, msg_ptr, timeout,
        [](QueueHandle_t h, const void* m, BaseType_t* woken) {
            return xQueueSendToBackFromISR(h, m, woken);
        },
        [](QueueHandle_t h, const void* m, uint32_t t) { return xQueueSendToBack(h, m, t); },
        KeloEventLoopEventIn);
}

extern "C" KeloStatus kelo_message_queue_get(KeloMessageQueue* instance, void* msg_ptr,
                                             uint32_t timeout) {
    return transfer(
        instance, msg_ptr, timeout,
        [](QueueHandle_t h, void* m, BaseType_t* woken) {
            return xQueueReceiveFromISR(h, m, woken);
        },
        [](QueueHandle_t h, void* m, uint32_t t) { return xQueueReceive(h, m, t); },
        KeloEventLoopEventOut);
}

extern "C" uint32_t kelo_message_queue_get_capacity(KeloMessageQueue* instance) {
    kelo_check(instance);
    return instance->msg_count;
}

extern "C" uint32_t kelo_message_queue_get_message_size(KeloMessageQueue* instance) {
    kelo_check(instance);
    return instance->msg_size;
}

extern "C" uint32_t kelo_message_queue_get_count(KeloMessageQueue* instance) {
    kelo_check(instance);
    QueueHandle_t handle = (QueueHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        return (uint32_t)uxQueueMessagesWaitingFromISR(handle);
    }
    return (uint32_t)uxQueueMessagesWaiting(handle);
}

extern "C" uint32_t kelo_message_queue_get_space(KeloMessageQueue* instance) {
    kelo_check(instance);
    QueueHandle_t handle = (QueueHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        uint32_t space = instance->msg_count - (uint32_t)uxQueueMessagesWaitingFromISR(handle);
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable(handle);
}

extern "C" KeloEventLoopLink* kelo_message_queue_event_loop_get_link(KeloEventLoopObject* object) {
    kelo_assert(object);
    return &static_cast<KeloMessageQueue*>(object)->event_loop_link;
}

extern "C" bool kelo_message_queue_event_loop_get_level(KeloEventLoopObject* object,
                                                        KeloEventLoopEvent event) {
    KeloMessageQueue* instance = static_cast<KeloMessageQueue*>(object);
    if (event == KeloEventLoopEventIn) {
        return kelo_message_queue_get_count(instance) > 0;
    }
    if (event == KeloEventLoopEventOut) {
        return kelo_message_queue_get_space(instance) > 0;
    }
    kelo_crash(NULL);
}

extern "C" const KeloEventLoopContract kelo_message_queue_event_loop_contract = {
    kelo_message_queue_event_loop_get_link,
    kelo_message_queue_event_loop_get_level,
};
