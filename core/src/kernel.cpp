/*
 * Tells whether code may block, and provides ticks, delays and critical sections for threads, for
 * interrupts and for the time before the scheduler starts. kelo_delay_ms picks between sleeping
 * and spinning by that state. Each critical section records on entry which way it was opened, so
 * that its exit undoes the same one.
 */
#include "kelo/kernel.h"

#include "kelo/base.h"
#include "kelo/board.h"
#include "kelo/check.h"
#include "kernel_port.h"

extern "C" bool kelo_kernel_is_irq_or_masked(void) {
    if (kelo_port_in_isr()) {
        return true;
    }
    // Masked interrupts count only once the scheduler has started; before that only a real
    // interrupt does.
    return kelo_port_masked() && kelo_port_scheduler_started();
}

extern "C" bool kelo_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

extern "C" uint32_t kelo_get_tick(void) {
    if (kelo_kernel_is_irq_or_masked()) {
        return (uint32_t)xTaskGetTickCountFromISR();
    }
    return (uint32_t)xTaskGetTickCount();
}

extern "C" uint32_t kelo_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

extern "C" void kelo_delay_tick(uint32_t ticks) {
    kelo_check(!kelo_kernel_is_irq_or_masked());
    kelo_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

extern "C" void kelo_delay_ms(uint32_t milliseconds) {
    if (!kelo_kernel_is_irq_or_masked() && kelo_kernel_is_running()) {
        // One tick more, so that at least the asked time passes whatever the
        // phase of the tick.
        if (milliseconds > 0 && milliseconds < KeloWaitForever - 1) {
            // The bound above keeps KeloWaitForever - 1 from turning into KeloWaitForever.
            milliseconds += 1;
        }
        kelo_delay_tick(milliseconds);
    } else if (milliseconds > 0) {
        // Spinning in slices keeps each slice within the cycle counter's range.
        while (milliseconds > 1000) {
            // 2500 ms spins as 1000, 1000 and 500.
            kelo_delay_us(1000 * 1000);
            milliseconds -= 1000;
        }
        kelo_delay_us(milliseconds * 1000);
    }
}

extern "C" void kelo_delay_us(uint32_t microseconds) {
    kelo_board()->delay_us(microseconds);
}

extern "C" __KeloCriticalInfo __kelo_critical_enter(void) {
    __KeloCriticalInfo info = {0, false, false};
    // kelo_port_masked is asked directly, so it counts before the scheduler starts too. A section
    // nested in another then takes this path, and its exit does not enable the interrupts that the
    // outer one disabled.
    info.from_isr = kelo_port_in_isr() || kelo_port_masked();
    info.kernel_running = kelo_kernel_is_running();
    if (info.from_isr) {
        info.isrm = (uint32_t)taskENTER_CRITICAL_FROM_ISR();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        cpu_disable_irq();
    }
    return info;
}

extern "C" void __kelo_critical_exit(__KeloCriticalInfo info) {
    if (info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        cpu_enable_irq();
    }
}
