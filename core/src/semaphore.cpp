#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/memmgr.h"
#include "kernel_port.h"
#include "primitives.h"

extern "C" KeloSemaphore* kelo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(max_count > 0 && initial_count <= max_count);
    KeloSemaphore* instance = static_cast<KeloSemaphore*>(kelo_malloc(sizeof(KeloSemaphore)));
    SemaphoreHandle_t handle;
    if (max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&instance->container);
        kelo_check(handle == (SemaphoreHandle_t)instance);
        if (initial_count) {
            kelo_check(xSemaphoreGive(handle) == pdPASS);
        }
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container);
        kelo_check(handle == (SemaphoreHandle_t)instance);
    }
    instance->max_count = max_count;
    return instance;
}

extern "C" void kelo_semaphore_free(KeloSemaphore* instance) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    // A link still in use would leave the event loop pointing into freed memory.
    kelo_check(!kelo_event_loop_link_in_use(&instance->event_loop_link));
    vSemaphoreDelete((SemaphoreHandle_t)instance);
    kelo_free(instance);
}

extern "C" KeloStatus kelo_semaphore_acquire(KeloSemaphore* instance, uint32_t timeout) {
    kelo_check(instance);
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        if (timeout) {
            return KeloStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if (xSemaphoreTakeFromISR(handle, &woken) != pdPASS) {
            return KeloStatusErrorResource;
        }
        kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
        kelo_port_yield_from_isr(woken);
        return KeloStatusOk;
    }
    if (xSemaphoreTake(handle, timeout) != pdPASS) {
        return timeout ? KeloStatusErrorTimeout : KeloStatusErrorResource;
    }
    kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
    return KeloStatusOk;
}

extern "C" KeloStatus kelo_semaphore_release(KeloSemaphore* instance) {
    kelo_check(instance);
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        if (xSemaphoreGiveFromISR(handle, &woken) != pdPASS) {
            return KeloStatusErrorResource;
        }
        kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventIn);
        kelo_port_yield_from_isr(woken);
        return KeloStatusOk;
    }
    if (xSemaphoreGive(handle) != pdPASS) {
        return KeloStatusErrorResource;
    }
    kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventIn);
    return KeloStatusOk;
}

extern "C" uint32_t kelo_semaphore_get_count(KeloSemaphore* instance) {
    kelo_check(instance);
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        return (uint32_t)uxSemaphoreGetCountFromISR(handle);
    }
    return (uint32_t)uxSemaphoreGetCount(handle);
}

extern "C" uint32_t kelo_semaphore_get_space(KeloSemaphore* instance) {
    kelo_check(instance);
    return instance->max_count - kelo_semaphore_get_count(instance);
}

extern "C" KeloEventLoopLink* kelo_semaphore_event_loop_get_link(KeloEventLoopObject* object) {
    kelo_assert(object);
    return &static_cast<KeloSemaphore*>(object)->event_loop_link;
}

extern "C" bool kelo_semaphore_event_loop_get_level(KeloEventLoopObject* object,
                                                    KeloEventLoopEvent event) {
    KeloSemaphore* instance = static_cast<KeloSemaphore*>(object);
    if (event == KeloEventLoopEventIn) {
        return kelo_semaphore_get_count(instance) > 0;
    }
    if (event == KeloEventLoopEventOut) {
        return kelo_semaphore_get_count(instance) < instance->max_count;
    }
    kelo_crash(NULL);
}

extern "C" const KeloEventLoopContract kelo_semaphore_event_loop_contract = {
    kelo_semaphore_event_loop_get_link,
    kelo_semaphore_event_loop_get_level,
};
