#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/memmgr.h"
#include "kernel_port.h"
#include "primitives.h"

namespace {

void kelo_timer_callback(TimerHandle_t handle) {
    KeloTimer* instance = static_cast<KeloTimer*>(pvTimerGetTimerID(handle));
    kelo_check(instance);
    instance->cb_func(instance->cb_context);
}

}  // namespace

extern "C" KeloTimer* kelo_timer_alloc(KeloTimerCallback func, KeloTimerType type, void* context) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(func);
    KeloTimer* instance = static_cast<KeloTimer*>(kelo_malloc(sizeof(KeloTimer)));
    instance->cb_func = func;
    instance->cb_context = context;
    UBaseType_t reload = type == KeloTimerTypePeriodic ? pdTRUE : pdFALSE;
    // The period is set at each start; 1 tick stands in until then.
    TimerHandle_t handle =
        xTimerCreateStatic(NULL, 1, reload, instance, kelo_timer_callback, &instance->container);
    kelo_check(handle == (TimerHandle_t)instance);
    return instance;
}

extern "C" KeloStatus kelo_timer_start(KeloTimer* instance, uint32_t ticks) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    kelo_check(ticks != KeloWaitForever);
    // Changing the period of a dormant timer also starts it.
    if (xTimerChangePeriod((TimerHandle_t)instance, ticks, portMAX_DELAY) != pdPASS) {
        return KeloStatusErrorResource;
    }
    return KeloStatusOk;
}

// Success means the command was queued; the timer may still count as running until the timer task
// handles it.
extern "C" KeloStatus kelo_timer_stop(KeloTimer* instance) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(instance);
    kelo_check(xTimerStop((TimerHandle_t)instance, portMAX_DELAY) == pdPASS);
    return KeloStatusOk;
}

extern "C" bool kelo_timer_is_running(KeloTimer* instance) {
    kelo_check(instance);
    return xTimerIsTimerActive((TimerHandle_t)instance) != pdFALSE;
}
