#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/memmgr.h"
#include "kernel_port.h"
#include "primitives.h"

namespace {
// The kernel keeps the top 8 bits of an event group for itself, leaving flags 0 to 23: 0x00800000
// is accepted, 0x01000000 is fatal.
constexpr uint32_t kInvalidBits = 0xFF000000u;
}

extern "C" KeloEventFlag* kelo_event_flag_alloc(void) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    KeloEventFlag* instance = static_cast<KeloEventFlag*>(kelo_malloc(sizeof(KeloEventFlag)));
    // The handle must equal the object's address, so container has to stay the first member; the
    // other functions simply cast the instance.
    kelo_check(xEventGroupCreateStatic(&instance->container) == (EventGroupHandle_t)instance);
    return instance;
}

extern "C" void kelo_event_flag_free(KeloEventFlag* instance) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    // Freeing an object that an event loop still watches would leave the loop with a dangling
    // link.
    kelo_check(!kelo_event_loop_link_in_use(&instance->event_loop_link));
    vEventGroupDelete((EventGroupHandle_t)instance);
    kelo_free(instance);
}

extern "C" uint32_t kelo_event_flag_set(KeloEventFlag* instance, uint32_t flags) {
    kelo_check(instance);
    kelo_check((flags & kInvalidBits) == 0);
    EventGroupHandle_t handle = (EventGroupHandle_t)instance;
    uint32_t result;
    if (kelo_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        if (xEventGroupSetBitsFromISR(handle, flags, &woken) != pdPASS) {
            return KeloFlagErrorResource;
        }
        result = flags;
        kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventIn);
        kelo_port_yield_from_isr(woken);
        return result;
    }
    result = (uint32_t)xEventGroupSetBits(handle, flags);
    // A waiter may already have consumed the bits: notify only what is visible.
    if (result & flags) {
        kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventIn);
    }
    return result;
}

extern "C" uint32_t kelo_event_flag_clear(KeloEventFlag* instance, uint32_t flags) {
    kelo_check(instance);
    kelo_check((flags & kInvalidBits) == 0);
    EventGroupHandle_t handle = (EventGroupHandle_t)instance;
    uint32_t before;
    if (kelo_kernel_is_irq_or_masked()) {
        before = (uint32_t)xEventGroupGetBitsFromISR(handle);
        if (xEventGroupClearBitsFromISR(handle, flags) != pdPASS) {
            return KeloFlagErrorResource;
        }
    } else {
        before = (uint32_t)xEventGroupClearBits(handle, flags);
    }
    if (before & flags) {
        kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
    }
    return before;
}

extern "C" uint32_t kelo_event_flag_get(KeloEventFlag* instance) {
    kelo_check(instance);
    EventGroupHandle_t handle = (EventGroupHandle_t)instance;
    if (kelo_kernel_is_irq_or_masked()) {
        return (uint32_t)xEventGroupGetBitsFromISR(handle);
    }
    return (uint32_t)xEventGroupGetBits(handle);
}

extern "C" uint32_t kelo_event_flag_wait(KeloEventFlag* instance, uint32_t flags, uint32_t options,
                                         uint32_t timeout) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    kelo_check((flags & kInvalidBits) == 0);
    bool wait_all = options & KeloFlagWaitAll;
    bool clear = !(options & KeloFlagNoClear);
    uint32_t seen =
        (uint32_t)xEventGroupWaitBits((EventGroupHandle_t)instance, flags, clear ? pdTRUE : pdFALSE,
                                      wait_all ? pdTRUE : pdFALSE, timeout);
    bool met = wait_all ? (seen & flags) == flags : (seen & flags) != 0;
    if (!met) {
        return timeout ? KeloFlagErrorTimeout : KeloFlagErrorResource;
    }
    kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
    return seen;
}
