#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/memmgr.h"
#include "kernel_port.h"
#include "primitives.h"

extern "C" KeloMutex* kelo_mutex_alloc(KeloMutexType type) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    KeloMutex* instance = static_cast<KeloMutex*>(kelo_malloc(sizeof(KeloMutex)));
    SemaphoreHandle_t handle;
    if (type == KeloMutexTypeNormal) {
        handle = xSemaphoreCreateMutexStatic(&instance->container);
    } else if (type == KeloMutexTypeRecursive) {
        handle = xSemaphoreCreateRecursiveMutexStatic(&instance->container);
    } else {
        kelo_crash(NULL);
    }
    kelo_check(handle == (SemaphoreHandle_t)instance);
    instance->type = type;
    return instance;
}

extern "C" void kelo_mutex_free(KeloMutex* instance) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    // Freeing a mutex that an event loop still watches would leave the loop with a dangling link.
    kelo_check(!kelo_event_loop_link_in_use(&instance->event_loop_link));
    vSemaphoreDelete((SemaphoreHandle_t)instance);
    kelo_free(instance);
}

extern "C" KeloStatus kelo_mutex_acquire(KeloMutex* instance, uint32_t timeout) {
    kelo_check(instance);
    if (kelo_kernel_is_irq_or_masked()) {
        return KeloStatusErrorISR;
    }
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    BaseType_t taken = instance->type == KeloMutexTypeRecursive
                           ? xSemaphoreTakeRecursive(handle, timeout)
                           : xSemaphoreTake(handle, timeout);
    if (taken != pdPASS) {
        return timeout ? KeloStatusErrorTimeout : KeloStatusErrorResource;
    }
    kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
    return KeloStatusOk;
}

extern "C" KeloStatus kelo_mutex_release(KeloMutex* instance) {
    kelo_check(instance);
    if (kelo_kernel_is_irq_or_masked()) {
        return KeloStatusErrorISR;
    }
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    if (xSemaphoreGetMutexHolder(handle) != xTaskGetCurrentTaskHandle()) {
        return KeloStatusErrorResource;
    }
    BaseType_t given = instance->type == KeloMutexTypeRecursive ? xSemaphoreGiveRecursive(handle)
                                                                : xSemaphoreGive(handle);
    if (given != pdPASS) {
        return KeloStatusErrorResource;
    }
    kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventIn);
    return KeloStatusOk;
}

extern "C" KeloThreadId kelo_mutex_get_owner(KeloMutex* instance) {
    kelo_check(instance);
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        return (KeloThreadId)xSemaphoreGetMutexHolderFromISR(handle);
    }
    return (KeloThreadId)xSemaphoreGetMutexHolder(handle);
}
