// Status codes of every primitive in thread and interrupt context.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware_test.h"
#include "kelo/kelo.h"
#include "mmio/cpu.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_interrupt;
using kelo_test::run_in_thread;

// A body that runs to its end finishes with the Reset outcome. Otherwise the detail and the log
// are printed to show why.
void expect_ok(const kelo_test::RunResult& result) {
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
}

// Lets thread callbacks, which cannot capture locals, reach the mutex under test.
KeloMutex* shared_mutex;

TEST(Mutex, StatusCodesAndRecursion) {
    expect_ok(run_in_thread([] {
        KeloMutex* recursive = kelo_mutex_alloc(KeloMutexTypeRecursive);
        shared_mutex = recursive;
        EXPECT_EQ(kelo_mutex_acquire(recursive, 0), KeloStatusOk);
        // The second acquire by the same thread nests, so two releases are needed before another
        // thread can get in.
        EXPECT_EQ(kelo_mutex_acquire(recursive, 0), KeloStatusOk);
        EXPECT_EQ(kelo_mutex_get_owner(recursive), kelo_thread_get_current_id());
        // Starts as Ok, a value the interrupt must not produce, so the check below also proves
        // that the interrupt body ran.
        KeloStatus isr_status = KeloStatusOk;
        KeloThreadId isr_owner = nullptr;
        run_in_interrupt([&] {
            isr_status = kelo_mutex_acquire(shared_mutex, 0);
            isr_owner = kelo_mutex_get_owner(shared_mutex);
        });
        EXPECT_EQ(isr_status, KeloStatusErrorISR);
        EXPECT_EQ(isr_owner, kelo_thread_get_current_id());

        // Another thread gets it only after both releases.
        static KeloStatus other_status[2];
        static uint32_t other_at;
        KeloThread* other = kelo_thread_alloc_ex(
            "Other", 1024,
            [](void*) -> int32_t {
                other_status[0] = kelo_mutex_acquire(shared_mutex, 0);
                other_status[1] = kelo_mutex_acquire(shared_mutex, 1000);
                other_at = kelo_get_tick();
                EXPECT_EQ(kelo_mutex_release(shared_mutex), KeloStatusOk);
                return 0;
            },
            nullptr);
        // 99 marks a slot the other thread has not written yet. It has to be set before the thread
        // starts.
        other_status[0] = other_status[1] = 99;
        // With the higher priority the other thread runs as soon as it is started. Its first try
        // therefore happens while both levels are still held, and its second try blocks.
        kelo_thread_set_priority(other, KeloThreadPriorityHigh);
        kelo_thread_start(other);
        // Takes the nesting from two levels to one, so the mutex is still owned.
        EXPECT_EQ(kelo_mutex_release(recursive), KeloStatusOk);
        kelo_delay_tick(5);
        EXPECT_EQ(other_status[1], 99);  // still waiting
        uint32_t released_at = kelo_get_tick();
        EXPECT_EQ(kelo_mutex_release(recursive), KeloStatusOk);
        kelo_thread_join(other);
        EXPECT_EQ(other_status[0], KeloStatusErrorResource);
        EXPECT_EQ(other_status[1], KeloStatusOk);
        // The waiting thread has the higher priority, so it gets the mutex in the very tick of the
        // last release.
        EXPECT_EQ(other_at, released_at);

        KeloMutex* normal = kelo_mutex_alloc(KeloMutexTypeNormal);
        // Nobody holds this mutex yet, so the caller is not its owner and the release is refused.
        EXPECT_EQ(kelo_mutex_release(normal), KeloStatusErrorResource);
        EXPECT_EQ(kelo_mutex_acquire(normal, 0), KeloStatusOk);
        uint32_t start = kelo_get_tick();
        static KeloMutex* held;
        held = normal;
        static KeloStatus timed_out;
        KeloThread* waiter = kelo_thread_alloc_ex(
            "Waiter", 1024,
            [](void*) -> int32_t {
                timed_out = kelo_mutex_acquire(held, 10);
                return 0;
            },
            nullptr);
        kelo_thread_start(waiter);
        kelo_thread_join(waiter);
        EXPECT_EQ(timed_out, KeloStatusErrorTimeout);
        // Only a lower bound, because starting and joining the thread lie inside the measured span
        // as well.
        EXPECT_GE(kelo_get_tick() - start, 10u);
        EXPECT_EQ(kelo_mutex_release(normal), KeloStatusOk);
        kelo_mutex_free(normal);
    }));
    // 2 is neither mutex type. The crash carries no message of its own, which shows up as "Fatal
    // Error".
    auto bad_type = run_in_thread([] { kelo_mutex_alloc(2); });
    EXPECT_EQ(crash_line(bad_type), "[CRASH][Test] Fatal Error");
}

TEST(Semaphore, BinaryCountingAndInterruptRules) {
    expect_ok(run_in_thread([] {
        KeloSemaphore* binary = kelo_semaphore_alloc(1, 1);
        EXPECT_EQ(kelo_semaphore_get_count(binary), 1u);
        EXPECT_EQ(kelo_semaphore_release(binary), KeloStatusErrorResource);
        EXPECT_EQ(kelo_semaphore_acquire(binary, 0), KeloStatusOk);
        EXPECT_EQ(kelo_semaphore_acquire(binary, 0), KeloStatusErrorResource);
        uint32_t start = kelo_get_tick();
        EXPECT_EQ(kelo_semaphore_acquire(binary, 7), KeloStatusErrorTimeout);
        EXPECT_EQ(kelo_get_tick() - start, 7u);

        KeloSemaphore* counting = kelo_semaphore_alloc(3, 1);
        EXPECT_EQ(kelo_semaphore_get_space(counting), 2u);
        KeloStatus s[4];
        run_in_interrupt([&] {
            s[0] = kelo_semaphore_acquire(counting, 5);
            s[1] = kelo_semaphore_acquire(counting, 0);
            s[2] = kelo_semaphore_acquire(counting, 0);
            s[3] = kelo_semaphore_release(counting);
        });
        EXPECT_EQ(s[0], KeloStatusErrorParameter);
        EXPECT_EQ(s[1], KeloStatusOk);
        EXPECT_EQ(s[2], KeloStatusErrorResource);
        EXPECT_EQ(s[3], KeloStatusOk);
        EXPECT_EQ(kelo_semaphore_release(counting), KeloStatusOk);
        EXPECT_EQ(kelo_semaphore_release(counting), KeloStatusOk);
        EXPECT_EQ(kelo_semaphore_release(counting), KeloStatusErrorResource);
        EXPECT_EQ(kelo_semaphore_get_count(counting), 3u);
    }));
    for (auto body : {+[] { kelo_semaphore_alloc(0, 0); }, +[] { kelo_semaphore_alloc(2, 3); }}) {
        EXPECT_EQ(crash_line(run_in_thread(body)), "[CRASH][Test] kelo_check failed");
    }
}

TEST(EventFlag, SetClearWaitAndTheBitLimit) {
    expect_ok(run_in_thread([] {
        KeloEventFlag* flag = kelo_event_flag_alloc();
        EXPECT_EQ(kelo_event_flag_set(flag, 0x800000), 0x800000u);
        EXPECT_EQ(kelo_event_flag_set(flag, 0x2), 0x800002u);
        EXPECT_EQ(kelo_event_flag_wait(flag, 0x3, KeloFlagWaitAny, 0), 0x800002u);
        EXPECT_EQ(kelo_event_flag_get(flag), 0x800000u);  // 0x2 was cleared
        EXPECT_EQ(kelo_event_flag_wait(flag, 0x3, KeloFlagWaitAll, 0), KeloFlagErrorResource);
        uint32_t start = kelo_get_tick();
        EXPECT_EQ(kelo_event_flag_wait(flag, 0x1, KeloFlagWaitAny, 15), KeloFlagErrorTimeout);
        EXPECT_EQ(kelo_get_tick() - start, 15u);
        EXPECT_EQ(kelo_event_flag_wait(flag, 0x800000, KeloFlagWaitAny | KeloFlagNoClear, 0),
                  0x800000u);
        EXPECT_EQ(kelo_event_flag_clear(flag, 0x800000), 0x800000u);
        EXPECT_EQ(kelo_event_flag_get(flag), 0u);

        // From an interrupt the change is deferred to the timer task.
        static KeloEventFlag* deferred;
        deferred = flag;
        uint32_t isr_result = 0;
        run_in_interrupt([&] { isr_result = kelo_event_flag_set(deferred, 0x4); });
        EXPECT_EQ(isr_result, 0x4u);
        EXPECT_EQ(kelo_event_flag_wait(flag, 0x4, KeloFlagWaitAny, 10), 0x4u);
        kelo_event_flag_free(flag);
    }));
    for (auto body : {+[] { kelo_event_flag_set(kelo_event_flag_alloc(), 0x1000000); },
                      +[] { kelo_event_flag_wait(kelo_event_flag_alloc(), 0x1000000, 0, 0); }}) {
        EXPECT_EQ(crash_line(run_in_thread(body)), "[CRASH][Test] kelo_check failed");
    }
}

TEST(MessageQueue, FullEmptyAndInterruptRules) {
    expect_ok(run_in_thread([] {
        KeloMessageQueue* queue = kelo_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 1;
        EXPECT_EQ(kelo_message_queue_put(queue, nullptr, 0), KeloStatusErrorParameter);
        EXPECT_EQ(kelo_message_queue_put(queue, &value, 0), KeloStatusOk);
        value = 2;
        EXPECT_EQ(kelo_message_queue_put(queue, &value, 0), KeloStatusOk);
        EXPECT_EQ(kelo_message_queue_put(queue, &value, 0), KeloStatusErrorResource);
        uint32_t start = kelo_get_tick();
        EXPECT_EQ(kelo_message_queue_put(queue, &value, 10), KeloStatusErrorTimeout);
        EXPECT_EQ(kelo_get_tick() - start, 10u);
        EXPECT_EQ(kelo_message_queue_get_count(queue), 2u);
        EXPECT_EQ(kelo_message_queue_get_space(queue), 0u);

        static KeloMessageQueue* q;
        q = queue;
        KeloStatus s[4];
        uint32_t got = 0, space = 9;
        run_in_interrupt([&] {
            uint32_t v = 3;
            s[0] = kelo_message_queue_put(q, &v, 0);
            s[1] = kelo_message_queue_get(q, &got, 5);
            s[2] = kelo_message_queue_get(q, &got, 0);
            s[3] = kelo_message_queue_put(q, nullptr, 0);
            space = kelo_message_queue_get_space(q);
        });
        EXPECT_EQ(s[0], KeloStatusErrorResource);
        EXPECT_EQ(s[1], KeloStatusErrorParameter);
        EXPECT_EQ(s[2], KeloStatusOk);
        EXPECT_EQ(got, 1u);  // first in, first out
        EXPECT_EQ(s[3], KeloStatusErrorParameter);
        EXPECT_EQ(space, 1u);
        EXPECT_EQ(kelo_message_queue_get(queue, &got, 0), KeloStatusOk);
        EXPECT_EQ(got, 2u);
        EXPECT_EQ(kelo_message_queue_get(queue, &got, 0), KeloStatusErrorResource);
    }));
    for (auto body :
         {+[] { kelo_message_queue_alloc(0, 4); }, +[] { kelo_message_queue_alloc(4, 0); },
          +[] { kelo_message_queue_alloc(0x10000, 0x10000); }}) {
        EXPECT_EQ(crash_line(run_in_thread(body)), "[CRASH][Test] kelo_check failed");
    }
    // Masked code in a thread follows the interrupt rules.
    expect_ok(run_in_thread([] {
        KeloMessageQueue* queue = kelo_message_queue_alloc(1, 1);
        uint8_t byte = 1;
        cpu_disable_irq();
        KeloStatus masked = kelo_message_queue_put(queue, &byte, 10);
        cpu_enable_irq();
        EXPECT_EQ(masked, KeloStatusErrorParameter);
    }));
}

TEST(StreamBuffer, HoldsExactlyItsSize) {
    expect_ok(run_in_thread([] {
        KeloStreamBuffer* buffer = kelo_stream_buffer_alloc(16, 1);
        uint8_t data[20];
        for (int i = 0; i < 20; i++) {
            data[i] = (uint8_t)i;
        }
        EXPECT_EQ(kelo_stream_buffer_send(buffer, data, 17, 0), 16u);
        EXPECT_EQ(kelo_stream_buffer_send(buffer, data, 1, 0), 0u);
        EXPECT_EQ(kelo_stream_buffer_bytes_available(buffer), 16u);
        uint8_t out[20] = {};
        EXPECT_EQ(kelo_stream_buffer_receive(buffer, out, 20, 0), 16u);
        EXPECT_EQ(memcmp(out, data, 16), 0);
        static KeloStreamBuffer* b;
        b = buffer;
        size_t sent = 0;
        run_in_interrupt([&] { sent = kelo_stream_buffer_send(b, "abc", 3, 100); });
        EXPECT_EQ(sent, 3u);
        uint32_t start = kelo_get_tick();
        EXPECT_EQ(kelo_stream_buffer_receive(buffer, out, 20, 0), 3u);
        EXPECT_EQ(kelo_stream_buffer_receive(buffer, out, 20, 12), 0u);
        EXPECT_EQ(kelo_get_tick() - start, 12u);
        kelo_stream_buffer_free(buffer);
    }));
    EXPECT_EQ(crash_line(run_in_thread([] { kelo_stream_buffer_alloc(0, 1); })),
              "[CRASH][Test] kelo_check failed");
}

TEST(Timer, CallbacksRunInTheTimerTask) {
    static uint32_t fired_at[3];
    static int fired;
    static const char* fired_in;
    static KeloTimer* periodic_self;
    expect_ok(run_in_thread([] {
        fired = 0;
        KeloTimer* periodic = kelo_timer_alloc(
            [](void* context) {
                fired_at[fired++] = kelo_get_tick();
                fired_in = kelo_thread_get_name(kelo_thread_get_current_id());
                if (fired == 3) {
                    kelo_timer_stop(*static_cast<KeloTimer**>(context));
                }
            },
            KeloTimerTypePeriodic, &periodic_self);
        periodic_self = periodic;
        uint32_t start = kelo_get_tick();
        EXPECT_EQ(kelo_timer_start(periodic, 20), KeloStatusOk);
        kelo_delay_tick(200);
        EXPECT_EQ(fired, 3);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(fired_at[i] - start, 20u * (i + 1));
        }
        EXPECT_STREQ(fired_in, "TimersSrv");
        EXPECT_FALSE(kelo_timer_is_running(periodic));
    }));
    EXPECT_EQ(crash_line(run_in_thread([] {
                  kelo_timer_start(kelo_timer_alloc([](void*) {}, KeloTimerTypeOnce, nullptr),
                                   KeloWaitForever);
              })),
              "[CRASH][Test] kelo_check failed");
}

TEST(Kernel, DelaysAndQueries) {
    expect_ok(run_in_thread([] {
        EXPECT_TRUE(kelo_kernel_is_running());
        EXPECT_FALSE(kelo_kernel_is_irq_or_masked());
        uint32_t start = kelo_get_tick();
        kelo_delay_ms(1);
        // One millisecond equals one tick here, yet the delay takes two: the extra tick covers the
        // current one, which is already partly over. A delay of zero adds nothing and returns
        // within the same tick.
        EXPECT_EQ(kelo_get_tick() - start, 2u);
        start = kelo_get_tick();
        kelo_delay_ms(0);
        EXPECT_EQ(kelo_get_tick(), start);
        kelo_delay_tick(5);
        EXPECT_EQ(kelo_get_tick() - start, 5u);
        EXPECT_EQ(kelo_ms_to_ticks(123), 123u);
        bool in_isr = false;
        run_in_interrupt([&] { in_isr = kelo_kernel_is_irq_or_masked(); });
        EXPECT_TRUE(in_isr);
        // Masking interrupts in a thread must count as interrupt context too. They are enabled
        // again before the result is checked.
        cpu_disable_irq();
        bool masked = kelo_kernel_is_irq_or_masked();
        cpu_enable_irq();
        EXPECT_TRUE(masked);
    }));
    // Delaying inside an interrupt is fatal, and the crash line then names the interrupt in place
    // of the thread.
    EXPECT_EQ(crash_line(run_in_thread([] { run_in_interrupt([] { kelo_delay_tick(1); }); })),
              "[CRASH][ISR 16] kelo_check failed");
}

}  // namespace
