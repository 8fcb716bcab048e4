#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/memmgr.h"
#include "kernel_port.h"
#include "primitives.h"

extern "C" KeloStreamBuffer* kelo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(size > 0 && size < 0x7FFFFFFF);
    KeloStreamBuffer* instance =
        static_cast<KeloStreamBuffer*>(kelo_malloc(sizeof(KeloStreamBuffer) + size + 1));
    instance->storage = reinterpret_cast<uint8_t*>(instance + 1);
    instance->size = size;
    instance->trigger_level = trigger_level;
    // The kernel keeps one byte spare, so size + 1 bytes of storage hold `size`.
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size, trigger_level, instance->storage, &instance->container);
    kelo_check(handle == (StreamBufferHandle_t)instance);
    return instance;
}

extern "C" void kelo_stream_buffer_free(KeloStreamBuffer* instance) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    // Freeing with the link in use would leave the event loop with a dangling pointer.
    kelo_check(!kelo_event_loop_link_in_use(&instance->event_loop_link));
    vStreamBufferDelete((StreamBufferHandle_t)instance);
    kelo_free(instance);
}

extern "C" size_t kelo_stream_buffer_send(KeloStreamBuffer* instance, const void* data,
                                          size_t length, uint32_t timeout) {
    kelo_check(instance);
    StreamBufferHandle_t handle = (StreamBufferHandle_t)instance;
    size_t sent;
    if (kelo_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle, data, length, &woken);
        if (sent && kelo_stream_buffer_bytes_available(instance) >= instance->trigger_level) {
            kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventIn);
        }
        kelo_port_yield_from_isr(woken);
        return sent;
    }
    sent = xStreamBufferSend(handle, data, length, timeout);
    if (sent && kelo_stream_buffer_bytes_available(instance) >= instance->trigger_level) {
        kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventIn);
    }
    return sent;
}

extern "C" size_t kelo_stream_buffer_receive(KeloStreamBuffer* instance, void* data, size_t length,
                                             uint32_t timeout) {
    kelo_check(instance);
    StreamBufferHandle_t handle = (StreamBufferHandle_t)instance;
    size_t received;
    if (kelo_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle, data, length, &woken);
        if (received) {
            kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
        }
        kelo_port_yield_from_isr(woken);
        return received;
    }
    received = xStreamBufferReceive(handle, data, length, timeout);
    if (received) {
        kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
    }
    return received;
}

// There is no interrupt branch because FreeRTOS has a single form of this query; send uses it in
// both contexts.
extern "C" size_t kelo_stream_buffer_bytes_available(KeloStreamBuffer* instance) {
    kelo_check(instance);
    return xStreamBufferBytesAvailable((StreamBufferHandle_t)instance);
}

extern "C" KeloStatus kelo_stream_buffer_reset(KeloStreamBuffer* instance) {
    kelo_check(instance);
    if (kelo_kernel_is_irq_or_masked()) {
        return KeloStatusErrorISR;
    }
    if (xStreamBufferReset((StreamBufferHandle_t)instance) != pdPASS) {
        return KeloStatusErrorResource;
    }
    kelo_event_loop_link_notify(&instance->event_loop_link, KeloEventLoopEventOut);
    return KeloStatusOk;
}

extern "C" KeloEventLoopLink* kelo_stream_buffer_event_loop_get_link(KeloEventLoopObject* object) {
    kelo_assert(object);
    return &static_cast<KeloStreamBuffer*>(object)->event_loop_link;
}

extern "C" bool kelo_stream_buffer_event_loop_get_level(KeloEventLoopObject* object,
                                                        KeloEventLoopEvent event) {
    KeloStreamBuffer* instance = static_cast<KeloStreamBuffer*>(object);
    if (event == KeloEventLoopEventIn) {
        return kelo_stream_buffer_bytes_available(instance) > 0;
    }
    if (event == KeloEventLoopEventOut) {
        return xStreamBufferSpacesAvailable((StreamBufferHandle_t)instance) > 0;
    }
    kelo_crash(NULL);
}

extern "C" const KeloEventLoopContract kelo_stream_buffer_event_loop_contract = {
    kelo_stream_buffer_event_loop_get_link,
    kelo_stream_buffer_event_loop_get_level,
};
